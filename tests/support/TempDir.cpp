/*
 * Creates a uniquely named folder, fills it on request and deletes it on destruction. An empty
 * `path_` marks an object that owns nothing, after a failed creation or a move, and the destructor
 * then leaves the disk alone. Errors while creating or writing fail the test, while those during
 * removal are ignored.
 */
#include "TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace vlm::test {

TempDir::TempDir(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over for /tmp.
    std::filesystem::path base = (tmp && *tmp == '/') ? tmp : "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
        return;
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code keeps one failed permission change from ending the walk. Links are
        // skipped so that folders outside are not changed.
        std::error_code permEc;
        if (it->is_directory(permEc) && !it->is_symlink(permEc))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, permEc);
    }
    // The walk visits only what is inside, so the folder itself is handled here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Takes over the current folder and removes it when this block ends.
        TempDir old(std::move(*this));
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view bytes) const {
    std::filesystem::path full = path_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(full.parent_path(), ec);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after closing, so errors from the final flush count too.
    if (!out) ADD_FAILURE() << "cannot write " << full;
    return full;
}

std::filesystem::path TempDir::mkdir(const std::filesystem::path& relative) const {
    std::filesystem::path full = path_ / relative;
    std::error_code ec;
    std::filesystem::create_directories(full, ec);
    if (ec) ADD_FAILURE() << "cannot create " << full << ": " << ec.message();
    return full;
}

}  // namespace vlm::test
