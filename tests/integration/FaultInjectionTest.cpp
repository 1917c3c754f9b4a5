// Faults injected end to end: the library's ad call, creative cache and pixel store against a
// loopback server that misbehaves on purpose, damaged user-defaults files and a full file system.
// Each fault gives its error, the process keeps a bounded amount of memory, and nothing is left
// stored half-way.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/PropertyList.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "support/DeviceFixture.h"
#include "support/MisbehavingServer.h"
#include "support/TempDir.h"
#include "vlm/platform/RunLoop.h"

namespace fs = std::filesystem;
using vlm::platform::RunLoop;
using vlm::test::MisbehavingServer;
using Fault = MisbehavingServer::Fault;

namespace {

constexpr auto kBound = std::chrono::seconds(20);

const std::string kAd = R"({"ad": {"insertionId": "1", "creativeurl": "http://127.0.0.1/x.png",
    "portraitWidth": "320", "portraitHeight": "50"}})";

// Resident memory of this process, in bytes.
long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What the request manager told its delegate.
struct Outcome {
    int calls = 0;
    std::shared_ptr<VLMAd> ad;
    std::optional<VLMError> error;
    std::shared_ptr<VLMAdDownloaderDelegate> delegate = std::make_shared<VLMAdDownloaderDelegate>();

    Outcome() {
        delegate->adDownloaderDidFinishDownloadingAdForPrefetching = [this](const std::shared_ptr<VLMAd>& a,
                                                                            bool) {
            ++calls;
            ad = a;
        };
        delegate->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd =
            [this](const VLMAd::MediationAdList&, const std::shared_ptr<VLMAd>& a) {
                ++calls;
                ad = a;
            };
        delegate->adDownloaderDidFailDownloadingAdForPrefetching = [this](bool, const VLMError& e) {
            ++calls;
            error = e;
        };
    }
};

class FaultInjectionTest : public vlm::test::DeviceFixture {
  protected:
    MisbehavingServer server;
    RunLoop& loop = RunLoop::main();

    void SetUp() override {
        DeviceFixture::SetUp();
        VLMConfiguration::sharedInstance().setSiteID(1000, server.baseURL());
    }
    void TearDown() override {
        server.stop();
        loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        loop.runPending();
        DeviceFixture::TearDown();
    }

    // The path prefix of the ad call of placement `page`-1.
    std::string adCallPrefix(const std::string& page) const { return "/call2/pubmj/1000/" + page + "/1/"; }
};

}  // namespace

// Every fault of the answer to an ad call ends the load with one error and no ad.
TEST_F(FaultInjectionTest, AdCallAnswersThatFailMidWayGiveOneErrorAndNoAd) {
    const std::string deep = R"({"ad": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* page;
        MisbehavingServer::Route route;
        const char* domain;
        std::set<long> codes;
    };
    const std::vector<Case> cases = {
        {"truncated", {Fault::TruncatedBody, kAd}, kVLMURLErrorDomain, {VLMURLErrorNetworkConnectionLost}},
        {"reset", {Fault::ResetAfterHeaders, kAd}, kVLMURLErrorDomain, {VLMURLErrorNetworkConnectionLost}},
        // Not HTTP at all. libcurl calls it an unsupported protocol; a bad server answer is the
        // clearer error, and either is accepted here.
        {"garbage",
         {Fault::Garbage, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"},
         kVLMURLErrorDomain,
         {VLMURLErrorUnsupportedURL, VLMURLErrorBadServerResponse}},
        {"redirects", {Fault::RedirectLoop}, kVLMURLErrorDomain, {VLMURLErrorHTTPTooManyRedirects}},
        // Unreadable answers (error 3).
        {"utf8",
         {Fault::Answer,
          R"({"ad": {"insertionId": "1", "adtext": ")" + std::string("\xff\xfe\xc3(") + R"("}})"},
         kVLMDomainError,
         {3}},
        {"deep", {Fault::Answer, deep}, kVLMDomainError, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        server.route(adCallPrefix(c.page), c.route);
        Outcome outcome;
        auto manager = std::make_shared<VLMRequestManager>();
        manager->setDelegate(outcome.delegate);
        manager->fetchAdWithFormatId(1, c.page, true, std::nullopt, -1, false);
        ASSERT_TRUE(loop.runUntil([&] { return outcome.calls > 0; }, kBound));
        loop.runPending();
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.ad, nullptr);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), c.domain);
        EXPECT_TRUE(c.codes.contains(outcome.error->code())) << outcome.error->code();
        EXPECT_FALSE(manager->hasCompleteCallTimer());
    }
}

// A server that never finishes (no answer at all, or a body without end) is ended by the load's
// time-out, and the endless body does not grow the process without bound meanwhile.
TEST_F(FaultInjectionTest, ServersThatNeverFinishAreEndedByTheLoadsTimeOut) {
    server.route(adCallPrefix("silent"), {Fault::NeverAnswers});
    server.route(adCallPrefix("endless"), {Fault::EndlessBody});
    for (const char* page : {"silent", "endless"}) {
        SCOPED_TRACE(page);
        const auto before = residentBytes();
        Outcome outcome;
        auto manager = std::make_shared<VLMRequestManager>();
        manager->setDelegate(outcome.delegate);
        manager->fetchAdWithFormatId(1, page, true, std::nullopt, 5, false);
        const auto requests = server.requestCount();
        ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() > requests; }, kBound));
        if (std::string(page) == "endless") {
            ASSERT_TRUE(
                loop.runUntil([&] { return server.streamedBytes() > (std::size_t{1} << 20); }, kBound));
        }
        EXPECT_EQ(outcome.calls, 0);
        loop.advanceBy(vlm::platform::seconds(5));
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), kVLMDomainError);
        EXPECT_EQ(outcome.error->code(), 5);
        // The connection is gone: nothing more is read, nothing more is reported.
        ASSERT_TRUE(loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_LT(residentBytes() - before, 128ll << 20);
    }
}

namespace {

class CacheFaultTest : public FaultInjectionTest {
  protected:
    vlm::test::TempDir insertion{"vlm-fault-insertion"};

    // Caches the creative whose index is at `path` and returns the failure, if any.
    std::optional<VLMError> cache(const std::string& indexPath, const fs::path& folder, bool& failed) {
        auto manager =
            std::make_shared<VLMCacheManager>(folder.string(), *VLMURL::parse(server.url(indexPath)));
        auto delegate = std::make_shared<VLMCacheManagerDelegate>();
        std::mutex mutex;
        int calls = 0;
        std::optional<VLMError> error;
        failed = false;
        delegate->didFinishCachingCreativeAtURL = [&](const VLMURL&) {
            std::lock_guard lock(mutex);
            ++calls;
            RunLoop::main().post([] {});
        };
        delegate->didFailCachingWithError = [&](const std::optional<VLMError>& e) {
            std::lock_guard lock(mutex);
            ++calls;
            failed = true;
            error = e;
            RunLoop::main().post([] {});
        };
        manager->setDelegate(delegate);
        manager->cacheCreative();
        EXPECT_TRUE(loop.runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return calls > 0;
            },
            kBound));
        manager->fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
        loop.runPending();
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, 1);
        return error;
    }

    // Serves a creative under /<name>/: an index naming its manifest, the manifest listing
    // style.css and `resource`, and style.css.
    void creative(const std::string& name, MisbehavingServer::Route resource,
                  MisbehavingServer::Route manifest = {}) {
        server.route("/" + name + "/index.html",
                     {Fault::Answer, "<html manifest=\"app.appcache\"><body>ad</body></html>", "text/html"});
        if (manifest.body.empty() && manifest.fault == Fault::Answer)
            manifest = {Fault::Answer, "CACHE MANIFEST\nstyle.css\nresource.bin\n", "text/cache-manifest"};
        server.route("/" + name + "/app.appcache", manifest);
        server.route("/" + name + "/style.css", {Fault::Answer, "body{}", "text/css"});
        server.route("/" + name + "/resource.bin", resource);
    }
};

}  // namespace

// A creative whose files fail mid-way is not stored at all: the folder goes with the failure.
TEST_F(CacheFaultTest, CreativeWhoseFilesFailMidWayIsNotStoredHalf) {
    const std::string payload(64 * 1024, 'x');
    struct Case {
        const char* name;
        MisbehavingServer::Route resource;
        MisbehavingServer::Route manifest;
    };
    const std::vector<Case> cases = {
        {"truncated", {Fault::TruncatedBody, payload, "application/octet-stream"}, {}},
        {"reset", {Fault::ResetAfterHeaders, payload, "application/octet-stream"}, {}},
        {"garbage", {Fault::Garbage, "\x16\x03\x01 not http"}, {}},
        {"redirects", {Fault::RedirectLoop}, {}},
        {"manifest-truncated",
         {Fault::Answer, payload, "application/octet-stream"},
         {Fault::TruncatedBody, "CACHE MANIFEST\nstyle.css\nresource.bin\n", "text/cache-manifest"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        creative(c.name, c.resource, c.manifest);
        bool failed = false;
        const auto error = cache("/" + std::string(c.name) + "/index.html", insertion.path(), failed);
        EXPECT_TRUE(failed);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), kVLMCacheManagementErrorDomain);
        // Nothing of the creative is left: no folder, no file of it anywhere under the root.
        EXPECT_TRUE(fs::is_empty(insertion.path()))
            << fs::begin(fs::directory_iterator(insertion.path()))->path();
    }
}

// A file system that fills up while a creative is stored fails the caching and leaves nothing.
// It needs a file system of its own that can be filled: a small tmpfs, which only root can mount.
TEST_F(CacheFaultTest, FullFileSystemFailsTheCachingAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
    const fs::path mountPoint = insertion / "small";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    creative("big", {Fault::Answer, std::string(1024 * 1024, 'x'), "application/octet-stream"});
    bool failed = false;
    const auto error = cache("/big/index.html", mountPoint, failed);
    EXPECT_TRUE(failed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kVLMCacheManagementErrorDomain);
    EXPECT_TRUE(fs::is_empty(mountPoint));
    // The space is back: a creative that fits is stored.
    creative("small-one", {Fault::Answer, std::string(16 * 1024, 'y'), "application/octet-stream"});
    const auto second = cache("/small-one/index.html", mountPoint, failed);
    EXPECT_FALSE(failed) << (second ? second->localizedDescription() : "");
}

namespace {

class DamagedDefaultsTest : public vlm::test::DeviceFixture {
  protected:
    vlm::test::TempDir dir{"vlm-damaged-defaults"};
    fs::path path = dir / "user-defaults.plist";

    void TearDown() override {
        RunLoop::main().runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        VLMPixelManager::resetForTesting();
        DeviceFixture::TearDown();
    }
};

std::string binaryPlist(const vlm::platform::PropertyList& value) {
    return value.toBinary().value_or(std::string());
}

}  // namespace

// Whatever state the defaults file is in at start-up, the pixel manager starts, a pixel that
// cannot be delivered is stored and read back, and what the file held is not lost: a damaged
// file is kept aside byte for byte, a sound one keeps the host's own keys.
TEST_F(DamagedDefaultsTest, EveryKindOfDamageLeavesThePendingListWorking) {
    using vlm::platform::PropertyList;
    PropertyList::Dictionary hostKeys;
    hostKeys["host.setting"] = PropertyList("kept");
    PropertyList::Dictionary wrongList = hostKeys;
    wrongList[VLMPixelManager::pendingListKey()] = PropertyList("not a list");
    const std::string sound = binaryPlist(PropertyList(wrongList));

    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nullopt: a folder stands at the path
        bool damaged;                      // kept aside as .damaged
    };
    const std::vector<Case> cases = {
        {"empty file", std::string(), true},
        {"garbage", std::string("\x00\x01\x02\xff garbage", 13), true},
        {"truncated XML", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"),
         true},
        {"truncated binary", sound.substr(0, sound.size() / 2), true},
        {"root is an array", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
         true},
        {"a folder at the path", std::nullopt, true},
        {"pending list is not a list", sound, false},
    };
    vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove_all(path.string() + ".damaged");
        if (c.bytes)
            dir.write("user-defaults.plist", *c.bytes);
        else
            dir.mkdir("user-defaults.plist/inside");

        auto defaults = std::make_shared<vlm::platform::UserDefaults>(path.string());
        VLMPixelManager::setUserDefaults(defaults);
        EXPECT_TRUE(VLMPixelManager::sharedInstance().pendingCountPixelURLs().empty());
        const std::string pixel = "http://127.0.0.1:9/pixel?" + std::to_string(&c - cases.data());
        VLMPixelManager::sharedInstance().callCountPixelURL(VLMURL::parse(pixel));
        VLMPixelManager::sharedInstance().flushPendingList();

        // Read back by a fresh instance, as the next start of the application would.
        VLMPixelManager::setUserDefaults(std::make_shared<vlm::platform::UserDefaults>(path.string()));
        const auto pending = VLMPixelManager::sharedInstance().pendingCountPixelURLs();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].URL, pixel);
        if (c.damaged && c.bytes)
            EXPECT_EQ(vlm::platform::readFile(path.string() + ".damaged"), *c.bytes);
        else if (c.damaged)
            EXPECT_TRUE(fs::is_directory(path.string() + ".damaged/inside"));
        else
            EXPECT_EQ(vlm::platform::UserDefaults(path.string()).object("host.setting"),
                      PropertyList("kept"));
        VLMPixelManager::resetForTesting();
    }
}
