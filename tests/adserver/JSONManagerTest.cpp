/*
 * Checks how an ad server's answer becomes ad records. The general way has two steps:
 * dictionaryFromJSON checks the outer shape and gives the object or an error, then
 * adFromDictionary and mediationAdsFromArray turn its parts into records. A second, plain reader
 * goes straight from text to ad but takes only simple answers; parseAd() tries both on a case, and
 * they have to agree. Further down, vlm::detail::parseAdAnswer is compared with nlohmann's own
 * parser. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMJSONManager.h"

using nlohmann::json;

namespace {

// The ad read from its JSON object; an answer holding that object alone, when the plain reader
// takes it, must read to the same ad.
std::shared_ptr<VLMAd> parseAd(const std::string& adObject) {
    // json::parse throws on malformed text, so the argument has to be valid JSON. Broken answers
    // are tested through dictionaryFromJSON instead.
    auto ad = VLMJSONManager().adFromDictionary(json::parse(adObject));
    // The comparison is skipped when the plain reader gives nothing, as it does for a fraction
    // such as 1.9 or a nested value. That is not a failure here; which answers it must take is
    // settled in the last test.
    if (const auto plain = VLMJSONManager().premiumAdFromPlainAnswer("{\"ad\":" + adObject + "}")) {
        EXPECT_TRUE(plain->isEqualToAd(*ad)) << "the plain reader differs on " << adObject;
    }
    return ad;
}

// A missing URL becomes a marker text, so a failed comparison prints something readable instead of
// dereferencing an empty optional.
std::string text(const std::optional<VLMURL>& url) {
    return url ? url->absoluteString() : "<none>";
}

}  // namespace

TEST(JSONManagerTest, EnvelopeErrors) {
    // Code 1 stands for a blank answer, 3 for text that does not parse or is not an object, and 2
    // for an object with neither an ad object nor a mediation array. One usable part is enough: an
    // ad of 1 beside a mediation array is accepted. A lone tab counts as blank but a lone line
    // feed gives code 3. The message for code 3 repeats the answer byte for byte, an invalid \xff
    // included.
    const struct {
        const char* name;
        std::string body;
        long code;  // 0: the object is returned
        std::string message;
    } cases[] = {
        {"empty", "", 1, "There is no ad delivering for this placement."},
        {"three blanks", "   ", 1, "There is no ad delivering for this placement."},
        {"tab", "\t", 1, "There is no ad delivering for this placement."},
        {"line feed", "\n", 3, "An error occured when parsing JSON ad content. Content: \n"},
        {"array", "[]", 3, "An error occured when parsing JSON ad content. Content: []"},
        {"string", "\"ad\"", 3, "An error occured when parsing JSON ad content. Content: \"ad\""},
        {"number", "42", 3, "An error occured when parsing JSON ad content. Content: 42"},
        {"not json", "<html>", 3, "An error occured when parsing JSON ad content. Content: <html>"},
        {"truncated", "{\"ad\": {", 3, "An error occured when parsing JSON ad content. Content: {\"ad\": {"},
        {"invalid utf-8", "{\"ad\": {\"text\": \"\xff\"}}", 3,
         "An error occured when parsing JSON ad content. Content: {\"ad\": {\"text\": \"\xff\"}}"},
        {"empty object", "{}", 2, "The ad object is empty."},
        {"ad is a string", "{\"ad\": \"x\"}", 2, "The ad object is empty."},
        {"mediation is an object", "{\"mediationAds\": {}}", 2, "The ad object is empty."},
        {"ad object", "{\"ad\": {}}", 0, ""},
        {"mediation array", "{\"mediationAds\": []}", 0, ""},
        {"bad ad but mediation", "{\"ad\": 1, \"mediationAds\": []}", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a code left over from the case before cannot pass for this
        // one's.
        VLMError error;
        const auto result = VLMJSONManager().dictionaryFromJSON(c.body, &error);
        if (c.code == 0) {
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->is_object());
            continue;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(error.domain(), "VLMDomainError");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.message);
        // Without an out-parameter the failure is only the missing result.
        EXPECT_FALSE(VLMJSONManager().dictionaryFromJSON(c.body, nullptr));
    }
}

TEST(JSONManagerTest, HostileNestingIsUnreadableNotACrash) {
    // 200000 levels would exhaust the stack of a parser that calls itself once per level. The
    // answer has to be refused as unreadable, code 3, before that happens.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string body = "{\"mediationAds\": [{\"placementConfig\": " + deep + "}]}";
    VLMError error;
    EXPECT_FALSE(VLMJSONManager().dictionaryFromJSON(body, &error));
    EXPECT_EQ(error.code(), 3);
    // Brackets inside strings do not count, and ordinary nesting is fine.
    const std::string inText = "{\"ad\": {\"html\": \"" + std::string(1000, '[') + "\\\"{\"}}";
    // The text holds 1000 brackets, then an escaped quote and a brace. A depth count has to skip
    // the escaped quote, or it would take the string as ended and count the brace.
    EXPECT_TRUE(VLMJSONManager().dictionaryFromJSON(inText, &error));
    const std::string nested =
        "{\"mediationAds\": [{\"placementConfig\": " + std::string(100, '[') + std::string(100, ']') + "}]}";
    // 100 arrays and the three outer levels make 103, well under the limit.
    EXPECT_TRUE(VLMJSONManager().dictionaryFromJSON(nested, &error));
    // The limit is 512 levels, the envelope's three included: 509 arrays inside still read.
    const auto atDepth = [](int arrays) {
        return "{\"mediationAds\": [{\"placementConfig\": " + std::string(arrays, '[') +
               std::string(arrays, ']') + "}]}";
    };
    EXPECT_TRUE(VLMJSONManager().dictionaryFromJSON(atDepth(509), &error));
    // 3 + 510 = 513, one level too many, and reported with the same code as text that does not
    // parse.
    EXPECT_FALSE(VLMJSONManager().dictionaryFromJSON(atDepth(510), &error));
    EXPECT_EQ(error.code(), 3);
}

TEST(JSONManagerTest, EmptyAdObjectGivesAFreshAdWithNavigationControls) {
    const auto ad = parseAd("{}");
    VLMAd expected;
    // The JSON key is a negative one, nonavigationcontrols, so leaving it out means the controls
    // are on. This is the one difference from a record made directly.
    vlm::detail::edit(expected).setNavigationHasControls(true);
    EXPECT_TRUE(ad->isEqualToAd(expected)) << ad->description();
    // Not an object at all reads the same way.
    EXPECT_TRUE(VLMJSONManager().adFromDictionary(json("x"))->isEqualToAd(expected));
}

TEST(JSONManagerTest, ParsingSteps) {
    using Check = std::function<void(const VLMAd&)>;
    // Each case names the rule it checks and looks only at the fields involved. Numbers are read
    // from the front of a text, so " 3abc" gives 3, and 1.9 is cut to 1. URLs are escaped on the
    // way in, a percent sign included: x%20y becomes x%2520y. A duration of -5 ends as 0. With an
    // empty click URL, an image loses its countclickurl while a video keeps it.
    const struct {
        const char* name;
        const char* object;
        Check check;
    } cases[] = {
        {"creativetype as text", R"({"creativetype": " 3abc"})",
         [](const VLMAd& a) { EXPECT_EQ(a.creativeType(), 3); }},
        {"creativetype as float", R"({"creativetype": 1.9})",
         [](const VLMAd& a) { EXPECT_EQ(a.creativeType(), 1); }},
        {"creativeurl", R"({"creativeurl": "http://127.0.0.1/a b.png"})",
         [](const VLMAd& a) { EXPECT_EQ(text(a.creativeURL()), "http://127.0.0.1/a%20b.png"); }},
        {"empty creativeurl", R"({"creativeurl": ""})",
         [](const VLMAd& a) { EXPECT_FALSE(a.creativeURL()); }},
        {"escaped percent", R"({"clickurl": "http://127.0.0.1/x%20y"})",
         [](const VLMAd& a) { EXPECT_EQ(text(a.redirectURL()), "http://127.0.0.1/x%2520y"); }},
        {"duration 0", R"({"duration": "0"})", [](const VLMAd& a) { EXPECT_EQ(a.duration(), 0); }},
        {"duration -5", R"({"duration": "-5"})", [](const VLMAd& a) { EXPECT_EQ(a.duration(), 0); }},
        {"duration 7.5", R"({"duration": "7.5"})", [](const VLMAd& a) { EXPECT_EQ(a.duration(), 7.5f); }},
        {"duration number", R"({"duration": 12})", [](const VLMAd& a) { EXPECT_EQ(a.duration(), 12); }},
        {"colours", R"({"bgcolor": "#ff0000", "textcolor": "nothex"})",
         [](const VLMAd& a) {
             // #ff0000 gives full red. Text that is no colour leaves the field absent, rather than
             // black.
             EXPECT_EQ(a.backgroundColor(), VLMColor::rgba(1, 0, 0));
             EXPECT_FALSE(a.textColor());
         }},
        {"count url hidden for image with empty click",
         R"({"creativetype": "0", "clickurl": "", "countclickurl": "http://127.0.0.1/k"})",
         [](const VLMAd& a) { EXPECT_FALSE(a.countURL()); }},
        {"count url kept for video",
         R"({"creativetype": "1", "clickurl": "", "countclickurl": "http://127.0.0.1/k"})",
         [](const VLMAd& a) { EXPECT_EQ(text(a.countURL()), "http://127.0.0.1/k"); }},
        {"landscape count url", R"({"countclicklandscapeurl": "http://127.0.0.1/kl"})",
         [](const VLMAd& a) { EXPECT_EQ(text(a.countLandscapeURL()), "http://127.0.0.1/kl"); }},
        {"newer count url needs a non-empty click url",
         R"({"clickurl": "", "countClickUrl": "http://127.0.0.1/k"})",
         [](const VLMAd& a) { EXPECT_FALSE(a.countURL()); }},
        {"newer count url with no click url",
         R"({"countClickUrl": "http://127.0.0.1/k2", "countclickurl": "http://127.0.0.1/k1"})",
         [](const VLMAd& a) { EXPECT_EQ(text(a.countURL()), "http://127.0.0.1/k2"); }},
        {"text", R"({"text": "Buy now", "expanded": "yes", "expand": 1, "fromtop": "true", "skip": "0"})",
         [](const VLMAd& a) {
             // Flags are accepted as words or numbers: yes, 1 and true all switch on, and the text
             // 0 switches off.
             EXPECT_EQ(a.text(), "Buy now");
             EXPECT_TRUE(a.isExpandedAtInit());
             EXPECT_TRUE(a.isExpand());
             EXPECT_TRUE(a.isExpandedFromTop());
             EXPECT_FALSE(a.hasSkip());
         }},
        {"booleans from text",
         R"({"transparentbackground": " +007", "asktoquitapp": "No", "videoautoplay": "T", "redirecttothirdparty": "-0"})",
         [](const VLMAd& a) {
             // A blank, a sign and leading zeros are skipped before the deciding character, so "
             // +007" is true on its 7 and "-0" is false. A single T is enough for true.
             EXPECT_TRUE(a.hasTransparentBackground());
             EXPECT_FALSE(a.askConfirmationBeforeClosingApp());
             EXPECT_TRUE(a.videoAutoPlay());
             EXPECT_FALSE(a.redirectsToThirdParty());
         }},
        {"nonavigationcontrols", R"({"nonavigationcontrols": "1"})",
         [](const VLMAd& a) { EXPECT_FALSE(a.hasNavigationControls()); }},
        {"html wins over creativescript for an image",
         R"({"creativetype": "0", "creativescript": "<old>", "html": "<new>"})",
         [](const VLMAd& a) {
             // Sending html turns an image, type 0, into type 3 and takes the place of the older
             // script text.
             EXPECT_EQ(a.creativeType(), 3);
             EXPECT_EQ(a.creativeScript(), "<new>");
         }},
        {"creativescript ignored for an image",
         R"({"creativetype": "0", "creativescript": "<old>", "scriptUrl": "http://127.0.0.1/s.js"})",
         [](const VLMAd& a) {
             // The older script key is dropped although the ad ends as type 3, because the type
             // sent was 0. Sent as 3, the same key is kept, as the next case shows.
             EXPECT_EQ(a.creativeType(), 3);
             EXPECT_FALSE(a.creativeScript());
             EXPECT_EQ(text(a.creativeScriptURL()), "http://127.0.0.1/s.js");
         }},
        {"creativescript for html type", R"({"creativetype": 3, "creativescript": "<old>"})",
         [](const VLMAd& a) { EXPECT_EQ(a.creativeScript(), "<old>"); }},
        {"impUrls replace the impression pixel",
         R"({"impressionpixel": "http://127.0.0.1/i", "impUrls": "http://127.0.0.1/a,,http://127.0.0.1/b"})",
         [](const VLMAd& a) {
             // The list is split at commas and the empty piece between the two commas is dropped,
             // leaving 2 entries and not 3. The single impression pixel is cleared, so it does not
             // stand beside the list.
             EXPECT_FALSE(a.impPixel());
             ASSERT_TRUE(a.agencyPortraitPixels());
             EXPECT_EQ(a.agencyPortraitPixels()->size(), 2u);
         }},
        {"agency pixels", R"({"agencyLandscapeImpressionPixels": ""})",
         [](const VLMAd& a) {
             // A key that is present but empty gives a list with no entries, which is not the same
             // as no list at all.
             ASSERT_TRUE(a.agencyLandscapePixels());
             EXPECT_TRUE(a.agencyLandscapePixels()->empty());
         }},
        {"standard trigger",
         R"({"addStandardTrigger": "1", "triggerHeight": "35", "triggerLandscapeHeight": "36"})",
         [](const VLMAd& a) {
             // The standard trigger has a fixed height of 20, so the 35 and 36 sent along are
             // ignored. Without it the sent height is used, as in the next case.
             EXPECT_TRUE(a.addStandardTrigger());
             EXPECT_EQ(a.triggerHeight(), 20);
             EXPECT_EQ(a.triggerLandscapeHeight(), 20);
         }},
        {"custom trigger", R"({"addStandardTrigger": "0", "triggerHeight": "35"})",
         [](const VLMAd& a) { EXPECT_EQ(a.triggerHeight(), 35); }},
        {"float sizes need both keys",
         R"({"creativeWidth": "320.5", "creativeHeight": 50, "videoWidth": "1"})",
         [](const VLMAd& a) {
             // Text and numbers are both accepted for these sizes, but a width without its height
             // is dropped: videoWidth 1 alone leaves the size at zero, not at 1 by 0.
             EXPECT_EQ(a.imageSize(), (VLMSize{320.5f, 50}));
             EXPECT_EQ(a.videoSize(), VLMSize{});
         }},
        {"expiration date", R"({"expirationDate": "1400000000"})",
         [](const VLMAd& a) {
             // The date arrives as seconds since 1970 in text form. The next case sends
             // 99999999999999999999, beyond 64 bits, and asks only that a date is still present,
             // without fixing which one.
             EXPECT_EQ(a.expirationDate(), VLMAd::Date(std::chrono::seconds(1400000000)));
         }},
        {"huge expiration date stays representable", R"({"expirationDate": "99999999999999999999"})",
         [](const VLMAd& a) { EXPECT_TRUE(a.expirationDate()); }},
        {"close position", R"({"skip": "0", "closePosition": "3"})",
         [](const VLMAd& a) {
             // closePosition does three things at once: it switches skip on even though skip was
             // sent as 0, marks the position as defined and stores it.
             EXPECT_TRUE(a.hasSkip());
             EXPECT_TRUE(a.isSkipPositionDefinedSkip());
             EXPECT_EQ(a.skipPosition(), 3);
         }},
        {"skip position alone", R"({"skipposition": "2"})",
         [](const VLMAd& a) {
             // The older key stores the number only. The position does not count as defined,
             // unlike with closePosition.
             EXPECT_EQ(a.skipPosition(), 2);
             EXPECT_FALSE(a.isSkipPositionDefinedSkip());
         }},
        {"newer keys win",
         R"({"asktoquitapp": "1", "confirmBeforeExiting": "0", "redirecttothirdparty": "0", "redirectToThirdParty": "1", "clickurl": "http://127.0.0.1/old", "clickUrl": "http://127.0.0.1/new"})",
         [](const VLMAd& a) {
             // A newer key wins by being present, not by being true: confirmBeforeExiting with 0
             // switches off what asktoquitapp with 1 had switched on.
             EXPECT_FALSE(a.askConfirmationBeforeClosingApp());
             EXPECT_TRUE(a.redirectsToThirdParty());
             EXPECT_EQ(text(a.redirectURL()), "http://127.0.0.1/new");
         }},
        {"offline 2", R"({"isOffline": "2"})",
         [](const VLMAd& a) {
             // One key feeds two flags. 2 sets both, while 1 in the next case sets offline alone.
             EXPECT_TRUE(a.isOffline());
             EXPECT_TRUE(a.isConnectionNeeded());
         }},
        {"offline 1", R"({"isOffline": "1"})",
         [](const VLMAd& a) {
             EXPECT_TRUE(a.isOffline());
             EXPECT_FALSE(a.isConnectionNeeded());
         }},
        {"strict sizes",
         R"({"portraitWidth": "320", "portraitHeight": "50", "landscapeWidth": 320, "landscapeHeight": "50"})",
         [](const VLMAd& a) {
             // These sizes take only text, and each side is judged by itself: the landscape width
             // sent as the number 320 becomes 0 while its height stays 50. The creative sizes
             // above are more lenient.
             EXPECT_EQ(a.portraitSize(), (VLMSize{320, 50}));
             EXPECT_EQ(a.landscapeSize(), (VLMSize{0, 50}));
         }},
        {"insertion and touches",
         R"({"insertionId": "12345", "transferTouchEvents": "0", "expandedHeight": "99.5"})",
         [](const VLMAd& a) {
             // The insertion id and the height arrive as text, and 99.5 has an exact float form,
             // so plain equality is enough.
             EXPECT_EQ(a.insertionId(), 12345);
             EXPECT_FALSE(a.transferTouchEvents());
             EXPECT_EQ(a.expandedHeight(), 99.5f);
         }},
        {"values of other kinds give nothing",
         R"({"text": 5, "creativeurl": {}, "bgcolor": null, "impUrls": [1]})",
         [](const VLMAd& a) {
             // No conversion between kinds takes place here: the number 5 does not become the text
             // "5", and an array is not read as a list of pixels.
             EXPECT_FALSE(a.text());
             EXPECT_FALSE(a.creativeURL());
             EXPECT_FALSE(a.backgroundColor());
             EXPECT_FALSE(a.agencyPortraitPixels());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(*parseAd(c.object));
    }
}

TEST(JSONManagerTest, StrictSize) {
    // A side counts only as the plain text of a whole number. Leading zeros, blanks, a fraction,
    // an exponent, a number too large or a JSON number all give 0 for that side, and the other
    // side is not affected. A minus sign is allowed, so "-20" gives -20.
    const struct {
        json width, height;
        VLMSize expected;
    } cases[] = {
        {"320", "50", {320, 50}},  {320, "50", {0, 50}},    {"320", 50, {320, 0}},
        {"320.0", "50.0", {0, 0}}, {"0320", "050", {0, 0}}, {" 320", "50 ", {0, 0}},
        {"-20", "-5", {-20, -5}},  {"abc", "", {0, 0}},     {"99999999999999999999", "1e30", {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width.dump() + " x " + c.height.dump());
        EXPECT_EQ(VLMJSONManager::sizeFromWidth(c.width, c.height), c.expected);
    }
}

TEST(JSONManagerTest, MediationEntries) {
    const VLMJSONManager manager;
    // Three entries from full to bare. Ids follow the lenient rules, so "2" gives 2 and 3.7 gives
    // 3, and an empty object still makes an entry.
    const auto list = manager.mediationAdsFromArray(json::parse(R"([
        {"sdkId": "2", "placementConfig": {"siteId": 12, "zone": "a"}, "impUrl": "http://127.0.0.1/imp",
         "countClickUrl": ""},
        {"sdkId": 3.7},
        {}
    ])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]->SDKID(), 2u);
    EXPECT_EQ((*list)[0]->placementConfig(), (json{{"siteId", 12}, {"zone", "a"}}));
    EXPECT_EQ(text((*list)[0]->impressionURL()), "http://127.0.0.1/imp");
    // An empty URL text counts as no URL.
    EXPECT_FALSE((*list)[0]->countClickURL());
    EXPECT_EQ((*list)[1]->SDKID(), 3u);
    EXPECT_FALSE((*list)[2]->placementConfig());

    // One element that is not an object refuses the whole list; the good entry before it is not
    // kept.
    EXPECT_FALSE(manager.mediationAdsFromArray(json::parse(R"([{"sdkId": 1}, "x"])")));
    EXPECT_FALSE(manager.mediationAdsFromArray(json::object()));
    // An empty array is a valid list with nothing in it, unlike the two refusals above, which give
    // no list.
    const auto empty = manager.mediationAdsFromArray(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(JSONManagerTest, LenientConversions) {
    using namespace vlm::detail;
    EXPECT_EQ(jsonIntegerValue(json("  -42x")), -42);
    EXPECT_EQ(jsonIntegerValue(json(-3.9)), -3);
    // Far beyond the range of long, where a bare cast would be undefined, so the value is held at
    // LONG_MAX.
    EXPECT_EQ(jsonIntegerValue(json(1e300)), LONG_MAX);
    EXPECT_EQ(jsonIntegerValue(json(nullptr)), 0);
    // Leading blanks are skipped, the exponent is used and the trailing px is ignored: 1.5 times
    // 100 is 150.
    EXPECT_EQ(jsonFloatValue(json(" 1.5e2px")), 150.0f);
    EXPECT_EQ(jsonFloatValue(json(".5")), 0.5f);
    EXPECT_EQ(jsonFloatValue(json("e5")), 0.0f);
    // An exponent without digits is left aside and the 2 before it still counts, whereas "e5" has
    // no number in front and gives 0.
    EXPECT_EQ(jsonFloatValue(json("2e")), 2.0f);
    EXPECT_TRUE(std::isinf(jsonFloatValue(json("1e999"))));
    EXPECT_TRUE(jsonBoolValue(json("  00009")));
    EXPECT_TRUE(jsonBoolValue(json("yes")));
    EXPECT_FALSE(jsonBoolValue(json("000")));
    EXPECT_FALSE(jsonBoolValue(json("false")));
    // The fraction is tested as it stands. Cutting it to an integer first would give 0 and so
    // false.
    EXPECT_TRUE(jsonBoolValue(json(0.5)));
    EXPECT_TRUE(jsonBoolValue(json(true)));
}

namespace {

// Same value and same kind at every level (an unsigned 5 and a signed 5 compare equal).
void expectSameTree(const json& got, const json& want, const std::string& where) {
    // The library's == treats 5 and 5.0 as equal, so the type check is what tells such numbers
    // apart. A failing ASSERT leaves only this call; the callers further up go on with their
    // remaining members.
    ASSERT_EQ(got.type(), want.type()) << where;
    if (got.is_object()) {
        ASSERT_EQ(got.size(), want.size()) << where;
        for (auto it = want.begin(); it != want.end(); ++it) {
            // Equal sizes together with this check mean the same set of keys. It has to come
            // first, because indexing a const json object with a missing key is undefined.
            ASSERT_TRUE(got.contains(it.key())) << where << "/" << it.key();
            expectSameTree(got[it.key()], it.value(), where + "/" + it.key());
        }
    } else if (got.is_array()) {
        // Settled before the loop, which indexes both arrays by the length of one.
        ASSERT_EQ(got.size(), want.size()) << where;
        for (std::size_t i = 0; i < got.size(); ++i)
            expectSameTree(got[i], want[i], where + "/" + std::to_string(i));
    } else if (!got.is_discarded()) {
        // A discarded value does not equal even another discarded one, so for two refused answers
        // the matching type is all that is checked.
        EXPECT_EQ(got, want) << where;
    }
}

}  // namespace

// The answer's quick reading covers the usual shape only; every answer must read exactly as the
// JSON library reads it, and be refused where the library refuses it.
TEST(JSONManagerTest, AnswerReadsAsTheJSONLibraryReadsIt) {
    // The first group covers odd but mostly readable answers, the second malformed ones. negbig is
    // the smallest signed 64-bit integer and neglower is one below it, where the library turns to
    // a float. For a repeated key the last value stands. Neither group fixes an outcome by itself:
    // the library's result decides, so a new answer can be added without working out what it
    // should give.
    std::vector<std::string> answers = {
        R"({"ad":{"insertionId":"1003","portraitWidth":"320","isOffline":true,"x":null,"n":[1,-2,0,-0]}})",
        " \t\r\n{ \"ad\" : { } , \"mediationAds\" : [ ] } \n",
        R"({"ad":{"a":"1","a":"2","b":{"c":1},"b":[2]}})",  // repeated keys: the last one
        R"({"ad":{"big":123456789012345678,"bigger":1234567890123456789,"huge":123456789012345678901234}})",
        R"({"ad":{"neg":-123456789012345678,"negbig":-9223372036854775808,"neglower":-9223372036854775809}})",
        R"({"ad":{"f":1.5,"e":1e3,"E":-2E-2,"inf":1e400}})",
        R"({"ad":{"esc":"a\"b\\c\/d\n\u00e9\ud83d\ude00","utf8":"caf\u00e9 ü €","del":"\u007f"}})",
        "{\"ad\":{\"raw\":\"caf\xc3\xa9\"}}",
        "\xef\xbb\xbf{\"ad\":{}}",  // a byte order mark
        // Refused alike.
        "",
        "   ",
        "{",
        "{\"ad\":",
        "{\"ad\":{}",
        "{\"ad\":{},}",
        "{\"ad\":[1,]}",
        "{\"ad\":01}",
        "{\"ad\":-}",
        "{\"ad\":1.}",
        "{\"ad\":tru}",
        "{\"ad\":nul}",
        "{\"ad\":{}} x",
        "{'ad':{}}",
        "{\"ad\":\"tab\tin string\"}",
        "{\"ad\":\"bad \xff utf-8\"}",
        "{\"ad\":\"half \xc3\"}",
        "{\"ad\":\"\\ud800 lone surrogate\"}",
        "{\"ad\":\"unterminated}",
        "{\"ad\" {}}",
        "{ad:1}",
        "{\"ad\":{}}{}",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "{\"ad\":[1]]",
        "{\"ad\":+1}",
    };
    // Nesting at the limit and beyond it.
    for (const int depth : {511, 512, 513})
        answers.push_back(std::string(depth, '[') + std::string(depth, ']'));
    // The object adds a level of its own: 1 + 511 is 512 and still reads, while 1 + 512 on the
    // next line is one too deep.
    answers.push_back("{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}");
    answers.push_back("{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}");
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.substr(0, 80));
        const json got = vlm::detail::parseAdAnswer(answer);
        // With exceptions off, a refusal comes back as a discarded value, which can be compared
        // like any other result.
        json want = json::parse(answer, nullptr, /*allow_exceptions=*/false);
        // The library's own limit: deeper than 512 levels is refused.
        int depth = 0, deepest = 0;
        // Tracks the deepest level reached. Brackets inside strings would be counted too, but no
        // text in the list above holds one, so keep it that way when adding answers.
        for (const char c : answer) {
            if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
            if (c == ']' || c == '}') --depth;
        }
        // The parse above is given no depth limit, so for a deeper answer the wanted result is
        // replaced here by a refusal.
        if (deepest > 512) want = json(json::value_t::discarded);
        expectSameTree(got, want, "");
    }
}

// The plain reader takes the common answers and gives them the ad of the general way; every other
// answer is left to the general way (no ad), including those the general way refuses.
TEST(JSONManagerTest, PlainAnswersReadAsTheGeneralWayReadsThem) {
    // A false in the last column does not mean a bad answer. Escapes, fractions, nested values and
    // mediation entries are sound JSON that the general way reads, while others, such as 01 or a
    // trailing comma, are malformed. Integers are taken at 18 digits, as in 123456789012345678,
    // and left at 19, and an answer with two ad members is left as well.
    const struct {
        const char* name;
        std::string answer;
        bool plain;
    } cases[] = {
        {"the common answer",
         R"({"ad":{"insertionId":"1003","scriptUrl":"http://127.0.0.1:9/files/a b/index.html","portraitWidth":"320",)"
         R"("portraitHeight":"50","landscapeWidth":"480","landscapeHeight":"50","transparentbackground":"1",)"
         R"("countClickUrl":"http://127.0.0.1:9/pixel/c","impUrls":"http://127.0.0.1:9/p/1,,http://127.0.0.1:9/p/2",)"
         R"("confirmBeforeExiting":"1"}})",
         true},
        {"spaces everywhere", " \t\r\n{ \"ad\" : { \"skip\" : true , \"skipposition\" : -3 } } \n", true},
        {"empty ad", R"({"ad":{}})", true},
        {"numbers, literals and null",
         R"({"ad":{"creativetype":3,"duration":-0,"expand":false,"skip":1,"fromtop":null,"insertionId":123456789012345678,)"
         R"("expirationDate":-99,"isOffline":2,"videoWidth":true,"videoHeight":7,"transferTouchEvents":0}})",
         true},
        {"repeated member keeps the last", R"({"ad":{"text":"a","text":"b","skip":"1","skip":"0"}})", true},
        {"unread members and other top-level scalars", R"({"v":1,"ad":{"zz":"x","q":null},"w":"s","x":true})",
         true},
        {"text rules",
         R"({"ad":{"creativetype":"0","clickurl":"","countclickurl":"http://127.0.0.1/k","bgcolor":"#ff0000",)"
         R"("textcolor":"nothex","creativescript":"<p>","html":"","scriptUrl":"","text":""}})",
         true},
        {"no ad", R"({"x":1})", false},
        {"empty object", "{}", false},
        {"mediation entries", R"({"ad":{},"mediationAds":[]})", false},
        {"mediation of another kind", R"({"ad":{},"mediationAds":1})", false},
        {"ad twice", R"({"ad":{"text":"a"},"ad":{"text":"b"}})", false},
        {"ad not an object", R"({"ad":"x"})", false},
        {"nested value in the ad", R"({"ad":{"text":"a","n":{"b":1}}})", false},
        {"array in the ad", R"({"ad":{"n":[1]}})", false},
        {"nested top-level value", R"({"ad":{},"x":[1]})", false},
        {"escape", R"({"ad":{"text":"a\"b"}})", false},
        {"non-ASCII", "{\"ad\":{\"text\":\"caf\xc3\xa9\"}}", false},
        {"fraction", R"({"ad":{"duration":1.5}})", false},
        {"exponent", R"({"ad":{"duration":1e3}})", false},
        {"long integer", R"({"ad":{"insertionId":1234567890123456789}})", false},
        {"leading zero", R"({"ad":{"skip":01}})", false},
        {"byte order mark", "\xef\xbb\xbf{\"ad\":{}}", false},
        {"trailing text", R"({"ad":{}} x)", false},
        {"trailing comma", R"({"ad":{"a":1,}})", false},
        {"unterminated", R"({"ad":{"a":1})", false},
        {"bad literal", R"({"ad":{"a":tru}})", false},
        {"blank", "  ", false},
        {"not an object", "[]", false},
    };
    const VLMJSONManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = manager.premiumAdFromPlainAnswer(c.answer);
        // Checked in both directions. A plain reader that gave up too easily would still lead to
        // correct ads by the general way, so only this line would notice.
        ASSERT_EQ(plain != nullptr, c.plain);
        if (!plain) continue;
        VLMError error;
        const auto object = manager.dictionaryFromJSON(c.answer, &error);
        ASSERT_TRUE(object);
        // Each answer the plain reader takes has an ad object, so at does not throw here. Whole
        // records are compared, which also covers fields that the case does not name.
        EXPECT_TRUE(plain->isEqualToAd(*manager.adFromDictionary(object->at("ad"))));
    }
}
