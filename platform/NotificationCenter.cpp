#include "platform/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

struct Entry;

// The observers of one name, by sender (0: any sender) and then id. Ids only grow, so each
// sender's run of the map is in registration order.
using ObserverKey = std::pair<std::uintptr_t, std::uint64_t>;
using Listed = std::map<ObserverKey, std::shared_ptr<Entry>>;
using ByName = std::unordered_map<std::string, Listed>;

struct Entry {
    std::uint64_t id = 0;
    NotificationSender sender = nullptr;
    NotificationHandler handler;
    // Cleared on removal; a delivery in progress checks it before each call.
    std::atomic<bool> active{true};
    // The element of its name while the entry is listed there (elements of an unordered map stay
    // where they are; a name's element goes only with its last observer). Under the centre's lock.
    ByName::value_type* named = nullptr;
};

std::uintptr_t senderKey(NotificationSender sender) {
    return reinterpret_cast<std::uintptr_t>(sender);
}

}  // namespace

// Observers are indexed by name, then by sender (nullptr: any sender), each sender's observers in
// registration order, so a post visits only the observers it may call and a removal is a lookup,
// however many views observe at once. An observer costs three allocations (its entry, its place
// under its name, its id): thousands of views register a few dozen each.
struct NotificationCenter::Impl {
    mutable std::mutex mutex;
    ByName byName;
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
    entry->sender = sender;
    entry->handler = std::move(handler);
    const std::uint64_t id = entry->id;
    {
        std::lock_guard lock(impl_->mutex);
        auto& named = *impl_->byName.try_emplace(name).first;
        entry->named = &named;
        named.second.emplace(ObserverKey{senderKey(sender), id}, entry);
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
            const Listed& listed = named->second;
            using Run = std::pair<Listed::const_iterator, Listed::const_iterator>;
            auto runOf = [&](std::uintptr_t sender) -> Run {
                return {listed.lower_bound({sender, 0}),
                        listed.upper_bound({sender, std::numeric_limits<std::uint64_t>::max()})};
            };
            auto [a, aEnd] = runOf(0);
            auto [b, bEnd] = notification.sender ? runOf(senderKey(notification.sender)) : Run{aEnd, aEnd};
            // Both runs are in registration order: merged, they keep it.
            targets.reserve(static_cast<std::size_t>(std::distance(a, aEnd) + std::distance(b, bEnd)));
            while (a != aEnd || b != bEnd) {
                if (b == bEnd || (a != aEnd && a->first.second < b->first.second))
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
        auto& named = *std::exchange(removed->named, nullptr);
        named.second.erase(ObserverKey{senderKey(removed->sender), id});
        if (named.second.empty()) impl_->byName.erase(impl_->byName.find(named.first));
    }
}

bool NotificationCenter::hasObserver(std::uint64_t id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->byId.count(id) != 0;
}

}  // namespace vlm::platform
