/*
 * Turns one file of a web creative into bytes on disk: it works out where the file comes from and
 * what local name it gets, downloads it, writes it and reports the outcome. Control runs from
 * start() into main() on the same thread, and each way out of main() passes through finish(),
 * directly or by way of failWithCode(). Path checks come before the download, and cancellation is
 * looked at before the download, before the write and before each report. The free functions at
 * the top hold the path rules and keep no state, so other code can apply the same mapping.
 */
#include "lib/prefetch/VLMFileCacherOperation.h"

#include <array>
#include <cerrno>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/prefetch/VLMFileManager.h"
#include "platform/Assert.h"
#include "platform/Http.h"
#include "vlm/VLMSettings.h"

namespace vlm::detail {

// Keeps a stack of segments: a name is pushed and ".." pops one. "a/./b//../c" pushes a and b,
// pops b, pushes c and gives "a/c"; "a/../../x" meets its second ".." with the stack empty and is
// refused.
std::optional<std::string> containedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> segments;
    std::size_t from = 0;
    // The bound is <= so that the last segment is handled too: without a further slash, from
    // becomes size + 1 and ends the loop. A trailing slash yields one empty segment, which is
    // skipped.
    while (from <= path.size()) {
        auto slash = path.find('/', from);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(from, slash - from);
        from = slash + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // Above the folder itself: refused, even when a later segment would come back in.
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    // A path such as "." or "a/.." names the folder itself, which cannot be stored as a file.
    if (segments.empty()) return std::nullopt;
    std::string out;
    for (const auto& segment : segments) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `text` with the bytes a URL may not hold escaped, and the escapes it already has kept as they
// are (escaping them again would name another file).
std::string escapingWhatAURLMayNotHold(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape counts only when both hex digits lie within the text. In "a b%20c%zz" the
        // "%20" is copied unchanged, while the text around it goes through percentEscape, giving
        // "a%20b%20c%25zz".
        if (text[i] != '%' || i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            continue;
        out += percentEscape(text.substr(from, i - from));
        out.append(text.substr(i, 3));
        from = i + 3;
        // Together with the loop's own ++i this steps past the three copied characters.
        i += 2;
    }
    out += percentEscape(text.substr(from));
    return out;
}

// The folder's URL text: no query or fragment, and a path that ends in "/" so that resolving
// against it keeps its last segment.
std::string folderText(const VLMURL& folder) {
    std::string text = folder.absoluteString();
    text = text.substr(0, text.find_first_of("?#"));
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

}  // namespace

std::optional<CreativeFileLocation> resolveCreativeFile(const VLMURL& folder, std::string_view entry) {
    if (entry.empty()) return std::nullopt;
    const auto base = VLMURL::parse(folderText(folder));
    // An empty folder URL becomes "/" in folderText; it has no scheme and is turned down here.
    if (!base || base->scheme().empty()) return std::nullopt;
    const auto resolved = VLMURL::parse(escapingWhatAURLMayNotHold(entry), *base);
    if (!resolved || !equalsIgnoringCase(resolved->scheme(), base->scheme()) ||
        !equalsIgnoringCase(resolved->host(), base->host()) || resolved->port() != base->port())
        return std::nullopt;
    const std::string basePath = base->path();
    const std::string path = resolved->path();
    // The base path's closing "/" matters for this prefix test: with "/ads/1/" the path
    // "/ads/12/x" does not match, though it would match "/ads/1".
    if (basePath.empty() || !path.starts_with(basePath)) return std::nullopt;
    // Decoding must come before the containment check. "..%2F..%2Fx" looks like a single harmless
    // segment until it is decoded to "../../x", which containedRelativePath refuses.
    const auto decoded = percentUnescape(std::string_view(path).substr(basePath.size()));
    if (!decoded) return std::nullopt;
    auto local = containedRelativePath(*decoded);
    if (!local) return std::nullopt;
    std::string remote = resolved->absoluteString();
    remote = remote.substr(0, remote.find('#'));
    // For the folder path "/ads/7/" and the entry "img/a%20b.png?v=2#x", the remote URL ends in
    // "/ads/7/img/a%20b.png?v=2" and the local path is "img/a b.png".
    return CreativeFileLocation{std::move(remote), std::move(*local)};
}

VLMURL fileURLForPath(std::string_view absolutePath) {
    // "?" and "#" are legal in URLs but would cut a file name short.
    std::string escaped;
    // Escaping runs first and the two replacements after it; the other way round, the "%" of "%3F"
    // would itself be escaped.
    for (const char c : percentEscape(absolutePath)) {
        if (c == '?')
            escaped += "%3F";
        else if (c == '#')
            escaped += "%23";
        else
            escaped += c;
    }
    return VLMURL::parse("file://" + escaped).value_or(VLMURL());
}

}  // namespace vlm::detail

namespace {

// The statuses whose body is stored. 208 is not among them; 210 is.
bool isAcceptedStatus(int status) {
    static constexpr std::array<int, 10> kAccepted = {200, 201, 202, 203, 204, 205, 206, 207, 210, 304};
    for (const int s : kAccepted)
        if (s == status) return true;
    return false;
}

// A plain file name: one path component, not "." or "..".
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// Leaves the local base path and the external base URL unset; both setters must be called before
// start(), which asserts on them.
VLMFileCacherOperation::VLMFileCacherOperation(std::string filePath, bool relative)
    : filePath_(std::move(filePath)), pathRelative_(relative) {}

VLMFileCacherOperation::VLMFileCacherOperation(std::string filePath, bool relative, std::string localBasePath,
                                               VLMURL externalBaseURL)
    : filePath_(std::move(filePath)),
      pathRelative_(relative),
      localBasePath_(std::move(localBasePath)),
      externalBaseURL_(std::move(externalBaseURL)) {}

// The lock covers only the weak-to-shared step. Callers invoke the delegate after it is released,
// so a delegate may call setDelegate() from its callback without deadlocking on this non-recursive
// mutex.
std::shared_ptr<VLMFileCacherDelegate> VLMFileCacherOperation::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void VLMFileCacherOperation::setDelegate(std::weak_ptr<VLMFileCacherDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void VLMFileCacherOperation::start() {
    VLM_ASSERT(!filePath_.empty(), "Invalid parameter not satisfying: filePath");
    VLM_ASSERT(!localBasePath_.empty(), "Invalid parameter not satisfying: localBasePath");
    VLM_ASSERT(externalBaseURL_.has_value(), "Invalid parameter not satisfying: externalBaseURL");
    setFinished(false);
    setExecuting(true);
    main();
}

void VLMFileCacherOperation::finish() {
    setExecuting(false);
    setFinished(true);
}

void VLMFileCacherOperation::failWithCode(long code, const std::string& reason, const std::string& location,
                                          const std::optional<VLMError>& underlying) {
    VLMError error(kVLMFileCachingErrorDomain, code,
                   VLMLogger::format("%s : <%s>", reason.c_str(), location.c_str()));
    if (underlying) {
        error.setFailureReason(underlying->localizedDescription());
        error.setUnderlyingError(*underlying);
    }
    error.setUserInfoValue("NSErrorFailingURLStringKey", location);
    // A cancelled operation stays silent but must still reach finish(), or it would remain marked
    // as executing.
    if (!isCancelled())
        if (auto d = delegate()) d->operationDidFailCachingFileWithError(*this, error);
    finish();
}

void VLMFileCacherOperation::main() {
    vlm::platform::setCurrentThreadName(kVLMPrefetchOperationThreadName);
    // main() is public and can be entered without start()'s assertions, so the required fields are
    // tested again.
    if (isCancelled() || filePath_.empty() || localBasePath_.empty() || !externalBaseURL_) {
        finish();
        return;
    }

    std::string url;
    std::string localName;
    if (pathRelative_) {
        auto location = vlm::detail::resolveCreativeFile(*externalBaseURL_, filePath_);
        if (!location) {
            failWithCode(kVLMFileCachingRefusedPathCode, "Refused a path outside the creative folder",
                         filePath_, std::nullopt);
            return;
        }
        localName = std::move(location->localPath);
        url = std::move(location->remoteURL);
    } else {
        url = filePath_;
        const auto parsed = VLMURL::parse(filePath_);
        localName = parsed ? parsed->lastPathComponent() : std::string();
        if (!isPlainFileName(localName)) {
            failWithCode(kVLMFileCachingRefusedPathCode, "Refused a path outside the creative folder",
                         filePath_, std::nullopt);
            return;
        }
        // url already holds the full address, so the path can now become the stored name, which
        // the delegate reads through filePath().
        filePath_ = localName;
    }

    vlm::platform::HttpRequest request;
    request.url = url;
    request.cachePolicy = vlm::platform::HttpCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeout = vlm::platform::seconds(20);
    // The settings are set up before the first load; this worker only reads them.
    request.maxBodySize = vlm::settings().maxCreativeFileBytes;
    // Blocks this worker; a cancellation made meanwhile is noticed only once the call has
    // returned.
    const vlm::platform::HttpResult result = vlm::platform::fetchBlocking(request);
    if (!result.ok()) {
        failWithCode(result.error->code(), "Failed to download file", url, *result.error);
        return;
    }
    const int status = result.response.statusCode;
    if (!isAcceptedStatus(status)) {
        // The HTTP status doubles as the error code, so a missing page is reported with code 404.
        failWithCode(status, VLMLogger::format("Server returned an error %ld", static_cast<long>(status)),
                     url, std::nullopt);
        return;
    }

    // With a staging folder the write uses localName instead, and this path serves only as the
    // location in a write error.
    const std::string localPath = VLMFileManager::filePathForFile(localName, localBasePath_);
    if (isCancelled()) {
        finish();
        return;
    }
    VLMError writeError;
    const bool written = staging_ ? staging_->writeFile(localName, result.body, &writeError)
                                  : VLMFileManager::writeData(result.body, localPath, &writeError);
    if (!written) {
        // A manager that gave up has removed its folder: nothing to report.
        if (writeError.domain() == kVLMPOSIXErrorDomain && writeError.code() == ECANCELED) {
            finish();
            return;
        }
        // An empty domain means the writer gave no details, so no underlying error is attached.
        failWithCode(kVLMFileCachingWriteFailedCode, "Fail to write file at path", localPath,
                     writeError.domain().empty() ? std::nullopt : std::optional<VLMError>(writeError));
        return;
    }
    // A cancellation during the write leaves the file where it is; only the report is dropped.
    if (!isCancelled())
        if (auto d = delegate()) d->operationDidFinishCachingFile(*this);
    finish();
}
