/*
 * Checks the ad call as text: the URL built for a page, the JSON body posted with it, the
 * User-Agent header and the helpers that take URLs and argument strings apart. The fixture sets
 * the site, base URL and clock, and url() and body() make a new manager for each call. What
 * carries over from one call to the next is therefore in shared objects such as the configuration,
 * whose master timestamp several tests follow. Expected texts are mostly written out in full, so a
 * change in order, escaping or separators shows up.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "platform/ClassRegistry.h"
#include "platform/Locale.h"
#include "platform/Reachability.h"
#include "support/CommaDecimalLocale.h"
#include "support/DeviceFixture.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::NetworkStatus;
using vlm::platform::Reachability;

namespace {

// Seconds since 2001-01-01 UTC: 13 years with 3 leap days are 4748 days, and 4748 * 86400 =
// 410227200.
constexpr double kNewYear2014 = 410227200;  // 2014-01-01 00:00:00 UTC
// Only a piece of text here: the tests build URLs and requests but do not send them.
const std::string kBase = "http://127.0.0.1:9";
// The user agent used when the engine gives none, as it stands in the path: blanks become %20,
// while parentheses and semicolons stay. The last slash ends the URL.
const std::string kUserAgentPath =
    "Mozilla/5.0%20(iPhone;%20U;%20CPU%20OS%207_0%20like%20Mac%20OS%20X;%20en-us)/";

class AdCallTest : public vlm::test::DeviceFixture {
  protected:
    // The expected URLs rest on these values: 1000 is the segment after "pubmj", and the clock
    // gives the timestamp 410227200.
    void SetUp() override {
        DeviceFixture::SetUp();
        VLMConfiguration::sharedInstance().setSiteID(1000, kBase);
        setNow(kNewYear2014);
    }
    std::string url(const std::string& page, int format, bool master, std::optional<std::string> target) {
        auto u = VLMURLManager().URLWithPageID(page, format, master, target);
        return u ? u->absoluteString() : "<none>";
    }
    // The 12 characters cut off are "jsonMessage="; the rest must be valid JSON, or parse throws
    // and the test fails.
    nlohmann::json body(bool prefetch = false) {
        VLMRequestManager manager;
        manager.setPrefetch(prefetch);
        const std::string data = manager.postData();
        EXPECT_EQ(data.rfind("jsonMessage=", 0), 0u) << data;
        return nlohmann::json::parse(data.substr(12));
    }
};

TEST_F(AdCallTest, WorkedExample) {
    setAdvertisingIdentifier("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", true);
    // An accuracy of -1 does not keep the position out of the body: both coordinates are expected
    // below.
    VLMConfiguration::sharedInstance().setCoordinate({48.8566, 2.3522}, -1);
    // The class names are what put the SDKs in the body's list: MMSDK gives 100 and InMobi gives
    // 200.
    vlm::platform::ClassRegistry::shared().registerClass("MMSDK");
    vlm::platform::ClassRegistry::shared().registerClass("InMobi");

    auto u = VLMURLManager().URLWithPageID("2000", 3000, true, "age=30;gender=m");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->absoluteString(), kBase +
                                       "/call2/pubmj/1000/2000/3000/M/410227200/age=30;gender=m/"
                                       "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/" +
                                       kUserAgentPath);

    VLMRequestManager manager;
    const std::string data = manager.postData();
    const auto request = manager.adRequestWithURL(*u, data);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, data);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].first, "User-Agent");
    // The header carries the user agent with its blanks, unlike the escaped form at the end of the
    // URL.
    EXPECT_EQ(request.headers[0].second, "Mozilla/5.0 (iPhone; U; CPU OS 7_0 like Mac OS X; en-us)");

    EXPECT_EQ(body(), nlohmann::json::parse(R"({
        "latitude": "48.8566", "longitude": "2.3522", "connexion": "wifi", "tracking": true,
        "language": "fr", "version": "4.4.1", "rev": "unknownrevision", "platform": "iPhone5,2",
        "prefetch": false, "appname": "My App", "mediationsdks": [100, 200]})"));
    // Compact: no white space outside strings.
    EXPECT_EQ(data.find(": "), std::string::npos);
    // Searching the whole text works because no value here holds such a pair; the comma in
    // "iPhone5,2" has no blank after it.
    EXPECT_EQ(data.find(", "), std::string::npos);

    // One minute later, not master: same timestamp segment, S instead of M.
    setNow(kNewYear2014 + 60);
    EXPECT_EQ(
        url("2000", 3001, false, "age=30;gender=m"),
        kBase +
            "/call2/pubmj/1000/2000/3001/S/410227200/age=30;gender=m/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/" +
            kUserAgentPath);
}

TEST_F(AdCallTest, MasterCallsRenewTheTimestampOthersShareIt) {
    // A non-master call before any master call creates a timestamp.
    EXPECT_NE(url("p", 1, false, std::nullopt).find("/S/410227200/"), std::string::npos);
    // A master call takes the clock's time even though a timestamp exists: 410227200 + 100 =
    // 410227300.
    setNow(kNewYear2014 + 100);
    EXPECT_NE(url("p", 1, true, std::nullopt).find("/M/410227300/"), std::string::npos);
    // The clock moves on to +200, +201 and +202 and the format changes too, yet the segment stays
    // at 410227300: only the master call renewed it.
    for (int i = 0; i < 3; ++i) {
        setNow(kNewYear2014 + 200 + i);
        EXPECT_NE(url("p", 2 + i, false, std::nullopt).find("/S/410227300/"), std::string::npos);
    }
    // The clock reads 410227700.9; rounding would give 410227701 instead of the 410227700
    // expected.
    setNow(kNewYear2014 + 500.9);  // truncated to whole seconds
    EXPECT_NE(url("p", 1, true, std::nullopt).find("/M/410227700/"), std::string::npos);
}

// "(null)" stands where the identifier would be, as none is set. Escaping leaves "/", "=" and ";"
// alone, so the target "a/b" becomes two segments, while a percent sign in the page id becomes
// %25. An absent target leaves its segment empty, hence the two slashes in a row.
TEST_F(AdCallTest, SegmentsAreEscapedAsAWhole) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> target;
        std::string expectedMiddle;
    } cases[] = {
        {"absent target gives an empty segment", "2000", std::nullopt, "/2000/3000/M/410227200//(null)/"},
        {"blank in page id", "a b", "t", "/a%20b/3000/M/410227200/t/(null)/"},
        {"slash in target adds segments", "2000", "a/b", "/2000/3000/M/410227200/a/b/(null)/"},
        {"unsafe characters", "\"%<>", "{x|y}^`\\",
         "/%22%25%3C%3E/3000/M/410227200/%7Bx%7Cy%7D%5E%60%5C/(null)/"},
        {"non-ASCII as UTF-8 bytes", "caf\xc3\xa9", "k=v;w=1", "/caf%C3%A9/3000/M/410227200/k=v;w=1/(null)/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a timestamp, so none depends on what the one before it left.
        VLMConfiguration::sharedInstance().setMasterURLTimestamp(std::nullopt);
        EXPECT_EQ(url(c.page, 3000, true, c.target),
                  kBase + "/call2/pubmj/1000" + c.expectedMiddle + kUserAgentPath);
    }
}

// The base is joined as it is: its own final slash and the one before "call2" both stay.
TEST_F(AdCallTest, BaseURLIsUsedAsGiven) {
    VLMConfiguration::sharedInstance().setBaseURL(kBase + "/");
    EXPECT_EQ(url("p", 1, true, "t").rfind(kBase + "//call2/pubmj/", 0), 0u);
}

// Covers an absent base and an empty one, which must behave alike: no URL and one line in the log
// for each. The calls are master calls, which would otherwise set a timestamp, so its absence
// shows that the base is checked first.
TEST_F(AdCallTest, NoBaseURLGivesNoURLAndAnErrorLineAndLeavesTheTimestamp) {
    std::vector<std::string> lines;
    auto previous = VLMLogger::setSink([&](const std::string& line) { lines.push_back(line); });
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    for (const std::optional<std::string>& base :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        VLMConfiguration::sharedInstance().setBaseURL(base);
        EXPECT_FALSE(VLMURLManager().URLWithPageID("p", 1, true, "t"));
    }
    // The sink writes to a local vector, so the previous one must be back before this test
    // returns.
    VLMLogger::setSink(previous);
    EXPECT_FALSE(VLMConfiguration::sharedInstance().masterURLTimestamp());
    // Stops the test if the count is wrong, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("VLM Error : You must set a baseURL. Use setSiteID:baseURL: to do so."),
              std::string::npos);
}

// The engine's user agent replaces the built-in one in both places: escaped in the path and
// unchanged in the header.
TEST_F(AdCallTest, UserAgentFromTheEngineWhenItHasOne) {
    setUserAgent("Engine/1.0 (X11; Linux x86_64)");
    EXPECT_NE(url("p", 1, true, "t").find("/(null)/Engine/1.0%20(X11;%20Linux%20x86_64)/"),
              std::string::npos);
    VLMRequestManager manager;
    EXPECT_EQ(manager.adRequestWithURL(*VLMURL::parse(kBase), "").header("User-Agent"),
              "Engine/1.0 (X11; Linux x86_64)");
}

TEST_F(AdCallTest, BodyMembersFollowTheDevice) {
    // No position, no identifier service, no network, no mediation library.
    Reachability::shared().setOverride(NetworkStatus::NotReachable);
    auto b = body(true);
    // Unknown values are left out altogether, not written as null; the list of SDKs, by contrast,
    // stays as an empty array.
    for (const char* absent : {"latitude", "longitude", "connexion", "tracking"})
        EXPECT_FALSE(b.contains(absent)) << absent;
    EXPECT_EQ(b["prefetch"], true);
    EXPECT_EQ(b["mediationsdks"], nlohmann::json::array());

    // One coordinate zero: both left out. Cellular. Tracking limited.
    VLMConfiguration::sharedInstance().setCoordinate({48.8566, 0.0}, 10);
    Reachability::shared().setOverride(NetworkStatus::ReachableViaWWAN);
    // With an identifier present, "tracking" is written even when false. It is missing only in the
    // first part, where there was no identifier.
    setAdvertisingIdentifier("00000000-0000-0000-0000-000000000000", false);
    vlm::platform::ClassRegistry::shared().registerClass("InMobi");
    b = body();
    EXPECT_FALSE(b.contains("latitude"));
    EXPECT_EQ(b["connexion"], "cell");
    EXPECT_EQ(b["tracking"], false);
    EXPECT_EQ(b["mediationsdks"], nlohmann::json::array({200}));

    // NaN counts as a position; 16 significant digits at most, trailing zeros dropped.
    VLMConfiguration::sharedInstance().setCoordinate({std::nan(""), -0.1234567890123456789}, 0);
    // NaN differs from zero, so the rule that drops a zero coordinate does not catch it. The
    // longitude's digits 1234567890123456789 are rounded to sixteen, which turns the final 6 into
    // 7.
    b = body();
    EXPECT_EQ(b["latitude"], "nan");
    EXPECT_EQ(b["longitude"], "-0.1234567890123457");
    EXPECT_EQ(vlm::detail::coordinateText(2.50), "2.5");
}

// The body is written without a JSON tree: its bytes must stay those the JSON library writes,
// whatever the host's texts hold (quotes, controls, non-ASCII, invalid UTF-8).
TEST_F(AdCallTest, BodyBytesMatchTheJSONLibrarysCompactForm) {
    setAdvertisingIdentifier("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", false);
    VLMConfiguration::sharedInstance().setCoordinate({48.8566, 2.3522}, -1);
    vlm::platform::ClassRegistry::shared().registerClass("MMSDK");
    vlm::platform::ClassRegistry::shared().registerClass("InMobi");
    const std::string names[] = {"My App",
                                 "",
                                 "quote \" and \\ slash /",
                                 "tab\tnew\nline\r\x01\x1f\x7f",
                                 "caf\xc3\xa9 \xe2\x82\xac",
                                 "bad \xff\xfe utf-8 \xc3",
                                 "\xf0\x9f\x98\x80"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        vlm::settings().infoDictionary["CFBundleDisplayName"] = name;
        // The language takes the same text as the app name, so two members are tested for escaping
        // at once. For the empty name it is "fr" on both sides.
        vlm::settings().preferredLanguages = {name.empty() ? "fr" : name};
        // An ordered object keeps the order of insertion, so the assignments below also fix the
        // order of members in the body. A plain json object would sort them by name.
        nlohmann::ordered_json expected = nlohmann::ordered_json::object();
        expected["latitude"] = "48.8566";
        expected["longitude"] = "2.3522";
        expected["connexion"] = "wifi";
        expected["tracking"] = false;
        expected["language"] = name.empty() ? "fr" : name;
        expected["version"] = "4.4.1";
        expected["rev"] = "unknownrevision";
        expected["platform"] = "iPhone5,2";
        expected["prefetch"] = true;
        expected["appname"] = name;
        expected["mediationsdks"] = {100, 200};
        VLMRequestManager manager;
        manager.setPrefetch(true);
        EXPECT_EQ(
            manager.postData(),
            "jsonMessage=" + expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

// Under a locale with a decimal comma, formatting that follows the locale would write "48,8566".
// The body and coordinateText must both keep the point.
TEST_F(AdCallTest, NumbersIgnoreTheProcessLocale) {
    vlm::test::CommaDecimalLocale german;
    VLM_REQUIRE_COMMA_DECIMAL_LOCALE(german);
    VLMConfiguration::sharedInstance().setCoordinate({48.8566, -2.3522}, 10);
    const auto b = body();
    EXPECT_EQ(b["latitude"], "48.8566");
    EXPECT_EQ(b["longitude"], "-2.3522");
    EXPECT_EQ(vlm::detail::coordinateText(2.50), "2.5");
}

TEST_F(AdCallTest, HostRegisteredSDKIsListedUntilUnregistered) {
    vlm::platform::ClassRegistry::shared().registerClass("HostNetworkSDK");
    VLMMediationUtils::registerMediationSDK(300, "HostNetworkSDK", "HostNetworkAdapter");
    EXPECT_EQ(body()["mediationsdks"], nlohmann::json::array({300}));
    // Registrations are shared by the process, so this step also keeps 300 out of the lists that
    // later tests expect.
    VLMMediationUtils::unregisterMediationSDK(300);
    EXPECT_EQ(body()["mediationsdks"], nlohmann::json::array());
}

// The builder gives again the URL of its last text: calls whose inputs differ in one thing at a time,
// and come back to earlier ones, each get the URL of their own inputs.
TEST_F(AdCallTest, EachCallGetsTheURLOfItsOwnInputs) {
    const std::string agent = "Agent/2 (X)";
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> base;
        std::optional<std::string> userAgent;
        std::optional<std::string> identifier;
        std::string expected;
    } cases[] = {
        {"first", "p", kBase, std::nullopt, std::nullopt,
         kBase + "/call2/pubmj/1000/p/1/S/410227200//(null)/"},
        {"same again", "p", kBase, std::nullopt, std::nullopt,
         kBase + "/call2/pubmj/1000/p/1/S/410227200//(null)/"},
        {"other page", "q r", kBase, std::nullopt, std::nullopt,
         kBase + "/call2/pubmj/1000/q%20r/1/S/410227200//(null)/"},
        {"back to the first page", "p", kBase, std::nullopt, std::nullopt,
         kBase + "/call2/pubmj/1000/p/1/S/410227200//(null)/"},
        {"engine user agent", "p", kBase, agent, std::nullopt,
         kBase + "/call2/pubmj/1000/p/1/S/410227200//(null)/Agent/2%20(X)/"},
        {"identifier", "p", kBase, agent, "ID-1",
         kBase + "/call2/pubmj/1000/p/1/S/410227200//ID-1/Agent/2%20(X)/"},
        {"other base", "p", "http://127.0.0.2:9", agent, "ID-1",
         "http://127.0.0.2:9/call2/pubmj/1000/p/1/S/410227200//ID-1/Agent/2%20(X)/"},
        {"no base", "p", std::nullopt, agent, "ID-1", "<none>"},
        {"base again", "p", kBase, agent, "ID-1",
         kBase + "/call2/pubmj/1000/p/1/S/410227200//ID-1/Agent/2%20(X)/"},
    };
    // The order of cases is part of the test: a URL kept from the previous call would show up
    // where one input changes, and the return to page "p" would show one kept for too long. The
    // clock stands still and no call is a master call, so the timestamp stays 410227200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLMConfiguration::sharedInstance().setBaseURL(c.base);
        setUserAgent(c.userAgent);
        setAdvertisingIdentifier(c.identifier);
        // Comes after the new identifier is set, so the URL must show this case's own: "(null)" at
        // first, "ID-1" later.
        VLMConfiguration::sharedInstance().resetUID();
        const std::string tail = c.userAgent ? "" : kUserAgentPath;
        EXPECT_EQ(url(c.page, 1, false, std::nullopt),
                  c.expected == "<none>" ? c.expected : c.expected + tail);
    }
}

// The body's language is the first preferred one, as the full list would give it.
TEST_F(AdCallTest, LanguageIsTheFirstPreferredOne) {
    // The cases fix the order of precedence: the setting, then LC_ALL, LC_MESSAGES and LANG,
    // skipping an empty one. LANGUAGE goes before the locale found, but only if that is not "C".
    // In "C::nl_BE:de" the "C" and the empty entry are passed over, and nl_BE becomes "nl-BE";
    // encoding and "@euro" are cut off.
    struct Case {
        const char* name;
        std::vector<std::string> setting;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* expected;
    } cases[] = {
        {"setting wins", {"de", "fr"}, "it_IT.UTF-8", nullptr, nullptr, nullptr, "de"},
        {"nothing set", {}, nullptr, nullptr, nullptr, nullptr, "en"},
        {"C locale", {}, nullptr, nullptr, "C", nullptr, "en"},
        {"LANG", {}, nullptr, nullptr, "fr_FR.UTF-8@euro", nullptr, "fr-FR"},
        {"LC_MESSAGES over LANG", {}, nullptr, "pt_BR.UTF-8", "fr_FR.UTF-8", nullptr, "pt-BR"},
        {"LC_ALL over both", {}, "es_ES", "pt_BR.UTF-8", "fr_FR.UTF-8", nullptr, "es-ES"},
        {"empty LC_ALL is skipped", {}, "", "pt_BR.UTF-8", "fr_FR.UTF-8", nullptr, "pt-BR"},
        {"LANGUAGE list first", {}, nullptr, nullptr, "fr_FR.UTF-8", "C::nl_BE:de", "nl-BE"},
        {"LANGUAGE without a locale", {}, nullptr, nullptr, "C", "nl_BE:de", "en"},
        {"LANGUAGE of nothing usable", {}, nullptr, nullptr, "fr_FR.UTF-8", "C:POSIX", "fr-FR"},
    };
    struct Variable {
        const char* name;
        std::optional<std::string> saved;
    } variables[] = {{"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", {}}, {"LANGUAGE", {}}};
    // Copies the values, since a pointer from getenv may not outlive the setenv calls below.
    for (auto& v : variables)
        if (const char* value = std::getenv(v.name)) v.saved = value;
    // A null value removes the variable and "" sets it to empty; the case of the empty LC_ALL
    // needs that difference.
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlm::settings().preferredLanguages = c.setting;
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        set("LANGUAGE", c.language);
        // The full list, the single-language shortcut and the body must agree. The list has a
        // first entry even with nothing set: "en".
        EXPECT_EQ(vlm::platform::preferredLanguages().front(), c.expected);
        EXPECT_EQ(vlm::platform::preferredLanguage(), c.expected);
        EXPECT_EQ(body()["language"], c.expected);
    }
    // The environment belongs to the whole process, so it is put back for later tests; a variable
    // that was not set before is removed again.
    for (const auto& v : variables) set(v.name, v.saved ? v.saved->c_str() : nullptr);
}

// Only "a" and "b" survive: "c" has no value, "d=1=2" has two equals signs, %E9 alone is not valid
// UTF-8 and %zz is not an escape. Of the two values for "a" the later one, 3, stays.
TEST(URLManagerHelpers, DictionaryFromArgumentsString) {
    const auto d = VLMURLManager::dictionaryFromArgumentsString("a=1&b=%20x&c&d=1=2&a=3&e=%E9&f=%zz");
    EXPECT_EQ(d, (std::map<std::string, std::string>{{"a", "3"}, {"b", " x"}}));
    EXPECT_TRUE(VLMURLManager::dictionaryFromArgumentsString("").empty());
}

// The last component goes only if it has a dot, as "index.html" does; "123" and "c" stay. A dot in
// an earlier folder, as in "a.b", does not count. The query goes in either case.
TEST(URLManagerHelpers, URLByDeletingLastPathComponentAndQuery) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://h/ads/123/index.html?x=1", "http://h/ads/123/"},
        {"http://h/ads/123", "http://h/ads/123"},
        {"http://h/ads/123/index.html", "http://h/ads/123/"},
        {"http://h/ads/a.b/c?q", "http://h/ads/a.b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(
            VLMURLManager::URLByDeletingLastPathComponentAndQuery(*VLMURL::parse(c.in)).absoluteString(),
            c.out);
    }
}

TEST(URLManagerHelpers, URLsFromCommaSeparatedString) {
    const auto urls = VLMURLManager::NSURLsFromComaSeparatedString("http://a/1,,http://b/2, http://c/3,");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].absoluteString(), "http://a/1");
    EXPECT_EQ(urls[1].absoluteString(), "http://b/2");
    EXPECT_TRUE(VLMURLManager::NSURLsFromComaSeparatedString("").empty());
}

}  // namespace
