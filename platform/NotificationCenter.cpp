#include "vlm/platform/NotificationCenter.h"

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

// Observer ids order a name's observers by registration. Centre ids are unique across the
// process, so a handle whose centre is gone can never remove another centre's observer, even when
// a new centre reuses the old address.
std::atomic<std::uint64_t> gNextObserverId{1};
std::atomic<std::uint64_t> gNextCenterId{1};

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

using Entry = detail::NotificationEntry;

// The observers of one name, by sender (0: any sender) and then id. Ids only grow, so each
// sender's run of the map is in registration order.
using ObserverKey = std::pair<std::uintptr_t, std::uint64_t>;
using Listed = std::map<ObserverKey, std::shared_ptr<Entry>>;
using ByName = std::unordered_map<std::string, Listed>;

std::uintptr_t senderKey(NotificationSender sender) {
    return reinterpret_cast<std::uintptr_t>(sender);
}

}  // namespace

// One registration, shared by its centre's index, its handle and the deliveries under way.
struct detail::NotificationEntry {
    std::uint64_t id = 0;
    std::uint64_t centerId = 0;
    NotificationSender sender = nullptr;
    NotificationHandler handler;
    // Cleared on removal; a delivery in progress checks it before each call.
    std::atomic<bool> active{true};
    // Under the centre's lock, while the entry is listed: the element of its name (elements of an
    // unordered map stay where they are; a name's element goes only with its last observer) and
    // its place under it.
    ByName::value_type* named = nullptr;
    Listed::iterator position;
};

// Observers are indexed by name, then by sender (nullptr: any sender), each sender's observers in
// registration order, so a post visits only the observers it may call; the handle holds its
// entry, which knows its place, so a removal looks nothing up. An observer costs two allocations
// (its entry, its place under its name): thousands of views register a few dozen each.
struct NotificationCenter::Impl {
    const std::uint64_t id = gNextCenterId.fetch_add(1);
    mutable std::mutex mutex;
    ByName byName;
    std::size_t count = 0;
};

NotificationObserver::NotificationObserver(NotificationCenter* center,
                                           std::shared_ptr<detail::NotificationEntry> entry)
    : center_(center), entry_(std::move(entry)) {}

NotificationObserver::NotificationObserver(NotificationObserver&& other) noexcept
    : center_(other.center_), entry_(std::move(other.entry_)) {
    other.center_ = nullptr;
}

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
    if (this != &other) {
        remove();
        center_ = other.center_;
        entry_ = std::move(other.entry_);
        other.center_ = nullptr;
    }
    return *this;
}

NotificationObserver::~NotificationObserver() {
    remove();
}

void NotificationObserver::remove() {
    NotificationCenter* center = std::exchange(center_, nullptr);
    // Released at the end, after the lock: its handler may own handles.
    std::shared_ptr<detail::NotificationEntry> entry = std::move(entry_);
    if (!center || !entry) return;
    std::lock_guard lock(liveCentersMutex());
    if (liveCenters().count(center)) center->removeObserver(*entry);
}

bool NotificationObserver::isRegistered() const {
    if (!center_ || !entry_) return false;
    std::lock_guard lock(liveCentersMutex());
    return liveCenters().count(center_) && center_->hasObserver(*entry_);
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
    {
        std::lock_guard lock(liveCentersMutex());
        liveCenters().erase(this);
    }
    // Handles may outlive the centre and keep their entries: the handlers go with the centre.
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard lock(impl_->mutex);
        handlers.reserve(impl_->count);
        for (auto& [name, listed] : impl_->byName) {
            for (auto& [key, entry] : listed) {
                entry->active.store(false);
                entry->named = nullptr;
                handlers.push_back(std::move(entry->handler));
            }
        }
    }
}

NotificationObserver NotificationCenter::addObserver(const std::string& name, NotificationSender sender,
                                                     NotificationHandler handler) {
    auto entry = std::make_shared<Entry>();
    entry->id = gNextObserverId.fetch_add(1);
    entry->centerId = impl_->id;
    entry->sender = sender;
    entry->handler = std::move(handler);
    {
        std::lock_guard lock(impl_->mutex);
        auto& named = *impl_->byName.try_emplace(name).first;
        entry->named = &named;
        entry->position = named.second.emplace(ObserverKey{senderKey(sender), entry->id}, entry).first;
        ++impl_->count;
    }
    return NotificationObserver(this, std::move(entry));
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
    return impl_->count;
}

void NotificationCenter::removeObserver(detail::NotificationEntry& entry) {
    // Another centre's entry (this one took the address of the one it belonged to) is not here.
    if (entry.centerId != impl_->id) return;
    std::lock_guard lock(impl_->mutex);
    if (!entry.named) return;
    entry.active.store(false);
    auto& named = *std::exchange(entry.named, nullptr);
    named.second.erase(entry.position);
    --impl_->count;
    if (named.second.empty()) impl_->byName.erase(impl_->byName.find(named.first));
}

bool NotificationCenter::hasObserver(const detail::NotificationEntry& entry) const {
    if (entry.centerId != impl_->id) return false;
    std::lock_guard lock(impl_->mutex);
    return entry.named != nullptr;
}

}  // namespace vlm::platform
