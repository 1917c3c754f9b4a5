#pragma once
// Runs the ad call of one load for one ad view controller. This part builds the call's POST body
// and its HTTP request; the fetch itself (connection, complete-call timer, answers) grows here.
//
// The body is "jsonMessage=" followed by compact JSON describing the device and the library:
// latitude/longitude (when both non-zero), connexion (when reachable), tracking (when an
// advertising identifier service exists), language, version, rev, platform, prefetch, appname,
// mediationsdks. Main thread.

#include <string>

#include "platform/Http.h"
#include "platform/Reachability.h"
#include "vlm/VLMURL.h"

class VLMRequestManager {
  public:
    VLMRequestManager();

    // Whether the current call prefetches an ad for later.
    bool prefetch() const { return prefetch_; }
    void setPrefetch(bool prefetch) { prefetch_ = prefetch; }

    // The POST body bytes (UTF-8).
    std::string postData() const;
    // A POST of `postData` to `url` with the library's "User-Agent" header and no other.
    vlm::platform::HttpRequest adRequestWithURL(const VLMURL& url, const std::string& postData) const;

  private:
    vlm::platform::Reachability* reachability_;
    bool prefetch_ = false;
};

namespace vlm::detail {
// The library's version and build revision as the ad call sends them.
inline constexpr const char* kLibraryVersion = "4.4.1";
inline constexpr const char* kBuildRevisionHex = "756e6b6e6f776e7265766973696f6e";
// A coordinate as decimal text with up to 16 significant digits, trailing zeros dropped.
std::string coordinateText(double degrees);
}  // namespace vlm::detail
