/*
 * Stages a creative through two open descriptors: one for the insertion folder, where the renames
 * happen, and one for the fresh folder, below which files are opened. create() fills both in;
 * writeFile() and readFile() walk down from the second under a shared lock, while commit(),
 * discard() and the destructor lock exclusively. The second descriptor doubles as the state: once
 * it is -1, the object neither writes, reads nor removes anything more. Errors are built from
 * errno, which is therefore used or saved before a cleanup call can change it.
 */
#include "lib/prefetch/CreativeStagingFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "lib/prefetch/VLMFileManager.h"

namespace fs = std::filesystem;

namespace vlm::detail {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is why each folder is opened by its
// single name from its parent.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The result is false in every case, so a caller can report and return in one statement. `out` may
// be null.
bool fail(VLMError* out, int code, const std::string& path) {
    if (out) *out = fileError(code, path);
    return false;
}

// A file descriptor closed when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed first; `file = Fd()` in writeFile() closes its
            // file this way.
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // Gives up ownership: from here on the caller has to close the descriptor.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The folder `folders` ("a/b", or empty for `root` itself) below `root`, opened without following
// a link at any step; missing folders are created when `create` is set. -1 with errno on failure.
Fd openFolders(int root, std::string_view folders, bool create) {
    // Opening "." gives a separate descriptor, so closing the result leaves `root` open. With
    // empty `folders` the loop does not run and this one is returned.
    Fd current(::openat(root, ".", kDirectoryFlags));
    std::size_t from = 0;
    // For "a/b" the first round opens "a" and sets from to 2, the second opens "b" and sets it to
    // 4, past the size of 3. A failed step leaves current at -1, which ends the loop too.
    while (current.get() >= 0 && from < folders.size()) {
        auto slash = folders.find('/', from);
        if (slash == std::string_view::npos) slash = folders.size();
        const std::string segment(folders.substr(from, slash - from));
        from = slash + 1;
        // A doubled slash gives an empty segment: "a//b" opens the same folders as "a/b".
        if (segment.empty()) continue;
        Fd next(::openat(current.get(), segment.c_str(), kDirectoryFlags));
        if (next.get() < 0 && errno == ENOENT && create) {
            // Another worker may create it at the same moment: EEXIST is fine.
            if (::mkdirat(current.get(), segment.c_str(), 0700) == 0 || errno == EEXIST)
                next = Fd(::openat(current.get(), segment.c_str(), kDirectoryFlags));
        }
        current = std::move(next);
    }
    return current;
}

// "a/b/c.txt" → {"a/b", "c.txt"}; "c.txt" → {"", "c.txt"}.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
    // Both parts are views into `path`, whose text must outlive them. "/c" gives an empty first
    // part just as "c" does, and "a/" gives an empty name.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write() may take fewer bytes than asked: if 4 of 10 are written, the other 6 go in the
        // next round.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string uniqueSuffix() {
    // The counter is atomic because workers come here at the same time under the shared lock. With
    // process id 4660 and seed 255 the first two results are "1234-ff-0" and "1234-ff-1".
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char text[40];
    std::snprintf(text, sizeof text, "%x-%x-%x", static_cast<unsigned>(::getpid()), seed,
                  counter.fetch_add(1));
    return text;
}

}  // namespace

std::shared_ptr<CreativeStagingFolder> CreativeStagingFolder::create(const std::string& finalPath,
                                                                     VLMError& error) {
    const auto [insertion, finalName] = splitLast(finalPath);
    // "cache/abc" splits into "cache" and "abc". "abc" and "/abc" have no insertion folder and
    // "cache/" has no name, so they are refused.
    if (insertion.empty() || finalName.empty() || finalName == "." || finalName == "..") {
        fail(&error, EINVAL, finalPath);
        return nullptr;
    }
    const std::string insertionPath(insertion);
    if (!VLMFileManager::createDirectoryAtPath(insertionPath, &error)) return nullptr;

    // The folders above the insertion folder are the host's; the insertion folder is ours.
    const auto [above, insertionName] = splitLast(insertionPath);
    // An empty `above` has two causes: "/cache" lies in the root folder, "cache" in the working
    // directory.
    const std::string abovePath =
        above.empty() ? std::string(insertionPath.starts_with('/') ? "/" : ".") : std::string(above);
    Fd aboveFd(::open(abovePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (aboveFd.get() < 0) {
        fail(&error, errno, abovePath);
        return nullptr;
    }
    const std::string insertionLeaf(insertionName);
    Fd insertionFd(::openat(aboveFd.get(), insertionLeaf.c_str(), kDirectoryFlags));
    if (insertionFd.get() < 0) {
        // Saved before fstatat() can overwrite it. Linux reports a link opened with O_DIRECTORY
        // and O_NOFOLLOW as ENOTDIR, so the entry itself has to be looked at.
        int code = errno;
        // A link is refused as a link, whatever it points at.
        struct stat info {};
        if (::fstatat(aboveFd.get(), insertionLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode))
            code = ELOOP;
        fail(&error, code, insertionPath);
        return nullptr;
    }

    // The constructor is private, so make_shared cannot be used. Until fd_ is set the destructor
    // removes no folder, so a failure after mkdirat() has to do it here.
    std::shared_ptr<CreativeStagingFolder> folder(new CreativeStagingFolder());
    folder->insertionPath_ = insertionPath;
    folder->finalName_ = finalName;
    // mkdirat() fails on a name that exists, so success means the folder is new. A taken name is
    // tried again with another suffix, as in ".abc.part-1234-ff-0"; other errors end the loop with
    // name_ empty.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + folder->finalName_ + ".part-" + uniqueSuffix();
        if (::mkdirat(insertionFd.get(), name.c_str(), 0700) == 0) {
            folder->name_ = std::move(name);
            break;
        }
        if (errno != EEXIST) break;
    }
    if (folder->name_.empty()) {
        fail(&error, errno != 0 ? errno : EEXIST, insertionPath);
        return nullptr;
    }
    folder->path_ = VLMFileManager::filePathForFile(folder->name_, insertionPath);
    Fd fd(::openat(insertionFd.get(), folder->name_.c_str(), kDirectoryFlags));
    if (fd.get() < 0) {
        fail(&error, errno, folder->path_);
        ::unlinkat(insertionFd.get(), folder->name_.c_str(), AT_REMOVEDIR);
        folder->name_.clear();
        return nullptr;
    }
    // Ownership passes to the object last; on the early returns above the local Fd values close
    // the descriptors.
    folder->insertionFd_ = insertionFd.release();
    folder->fd_ = fd.release();
    return folder;
}

CreativeStagingFolder::~CreativeStagingFolder() {
    std::unique_lock lock(mutex_);
    removeLocked();
    if (insertionFd_ >= 0) ::close(insertionFd_);
}

// Callers hold mutex_ exclusively. After commit() fd_ is -1, so the destructor leaves the folder
// now in place alone.
void CreativeStagingFolder::removeLocked() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // remove_all removes links themselves, never what they point at.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool CreativeStagingFolder::writeFile(std::string_view relativePath, std::string_view bytes,
                                      VLMError* error) {
    // Because the lock is shared with other writers only, commit() cannot move the folder while a
    // file is half written.
    std::shared_lock lock(mutex_);
    const std::string where = VLMFileManager::filePathForFile(relativePath, path_);
    if (!isOpen()) return fail(error, ECANCELED, where);
    const auto [folders, name] = splitLast(relativePath);
    if (name.empty()) return fail(error, EINVAL, where);
    Fd folder = openFolders(fd_, folders, true);
    if (folder.get() < 0) return fail(error, errno, where);

    std::string temporary;
    Fd file;
    // O_EXCL makes sure the temporary file is new: an existing name, even a link, gives EEXIST and
    // the next round takes another suffix.
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = "." + std::string(name) + ".tmp-" + uniqueSuffix();
        file = Fd(::openat(folder.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && errno != EEXIST) break;
    }
    if (file.get() < 0) return fail(error, errno, where);
    // Flushed before the rename, so the target name does not come to stand for bytes that have not
    // reached the disk.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        const int code = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return fail(error, code, where);
    }
    file = Fd();
    // renameat replaces a link at the target itself, never what it points at.
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), std::string(name).c_str()) != 0) {
        const int code = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return fail(error, code, where);
    }
    ::fsync(folder.get());
    return true;
}

std::optional<std::string> CreativeStagingFolder::readFile(std::string_view relativePath,
                                                           VLMError* error) const {
    std::shared_lock lock(mutex_);
    const std::string where = VLMFileManager::filePathForFile(relativePath, path_);
    if (!isOpen()) {
        fail(error, ECANCELED, where);
        return std::nullopt;
    }
    const auto [folders, name] = splitLast(relativePath);
    Fd folder = openFolders(fd_, folders, false);
    // When a folder on the way cannot be opened, no file is tried and errno still holds the reason
    // from openFolders().
    Fd file(folder.get() < 0
                ? -1
                : ::openat(folder.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        fail(error, errno, where);
        return std::nullopt;
    }
    // Opening a folder with O_RDONLY succeeds, so the kind is checked here.
    if (!S_ISREG(info.st_mode)) {
        fail(error, EISDIR, where);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fail(error, errno, where);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

bool CreativeStagingFolder::commit(VLMError* error) {
    std::unique_lock lock(mutex_);
    const std::string finalPath = VLMFileManager::filePathForFile(finalName_, insertionPath_);
    if (!isOpen()) return fail(error, ECANCELED, finalPath);
    ::fsync(fd_);
    // Three ways are tried in turn: a rename onto a free name, an exchange when the name is taken,
    // and plain renames when the flags are not supported.
    const char* from = name_.c_str();
    const char* to = finalName_.c_str();
    bool replaced = false;
    if (::renameat2(insertionFd_, from, insertionFd_, to, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            // Swap in one step: the page never sees the folder missing; the old one is removed below.
            if (::renameat2(insertionFd_, from, insertionFd_, to, RENAME_EXCHANGE) != 0)
                return fail(error, errno, finalPath);
            replaced = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // A file system without these flags: move the old folder aside, then the new one in.
            const std::string aside = name_ + ".old";
            // ENOENT only means that there was no earlier copy to move aside.
            const bool hadOld = ::renameat(insertionFd_, to, insertionFd_, aside.c_str()) == 0;
            if (!hadOld && errno != ENOENT) return fail(error, errno, finalPath);
            if (::renameat(insertionFd_, from, insertionFd_, to) != 0) {
                // Saved before the earlier copy is renamed back, which may change errno.
                const int code = errno;
                if (hadOld) ::renameat(insertionFd_, aside.c_str(), insertionFd_, to);
                return fail(error, code, finalPath);
            }
            if (hadOld) {
                std::error_code ec;
                fs::remove_all(VLMFileManager::filePathForFile(aside, insertionPath_), ec);
            }
        } else {
            return fail(error, errno, finalPath);
        }
    }
    ::fsync(insertionFd_);
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
    // After the exchange the old folder has the fresh folder's name.
    if (replaced) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Changed only now, because the removal above needs the fresh folder's path.
    path_ = finalPath;
    return true;
}

// After commit(), or when called again, this removes nothing, since fd_ is already -1.
void CreativeStagingFolder::discard() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    removeLocked();
}

}  // namespace vlm::detail
