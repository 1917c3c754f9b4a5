#include "platform/webkit/GLibRunLoopBackend.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <utility>

namespace vlm::platform::webkit {

struct GLibRunLoopBackend::Source {
    GSource base;
    GLibRunLoopBackend* backend;
};

namespace {

// Milliseconds for GLib, rounded up so that a wait never ends before our timer is due (ending
// early would make the source poll again and again until the last fraction of a millisecond).
int waitMilliseconds(Duration wait) {
    if (wait <= Duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

gboolean ignoreTimeout(gpointer) {
    return G_SOURCE_REMOVE;
}

}  // namespace

struct GLibSourceFuncs {
    static GLibRunLoopBackend* backendOf(GSource* source) {
        return reinterpret_cast<GLibRunLoopBackend::Source*>(source)->backend;
    }

    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        auto* backend = backendOf(source);
        if (!backend || !backend->loop_) return FALSE;
        RunLoop& loop = *backend->loop_;
        backend->applyFdEvents(loop.isDispatchSuspended());
        const auto next = loop.timeToNextWork();  // nullopt while suspended
        if (!next) return FALSE;
        *timeout = waitMilliseconds(*next);
        return *timeout == 0;
    }

    static gboolean check(GSource* source) {
        auto* backend = backendOf(source);
        if (!backend || !backend->loop_ || backend->loop_->isDispatchSuspended()) return FALSE;
        for (const auto& tag : backend->tags_)
            if (g_source_query_unix_fd(source, tag.tag) != 0) return TRUE;
        const auto next = backend->loop_->timeToNextWork();
        return next && *next <= Duration::zero();
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto* backend = backendOf(source);
        if (!backend || !backend->loop_) return G_SOURCE_CONTINUE;
        RunLoop& loop = *backend->loop_;
        // Collect first: a callback may add or remove watches, which rebuilds the tags.
        std::vector<std::pair<int, short>> ready;
        for (const auto& tag : backend->tags_) {
            const GIOCondition revents = g_source_query_unix_fd(source, tag.tag);
            if (revents) ready.emplace_back(tag.fd, static_cast<short>(revents));
        }
        for (const auto& [fd, revents] : ready) loop.dispatchFd(fd, revents);
        loop.dispatch();
        return G_SOURCE_CONTINUE;
    }
};

namespace {
GSourceFuncs sourceFuncs = {
    GLibSourceFuncs::prepare, GLibSourceFuncs::check, GLibSourceFuncs::dispatch, nullptr, nullptr, nullptr};
}  // namespace

GLibRunLoopBackend::~GLibRunLoopBackend() {
    detach();
}

void GLibRunLoopBackend::attach(RunLoop& loop) {
    detach();
    loop_ = &loop;
    GSource* source = g_source_new(&sourceFuncs, sizeof(Source));
    reinterpret_cast<Source*>(source)->backend = this;
    g_source_set_name(source, "vlm main run loop");
    // Our tasks and timers rank with WebKit's ordinary work; the source is only ever ready when
    // something of ours is due, so it cannot starve the engine.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, nullptr);
    source_ = reinterpret_cast<Source*>(source);
    fdWatchesChanged();
}

void GLibRunLoopBackend::detach() {
    if (source_) {
        GSource* source = &source_->base;
        source_->backend = nullptr;
        g_source_destroy(source);
        g_source_unref(source);
        source_ = nullptr;
    }
    tags_.clear();
    loop_ = nullptr;
}

void GLibRunLoopBackend::wakeUp() {
    // Thread-safe; makes a blocking iteration of the default context poll again.
    g_main_context_wakeup(nullptr);
}

void GLibRunLoopBackend::fdWatchesChanged() {
    if (!source_ || !loop_) return;
    GSource* source = &source_->base;
    for (const auto& tag : tags_) g_source_remove_unix_fd(source, tag.tag);
    tags_.clear();
    // One tag per descriptor with the union of its watches' events; RunLoop::dispatchFd hands the
    // readiness to every watch of that descriptor.
    std::map<int, short> wanted;
    loop_->forEachFdWatch([&](int fd, short events) { wanted[fd] |= events; });
    const bool paused = loop_->isDispatchSuspended();
    for (const auto& [fd, events] : wanted) {
        void* tag = g_source_add_unix_fd(source, fd, static_cast<GIOCondition>(paused ? 0 : events));
        tags_.push_back({fd, events, tag});
    }
    fdsPaused_ = paused;
}

void GLibRunLoopBackend::applyFdEvents(bool suspended) {
    if (suspended == fdsPaused_ || !source_) return;
    fdsPaused_ = suspended;
    for (const auto& tag : tags_)
        g_source_modify_unix_fd(&source_->base, tag.tag,
                                static_cast<GIOCondition>(suspended ? 0 : tag.events));
}

void GLibRunLoopBackend::iterate(std::optional<Duration> maxWait) {
    if (maxWait && *maxWait <= Duration::zero()) {
        g_main_context_iteration(nullptr, FALSE);
        return;
    }
    GSource* bound = nullptr;
    if (maxWait) {
        // A one-shot timeout bounds the wait; it does nothing but end the poll.
        bound = g_timeout_source_new(static_cast<guint>(waitMilliseconds(*maxWait)));
        g_source_set_callback(bound, ignoreTimeout, nullptr, nullptr);
        g_source_attach(bound, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (bound) {
        g_source_destroy(bound);
        g_source_unref(bound);
    }
}

}  // namespace vlm::platform::webkit
