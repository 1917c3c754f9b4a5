#pragma once
// Builds the ad call URL of a placement and keeps the master timestamp that ties the ad calls of
// one page view together; also three small readers of URL-shaped text used across the library.
//
// The URL is <base>/call2/pubmj/<site>/<page>/<format>/<M|S>/<timestamp>/<target>/<UID>/<user agent>/,
// percent-escaped as a whole (a "/" inside a segment stays a path separator). Main thread (it reads
// the user agent); the class operations are pure and may run on any thread.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "vlm/VLMURL.h"

class VLMURLManager {
  public:
    // Uses the shared configuration.
    VLMURLManager();
    // Uses the given configuration, which must outlive the manager.
    explicit VLMURLManager(VLMConfiguration& configuration);

    VLMConfiguration& configuration() const { return *configuration_; }

    // The ad call URL, or nullopt (and an error log line) when no base URL is configured.
    std::optional<VLMURL> URLWithPageID(const std::string& pageID, int formatID, bool master,
                                        const std::optional<std::string>& target);
    // The same with the user agent given: the ad call reads it once for its URL and its header.
    std::optional<VLMURL> URLWithPageID(const std::string& pageID, int formatID, bool master,
                                        const std::optional<std::string>& target,
                                        const std::string& userAgent);

    // A master call always starts a new timestamp; other calls reuse the current one, creating it
    // when there is none. The timestamp is whole seconds since 2001-01-01 00:00:00 UTC and "/".
    void updateURLTimestampForMasterCreative(bool master);

    // "a=1&b=%20x" → {a: "1", b: " x"}: pieces with exactly one "=", values percent-decoded as UTF-8
    // (pieces that do not decode are skipped), a later key replaces an earlier one.
    static std::map<std::string, std::string> dictionaryFromArgumentsString(std::string_view text);
    // The URL of the folder that holds the resource: query removed, then the last path component
    // removed when it has an extension (keeping the trailing "/").
    static VLMURL URLByDeletingLastPathComponentAndQuery(const VLMURL& url);
    // The pieces between commas that parse as URLs, in order (empty pieces skipped, no trimming).
    static std::vector<VLMURL> NSURLsFromComaSeparatedString(std::string_view text);

  private:
    VLMConfiguration* configuration_;
};

namespace vlm::detail {
// Seconds since the platform's reference date (2001-01-01 00:00:00 UTC) of a wall-clock time.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point t);
// The wall-clock time that many seconds after the reference date.
std::chrono::system_clock::time_point dateFromSecondsSinceReferenceDate(double seconds);
}  // namespace vlm::detail
