// Remote error reports: sampling weights, the report URL and its hourly key, sampling with a fixed
// random source, and one report sent to a loopback error handler.

#include "lib/adserver/VLMRemoteErrorHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "platform/Digest.h"
#include "platform/Http.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

namespace {

// setNow takes seconds counted from this date, while the tests think in Unix seconds; setUnixNow
// subtracts it, so 1392368700 becomes 414061500.
constexpr double kReferenceDateUnix = 978307200.0;
constexpr double kValentines0905 = 1392368700.0;  // 2014-02-14 09:05:00 UTC
const std::string kPhrase = "TestPhrase123";
const std::string kAdCall = "http://127.0.0.1:9/call2/pubmj/1000/2000/3000/M/410227200/age=30;gender=m/";

// The query members of a URL in order, as (name, value as written).
std::vector<std::pair<std::string, std::string>> members(const VLMURL& url) {
    std::vector<std::pair<std::string, std::string>> result;
    const std::string query = url.query().value_or("");
    std::size_t start = 0;
    // The "<=" lets an empty last piece count as a member, so a trailing "&" shows up as an extra
    // pair instead of vanishing. An empty or missing query likewise yields one pair of empty
    // strings. After the last piece start is size + 1, which ends the loop.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        // Only the first "=" splits; a later one stays in the value, so "a=b=c" reads as (a, b=c).
        const std::size_t eq = piece.find('=');
        result.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
        start = end + 1;
    }
    return result;
}

// Gives the first match when a name occurs twice. The marker for a missing name keeps it apart
// from a member that is present with an empty value.
std::string member(const VLMURL& url, const std::string& name) {
    for (const auto& [n, v] : members(url))
        if (n == name) return v;
    return "<absent>";
}

class RemoteErrorHelperTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        setAdvertisingIdentifier("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
        setUserAgent("Agent/1.0 (Test)");
        setUnixNow(kValentines0905);
        vlm::settings().errorHandlerSharedPhrase = kPhrase;
        // The sink captures this fixture and appends to its logLines_, so TearDown must put the
        // previous sink back before the fixture is destroyed.
        previousSink_ = VLMLogger::setSink([this](const std::string& line) { logLines_.push_back(line); });
    }
    void TearDown() override {
        // Waits, for at most ten seconds, until open connections have ended, so that a report
        // still under way finishes under this test's sink and settings and does not run on into
        // the next test.
        vlm::platform::RunLoop::main().runUntil([] { return vlm::platform::activeConnectionCount() == 0; },
                                                std::chrono::seconds(10));
        VLMLogger::setSink(previousSink_);
        // A source installed by a test may hold references to that test's locals, as the counters
        // in the sampling test do, so it must be replaced before another test draws.
        vlm::platform::setRandomSource({});
        // The settings outlive the fixture. NoAddressSendsNothingAndSaysSo relies on finding this
        // address empty.
        vlm::settings().errorHandlerBaseURL.clear();
        vlm::settings().errorHandlerSharedPhrase.clear();
        DeviceFixture::TearDown();
    }

    void setUnixNow(double unixSeconds) { setNow(unixSeconds - kReferenceDateUnix); }
    // Every draw gives the same value. Zero is divisible by any weight, so setRandom(0) makes each
    // error with a non-zero weight go out.
    void setRandom(std::uint32_t value) {
        vlm::platform::setRandomSource([value] { return value; });
    }
    // Runs the loop until every report has reached the server (or the bound passes).
    bool waitForReports(vlm::test::LoopbackServer& server, std::size_t count) {
        // Waiting for the connections to close as well as for the count means that surplus reports
        // have ended too, so an exact check of requestCount() afterwards is meaningful.
        return vlm::platform::RunLoop::main().runUntil(
            [&] { return server.requestCount() >= count && vlm::platform::activeConnectionCount() == 0; },
            std::chrono::seconds(10));
    }
    bool logged(const std::string& text) const {
        for (const auto& line : logLines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> logLines_;
    VLMLogger::Sink previousSink_;
};

// A weight of 0 means never reported, and N means one draw in N. The domain decides first: code 6
// weighs 1000 in VLMDomainError but 0 in the URL domain. The match is case-sensitive, an unknown
// domain gives 0, and codes without a weight of their own in a known domain, such as 42 or -1,
// give 100.
TEST_F(RemoteErrorHelperTest, SamplingWeightsByDomainAndCode) {
    struct Case {
        const char* domain;
        long code;
        int weight;
    } cases[] = {
        {"VLMDomainError", 0, 100},
        {"VLMDomainError", 1, 0},
        {"VLMDomainError", 2, 100},
        {"VLMDomainError", 3, 10},
        {"VLMDomainError", 4, 100},
        {"VLMDomainError", 5, 100},
        {"VLMDomainError", 6, 1000},
        {"VLMDomainError", 7, 0},
        {"VLMDomainError", 8, 10},
        {"VLMDomainError", 9, 10},
        {"VLMDomainError", 13, 10},
        {"VLMDomainError", 14, 100},
        {"VLMDomainError", 100, 100},
        {"VLMDomainError", 101, 10},
        {"VLMDomainError", -1, 100},
        {"VLMCacheManagementError", 1, 0},
        {"VLMCacheManagementError", 6, 1000},
        {"VLMFileCachingError", 7, 0},
        {"VLMFileCachingError", 12, 10},
        {"VLMFileCachingError", 42, 100},
        {kVLMURLErrorDomain, -1001, 0},
        {kVLMURLErrorDomain, 6, 0},
        {"VLMDomainMRAID", 2, 0},
        {"vlmdomainerror", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
        EXPECT_EQ(vlm::detail::remoteErrorSamplingWeight(VLMError(c.domain, c.code, "x")), c.weight);
    }
}

TEST_F(RemoteErrorHelperTest, ReportURLHasEveryMemberInOrder) {
    vlm::settings().errorHandlerBaseURL = "http://errors.example.test";
    const auto url = VLMRemoteErrorHelper::buildURLForMessage(
        "VLMDomainError 6: Missing parameter", VLMURL::parse(kAdCall), "VLMAdViewController", 1000);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString().rfind(
                  "http://errors.example.test/Zurev/ErrorHandler/RemoteErrorHandler.ashx?", 0),
              0u)
        << url->absoluteString();

    std::vector<std::string> names;
    for (const auto& [name, value] : members(*url)) names.push_back(name);
    const std::vector<std::string> expected = {
        "PoolId", "ServerFront", "UserHostAddress", "UserAgent", "Categorie", "Cookies", "RemoteURL",
        "Domain", "Path",        "URLReferrer",     "Weight",    "Key",       "Tmsp",    "Message"};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(member(*url, "PoolId"), "17");
    EXPECT_EQ(member(*url, "ServerFront"), "SDKiOS");
    EXPECT_EQ(member(*url, "UserHostAddress"),
              VLMRemoteErrorHelper::URLEncode(VLMConfiguration::IPAddress()));
    EXPECT_EQ(member(*url, "UserAgent"), "iPhone5,2%20-%20Agent/1.0%20(Test)");
    EXPECT_EQ(member(*url, "Categorie"), "SDKiOS%204.4.1%20unknownrevision");
    EXPECT_EQ(member(*url, "Cookies"), "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    // The ad call's "=" must not read as the start of a member's value on the server.
    EXPECT_EQ(member(*url, "RemoteURL"),
              "http://127.0.0.1:9/call2/pubmj/1000/2000/3000/M/410227200/age%3D30;gender%3Dm/");
    EXPECT_EQ(member(*url, "Domain"), "MobileSDK");
    EXPECT_EQ(member(*url, "Path"), "VLMAdViewController");
    EXPECT_EQ(member(*url, "URLReferrer"), "My%20App");
    EXPECT_EQ(member(*url, "Weight"), "1000");
    EXPECT_EQ(member(*url, "Key"), "0acbf821f6d6ccba854eca251de5db9f");
    EXPECT_EQ(member(*url, "Tmsp"), "1392368700.000000");
    EXPECT_EQ(member(*url, "Message"), "VLMDomainError%206:%20Missing%20parameter");
}

TEST_F(RemoteErrorHelperTest, AbsentValuesReadNullAndTrailingSlashIsDropped) {
    vlm::settings().errorHandlerBaseURL = "http://errors.example.test/";
    // Both names have to go: with either one left, the report could still find an app name for
    // URLReferrer.
    vlm::settings().infoDictionary.erase("CFBundleDisplayName");
    vlm::settings().infoDictionary.erase("CFBundleName");
    setAdvertisingIdentifier(std::nullopt);
    const auto url = VLMRemoteErrorHelper::buildURLForMessage("m", std::nullopt, "VLMAdViewController", 10);
    ASSERT_TRUE(url);
    // Joining the base and the handler path unchanged would give a path starting with "//Zurev".
    EXPECT_EQ(url->path(), "/Zurev/ErrorHandler/RemoteErrorHandler.ashx");
    EXPECT_EQ(member(*url, "RemoteURL"), "(null)");
    EXPECT_EQ(member(*url, "URLReferrer"), "(null)");
}

TEST_F(RemoteErrorHelperTest, KeyChangesWithHourAndDayOfYear) {
    // Each expected digest is the MD5 of "#<hour>#<day>#TestPhrase123".
    struct Case {
        double unixSeconds;
        const char* digestedPrefix;
        const char* key;
    } cases[] = {
        {kValentines0905, "#9#45#", "0acbf821f6d6ccba854eca251de5db9f"},
        {1388534430.0, "#0#1#", "7ce62be2a76dc81a914bbb21e2694073"},     // 2014-01-01 00:00:30
        {1356998340.0, "#23#366#", "2ab43a253d319991f6204d659e2222fb"},  // 2012-12-31 23:59:00, leap year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digestedPrefix);
        setUnixNow(c.unixSeconds);
        EXPECT_EQ(VLMRemoteErrorHelper::buildErrorAPIKey(), c.key);
    }
    // The next hour gives another key.
    setUnixNow(kValentines0905 + 3600);
    EXPECT_NE(VLMRemoteErrorHelper::buildErrorAPIKey(), "0acbf821f6d6ccba854eca251de5db9f");
}

TEST_F(RemoteErrorHelperTest, MessageIsCutAt200CharactersBeforeEncoding) {
    const std::string long250(250, 'a');
    EXPECT_EQ(VLMRemoteErrorHelper::buildMessage(long250), std::string(200, 'a'));
    EXPECT_EQ(VLMRemoteErrorHelper::buildMessage(std::string(200, 'b')), std::string(200, 'b'));
    EXPECT_EQ(VLMRemoteErrorHelper::buildMessage("short message"), "short%20message");
    // Characters, not bytes: 199 letters and two "é" keep the first "é" whole.
    const std::string accented = std::string(199, 'c') + "\xC3\xA9\xC3\xA9";
    // The text has 201 characters but 203 bytes. Cutting at 200 bytes would keep only the first
    // byte of the first "é" and send a broken UTF-8 sequence.
    EXPECT_EQ(VLMRemoteErrorHelper::buildMessage(accented), std::string(199, 'c') + "%C3%A9");
    // The cut comes before encoding: 200 spaces become 600 characters of escapes.
    EXPECT_EQ(VLMRemoteErrorHelper::buildMessage(std::string(250, ' ')).size(), 600u);
}

// The characters that would change how a query is read are escaped: "&", "=", "+", "#" and "%".
// Left as it is, "a&Weight=1" would add a second Weight member to the report. Text outside ASCII
// is escaped byte by byte, so "é" becomes two escapes.
TEST_F(RemoteErrorHelperTest, URLEncodeKeepsPunctuationButNotQuerySeparators) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a b", "a%20b"},
        {"/path?x:y@z;,()!$*'~._-", "/path?x:y@z;,()!$*'~._-"},
        {"a&Weight=1", "a%26Weight%3D1"},
        {"1+1#frag", "1%2B1%23frag"},
        {"100% \"quoted\" <tag>", "100%25%20%22quoted%22%20%3Ctag%3E"},
        {"caf\xC3\xA9", "caf%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(VLMRemoteErrorHelper::URLEncode(c.in), c.out);
    }
}

TEST_F(RemoteErrorHelperTest, NoAddressSendsNothingAndSaysSo) {
    // A draw of 0 passes the sampling for weight 1000, so the missing address is the only thing
    // left that can stop the report.
    setRandom(0);
    const std::size_t before = vlm::platform::activeConnectionCount();
    VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 6, "Missing parameter"), VLMURL::parse(kAdCall),
                                   "VLMAdViewController");
    EXPECT_EQ(vlm::platform::activeConnectionCount(), before);
    EXPECT_FALSE(VLMRemoteErrorHelper::buildURLForMessage("m", std::nullopt, "c", 10));
    EXPECT_TRUE(logged("error handler address is not set"));
}

TEST_F(RemoteErrorHelperTest, SamplingSendsWhenTheDrawIsDivisibleByTheWeight) {
    vlm::test::LoopbackServer server;
    vlm::settings().errorHandlerBaseURL = server.baseURL();

    // Draws 0, 1, 2, ...: with weight 10 exactly one failure in ten is reported.
    std::uint32_t next = 0;
    vlm::platform::setRandomSource([&next] { return next++; });
    for (int i = 0; i < 50; ++i)
        VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 3, "Unreadable"), VLMURL::parse(kAdCall),
                                       "VLMAdViewController");
    // Each call draws exactly once. Draws 0, 10, 20, 30 and 40 are divisible by 10, which gives
    // the five reports awaited next.
    EXPECT_EQ(next, 50u);
    ASSERT_TRUE(waitForReports(server, 5));
    EXPECT_EQ(server.requestCount(), 5u);

    // A draw not divisible by 1000 sends nothing; errors that are never reported draw nothing.
    server.clearRequests();
    setRandom(999);
    VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 6, "Missing"), std::nullopt, "c");
    std::uint32_t draws = 0;
    // This source returns 0, which would send any report with a non-zero weight; a draw count that
    // stays at 0 therefore shows that weight 0 is settled before sampling.
    vlm::platform::setRandomSource([&draws] {
        ++draws;
        return 0u;
    });
    VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 1, "No ad"), std::nullopt, "c");
    VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 7, "No offline ad"), std::nullopt, "c");
    VLMRemoteErrorHelper::logError(VLMError(kVLMURLErrorDomain, VLMURLErrorTimedOut, "Timed out"),
                                   std::nullopt, "c");
    EXPECT_EQ(draws, 0u);
    // A weight of zero passed straight in is refused rather than divided by.
    VLMRemoteErrorHelper::logMessage("m", std::nullopt, "c", 0);
    // The loop has not run since the last calls, so a report just begun might not have reached the
    // server yet. The open connection would give it away, which is why both counts are checked.
    EXPECT_EQ(vlm::platform::activeConnectionCount(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RemoteErrorHelperTest, ReportReachesTheErrorHandlerOnce) {
    vlm::test::LoopbackServer server;
    server.onGet(vlm::detail::kRemoteErrorHandlerPath,
                 [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    vlm::settings().errorHandlerBaseURL = server.baseURL();
    setRandom(0);

    VLMRemoteErrorHelper::logError(VLMError("VLMDomainError", 6, "Missing parameter & more"),
                                   VLMURL::parse(kAdCall), "VLMAdViewController");
    ASSERT_TRUE(waitForReports(server, 1));
    // The 500 answer ended the only connection: nothing is retried.
    EXPECT_EQ(vlm::platform::activeConnectionCount(), 0u);
    ASSERT_EQ(server.requestCount(), 1u);

    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, vlm::detail::kRemoteErrorHandlerPath);
    EXPECT_EQ(request.header("User-Agent"), "Agent/1.0 (Test)");
    // The server records only the path and query, so the base is put back in front to parse it as
    // a full URL.
    const auto sent = VLMURL::parse(server.baseURL() + request.target);
    ASSERT_TRUE(sent);
    EXPECT_EQ(member(*sent, "Message"), "VLMDomainError%206:%20Missing%20parameter%20%26%20more");
    EXPECT_EQ(member(*sent, "Weight"), "1000");
    // An unescaped "&" in the message would have split off a fifteenth member.
    EXPECT_EQ(members(*sent).size(), 14u);

    // The shared phrase is a secret: no log line carries it.
    EXPECT_FALSE(logged(kPhrase));
}

}  // namespace
