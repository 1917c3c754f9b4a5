// Ad views on the real engine against bare WebKitWebViews, with the fixture ad server on loopback
// in this process. Needs a display: run it under `xvfb-run -a`.
//
// Load: the time from loadFormatId to adViewDidLoad (stamped in the delegate call) against the
// same work done by hand: the ad call POST and, when the ad names one, the creative GET with plain
// libcurl, then the creative's HTML loaded into a new bare WebKitWebView (in an offscreen window,
// as the platform keeps its own) until the engine reports the load finished. The two alternate in
// every iteration so that a busy machine slows both alike. Two placements: "html" (the creative
// is in the ad) and "mraid" (the creative is fetched from its URL; the library's page also loads
// the bridge script, which the bare view does not). Every view starts a web process of its own,
// so each iteration's figure includes that start. The first load of each kind in the run (the
// library's context and the bare views' context start their engine processes then) is left out
// of the ratio and reported on its own: "first_adview_ms", "first_bare_ms".
// Target: "ratio" (ad view / bare, wall clock) at most 1.10.
//
// Reload: the same, in views that have their page and web process already (the banner loads its
// placement again, as a refresh does; the bare view loads the creative again): the library's own
// cost without the web process's start in both figures.
//
// Memory: for each kind of ad (an inline HTML banner, an MRAID banner, an image interstitial),
// the memory of N ad views loaded and alive against N bare web views with the same creative.
// Each side of each kind runs in a process of its own (this benchmark started again with
// --memory-child), so nothing one kind leaves behind (engine processes, caches, the heap) is
// counted in another. There, one view is loaded and let go first (what a process pays once
// stays out), and the reading starts only once the number of web processes is back to what it
// was before that view (the engine has let its process go). The memory is the proportional set
// size (shared pages counted once) of the process and of every engine process below it, read
// before the N loads and again once they have settled. Every load must succeed. The bare views
// here have the engine set up as the platform sets up its own (a private ephemeral context, no
// hardware acceleration, the widget at the ad's size), so the ratio shows what the library adds.
// Target: "ratio" (per ad view / per bare view) at most 1.10.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "vlm/VLMInterstitialView.h"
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
    std::shared_ptr<VLMAdView> banner;
    std::shared_ptr<VLMAdViewDelegate> delegate;
};

// Loads one banner; the time to adViewDidLoad, or nullopt when it failed. The banner stays in the
// host view when `keep` is given.
std::optional<Clock::duration> libraryLoad(const std::string& page, LoadedBanner* keep = nullptr,
                                           int format = kFormat, bool interstitial = false) {
    bool loaded = false, failed = false;
    Clock::time_point end{};
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    delegate->adViewDidLoad = [&loaded, &end](VLMAdView&) {
        end = Clock::now();
        loaded = true;
    };
    delegate->adViewDidFailToLoadWithError = [&failed](VLMAdView&, const VLMError&) { failed = true; };
    std::shared_ptr<VLMAdView> banner;
    if (interstitial)
        banner = VLMInterstitialView::create({0, 0, 320, 480});
    else
        banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    hostView()->addSubview(banner);

    const auto start = Clock::now();
    banner->loadFormatId(format, page, false, std::nullopt);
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
    // `asThePlatform`: the engine set up as the platform sets up its own (a private ephemeral
    // context, no hardware acceleration, the widget at the ad's size), so a comparison shows what
    // the library adds, not what those settings change.
    explicit BareView(bool asThePlatform = false) {
        if (asThePlatform) {
            static WebKitWebContext* context = webkit_web_context_new_ephemeral();
            view_ = WEBKIT_WEB_VIEW(
                g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
            webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        } else {
            view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        }
        window_ = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 320, 50);
        if (asThePlatform) gtk_widget_set_size_request(GTK_WIDGET(view_), 320, 50);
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

vlm::platform::HttpRequest adCall(const std::string& page, int format = kFormat) {
    VLMURLManager urls;
    const auto url = urls.URLWithPageID(page, format, false, std::nullopt);
    VLMRequestManager manager;
    return manager.adRequestWithURL(*url, manager.postData());
}

// The ad call and the creative fetched with curl, then loaded into a new bare view (an ad view
// makes its web view for each load too), which is kept in `keep` when given.
// With `reuse`, the creative goes into that view instead (a view that has shown a page before).
std::optional<Clock::duration> bareLoad(const vlm::platform::HttpRequest& call,
                                        std::unique_ptr<BareView>* keep = nullptr, bool asThePlatform = false,
                                        BareView* reuse = nullptr) {
    const auto start = Clock::now();
    std::unique_ptr<BareView> made = reuse ? nullptr : std::make_unique<BareView>(asThePlatform);
    BareView* view = reuse ? reuse : made.get();
    std::string answer;
    if (!fetch(call.url, &call, answer)) return std::nullopt;
    const auto ad = nlohmann::json::parse(answer, nullptr, false);
    if (ad.is_discarded() || !ad.contains("ad")) return std::nullopt;
    std::string html = ad["ad"].value("html", "");
    std::string baseURL = bench::fixtureServer().baseURL() + "/";
    if (const std::string url = ad["ad"].value("scriptUrl", ""); !url.empty()) {
        if (!fetch(url, nullptr, html)) return std::nullopt;
        baseURL = url;
    } else if (const std::string image = ad["ad"].value("creativeurl", ""); html.empty() && !image.empty()) {
        // An image ad: the picture in a page of its own, as the library shows it.
        html = "<body style='margin:0'><img src='" + image + "'></body>";
    }
    if (html.empty() || !view->load(html, baseURL)) return std::nullopt;
    const auto took = Clock::now() - start;
    if (keep) *keep = std::move(made);
    return took;
}

// The same banner loading its placement again (as a refresh does), against the same bare view
// loading the creative again: both engines have their page and web process up already.
std::optional<Clock::duration> libraryReload(LoadedBanner& kept, const std::string& page) {
    bool loaded = false, failed = false;
    Clock::time_point end{};
    kept.delegate->adViewDidLoad = [&loaded, &end](VLMAdView&) {
        end = Clock::now();
        loaded = true;
    };
    kept.delegate->adViewDidFailToLoadWithError = [&failed](VLMAdView&, const VLMError&) { failed = true; };
    const auto start = Clock::now();
    kept.banner->loadFormatId(kFormat, page, false, std::nullopt);
    RunLoop::main().runUntil([&] { return loaded || failed; }, kBound);
    kept.delegate->adViewDidLoad = nullptr;
    kept.delegate->adViewDidFailToLoadWithError = nullptr;
    bench::drainConnections();
    if (!loaded) return std::nullopt;
    return end - start;
}

void BM_ReloadAgainstBareWebView(benchmark::State& state, const char* page) {
    setUp();
    const auto call = adCall(page);
    LoadedBanner banner;
    std::unique_ptr<BareView> bare;
    if (!libraryLoad(page, &banner) || !bareLoad(call, &bare)) {
        state.SkipWithError("the first loads failed (no display, or the fixture server did not answer)");
        return;
    }
    Clock::duration library{}, plain{};
    for (auto _ : state) {
        const auto p = bareLoad(call, nullptr, false, bare.get());
        const auto l = libraryReload(banner, page);
        if (!p || !l) {
            state.SkipWithError("a load failed");
            break;
        }
        plain += *p;
        library += *l;
    }
    banner.banner->removeFromSuperview();
    bench::drainConnections();
    if (library == Clock::duration{}) return;
    const double n = static_cast<double>(state.iterations());
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["adview_ms"] = ms(library) / n;
    state.counters["bare_ms"] = ms(plain) / n;
    state.counters["ratio"] = static_cast<double>(library.count()) / static_cast<double>(plain.count());
}

void BM_LoadAgainstBareWebView(benchmark::State& state, const char* page) {
    setUp();
    const auto call = adCall(page);
    const auto firstLibrary = libraryLoad(page);
    const auto firstBare = bareLoad(call);
    if (!firstLibrary || !firstBare) {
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
    state.counters["first_adview_ms"] = ms(*firstLibrary);
    state.counters["first_bare_ms"] = ms(*firstBare);
}
BENCHMARK_CAPTURE(BM_LoadAgainstBareWebView, html, "html")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_LoadAgainstBareWebView, mraid, "mraid")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReloadAgainstBareWebView, html, "html")->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ReloadAgainstBareWebView, mraid, "mraid")->Unit(benchmark::kMillisecond)->MinTime(3.0);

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

// The web processes below this process (WebKit names their threads, and so their comm, so).
int webProcessCount() {
    const pid_t self = ::getpid();
    std::vector<std::pair<pid_t, pid_t>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        all.emplace_back(pid, parentOf(pid));
    }
    std::vector<pid_t> family{self};
    int count = 0;
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == family[i]) {
                family.push_back(pid);
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string text;
                std::getline(comm, text);
                if (text.rfind("WebKitWebProces", 0) == 0) ++count;
            }
    return count;
}

// Lets the engine settle (its processes finish start-up work and free what they freed).
void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    RunLoop::main().runUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
}

struct MemoryKind {
    const char* name;
    const char* page;
    int format;
    bool interstitial;
    int views;
};
constexpr MemoryKind kMemoryKinds[] = {
    {"banner", "html", 1, false, 8},
    {"mraid", "mraid", 1, false, 8},
    // Fewer: an interstitial goes after its duration (8 s), and all must be alive at the reading.
    {"interstitial", "interstitial", 2, true, 4},
};

// One side of one kind, in the child process: N views of `kind` ("bare" web views or ad views)
// loaded and alive. Writes "KiB_total web_processes_at_reading" to `out`; false with a reason in
// `why` when a load failed or the engine kept the warm-up view's process.
bool measureInThisProcess(const MemoryKind& kind, bool bare, std::string& out, std::string& why) {
    setUp();
    const auto call = adCall(kind.page, kind.format);
    const int baseline = webProcessCount();
    // One view first, gone again: what the process pays once (the engine's network process, the
    // bridge script in its cache, the library's shared objects) stays out of the reading.
    {
        std::unique_ptr<BareView> bareView;
        LoadedBanner adView;
        const bool loaded = bare
                                ? bareLoad(call, &bareView).has_value()
                                : libraryLoad(kind.page, &adView, kind.format, kind.interstitial).has_value();
        if (!loaded) {
            why = "the warm-up load failed";
            return false;
        }
        if (adView.banner) adView.banner->removeFromSuperview();
    }
    bench::drainConnections();
    if (!RunLoop::main().runUntil([&] { return webProcessCount() <= baseline; }, std::chrono::seconds(20))) {
        why = "the warm-up view's web process did not go (" + std::to_string(webProcessCount()) +
              " against " + std::to_string(baseline) + ")";
        return false;
    }
    settle();

    const long base = familyPssKiB();
    std::vector<std::unique_ptr<BareView>> bareViews;
    std::vector<LoadedBanner> adViews;
    for (int i = 0; i < kind.views; ++i) {
        const bool loaded =
            bare
                ? bareLoad(call, &bareViews.emplace_back()).has_value()
                : libraryLoad(kind.page, &adViews.emplace_back(), kind.format, kind.interstitial).has_value();
        if (!loaded) {
            why = "load " + std::to_string(i + 1) + " failed";
            return false;
        }
    }
    settle();
    const long total = familyPssKiB() - base;
    const int processes = webProcessCount();
    for (auto& kept : adViews)
        if (kept.banner && !kept.banner->superviewPointer()) {
            why = "an ad view went before the reading";
            return false;
        }
    out = std::to_string(total) + " " + std::to_string(processes);
    for (auto& kept : adViews) kept.banner->removeFromSuperview();
    bench::drainConnections();
    return true;
}

// Runs this benchmark again as `--memory-child=KIND,SIDE` and reads its one line of answer.
bool measureInChild(const MemoryKind& kind, bool bare, long& totalKiB, int& processes, std::string& why) {
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "no pipe";
        return false;
    }
    const std::string arg = std::string("--memory-child=") + kind.name + (bare ? ",bare" : ",adview");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>(arg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        why = "cannot start the child";
        return false;
    }
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::istringstream line(answer);
    std::string word;
    line >> word;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || word != "ok") {
        why = std::string(kind.name) + (bare ? " bare" : " ad view") + ": " +
              (answer.empty() ? std::string("the child failed") : answer);
        return false;
    }
    line >> totalKiB >> processes;
    return true;
}

void BM_MemoryAgainstBareWebView(benchmark::State& state, const MemoryKind* kind) {
    for (auto _ : state) {
        long bareTotal = 0, adTotal = 0;
        int bareProcesses = 0, adProcesses = 0;
        std::string why;
        if (!measureInChild(*kind, true, bareTotal, bareProcesses, why) ||
            !measureInChild(*kind, false, adTotal, adProcesses, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.counters["views"] = kind->views;
        state.counters["bare_KiB_each"] = static_cast<double>(bareTotal) / kind->views;
        state.counters["adview_KiB_each"] = static_cast<double>(adTotal) / kind->views;
        state.counters["bare_web_processes"] = bareProcesses;
        state.counters["adview_web_processes"] = adProcesses;
        state.counters["ratio"] = static_cast<double>(adTotal) / static_cast<double>(bareTotal);
    }
}
BENCHMARK_CAPTURE(BM_MemoryAgainstBareWebView, banner, &kMemoryKinds[0])
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryAgainstBareWebView, mraid, &kMemoryKinds[1])
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryAgainstBareWebView, interstitial, &kMemoryKinds[2])
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The child's side of --memory-child=KIND,SIDE: one line on stdout, "ok KiB processes" or the
// reason it failed.
int memoryChildMain(const std::string& kindAndSide) {
    const auto comma = kindAndSide.find(',');
    const std::string name = kindAndSide.substr(0, comma);
    const bool bare = comma != std::string::npos && kindAndSide.substr(comma + 1) == "bare";
    for (const auto& kind : kMemoryKinds) {
        if (name != kind.name) continue;
        std::string out, why;
        const bool ok = measureInThisProcess(kind, bare, out, why);
        std::printf("%s %s\n", ok ? "ok" : "failed:", ok ? out.c_str() : why.c_str());
        std::fflush(stdout);
        return ok ? 0 : 1;
    }
    std::printf("failed: no kind %s\n", name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vlm::platform::webkit::install()) {
        std::fprintf(stderr, "webkit_adview_bench needs a display: run it under xvfb-run -a\n");
        return 1;
    }
    // The library's debug lines are always written; they are not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    constexpr std::string_view kChild = "--memory-child=";
    if (argc > 1 && std::string_view(argv[1]).starts_with(kChild))
        return memoryChildMain(std::string(argv[1] + kChild.size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
