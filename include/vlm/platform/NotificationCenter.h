#pragma once

#include "vlm/VLMExport.h"

// The notification centre: named notifications from a sender to the observers registered for that
// name (and that sender, or any sender). Delivery is synchronous on the posting thread, in
// registration order. Observers may be added or removed during a delivery: one removed during a
// delivery is not called afterwards; one added during a delivery is first called for the next post.
// Registration and posting are thread-safe. A handler may remove its own observer while it runs.
// A handle that outlives its centre is harmless: it is then simply no longer registered.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vlm::platform {

namespace detail {
struct NotificationEntry;
}

// The sender's identity: the address of the object that posts. nullptr in an observer means
// "any sender".
using NotificationSender = const void*;

// User-info values are any copyable value (text, numbers, records, shared pointers).
using NotificationUserInfo = std::map<std::string, std::any>;

struct VLM_EXPORT Notification {
    std::string name;
    NotificationSender sender = nullptr;
    NotificationUserInfo userInfo;

    // The user-info value for `key` as T, or nullopt when absent or of another type.
    template <class T>
    std::optional<T> value(const std::string& key) const {
        auto it = userInfo.find(key);
        if (it == userInfo.end()) return std::nullopt;
        if (const T* v = std::any_cast<T>(&it->second)) return *v;
        return std::nullopt;
    }
};

using NotificationHandler = std::function<void(const Notification&)>;

// An observer registration. RAII: destroying it (or `remove()`) unregisters the observer. Movable.
class VLM_EXPORT NotificationObserver {
  public:
    NotificationObserver() = default;
    NotificationObserver(NotificationObserver&& other) noexcept;
    NotificationObserver& operator=(NotificationObserver&& other) noexcept;
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;
    ~NotificationObserver();

    void remove();
    bool isRegistered() const;

  private:
    friend class NotificationCenter;
    NotificationObserver(class NotificationCenter* center, std::shared_ptr<detail::NotificationEntry> entry);
    class NotificationCenter* center_ = nullptr;
    // The registration itself, so that removing it looks nothing up.
    std::shared_ptr<detail::NotificationEntry> entry_;
};

class VLM_EXPORT NotificationCenter {
  public:
    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes `name` from `sender` (nullptr: from any sender). [[nodiscard]]: the registration
    // lives as long as the returned handle.
    [[nodiscard]] NotificationObserver addObserver(const std::string& name, NotificationSender sender,
                                                   NotificationHandler handler);

    // Calls every matching observer now, on this thread.
    void post(const Notification& notification);
    void post(const std::string& name, NotificationSender sender, NotificationUserInfo userInfo = {});

    std::size_t observerCount() const;

  private:
    friend class NotificationObserver;
    void removeObserver(detail::NotificationEntry& entry);
    bool hasObserver(const detail::NotificationEntry& entry) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vlm::platform
