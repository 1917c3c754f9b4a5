#include "vlm/platform/NotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vlm::platform {
namespace {

// Observer ids are unique across every centre of the process, so a handle whose centre is gone
// can never remove another centre's observer, even when a new centre reuses the old address.
std::atomic<std::uint64_t> gNextObserverId{1};

// The centres alive now. A handle checks its centre here (under the lock) before calling it, which
// is how a handle that outlives its centre stays harmless.
// Recursive: releasing a removed handler may destroy further handles on the same thread.
std::recursive_mutex& liveCentersMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::unordered_set<const NotificationCenter*>& liveCenters() {
    static auto* s = new std::unordered_set<const NotificationCenter*>;
    return *s;
}

struct Entry {
    std::uint64_t id = 0;
    std::string name;
    NotificationSender sender = nullptr;
    NotificationHandler handler;
    // Cleared on removal; a delivery in progress checks it before each call.
    std::atomic<bool> active{true};
};

}  // namespace

// Observers are indexed by name, then by sender (nullptr: any sender), each list in registration
// order (ids only grow), so a post visits only the observers it may call and a removal is a lookup,
// however many views observe at once.
struct NotificationCenter::Impl {
    using Ordered = std::map<std::uint64_t, std::shared_ptr<Entry>>;
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::unordered_map<NotificationSender, Ordered>> byName;
    std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> byId;
};

NotificationObserver::NotificationObserver(NotificationObserver&& other) noexcept
    : center_(other.center_), id_(other.id_) {
    other.center_ = nullptr;
    other.id_ = 0;
}

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
    if (this != &other) {
        remove();
        center_ = other.center_;
        id_ = other.id_;
        other.center_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

NotificationObserver::~NotificationObserver() {
    remove();
}

void NotificationObserver::remove() {
    NotificationCenter* center = center_;
    std::uint64_t id = id_;
    center_ = nullptr;
    id_ = 0;
    if (!center) return;
    std::lock_guard lock(liveCentersMutex());
    if (liveCenters().count(center)) center->removeObserver(id);
}

bool NotificationObserver::isRegistered() const {
    if (!center_) return false;
    std::lock_guard lock(liveCentersMutex());
    return liveCenters().count(center_) && center_->hasObserver(id_);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, so handles held by static objects stay valid until the process ends.
    static auto* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {
    std::lock_guard lock(liveCentersMutex());
    liveCenters().insert(this);
}

NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(liveCentersMutex());
    liveCenters().erase(this);
}

NotificationObserver NotificationCenter::addObserver(const std::string& name, NotificationSender sender,
                                                     NotificationHandler handler) {
    auto entry = std::make_shared<Entry>();
    entry->id = gNextObserverId.fetch_add(1);
    entry->name = name;
    entry->sender = sender;
    entry->handler = std::move(handler);
    const std::uint64_t id = entry->id;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->byName[entry->name][entry->sender].emplace(id, entry);
        impl_->byId.emplace(id, std::move(entry));
    }
    return NotificationObserver(this, id);
}

void NotificationCenter::post(const Notification& notification) {
    // Deliver to a snapshot taken now: observers added by a handler wait for the next post, and
    // the snapshot keeps each handler alive even if it removes itself while it runs.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(impl_->mutex);
        auto named = impl_->byName.find(notification.name);
        if (named != impl_->byName.end()) {
            static const Impl::Ordered kNone;
            auto listOf = [&](NotificationSender sender) -> const Impl::Ordered& {
                auto it = named->second.find(sender);
                return it == named->second.end() ? kNone : it->second;
            };
            const Impl::Ordered& anySender = listOf(nullptr);
            const Impl::Ordered& thisSender = notification.sender ? listOf(notification.sender) : kNone;
            // Both lists are in registration order: merged, they keep it.
            auto a = anySender.begin();
            auto b = thisSender.begin();
            targets.reserve(anySender.size() + thisSender.size());
            while (a != anySender.end() || b != thisSender.end()) {
                if (b == thisSender.end() || (a != anySender.end() && a->first < b->first))
                    targets.push_back((a++)->second);
                else
                    targets.push_back((b++)->second);
            }
        }
    }
    for (const auto& e : targets) {
        if (!e->active.load()) continue;
        if (e->handler) e->handler(notification);
    }
}

void NotificationCenter::post(const std::string& name, NotificationSender sender,
                              NotificationUserInfo userInfo) {
    Notification n;
    n.name = name;
    n.sender = sender;
    n.userInfo = std::move(userInfo);
    post(n);
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->byId.size();
}

void NotificationCenter::removeObserver(std::uint64_t id) {
    std::shared_ptr<Entry> removed;  // released after the lock, in case its handler owns handles
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->byId.find(id);
        if (it == impl_->byId.end()) return;
        removed = std::move(it->second);
        impl_->byId.erase(it);
        removed->active.store(false);
        auto named = impl_->byName.find(removed->name);
        auto senders = named->second.find(removed->sender);
        senders->second.erase(id);
        if (senders->second.empty()) named->second.erase(senders);
        if (named->second.empty()) impl_->byName.erase(named);
    }
}

bool NotificationCenter::hasObserver(std::uint64_t id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->byId.count(id) != 0;
}

}  // namespace vlm::platform
