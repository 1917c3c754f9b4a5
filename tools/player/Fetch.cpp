// vlm-player fetch: one ad call through VLMRequestManager against --base-url. Each delegate call is
// printed as one JSON line. The command exits 0 when the call ended with an ad or mediation
// entries, and 1 when it ended with a failure or never ended, so scripts can tell.

#include "Fetch.h"

#include <chrono>
#include <iostream>
#include <memory>

#include "AdCall.h"
#include "AdJson.h"
#include "Common.h"
#include "Options.h"
#include "lib/adserver/VLMAdDownloaderDelegate.h"
#include "lib/adserver/VLMRequestManager.h"
#include "vlm/platform/RunLoop.h"

namespace player {
namespace {

// The failure that a prefetching load reports before it goes on to call the server: no valid
// stored ad to show. The call has not ended then.
constexpr long kNoValidOfflineAd = 7;

void print(const nlohmann::ordered_json& line) {
    // Answers and error texts quote what the server sent, which need not be UTF-8: such bytes are
    // printed as U+FFFD rather than ending the command.
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
}

}  // namespace

int runFetch(const std::vector<std::string>& args) {
    AdCallOptions o;
    CommonOptions common;
    float timeout = -1;
    Options options;
    addAdCallOptions(options, o);
    addCommonOptions(options, common);
    options.value(
        "--timeout", "seconds for the whole call (default -1: 10 s; 0: none)",
        [&](const std::string& v) { timeout = static_cast<float>(Options::toDouble("--timeout", v)); });
    options.parse(args);
    applyCommonOptions(common);
    applyAdCallOptions(o);

    bool ended = false;
    bool failed = false;
    auto delegate = std::make_shared<VLMAdDownloaderDelegate>();
    delegate->adDownloaderDidFinishDownloadingAdForPrefetching = [&](const std::shared_ptr<VLMAd>& ad,
                                                                     bool prefetch) {
        print({{"event", "adDownloaderDidFinishDownloadingAd:forPrefetching:"},
               {"prefetch", prefetch},
               {"ad", ad ? adJson(*ad) : nlohmann::ordered_json()}});
        ended = true;
    };
    delegate->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd =
        [&](const VLMAd::MediationAdList& entries, const std::shared_ptr<VLMAd>& premium) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& entry : entries)
                if (entry) list.push_back(mediationAdJson(*entry));
            print({{"event", "adDownloaderDidFinishDownloadingMediationAds:withPremiumAd:"},
                   {"mediationAds", list},
                   {"ad", premium ? adJson(*premium) : nlohmann::ordered_json()}});
            ended = true;
        };
    delegate->adDownloaderDidFailDownloadingAdForPrefetching = [&](bool prefetch, const VLMError& error) {
        print({{"event", "adDownloaderDidFailDownloadingAdForPrefetching:error:"},
               {"prefetch", prefetch},
               {"error", errorJson(error)}});
        // A connection failure also gets a plain sentence, for the person at the terminal.
        if (error.domain() == kVLMURLErrorDomain)
            std::cerr << "vlm-player: the ad server at " << o.baseURL
                      << " could not be reached: " << error.localizedDescription() << "\n";
        if (!(o.prefetch && !prefetch && error.code() == kNoValidOfflineAd)) {
            ended = true;
            failed = true;
        }
    };
    delegate->adDownloaderShouldDisplayAd = [&](const std::shared_ptr<VLMAd>& ad) {
        print(
            {{"event", "adDownloaderShouldDisplayAd:"}, {"ad", ad ? adJson(*ad) : nlohmann::ordered_json()}});
    };

    auto manager = std::make_shared<VLMRequestManager>();
    manager->setDelegate(delegate);
    manager->fetchAdWithFormatId(o.format, o.page, o.master, o.target, timeout, o.prefetch);
    // The call's own time-out (10 s by default) ends it; the bound only guards against a call that
    // was started without one.
    const auto bound = std::chrono::duration<double>(timeout > 0 ? timeout + 30.0 : 60.0);
    vlm::platform::RunLoop::main().runUntil([&] { return ended; },
                                            std::chrono::duration_cast<vlm::platform::Duration>(bound));
    if (!ended) {
        std::cerr << "vlm-player: the ad call did not end within " << bound.count() << " s\n";
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace player
