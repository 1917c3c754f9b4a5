#pragma once
// Fetches the text of one URL (a creative script or page) for an ad view controller: a GET that
// ignores local caches, times out after 10 seconds, follows every redirect and remembers the URL of
// the last request sent. At the end the body of the last response is handed to the delegate as
// text (UTF-8, else ISO Latin-1 converted to UTF-8), unless the answer is an image (MIME type
// containing "image") or the body is not text; failures of the connection reach the delegate
// unchanged.
//
// Main thread: every operation, the connection (on the main run loop) and every delegate call.
// One download at a time: starting another cancels the one running, whose events are then never
// reported. Destroying the downloader cancels its download; nothing is reported afterwards, and the
// delegate may destroy the downloader from inside its own call. The delegate is not owned.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/prefetch/VLMFileDownloaderDelegate.h"
#include "platform/Http.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

// Code and text of the error for an answer that is an image (its domain is the text as well).
inline constexpr long kVLMFileDownloaderWrongDataErrorCode = 14;
inline constexpr const char* kVLMFileDownloaderWrongDataErrorText =
    "Received wrong data for file. See user info dictionary for file url.";
// Code (in kVLMDomainError) and text of the error for a body that is not text.
inline constexpr long kVLMFileDownloaderInvalidContentErrorCode = 101;
inline constexpr const char* kVLMFileDownloaderInvalidContentErrorText =
    "Invalid HTML Content, encoding issue";
// The user-info key of the file URL in the image error (the key connection errors use as well).
inline constexpr const char* kVLMFileDownloaderFileURLKey = "NSErrorFailingURLStringKey";

class VLMFileDownloader {
  public:
    // The time-out of a download, for the whole exchange including redirects.
    static constexpr vlm::platform::Duration kDefaultTimeout = std::chrono::seconds(10);

    explicit VLMFileDownloader(std::weak_ptr<VLMFileDownloaderDelegate> delegate = {});
    ~VLMFileDownloader();
    VLMFileDownloader(const VLMFileDownloader&) = delete;
    VLMFileDownloader& operator=(const VLMFileDownloader&) = delete;

    const std::weak_ptr<VLMFileDownloaderDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<VLMFileDownloaderDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts downloading `url` (cancelling any download still running). The outcome arrives later,
    // on a later run loop iteration, through the delegate; a URL the HTTP layer cannot fetch fails
    // with its connection error.
    void downloadContentOfURL(const VLMURL& url);
    // Stops the running download, if any; nothing of it is reported.
    void cancel();
    bool isDownloading() const { return connection_ != nullptr; }

    // The body of the last response of the current (or last) download. The connection hands the
    // body over whole when it has ended, so while a download runs this is empty; it is empty too
    // once a delegate that keeps the text took it (VLMFileDownloaderDelegate::didReceiveOwnedContents).
    const std::string& receivedData() const { return receivedData_; }
    // The URL of the last request sent: the requested URL or the target of the last redirect.
    const VLMURL& finalURL() const { return finalURL_; }
    // The MIME type of the last response (lower case, without parameters).
    const std::string& mimeType() const { return mimeType_; }

    // The time-out used by the next download (kDefaultTimeout unless changed; hosts on very slow
    // networks and tests change it).
    vlm::platform::Duration timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(vlm::platform::Duration timeout) { timeout_ = timeout; }

    // The request a download of `url` sends.
    static vlm::platform::HttpRequest requestForURL(const VLMURL& url, vlm::platform::Duration timeout);
    // The body as text: the bytes when they are UTF-8, else the bytes read as ISO Latin-1 (each
    // byte is the code point of the same value), converted to UTF-8. None when the body holds a
    // zero byte: no page or script holds one, and the text goes on to consumers that stop there.
    static std::optional<std::string> textFromData(std::string_view data);
    static std::optional<std::string> textFromData(std::string&& bytes);  // moves valid UTF-8

  private:
    // Lets the connection's callbacks find the downloader while it lives, and nothing afterwards.
    struct Guard {
        VLMFileDownloader* downloader;
    };

    void connectionWillSendRequest(const std::string& url);
    void connectionDidReceiveResponse(const vlm::platform::HttpResponse& response);
    void connectionDidReceiveBody(std::string&& body);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(const VLMError& error);

    std::string receivedData_;
    VLMURL finalURL_;
    std::string mimeType_;
    std::weak_ptr<VLMFileDownloaderDelegate> delegate_;
    vlm::platform::Duration timeout_ = kDefaultTimeout;
    std::shared_ptr<vlm::platform::HttpConnection> connection_;
    std::shared_ptr<Guard> guard_;
    // Expires with the downloader: tells code after a delegate's call whether it may go on.
    std::shared_ptr<const bool> lifetime_ = std::make_shared<const bool>(true);
    // Downloads started: tells whether the delegate started another one from its call.
    std::uint64_t downloads_ = 0;
};
