/*
 * Checks the ad records as values: comparing, copying, describing and archiving them, for the
 * current class, its deprecated counterpart and the mediation entries. Many tests start from
 * fullAd(), which builds a new record with known contents, and change it through
 * vlm::detail::edit. Archive tests send a record through archive and unarchiveAd and judge the
 * result with isEqualToAd, so they lean on the equality tests that come first. The literal values
 * in fullAd() and mediationEntry() turn up again in expected texts and numbers further down, so a
 * change to one has to be carried to the other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMMediationAd.h"
#include "lib/adserver/VelmoraAd.h"
#include "lib/core/VLMLogger.h"
#include "platform/PropertyList.h"
#include "support/TempDir.h"

using vlm::platform::PropertyList;

namespace {

// The result of parse is dereferenced unchecked, so pass only text known to be a well-formed URL.
// A bad literal would be undefined behaviour, not a test failure.
VLMURL url(const std::string& text) {
    return *VLMURL::parse(text);
}

// Takes whole seconds, so dates built here have no fraction to lose in an archive. 1400000000,
// used in fullAd(), is 2014-05-13 16:53:20 UTC, the text the description test looks for.
VLMAd::Date date(long secondsSince1970) {
    return VLMAd::Date(std::chrono::seconds(secondsSince1970));
}

// Each call makes a new object, so two calls with the same id give entries that match by value but
// not by pointer; the equality test depends on that. The id goes into both URLs, so entries can be
// told apart in a description: id 1 gives /imp/1 and /click/1.
std::shared_ptr<VLMMediationAd> mediationEntry(std::uint32_t sdk) {
    auto entry = std::make_shared<VLMMediationAd>();
    entry->setSDKID(sdk);
    // Mixes text, an integer and an array with a fraction and a null. The null is the hard part:
    // property lists have no everyday value for it, yet the round trip must bring the whole config
    // back unchanged.
    entry->setPlacementConfig(nlohmann::json{{"siteId", "1234"}, {"n", 3}, {"list", {1, 2.5, nullptr}}});
    entry->setImpressionURL(url("http://127.0.0.1/imp/" + std::to_string(sdk)));
    entry->setCountClickURL(url("http://127.0.0.1/click/" + std::to_string(sdk)));
    return entry;
}

// Every field set to a value other than the fresh one.
VLMAd fullAd() {
    // A field added to the record needs a line here, a row in fieldChanges() and a name in the
    // expected archive keys. Without them, nothing here would notice that the field is dropped by
    // the archive or skipped by the comparison.
    VLMAd ad;
    vlm::detail::edit(ad).setCreativeType(3);
    vlm::detail::edit(ad).setCreativeURL(url("http://127.0.0.1/c.png"));
    vlm::detail::edit(ad).setCreativeLandscapeUrl(url("http://127.0.0.1/cl.png"));
    vlm::detail::edit(ad).setCreativeScript("<p>hi</p>");
    vlm::detail::edit(ad).setCreativeScriptURL(url("http://127.0.0.1/s.js"));
    vlm::detail::edit(ad).setRedirectURL(url("http://127.0.0.1/r"));
    vlm::detail::edit(ad).setRedirectLandscapeURL(url("http://127.0.0.1/rl"));
    vlm::detail::edit(ad).setImpPixel(url("http://127.0.0.1/i"));
    vlm::detail::edit(ad).setImpLandscapePixel(url("http://127.0.0.1/il"));
    vlm::detail::edit(ad).setCountURL(url("http://127.0.0.1/k"));
    vlm::detail::edit(ad).setCountLandscapeURL(url("http://127.0.0.1/kl"));
    // Two entries, where the landscape list has one, so the description test can check how items
    // are separated and the copy test can look for a size of 2.
    vlm::detail::edit(ad).setAgencyPortraitPixels(
        VLMAd::URLList{url("http://127.0.0.1/a1"), url("http://127.0.0.1/a2")});
    vlm::detail::edit(ad).setAgencyLandscapePixels(VLMAd::URLList{url("http://127.0.0.1/b1")});
    // 7.5 has an exact float form, so it prints as 7.500000 and compares equal without a
    // tolerance.
    vlm::detail::edit(ad).setDuration(7.5f);
    vlm::detail::edit(ad).setBackgroundColor(VLMColor::rgba(1, 0, 0));
    vlm::detail::edit(ad).setText("Hello");
    vlm::detail::edit(ad).setTextColor(VLMColor::rgba(0, 0.5f, 1));
    vlm::detail::edit(ad).setExpandedAtInit(true);
    vlm::detail::edit(ad).setExpand(true);
    vlm::detail::edit(ad).setNavigationHasControls(true);
    vlm::detail::edit(ad).setFromTop(true);
    vlm::detail::edit(ad).setTransparentBackground(true);
    vlm::detail::edit(ad).setAskConfirmationBeforeClosingApp(true);
    vlm::detail::edit(ad).setVideoAutoPlay(true);
    vlm::detail::edit(ad).setSkip(true);
    vlm::detail::edit(ad).setRedirectsToThirdParty(true);
    vlm::detail::edit(ad).setSkipPosition(2);
    vlm::detail::edit(ad).setSkipPositionDefined(true);
    vlm::detail::edit(ad).setOffline(true);
    vlm::detail::edit(ad).setConnectionNeeded(true);
    vlm::detail::edit(ad).setExpirationDate(date(1400000000));
    vlm::detail::edit(ad).setInsertionId(987654);
    vlm::detail::edit(ad).setTransferTouchEvents(true);
    // The five sizes all differ and none is square, so a size stored under another's key, or with
    // its sides exchanged, breaks equality.
    vlm::detail::edit(ad).setImageSize({320, 50});
    vlm::detail::edit(ad).setLandscapeImageSize({480, 32});
    vlm::detail::edit(ad).setVideoSize({320, 480});
    vlm::detail::edit(ad).setPortraitSize({300, 250});
    vlm::detail::edit(ad).setLandscapeSize({250, 300});
    vlm::detail::edit(ad).setExpandedHeight(200);
    vlm::detail::edit(ad).setExpandedLandscapeHeight(150);
    vlm::detail::edit(ad).setAddStandardTrigger(true);
    vlm::detail::edit(ad).setTriggerHeight(20);
    vlm::detail::edit(ad).setTriggerLandscapeHeight(21);
    vlm::detail::edit(ad).setMediationAds(VLMAd::MediationAdList{mediationEntry(1), mediationEntry(2)});
    // A third object, equal in value to the second list entry but at another address. Comparing
    // the current entry by pointer would make two full ads differ.
    vlm::detail::edit(ad).setCurrentMediationAd(mediationEntry(2));
    return ad;
}

// One change per field; each must make the ad differ from fullAd().
const std::vector<std::pair<const char*, std::function<void(VLMAd&)>>>& fieldChanges() {
    // Built once, on first use, and handed out by reference. The text is only a label for failure
    // messages; the function does the edit. A change has to move the field away from its value in
    // fullAd(), as with duration going from 7.5 to 7.25, or the inequality checks fail for that
    // row.
    static const std::vector<std::pair<const char*, std::function<void(VLMAd&)>>> changes = {
        {"creativeType", [](VLMAd& a) { vlm::detail::edit(a).setCreativeType(0); }},
        {"creativeURL", [](VLMAd& a) { vlm::detail::edit(a).setCreativeURL(url("http://127.0.0.1/other")); }},
        {"creativeLandscapeUrl",
         [](VLMAd& a) { vlm::detail::edit(a).setCreativeLandscapeUrl(std::nullopt); }},
        {"creativeScript", [](VLMAd& a) { vlm::detail::edit(a).setCreativeScript("x"); }},
        {"creativeScriptURL", [](VLMAd& a) { vlm::detail::edit(a).setCreativeScriptURL(std::nullopt); }},
        {"redirectURL", [](VLMAd& a) { vlm::detail::edit(a).setRedirectURL(std::nullopt); }},
        {"redirectLandscapeURL",
         [](VLMAd& a) { vlm::detail::edit(a).setRedirectLandscapeURL(std::nullopt); }},
        {"impPixel", [](VLMAd& a) { vlm::detail::edit(a).setImpPixel(std::nullopt); }},
        {"impLandscapePixel", [](VLMAd& a) { vlm::detail::edit(a).setImpLandscapePixel(std::nullopt); }},
        {"countURL", [](VLMAd& a) { vlm::detail::edit(a).setCountURL(std::nullopt); }},
        {"countLandscapeURL", [](VLMAd& a) { vlm::detail::edit(a).setCountLandscapeURL(std::nullopt); }},
        {"agencyPortraitPixels",
         [](VLMAd& a) { vlm::detail::edit(a).setAgencyPortraitPixels(VLMAd::URLList{}); }},
        {"agencyLandscapePixels",
         [](VLMAd& a) { vlm::detail::edit(a).setAgencyLandscapePixels(std::nullopt); }},
        {"duration", [](VLMAd& a) { vlm::detail::edit(a).setDuration(7.25f); }},
        {"backgroundColor", [](VLMAd& a) { vlm::detail::edit(a).setBackgroundColor(VLMColor::white()); }},
        {"text", [](VLMAd& a) { vlm::detail::edit(a).setText(std::nullopt); }},
        {"textColor", [](VLMAd& a) { vlm::detail::edit(a).setTextColor(std::nullopt); }},
        {"expandedAtInit", [](VLMAd& a) { vlm::detail::edit(a).setExpandedAtInit(false); }},
        {"expand", [](VLMAd& a) { vlm::detail::edit(a).setExpand(false); }},
        {"navigationHasControls", [](VLMAd& a) { vlm::detail::edit(a).setNavigationHasControls(false); }},
        {"fromTop", [](VLMAd& a) { vlm::detail::edit(a).setFromTop(false); }},
        {"transparentBackground", [](VLMAd& a) { vlm::detail::edit(a).setTransparentBackground(false); }},
        {"askConfirmationBeforeClosingApp",
         [](VLMAd& a) { vlm::detail::edit(a).setAskConfirmationBeforeClosingApp(false); }},
        {"videoAutoPlay", [](VLMAd& a) { vlm::detail::edit(a).setVideoAutoPlay(false); }},
        {"skip", [](VLMAd& a) { vlm::detail::edit(a).setSkip(false); }},
        {"redirectsToThirdParty", [](VLMAd& a) { vlm::detail::edit(a).setRedirectsToThirdParty(false); }},
        {"skipPosition", [](VLMAd& a) { vlm::detail::edit(a).setSkipPosition(1); }},
        {"skipPositionDefined", [](VLMAd& a) { vlm::detail::edit(a).setSkipPositionDefined(false); }},
        {"offline", [](VLMAd& a) { vlm::detail::edit(a).setOffline(false); }},
        {"connectionNeeded", [](VLMAd& a) { vlm::detail::edit(a).setConnectionNeeded(false); }},
        {"expirationDate", [](VLMAd& a) { vlm::detail::edit(a).setExpirationDate(date(1400000001)); }},
        {"insertionId", [](VLMAd& a) { vlm::detail::edit(a).setInsertionId(1); }},
        {"transferTouchEvents", [](VLMAd& a) { vlm::detail::edit(a).setTransferTouchEvents(false); }},
        {"imageSize",
         [](VLMAd& a) {
             // Only the height moves, from 50 to 51, which catches a comparison that looks at
             // widths alone.
             vlm::detail::edit(a).setImageSize({320, 51});
         }},
        {"landscapeImageSize",
         [](VLMAd& a) {
             // The counterpart for widths: 480 becomes 0 while the height stays 32.
             vlm::detail::edit(a).setLandscapeImageSize({0, 32});
         }},
        {"videoSize",
         [](VLMAd& a) {
             // The width is unchanged and NaN equals nothing, so the height alone must make the
             // sizes differ.
             vlm::detail::edit(a).setVideoSize({320, NAN});
         }},
        {"portraitSize", [](VLMAd& a) { vlm::detail::edit(a).setPortraitSize({}); }},
        {"landscapeSize", [](VLMAd& a) { vlm::detail::edit(a).setLandscapeSize({}); }},
        {"expandedHeight", [](VLMAd& a) { vlm::detail::edit(a).setExpandedHeight(0); }},
        {"expandedLandscapeHeight", [](VLMAd& a) { vlm::detail::edit(a).setExpandedLandscapeHeight(0); }},
        {"addStandardTrigger", [](VLMAd& a) { vlm::detail::edit(a).setAddStandardTrigger(false); }},
        {"triggerHeight", [](VLMAd& a) { vlm::detail::edit(a).setTriggerHeight(0); }},
        {"triggerLandscapeHeight", [](VLMAd& a) { vlm::detail::edit(a).setTriggerLandscapeHeight(0); }},
        {"mediationAds",
         [](VLMAd& a) { vlm::detail::edit(a).setMediationAds(VLMAd::MediationAdList{mediationEntry(1)}); }},
        {"mediationAds entry", [](VLMAd& a) { (*a.mediationAds())[1]->setSDKID(9); }},
        {"currentMediationAd", [](VLMAd& a) { vlm::detail::edit(a).setCurrentMediationAd(nullptr); }},
    };
    return changes;
}

// Reads the archive as a bare property list and collects the names stored under $top, without
// using the record's own decoder. Anything unreadable or of another shape gives an empty set, so a
// bad archive shows up in the caller as a mismatch of sets.
std::set<std::string> topKeys(const std::string& archive) {
    const auto root = PropertyList::fromBytes(archive);
    std::set<std::string> keys;
    // The order counts: the root has to be present before find is called on it, and the found
    // value before it is asked for its dictionary.
    if (!root || !root->find("$top") || !root->find("$top")->dictionary()) return keys;
    for (const auto& [key, value] : *root->find("$top")->dictionary()) keys.insert(key);
    return keys;
}

// These are the names written to the archive, which can differ from the setter names: setOffline's
// value is stored as isOffline and setSkipPositionDefined's as isSkipPositionDefined. The two
// mediation keys are left out because the deprecated record does not store them; the test that
// needs them adds them to a copy.
const std::set<std::string> kLegacyKeys = {"creativeType",
                                           "skipPosition",
                                           "isSkipPositionDefined",
                                           "insertionId",
                                           "expand",
                                           "expandedAtInit",
                                           "fromTop",
                                           "skip",
                                           "transparentBackground",
                                           "askConfirmationBeforeClosingApp",
                                           "videoAutoPlay",
                                           "redirectsToThirdParty",
                                           "addStandardTrigger",
                                           "isOffline",
                                           "connectionNeeded",
                                           "duration",
                                           "triggerHeight",
                                           "triggerLandscapeHeight",
                                           "creativeScript",
                                           "creativeScriptURL",
                                           "backgroundColor",
                                           "redirectURL",
                                           "redirectLandscapeURL",
                                           "text",
                                           "textColor",
                                           "creativeURL",
                                           "countLandscapeURL",
                                           "impPixel",
                                           "impLandscapePixel",
                                           "countURL",
                                           "creativeLandscapeUrl",
                                           "agencyLandscapePixels",
                                           "agencyPortraitPixels",
                                           "expirationDate",
                                           "imageSize",
                                           "portraitSize",
                                           "landscapeImageSize",
                                           "landscapeSize",
                                           "videoSize",
                                           "expandedHeight",
                                           "expandedLandscapeHeight",
                                           "navigationHasControls",
                                           "transferTouchEvents"};

}  // namespace

TEST(AdRecordTest, FreshAdStartsEmpty) {
    VLMAd ad;
    EXPECT_EQ(ad.creativeType(), 0);
    // Off in a record made directly. An ad read from JSON starts with the controls on instead, so
    // the two starting points are not interchangeable.
    EXPECT_FALSE(ad.hasNavigationControls());
    EXPECT_EQ(ad.imageSize(), VLMSize{});
    EXPECT_EQ(ad.videoSize(), VLMSize{});
    EXPECT_FALSE(ad.expirationDate());
    EXPECT_FALSE(ad.creativeURL());
    // Unset means absent, not empty: a list that is present but has no entries would fail here.
    EXPECT_FALSE(ad.mediationAds());
    EXPECT_TRUE(ad.isEqualToAd(VLMAd()));
}

TEST(AdRecordTest, EveryFieldTakesPartInEquality) {
    const VLMAd base = fullAd();
    ASSERT_TRUE(base.isEqualToAd(fullAd()));  // equal by value, distinct mediation objects
    for (const auto& [name, change] : fieldChanges()) {
        SCOPED_TRACE(name);
        // Built anew for each row rather than copied from base. Copies share their mediation
        // entries, so the row that sets an SDK id to 9 inside the list would change base as well,
        // and the two ads would still be equal.
        VLMAd changed = fullAd();
        change(changed);
        EXPECT_FALSE(base.isEqualToAd(changed));
        // Asked from both sides, since a comparison that looks only at what the left ad has set
        // could miss a value that just the right one holds.
        EXPECT_FALSE(changed.isEqualToAd(base));
    }
}

TEST(AdRecordTest, NaNNeverAgreesButTheSameObjectIsEqual) {
    VLMAd zero, nan1, nan2;
    vlm::detail::edit(nan1).setDuration(NAN);
    vlm::detail::edit(nan2).setDuration(NAN);
    // A comparison that asks whether one duration is smaller or larger than the other would get
    // two false answers for 0 and NaN and call them equal.
    EXPECT_FALSE(zero.isEqualToAd(nan1));
    EXPECT_FALSE(nan1.isEqualToAd(nan2));
    // Even one object fails against itself, because isEqualToAd goes by field values and NaN is
    // not equal to NaN. isEqual, on the next line, answers true for the same address, so the two
    // calls cannot stand in for each other.
    EXPECT_FALSE(nan1.isEqualToAd(nan1));
    EXPECT_TRUE(nan1.isEqual(&nan1));

    VLMAd sizeNaN;
    // The same rule has to reach the floats inside a size.
    vlm::detail::edit(sizeNaN).setPortraitSize({NAN, 0});
    EXPECT_FALSE(sizeNaN.isEqualToAd(sizeNaN));
}

TEST(AdRecordTest, IsEqualRefusesNothingAndOtherClasses) {
    const VLMAd ad;
    const VLMMediationAd entry;
    // Made from the ad it is compared with, so the refusal below turns on the class and not on
    // differing contents.
    const auto legacy = VelmoraAd::deprecatedAdFromAd(ad);
    // The cast gives the bare nullptr the type of an ad pointer, as in a call from code that has
    // no ad to offer.
    EXPECT_FALSE(ad.isEqual(static_cast<const VLMAd*>(nullptr)));
    EXPECT_FALSE(ad.isEqual(&entry));
    EXPECT_FALSE(ad.isEqual(legacy.get()));
    EXPECT_TRUE(entry.isEqual(&entry));
    EXPECT_FALSE(entry.isEqual(&ad));
    const VLMAd other;
    // Two separate objects, so this answer comes from comparing fields and not from a shared
    // address.
    EXPECT_TRUE(ad.isEqual(&other));
}

TEST(AdRecordTest, CopiesAreIndependentButShareMediationEntries) {
    const VLMAd original = fullAd();
    const auto copy = original.copy();
    ASSERT_TRUE(copy->isEqualToAd(original));
    // Each edit replaces a whole value in the copy. The checks that follow read the original,
    // which must still hold what fullAd() put there.
    vlm::detail::edit(*copy).setCreativeURL(url("http://127.0.0.1/changed"));
    vlm::detail::edit(*copy).setAgencyPortraitPixels(VLMAd::URLList{url("http://127.0.0.1/x")});
    vlm::detail::edit(*copy).setText("changed");
    EXPECT_EQ(original.creativeURL()->absoluteString(), "http://127.0.0.1/c.png");
    EXPECT_EQ(original.agencyPortraitPixels()->size(), 2u);
    EXPECT_EQ(*original.text(), "Hello");
    // get() compares addresses: the list entry and the current entry are the same objects in both
    // ads. An edit made to an entry through the copy therefore shows in the original too.
    EXPECT_EQ((*copy->mediationAds())[0].get(), (*original.mediationAds())[0].get());
    EXPECT_EQ(copy->currentMediationAd().get(), original.currentMediationAd().get());
}

TEST(AdRecordTest, DescriptionOfAFreshAd) {
    // Compared as a whole, so line order, letter case, spelling and the space before each line end
    // all count. Absent values read (null), flags read YES or NO, and heights and most sizes carry
    // six decimals.
    const std::string expected =
        "Insertion Id : 0 \n"
        "Creative URL : (null) \n"
        "Creative Landscape URL : (null) \n"
        "Redirect URL : (null) \n"
        "Redirect Landscape URL : (null) \n"
        "Impression URL : (null) \n"
        "Impression Landscape URL : (null) \n"
        "Count URL : (null) \n"
        "Count Landscape URL : (null) \n"
        "Agency Portrait URL : (null) \n"
        "agency Landscape URL : (null) \n"
        "Expanded Height : 0.000000 \n"
        "Expanded Landscape Height : 0.000000 \n"
        "Is Expand : NO \n"
        "Expanded at init : NO \n"
        "Navigation has control : NO \n"
        "From Top : NO \n"
        "Offline : NO \n"
        "Connection Needed : NO \n"
        "Expiration Date : (null) \n"
        "Background Color : (null) \n"
        "Transparent background : NO \n"
        "Text : (null) \n"
        "Text Color : (null) \n"
        "Duration : 0.000000 \n"
        "Creative Script : (null) \n"
        "Creative Script URL : (null) \n"
        "Has Skip Button : NO \n"
        "Skip position : 0 \n"
        "Is skip position defined : NO \n"
        "Asks confirmation before leaving app : NO \n"
        "Video autoplay : NO \n"
        "Toaster includes trigger : NO \n"
        "Redirects to third pary : NO \n"
        "Image Size : (0.000000,0.000000) \n"
        "Landscape Image Size : (0.000000,0.000000) \n"
        "Portrait Creative Size : (0.000000,0.000000) \n"
        "Landscape Creative Size : (0.000000,0.000000) \n"
        "Trigger Height : 0.000000 \n"
        "Landscape Trigger Height : 0.000000 \n"
        "Video Size : {0, 0} \n"
        "Transfer touch events : NO \n";
    // The current record adds two mediation lines after the shared text and writes the video size
    // in braces.
    EXPECT_EQ(VLMAd().description(), expected + "Mediation Ads : (null) \nCurrent Mediation Ad : (null) \n");
    // The deprecated record prints the same lines up to the video size. The shared text is cut
    // there, and the last two lines are spelled out with that size in round brackets.
    EXPECT_EQ(VelmoraAd().description(),
              expected.substr(0, expected.find("Video Size")) +
                  "Video Size : (0.000000,0.000000) \nTransfer touch events : NO \n");
}

TEST(AdRecordTest, DescriptionOfAFullAd) {
    const std::string d = fullAd().description();
    // Each line is looked for on its own, so order is not checked here. The last three come from
    // mediation entries: the ad's own impression pixel is /i, so /imp/1 can only belong to the
    // first entry of the list.
    for (const char* line :
         {"Insertion Id : 987654 \n", "Creative URL : http://127.0.0.1/c.png \n",
          "Agency Portrait URL : (\n    http://127.0.0.1/a1,\n    http://127.0.0.1/a2\n) \n",
          "Expiration Date : 2014-05-13 16:53:20 +0000 \n", "Duration : 7.500000 \n", "Text : Hello \n",
          "Is Expand : YES \n", "Skip position : 2 \n", "Image Size : (320.000000,50.000000) \n",
          "Video Size : {320, 480} \n", "SDK ID : 2 \n", "Impression URL : http://127.0.0.1/imp/1 \n",
          "Count Click URL : http://127.0.0.1/click/2 \n"}) {
        EXPECT_NE(d.find(line), std::string::npos) << line << "\nin\n" << d;
    }
    const std::string legacy = VelmoraAd::deprecatedAdFromAd(fullAd())->description();
    // The same size that the current record writes as {320, 480}.
    EXPECT_NE(legacy.find("Video Size : (320.000000,480.000000) \n"), std::string::npos) << legacy;
    // The source ad does have mediation entries, so this shows that none of them reach the
    // deprecated record's text.
    EXPECT_EQ(legacy.find("Mediation"), std::string::npos);
}

TEST(AdRecordTest, ArchiveRoundTripKeepsEveryField) {
    // The fresh ad covers absent values, which must come back absent; the full one covers values
    // that are present.
    for (const VLMAd& ad : {VLMAd(), fullAd()}) {
        const auto bytes = vlm::detail::archive(ad);
        ASSERT_TRUE(bytes);
        const auto back = vlm::detail::unarchiveAd(*bytes);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqualToAd(ad)) << back->description();
    }
    const auto back = vlm::detail::unarchiveAd(*vlm::detail::archive(fullAd()));
    // Spot checks on single values, so that the outcome does not rest on isEqualToAd alone.
    EXPECT_EQ(back->expirationDate(), date(1400000000));
    ASSERT_EQ(back->mediationAds()->size(), 2u);
    // The config passes from JSON into property-list values and back, with its null and its 2.5
    // inside an array.
    EXPECT_EQ((*back->mediationAds())[0]->placementConfig(), mediationEntry(1)->placementConfig());
    EXPECT_EQ(back->currentMediationAd()->countClickURL(), mediationEntry(2)->countClickURL());

    vlm::test::TempDir dir;
    const std::string path = (dir / "ad.plist").string();
    ASSERT_TRUE(vlm::detail::archiveToFile(fullAd(), path));
    const auto fromFile = vlm::detail::unarchiveAdFromFile(path);
    ASSERT_TRUE(fromFile);
    EXPECT_TRUE(fromFile->isEqualToAd(fullAd()));
    // A path with no file behind it gives no record, rather than a fresh one.
    EXPECT_FALSE(vlm::detail::unarchiveAdFromFile((dir / "missing.plist").string()));
}

TEST(AdRecordTest, ArchiveHoldsExactlyTheRecordKeys) {
    std::set<std::string> adKeys = kLegacyKeys;
    adKeys.insert({"mediationAds", "currentMediationAd"});
    // Guards the list itself: 43 names plus the 2 mediation keys. A name entered twice would merge
    // in the set and leave the count short.
    EXPECT_EQ(adKeys.size(), 45u);
    // Whole sets are compared, so a key too many fails just as one too few does.
    EXPECT_EQ(topKeys(*vlm::detail::archive(fullAd())), adKeys);
    EXPECT_EQ(topKeys(*vlm::detail::archive(*VelmoraAd::deprecatedAdFromAd(fullAd()))), kLegacyKeys);

    const auto entry = mediationEntry(5)->encodeWithCoder();
    ASSERT_TRUE(entry);
    std::set<std::string> entryKeys;
    for (const auto& [key, value] : *entry) entryKeys.insert(key);
    EXPECT_EQ(entryKeys,
              (std::set<std::string>{"SDKID", "placementConfig", "impressionURL", "countClickURL"}));
    // The id is stored as a number and the config as a nested dictionary, not as JSON text.
    EXPECT_EQ(entry->at("SDKID").integer(), 5);
    EXPECT_TRUE(entry->at("placementConfig").dictionary());
}

TEST(AdRecordTest, MediationEntryRoundTripKeepsConfigAndURLs) {
    auto entry = mediationEntry(7);
    // Replaces the helper's config to cover a null directly under the top, and a boolean inside a
    // nested object.
    entry->setPlacementConfig(nlohmann::json{{"a", nullptr}, {"b", {{"c", true}}}, {"d", "x"}});
    const auto dict = entry->encodeWithCoder();
    ASSERT_TRUE(dict);
    const auto back = VLMMediationAd::initWithCoder(*dict);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAd(*entry));

    VLMMediationAd fresh;
    // An entry with nothing set must still encode to a dictionary, which is dereferenced unchecked
    // here. Its unset members come back absent, not as an empty config or URL.
    const auto freshBack = VLMMediationAd::initWithCoder(*fresh.encodeWithCoder());
    ASSERT_TRUE(freshBack);
    EXPECT_FALSE(freshBack->placementConfig());
    EXPECT_FALSE(freshBack->impressionURL());
}

TEST(AdRecordTest, DamagedArchivesGiveNoRecord) {
    const std::string good = *vlm::detail::archive(fullAd());
    // Every truncation of a valid archive.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // n stops short of the full size because the whole archive does read. Length 0 covers
        // empty input.
        EXPECT_FALSE(vlm::detail::unarchiveAd(std::string_view(good).substr(0, n))) << "length " << n;
    }
    // Flipped bytes may or may not still read; they must never crash.
    for (std::size_t i = 0; i < good.size(); i += 7) {
        std::string flipped = good;
        // The mask is not zero, so the picked byte does change.
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        (void)vlm::detail::unarchiveAd(flipped);
    }

    // A well-formed property list that lacks the archive's own structure, so being readable is not
    // enough.
    PropertyList::Dictionary foreignDict{{"foo", PropertyList(1)}};
    const std::string foreign = *PropertyList(foreignDict).toBinary();
    const std::string legacy = *vlm::detail::archive(*VelmoraAd::deprecatedAdFromAd(fullAd()));

    const auto withTop = [&](const std::string& key, PropertyList value) {
        // Decoded again from the good bytes on every call, so each case carries one wrong value
        // and nothing else can be the reason for the refusal.
        auto root = *PropertyList::fromBytes(good);
        (*root["$top"].dictionary())[key] = std::move(value);
        return *root.toBinary();
    };
    // One wrong value refuses the whole record; none of these fields falls back to a default.
    // Archives are read strictly where the server's JSON is read leniently, so the text YES is no
    // flag here. The integer out of range is 2 to the power of 40, or 1099511627776, too wide for
    // 32 bits, and an SDKID of -1 does not fit an unsigned id.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "this is not a property list at all"},
        {"foreign plist", foreign},
        {"xml array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"legacy class read as VLMAd", legacy},
        {"url as integer", withTop("creativeURL", PropertyList(5))},
        {"url that does not parse", withTop("redirectURL", PropertyList("http://[bad"))},
        {"int out of range", withTop("creativeType", PropertyList(std::int64_t{1} << 40))},
        {"bool as string", withTop("skip", PropertyList("YES"))},
        {"size with one number", withTop("imageSize", PropertyList(PropertyList::Array{PropertyList(1.0)}))},
        {"colour as string", withTop("textColor", PropertyList("ff0000"))},
        {"date as real", withTop("expirationDate", PropertyList(1.5))},
        {"mediation list of strings",
         withTop("mediationAds", PropertyList(PropertyList::Array{PropertyList("x")}))},
        {"mediation entry with bad SDKID",
         withTop("currentMediationAd", PropertyList(PropertyList::Dictionary{{"SDKID", PropertyList(-1)}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(vlm::detail::unarchiveAd(c.bytes));
    }
    // The same bytes do read with their own function, so their refusal above is about the class
    // and not about damage. The next line checks the opposite direction.
    EXPECT_TRUE(vlm::detail::unarchiveDeprecatedAd(legacy));
    EXPECT_FALSE(vlm::detail::unarchiveDeprecatedAd(good));

    // The refusal leaves a debug line behind.
    std::vector<std::string> lines;
    // setSink hands back the sink it replaces. The new one refers to the local vector, so the old
    // one has to be put back before this scope ends.
    const auto previous = VLMLogger::setSink([&](const std::string& message) { lines.push_back(message); });
    EXPECT_FALSE(vlm::detail::unarchiveAd(withTop("skip", PropertyList("YES"))));
    VLMLogger::setSink(previous);
    // Placed after the restore because a failing ASSERT leaves the test at once, and the logger
    // would keep a sink that refers to a dead vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("DEBUG -> Unreadable value for key skip"), std::string::npos)
        << lines.front();
}

TEST(AdRecordTest, ExpirationDatesPast2069AreArchived) {
    VLMAd ad;
    // Property-list dates count from the start of 2001, and 2 to the power of 31 seconds from
    // there ends early in 2069. This date lies 4000000000 - 978307200 = 3021692800 seconds after
    // that start, so a signed 32-bit count on the way would overflow.
    vlm::detail::edit(ad).setExpirationDate(date(4'000'000'000L));  // year 2096
    const auto bytes = vlm::detail::archive(ad);
    ASSERT_TRUE(bytes);
    const auto back = vlm::detail::unarchiveAd(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->expirationDate(), ad.expirationDate());
}

TEST(AdRecordTest, LegacyAdTakesTheSharedFields) {
    const VLMAd ad = fullAd();
    const auto legacy = VelmoraAd::deprecatedAdFromAd(ad);
    // A sample of different kinds of field, an optional colour, a date, a list and a number, each
    // compared with the source ad or its known value.
    EXPECT_EQ(legacy->textColor(), ad.textColor());
    EXPECT_EQ(legacy->expirationDate(), ad.expirationDate());
    EXPECT_EQ(legacy->agencyPortraitPixels(), ad.agencyPortraitPixels());
    EXPECT_EQ(legacy->insertionId(), 987654);

    // The deprecated record has its own reader, since unarchiveAd refuses its archives.
    const auto back = vlm::detail::unarchiveDeprecatedAd(*vlm::detail::archive(*legacy));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAd(*legacy));
    const auto copy = legacy->copy();
    // Editing the copy must make it differ while the source keeps its text, so the deprecated
    // record's copies are independent as well.
    vlm::detail::edit(*copy).setText("other");
    EXPECT_FALSE(copy->isEqualToAd(*legacy));
    EXPECT_EQ(*legacy->text(), "Hello");
}
