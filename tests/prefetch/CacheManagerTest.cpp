// The creative cache against real HTTP on 127.0.0.1 (the fixture ad server, or a loopback server
// where a test needs odd statuses or slow answers), writing real files under a temporary folder.

#include "lib/prefetch/VLMCacheManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "FixtureAdServer.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "platform/RunLoop.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"

namespace fs = std::filesystem;
using vlm::platform::RunLoop;
using vlm::test::LoopbackServer;
using vlm::test::TempDir;

namespace {

// Upper limit for each runUntil wait on an outcome. When nothing is reported within 20 seconds,
// the surrounding ASSERT fails instead of the test waiting forever.
constexpr auto kBound = std::chrono::seconds(20);

// Reads in binary so that carriage returns and image bytes compare exactly. A file that can't be
// opened gives an empty string, so two missing files compare equal; callers that compare stored
// files check their presence with filesUnder first or compare against known text.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files under `folder`, as relative paths.
std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> out;
    // A missing folder gives the same empty set as an empty one, because the directory iterator
    // would throw on it. A test that needs the folder to be gone must ask fs::exists itself.
    if (!fs::exists(folder)) return out;
    // The iterator descends into real directories but not into directory symlinks, and directories
    // themselves are not listed. A file below a linked "images" folder would therefore be missing
    // from the set.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).string());
    return out;
}

// Records the outcomes the manager reports (on its worker threads) and wakes the main loop.
struct Recorder {
    // The callbacks stored here capture the Recorder's own address, so it must neither move nor go
    // out of scope while an operation can still report. That is why the tests wait for the
    // manager's queue to empty before their scope ends.
    std::shared_ptr<VLMCacheManagerDelegate> delegate = std::make_shared<VLMCacheManagerDelegate>();
    // Mutable so that the const readers can lock it too. Tests read the vectors directly, without
    // the lock, only after the queue has been drained and no worker can append any more.
    mutable std::mutex mutex;
    std::vector<std::string> finished;
    // An empty optional is an outcome of its own: cancelling reports a failure that carries no
    // error. Tests must check has_value() before they look at the code or the reason.
    std::vector<std::optional<VLMError>> failures;
    std::vector<std::string> threadNames;

    // Both callbacks store the outcome first and post an empty task afterwards. The task does
    // nothing itself; it makes the main loop turn, so that a runUntil predicate such as calls() >
    // 0 is looked at again and finds the new entry.
    Recorder() {
        delegate->didFinishCachingCreativeAtURL = [this](const VLMURL& url) {
            std::lock_guard lock(mutex);
            finished.push_back(url.absoluteString());
            // The name has to be taken inside the callback, the one place where the reporting
            // thread is the current one.
            threadNames.push_back(vlm::platform::currentThreadName());
            RunLoop::main().post([] {});
        };
        delegate->didFailCachingWithError = [this](const std::optional<VLMError>& error) {
            std::lock_guard lock(mutex);
            failures.push_back(error);
            RunLoop::main().post([] {});
        };
    }
    // Adds both kinds of outcome under a single lock. One success followed by one failure gives 2,
    // so a test that expects exactly 1 also catches a creative that is reported twice in different
    // ways.
    std::size_t calls() const {
        std::lock_guard lock(mutex);
        return finished.size() + failures.size();
    }
    // The first failure, for assertion messages.
    std::string describe() const {
        std::lock_guard lock(mutex);
        if (failures.empty()) return "no failure";
        if (!failures.front()) return "failure without an error";
        return failures.front()->localizedDescription() + " / " +
               failures.front()->failureReason().value_or("");
    }
};

// Each test gets two separate temporary folders: the fixture server serves `root`, and the manager
// writes below `insertion`. Keeping them apart means that a file found under `insertion` was put
// there by the manager or by the test itself, and not by the server's setup.
class CacheManagerTest : public vlm::test::DeviceFixture {
  protected:
    TempDir root{"vlm-cache-root"};
    TempDir insertion{"vlm-cache-insertion"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    const std::string bridgeScript = "window.mraid = {getVersion: function () { return '2.0'; }};\n";

    // The order matters: the bridge script is on disk before the server is given its path, and the
    // shared configuration receives the base URL only once the server has started. ASSERT_TRUE
    // stops the setup when the start fails, so the configuration is not pointed at a server that
    // isn't running.
    void SetUp() override {
        DeviceFixture::SetUp();
        root.mkdir("files");
        root.write("bridge.js", bridgeScript);
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        options.bridgeScript = root / "bridge.js";
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        VLMConfiguration::sharedInstance().setSiteID(1000, server->baseURL());
    }
    // The server stops before the base fixture is torn down and before the members, among them the
    // folder it serves from, are destroyed.
    void TearDown() override {
        server->stop();
        DeviceFixture::TearDown();
    }

    // The path goes into the URL as it stands, so the caller has to escape it: a folder called "my
    // ads" is passed as "my%20ads/index.html".
    std::string fileURL(const std::string& path) const { return server->baseURL() + "/files/" + path; }

    // The parsed URL is dereferenced without a check, so indexURL must be a valid URL. Managers
    // made here share one insertion folder and differ only in the subfolder derived from their
    // index URL.
    std::shared_ptr<VLMCacheManager> makeManager(const std::string& indexURL) {
        return std::make_shared<VLMCacheManager>(insertion.string(), *VLMURL::parse(indexURL));
    }

    // Caches the creative and waits for the outcome and for the queue to empty.
    void cache(VLMCacheManager& manager, Recorder& recorder) {
        // The delegate is set before the start, since an operation may report from a worker thread
        // as soon as cacheCreative has been called.
        manager.setDelegate(recorder.delegate);
        manager.cacheCreative();
        // In this helper ASSERT_TRUE returns only from cache(), not from the test that called it.
        // Callers therefore assert on the recorder's vectors before they index into them.
        ASSERT_TRUE(loop.runUntil([&] { return recorder.calls() > 0; }, kBound));
        // An outcome can be reported while other operations of the same creative are still ending.
        // Draining the queue and then the main loop's pending tasks lets a second, unwanted report
        // arrive before the test counts them.
        manager.fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
        loop.runPending();
    }

    // The paths the fixture server was asked for below /files/.
    std::vector<std::string> requestedFiles() const {
        std::vector<std::string> out;
        const auto stats = server->stats();
        for (const auto& request : stats["requests"]) {
            const std::string path = request["path"];
            // The prefix "/files/" has 7 characters, so "/files/q/script.js" becomes
            // "q/script.js". Requests for anything else, such as the bridge script, are left out,
            // and so are queries, which the server records separately.
            if (path.starts_with("/files/")) out.push_back(path.substr(7));
        }
        return out;
    }
};

// Gives the name a creative's folder is expected to have. The input is the whole index URL, query
// included, so the same page with "?campaign=7" and without it has two different folders.
std::string digest(const std::string& text) {
    return VLMConfiguration::md5HexDigest(text);
}

}  // namespace

// Runs the whole successful path on the sample creative. The manifest and the three resources must
// match their originals byte for byte; the index is looked at separately because it is the one
// file that is changed on its way to disk.
TEST_F(CacheManagerTest, StoresTheOfflineSampleAndTakesTheManifestOutOfItsIndex) {
    fs::copy(fs::path(VLM_ADSERVER_SAMPLE) / "files" / "offline", root / "files" / "offline",
             fs::copy_options::recursive);
    const std::string url = fileURL("offline/index.html?campaign=7");
    auto manager = makeManager(url);
    const fs::path folder = insertion / digest(url);
    EXPECT_EQ(manager->localBasePath(), folder.string());
    EXPECT_EQ(manager->currentStep(), VLMCacheManager::Idle);

    Recorder recorder;
    cache(*manager, recorder);
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    EXPECT_TRUE(recorder.failures.empty());
    // The URL reported is that of the stored index in its final folder, ready to be loaded from
    // disk, and not the server URL the manager was given.
    EXPECT_EQ(recorder.finished[0], "file://" + (folder / "index.html").string());
    EXPECT_EQ(recorder.threadNames[0], kVLMPrefetchOperationThreadName);
    EXPECT_EQ(manager->currentStep(), VLMCacheManager::Idle);
    EXPECT_EQ(manager->manifestURL(), "offline.appcache");

    EXPECT_EQ(filesUnder(folder), (std::set<std::string>{"index.html", "offline.appcache", "style.css",
                                                         "script.js", "images/logo.png"}));
    for (const char* file : {"offline.appcache", "style.css", "script.js", "images/logo.png"})
        EXPECT_EQ(slurp(folder / file), slurp(root / "files" / "offline" / file)) << file;
    const std::string index = slurp(folder / "index.html");
    EXPECT_EQ(index.find("manifest="), std::string::npos);
    // The blank before the bracket is what remains when only the manifest attribute is cut out of
    // the tag. Together with the image reference checked next, it shows that the rest of the page
    // was left alone.
    EXPECT_NE(index.find("<html >"), std::string::npos);
    EXPECT_NE(index.find("images/logo.png"), std::string::npos);

    // The index URL's query is not sent; the creative is not MRAID, so no bridge script.
    const auto stats = server->stats();
    // Five requests are the index, the manifest and three resources. Fetching a bridge script or
    // asking for a file twice would raise the count.
    ASSERT_EQ(stats["requests"].size(), 5u);
    for (const auto& request : stats["requests"]) {
        EXPECT_EQ(request["query"], "") << request["path"];
        EXPECT_EQ(std::string(request["path"]).find("bridges"), std::string::npos);
    }
}

// The served folder holds no mraid.js at all, yet each creative must end up with a bridge file
// whose content is the fixture's bridge.js. This shows that the script comes from the configured
// server and not from the address written in the page, which in the "absolute" case names another
// host.
TEST_F(CacheManagerTest, PointsAnMRAIDIndexAtTheStoredBridgeScript) {
    struct Case {
        const char* name;
        const char* script;
        bool replaced;
    } cases[] = {
        {"lower", "<script src=\"mraid.js\"></script>", true},
        // Every form a browser loads points at the stored copy, keeping its own quotes.
        {"capitals", "<script src=\"MRAID.JS\"></script>", true},
        {"single", "<script src='mraid.js'></script>", true},
        {"absolute", "<script src=https://cdn.test/mraid.js></script>", true},
    };
    // Called once before the loop, so that storing the index and working out the expected stamp
    // query further down happen under the same set time in each case.
    setNow(500000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = std::string("mraid-") + c.name;
        root.write("files/" + dir + "/index.html",
                   std::string("<html lang=\"en\" manifest=\"app.appcache\">\n<head>") + c.script +
                       "</head></html>\n");
        root.write("files/" + dir + "/app.appcache", "CACHE MANIFEST\nstyle.css\n");
        root.write("files/" + dir + "/style.css", "body{}");
        // Each case has its own directory and so its own URL and digest; files stored by one case
        // can't satisfy the checks of the next.
        const std::string url = fileURL(dir + "/index.html");
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
        const fs::path folder = insertion / digest(url);
        EXPECT_EQ(filesUnder(folder), (std::set<std::string>{"index.html", "app.appcache", "style.css",
                                                             VLMMRAIDBridge::kBridgeScriptFileName}));
        EXPECT_EQ(slurp(folder / VLMMRAIDBridge::kBridgeScriptFileName), bridgeScript);
        const std::string index = slurp(folder / "index.html");
        EXPECT_EQ(index.find("manifest="), std::string::npos);
        const std::string local =
            std::string(VLMMRAIDBridge::kBridgeScriptFileName) + VLMMRAIDBridge::bridgeScriptStampQuery();
        // The two checks are mirror images. With `replaced` true, the local name with its stamp
        // must be in the index and the original tag must be gone; with false it would be the other
        // way round.
        EXPECT_EQ(index.find(local) != std::string::npos, c.replaced) << index;
        EXPECT_EQ(index.find(c.script) != std::string::npos, !c.replaced) << index;
    }
}

// In the last case only the lists of files to store count. "style.css#top" loses its fragment, the
// NETWORK lines are skipped, and of "/ offline.html" under FALLBACK the second part is stored,
// while "live/ " has no second part and adds nothing. Lines under SETTINGS and under the unknown
// section are skipped until "CACHE:" switches storing on again. There "css/../style.css" names a
// file already listed, and "index.html" is the page itself, so just images/logo.png is new.
TEST_F(CacheManagerTest, ReadsManifestsAsTheApplicationCacheDefinesThem) {
    struct Case {
        const char* name;
        const char* manifest;
        std::set<std::string> stored;  // besides index.html and app.appcache
    } cases[] = {
        {"line feeds", "CACHE MANIFEST\nstyle.css\nimages/logo.png\n", {"style.css", "images/logo.png"}},
        {"carriage returns",
         "CACHE MANIFEST\r\nstyle.css\r\nimages/logo.png\r\n",
         {"style.css", "images/logo.png"}},
        {"only the header", "CACHE MANIFEST\n\n   \n", {}},
        {"comments and sections",
         "\xEF\xBB\xBF"
         "CACHE MANIFEST # build 12\n"
         "# a comment line\n"
         "  # an indented comment\n"
         "style.css#top\n"
         "NETWORK:\n"
         "*\n"
         "live/feed.json\n"
         "FALLBACK:\n"
         "/ offline.html\n"
         "live/ \n"
         "SETTINGS:\n"
         "prefer-online\n"
         "UNKNOWN-SECTION:\n"
         "unknown.txt\n"
         "CACHE:\n"
         "images/logo.png\n"
         "css/../style.css\n"
         "index.html\n",
         {"style.css", "offline.html", "images/logo.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Subtracting the array's start from the element's address gives the case's index, 0 to 3.
        // This needs the loop variable to be a reference; for a copy the difference would have no
        // meaning. The index is used because the case names contain blanks.
        const std::string dir = std::string("manifest-") + std::to_string(&c - cases);
        root.write("files/" + dir + "/index.html", "<html manifest=\"app.appcache\"><body>ad</body></html>");
        root.write("files/" + dir + "/app.appcache", c.manifest);
        // The server has all five files in each case, including those that must not be stored. A
        // line wrongly taken as an entry would then be downloaded and show up as an extra file,
        // rather than ending in a 404 that hides the cause.
        for (const char* f :
             {"style.css", "images/logo.png", "offline.html", "unknown.txt", "live/feed.json"})
            root.write("files/" + dir + "/" + f, std::string("content of ") + f);
        server->resetStats();
        const std::string url = fileURL(dir + "/index.html");
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
        std::set<std::string> expected = c.stored;
        expected.insert({"index.html", "app.appcache"});
        EXPECT_EQ(filesUnder(insertion / digest(url)), expected);
        // Exactly the stored files were asked for, each once.
        std::multiset<std::string> asked;
        // Cuts off the case's directory and its slash, so "manifest-3/style.css" becomes
        // "style.css". A multiset keeps repeats, so a file requested twice makes the comparison
        // fail, which a set would not notice.
        for (const auto& p : requestedFiles()) asked.insert(p.substr(dir.size() + 1));
        EXPECT_EQ(asked, std::multiset<std::string>(expected.begin(), expected.end()));
    }
}

// Walks through the stages at which caching can fail. The description names the stage (index,
// manifest or resource file) and the reason names the cause, so the same 404 is told apart by
// where it happened.
TEST_F(CacheManagerTest, FailsWithTheManagersErrorAndRemovesTheFolder) {
    struct Case {
        const char* name;
        const char* index;     // null: no index file on the server
        const char* manifest;  // null: no manifest on the server
        // Either the HTTP status the server answered with, or one of the manager's own codes: 12
        // when the index names no manifest, 13 when the manifest is empty.
        long code;
        const char* description;
        // Only the start is compared because the text goes on with the failing URL, and that
        // contains the server's address.
        const char* reason;  // a prefix of the failure reason
    } cases[] = {
        {"no index", nullptr, nullptr, 404, "Caching process failed while caching index file",
         "Server returned an error 404 : <"},
        {"no manifest attribute", "<html><body>ad</body></html>", nullptr, 12,
         "Caching process failed while caching manifest file",
         "Unable to parse manifest file name from index file."},
        {"no manifest", "<html manifest=\"app.appcache\"></html>", nullptr, 404,
         "Caching process failed while caching manifest file", "Server returned an error 404 : <"},
        {"empty manifest", "<html manifest=\"app.appcache\"></html>", "\n\n", 13,
         "Caching process failed while caching resource file", "Manifest file is empty"},
        {"missing resource", "<html manifest=\"app.appcache\"></html>",
         "CACHE MANIFEST\nstyle.css\nmissing.css\n", 404,
         "Caching process failed while caching resource file", "Server returned an error 404 : <"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = std::string("fail-") + std::to_string(&c - cases);
        root.mkdir("files/" + dir);
        if (c.index) root.write("files/" + dir + "/index.html", c.index);
        if (c.manifest) root.write("files/" + dir + "/app.appcache", c.manifest);
        // This file is present on the server in each case, so in "missing resource" the only entry
        // that can fail is missing.css.
        root.write("files/" + dir + "/style.css", "body{}");
        const std::string url = fileURL(dir + "/index.html");
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.failures.size(), 1u);
        EXPECT_TRUE(recorder.finished.empty());
        ASSERT_TRUE(recorder.failures[0].has_value());
        const VLMError& error = *recorder.failures[0];
        EXPECT_EQ(error.domain(), kVLMCacheManagementErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.description);
        ASSERT_TRUE(error.failureReason().has_value());
        EXPECT_TRUE(error.failureReason()->starts_with(c.reason)) << *error.failureReason();
        // For an HTTP failure the manager wraps the download's error: the outer error has the
        // manager's domain, and its reason repeats the inner error's description. Codes 12 and 13
        // come from reading the content, and nothing is checked about an inner error there.
        if (c.code == 404) {
            ASSERT_TRUE(error.underlyingError());
            EXPECT_EQ(error.underlyingError()->domain(), kVLMFileCachingErrorDomain);
            EXPECT_EQ(*error.failureReason(), error.underlyingError()->localizedDescription());
        }
        EXPECT_FALSE(fs::exists(insertion / digest(url)));
        // A failure leaves the manager cancelled and back at Idle, so its state afterwards does
        // not tell which stage failed; the error does.
        EXPECT_TRUE(manager->isCancelled());
        EXPECT_EQ(manager->currentStep(), VLMCacheManager::Idle);
    }
}

// The index and the manifest are far below the 4096-byte limit set further down and can be
// written. Only big.bin, with 65536 bytes, runs into it, so the failure belongs to a resource.
TEST_F(CacheManagerTest, AFailedWriteKeepsItsCauseInTheReason) {
    root.mkdir("files/big");
    root.write("files/big/index.html", "<html manifest=\"app.appcache\"></html>");
    root.write("files/big/app.appcache", "CACHE MANIFEST\nbig.bin\n");
    root.write("files/big/big.bin", std::string(64 * 1024, 'x'));
    auto manager = makeManager(fileURL("big/index.html"));
    Recorder recorder;
    {
        // Files of this process may not grow beyond 4 KiB while the creative is stored, as a full
        // disk stops them (the write fails with EFBIG instead of ENOSPC, and no signal).
        struct sigaction ignore {};
        // The default action of SIGXFSZ ends the process. With the signal ignored, write() returns
        // an error that the manager can report.
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction {};
        ::sigaction(SIGXFSZ, &ignore, &previousAction);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        // Starts from the current limits and lowers only the soft one. The hard limit stays as it
        // was, which lets an unprivileged process raise the soft limit again afterwards.
        rlimit small = previous;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // A failed ASSERT inside cache() returns only from cache(), so the file limit and the
        // signal action are still put back. The checks wait until after this block, when the
        // process can write larger files again.
        cache(*manager, recorder);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
    }
    ASSERT_EQ(recorder.failures.size(), 1u);
    ASSERT_TRUE(recorder.failures[0]);
    const VLMError& error = *recorder.failures[0];
    EXPECT_EQ(error.code(), 11);
    const std::string reason = error.failureReason().value_or("");
    EXPECT_TRUE(reason.starts_with("Fail to write file at path : <")) << reason;
    // The expected text is built from the errno value, so the system's own message for the cause
    // must have survived all the way into the manager's reason.
    EXPECT_NE(reason.find(std::system_category().message(EFBIG)), std::string::npos) << reason;
}

// The index, the manifest and small.css stay below 4096 bytes and pass; large.bin has 5000 and
// does not. One file over the limit is enough to lose the whole creative, including the files that
// fitted.
TEST_F(CacheManagerTest, AFileBeyondTheLimitFailsTheCreative) {
    root.mkdir("files/large");
    root.write("files/large/index.html", "<html manifest=\"app.appcache\"></html>");
    root.write("files/large/app.appcache", "CACHE MANIFEST\nsmall.css\nlarge.bin\n");
    root.write("files/large/small.css", "body{}");
    root.write("files/large/large.bin", std::string(5000, 'x'));
    // The settings object is shared by the whole process. The old value is put back right after
    // caching and before the first ASSERT, so a failing check can't leave the small limit to later
    // tests.
    const std::size_t previous = vlm::settings().maxCreativeFileBytes;
    vlm::settings().maxCreativeFileBytes = 4096;
    auto manager = makeManager(fileURL("large/index.html"));
    Recorder recorder;
    cache(*manager, recorder);
    vlm::settings().maxCreativeFileBytes = previous;
    ASSERT_EQ(recorder.failures.size(), 1u);
    ASSERT_TRUE(recorder.failures[0]);
    const VLMError& error = *recorder.failures[0];
    EXPECT_EQ(error.code(), VLMURLErrorDataLengthExceedsMaximum);
    EXPECT_NE(error.failureReason().value_or("").find("The answer is larger than the limit of 4096 bytes."),
              std::string::npos)
        << error.failureReason().value_or("");
    EXPECT_FALSE(fs::exists(insertion / digest(fileURL("large/index.html"))));
}

// The file nextAd.plist lies directly in the insertion folder, one level above the creative's. On
// disk, "images/../../nextAd.plist" would go into images, back to the creative's folder and up
// once more, and so land exactly on it.
TEST_F(CacheManagerTest, KeepsEveryPathInsideTheCreativeFolder) {
    insertion.write("nextAd.plist", "precious");
    const std::string base = server->baseURL();
    struct Case {
        std::string name;
        std::string manifestAttribute;
        std::string entry;  // a manifest line
        bool refused;
        // The path relative to the creative's folder; empty when the case is refused, as nothing
        // is stored then.
        std::string storedAs;
    } cases[] = {
        {"parent of the folder", "app.appcache", "../../nextAd.plist", true, ""},
        {"parent after a folder", "app.appcache", "images/../../nextAd.plist", true, ""},
        {"absolute path", "app.appcache", "/etc/hostname", true, ""},
        {"other host", "app.appcache", "http://example.com/files/paths/style.css", true, ""},
        {"other scheme", "app.appcache", "file:///etc/hostname", true, ""},
        {"other port", "app.appcache", "http://127.0.0.1:1/files/paths/style.css", true, ""},
        {"same host outside the folder", "app.appcache", base + "/files/other/style.css", true, ""},
        {"manifest outside the folder", "../../app.appcache", "style.css", true, ""},
        {"dot segments inside", "app.appcache", "./images/../style.css", false, "style.css"},
        {"same host inside", "app.appcache", base + "/files/paths/images/logo.png", false, "images/logo.png"},
        {"root-relative inside", "app.appcache", "/files/paths/images/logo.png", false, "images/logo.png"},
        {"root-relative outside", "app.appcache", "/files/other/style.css", true, ""},
        {"network-path other host", "app.appcache", "//example.com/files/paths/style.css", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("files/paths/index.html", "<html manifest=\"" + c.manifestAttribute + "\"></html>");
        root.write("files/paths/app.appcache", "CACHE MANIFEST\n" + c.entry + "\n");
        root.write("files/paths/style.css", "body{}");
        root.write("files/paths/images/logo.png", "png");
        // This file really exists on the server, so the cases that point at it can't pass by way
        // of a 404; they have to be refused because of their path.
        root.write("files/other/style.css", "other");
        server->resetStats();
        const std::string url = fileURL("paths/index.html");
        // All cases use the same index URL and thus the same folder. Without removing it, and
        // without the reset of the request list above, a refused case could be judged by what an
        // accepted one left behind.
        fs::remove_all(insertion / digest(url));
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.calls(), 1u);
        if (c.refused) {
            ASSERT_EQ(recorder.failures.size(), 1u);
            ASSERT_TRUE(recorder.failures[0].has_value());
            EXPECT_EQ(recorder.failures[0]->domain(), kVLMCacheManagementErrorDomain);
            EXPECT_EQ(recorder.failures[0]->code(), kVLMCacheManagementRefusedPathCode);
            EXPECT_NE(recorder.failures[0]->failureReason()->find("Refused"), std::string::npos);
            EXPECT_FALSE(fs::exists(insertion / digest(url)));
            // Only the index (and the manifest, when its own path is fine) were asked for.
            const auto asked = requestedFiles();
            // The index is fetched before its manifest can be judged, so even a refused creative
            // makes at least one request. Without this check the loop below would also pass on an
            // empty list.
            EXPECT_FALSE(asked.empty());
            for (const auto& path : asked)
                EXPECT_TRUE(path == "paths/index.html" || path == "paths/app.appcache") << path;
        } else {
            ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
            EXPECT_EQ(filesUnder(insertion / digest(url)),
                      (std::set<std::string>{"index.html", "app.appcache", c.storedAs}));
        }
        // Checked after accepted and refused cases alike: neither storing a creative nor removing
        // a failed one may touch what lies beside its folder.
        EXPECT_EQ(slurp(insertion / "nextAd.plist"), "precious");
        EXPECT_EQ(filesUnder(insertion.path()).count("nextAd.plist"), 1u);
    }
}

TEST_F(CacheManagerTest, ResolvesEntriesAsAPageResolvesItsLinks) {
    // The folder's name holds a blank, so the index URL is written escaped; entries may be escaped,
    // carry a query, be root-relative or full URLs. Each is fetched from the URL a page would
    // load and stored where the page, read from disk, looks for it: escapes decoded, query dropped.
    const std::string dir = "my ads";
    root.write("files/" + dir + "/index.html", "<html manifest=\"app%20cache.appcache\"></html>");
    // Dot segments are resolved and escapes decoded before a file is named:
    // "sub/../plain%2Bplus.txt" loses "sub/.." and turns %2B into a plus sign, giving
    // "plain+plus.txt". The folder "sub" doesn't exist on the server and must not appear on disk
    // either.
    root.write("files/" + dir + "/app cache.appcache",
               "CACHE MANIFEST\n"
               "logo%20big.png\n"
               "script.js?v=2\n"
               "/files/my%20ads/root.css\n" +
                   server->baseURL() +
                   "/files/my%20ads/full.css?x=1\n"
                   "sub/../plain%2Bplus.txt\n"
                   "caf\xC3\xA9.txt\n");
    for (const char* f :
         {"logo big.png", "script.js", "root.css", "full.css", "plain+plus.txt", "caf\xC3\xA9.txt"})
        root.write("files/" + dir + "/" + f, std::string("content of ") + f);
    const std::string url = fileURL("my%20ads/index.html");
    auto manager = makeManager(url);
    Recorder recorder;
    cache(*manager, recorder);
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    const fs::path folder = insertion / digest(url);
    EXPECT_EQ(filesUnder(folder),
              (std::set<std::string>{"index.html", "app cache.appcache", "logo big.png", "script.js",
                                     "root.css", "full.css", "plain+plus.txt", "caf\xC3\xA9.txt"}));
    EXPECT_EQ(slurp(folder / "logo big.png"), "content of logo big.png");
    // The path on disk is plain text, so it has to be escaped again to form the URL that is
    // reported.
    EXPECT_EQ(recorder.finished[0], "file://" + vlm::detail::percentEscape((folder / "index.html").string()));
    // The queries went to the server; the index's own query never does.
    std::multiset<std::string> asked;
    const auto stats = server->stats();
    for (const auto& request : stats["requests"]) {
        const std::string path = request["path"];
        const std::string query = request["query"];
        // Puts path and query back together, so "/files/my ads/script.js" with "v=2" becomes
        // "/files/my ads/script.js?v=2". The server lists paths decoded, which is why the expected
        // values contain a real blank.
        asked.insert(path + (query.empty() ? "" : "?" + query));
    }
    EXPECT_EQ(asked,
              (std::multiset<std::string>{"/files/my ads/index.html", "/files/my ads/app cache.appcache",
                                          "/files/my ads/logo big.png", "/files/my ads/script.js?v=2",
                                          "/files/my ads/root.css", "/files/my ads/full.css?x=1",
                                          "/files/my ads/plain+plus.txt", "/files/my ads/caf\xC3\xA9.txt"}));
}

// The three script entries differ only in their query and would be stored under one name, so they
// must lead to a single download. Comparing vectors also fixes the order: index, then manifest,
// then resource.
TEST_F(CacheManagerTest, StoresEachFileOnceWhateverItsQuery) {
    root.write("files/q/index.html", "<html manifest=\"app.appcache\"></html>");
    root.write("files/q/app.appcache", "CACHE MANIFEST\nscript.js?v=1\nscript.js?v=2\nscript.js\n");
    root.write("files/q/script.js", "js");
    const std::string url = fileURL("q/index.html?campaign=1");
    auto manager = makeManager(url);
    Recorder recorder;
    cache(*manager, recorder);
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    EXPECT_EQ(filesUnder(insertion / digest(url)),
              (std::set<std::string>{"index.html", "app.appcache", "script.js"}));
    EXPECT_EQ(requestedFiles(), (std::vector<std::string>{"q/index.html", "q/app.appcache", "q/script.js"}));
}

TEST_F(CacheManagerTest, StoresIntoAFreshFolderAndFollowsNoLink) {
    fs::copy(fs::path(VLM_ADSERVER_SAMPLE) / "files" / "offline", root / "files" / "offline",
             fs::copy_options::recursive);
    const std::string url = fileURL("offline/index.html");
    // Serves as the target of both links and starts out empty, so a single file written through a
    // link is enough to make the is_empty checks fail.
    TempDir elsewhere{"vlm-cache-elsewhere"};
    const fs::path folder = insertion / digest(url);

    // A creative folder left from an earlier run, with a stale file and a link where the
    // creative stores its images: the new creative replaces it whole, the link's target untouched.
    fs::create_directories(folder);
    insertion.write(digest(url) + "/stale.txt", "stale");
    fs::create_directory_symlink(elsewhere.path(), folder / "images");
    {
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
        EXPECT_EQ(filesUnder(folder), (std::set<std::string>{"index.html", "offline.appcache", "style.css",
                                                             "script.js", "images/logo.png"}));
        // The file list alone would not tell how "images" came about; this makes sure it is now a
        // real directory in place of the old link.
        EXPECT_FALSE(fs::is_symlink(folder / "images"));
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        // Nothing but the creative's folder is left beside it.
        std::set<std::string> beside;
        // Looks at the top level only. This has to run before the second half creates its "linked"
        // entry in the same folder, or the expected set would hold one name too few.
        for (const auto& entry : fs::directory_iterator(insertion.path()))
            beside.insert(entry.path().filename().string());
        EXPECT_EQ(beside, (std::set<std::string>{digest(url)}));
    }

    // An insertion folder that is a link: refused with a clear error, nothing stored through it.
    const fs::path linked = insertion / "linked";
    fs::create_directory_symlink(elsewhere.path(), linked);
    {
        // Built directly because makeManager passes the plain insertion folder, and here the
        // insertion folder itself has to be the link.
        auto manager = std::make_shared<VLMCacheManager>(linked.string(), *VLMURL::parse(url));
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.failures.size(), 1u);
        ASSERT_TRUE(recorder.failures[0].has_value());
        EXPECT_EQ(recorder.failures[0]->domain(), kVLMCacheManagementErrorDomain);
        // The code is the errno value for a symbolic link met where none is accepted, and the
        // reason must name the offending path. The link itself stays in place; refusing is not a
        // licence to delete it.
        EXPECT_EQ(recorder.failures[0]->code(), ELOOP);
        EXPECT_NE(recorder.failures[0]->failureReason()->find(linked.string()), std::string::npos)
            << *recorder.failures[0]->failureReason();
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_TRUE(fs::is_symlink(linked));
    }
}

// No download is started, since the folder path is already known once a manager is constructed.
// Two managers for the same URL must agree on it. The 32 characters are the 16 bytes of an MD5
// digest, each written as two hex digits.
TEST_F(CacheManagerTest, TellsDifferentCreativesApart) {
    auto a = makeManager(fileURL("a/index.html"));
    auto b = makeManager(fileURL("b/index.html"));
    auto again = makeManager(fileURL("a/index.html"));
    EXPECT_NE(a->localBasePath(), b->localBasePath());
    EXPECT_EQ(a->localBasePath(), again->localBasePath());
    EXPECT_EQ(fs::path(a->localBasePath()).parent_path(), insertion.path());
    EXPECT_EQ(fs::path(a->localBasePath()).filename().string().size(), 32u);
}

TEST_F(CacheManagerTest, CancellingFailsWithoutAnErrorAndRemovesTheFolder) {
    root.write("files/cancel/index.html", "<html manifest=\"app.appcache\"></html>");
    root.write("files/cancel/app.appcache", "CACHE MANIFEST\n");
    auto manager = makeManager(fileURL("cancel/index.html"));
    Recorder recorder;
    manager->setDelegate(recorder.delegate);
    manager->cacheCreative();
    manager->cancelFileCaching();
    // The second call must have no effect of its own: the test counts one outcome after the queue
    // has emptied, not one for each call.
    manager->cancelFileCaching();
    manager->fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
    loop.runPending();
    ASSERT_EQ(recorder.calls(), 1u);
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_FALSE(recorder.failures[0].has_value());
    EXPECT_FALSE(fs::exists(manager->localBasePath()));
}

// Statuses and timing the fixture server does not offer: a loopback server with handlers.
class CacheManagerLoopbackTest : public CacheManagerTest {
  protected:
    LoopbackServer http;

    // The handler runs later on a server thread, when the arguments of this call are gone, so it
    // holds copies of body and status. With an empty body set_content is skipped, and a 204 goes
    // out without content or content type.
    void serve(const std::string& path, std::string body, int status = 200) {
        http.onGet(path, [body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (!body.empty()) res.set_content(body, "text/plain");
        });
    }
};

// Not all 2xx statuses are treated alike. A 204 has no body but still has to leave a file, since
// the manifest lists it. A 208 fails the creative although it does carry a body, and its status
// becomes the error code.
TEST_F(CacheManagerLoopbackTest, StoresA204AsAnEmptyFileAndFailsOnA208) {
    serve("/c/index.html", "<html manifest=\"app.appcache\"></html>");
    serve("/c/app.appcache", "CACHE MANIFEST\nempty.txt\n");
    serve("/c/empty.txt", "", 204);
    {
        const std::string url = http.url("/c/index.html");
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
        const fs::path stored = insertion / digest(url) / "empty.txt";
        ASSERT_TRUE(fs::is_regular_file(stored));
        EXPECT_EQ(fs::file_size(stored), 0u);
    }
    serve("/d/index.html", "<html manifest=\"app.appcache\"></html>");
    serve("/d/app.appcache", "CACHE MANIFEST\nreported.txt\n");
    serve("/d/reported.txt", "already reported", 208);
    {
        const std::string url = http.url("/d/index.html");
        auto manager = makeManager(url);
        Recorder recorder;
        cache(*manager, recorder);
        ASSERT_EQ(recorder.failures.size(), 1u);
        ASSERT_TRUE(recorder.failures[0].has_value());
        EXPECT_EQ(recorder.failures[0]->code(), 208);
        ASSERT_TRUE(recorder.failures[0]->underlyingError());
        EXPECT_EQ(recorder.failures[0]->underlyingError()->localizedDescription(),
                  "Server returned an error 208 : <" + http.url("/d/reported.txt") + ">");
        EXPECT_FALSE(fs::exists(insertion / digest(url)));
    }
}

// Sets the delegate and starts the manager by hand instead of using cache(), because the files
// must be counted at the moment success is reported. cache() would first drain the queue and hide
// a report that came too early.
TEST_F(CacheManagerLoopbackTest, DownloadsResourcesInParallelAndCountsEveryOne) {
    constexpr int kResources = 12;
    std::string manifest = "CACHE MANIFEST\n";
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int maxInFlight = 0;
    for (int i = 0; i < kResources; ++i) {
        const std::string name = "r" + std::to_string(i) + ".js";
        manifest += name + "\n";
        // The counters are captured by reference and shared by all handlers under the mutex. The
        // name is copied because the loop variable is gone by the time a request arrives.
        http.onGet("/p/" + name, [&, name](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++inFlight;
            // The highest value never falls, so once two downloads have overlapped, later answers
            // go out at once. The wait releases the lock, which lets a second handler get in and
            // raise the count. A cache that fetched one file after another would be held for 2
            // seconds on each of the 12, 24 in all, and run past kBound.
            maxInFlight = std::max(maxInFlight, inFlight);
            changed.notify_all();
            // A slow server: each answer waits (with a bound) until another download is running too.
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return maxInFlight >= 2; });
            --inFlight;
            res.set_content("// " + name, "application/javascript");
        });
    }
    serve("/p/index.html", "<html manifest=\"app.appcache\"></html>");
    serve("/p/app.appcache", manifest);
    const std::string url = http.url("/p/index.html");
    auto manager = makeManager(url);
    Recorder recorder;
    manager->setDelegate(recorder.delegate);
    manager->cacheCreative();
    ASSERT_TRUE(loop.runUntil([&] { return recorder.calls() > 0; }, kBound));
    // Success is reported only once every file is on disk.
    EXPECT_EQ(filesUnder(insertion / digest(url)).size(), static_cast<std::size_t>(kResources + 2));
    manager->fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
    loop.runPending();
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    EXPECT_EQ(recorder.calls(), 1u);
    EXPECT_GE(maxInFlight, 2);
    // The count of files still to come has run down, and the observer of the queue is gone too, so
    // nothing is left that could report the creative again.
    EXPECT_LT(manager->numberOfFiles(), 1);
    EXPECT_FALSE(manager->isOperationCountObserverRegistered());
}

TEST_F(CacheManagerLoopbackTest, ACreativesFilesShareAsManyConnectionsAsTheQueueRunsAtOnce) {
    // A server that keeps connections open: a cache fetching every file on a connection of its own
    // would show here as one client port per file.
    LoopbackServer keeping({.threads = 16, .keepAlive = true});
    constexpr int kResources = 24, kWidth = 3;
    std::string manifest = "CACHE MANIFEST\n";
    for (int i = 0; i < kResources; ++i) {
        const std::string name = "r" + std::to_string(i) + ".js";
        manifest += name + "\n";
        keeping.onGet("/k/" + name, [name](const httplib::Request&, httplib::Response& res) {
            res.set_content("// " + name, "application/javascript");
        });
    }
    keeping.onGet("/k/index.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html manifest=\"app.appcache\"></html>", "text/html");
    });
    // The manifest is captured by reference; it is complete before the first request because the
    // loop above has ended by then.
    keeping.onGet("/k/app.appcache", [&manifest](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "text/cache-manifest");
    });
    const std::string url = keeping.url("/k/index.html");
    auto manager = makeManager(url);
    // Set before caching starts, so the width applies to the creative's operations from the first
    // one on.
    manager->fileCacherOperationQueue().setMaxConcurrentOperationCount(kWidth);
    Recorder recorder;
    cache(*manager, recorder);
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    EXPECT_EQ(filesUnder(insertion / digest(url)).size(), static_cast<std::size_t>(kResources + 2));
    const auto requests = keeping.requests();
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(kResources + 2));
    // Connections open at the same time have different client ports, so the number of distinct
    // ports counts the connections used. With at most 3 operations at once and connections reused,
    // the 26 requests need no more than 3.
    std::set<std::string> ports;
    for (const auto& r : requests) ports.insert(r.header("REMOTE_PORT"));
    EXPECT_LE(ports.size(), static_cast<std::size_t>(kWidth));
}

// Two missing files may fail at nearly the same time while a third is still being downloaded. Only
// one failure may be reported, and the late answer must not bring the removed folder back.
TEST_F(CacheManagerLoopbackTest, ReportsAFailureOnceAndWritesNothingAfterIt) {
    serve("/f/index.html", "<html manifest=\"app.appcache\"></html>");
    serve("/f/app.appcache", "CACHE MANIFEST\nslow.css\nmissing-1.css\nmissing-2.css\n");
    std::atomic<bool> slowStarted{false};
    http.onGet("/f/slow.css", [&](const httplib::Request&, httplib::Response& res) {
        slowStarted = true;
        http.holdUntilReleased(std::chrono::seconds(10));
        res.set_content("late", "text/css");
    });
    for (const char* missing : {"/f/missing-1.css", "/f/missing-2.css"}) {
        // Waits up to 500 times 10 ms, about 5 seconds, for the slow download to begin. This stays
        // below the 10 seconds for which the slow answer is held, so the failure comes while that
        // download is still open.
        http.onGet(missing, [&](const httplib::Request&, httplib::Response& res) {
            // Fail only once the slow file is being downloaded.
            for (int i = 0; i < 500 && !slowStarted.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.status = 404;
        });
    }
    const std::string url = http.url("/f/index.html");
    auto manager = makeManager(url);
    // Wide enough for all three resources to run together; on a queue of width 1 the held file
    // would keep the missing ones from being requested.
    manager->fileCacherOperationQueue().setMaxConcurrentOperationCount(4);
    Recorder recorder;
    manager->setDelegate(recorder.delegate);
    manager->cacheCreative();
    ASSERT_TRUE(loop.runUntil([&] { return recorder.calls() > 0; }, kBound));
    EXPECT_FALSE(fs::exists(insertion / digest(url)));
    EXPECT_TRUE(slowStarted.load());
    // Released only after the failure has been seen and the folder found gone, which makes the
    // slow answer arrive late by construction. The checks are then repeated once the queue has
    // emptied.
    http.releaseHeld();
    manager->fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
    loop.runPending();
    EXPECT_EQ(recorder.calls(), 1u);
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0]->code(), 404);
    // The slow file arrived after the failure and was not written: the folder stays gone.
    EXPECT_FALSE(fs::exists(insertion / digest(url)));
}

// Stops the caching halfway and looks at the disk. Once slow.css is requested, the index and the
// manifest have already been fetched, as the manifest is what names that file, yet the final
// folder must not exist.
TEST_F(CacheManagerLoopbackTest, ShowsTheCreativeFolderOnlyOnceComplete) {
    serve("/s/index.html", "<html manifest=\"app.appcache\"></html>");
    serve("/s/app.appcache", "CACHE MANIFEST\nfast.css\nslow.css\n");
    serve("/s/fast.css", "fast");
    std::atomic<bool> slowStarted{false};
    http.onGet("/s/slow.css", [&](const httplib::Request&, httplib::Response& res) {
        slowStarted = true;
        // The flag is set first and the empty task posted second, so when the main loop turns, the
        // waiting predicate finds the flag already true.
        RunLoop::main().post([] {});
        http.holdUntilReleased(std::chrono::seconds(10));
        res.set_content("slow", "text/css");
    });
    const std::string url = http.url("/s/index.html");
    auto manager = makeManager(url);
    Recorder recorder;
    manager->setDelegate(recorder.delegate);
    manager->cacheCreative();
    ASSERT_TRUE(loop.runUntil([&] { return slowStarted.load(); }, kBound));
    EXPECT_FALSE(fs::exists(insertion / digest(url)));
    // From here the last file can arrive. The success that follows must find all four files in the
    // final folder.
    http.releaseHeld();
    ASSERT_TRUE(loop.runUntil([&] { return recorder.calls() > 0; }, kBound));
    ASSERT_EQ(recorder.finished.size(), 1u) << recorder.describe();
    EXPECT_EQ(filesUnder(insertion / digest(url)),
              (std::set<std::string>{"index.html", "app.appcache", "fast.css", "slow.css"}));
}
