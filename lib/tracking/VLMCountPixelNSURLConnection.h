#pragma once
// One tracking-pixel request: a platform HTTP connection that remembers the pixel URL it was made
// for (taken from its request when it is created) and reports its events to an optional delegate.
// The pixel manager is the delegate of the pixels it fires; the error reports fire their single
// request through the same class without a delegate (the answer is ignored).
//
// The connection starts as soon as it is created and keeps itself alive until it has finished,
// failed or been cancelled, so a caller may drop the returned pointer. The delegate is not owned:
// it is held weakly and events are dropped once it is gone. Main thread: created on it, and every
// event arrives on the main run loop, never inside `start`.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Http.h"
#include "vlm/VLMError.h"

class VLMCountPixelNSURLConnection;

// What a pixel connection reports, in this order: the response, data (ignored by pixels, but
// passed on), then exactly one of finished or failed.
class VLMCountPixelNSURLConnectionDelegate {
  public:
    virtual ~VLMCountPixelNSURLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(VLMCountPixelNSURLConnection& connection,
                                              const vlm::platform::HttpResponse& response) = 0;
    virtual void connectionDidReceiveData(VLMCountPixelNSURLConnection& connection, const char* data,
                                          std::size_t size) = 0;
    virtual void connectionDidFinishLoading(VLMCountPixelNSURLConnection& connection) = 0;
    virtual void connectionDidFailWithError(VLMCountPixelNSURLConnection& connection,
                                            const VLMError& error) = 0;
};

class VLMCountPixelNSURLConnection : public std::enable_shared_from_this<VLMCountPixelNSURLConnection> {
  public:
    // Main thread. Creates the connection for `request` and starts it; `delegate` may be empty.
    static std::shared_ptr<VLMCountPixelNSURLConnection> start(
        vlm::platform::HttpRequest request,
        std::weak_ptr<VLMCountPixelNSURLConnectionDelegate> delegate = {});

    VLMCountPixelNSURLConnection(const VLMCountPixelNSURLConnection&) = delete;
    VLMCountPixelNSURLConnection& operator=(const VLMCountPixelNSURLConnection&) = delete;

    // The pixel URL: the request's URL text as it was when the connection was created (redirects
    // do not change it).
    const std::string& URL() const { return URL_; }

    // Main thread. Stops the request; no event is reported afterwards.
    void cancel();
    bool isFinished() const;

    // Per-connection bookkeeping of the delegate: set once the answer has sent the pixel back to
    // the pending list, so a failure that follows the same answer does not store it twice.
    bool hasBeenSentBackToPending() const { return sentBackToPending_; }
    void setSentBackToPending(bool value) { sentBackToPending_ = value; }
    // The delegate's own identifier of the pixel this request is for (0: none).
    std::uint64_t entryId() const { return entryId_; }
    void setEntryId(std::uint64_t id) { entryId_ = id; }
    int statusCode() const { return statusCode_; }

  private:
    explicit VLMCountPixelNSURLConnection(std::string url,
                                          std::weak_ptr<VLMCountPixelNSURLConnectionDelegate> delegate)
        : URL_(std::move(url)), delegate_(std::move(delegate)) {}

    const std::string URL_;
    std::weak_ptr<VLMCountPixelNSURLConnectionDelegate> delegate_;
    std::shared_ptr<vlm::platform::HttpConnection> connection_;
    bool sentBackToPending_ = false;
    std::uint64_t entryId_ = 0;
    int statusCode_ = 0;
};
