// vlm-player cache URL [--cache-dir DIR] [--base-url URL] [--timeout S]: the creative cache on
// its own. The creative goes to <caches folder>/Creatives/<md5 of URL>/ (--cache-dir DIR sets
// the caches folder base, $XDG_CACHE_HOME, as for load). The outcome is one JSON object:
//   {"url", "outcome": "cached", "folder", "index": "file://...", "files": ["index.html", ...]}
//   {"url", "outcome": "failed", "folder", "error": {"domain", "code", "message", "reason"}}
// The bridge script of an MRAID index comes from --base-url (default: the index URL's own
// server).

#include "Cache.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "AdJson.h"
#include "Common.h"
#include "LoadPrefetch.h"
#include "Options.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "lib/prefetch/VLMFileManager.h"
#include "platform/Files.h"
#include "vlm/VLMSettings.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

namespace player {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The --timeout help text repeats this value as "default 60", so the two have to change together.
constexpr double kDefaultTimeoutSeconds = 60;

// "scheme://host[:port]" of `url`.
std::string originOf(const VLMURL& url) {
    std::string origin = url.scheme() + "://" + url.host();
    if (auto port = url.port()) origin += ":" + std::to_string(*port);
    return origin;
}

// The outcome arrives on a cache worker: the main loop, waiting for it, looks again.
void wakeMainLoop() {
    vlm::platform::RunLoop::main().post([] {});
}

// Shared by the delegate callbacks and the waiting main loop. The mutex guards index and error;
// ended is atomic because the loop's condition reads it without the lock.
struct Outcome {
    std::mutex mutex;
    std::atomic<bool> ended{false};
    std::optional<VLMURL> index;
    std::optional<VLMError> error;
};

}  // namespace

// Turns the asynchronous caching into a blocking command: it starts the manager, runs the main
// loop until a callback sets ended or the timeout passes, then prints one JSON line. Bad usage and
// an unusable caches folder are thrown before that, so they give no JSON.
int runCache(const std::vector<std::string>& args) {
    CommonOptions common;
    std::optional<std::string> url;
    std::optional<std::string> cacheDir;
    std::optional<std::string> baseURL;
    double timeout = kDefaultTimeoutSeconds;
    Options options;
    addCommonOptions(options, common);
    options.value("--cache-dir", "caches folder base ($XDG_CACHE_HOME) the creative is stored under",
                  [&](const std::string& v) {
                      if (v.empty()) throw UsageError("option --cache-dir needs a folder");
                      cacheDir = v;
                  });
    options.value("--base-url", "server of the bridge script (default: the index URL's)",
                  [&](const std::string& v) { baseURL = v; });
    options.value("--timeout", "seconds the caching may take (default 60)", [&](const std::string& v) {
        timeout = Options::toDouble("--timeout", v);
        if (timeout <= 0) throw UsageError("option --timeout needs a positive number");
    });
    options.positional([&](const std::string& v) {
        if (url) throw UsageError("cache takes one index URL");
        url = v;
    });
    options.parse(args);
    if (!url) throw UsageError("cache needs the creative's index URL");
    // Checked before any setting or folder is touched; originOf relies on the scheme and host
    // being there.
    const auto indexURL = VLMURL::parse(*url);
    if (!indexURL || (indexURL->scheme() != "http" && indexURL->scheme() != "https") ||
        indexURL->host().empty())
        throw UsageError("cache needs an http or https index URL, got '" + *url + "'");

    // Has to come before applicationCachesDirectory() below, which is where the chosen base takes
    // effect.
    applyCacheDir(cacheDir);
    applyCommonOptions(common);
    vlm::settings().bridgeScriptBaseURL = baseURL.value_or(originOf(*indexURL));

    const std::string caches = vlm::platform::applicationCachesDirectory();
    if (caches.empty()) throw std::runtime_error("no caches folder (set --cache-dir)");
    const std::string base = VLMFileManager::filePathForFile("Creatives", caches);
    // An existing folder is no error here, so repeated runs share the same Creatives folder.
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) throw std::runtime_error("cannot make " + base + ": " + ec.message());

    // The callbacks hold their own reference, so one that arrives after this function has returned
    // still writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    auto delegate = std::make_shared<VLMCacheManagerDelegate>();
    delegate->didFinishCachingCreativeAtURL = [outcome](const VLMURL& local) {
        std::lock_guard lock(outcome->mutex);
        outcome->index = local;
        // Set after the result and under the same lock, so whoever sees ended and then takes the
        // mutex finds the result in place.
        outcome->ended = true;
        wakeMainLoop();
    };
    delegate->didFailCachingWithError = [outcome](const std::optional<VLMError>& error) {
        std::lock_guard lock(outcome->mutex);
        outcome->error = error;
        outcome->ended = true;
        wakeMainLoop();
    };
    auto manager = std::make_shared<VLMCacheManager>(base, *indexURL);
    // The delegate is in place before the work starts, so an early outcome is not missed.
    manager->setDelegate(delegate);
    manager->cacheCreative();

    vlm::platform::RunLoop& loop = vlm::platform::RunLoop::main();
    // False means the timeout passed first. Fractions count: --timeout 2.5 waits two and a half
    // seconds.
    const bool ended = loop.runUntil(
        [&] { return outcome->ended.load(); },
        std::chrono::duration_cast<vlm::platform::Duration>(std::chrono::duration<double>(timeout)));
    if (!ended) manager->cancelFileCaching();

    Json line{{"url", *url}};
    // Taken only after the cancel: the mutex is not recursive, so a failure callback run on this
    // thread by the cancel would deadlock if it were already held.
    std::lock_guard lock(outcome->mutex);
    // A success that slips in after the timeout still counts as failed, because ended keeps what
    // the wait returned.
    const bool cached = ended && outcome->index.has_value();
    line["outcome"] = cached ? "cached" : "failed";
    line["folder"] = manager->localBasePath();
    if (cached) {
        line["index"] = outcome->index->absoluteString();
        line["files"] = filesInFolder(manager->localBasePath());
    } else if (outcome->error) {
        Json error = errorJson(*outcome->error);
        if (auto reason = outcome->error->failureReason()) error["reason"] = *reason;
        line["error"] = error;
    } else {
        // Null covers a failure callback that carried no error; the text covers a timeout with
        // none recorded.
        line["error"] = ended ? Json(nullptr) : Json("the caching did not end in time");
    }
    // Invalid UTF-8 in file names or error texts is replaced, since the default handler would
    // throw and lose the report.
    std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return cached ? 0 : 1;
}

}  // namespace player
