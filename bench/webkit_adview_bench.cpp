// Ad views on the real engine against bare WebKitWebViews, with the fixture ad server on loopback
// in this process. Needs a display: run it under `xvfb-run -a`.
//
// Load: the time from loadFormatId to adViewDidLoad (stamped in the delegate call) against the
// same work done by hand: the ad call POST and, when the ad names one, the creative GET with plain
// libcurl, then the creative's HTML loaded into a new bare WebKitWebView (in an offscreen window,
// as the platform keeps its own) until the engine reports the load finished. The two alternate in
// every iteration so that a busy machine slows both alike. Two placements: "html" (the creative
// is in the ad) and "mraid" (the creative is fetched from its URL; the library's page also loads
// the bridge script, which the bare view does not).
// Target: "ratio" (ad view / bare, wall clock) at most 1.15.
//
// Memory: the resident memory (proportional set size, so shared pages count once) of this
// process and of the engine's processes it started, with N ad views loaded and alive against N
// bare web views with the same creative loaded, each measured from the same starting point.
// Target: "ratio" (per ad view / per bare view) at most 1.10.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adview_support.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "vlm/VLMBannerView.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using vlm::platform::RunLoop;

constexpr int kFormat = 1;
constexpr auto kBound = std::chrono::seconds(20);

std::shared_ptr<vlm::platform::View> hostView() {
    static std::shared_ptr<vlm::platform::View> root = [] {
        auto window = vlm::platform::Window::create(vlm::platform::ui().mainScreen().bounds());
        auto controller = std::make_shared<vlm::platform::ViewController>();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        return controller->view();
    }();
    return root;
}

void setUp() {
    bench::usePrivateDefaults();
    VLMAdView::setSiteID(1000, bench::fixtureServer().baseURL());
    hostView();
}

// --- Through the library ------------------------------------------------------------------------

struct LoadedBanner {
    std::shared_ptr<VLMBannerView> banner;
    std::shared_ptr<VLMAdViewDelegate> delegate;
};

// Loads one banner; the time to adViewDidLoad, or nullopt when it failed. The banner stays in the
// host view when `keep` is given.
std::optional<Clock::duration> libraryLoad(const std::string& page, LoadedBanner* keep = nullptr) {
    bool loaded = false, failed = false;
    Clock::time_point end{};
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    delegate->adViewDidLoad = [&loaded, &end](VLMAdView&) {
        end = Clock::now();
        loaded = true;
    };
    delegate->adViewDidFailToLoadWithError = [&failed](VLMAdView&, const VLMError&) { failed = true; };
    auto banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    hostView()->addSubview(banner);

    const auto start = Clock::now();
    banner->loadFormatId(kFormat, page, false, std::nullopt);
    RunLoop::main().runUntil([&] { return loaded || failed; }, kBound);
    // The delegate's slots refer to this frame's flags: a kept banner gets a delegate without them.
    delegate->adViewDidLoad = nullptr;
    delegate->adViewDidFailToLoadWithError = nullptr;
    if (keep) {
        *keep = {banner, delegate};
    } else {
        banner->removeFromSuperview();
        bench::drainConnections();
    }
    if (!loaded) return std::nullopt;
    return end - start;
}

// --- By hand --------------------------------------------------------------------------------------

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

bool fetch(const std::string& url, const vlm::platform::HttpRequest* post, std::string& out) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = nullptr;
    if (post) {
        for (const auto& [name, value] : post->headers)
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->body.size()));
    }
    const bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return ok;
}

// A WebKitWebView in an offscreen window of its own, as the platform makes them.
class BareView {
  public:
    BareView() {
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        window_ = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 320, 50);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 static_cast<BareView*>(self)->finished_ = true;
                         }),
                         this);
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
                             static_cast<BareView*>(self)->failed_ = true;
                             return FALSE;
                         }),
                         this);
    }
    ~BareView() {
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
        g_object_unref(view_);
    }
    BareView(const BareView&) = delete;
    BareView& operator=(const BareView&) = delete;

    // Loads the HTML and waits until the engine says it finished (false when it failed).
    bool load(const std::string& html, const std::string& baseURL) {
        finished_ = failed_ = false;
        webkit_web_view_load_html(view_, html.c_str(), baseURL.c_str());
        RunLoop::main().runUntil([this] { return finished_ || failed_; }, kBound);
        return finished_ && !failed_;
    }

  private:
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool finished_ = false;
    bool failed_ = false;
};

vlm::platform::HttpRequest adCall(const std::string& page) {
    VLMURLManager urls;
    const auto url = urls.URLWithPageID(page, kFormat, false, std::nullopt);
    VLMRequestManager manager;
    return manager.adRequestWithURL(*url, manager.postData());
}

// The ad call and the creative fetched with curl, then loaded into a new bare view (an ad view
// makes its web view for each load too), which is kept in `keep` when given.
std::optional<Clock::duration> bareLoad(const vlm::platform::HttpRequest& call,
                                        std::unique_ptr<BareView>* keep = nullptr) {
    const auto start = Clock::now();
    auto view = std::make_unique<BareView>();
    std::string answer;
    if (!fetch(call.url, &call, answer)) return std::nullopt;
    const auto ad = nlohmann::json::parse(answer, nullptr, false);
    if (ad.is_discarded() || !ad.contains("ad")) return std::nullopt;
    std::string html = ad["ad"].value("html", "");
    std::string baseURL = bench::fixtureServer().baseURL() + "/";
    if (const std::string url = ad["ad"].value("scriptUrl", ""); !url.empty()) {
        if (!fetch(url, nullptr, html)) return std::nullopt;
        baseURL = url;
    }
    if (html.empty() || !view->load(html, baseURL)) return std::nullopt;
    const auto took = Clock::now() - start;
    if (keep) *keep = std::move(view);
    return took;
}

void BM_LoadAgainstBareWebView(benchmark::State& state, const char* page) {
    setUp();
    const auto call = adCall(page);
    if (!libraryLoad(page) || !bareLoad(call)) {
        state.SkipWithError("the first loads failed (no display, or the fixture server did not answer)");
        return;
    }
    Clock::duration library{}, plain{};
    for (auto _ : state) {
        const auto p = bareLoad(call);
        const auto l = libraryLoad(page);
        if (!p || !l) {
            state.SkipWithError("a load failed");
            return;
        }
        plain += *p;
        library += *l;
    }
    const double n = static_cast<double>(state.iterations());
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["adview_ms"] = ms(library) / n;
    state.counters["bare_ms"] = ms(plain) / n;
    state.counters["ratio"] = static_cast<double>(library.count()) / static_cast<double>(plain.count());
}
BENCHMARK_CAPTURE(BM_LoadAgainstBareWebView, html, "html")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_LoadAgainstBareWebView, mraid, "mraid")->Unit(benchmark::kMillisecond)->MinTime(3.0);

// --- Memory ---------------------------------------------------------------------------------------

// Kilobytes of proportional set size of a process (0 when it is gone).
long pssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// This process and every process below it (the engine's web and network processes).
long familyPssKiB() {
    const pid_t self = ::getpid();
    long total = pssKiB(self);
    std::vector<pid_t> family{self};
    std::vector<std::pair<pid_t, pid_t>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        all.emplace_back(pid, parentOf(pid));
    }
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == family[i]) {
                family.push_back(pid);
                total += pssKiB(pid);
            }
    return total;
}

// Lets the engine settle (its processes finish start-up work and free what they freed).
void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    RunLoop::main().runUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
}

void BM_MemoryAgainstBareWebView(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    setUp();
    const auto call = adCall("html");
    for (auto _ : state) {
        // Bare views first, then ad views, each from its own baseline.
        settle();
        const long bareBase = familyPssKiB();
        std::vector<std::unique_ptr<BareView>> bare;
        for (int i = 0; i < n; ++i) {
            if (!bareLoad(call, &bare.emplace_back())) {
                state.SkipWithError("a bare load failed");
                return;
            }
        }
        settle();
        const long bareTotal = familyPssKiB() - bareBase;
        bare.clear();
        settle();

        const long adBase = familyPssKiB();
        std::vector<LoadedBanner> banners(static_cast<std::size_t>(n));
        for (auto& kept : banners)
            if (!libraryLoad("html", &kept)) {
                state.SkipWithError("an ad view load failed");
                return;
            }
        settle();
        const long adTotal = familyPssKiB() - adBase;
        for (auto& kept : banners) kept.banner->removeFromSuperview();
        banners.clear();
        bench::drainConnections();

        state.counters["bare_KiB_each"] = static_cast<double>(bareTotal) / n;
        state.counters["adview_KiB_each"] = static_cast<double>(adTotal) / n;
        state.counters["ratio"] = static_cast<double>(adTotal) / static_cast<double>(bareTotal);
    }
}
BENCHMARK(BM_MemoryAgainstBareWebView)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!vlm::platform::webkit::install()) {
        std::fprintf(stderr, "webkit_adview_bench needs a display: run it under xvfb-run -a\n");
        return 1;
    }
    // The library's debug lines are always written; they are not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
