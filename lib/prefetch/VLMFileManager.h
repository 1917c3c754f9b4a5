#pragma once
// The file store under the creative cache and prefetch: path building, folders, files, deletion,
// and atomic writes of text, bytes and XML property lists. A set of class operations with no
// state; any thread (two threads must not write one path at the same time).
//
// Paths are used as given: callers keep them inside their own folder. Odd input (an empty path, a
// folder where a file is expected, a file in the middle of a path) is never fatal: the operation
// answers false and, where the system gives a reason, fills the out-error (when not null) with a
// file error: domain kVLMPOSIXErrorDomain, the errno value as code, the system's text as localized
// description and failure reason, and the path under kVLMFilePathErrorKey.
//
// Writes go through a temporary file in the same folder that then replaces the target, so a failed
// write leaves the previous file whole. Files created here are readable by the user only (0600).

#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.h"
#include "vlm/VLMError.h"

// The domain of file errors; codes are errno values.
inline constexpr const char* kVLMPOSIXErrorDomain = "NSPOSIXErrorDomain";
// The user-info key of the path a file error is about.
inline constexpr const char* kVLMFilePathErrorKey = "NSFilePath";

namespace vlm::detail {
// The file error described above, for errno value `code` about `path`.
VLMError fileError(int code, const std::string& path);
}  // namespace vlm::detail

class VLMFileManager {
  public:
    VLMFileManager() = delete;

    // `directory` with `file` appended as its last component, with exactly one "/" between them
    // (trailing separators of the folder and leading ones of the name are dropped; an empty folder
    // gives the name, an empty name gives the folder).
    static std::string filePathForFile(std::string_view file, std::string_view inDirectory);

    // True at once when anything (a folder, but also a plain file) exists at `path`; otherwise
    // creates the folder with every missing parent. On failure logs "Error creating data path: ..."
    // and answers false with the error.
    static bool createDirectoryAtPath(const std::string& path, VLMError* error = nullptr);
    // createDirectoryAtPath on `path` without its last component ("/a/b/c.txt" → "/a/b"; a bare
    // name has the empty parent, which cannot be created).
    static bool createDirectoryForFilePath(const std::string& path, VLMError* error = nullptr);

    // Creates the parent folder (false when that fails), then answers true when something already
    // exists at `path` (its contents are left alone), else creates the file holding `contents`
    // (empty for none). On failure logs "Failed to create the file." and answers false.
    static bool createFileAtPath(const std::string& path, std::optional<std::string_view> contents,
                                 VLMError* error = nullptr);

    // Removes the file, or the folder with everything in it. False without a log line when nothing
    // exists at `path` (a dangling symbolic link counts as nothing) or it may not be deleted: its
    // folder is not writable, or the path is the root or ends in "." or "..". When the removal
    // itself fails, logs "Failed to delete the file. Error: ..." and answers false with the error.
    static bool deleteFileAtPath(const std::string& path, VLMError* error = nullptr);

    // Creates the parent folder (as createFileAtPath does), then creates or replaces the file
    // atomically with the text (UTF-8, as given), the bytes, or the dictionary as an XML property
    // list; a failed write leaves what was there before (nothing, or the previous file). A dictionary
    // that has no property-list form (a null value, a zero byte in a string) is refused before any
    // file is touched.
    static bool writeString(std::string_view text, const std::string& toFile, VLMError* error = nullptr);
    static bool writeData(std::string_view bytes, const std::string& toFile, VLMError* error = nullptr);
    static bool writeDictionary(const vlm::platform::PropertyList::Dictionary& dictionary,
                                const std::string& toPlistPath, VLMError* error = nullptr);

    // The dictionary stored at `path` (XML or binary property list); none when the file cannot be
    // read or does not hold a dictionary.
    static std::optional<vlm::platform::PropertyList::Dictionary> dictionaryFromPlistPath(
        const std::string& path);
};
