/*
 * Builds paths, manages folders and files, and reads and writes property lists, turning failures
 * into errno-based errors. The path helpers work on the text alone and never look at the disk.
 * Strings and dictionaries are both written through writeData, which creates the parent folder and
 * then replaces the target atomically. createFileAtPath goes the same way but leaves an existing
 * entry alone. Nothing is kept between calls.
 */
#include "lib/prefetch/VLMFileManager.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/core/VLMLogger.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using vlm::platform::PropertyList;

VLMError vlm::detail::fileError(int code, const std::string& path) {
    const std::string text = std::system_category().message(code);
    VLMError error(kVLMPOSIXErrorDomain, code, text);
    error.setFailureReason(text);
    error.setUserInfoValue(kVLMFilePathErrorKey, path);
    return error;
}

namespace {

using vlm::detail::fileError;

// Callers may pass a null error when they only need the true or false answer.
void setError(VLMError* out, int code, const std::string& path) {
    if (out) *out = fileError(code, path);
}

// The path without trailing separators; the root stays "/".
std::string_view withoutTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The path without its last component: "/a/b/c" and "/a/b/c/" give "/a/b", "/a" gives "/", the
// root stays the root, a bare name gives "".
std::string deletingLastPathComponent(std::string_view path) {
    // Trailing separators go first; otherwise "/a/b/" would split after "b" and give "/a/b"
    // instead of "/a".
    path = withoutTrailingSeparators(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    // Strips again for doubled separators: "/a//b" is cut at the second slash to "/a/", which
    // becomes "/a".
    return std::string(withoutTrailingSeparators(path.substr(0, slash)));
}

// The root gives an empty name, because nothing follows its only slash; isDeletableFileAtPath
// relies on this to refuse it.
std::string_view lastPathComponent(std::string_view path) {
    path = withoutTrailingSeparators(path);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether the entry at `path` may be removed: the folder holding it must be writable and
// searchable, and the system never removes the root or a path ending in "." or "..".
bool isDeletableFileAtPath(const std::string& path) {
    const std::string_view name = lastPathComponent(path);
    if (name.empty() || name == "/" || name == "." || name == "..") return false;
    std::string parent = deletingLastPathComponent(path);
    // A bare name lies in the working directory, and access() would fail on an empty path.
    if (parent.empty()) parent = ".";
    return ::access(parent.c_str(), W_OK | X_OK) == 0;
}

bool writeAtomically(const std::string& path, std::string_view bytes, VLMError* error) {
    // Cleared first, so that a value left by an earlier call is not reported as the cause. A
    // failed write that sets no errno is reported as EIO.
    errno = 0;
    if (vlm::platform::writeFileAtomically(path, bytes)) return true;
    setError(error, errno != 0 ? errno : EIO, path);
    return false;
}

}  // namespace

std::string VLMFileManager::filePathForFile(std::string_view file, std::string_view inDirectory) {
    while (!file.empty() && file.front() == '/') file.remove_prefix(1);
    std::string_view directory = withoutTrailingSeparators(inDirectory);
    if (directory.empty()) return std::string(file);
    if (file.empty()) return std::string(directory);
    std::string path(directory);
    // Only the root still ends in a separator here: "/" and "x" give "/x", while "/a//" and "/x"
    // give "/a/x".
    if (path.back() != '/') path += '/';
    path += file;
    return path;
}

bool VLMFileManager::createDirectoryAtPath(const std::string& path, VLMError* error) {
    if (vlm::platform::fileExists(path)) return true;
    std::error_code ec;
    if (path.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        fs::create_directories(path, ec);
        // Confirms that a folder really is there now. The last test of ec keeps an error of the
        // check itself from being replaced by "not a directory".
        if (!ec && !fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (!ec) return true;
    const VLMError failure = fileError(ec.value(), path);
    VLM_LOG_DEBUG("Error creating data path: %s failure reason: %s", failure.description().c_str(),
                  failure.failureReason().value_or("(null)").c_str());
    if (error) *error = failure;
    return false;
}

bool VLMFileManager::createDirectoryForFilePath(const std::string& path, VLMError* error) {
    return createDirectoryAtPath(deletingLastPathComponent(path), error);
}

bool VLMFileManager::createFileAtPath(const std::string& path, std::optional<std::string_view> contents,
                                      VLMError* error) {
    // The parent comes before the existence test, so a failure here is reported with the parent's
    // path, not the file's.
    if (!createDirectoryForFilePath(path, error)) return false;
    if (vlm::platform::fileExists(path)) return true;
    if (writeAtomically(path, contents.value_or(std::string_view()), error)) return true;
    VLM_LOG_DEBUG("Failed to create the file.");
    return false;
}

bool VLMFileManager::deleteFileAtPath(const std::string& path, VLMError* error) {
    // These refusals leave the out-error untouched, so a caller cannot expect a reason with every
    // false.
    if (!vlm::platform::fileExists(path) || !isDeletableFileAtPath(path)) return false;
    std::error_code ec;
    // Removes a folder entry by entry; after a failure part of its contents may already be gone.
    fs::remove_all(path, ec);
    if (!ec) return true;
    const VLMError failure = fileError(ec.value(), path);
    VLM_LOG_DEBUG("Failed to delete the file. Error: %s.", failure.description().c_str());
    if (error) *error = failure;
    return false;
}

bool VLMFileManager::writeString(std::string_view text, const std::string& toFile, VLMError* error) {
    return writeData(text, toFile, error);
}

bool VLMFileManager::writeData(std::string_view bytes, const std::string& toFile, VLMError* error) {
    // No empty file first: the atomic write creates the file, and an empty stand-in would cost
    // two more flushes to disk for every file a creative stores.
    if (!createDirectoryForFilePath(toFile, error)) return false;
    return writeAtomically(toFile, bytes, error);
}

bool VLMFileManager::writeDictionary(const PropertyList::Dictionary& dictionary,
                                     const std::string& toPlistPath, VLMError* error) {
    const std::optional<std::string> xml = PropertyList(dictionary).toXML();
    if (!xml) {
        if (error) {
            *error = fileError(EINVAL, toPlistPath);
            // Replaces only the description; the failure reason set by fileError stays the
            // system's text for EINVAL.
            error->setLocalizedDescription("The dictionary has no property list form.");
        }
        return false;
    }
    return writeData(*xml, toPlistPath, error);
}

std::optional<PropertyList::Dictionary> VLMFileManager::dictionaryFromPlistPath(const std::string& path) {
    std::optional<PropertyList> plist = PropertyList::readFile(path);
    if (!plist) return std::nullopt;
    // The property list is local and about to be destroyed, so its dictionary is moved out, not
    // copied.
    if (PropertyList::Dictionary* dictionary = plist->dictionary()) return std::move(*dictionary);
    return std::nullopt;
}
