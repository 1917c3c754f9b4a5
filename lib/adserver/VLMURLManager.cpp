/*
 * Turns a placement into its ad call URL, using a configuration that is shared with the manager
 * and not owned by it. URLWithPageID first settles the timestamp in that configuration, then joins
 * the segments into one text, and escapes and parses it unless the thread's previous call gave the
 * same text. Since the timestamp lives in the configuration, managers on the same configuration
 * share it. The static readers touch no such state.
 */
#include "lib/adserver/VLMURLManager.h"

#include <chrono>
#include <cstdint>

#include "lib/core/VLMLogger.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::detail {
namespace {
// 2001-01-01 00:00:00 UTC is 978307200 seconds after the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978307200.0;
}  // namespace

double secondsSinceReferenceDate(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

// The cast truncates to the system clock's tick, so a fraction finer than that tick is lost on the
// way back to a time point.
std::chrono::system_clock::time_point dateFromSecondsSinceReferenceDate(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds)));
}
}  // namespace vlm::detail

VLMURLManager::VLMURLManager() : configuration_(&VLMConfiguration::sharedInstance()) {}
VLMURLManager::VLMURLManager(VLMConfiguration& configuration) : configuration_(&configuration) {}

void VLMURLManager::updateURLTimestampForMasterCreative(bool master) {
    if (!master && configuration_->masterURLTimestamp()) return;
    const double seconds = vlm::detail::secondsSinceReferenceDate(vlm::platform::RunLoop::main().wallNow());
    // The fraction is cut, so 700000000.9 is stored as "700000000/". Going through 64 bits first
    // keeps the conversion from double defined when the value exceeds the 32-bit range.
    const auto whole = static_cast<std::int32_t>(static_cast<std::int64_t>(seconds));
    configuration_->setMasterURLTimestamp(std::to_string(whole) + "/");
}

std::optional<VLMURL> VLMURLManager::URLWithPageID(const std::string& pageID, int formatID, bool master,
                                                   const std::optional<std::string>& target) {
    return URLWithPageID(pageID, formatID, master, target, VLMConfiguration::userAgent());
}

std::optional<VLMURL> VLMURLManager::URLWithPageID(const std::string& pageID, int formatID, bool master,
                                                   const std::optional<std::string>& target,
                                                   const std::string& userAgent) {
    const std::optional<std::string>& base = configuration_->baseURL();
    if (!base || base->empty()) {
        VLM_LOG_ERROR("You must set a baseURL. Use setSiteID:baseURL: to do so.");
        return std::nullopt;
    }
    // Comes after the base URL check, so a refused call leaves the timestamp untouched, and before
    // the timestamp is read below, so a master call carries its new one.
    updateURLTimestampForMasterCreative(master);

    std::string text;
    text.reserve(base->size() + pageID.size() + 256);
    text += *base;
    text += "/call2/pubmj/";
    text += std::to_string(configuration_->siteID());
    text += '/';
    text += pageID;
    text += '/';
    text += std::to_string(formatID);
    text += '/';
    text += master ? "M/" : "S/";
    // The stored timestamp brings its own slash. With no target the next slash leaves an empty
    // segment: site 1, page "p", format 2, timestamp "5/" and no UID give "/1/p/2/S/5//(null)/"
    // before the user agent.
    if (const auto& timestamp = configuration_->masterURLTimestamp()) text += *timestamp;
    if (target) text += *target;
    text += '/';
    if (const auto uid = configuration_->UID())
        text += *uid;
    else
        text += "(null)";
    text += '/';
    text += userAgent;
    text += '/';

    // A placement's calls differ, if at all, only in their timestamp: the URL of the last text is
    // kept (per thread) and given again for the same text. Escaping and parsing depend on the text
    // alone, so an equal text always has an equal URL.
    thread_local std::string lastText;
    thread_local std::optional<VLMURL> lastURL;
    // An empty lastURL forces a new parse even for an equal text, so only an actual URL is ever
    // reused.
    if (!lastURL || text != lastText) {
        lastURL = vlm::detail::parseURL(vlm::detail::percentEscape(text));
        lastText = std::move(text);
    }
    return lastURL;
}

std::map<std::string, std::string> VLMURLManager::dictionaryFromArgumentsString(std::string_view text) {
    return vlm::detail::dictionaryFromArgumentsString(text);
}

VLMURL VLMURLManager::URLByDeletingLastPathComponentAndQuery(const VLMURL& url) {
    VLMURL result = url;
    if (const auto query = url.query()) {
        std::string text = url.absoluteString();
        if (!query->empty())
            for (auto pos = text.find(*query); pos != std::string::npos; pos = text.find(*query, pos))
                text.erase(pos, query->size());
        std::erase(text, '?');
        // If the shortened text does not parse, the URL goes on with its query.
        if (auto parsed = VLMURL::parse(text)) result = *parsed;
    }
    if (isEmptyOrWhitespace(result.pathExtension())) return result;
    return result.byDeletingLastPathComponent();
}

std::vector<VLMURL> VLMURLManager::NSURLsFromComaSeparatedString(std::string_view text) {
    std::vector<VLMURL> urls;
    std::size_t start = 0;
    // Equality is allowed because a trailing comma puts start at the size; substr is still valid
    // there and yields an empty piece, which is skipped before the loop breaks.
    while (start <= text.size()) {
        const auto end = text.find(',', start);
        const auto piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty())
            if (auto url = VLMURL::parse(piece)) urls.push_back(std::move(*url));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return urls;
}
