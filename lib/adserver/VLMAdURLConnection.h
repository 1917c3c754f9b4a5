#pragma once
// The HTTP connection of one ad call, carrying the placement of that call. It starts at once on
// the main run loop and forwards the connection's events to its delegate: response (the body
// buffer starts again), data pieces (appended to the buffer), then finished or failed. After
// `cancel()` or `clearDelegate()` nothing reaches the delegate. Cookies go to the shared cookie
// engine, which accepts every cookie.
//
// Created, used and destroyed on the main thread; owned by the request manager. The delegate is a
// set of slots the manager fills; it is not an owner of the manager (the slots hold weak guards).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Http.h"
#include "vlm/VLMError.h"

class VLMAdURLConnection : public std::enable_shared_from_this<VLMAdURLConnection> {
  public:
    struct Delegate {
        std::function<void(VLMAdURLConnection&)> didReceiveResponse;
        std::function<void(VLMAdURLConnection&)> didReceiveData;
        std::function<void(VLMAdURLConnection&)> didFinishLoading;
        std::function<void(VLMAdURLConnection&, const VLMError&)> didFailWithError;
    };

    // Starts `request` for the given placement. The first event arrives on a later loop iteration.
    static std::shared_ptr<VLMAdURLConnection> start(vlm::platform::HttpRequest request, Delegate delegate,
                                                     int formatID, std::string pageID,
                                                     std::optional<std::string> target, bool master,
                                                     bool prefetch);
    ~VLMAdURLConnection();
    VLMAdURLConnection(const VLMAdURLConnection&) = delete;
    VLMAdURLConnection& operator=(const VLMAdURLConnection&) = delete;

    // Stops the transfer; no event arrives afterwards. Safe to repeat.
    void cancel();
    void clearDelegate() { delegate_ = {}; }

    const std::optional<vlm::platform::HttpResponse>& response() const { return response_; }
    // The body received since the last response; none before the first response.
    const std::optional<std::string>& responseData() const { return responseData_; }
    bool processed() const { return processed_; }
    void setProcessed(bool processed) { processed_ = processed; }

    bool master() const { return master_; }
    bool prefetch() const { return prefetch_; }
    const std::string& pageId() const { return pageId_; }
    int formatId() const { return formatId_; }
    const std::optional<std::string>& target() const { return target_; }

  private:
    VLMAdURLConnection(Delegate delegate, int formatID, std::string pageID, std::optional<std::string> target,
                       bool master, bool prefetch);

    std::shared_ptr<vlm::platform::HttpConnection> connection_;
    Delegate delegate_;
    std::optional<vlm::platform::HttpResponse> response_;
    std::optional<std::string> responseData_;
    bool processed_ = false;
    bool master_;
    bool prefetch_;
    std::string pageId_;
    int formatId_;
    std::optional<std::string> target_;
};
