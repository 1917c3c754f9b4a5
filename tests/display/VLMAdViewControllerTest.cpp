// The ad view controller on the headless platform under mock time: from the request manager's
// answer to the creative's page, readiness, display time, impressions, failures, timers and the
// legacy bridge events. The request manager itself is played by calling the controller's
// downloader operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/NotificationCenter.h"

using vlm::platform::NavigationAction;
using vlm::platform::NavigationType;

namespace {

// The tests share one pattern: place a view, play the downloader's answer, finish the page, then
// run or advance the mock loop. They read the outcome from the delegate recorder, the list of
// fetched pixels and the scripts the page was given.
class AdViewControllerTest : public vlm::test::AdViewFixture {
  protected:
    // The rich-media events the page received, by name ("fireStateChangeEvent('default')" keeps
    // its argument), without the viewability events that visibility changes add.
    std::vector<std::string> mraidEvents(Page& page) {
        std::vector<std::string> names;
        for (const auto& script : page.evaluatedScripts()) {
            // A match at position 0 is the only one accepted, so scripts that merely contain the
            // prefix further on are skipped along with the ones that mention Viewable.
            if (script.rfind("mraid.fire", 0) != 0 || script.find("Viewable") != std::string::npos) continue;
            // The 6 is the length of "mraid.", so "mraid.fireReadyEvent()" has its parenthesis at
            // 20 and yields the 14 characters "fireReadyEvent".
            const auto name = script.substr(6, script.find('(') - 6);
            names.push_back(name == "fireStateChangeEvent" ? script.substr(6) : name);
        }
        return names;
    }
};

// Follows one creative through the whole normal course, checking at each stage what has happened
// and what must still be pending. The banner starts hidden because it has no loading screen, and
// only the finished page reveals it.
TEST_F(AdViewControllerTest, HtmlBannerLoadsShowsOnceAndCountsOneImpression) {
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    ASSERT_TRUE(banner->isHidden());
    auto ad = htmlAd("<div>creative</div>", 5);
    // The downloader operation is called directly, so the next check sees the state before the
    // loop has run anything.
    banner->adViewController()->adDownloaderDidFinishDownloadingAd(ad, false);
    // Both the display and the delegate call are posted.
    EXPECT_TRUE(recorder.calls.empty());
    loop.runPending();
    ASSERT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd"}));
    ASSERT_TRUE(recorder.downloaded[0]);
    EXPECT_NE(recorder.downloaded[0].get(), ad.get());  // a copy
    // The loading flag is shared by all views. This banner took it when its page load began and
    // keeps it until the page finishes, which is why it reads true here and false after finish.
    EXPECT_TRUE(VLMWebViewManager::sharedInstance().webViewLoadingLock());

    auto page = pageOf(*banner);
    ASSERT_TRUE(page && page->lastLoad());
    EXPECT_EQ(page->lastLoad()->baseURL, vlm::settings().creativeBaseURL);
    const std::string& html = page->lastLoad()->html;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // check: the creative is placed inside a generated document rather than loaded bare.
    EXPECT_EQ(html.rfind("<!DOCTYPE html><html><head><meta name=\"viewport\"", 0), 0u);
    EXPECT_NE(html.find("<div>creative</div></body></html>"), std::string::npos);

    // Finishing the page is what triggers the rest: the flag is released, the banner and its web
    // view become visible, didLoad is told, the impression is fetched and the display timer
    // starts.
    finish(*banner);
    EXPECT_FALSE(VLMWebViewManager::sharedInstance().webViewLoadingLock());
    EXPECT_FALSE(banner->isHidden());
    EXPECT_FALSE(banner->adViewController()->webView().isHidden());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/impression"}));
    EXPECT_TRUE(banner->adViewController()->hasDurationTimer());

    // Readiness announced again: no second delegate call, no second impression.
    page->attemptMainFrameNavigation("vlm:readyToDisplay");
    // Runs whatever the repeated event may have posted; without this the two counts below could
    // not notice a duplicate delegate call.
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 1);
    EXPECT_EQ(pixels.size(), 1u);

    // A banner is unlimited: the display time ends and it stays.
    advance(5.4);
    // The timer does fire for a banner as well. What differs from an interstitial is the reaction
    // to it, so both the fired state and the unchanged superview are checked.
    EXPECT_TRUE(banner->adViewController()->durationTimerHasFired());
    EXPECT_EQ(banner->superview(), root);
}

TEST_F(AdViewControllerTest, InterstitialRemovesItselfWhenItsDisplayTimeEnds) {
    struct Case {
        float duration;
        double stays, gone;
    };
    // A duration of 5 gives a removal between 5.39 and 5.41, that is 0.4 seconds after the nominal
    // time. Zero and negative durations are both treated alike and end at 10 seconds.
    for (const Case& c : {Case{5, 5.39, 5.41}, Case{0, 9.99, 10.01}, Case{-3, 9.99, 10.01}}) {
        SCOPED_TRACE(c.duration);
        // Clearing per case matters because the last recorded call is examined below, and a
        // didDisappear left from the previous case would satisfy it.
        recorder.calls.clear();
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        deliver(*view, htmlAd("<p>x</p>", c.duration));
        finish(*view);
        advance(c.stays);
        EXPECT_EQ(view->superview(), root);
        // Mock time is relative, so only the difference is added: 5.41 - 5.39 brings the total to
        // 5.41 seconds after the page finished.
        advance(c.gone - c.stays);
        EXPECT_EQ(view->superview(), nullptr);
        EXPECT_EQ(recorder.calls.back(), "didDisappear");
    }
}

// Calls the web view delegate directly with made-up navigations and checks three outcomes for
// each: whether the load may proceed, whether the host was asked, and whether the URL was taken as
// a click.
TEST_F(AdViewControllerTest, NavigationDecisions) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    // Gives the ad its own page address. The table uses it as the main document to tell the
    // creative's first load and its frames from a page that sends itself elsewhere.
    vlm::detail::edit(*ad).setCreativeScriptURL(VLMURL::parse("http://127.0.0.1:1/creatives/"));
    banner->adViewController()->setAd(ad);
    bool hostAccepts = true;
    std::vector<std::string> asked;
    // The answer is captured by reference, so changing hostAccepts after the table has run changes
    // what this same callback returns.
    recorder.delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        asked.push_back(url);
        return hostAccepts;
    };
    auto& delegate = *banner->adViewController()->webViewDelegate();
    auto& web = banner->adViewController()->webView();
    const std::string base = vlm::settings().creativeBaseURL;
    struct Case {
        std::string url, mainDocument;
        NavigationType type;
        bool allowed;
        bool asksHost;
        bool click;
        // These two come last with defaults, so a row names them only when they differ. The final
        // row has to spell out the gesture as true in order to reach the origin flag and set it to
        // false.
        bool gesture = true;
        bool fromPageOrigin = true;
    };
    // The first three booleans of a row are allowed, asksHost and click. A click is never allowed
    // as a load: the page stays where it is and the URL is kept on the ad instead, as with the
    // landing page row, which reads false, true, true.
    const std::vector<Case> cases = {
        {base + "/", base + "/", NavigationType::Other, true, false, false},
        {"about:blank", "about:blank", NavigationType::Other, true, false, false},
        {"vlm:click", "x", NavigationType::Other, false, false, false},
        {"vlm://unknownCommand?a=1", "x", NavigationType::Other, false, false, false},
        {"vlm://open", "x", NavigationType::LinkClicked, false, false, false},
        // A frame inside the page loads; the script URL as main document loads; neither needs
        // the user.
        {"http://127.0.0.1:1/frame.html", "http://127.0.0.1:1/creatives/", NavigationType::Other, true, true,
         false, false},
        {"http://127.0.0.1:1/creatives/", "http://127.0.0.1:1/creatives/", NavigationType::Other, true, true,
         false, false},
        {"http://127.0.0.1:1/form", "x", NavigationType::FormSubmitted, true, true, false},
        // A link, and the page sending itself elsewhere, are clicks...
        {"http://127.0.0.1:1/landing", "x", NavigationType::LinkClicked, false, true, true},
        {"http://127.0.0.1:1/away", "http://127.0.0.1:1/away", NavigationType::Other, false, true, true},
        {"tel:555", "tel:555", NavigationType::Other, false, true, true},
        // ...which need the user, and a landing page an ad may open: refused before the host hears.
        {"http://127.0.0.1:1/landing", "x", NavigationType::LinkClicked, false, false, false, false},
        {"http://127.0.0.1:1/away", "http://127.0.0.1:1/away", NavigationType::Other, false, false, false,
         false},
        {"file:///etc/passwd", "file:///etc/passwd", NavigationType::Other, false, false, false},
        {"ssh://host/", "x", NavigationType::LinkClicked, false, false, false},
        {"javascript:alert(1)", "x", NavigationType::LinkClicked, false, false, false},
        {"data:text/html,x", "x", NavigationType::LinkClicked, false, false, false},
        {"about:config", "x", NavigationType::LinkClicked, false, false, false},
        // A command from a frame of another origin is not carried out.
        {"vlm://close", "x", NavigationType::Other, false, false, false, true, false},
    };
    std::vector<std::string> refused;
    // Records refusals as reason and action in one string, such as "scheme click", so that a row
    // can check why the navigation was stopped and not just that it was.
    vlm::detail::setRefusalObserver([&](const VLMAdView*, const vlm::detail::VLMRefusal& refusal) {
        refused.push_back(std::string(vlm::detail::refusalReasonName(refusal.reason)) + " " + refusal.action);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.gesture ? " (gesture)" : " (no gesture)"));
        asked.clear();
        refused.clear();
        // One ad serves every row and the redirect URL is the mark of a click, so it must be
        // emptied first or an earlier click would be counted for a later row.
        vlm::detail::edit(*ad).setRedirectURL(std::nullopt);
        NavigationAction action{c.url, c.mainDocument, c.type};
        action.userGesture = c.gesture;
        action.fromPageOrigin = c.fromPageOrigin;
        const bool allowed = delegate.webViewShouldStartLoadWithRequest(web, action);
        EXPECT_EQ(allowed, c.allowed);
        // Zero calls is as much a requirement as one: a navigation that the controller refuses by
        // itself must not reach the host at all.
        EXPECT_EQ(asked.size(), c.asksHost ? 1u : 0u);
        EXPECT_EQ(ad->redirectURL().has_value(), c.click);
        if (c.click) {
            EXPECT_EQ(ad->redirectURL()->absoluteString(), c.url);
        }
        // Picks the rows the controller turned down by its own rules: not allowed, host not asked,
        // and not a bridge command. The tel row drops out because the host was asked, while
        // about:config stays in and must give "scheme click".
        const bool refusedHere = !c.allowed && !c.asksHost && c.url.rfind("vlm:", 0) != 0;
        if (refusedHere) {
            // Rows in this group with a gesture were stopped by their scheme, and those without
            // one by the missing user activation. The whole list is compared, so a second report
            // for the same navigation would fail too.
            EXPECT_EQ(
                refused,
                (std::vector<std::string>{std::string(c.gesture ? "scheme" : "user-activation") + " click"}));
        }
        // The close command would have removed the banner if it had been carried out, so its
        // unchanged superview shows that the refusal had effect and was not merely reported.
        if (!c.fromPageOrigin) {
            EXPECT_EQ(refused, (std::vector<std::string>{"frame close"}));
            EXPECT_EQ(banner->superview(), root);
        }
    }
    // The observer writes into a vector local to this test, so it must be taken away before that
    // vector goes out of scope; a later refusal would otherwise write into a dead object.
    vlm::detail::setRefusalObserver({});
    // The host declines: the page stays and nothing is taken as a click.
    hostAccepts = false;
    vlm::detail::edit(*ad).setRedirectURL(std::nullopt);
    NavigationAction link{"http://127.0.0.1:1/landing", "x", NavigationType::LinkClicked};
    link.userGesture = true;
    EXPECT_FALSE(delegate.webViewShouldStartLoadWithRequest(web, link));
    EXPECT_FALSE(ad->redirectURL().has_value());
    // The host's answer governs loads inside the page as well. Here the main document differs from
    // the URL, as in the table's first frame row, which was let through while the host agreed.
    EXPECT_FALSE(delegate.webViewShouldStartLoadWithRequest(
        web, {"http://127.0.0.1:1/frame", "y", NavigationType::Other}));
}

// The search for an html tag is case-sensitive: "<HTML>" counts as a fragment and gets wrapped,
// while "<html>" is passed on without the generated head.
TEST_F(AdViewControllerTest, CreativeTextIsWrappedUnlessItHasAnHtmlTag) {
    struct Case {
        std::string script;
        bool wrapped;
    };
    for (const Case& c : {Case{"<div>a</div>", true}, Case{"<HTML><body>a</body></HTML>", true},
                          Case{"<html><body>a</body></html>", false}}) {
        SCOPED_TRACE(c.script);
        // Only one view may load at a time, so a flag still set would leave this banner queued and
        // its page without the load that is read below.
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        deliver(*banner, htmlAd(c.script));
        const std::string& html = pageOf(*banner)->lastLoad()->html;
        // Compares two truths: whether the document starts with the generated doctype, and whether
        // the case expects it. The unwrapped case therefore has to start with something else.
        EXPECT_EQ(html.find("<!DOCTYPE html>") == 0, c.wrapped);
        EXPECT_NE(html.find(c.script), std::string::npos);
        banner->removeFromSuperview();
    }
}

// A creative that names mraid.js is treated as rich media. Its state stays at loading until the
// page finishes, and only then does it receive the events that describe its surroundings.
TEST_F(AdViewControllerTest, MraidCreativeReceivesItsInitialisationInOrder) {
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    deliver(*banner, htmlAd("<script src=\"mraid.js\"></script><div>rich</div>"));
    auto page = pageOf(*banner);
    const std::string& html = page->lastLoad()->html;
    EXPECT_EQ(html.find("src=\"mraid.js\""), std::string::npos);  // pointed at the bridge script
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateLoading);
    finish(*banner);
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateDefault);
    // The order is part of the contract with the creative. The loading state comes first, then
    // sizes, positions, scale, orientation and placement, and only after these the default state
    // and the ready event, so a creative reacting to ready finds every value in place.
    EXPECT_EQ(mraidEvents(*page),
              (std::vector<std::string>{
                  "fireStateChangeEvent('loading')", "fireSizeChangeEvent", "firePositionChangeEvent",
                  "fireMaxSizeChangeEvent", "fireScreenSizeChangeEvent", "fireDefaultPositionChangeEvent",
                  "fireScaleEvent", "fireOrientationChangeEvent", "firePlacementTypeEvent",
                  "fireUpdateShakePropertiesEvent", "fireStateChangeEvent('default')", "fireReadyEvent"}));
    // The event list above keeps only names, so the placement's argument is checked here by
    // comparing whole scripts with the one the bridge builds for an inline placement.
    bool inlinePlacement = false;
    for (const auto& s : page->evaluatedScripts())
        inlinePlacement |=
            s == VLMMRAIDBridge::mraidPlacementTypeJavascriptEvent(VLMMRAIDPlacementTypeInline);
    EXPECT_TRUE(inlinePlacement);
    EXPECT_EQ(recorder.count("didLoad"), 1);
}

TEST_F(AdViewControllerTest, PageAnnouncingReadinessFailsAfterTenSecondsAndProgressDoesNotExtendIt) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}, VLMLoaderTypeActivityOnBlack));
    deliver(*view, htmlAd("<script>vlmSupportsReadyToDisplay = 1;</script>"));
    auto page = pageOf(*view);
    // The controller asks the page this question to learn whether it will announce readiness
    // itself. The headless page gives the answer set here, which must be in place before the page
    // finishes.
    page->answerScript("vlmSupportsReadyToDisplay == 1", "true");
    finish(*view);
    // For such a page the end of loading is not readiness: nothing is told to the delegate yet,
    // and the progress timer starts its wait instead.
    EXPECT_EQ(recorder.count("didLoad"), 0);
    EXPECT_TRUE(view->adViewController()->hasProgressTimer());
    advance(4);
    // False means the navigation was not performed. The event's number is read from the URL and
    // shown by the loader, so 42 becomes "42 %".
    EXPECT_FALSE(page->attemptMainFrameNavigation("vlm:progress:42"));
    ASSERT_TRUE(view->loaderView());
    EXPECT_EQ(view->loaderView()->progressLabel()->text(), "42 %");
    // The total is now 9.9 seconds, just inside the limit. The next step brings it to 10; if the
    // progress event had restarted the wait, the failure would not come before 14.
    advance(5.9);
    EXPECT_EQ(recorder.count("didFail:5"), 0);
    advance(0.1);
    loop.runPending();
    ASSERT_EQ(recorder.count("didFail:5"), 1);
    EXPECT_EQ(recorder.errors[0].domain(), kVLMDomainError);
    EXPECT_EQ(recorder.errors[0].localizedDescription(), "Loading timeout");
    // The failed creative is replaced by an empty page, so it does not go on running behind the
    // error.
    EXPECT_EQ(page->lastLoad()->request.url, "about:blank");
    // A failed interstitial closes itself.
    EXPECT_EQ(view->superview(), nullptr);
}

// The counterpart of the timeout: the event arrives at 3 seconds, ends the wait and leads to the
// usual didLoad.
TEST_F(AdViewControllerTest, ReadinessEventBeforeTheTimeoutShowsTheAd) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    deliver(*banner, htmlAd());
    auto page = pageOf(*banner);
    page->answerScript("vlmSupportsReadyToDisplay == 1", "true");
    finish(*banner);
    advance(3);
    page->attemptMainFrameNavigation("vlm:readyToDisplay");
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 1);
    EXPECT_FALSE(banner->adViewController()->hasProgressTimer());
    // Brings the total to 13 seconds, past the 10 second limit, to show that the cancelled timer
    // does not fail an ad that is already on display.
    advance(10);
    EXPECT_EQ(recorder.count("didFail:5"), 0);
}

// Readiness depends on a count of open loads, not on the first finish. Here the count goes 1, 2,
// 1, then 2, 1, 0, and only the last step makes the ad ready.
TEST_F(AdViewControllerTest, PageWithFramesIsReadyAfterTheLastFrame) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    deliver(*banner, htmlAd());
    auto page = pageOf(*banner);
    page->startLoad();
    page->startLoad();
    page->finishLoad();  // the first frame: one load still counted
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 0);
    page->startLoad();
    page->finishLoad();
    page->finishLoad();
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 1);
}

// Two kinds of failure are kept apart. A cancelled load frees the loading flag but is no error for
// the host, whereas any other failure here ends the ad.
TEST_F(AdViewControllerTest, PageFailures) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    deliver(*view, htmlAd());
    auto page = pageOf(*view);
    page->startLoad();
    page->failLoad(VLMError(kVLMURLErrorDomain, VLMURLErrorCancelled, "cancelled"));
    loop.runPending();
    // The flag must be released even when the failure is not reported, or the other views waiting
    // for it would stay queued.
    EXPECT_FALSE(VLMWebViewManager::sharedInstance().webViewLoadingLock());
    EXPECT_EQ(recorder.count("didFail:8"), 0);
    EXPECT_EQ(view->superview(), root);

    page->startLoad();
    page->failLoad(VLMError(kVLMURLErrorDomain, VLMURLErrorCannotConnectToHost, "Could not connect"));
    EXPECT_EQ(recorder.count("didFail:8"), 0);  // posted
    loop.runPending();
    // The delegate sees code 8 in the library's own domain in place of the URL error, with the
    // original message kept as the description.
    ASSERT_EQ(recorder.count("didFail:8"), 1);
    EXPECT_EQ(recorder.errors[0].domain(), kVLMDomainError);
    EXPECT_EQ(recorder.errors[0].localizedDescription(), "Could not connect");
    EXPECT_EQ(page->lastLoad()->request.url, "about:blank");
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(recorder.calls.back(), "didDisappear");
}

// The answer depends on three things: the prefetch flag chooses which delegate method is called,
// the code is passed on unchanged, and some errors end without any call.
TEST_F(AdViewControllerTest, DownloadFailures) {
    struct Case {
        std::string domain;
        long code;
        bool prefetch;
        std::string call;  // "" for a silent end
    };
    // Silence depends on domain and code together. Code 9 is silent in the library's own domain
    // while code 1 there is reported, and the caching and cache management errors end silently.
    const std::vector<Case> cases = {
        {kVLMDomainError, 1, false, "didFail:1"},
        {kVLMURLErrorDomain, VLMURLErrorTimedOut, false, "didFail:-1001"},
        {kVLMDomainError, 9, false, ""},
        {"VLMFileCachingError", 3, false, ""},
        {"VLMCacheManagementError", 2, false, ""},
        {kVLMDomainError, 7, true, "didFailToPrefetch:7"},
    };
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        recorder.calls.clear();
        banner->adViewController()->adDownloaderDidFailDownloadingAdForPrefetching(
            c.prefetch, VLMError(c.domain, c.code, "x"));
        loop.runPending();
        // Whole lists are compared, so a silent row must leave the recorder completely empty and a
        // reported one must give exactly one call.
        EXPECT_EQ(recorder.calls,
                  c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
    // A failed banner stays.
    EXPECT_EQ(banner->superview(), root);
}

// The two ads carry the insertion ids 1 and 2, so the checks at the end can tell which of them the
// delegate received and which the view still holds.
TEST_F(AdViewControllerTest, PrefetchAnswersKeepTheShownAdAndComeAfterTheDownload) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    auto shown = htmlAd("<p>shown</p>");
    vlm::detail::edit(*shown).setInsertionId(1);
    deliver(*view, shown);
    auto prefetched = htmlAd("<p>later</p>");
    vlm::detail::edit(*prefetched).setInsertionId(2);
    view->adViewController()->adDownloaderDidFinishDownloadingAd(prefetched, true);
    loop.runPending();
    // The first didDownloadAd belongs to the shown ad. The prefetch then adds its own pair, with
    // didPrefetch after the download call.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didDownloadAd", "didPrefetch"}));
    // Even for the prefetch answer the download call hands over the ad on display, id 1, and not
    // the prefetched one with id 2.
    EXPECT_EQ(recorder.downloaded[1]->insertionId(), 1);
    EXPECT_EQ(view->ad()->insertionId(), 1);
}

TEST_F(AdViewControllerTest, MediationAnswerWithoutALibraryFallsBackOnThePremiumAd) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto entry = std::make_shared<VLMMediationAd>();
    banner->adViewController()->adDownloaderDidFinishDownloadingMediationAds({entry},
                                                                             htmlAd("<p>premium</p>"));
    // The download is told at once; the premium ad is written once the posted display runs.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd"}));
    loop.runPending();
    ASSERT_TRUE(pageOf(*banner)->lastLoad());
    EXPECT_NE(pageOf(*banner)->lastLoad()->html.find("premium"), std::string::npos);
    // The premium ad that is shown has been given the mediation entries as well, so the list can
    // still be read from the view's ad after the fallback.
    ASSERT_TRUE(banner->ad()->mediationAds());
    EXPECT_EQ(banner->ad()->mediationAds()->size(), 1u);

    // Without a premium ad the load fails with the mediation error.
    recorder.calls.clear();
    // An ad without any creative only carries the list, so once no entry can be used there is
    // nothing left to fall back on.
    auto carrier = std::make_shared<VLMAd>();
    banner->adViewController()->adDownloaderDidFinishDownloadingMediationAds({entry}, carrier);
    loop.runPending();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didFail:100"}));
    EXPECT_EQ(recorder.errors.back().localizedDescription(), "No compatible SDK found");
}

// Covers the plain "vlm:" commands a page can send by navigating. They act on the view directly
// and are not loads of their own.
TEST_F(AdViewControllerTest, LegacyEvents) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    deliver(*view, htmlAd("<p>video</p>", 2));
    finish(*view);
    auto page = pageOf(*view);
    page->attemptMainFrameNavigation("vlm:enterfullscreen");
    EXPECT_TRUE(view->isPlayingFullscreen());
    // Three seconds is past the point where this ad would be removed, since a duration of 2 ends
    // at 2.4. Fullscreen playback holds that removal back.
    advance(3);
    EXPECT_EQ(view->superview(), root);  // the video plays on
    // The removal that was held back happens as soon as fullscreen ends, without a further wait.
    page->attemptMainFrameNavigation("vlm:endfullscreen");
    EXPECT_EQ(view->superview(), nullptr);

    // The legacy error fails without a remote report; the close event removes the view.
    auto other = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    deliver(*other, htmlAd());
    pageOf(*other)->attemptMainFrameNavigation("vlm:error");
    loop.runPending();
    ASSERT_EQ(recorder.count("didFail:49"), 1);
    EXPECT_EQ(recorder.errors.back().domain(), kVLMDomainMRAID);
    EXPECT_EQ(recorder.errors.back().localizedDescription(), "VLMErrorMessageLegacy");
    auto third = placed(VLMBannerView::create({0, 0, 320, 50}));
    deliver(*third, htmlAd());
    pageOf(*third)->attemptMainFrameNavigation("vlm:close");
    EXPECT_EQ(third->superview(), nullptr);
}

// The loading flag is passed on in the order in which the views asked for it, and each handover
// happens when the current holder's page finishes.
TEST_F(AdViewControllerTest, ViewsTakeTheLoadingFlagInTurn) {
    auto first = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto second = placed(VLMBannerView::create({0, 60, 320, 50}));
    auto third = placed(VLMBannerView::create({0, 120, 320, 50}));
    deliver(*first, htmlAd("<p>first</p>"));
    deliver(*second, htmlAd("<p>second</p>"));
    deliver(*third, htmlAd("<p>third</p>"));
    EXPECT_TRUE(pageOf(*first)->lastLoad());
    // Counts matching loads instead of only testing for one, so a waiter that was served twice
    // would show up as 2.
    auto loads = [&](VLMAdView& view, const std::string& text) {
        int n = 0;
        for (const auto& l : pageOf(view)->loads()) n += l.html.find(text) != std::string::npos;
        return n;
    };
    advance(5);  // nobody polls: the waiters stay queued
    EXPECT_EQ(loads(*second, "second"), 0);
    // The first banner holds the flag and is not counted; the second and third are the two
    // waiters. The late one joins behind them.
    EXPECT_EQ(VLMWebViewManager::sharedInstance().waitingCount(), 2u);
    auto late = placed(VLMBannerView::create({0, 240, 320, 50}));
    deliver(*late, htmlAd("<p>late</p>"));
    finish(*first);  // handed over within the turn, to the first waiter; the late one waits its turn
    loop.runPending();
    EXPECT_EQ(loads(*second, "second"), 1);
    EXPECT_EQ(loads(*third, "third"), 0);
    EXPECT_EQ(loads(*late, "late"), 0);
    finish(*second);
    loop.runPending();
    EXPECT_EQ(loads(*third, "third"), 1);
    EXPECT_EQ(loads(*late, "late"), 0);
    finish(*third);
    loop.runPending();
    EXPECT_EQ(loads(*late, "late"), 1);
    // The queue is empty now, but the late banner's page has not finished, so the flag is still
    // held on its behalf.
    EXPECT_TRUE(VLMWebViewManager::sharedInstance().webViewLoadingLock());
}

// Impressions are counted once per orientation and ad. Each call of webViewReadyToDisplay stands
// for another showing of the same creative.
TEST_F(AdViewControllerTest, ImpressionsPerOrientation) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setCreativeLandscapeUrl(VLMURL::parse("http://127.0.0.1:1/landscape.png"));
    deliver(*banner, ad);
    finish(*banner);
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/impression"}));
    auto& controller = *banner->adViewController();
    // Shown again in portrait: nothing new. In landscape: one landscape impression.
    controller.webViewReadyToDisplay(controller.webView());
    EXPECT_EQ(pixels.size(), 1u);
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    // Called twice on purpose: the first showing in landscape adds its pixel and the second adds
    // none.
    controller.webViewReadyToDisplay(controller.webView());
    controller.webViewReadyToDisplay(controller.webView());
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/impression",
                                                "http://127.0.0.1:1/impression-landscape"}));
    // The next ad counts again.
    deliver(*banner, ad->copy());
    finish(*banner);
    // From two to three: the memory of counted orientations belongs to the ad, so a newly
    // delivered copy starts without any.
    EXPECT_EQ(pixels.size(), 3u);
}

TEST_F(AdViewControllerTest, BannerRefreshEveryIntervalWhileVisible) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    // A banner without a loading screen starts hidden, and refreshing is skipped for a hidden
    // banner, so it has to be shown before the interval can have any effect.
    banner->setHidden(false);
    banner->setRefreshInterval(20);
    banner->loadFormatId(1, "page", true, std::nullopt);
    // Each load makes a new request manager, so comparing this pointer later tells whether a
    // refresh has taken place.
    auto first = banner->adViewController()->requestManager();
    ASSERT_TRUE(first);
    EXPECT_TRUE(banner->adViewController()->hasRefreshTimer());
    EXPECT_EQ(recorder.count("didFail:6"), 0);
    loop.runPending();
    EXPECT_EQ(recorder.count("didFail:6"), 1);  // no site id here: the load fails, the timer stays
    // At 19.5 seconds the manager is still the first one; half a second more reaches the interval
    // of 20 and replaces it.
    advance(19.5);
    EXPECT_EQ(banner->adViewController()->requestManager(), first);
    advance(0.5);
    auto second = banner->adViewController()->requestManager();
    EXPECT_NE(second, first);
    EXPECT_FALSE(banner->adViewController()->master());  // a refresh is never a master call

    // The message about skipping is looked for in the log, so older entries are dropped first.
    log.clear();
    banner->setHidden(true);
    advance(20);
    // A full interval passed while the banner was hidden, yet the manager is unchanged: the timer
    // fired and the load was skipped.
    EXPECT_EQ(banner->adViewController()->requestManager(), second);
    EXPECT_TRUE(logged("Banner view is not visible -> no refresh"));

    // A prefetch load, or a banner without an interval, schedules no refresh.
    banner->setHidden(false);
    banner->loadFormatIdPrefetch(1, "page", false, std::nullopt, true);
    EXPECT_FALSE(banner->adViewController()->hasRefreshTimer());
    banner->setRefreshInterval(0);
    banner->loadFormatId(1, "page", false, std::nullopt);
    EXPECT_FALSE(banner->adViewController()->hasRefreshTimer());
}

// The bar's earlier state is remembered when the interstitial shows and given back after it has
// gone, so a bar the host had hidden itself would not be revealed.
TEST_F(AdViewControllerTest, StatusBarHiddenWhileAnInterstitialShowsAndBackAfterIt) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}, VLMLoaderTypeNone, true));
    deliver(*view, htmlAd("<p>x</p>", 1));
    finish(*view);
    EXPECT_TRUE(platform->app().isStatusBarHidden());
    EXPECT_TRUE(view->statusBarHidden());
    EXPECT_FALSE(view->adViewController()->wasStatusBarHidden());
    advance(1.4);
    EXPECT_EQ(view->superview(), nullptr);
    // The view has already left at 1.4 seconds while the bar is still hidden. It returns a moment
    // later, within the next hundredth of a second.
    EXPECT_TRUE(platform->app().isStatusBarHidden());
    advance(0.01);
    EXPECT_FALSE(platform->app().isStatusBarHidden());
}

TEST_F(AdViewControllerTest, RotationResendsGeometryAndOpensTheCancelExpandWindow) {
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    deliver(*banner, htmlAd("<script src=\"mraid.js\"></script>"));
    finish(*banner);
    auto page = pageOf(*banner);
    auto& controller = *banner->adViewController();

    // Face up changes nothing.
    page->clearRecords();
    // The interface orientation really is changed here, yet no event goes out: a face-up device
    // gives no usable direction, so its notice is ignored.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    platform->device().setOrientation(vlm::platform::DeviceOrientationFaceUp);
    loop.runPending();
    EXPECT_FALSE(controller.isExpandCancelled());
    EXPECT_TRUE(mraidEvents(*page).empty());

    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
    platform->device().setOrientation(vlm::platform::DeviceOrientationPortrait);
    loop.runPending();
    EXPECT_TRUE(controller.isExpandCancelled());
    const auto events = mraidEvents(*page);
    ASSERT_FALSE(events.empty());
    // The new orientation is announced before the geometry that follows from it.
    EXPECT_EQ(events[0], "fireOrientationChangeEvent");
    // The window is bracketed: still open after 0.48 seconds and closed after 0.51, so it lasts
    // about half a second from the rotation.
    advance(0.48);
    EXPECT_TRUE(controller.isExpandCancelled());
    advance(0.03);
    EXPECT_FALSE(controller.isExpandCancelled());
}

TEST_F(AdViewControllerTest, AScreenThatChangesSizeResendsGeometry) {
    // An embedded screen resized by its host: the creative hears its new screen size.
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    deliver(*banner, htmlAd("<script src=\"mraid.js\"></script>"));
    finish(*banner);
    auto page = pageOf(*banner);
    page->clearRecords();
    platform->screen().setBounds({0, 0, 400, 600});
    // The new bounds are set before the notice is posted, because the controller's events are to
    // carry the changed size.
    vlm::platform::NotificationCenter::defaultCenter().post(vlm::platform::kScreenDidChangeBoundsNotification,
                                                            &platform->screen());
    loop.runPending();  // the events are posted
    const auto events = mraidEvents(*page);
    EXPECT_NE(std::find(events.begin(), events.end(), "fireScreenSizeChangeEvent"), events.end());
    const auto scripts = page->evaluatedScripts();
    // The name alone would also match an event sent with the old size, so the script's first
    // argument is checked to be the new width of 400.
    EXPECT_NE(std::find_if(scripts.begin(), scripts.end(),
                           [](const std::string& s) {
                               return s.find("fireScreenSizeChangeEvent(400") != std::string::npos;
                           }),
              scripts.end());
    // The screen belongs to the platform and not to the banner, so its size is set to 320 by 480
    // again once the test is done with it.
    platform->screen().setBounds({0, 0, 320, 480});
}

// The host may drop its own pointer and leave the superview as the only owner. The code that
// removes a view must then keep it alive until its own work is finished, including the last
// delegate call.
TEST_F(AdViewControllerTest, AViewHeldOnlyByItsSuperviewLivesThroughItsOwnRemoval) {
    std::weak_ptr<VLMAdView> weak;
    {
        // This strong pointer ends with the block, which leaves the superview's reference as the
        // one that keeps the view alive.
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        weak = view;
        deliver(*view, htmlAd("<p>x</p>", 1));
        finish(*view);
    }
    ASSERT_FALSE(weak.expired());
    advance(1.4);  // the display time ends: the removal drops the last reference on its way
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(recorder.calls.back(), "didDisappear");

    // The same for a removal started by the creative, and for a failed interstitial.
    {
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        weak = view;
        deliver(*view, htmlAd());
    }
    // The pointer returned by lock lives until the end of this statement, so the view can be gone
    // only on the next line. Expiring there shows that the removal left no other reference behind.
    pageOf(*weak.lock())->attemptMainFrameNavigation("vlm:close");
    EXPECT_TRUE(weak.expired());
    {
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        weak = view;
        deliver(*view, htmlAd());
    }
    // The failure is posted, so the temporary pointer is already gone when the loop closes the
    // interstitial.
    weak.lock()->adViewController()->failWithError(VLMError(kVLMDomainError, 1, "no ad"));
    loop.runPending();
    EXPECT_TRUE(weak.expired());
}

TEST_F(AdViewControllerTest, DeprecatedDownloadCallComesAfterTheCurrentOneWithAWarning) {
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    std::shared_ptr<VelmoraAd> legacy;
    // Setting this callback is what makes the deprecated call happen at all in the test. The ad is
    // stored outside so that it can be examined after the delivery.
    recorder.delegate->adViewDidDownloadAdData = [&](VLMAdView&, const std::shared_ptr<VelmoraAd>& ad) {
        recorder.calls.push_back("didDownloadAdData");
        legacy = ad;
    };
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setInsertionId(77);
    deliver(*banner, ad);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didDownloadAdData"}));
    ASSERT_TRUE(legacy);
    // The old ad type is a separate object built for this call, and the insertion id must be
    // carried over into it.
    EXPECT_EQ(legacy->insertionId(), 77);
    EXPECT_TRUE(logged("The adView:didDownloadAdData: method is deprecated."));
}

// The second view of a two-part expand gets a new ad of its own. That ad takes the closing
// confirmation from the given ad and its page address from the URL, but not the original creative
// text.
TEST_F(AdViewControllerTest, SecondExpandViewShowsItsPageOnlyWithTheBridge) {
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setAskConfirmationBeforeClosingApp(true);
    const auto url = *VLMURL::parse("http://127.0.0.1:1/expanded.html");
    auto view = VLMAdView::createForExpand({0, 0, 320, 480}, *ad, url);
    loop.runPending();
    ASSERT_TRUE(view->ad());
    EXPECT_EQ(view->ad()->creativeType(), 4);
    EXPECT_TRUE(view->ad()->askConfirmationBeforeClosingApp());
    EXPECT_FALSE(view->ad()->creativeScript().has_value());
    EXPECT_EQ(view->ad()->creativeScriptURL(), url);
    EXPECT_TRUE(view->isHidden());

    // A page of a two-part expand without the bridge closes its own view.
    root->addSubview(view);
    // The page text is handed in directly, as if it had been fetched. The view was put into a
    // superview first, since otherwise a missing superview would prove nothing.
    view->adViewController()->loadCreativeScriptIntoWebView("<p>no bridge</p>");
    EXPECT_EQ(view->superview(), nullptr);
}

}  // namespace
