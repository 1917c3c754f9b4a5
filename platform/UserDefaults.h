#pragma once

#include "vlm/VLMExport.h"

// User defaults: a small persistent dictionary of property-list values under text keys, kept for
// the library by the host's user (the library stores its pending tracking pixels here).
//
// `standard()` is backed by "<applicationConfigDirectory>/user-defaults.plist", an XML property
// list so a person can read it; its path is fixed when standard() is first called (with no home
// folder the path is empty: the values live in memory only and synchronize() returns false). Other instances
// take an explicit path (tests, tools).
//
// The file is read lazily, on the first access. When it exists but cannot be read or is not a
// property list holding a dictionary, it is kept aside as "<path>.damaged" (or "<path>.damaged-2",
// "-3", ... when an earlier damaged file is there: none is ever replaced) instead of being
// overwritten, the defaults start empty and damage() says what happened, so the owner of the
// values can tell the user; if it cannot be moved aside, synchronize() refuses to write over it
// and returns false. Changes live in memory
// until synchronize() writes them atomically (temporary file, fsync, rename), creating the folder
// when needed. Keys are UTF-8 text (any bytes but zero). A file written elsewhere may hold text the
// file forms cannot (bytes that are not UTF-8, a zero byte): it is read, kept aside as a damaged
// file (a copy; damage() tells), and the values go on without that text, so one such value never
// blocks every later store. A value set from code that cannot be stored makes synchronize() fail.
//
// Thread-safe: every operation takes the instance's mutex.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace vlm::platform {

class VLM_EXPORT UserDefaults {
  public:
    // The process-wide defaults of the application (created on first use, never destroyed).
    static UserDefaults& standard();

    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // The value stored under `key`, or nullopt.
    std::optional<PropertyList> object(const std::string& key);
    // Stores `value` under `key` (a null value removes the key).
    void setObject(const std::string& key, PropertyList value);
    void removeObject(const std::string& key);

    // Writes the values to the file when they changed since the last write (or the file has gone
    // missing). True when the file holds the values afterwards.
    bool synchronize();

    // A file that was there but could not be read (reading it first when that has not happened).
    struct Damage {
        std::string path;    // the file that could not be read
        std::string keptAs;  // where its bytes are now; empty when it could not be moved (it stays)
        bool operator==(const Damage&) const = default;
    };
    std::optional<Damage> damage();

  private:
    void loadLocked();

    const std::string path_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool dirty_ = false;
    // Keeps the file as it is beside it as a damaged one (moved, or copied), recording it in
    // damage_; false when it could not be kept. Mutex held.
    bool keepAsideLocked(bool copy);
    bool writeBlocked_ = false;  // a damaged file that could not be moved aside
    std::optional<Damage> damage_;
    PropertyList::Dictionary values_;
};

}  // namespace vlm::platform
