/*
 * Checks how URLs are sorted into types and what goes with them: the App Store kind and
 * identifier, and the texts shown before the user leaves the application. Classification reads
 * addresses from vlm::settings(), which outlives a single test, so the tests that change it take a
 * copy first and put it back at the end. The integer reader is tested here too, with the limits it
 * stops at.
 */
#include <gtest/gtest.h>

#include <limits>

#include "lib/core/VLMURLUtils.h"
#include "vlm/VLMSettings.h"

namespace {

// Returns an empty URL when parsing fails, so the test reports the text and goes on. ASSERT_TRUE
// cannot be used here, because it needs a function returning void.
VLMURL url(const char* text) {
    auto parsed = VLMURL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(VLMURL());
}

// Spelling matters: "mp4" and "M4V" are videos but "Mp4" is a web page, and so is a video file
// with a query. The scheme matters as well, since an "mp4" file over ftp is Other.
TEST(URLUtilsTest, URLTypeTable) {
    struct Case {
        const char* text;
        VLMURLType type;
    } cases[] = {
        {"", VLMURLTypeEmpty},
        {"vlm://open?url=x", VLMURLTypeLibrary},
        {"vlm:clicked", VLMURLTypeLibrary},
        {"map:48.85,2.35", VLMURLTypeMap},
        {"http://maps.google.com/?q=paris", VLMURLTypeMap},
        {"https://maps.google.com/?q=paris", VLMURLTypeWeb},  // only the plain http address
        {"sms:+33600000000", VLMURLTypeSMS},
        {"tel:+33100000000", VLMURLTypePhone},
        {"TEL:+33100000000", VLMURLTypeOther},  // schemes compare case-sensitively
        {"http://www.youtube.com/watch?v=abc", VLMURLTypeYouTube},
        {"http://itunes.apple.com/app/id123", VLMURLTypeAppStore},
        {"itms-apps://itunes.apple.com/app/id123", VLMURLTypeAppStore},
        {"http://appstore.com/company", VLMURLTypeAppStore},
        {"mailto:ads@example.com", VLMURLTypeMail},
        {"http://cdn.example.com/a.mp4", VLMURLTypeVideo},
        {"https://cdn.example.com/a.M4V", VLMURLTypeVideo},
        {"http://cdn.example.com/a.Mp4", VLMURLTypeWeb},
        {"http://cdn.example.com/a.mp4?x=1", VLMURLTypeWeb},
        {"http://example.com/", VLMURLTypeWeb},
        {"ftp://example.com/a.mp4", VLMURLTypeOther},
        {"about:blank", VLMURLTypeOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(URLType(url(c.text)), c.type);
    }
}

// Short and store links carry the number after "id" in the path, in upper or lower case, whereas
// legacy links carry it in the "id" query parameter. Digits are read up to the first other
// character, so "id9x" gives 9. A host that merely begins with "itunes.apple.com" does not match.
TEST(URLUtilsTest, AppStoreKindsAndIdentifiers) {
    struct Case {
        const char* text;
        VLMAppStoreURLType kind;
        std::optional<long> id;
    } cases[] = {
        {"http://appstore.com/company", VLMAppStoreURLTypeShortLink, std::nullopt},
        {"http://appstore.com/id77", VLMAppStoreURLTypeShortLink, 77},
        {"http://itunes.apple.com/fr/app/game/id123456789?mt=8", VLMAppStoreURLTypeStore, 123456789},
        {"https://itunes.apple.com/app/ID42", VLMAppStoreURLTypeStore, 42},
        {"itms-apps://itunes.apple.com/app/id9x", VLMAppStoreURLTypeStore, 9},
        {"http://itunes.apple.com/app/idea", VLMAppStoreURLTypeStore, 0},  // "id" without digits reads 0
        {"http://phobos.apple.com/WebObjects/MZStore.woa/wa/viewSoftware?id=284417350&mt=8",
         VLMAppStoreURLTypeLegacyStore, 284417350},
        {"https://phobos.apple.com/WebObjects/viewSoftware?mt=8", VLMAppStoreURLTypeLegacyStore,
         std::nullopt},
        {"https://phobos.apple.com/id5", VLMAppStoreURLTypeLegacyStore, std::nullopt},  // no query
        {"http://example.com/app/id123", VLMAppStoreURLTypeNone, std::nullopt},
        {"http://itunes.apple.com.evil.example/id1", VLMAppStoreURLTypeNone, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const VLMURL u = url(c.text);
        EXPECT_EQ(appStoreURLType(u), c.kind);
        EXPECT_EQ(isAppStoreURL(u), c.kind != VLMAppStoreURLTypeNone);
        EXPECT_EQ(appID(u), c.id);
    }
}

TEST(URLUtilsTest, AddressesComeFromSettings) {
    // Copied by value, so the changes below do not reach it. The checks are EXPECT and not ASSERT,
    // because a fatal failure would return before the copy is put back and later tests would see
    // the changed addresses.
    const vlm::Settings saved = vlm::settings();
    vlm::settings().youTubeWebAddress = "http://video.example/";
    vlm::settings().mapsWebAddress.clear();  // an empty address matches nothing
    EXPECT_EQ(URLType(url("http://video.example/v/1")), VLMURLTypeYouTube);
    // Once the setting has moved, the former YouTube address is an ordinary web page.
    EXPECT_EQ(URLType(url("http://www.youtube.com/watch")), VLMURLTypeWeb);
    EXPECT_EQ(URLType(url("http://maps.google.com/")), VLMURLTypeWeb);
    vlm::settings() = saved;
}

// Web and library URLs give nullopt for both texts, not empty strings.
TEST(URLUtilsTest, QuitAppTexts) {
    const vlm::Settings saved = vlm::settings();
    vlm::settings().preferredLanguages = {"en"};  // the keys are the English texts
    struct Case {
        const char* text;
        std::optional<std::string> title;
        std::optional<std::string> message;
    } cases[] = {
        {"map:1,2", "Open Maps?",
         "Do you want to leave this application to open this advertisement with Maps?"},
        {"sms:1", "Send Text Message?",
         "Do you want to leave this application to send a text message to the number of this advertisement?"},
        {"tel:1", "Call Phone Number?",
         "Do you want to leave this application to call the number of this advertisement?"},
        {"http://www.youtube.com/x", "Open YouTube?",
         "Do you want to leave this application to open this advertisement with YouTube?"},
        {"http://itunes.apple.com/app/id1", "Open iTunes?",
         "Do you want to leave this application to open this advertisement with iTunes?"},
        {"mailto:a@b.c", "Open Mail?",
         "Do you want to leave this application to send an email to the address of this advertisement?"},
        {"http://example.com/", std::nullopt, std::nullopt},
        {"vlm://close", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quitAppTitle(url(c.text)), c.title);
        EXPECT_EQ(quitAppMessage(url(c.text)), c.message);
    }
    vlm::settings() = saved;
}

// Leading spaces and a sign are accepted and reading stops at the first other character, so "
// -42abc" gives -42. Twenty nines exceed a 64-bit long, and the result is held at the limit rather
// than wrapped.
TEST(URLUtilsTest, IntegerValue) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {
        {"123", 123},
        {"  -42abc", -42},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"99999999999999999999", std::numeric_limits<long>::max()},
        {"-99999999999999999999", std::numeric_limits<long>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vlm::detail::integerValue(c.text), c.value);
    }
}

}  // namespace
