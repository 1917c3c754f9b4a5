// The ad views themselves on the headless platform: creation, removal and its dismissal
// animation, the image page, the skip button, the toaster and touch transfer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/display/VLMLoaderView.h"
#include "platform/ui/Animation.h"
#include "support/CommaDecimalLocale.h"

namespace {

// Adds nothing to the shared fixture; the separate type only gives these tests a suite name of
// their own.
class AdViewTest : public vlm::test::AdViewFixture {};

TEST_F(AdViewTest, FactoriesConfigureEachKind) {
    using namespace vlm::platform;
    struct Case {
        std::string name;
        std::shared_ptr<VLMAdView> view;
        bool unlimited;
        unsigned autoresizing;
    };
    // The arguments after the frame choose the loading screen and then a kind-specific switch:
    // autoresizing for the banner, hiding the status bar for the interstitial. Passing false for
    // the banner therefore leaves its mask at none.
    const std::vector<Case> cases = {
        {"banner", VLMBannerView::create({0, 0, 320, 50}), true, ViewAutoresizingFlexibleWidth},
        {"banner with loader", VLMBannerView::create({0, 0, 320, 50}, 2), true,
         ViewAutoresizingFlexibleWidth},
        {"banner, designated form", VLMBannerView::create({0, 0, 320, 50}, 0, false), true,
         ViewAutoresizingNone},
        {"interstitial", VLMInterstitialView::create({0, 0, 320, 480}), false,
         ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight},
        {"interstitial, all", VLMInterstitialView::create({0, 0, 320, 480}, 3, true), false,
         ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight},
        {"plain", VLMAdView::create({0, 0, 320, 50}), true, ViewAutoresizingNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.view->isUnlimited(), c.unlimited);
        EXPECT_EQ(c.view->autoresizingMask(), c.autoresizing);
        EXPECT_TRUE(c.view->clipsToBounds());
        EXPECT_TRUE(c.view->expandsFromTop());
        // The height given at creation is remembered apart from the frame, which the view itself
        // may change later.
        EXPECT_EQ(c.view->userHeight(), c.view->frame().height());
        ASSERT_TRUE(c.view->adViewController());
        EXPECT_EQ(c.view->adViewController()->adView(), c.view);
        // Without a loading screen the view waits hidden for its creative.
        EXPECT_EQ(c.view->isHidden(), c.view->loaderView() == nullptr);
    }
    auto launch = VLMInterstitialView::create({0, 0, 320, 480}, VLMLoaderTypeLaunchImage);
    ASSERT_TRUE(launch->loaderView());
    EXPECT_EQ(launch->loaderView()->alpha(), 1.0f);
    // The launch image has to be opaque from the start, because a fade would show the host's
    // content between the system's launch screen and this one.
    EXPECT_FALSE(vlm::platform::isAnimating(*launch->loaderView()));
    auto black = VLMInterstitialView::create({0, 0, 320, 480}, VLMLoaderTypeActivityOnBlack);
    EXPECT_TRUE(vlm::platform::isAnimating(*black->loaderView()));  // faded in
    EXPECT_EQ(black->loaderView()->superview(), black);
    EXPECT_TRUE(black->hideStatusBar() == false);
}

// Positive intervals have a lower limit of 20 seconds. Zero and negative values are kept as they
// are and not raised.
TEST_F(AdViewTest, RefreshIntervalAndPermanence) {
    auto banner = VLMBannerView::create({0, 0, 320, 50});
    EXPECT_EQ(banner->refreshInterval(), 0);
    struct Case {
        int set, read;
    };
    // 19 becomes 20 while 20 and 45 stay, which pins the limit itself; 0 and -3 must not be pulled
    // up, since 0 stands for no refresh.
    for (const Case& c :
         {Case{5, 20}, Case{1, 20}, Case{19, 20}, Case{20, 20}, Case{45, 45}, Case{0, 0}, Case{-3, -3}}) {
        banner->setRefreshInterval(c.set);
        EXPECT_EQ(banner->refreshInterval(), c.read) << c.set;
        EXPECT_EQ(banner->refreshInterval(), c.read) << c.set;  // stored raised
    }
    // The argument works against isUnlimited: true makes the banner limited and false makes it
    // unlimited again.
    banner->bannerDisplayIsPermanent(true);
    EXPECT_FALSE(banner->isUnlimited());
    banner->bannerDisplayIsPermanent(false);
    EXPECT_TRUE(banner->isUnlimited());
}

// What a removal does depends on the kind of view, on its superview and on its ad. One counter is
// shared by all the parts, so it shows that the first two never ran their animation.
TEST_F(AdViewTest, RemovalByKind) {
    int animationsRun = 0;
    auto animations = [&](VLMAdView&) { ++animationsRun; };

    // A banner goes at once, with no animation and no disappearance.
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->setDismissalAnimations(animations);
    // Set by hand to stand for a load in progress: removing the view must release the flag, or the
    // views waiting for it would not get their turn.
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(true);
    banner->removeFromSuperview();
    EXPECT_FALSE(VLMWebViewManager::sharedInstance().webViewLoadingLock());
    EXPECT_EQ(banner->superview(), nullptr);
    EXPECT_EQ(animationsRun, 0);
    EXPECT_TRUE(recorder.calls.empty());

    // An interstitial that was never in a superview finishes at once, without its animation.
    auto lone = VLMInterstitialView::create({0, 0, 320, 480});
    lone->setDelegate(recorder.delegate);
    lone->setDismissalAnimations(animations);
    lone->removeFromSuperview();
    EXPECT_EQ(animationsRun, 0);
    EXPECT_TRUE(recorder.calls.empty());

    // An unlimited plain view whose ad is not a toaster only drops its loading screen.
    auto plain = placed(VLMAdView::create({0, 0, 320, 50}, VLMLoaderTypeActivityOnWhite));
    plain->setAd(htmlAd());
    plain->removeFromSuperview();
    EXPECT_EQ(plain->loaderView(), nullptr);
    // The call succeeds without removing anything, because an unlimited view is meant to remain in
    // place.
    EXPECT_EQ(plain->superview(), root);

    // An interstitial runs the host's animation for the host's duration, then disappears.
    recorder.delegate->animationDurationForDismissingAdView = [](VLMAdView&) { return 1.0; };
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    view->setDismissalAnimations([&](VLMAdView& v) {
        ++animationsRun;
        v.setAlpha(0);
    });
    view->removeFromSuperview();
    EXPECT_EQ(animationsRun, 1);
    bool dismissal = false;
    // Other animations may be running at the same time, so the dismissal is searched for by the
    // host's duration of 1.0 and the linear curve.
    for (const auto& a : vlm::platform::runningAnimations())
        dismissal |= a.duration == 1.0 && a.options == vlm::platform::AnimationOptionCurveLinear;
    EXPECT_TRUE(dismissal);
    // The view stays in its superview for as long as the animation runs. It is detached, and
    // didDisappear told, only after the full second.
    EXPECT_EQ(view->superview(), root);
    advance(1);
    EXPECT_EQ(view->superview(), nullptr);
    // The whole list is compared, so this also shows that none of the earlier removals in the test
    // reported a disappearance.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDisappear"}));
}

TEST_F(AdViewTest, DeprecatedOperationsWarnAndStillWork) {
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    auto ad = htmlAd("<p>given</p>");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    view->displayThisAd(ad);
    loop.runPending();
    EXPECT_TRUE(logged("The displayThisAd: method is deprecated."));
    EXPECT_NE(pageOf(*view)->lastLoad()->html.find("given"), std::string::npos);
    view->dismiss();
#pragma GCC diagnostic pop
    EXPECT_TRUE(logged("The dismiss method is deprecated."));
    EXPECT_EQ(view->superview(), nullptr);
    // Creating the interstitial and using the old methods has filled the log, so it is emptied to
    // tie the next warning to the direct creation alone.
    log.clear();
    VLMAdView::create({0, 0, 1, 1});
    EXPECT_TRUE(logged("VLMAdView is deprecated for host applications."));
}

// An ad with only image addresses gets a generated page around the image. The image first fills
// the page, and scripts then fit it once the page is ready.
TEST_F(AdViewTest, ImagePageIsFittedWhenReady) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = std::make_shared<VLMAd>();
    vlm::detail::edit(*ad).setCreativeURL(VLMURL::parse("http://127.0.0.1:1/portrait.png"));
    vlm::detail::edit(*ad).setCreativeLandscapeUrl(VLMURL::parse("http://127.0.0.1:1/landscape.png"));
    vlm::detail::edit(*ad).setBackgroundColor(VLMColor::rgba(1, 0, 0));
    deliver(*banner, ad);
    auto page = pageOf(*banner);
    const auto& load = *page->lastLoad();
    EXPECT_EQ(load.baseURL, "");
    // A tap on the image becomes a navigation to the click command, so an image ad goes through
    // the same navigation decisions as any other creative.
    EXPECT_NE(load.html.find("<img onclick=\"document.location.href='vlm:click'\" id=\"image\" "
                             "src=\"http://127.0.0.1:1/portrait.png\" style=\"position:absolute; top:0px;"),
              std::string::npos);
    EXPECT_NE(load.html.find("width:100%; height:100%;"), std::string::npos);
    // Drops what was evaluated while the page was being written, so the scripts found below come
    // from the fitting.
    page->clearRecords();
    page->finishLoad();  // an image page is ready at its first finish
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 1);
    const auto& scripts = page->evaluatedScripts();
    auto has = [&](const std::string& prefix) {
        for (const auto& s : scripts)
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    };
    // The page is told the banner's own frame, 320 by 50.
    EXPECT_TRUE(has("window.innerWidth = 320 + 'px'"));
    EXPECT_TRUE(has("window.innerHeight = 50 + 'px'"));
    EXPECT_TRUE(has("document.getElementById('image').style.opacity = 1.0;iw = "));
    EXPECT_EQ(banner->backgroundColor(), VLMColor::rgba(1, 0, 0));

    // Turning to landscape lays the other image out.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    banner->layoutSubviews();
    // The other image needs a new page, so the layout leads to another load, which is there after
    // the loop has run.
    loop.runPending();
    EXPECT_NE(page->lastLoad()->html.find("landscape.png"), std::string::npos);
}

// Positions 0 to 3 are top left, top right, bottom left and bottom right, and an unknown number
// falls back to 0.
TEST_F(AdViewTest, SkipButtonPlacement) {
    struct Case {
        std::string name;
        int position;
        bool hideStatusBar, toaster;
        VLMRect expected;
    };
    // With a 30 by 30 button the right edge gives 320 - 30 = 290 and the bottom 480 - 30 = 450. A
    // visible status bar moves the top row down by 20, and a toaster opening from the top moves
    // the bottom row up by its 50 point strip, to 400.
    const std::vector<Case> cases = {
        {"top right, status bar shown", 1, false, false, {290, 20, 30, 30}},
        {"top right, status bar hidden", 1, true, false, {290, 0, 30, 30}},
        {"top left", 0, false, false, {0, 20, 30, 30}},
        {"bottom left", 2, false, false, {0, 450, 30, 30}},
        {"unknown acts as top left", 7, false, false, {0, 20, 30, 30}},
        {"bottom right of a toaster from the top", 3, false, true, {290, 480 - 30 - 50, 30, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = VLMInterstitialView::create({0, 0, 320, 480}, 0, c.hideStatusBar);
        auto ad = htmlAd();
        vlm::detail::edit(*ad).setSkip(true);
        vlm::detail::edit(*ad).setSkipPosition(c.position);
        vlm::detail::edit(*ad).setExpand(c.toaster);
        vlm::detail::edit(*ad).setTriggerHeight(50);
        view->setAd(ad);
        // Fixes the button's size, because the expected positions are worked out from it.
        view->skipButton()->setFrame({0, 0, 30, 30});
        view->placeSkipButton();
        EXPECT_EQ(view->skipButton()->frame(), c.expected);
    }
    auto view = VLMInterstitialView::create({0, 0, 320, 480});
    view->setAd(htmlAd());
    EXPECT_EQ(view->skipButton()->accessibilityLabel(), "VLM Skip Button");
    EXPECT_TRUE(view->skipButton()->isHidden());
}

TEST_F(AdViewTest, SkipButtonShowsOnInterstitialsAndTapRemoves) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setSkip(true);
    deliver(*banner, ad);
    finish(*banner);
    EXPECT_TRUE(banner->skipButton()->isHidden());  // an unlimited banner never shows it
    banner->removeFromSuperview();

    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    // A copy gives the second view an ad of its own with the same skip setting, so only the kind
    // of view differs between the two halves.
    deliver(*view, ad->copy());
    finish(*view);
    auto skip = view->skipButton();
    EXPECT_FALSE(skip->isHidden());
    EXPECT_EQ(skip->superviewPointer(), view->adViewController()->webViewPointer().get());
    skip->sendActions(vlm::platform::ControlEventTouchDown);  // on touch down, not on release
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(recorder.calls.back(), "didDisappear");
}

// A toaster shows a strip when closed and strip plus content when open. This one opens upwards, so
// its bottom edge at 350 + 100 = 450 must stay put in every state.
TEST_F(AdViewTest, ToasterOpensAndClosesWithOneCollapseCall) {
    auto banner = VLMBannerView::create({0, 350, 320, 100});
    // The direction is set before the ad is delivered, since the closed frame and the flag told to
    // the page both depend on it.
    banner->setExpandsFromTop(false);
    placed(banner);
    auto ad = htmlAd("<p>toaster</p>");
    vlm::detail::edit(*ad).setExpand(true);
    vlm::detail::edit(*ad).setAddStandardTrigger(true);
    vlm::detail::edit(*ad).setTriggerHeight(50);
    vlm::detail::edit(*ad).setExpandedHeight(200);
    vlm::detail::edit(*ad).setText("Tap 'here'");
    vlm::detail::edit(*ad).setTextColor(VLMColor::rgba(1, 1, 1));
    deliver(*banner, ad);
    auto page = pageOf(*banner);
    page->clearRecords();
    finish(*banner);
    // Closed: only the strip, its bottom edge kept.
    EXPECT_EQ(banner->frame(), VLMRect(0, 400, 320, 50));
    EXPECT_FALSE(banner->isOpen());
    bool flag = false, bar = false;
    for (const auto& s : page->evaluatedScripts()) {
        flag |= s == "vlmToasterFromTop = false;";
        // All three parts must be in the same script. The quotes in the ad's text have to arrive
        // escaped, or they would end the JavaScript string early.
        bar |= s.find("newdiv.style.top = '0px'") != std::string::npos &&
               s.find("newdiv.style.color = 'rgb(255,255,255)'") != std::string::npos &&
               s.find("newdiv.innerHTML = 'Tap \\'here\\'';") != std::string::npos;
    }
    EXPECT_TRUE(flag);
    EXPECT_TRUE(bar);

    auto trigger = banner->triggerButton();
    EXPECT_EQ(trigger->frame(), VLMRect(0, 0, 320, 50));
    EXPECT_TRUE(trigger->tap());
    // Open height is 50 + 200 = 250, so the top moves to 450 - 250 = 200.
    EXPECT_EQ(banner->frame(), VLMRect(0, 200, 320, 250));
    EXPECT_TRUE(banner->isOpen());
    advance(0.3);
    EXPECT_EQ(recorder.count("didCollapse"), 0);
    EXPECT_TRUE(trigger->tap());
    // The frame takes its closed value at once, while the delegate hears of the collapse only when
    // the 0.3 second animation is over.
    EXPECT_EQ(banner->frame(), VLMRect(0, 400, 320, 50));
    EXPECT_EQ(recorder.count("didCollapse"), 0);
    advance(0.3);
    EXPECT_EQ(recorder.count("didCollapse"), 1);
    // Waits well past the animation to show that the call is not repeated.
    advance(1);
    EXPECT_EQ(recorder.count("didCollapse"), 1);

    // Turning the device lays the closed toaster out with the landscape strip, bottom edge kept.
    vlm::detail::edit(*ad).setTriggerLandscapeHeight(40);
    // The displayed ad is still this object, so the heights changed here are the ones the next
    // layout uses.
    vlm::detail::edit(*ad).setExpandedLandscapeHeight(150);
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    banner->layoutSubviews();
    EXPECT_EQ(banner->loadedOrientation(), vlm::platform::InterfaceOrientationLandscapeLeft);
    // The strip is now 40 high, and 450 - 40 = 410 keeps the bottom edge. Opening gives 40 + 150 =
    // 190, which puts the top at 260.
    EXPECT_EQ(banner->frame(), VLMRect(0, 410, 320, 40));
    EXPECT_EQ(trigger->frame(), VLMRect(0, 0, 320, 40));
    EXPECT_FALSE(banner->isOpen());
    trigger->tap();
    EXPECT_EQ(banner->frame(), VLMRect(0, 260, 320, 190));
    trigger->tap();
    // Lets the closing animation end, so the last check starts from a closed toaster at rest.
    advance(0.3);

    // While the page loads, the trigger does not open the toaster.
    page->startLoad();
    trigger->tap();
    EXPECT_FALSE(banner->isOpen());
}

// With transfer on, the page is asked at each hit test which of its elements are marked, and the
// mode of the element under the point decides who gets the touch.
TEST_F(AdViewTest, TouchTransferFollowsTheMarkedElements) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setTransferTouchEvents(true);
    deliver(*banner, ad);
    finish(*banner);
    auto page = pageOf(*banner);
    // Each entry reads mode, then origin and size, with a bar between entries. The three
    // rectangles lie side by side from 0 to 100, 100 to 200 and 200 to 320.
    page->answerScriptPrefix("(function(){var t=document.getElementsByTagName('a');",
                             "0:{{0,0},{100,50}}|2:{{100,0},{100,50}}|1:{{200,0},{120,50}}");
    page->clearRecords();
    EXPECT_EQ(banner->hitTest({50, 10}), nullptr);   // mode 0: falls through to the host
    EXPECT_EQ(banner->hitTest({150, 10}), nullptr);  // mode 2: a click in the page, and falls through
    ASSERT_EQ(page->evaluatedScripts().size(), 3u);  // marking, marking, click of entry 1
    // The click names the element by its place in the list counted from 0, so the point at 150
    // gives 1 for the second entry, not its mode 2.
    EXPECT_EQ(page->evaluatedScripts()[2].substr(page->evaluatedScripts()[2].size() - 5), "})(1)");
    EXPECT_NE(banner->hitTest({250, 10}), nullptr);  // mode 1: the creative takes it
    page->answerScriptPrefix("(function(){var t=document.getElementsByTagName('a');", "");
    EXPECT_EQ(banner->hitTest({250, 10}), nullptr);  // nothing marked

    // Without transfer the view hit-tests as any view.
    vlm::detail::edit(*ad).setTransferTouchEvents(false);
    EXPECT_NE(banner->hitTest({50, 10}), nullptr);
}

TEST_F(AdViewTest, MarkedElementsWithFractionsReadWhateverTheLocale) {
    // Under this locale the C library's number functions expect a decimal comma, so reading the
    // page's numbers with them would stop at the point.
    vlm::test::CommaDecimalLocale german;
    VLM_REQUIRE_COMMA_DECIMAL_LOCALE(german);
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto ad = htmlAd();
    vlm::detail::edit(*ad).setTransferTouchEvents(true);
    deliver(*banner, ad);
    finish(*banner);
    // Page rectangles are JavaScript numbers: always with a point.
    pageOf(*banner)->answerScriptPrefix("(function(){var t=document.getElementsByTagName('a');",
                                        "1:{{0.5,0.5},{100.5,49.5}}");
    // The rectangle runs from 0.5 to 0.5 + 100.5 = 101 across. A reading cut to whole numbers
    // would end at 100 and miss 100.7, while 101.5 lies outside either way.
    EXPECT_NE(banner->hitTest({100.7f, 10}), nullptr);
    EXPECT_EQ(banner->hitTest({101.5f, 10}), nullptr);
}

}  // namespace
