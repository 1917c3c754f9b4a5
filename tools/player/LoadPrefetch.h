#pragma once
// vlm-player load: prefetch and mediation.
//
// --cache-dir DIR makes DIR the caches folder base ($XDG_CACHE_HOME) for the run, so the creative
// a prefetch stores there is found by the next run given the same folder. The outcome of every
// prefetch is printed when the prefetch queue posts it:
//   {"event": "prefetch", "outcome": "cached", "ad": 2002, "folder": "/.../Velmora/2002/<md5>",
//    "files": ["images/logo.png", "index.html", ...]}
//   {"event": "prefetch", "outcome": "failed", "ad": 2002, "folder": ..., "files": [],
//    "error": {"domain", "code", "message"}}
// ("files": what the creative's folder holds, relative to it and sorted). A prefetch load keeps
// the run going after the ad view is gone (an interstitial that had no stored ad to show) while
// its ad call or its caching is under way, so its outcome is printed.
//
// --mediation-double NAME:BEHAVIOUR (repeatable) registers a double of a mediation network (see
// tools/netdoubles/NetworkDoubles.h: InMobi or MMSDK; banner, interstitial, fill, fail or silent)
// so a mediation answer plays end to end; each call the adapters make on it is printed as
//   {"event": "network", "network": "InMobi", "call": "banner.loadBanner"}

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoadPage.h"
#include "NetworkDoubles.h"
#include "Options.h"
#include "vlm/platform/NotificationCenter.h"

namespace player {

struct PrefetchOptions {
    std::optional<std::string> cacheDir;
    std::vector<vlm::doubles::NetworkDoubleSpec> doubles;
};

void addPrefetchOptions(Options& options, PrefetchOptions& o);
// Points the caches folder at --cache-dir (before the library reads it). Throws UsageError.
void applyCacheDir(const std::optional<std::string>& cacheDir);

// The regular files under `folder`, relative to it and sorted (none when it is not a folder).
nlohmann::ordered_json filesInFolder(const std::string& folder);

// Registers the doubles and prints the prefetch outcomes of the run while it lives.
class LoadPrefetch {
  public:
    LoadPrefetch(const PrefetchOptions& o, bool prefetching, LoadLog& log);
    ~LoadPrefetch();
    LoadPrefetch(const LoadPrefetch&) = delete;
    LoadPrefetch& operator=(const LoadPrefetch&) = delete;

    // Prefetch work runs off the loop (the queue holds an operation): under mock time the clock
    // must not move on to the next timer meanwhile.
    bool busy() const;
    // The run should go on after the ad view is gone: a prefetch load whose ad call or caching is
    // still under way, or whose outcome has not reached the delegate yet (it is posted to the
    // main loop after the operation has ended).
    bool keepsRunning() const;
    // The delegate was told a prefetch outcome (adViewDidPrefetch: or its failure).
    void delegateToldOutcome();

  private:
    struct Shared;
    bool prefetching_;
    std::shared_ptr<Shared> shared_;
    vlm::platform::NotificationObserver finished_;
    vlm::platform::NotificationObserver failed_;
};

}  // namespace player
