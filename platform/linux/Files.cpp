/*
 * Locates the user's folders and offers whole-file reads, atomic writes and simple directory
 * operations. A folder lookup goes from the environment variable to the home directory, then
 * appends the application's folder name. An empty string means "unknown" and is passed along each
 * step, and the functions that write, create, remove or test refuse an empty path. File system
 * failures are reported through the return value.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/core/VLMApplicationFolder.h"
#include "vlm/VLMSettings.h"

namespace fs = std::filesystem;

namespace vlm::platform {
namespace {

// A relative value is treated as unset, since its meaning would change with the working directory.
bool isAbsolute(const char* value) {
    return value != nullptr && value[0] == '/';
}

std::string xdgFolder(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (isAbsolute(value)) return value;
    std::string home = homeDirectory();
    if (home.empty()) return {};
    // With the variable unset and a home of /home/u, ".cache" gives /home/u/.cache.
    return (fs::path(home) / homeRelative).string();
}

std::string applicationFolder(const std::string& base) {
    // Joining an empty base would give a relative path, and files would land in the working
    // directory.
    if (base.empty()) return {};
    return (fs::path(base) / vlm::detail::applicationFolderName()).string();
}

// write(2) until everything is out, retrying on signals.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the data: if 4 of 10 bytes go out, the next round starts at
        // the fifth with 6 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the directory entry, so that a rename survives a crash. Best effort: errors are ignored.
// The parent of a bare file name is empty, hence ".".
void syncDirectory(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (isAbsolute(home)) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to suggest.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A user without an entry gives return value 0 with a null result, so both are checked. pw_dir
    // points into the buffer, and returning a string copies it before the buffer goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        isAbsolute(result->pw_dir))
        return result->pw_dir;
    return {};
}

std::string xdgCacheHome() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}
std::string xdgConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
std::string xdgDataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string applicationCachesDirectory() {
    return applicationFolder(xdgCacheHome());
}
std::string applicationConfigDirectory() {
    return applicationFolder(xdgConfigHome());
}
std::string applicationDataDirectory() {
    return applicationFolder(xdgDataHome());
}

std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    // The size is only a hint for the allocation. Files in /proc report 0 yet have content, so the
    // loop reads until end of file.
    if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // What was read before the error is dropped; callers get the whole content or nothing.
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) return false;
    const fs::path target(path);
    const fs::path folder = target.parent_path();
    // The temporary file sits beside the target because rename is atomic only within one file
    // system: /a/b.txt is written through /a/.b.txt.tmp-XXXXXX.
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;

    // A file that is replaced keeps its permissions.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when writing failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    syncDirectory(folder);
    return true;
}

bool createDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    // The final state decides, so a directory that already existed counts as success, and a
    // regular file at the path gives false.
    return fs::is_directory(path, ec);
}

bool removeAll(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return false;
    // A path that was already missing counts as removed. symlink_status looks at the link itself,
    // so a dangling link still in place is not mistaken for nothing.
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // Follows symbolic links, so a dangling one gives false, as does an error.
    return fs::exists(path, ec);
}

bool isDirectory(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace vlm::platform
