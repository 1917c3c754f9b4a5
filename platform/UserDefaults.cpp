#include "platform/UserDefaults.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/Files.h"

namespace vlm::platform {

UserDefaults& UserDefaults::standard() {
    // Without a home folder there is nowhere to keep them: the defaults then live in memory only.
    static auto* instance = [] {
        const std::string folder = applicationConfigDirectory();
        return new UserDefaults(folder.empty()
                                    ? std::string()
                                    : (std::filesystem::path(folder) / "user-defaults.plist").string());
    }();
    return *instance;
}

namespace {
// Damaged files kept side by side at most; beyond them a damaged file stays where it is.
constexpr int kMaxDamagedCopies = 100;
}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
    if (path_.empty() || !fileExists(path_)) return;
    if (auto stored = PropertyList::readFile(path_)) {
        if (auto* dictionary = stored->dictionary()) {
            values_ = std::move(*dictionary);
            // Text the file forms cannot hold (a file written elsewhere: bytes that are not UTF-8,
            // a zero byte) would block every later store, and with it every pending pixel. The file
            // as it is is kept aside as a damaged one (a copy), and the values go on without it.
            PropertyList storable = PropertyList(values_).storablePart();
            if (auto* kept = storable.dictionary();
                kept && *kept != values_ && keepAsideLocked(/*copy=*/true)) {
                values_ = std::move(*kept);
                dirty_ = true;
            }
            return;
        }
    }
    // Keep the damaged file for a person to look at (it may hold values its owner wants back),
    // beside any kept before; the next synchronize() writes a fresh one. When it cannot be moved,
    // it is not overwritten either.
    if (!keepAsideLocked(/*copy=*/false)) writeBlocked_ = true;
    dirty_ = true;
}

bool UserDefaults::keepAsideLocked(bool copy) {
    damage_ = Damage{path_, {}};
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const std::string aside = path_ + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (fileExists(aside)) continue;
        std::error_code ec;
        const bool kept =
            copy ? (fileExists(path_) &&
                    std::filesystem::copy_file(path_, aside, std::filesystem::copy_options::none, ec))
                 : std::rename(path_.c_str(), aside.c_str()) == 0;
        if (kept) damage_->keptAs = aside;
        break;
    }
    return !damage_->keptAs.empty();
}

std::optional<UserDefaults::Damage> UserDefaults::damage() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return damage_;
}

std::optional<PropertyList> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::setObject(const std::string& key, PropertyList value) {
    if (value.isNull()) {
        removeObject(key);
        return;
    }
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.insert_or_assign(key, std::move(value));
    dirty_ = true;
}

void UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (values_.erase(key) != 0) dirty_ = true;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (writeBlocked_ || path_.empty()) return false;
    if (!dirty_ && (values_.empty() || fileExists(path_))) return true;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty() && !createDirectories(folder.string())) return false;
    // Written from the values themselves, lent to one value for the write and given back after
    // it (also when it throws): a copy of the whole dictionary per write costs as much as a
    // fifth of the write with a list of thousands of entries in it.
    PropertyList whole{PropertyList::Dictionary{}};
    std::swap(*whole.dictionary(), values_);
    struct GiveBack {
        PropertyList& whole;
        PropertyList::Dictionary& values;
        ~GiveBack() { std::swap(*whole.dictionary(), values); }
    } giveBack{whole, values_};
    if (!whole.writeFile(path_, PropertyList::Format::XML)) return false;
    dirty_ = false;
    return true;
}

}  // namespace vlm::platform
