/*
 * Turns the prefetch and mediation options into process-wide state and reports what comes of them
 * as log lines. The cache folder goes into the environment, each network double is registered with
 * a callback that logs its calls, and two notification observers turn a prefetch outcome into one
 * line. An outcome takes two steps: the observer gathers the fields where the notification
 * arrives, then posts the printing to the main loop. The callbacks hold the shared state weakly,
 * so one that fires after the object is gone prints nothing.
 */
#include "LoadPrefetch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "AdJson.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/prefetch/VLMPrefetchOperation.h"
#include "lib/prefetch/VLMPrefetchRequestQueue.h"
#include "platform/Http.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

namespace player {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

void addPrefetchOptions(Options& options, PrefetchOptions& o) {
    options.value("--cache-dir",
                  "caches folder base for the run ($XDG_CACHE_HOME), where prefetched ads are stored",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --cache-dir needs a folder");
                      o.cacheDir = v;
                  });
    options.value("--mediation-double",
                  "NAME:BEHAVIOUR, a mediation network double (InMobi or MMSDK; banner, interstitial, "
                  "fill, fail or silent); repeatable",
                  [&o](const std::string& v) {
                      std::string error;
                      auto spec = vlm::doubles::parseNetworkDoubleSpec(v, error);
                      if (!spec) throw UsageError("option --mediation-double: " + error);
                      o.doubles.push_back(std::move(*spec));
                  });
}

void applyCacheDir(const std::optional<std::string>& cacheDir) {
    if (!cacheDir) return;
    std::error_code ec;
    // Made absolute before it is exported, so a later change of the working directory cannot move
    // the caches folder.
    const fs::path folder = fs::absolute(*cacheDir, ec);
    if (ec) throw UsageError("option --cache-dir: " + ec.message());
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw std::runtime_error("cannot use " + folder.string() + " as the caches folder" +
                                 (ec ? ": " + ec.message() : std::string()));
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
}

Json filesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        // The error-code overloads keep a folder that cannot be read from throwing: the walk stops
        // there and the names gathered so far are returned.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                names.push_back(fs::relative(it->path(), folder, ec).generic_string());
    }
    // The walk has no defined order, so sorting is what makes two runs print the same list.
    std::sort(names.begin(), names.end());
    return Json(names);
}

namespace {

// The folder a stored index file URL lies in.
std::string folderOfFileURL(const VLMURL& url) {
    // A path of /c/My%20Ads/index.html gives /c/My Ads, the name as it is on disk. Another scheme
    // or a path that cannot be unescaped gives an empty string, which filesInFolder() answers with
    // an empty list.
    if (url.scheme() != "file") return {};
    const auto path = vlm::detail::percentUnescape(url.path());
    return path ? fs::path(*path).parent_path().string() : std::string();
}

}  // namespace

// Owned by LoadPrefetch and held weakly by the callbacks, which can outlive it.
struct LoadPrefetch::Shared {
    LoadLog* log = nullptr;  // main thread only; cleared when the run ends
    // Outcomes posted (on a cache worker) that the delegate has not been told yet.
    std::atomic<int> untold{0};
};

LoadPrefetch::LoadPrefetch(const PrefetchOptions& o, bool prefetching, LoadLog& log)
    : prefetching_(prefetching), shared_(std::make_shared<Shared>()) {
    shared_->log = &log;
    for (const auto& spec : o.doubles) {
        std::weak_ptr<Shared> weak = shared_;
        const std::string network = spec.network;
        vlm::doubles::registerProcessNetworkDouble(spec, [weak, network](const std::string& call) {
            if (auto s = weak.lock(); s && s->log)
                s->log->event("network", {{"network", network}, {"call", call}});
        });
    }

    // The outcome arrives on a cache worker while the operation posts it; it is printed on the main
    // thread before the request manager's delegate calls, which are queued there after it.
    auto& center = vlm::platform::NotificationCenter::defaultCenter();
    std::weak_ptr<Shared> weak = shared_;
    auto observer = [weak](bool cached) {
        return [weak, cached](const vlm::platform::Notification& n) {
            // Counted before the line is posted, so keepsRunning() already sees the outcome while
            // its printing is still queued.
            if (auto s = weak.lock()) ++s->untold;
            Json fields{{"outcome", cached ? "cached" : "failed"}};
            std::string folder;
            auto operation = VLMPrefetchRequestQueue::sharedInstance()->operation();
            // The queue's current operation describes this outcome only if the sender matches;
            // otherwise "ad" is left out and the folder stays empty.
            if (operation && operation->sender() == n.sender && operation->adToPrefetch()) {
                const auto& ad = operation->adToPrefetch();
                fields["ad"] = ad->insertionId();
                if (cached && ad->creativeScriptURL())
                    folder = folderOfFileURL(*ad->creativeScriptURL());
                else if (operation->cacheManager())
                    folder = operation->cacheManager()->localBasePath();
                else
                    folder = operation->creativeFolderPathForAd(*ad);
            }
            fields["folder"] = folder;
            fields["files"] = cached ? filesInFolder(folder) : Json::array();
            if (!cached) {
                if (auto error = n.value<VLMError>(kVLMPrefetchingErrorKey))
                    fields["error"] = errorJson(*error);
                else
                    fields["error"] = nullptr;
            }
            // The fields are copied into the task because it runs later on the main thread, the
            // one place where the log may be touched.
            vlm::platform::RunLoop::main().post([weak, fields] {
                if (auto s = weak.lock(); s && s->log) s->log->event("prefetch", fields);
            });
        };
    };
    finished_ = center.addObserver(kVLMPrefetchDidFinishPrefetchingAdNotification, nullptr, observer(true));
    failed_ = center.addObserver(kVLMPrefetchDidFailPrefetchingAdNotification, nullptr, observer(false));
}

LoadPrefetch::~LoadPrefetch() {
    finished_.remove();
    failed_.remove();
    shared_->log = nullptr;
}

bool LoadPrefetch::busy() const {
    return VLMPrefetchRequestQueue::sharedInstance()->pendingOperationCount() > 0;
}

bool LoadPrefetch::keepsRunning() const {
    return prefetching_ && (busy() || shared_->untold > 0 || vlm::platform::activeConnectionCount() > 0);
}

void LoadPrefetch::delegateToldOutcome() {
    // Stops at zero: from -1, the next outcome would raise the count only to 0 and keepsRunning()
    // would miss it.
    if (shared_->untold > 0) --shared_->untold;
}

}  // namespace player
