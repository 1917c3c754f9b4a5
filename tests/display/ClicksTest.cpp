// Clicks on the headless platform under mock time: where a landing page goes (in-app browser,
// store sheet, another application after a confirmation), the host's veto, the click pixel
// (counted by a loopback server), and what becomes of the ad view.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/display/VLMModalViewController.h"
#include "platform/headless/HeadlessAlert.h"
#include "platform/headless/HeadlessStoreSheet.h"
#include "vlm/platform/ui/ViewController.h"

using vlm::platform::headless::HeadlessAlertPresenter;
using vlm::platform::headless::HeadlessStoreSheetFactory;

namespace {

// Drives ad views through user clicks and creative commands, then compares the host's callbacks,
// the pixels received and whatever was opened. The usual path is clickAd to build an ad, shown to
// put it on screen and forget the callbacks so far, then click or touchAndOpen to act. The two
// ways in behave differently: click sends the legacy event through the page, while touchAndOpen
// calls the controller's open command. Transitions and timeouts move on when a test advances the
// clock, so the order of advance, clear and check matters. The bound below limits how long
// clickPixels waits for the server.
constexpr auto kBound = std::chrono::seconds(5);

// Pixels and callbacks both pile up in logs that the helpers empty: clickPixels clears the
// server's requests and shown clears recorder.calls. A check therefore covers only what happened
// since the last emptying, and moving one of these calls changes what later checks see.
class ClicksTest : public vlm::test::AdViewFixture {
  protected:
    // The base set-up runs first because the platform, the recorder and the root view used below
    // come from the fixture.
    void SetUp() override {
        AdViewFixture::SetUp();
        // Clicks need the network; pixels go to the loopback server.
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::ReachableViaWiFi);
        // The two click paths let a test tell from the request alone whether the portrait or the
        // landscape count URL was used.
        server.onGet("/click", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
        server.onGet("/click-landscape",
                     [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
        // This path is no click: clickPixels requests it as a marker for the end of its wait.
        server.onGet("/settled", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
        alerts = HeadlessAlertPresenter::current();
        sheets = HeadlessStoreSheetFactory::current();
        // A fatal check, since the lines below and the tests dereference both pointers.
        ASSERT_TRUE(alerts && sheets);
        alerts->reset();
        sheets->reset();
        platform->app().clearOpenedURLs();
        // Telephone links can be opened unless a test says otherwise; TearDown takes this override
        // away again with nullopt.
        platform->app().setCanOpenScheme("tel", true);

        host->setView(root);
        auto& d = *recorder.delegate;
        // The delegate's view controller is what presents the browser and the store sheet, so
        // tests look at host to see what is on screen.
        d.viewController = host;
        d.adViewWillPresentModalView = [this](VLMAdView&) { recorder.calls.push_back("willPresent"); };
        d.adViewWillDismissModalView = [this](VLMAdView&) { recorder.calls.push_back("willDismiss"); };
        // The flag is folded into the recorded name so that one comparison of recorder.calls
        // checks both the order of the callbacks and the value passed.
        d.adViewWillPerformActionWithExit = [this](VLMAdView&, bool exit) {
            recorder.calls.push_back(exit ? "exit:YES" : "exit:NO");
        };
    }
    // Screens, alerts, opened URLs and the scheme override are cleaned up before the base class
    // runs its own tear-down, while the objects used here can still be reached.
    void TearDown() override {
        closeModalScreens();
        alerts->reset();
        sheets->reset();
        platform->app().setCanOpenScheme("tel", std::nullopt);
        platform->app().clearOpenedURLs();
        AdViewFixture::TearDown();
    }

    // The count URL points at the loopback server, so a counted click shows up in clickPixels. The
    // duration is in the clock's seconds: with 5, the ad's time has run out after advance(6) but
    // not after advance(1).
    std::shared_ptr<VLMAd> clickAd(const std::string& landingPage, float duration = 0) {
        auto ad = htmlAd("<a href='x'>creative</a>", duration);
        vlm::detail::edit(*ad).setRedirectURL(VLMURL::parse(landingPage));
        vlm::detail::edit(*ad).setCountURL(VLMURL::parse(server.url("/click")));
        return ad;
    }
    // A view showing `ad`.
    template <class View>
    std::shared_ptr<View> shown(std::shared_ptr<View> view, const std::shared_ptr<VLMAd>& ad) {
        placed(view);
        deliver(*view, ad);
        finish(*view);
        // Loading the ad may already have called the host; clearing here means a test compares
        // only the callbacks its own actions cause.
        recorder.calls.clear();
        return view;
    }
    // The creative's legacy click event, sent from the user's tap.
    void click(VLMAdView& view) {
        // The navigation counts as the user's, which the click needs: ClicksNeedTheUser sends the
        // same URL without a gesture and sees it refused. Pending work is then run so that the
        // effects are there when the helper returns.
        pageOf(view)->attemptUserNavigation("vlm:click", vlm::platform::NavigationType::Other);
        loop.runPending();
    }
    // The user touches the page, and the creative asks for `url` to be opened.
    void touchAndOpen(VLMAdView& view, const std::string& url) {
        // The touch has to come before the command, as it is what permits it. One touch permits
        // one click, so each call here brings its own.
        pageOf(view)->receiveUserInput();
        // The parsed URL is dereferenced at once, so the text must be one that VLMURL can parse.
        view.adViewController()->MRAIDOpenURL(*VLMURL::parse(url));
    }
    // The click pixels the server received, once at least `expected` of them and a pixel fired
    // after them have arrived.
    std::vector<std::string> clickPixels(std::size_t expected) {
        // The marker is fired after the clicks under test. Waiting for it gives an unwanted pixel
        // time to arrive, which is what makes clickPixels(0) a useful check and not just a look at
        // a log that is still empty.
        VLMPixelManager::sharedInstance().callCountPixelURL(VLMURL::parse(server.url("/settled")));
        auto paths = [this] {
            std::vector<std::string> found;
            bool settled = false;
            for (const auto& request : server.requests()) {
                // Every path other than the marker is kept, so a request to an unexpected address
                // appears in the result and fails an exact comparison.
                if (request.path == "/settled")
                    settled = true;
                else
                    found.push_back(request.path);
            }
            return std::pair(found, settled);
        };
        loop.runUntil(
            [&] {
                // Both conditions are needed because requests may arrive out of order: the marker
                // can overtake a click pixel, and enough pixels can be there before the marker.
                auto [found, settled] = paths();
                return settled && found.size() >= expected;
            },
            kBound);
        // If the bound runs out, whatever has arrived is returned, so a missing pixel shows up as
        // a failed comparison in the caller and not as a hang.
        auto found = paths().first;
        // This also removes the marker. Left in the log, it would satisfy the next wait at once,
        // before that call's own marker had arrived.
        server.clearRequests();
        return found;
    }
    // Lets any presentation or dismissal under way end, then takes away what the host presents.
    void closeModalScreens() {
        // Time is advanced first so that a running transition is over before the dismissal; the
        // dismissal itself is not animated and needs only the pending work to run.
        advance(vlm::platform::kModalTransitionDuration);
        host->dismissViewControllerAnimated(false);
        loop.runPending();
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> urls;
        for (const auto& entry : platform->app().openedURLs()) urls.push_back(entry.url);
        return urls;
    }
    // The result is null when nothing is presented and also when the host presents something else,
    // such as the store sheet. Tests that need an empty screen check
    // host->presentedViewController() instead.
    std::shared_ptr<VLMModalViewController> browser() const {
        return std::dynamic_pointer_cast<VLMModalViewController>(host->presentedViewController());
    }

    vlm::test::LoopbackServer server;
    // Neither pointer is owned here; both are borrowed from the platform in SetUp.
    HeadlessAlertPresenter* alerts = nullptr;
    HeadlessStoreSheetFactory* sheets = nullptr;
    // googletest builds a new fixture object for each test, so every test starts with a host of
    // its own that presents nothing.
    std::shared_ptr<vlm::platform::ViewController> host = std::make_shared<vlm::platform::ViewController>();
};

TEST_F(ClicksTest, HostVetoCountsTheClickAndLeavesWithoutOpening) {
    std::vector<std::string> asked;
    recorder.delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        asked.push_back(url);
        return false;
    };
    // An interstitial closes, a banner stays.
    auto interstitial = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://landing.test/"));
    // The legacy click puts the landing page to the host, whereas the creative's own open of
    // "vlm:click" puts that command to it, as CreativeOpenOfTheAdsOwnClick shows.
    click(*interstitial);
    EXPECT_EQ(asked, (std::vector<std::string>{"http://landing.test/"}));
    // The veto stops the opening but not the count: the pixel is sent although the host refused
    // the URL.
    EXPECT_EQ(clickPixels(1), (std::vector<std::string>{"/click"}));
    EXPECT_EQ(interstitial->superview(), nullptr);
    EXPECT_EQ(browser(), nullptr);
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(recorder.count("willPresent"), 0);

    auto banner = shown(VLMBannerView::create({0, 0, 320, 50}), clickAd("http://landing.test/"));
    click(*banner);
    EXPECT_EQ(clickPixels(1).size(), 1u);
    EXPECT_EQ(banner->superview(), root);
    EXPECT_EQ(browser(), nullptr);

    // The bridge's own URLs are never put to the host, nor shown: the browser takes only web pages.
    asked.clear();
    // The new ad is set on the banner already on screen, so the same view and page are used with
    // another landing page.
    banner->adViewController()->setAd(clickAd("vlm://landing"));
    click(*banner);
    // The list was emptied just before, so this shows that the host was not consulted about the
    // second ad's URL.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(browser(), nullptr);
    // The ad does have a count URL; a landing page that is turned down is not counted.
    EXPECT_TRUE(clickPixels(0).empty());
}

TEST_F(ClicksTest, WebLandingPageOpensTheBrowserAndTheInterstitialCloses) {
    auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://landing.test/page"));
    // The flag is set on the ad before the click, and the browser made by that click must report
    // it through hasControls.
    vlm::detail::edit(*view->ad()).setNavigationHasControls(true);
    click(*view);
    // The order is part of the check: the host hears that the application is not being left, then
    // that a modal view is coming, and only then does the interstitial go.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:NO", "willPresent", "didDisappear"}));
    auto shownBrowser = browser();
    ASSERT_NE(shownBrowser, nullptr);
    EXPECT_TRUE(shownBrowser->hasControls());
    EXPECT_EQ(shownBrowser->parentAdView(), view);
    // The browser has no delegate here because the interstitial closes as it opens. When the
    // creative opens a page the view stays and the browser does have one, as
    // InterstitialWaitsForTheBrowserWhenItsTimeRunsOut checks.
    EXPECT_EQ(shownBrowser->delegate(), nullptr);
    // The web view created last is the browser's, made after the creative's own page, so its last
    // load tells which address the browser was sent to.
    auto page = platform->lastWebView();
    ASSERT_TRUE(page && page->lastLoad());
    EXPECT_EQ(page->lastLoad()->request.url, "http://landing.test/page");
    EXPECT_EQ(clickPixels(1), (std::vector<std::string>{"/click"}));
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_FALSE(view->adViewController()->modalViewIsOpen());

    // Closing the browser tells the host.
    advance(vlm::platform::kModalTransitionDuration);
    // The presentation has ended by now, so the list that follows holds only what closing the
    // browser causes.
    recorder.calls.clear();
    shownBrowser->closeButtonAction();
    advance(vlm::platform::kModalTransitionDuration);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willDismiss"}));
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(ClicksTest, EveryClickCountsOnce) {
    auto banner = shown(VLMBannerView::create({0, 0, 320, 50}), clickAd("http://landing.test/"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        click(*banner);
        // Each round must see exactly one pixel. A count spent on the first click would leave the
        // second round empty, and a repeated one would give two.
        EXPECT_EQ(clickPixels(1), (std::vector<std::string>{"/click"}));
        closeModalScreens();
    }
}

TEST_F(ClicksTest, PhoneLandingPage) {
    // One row describes a click on a telephone link: the ad and platform settings first, then the
    // button pressed, then the expected callbacks, opening and removal.
    struct Case {
        std::string name;
        bool ask;
        bool canOpen;
        int answer;  // -1: no alert expected
        std::vector<std::string> calls;
        bool opens;
        bool removed;
    };
    // Take the "declined" row: the alert appears, button 0 is "No", the host hears only "exit:NO",
    // nothing opens or is counted, and the interstitial stays. In the last row nothing can be
    // opened either, yet there the interstitial closes.
    const std::vector<Case> cases = {
        {"without confirmation", false, true, -1, {"didDisappear"}, true, true},
        {"confirmed", true, true, 1, {"exit:YES", "didDisappear"}, true, true},
        {"declined", true, true, 0, {"exit:NO"}, false, false},
        {"nothing can open it", false, false, -1, {"didDisappear"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last round may have left an alert open or a URL recorded, and both would spoil the
        // counts below.
        alerts->reset();
        platform->app().clearOpenedURLs();
        platform->app().setCanOpenScheme("tel", c.canOpen);
        auto ad = clickAd("tel:0123456789");
        vlm::detail::edit(*ad).setAskConfirmationBeforeClosingApp(c.ask);
        auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), ad);
        click(*view);
        if (c.answer >= 0) {
            ASSERT_EQ(alerts->openAlerts().size(), 1u);
            const auto& alert = alerts->openAlerts()[0];
            EXPECT_EQ(alert.title, "Call Phone Number?");
            EXPECT_EQ(alert.message,
                      "Do you want to leave this application to call the number of this advertisement?");
            EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"No", "Yes"}));
            // The tag tells this question apart from the one raised by a creative's open command,
            // which carries kOpenURLAlertTag.
            EXPECT_EQ(alert.tag, VLMAdViewController::kQuitAppAlertTag);
            // Nothing may open while the question is still unanswered.
            EXPECT_TRUE(opened().empty());
            // The answer is an index into the button titles checked above, so 0 presses "No" and 1
            // presses "Yes".
            ASSERT_TRUE(alerts->answer(c.answer));
        }
        // A link that no application can open ends in an alert that merely informs, with a single
        // button. It stays open until the reset at the start of the next round.
        if (!c.canOpen) {
            ASSERT_NE(alerts->currentAlert(), nullptr);
            EXPECT_EQ(alerts->currentAlert()->title, "Could not open the URL");
            EXPECT_EQ(alerts->currentAlert()->buttonTitles(), (std::vector<std::string>{"Ok"}));
        } else {
            EXPECT_TRUE(alerts->openAlerts().empty());
        }
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(opened(),
                  c.opens ? std::vector<std::string>{"tel:0123456789"} : std::vector<std::string>{});
        // A telephone click is counted only when the number is really opened; declining or failing
        // to open sends no pixel.
        EXPECT_EQ(clickPixels(c.opens ? 1 : 0).size(), c.opens ? 1u : 0u);
        EXPECT_EQ(view->superview() == nullptr, c.removed);
        EXPECT_EQ(browser(), nullptr);
        // After "declined" the view is still on screen and has to go before the next round places
        // its own.
        view->removeFromSuperview();
        loop.runPending();
    }
}

TEST_F(ClicksTest, StoreLinkWithAnIdentifierShowsTheStoreSheet) {
    auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}),
                      clickAd("http://itunes.apple.com/app/example/id123456789"));
    click(*view);
    auto sheet = sheets->lastSheet();
    ASSERT_NE(sheet, nullptr);
    // The number comes from the last part of the path: "id123456789" gives 123456789.
    EXPECT_EQ(sheet->requestedItemIdentifier(), 123456789);
    EXPECT_EQ(host->presentedViewController(), sheet);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willPresent"}));
    EXPECT_EQ(clickPixels(1), (std::vector<std::string>{"/click"}));
    // Unlike with the browser, the interstitial stays on screen behind the sheet, which is why no
    // "didDisappear" is among the calls above.
    EXPECT_EQ(view->superview(), root);

    // The sheet is told that its product has loaded before it is finished; the next test covers
    // the other answer.
    EXPECT_TRUE(sheet->answerLoaded());
    advance(vlm::platform::kModalTransitionDuration);
    // The user closes the sheet. One more transition has to pass before the host presents nothing.
    sheet->finish();
    advance(vlm::platform::kModalTransitionDuration);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willPresent", "willDismiss"}));
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_TRUE(opened().empty());
}

TEST_F(ClicksTest, StoreProductThatFailsClosesTheSheetAndLeavesForTheStore) {
    auto view =
        shown(VLMBannerView::create({0, 0, 320, 50}), clickAd("http://itunes.apple.com/app/example/id42"));
    click(*view);
    auto sheet = sheets->lastSheet();
    ASSERT_NE(sheet, nullptr);
    advance(vlm::platform::kModalTransitionDuration);
    // Reading the first pixel here empties the log, so the check after the failure counts only the
    // second one.
    EXPECT_EQ(clickPixels(1).size(), 1u);
    recorder.calls.clear();

    sheet->answerFailed(VLMError("SKErrorDomain", 0, "Cannot connect to the store"));
    // The link is handled at once as one leaving the application (and counted again)...
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:YES"}));
    EXPECT_EQ(opened(), (std::vector<std::string>{"http://itunes.apple.com/app/example/id42"}));
    EXPECT_EQ(clickPixels(1).size(), 1u);
    // ...and the sheet closes a second later, once.
    advance(0.99);
    // The two advances bracket the second: at 0.99 the sheet must still be up, and at 1.01 the
    // host has been told of the dismissal.
    EXPECT_EQ(host->presentedViewController(), sheet);
    advance(0.02);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:YES", "willDismiss"}));
    // Finishing a sheet that is already closing must not tell the host a second time.
    sheet->finish();
    advance(vlm::platform::kModalTransitionDuration);
    EXPECT_EQ(recorder.count("willDismiss"), 1);
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(ClicksTest, StoreLinkWithoutAnIdentifierLeavesLikeAnyOtherLink) {
    auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://appstore.com/example"));
    click(*view);
    // The path "/example" holds no identifier, so no sheet is even created; the link opens outside
    // the application and the interstitial closes.
    EXPECT_EQ(sheets->createdCount(), 0);
    EXPECT_EQ(opened(), (std::vector<std::string>{"http://appstore.com/example"}));
    EXPECT_EQ(view->superview(), nullptr);
}

TEST_F(ClicksTest, LandscapeImageUsesTheLandscapeRedirect) {
    struct Case {
        std::string name;
        bool landscape;
        bool adHasLandscapeURLs;
        std::string browserURL;
        std::string pixel;
    };
    // The third row is the fallback: the screen is landscape but the ad has no landscape redirect
    // or count URL, so both portrait addresses are used.
    const std::vector<Case> cases = {
        {"portrait", false, true, "http://landing.test/portrait", "/click"},
        {"landscape", true, true, "http://landing.test/landscape", "/click-landscape"},
        {"landscape without landscape URLs", true, false, "http://landing.test/portrait", "/click"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The orientation is set before the ad is delivered, so it holds for the whole round, from
        // loading to click.
        platform->app().setStatusBarOrientation(c.landscape ? vlm::platform::InterfaceOrientationLandscapeLeft
                                                            : vlm::platform::InterfaceOrientationPortrait);
        auto ad = clickAd("http://landing.test/portrait");
        vlm::detail::edit(*ad).setCreativeType(0);
        vlm::detail::edit(*ad).setCreativeURL(VLMURL::parse("http://127.0.0.1:1/portrait.png"));
        vlm::detail::edit(*ad).setCreativeLandscapeUrl(VLMURL::parse("http://127.0.0.1:1/landscape.png"));
        // The landscape redirect and count URL are set together or not at all, so the browser's
        // address and the pixel must switch together.
        if (c.adHasLandscapeURLs) {
            vlm::detail::edit(*ad).setRedirectLandscapeURL(VLMURL::parse("http://landing.test/landscape"));
            vlm::detail::edit(*ad).setCountLandscapeURL(VLMURL::parse(server.url("/click-landscape")));
        }
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        deliver(*banner, ad);
        // The load is ended by hand on the page.
        pageOf(*banner)->finishLoad();
        loop.runPending();
        click(*banner);
        ASSERT_NE(browser(), nullptr);
        EXPECT_EQ(browser()->currentURL()->absoluteString(), c.browserURL);
        EXPECT_EQ(clickPixels(1), (std::vector<std::string>{c.pixel}));
        // The browser has to be gone before the next round, or browser() could return this
        // round's.
        closeModalScreens();
        banner->removeFromSuperview();
    }
}

TEST_F(ClicksTest, CreativeOpenOfTheAdsOwnClick) {
    std::vector<std::string> asked;
    recorder.delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        asked.push_back(url);
        return true;
    };
    auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://landing.test/own"));
    auto controller = view->adViewController();
    touchAndOpen(*view, "vlm:click");
    // The host is asked about the command as the creative wrote it, not about the landing page
    // that the browser then shows.
    EXPECT_EQ(asked, (std::vector<std::string>{"vlm:click"}));
    ASSERT_NE(browser(), nullptr);
    EXPECT_EQ(browser()->currentURL()->absoluteString(), "http://landing.test/own");
    // The controller knows that the browser is open, in contrast to the legacy click on an
    // interstitial, after which it reports false.
    EXPECT_TRUE(controller->modalViewIsOpen());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willPresent"}));
    EXPECT_EQ(clickPixels(1), (std::vector<std::string>{"/click"}));
    // The ad view stays behind the browser.
    EXPECT_EQ(view->superview(), root);

    // For an ad that sends its clicks to a third party, the same command leaves for the landing
    // page itself.
    closeModalScreens();
    recorder.calls.clear();
    // Only this flag changes between the two halves, so it alone decides between the browser and
    // leaving the application.
    vlm::detail::edit(*view->ad()).setRedirectsToThirdParty(true);
    touchAndOpen(*view, "vlm:click");
    EXPECT_EQ(opened(), (std::vector<std::string>{"http://landing.test/own"}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:YES"}));
    EXPECT_EQ(clickPixels(1).size(), 1u);
    EXPECT_EQ(browser(), nullptr);
}

TEST_F(ClicksTest, CreativeOpenWithConfirmationAndVeto) {
    auto ad = clickAd("http://landing.test/");
    vlm::detail::edit(*ad).setAskConfirmationBeforeClosingApp(true);
    auto view = shown(VLMBannerView::create({0, 0, 320, 50}), ad);
    auto controller = view->adViewController();

    touchAndOpen(*view, "tel:555");
    ASSERT_EQ(alerts->openAlerts().size(), 1u);
    EXPECT_EQ(alerts->currentAlert()->title, "Call Phone Number?");
    EXPECT_EQ(alerts->currentAlert()->tag, VLMAdViewController::kOpenURLAlertTag);
    // The controller keeps the URL while the user decides, and "Yes" then opens this one.
    EXPECT_EQ(controller->savedOpenURL()->absoluteString(), "tel:555");
    alerts->answer(1);
    EXPECT_EQ(opened(), (std::vector<std::string>{"tel:555"}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:YES"}));
    EXPECT_EQ(clickPixels(1).size(), 1u);

    // "No" leaves everything as it was.
    touchAndOpen(*view, "sms:555");
    alerts->answer(0);
    // The one URL still listed is "tel:555" from the first command, so the declined message opened
    // nothing.
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_EQ(clickPixels(0).size(), 0u);

    // The host's veto and a missing network stop the command before anything happens.
    recorder.delegate->adViewShouldHandleURL = [](VLMAdView&, const std::string&) { return false; };
    touchAndOpen(*view, "http://landing.test/other");
    // The veto is lifted before the network is taken away, so that the next refusal can only come
    // from the missing network.
    recorder.delegate->adViewShouldHandleURL = {};
    vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
    touchAndOpen(*view, "http://landing.test/other");
    // The legacy click is held to the same rule as the creative's command when there is no
    // network.
    click(*view);
    EXPECT_EQ(browser(), nullptr);
    EXPECT_TRUE(alerts->openAlerts().empty());
}

TEST_F(ClicksTest, InterstitialWaitsForTheBrowserWhenItsTimeRunsOut) {
    for (const bool timeRunsOut : {true, false}) {
        SCOPED_TRACE(timeRunsOut);
        // The ad lasts 5 seconds, so advancing by 6 passes its end while the browser is open and
        // advancing by 1 does not.
        auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://landing.test/", 5));
        auto controller = view->adViewController();
        touchAndOpen(*view, "http://creative.test/page");
        ASSERT_NE(browser(), nullptr);
        EXPECT_EQ(browser()->delegate() != nullptr, true);
        advance(timeRunsOut ? 6 : 1);
        // In both rounds the view is still there: an ad whose time runs out is not taken away from
        // under an open browser.
        EXPECT_EQ(view->superview(), root);
        browser()->closeButtonAction();
        EXPECT_FALSE(controller->modalViewIsOpen());
        // The removal put off while the browser was open happens as it closes, without waiting for
        // the transition. If time is left, the interstitial stays.
        EXPECT_EQ(view->superview() == nullptr, timeRunsOut);
        advance(vlm::platform::kModalTransitionDuration);
        EXPECT_EQ(host->presentedViewController(), nullptr);
        view->removeFromSuperview();
        loop.runPending();
    }
}

TEST_F(ClicksTest, NoPresenterMeansNoBrowser) {
    // Without a view controller in the delegate there is nothing to present the browser from.
    recorder.delegate->viewController.reset();
    // Logging has to be on before the click, since the message is looked for in the log; it is
    // switched off again at the end because the configuration is shared.
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    auto view = shown(VLMBannerView::create({0, 0, 320, 50}), clickAd("http://landing.test/"));
    click(*view);
    touchAndOpen(*view, "http://creative.test/page");
    EXPECT_TRUE(logged("Your delegate is not of kind UIViewController as requested in documentation"));
    // A click that could not show its page is not counted, neither the legacy one nor the
    // creative's.
    EXPECT_EQ(clickPixels(0).size(), 0u);
    EXPECT_FALSE(view->adViewController()->modalViewIsOpen());
    VLMConfiguration::sharedInstance().setLoggingEnabled(false);
}

// The creative cannot click on its own: without the user's touch (or a gesture the engine
// vouches for) nothing is counted, the host is not asked, nothing opens, the page hears an error
// event for its command, and the refusal observer hears of it.
TEST_F(ClicksTest, ClicksNeedTheUser) {
    std::vector<std::string> asked, refused;
    recorder.delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        asked.push_back(url);
        return true;
    };
    // The observer holds references to local variables of this test and so has to be removed
    // before the test returns. Each entry is the reason followed by the action, such as
    // "user-activation open".
    vlm::detail::setRefusalObserver([&](const VLMAdView* view, const vlm::detail::VLMRefusal& refusal) {
        EXPECT_NE(view, nullptr);
        refused.push_back(std::string(vlm::detail::refusalReasonName(refusal.reason)) + " " + refusal.action);
    });
    platform->app().setCanOpenScheme("sms", true);
    platform->app().setCanOpenScheme("mailto", true);
    auto view = shown(VLMBannerView::create({0, 0, 320, 50}), clickAd("http://landing.test/"));
    vlm::detail::edit(*view->ad())
        .setRedirectsToThirdParty(true);  // a creative's URL leaves for its application
    auto page = pageOf(*view);
    // Returns the tail of each error script from its last comma on, such as ", 'open')", which
    // names the refused command. The page's records are cleared afterwards, so each call reports
    // only new events.
    auto errorEvents = [&] {
        loop.runPending();
        std::vector<std::string> events;
        for (const auto& script : page->evaluatedScripts())
            if (script.rfind("mraid.fireErrorEvent(", 0) == 0)
                events.push_back(script.substr(script.rfind(", ")));
        page->clearRecords();
        return events;
    };
    // Sends a command as the page would, with or without a gesture. The navigation itself is
    // expected to be refused even when the command is carried out, so callers judge by the
    // effects.
    auto command = [&](const std::string& url, bool gesture = false) {
        vlm::platform::NavigationAction action{url, url, vlm::platform::NavigationType::Other};
        action.userGesture = gesture;
        EXPECT_FALSE(page->attemptNavigation(action));
        loop.runPending();
    };
    page->clearRecords();

    // At load: the open, the video, the legacy click and the page sending itself away.
    command("vlm://open?url=https%3A%2F%2Fthird.test%2F");
    command("vlm://playVideo?url=https%3A%2F%2Fthird.test%2Fv.mp4");
    command("vlm:click");
    EXPECT_FALSE(page->attemptMainFrameNavigation("https://third.test/away"));
    // Four attempts give only two events: the legacy click and the page's attempt to navigate away
    // are refused without one, though the observer hears of both, each as a click.
    EXPECT_EQ(errorEvents(), (std::vector<std::string>{", 'open')", ", 'playVideo')"}));
    EXPECT_EQ(refused, (std::vector<std::string>{"user-activation open", "user-activation playVideo",
                                                 "user-activation click", "user-activation click"}));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(browser(), nullptr);
    // The address the page tried to go to has not replaced the ad's landing page.
    EXPECT_EQ(view->ad()->redirectURL()->absoluteString(), "http://landing.test/");
    EXPECT_TRUE(clickPixels(0).empty());

    // A touch allows one click within the window; a gesture the engine reports allows its own.
    struct Case {
        double touchedAgo;  // < 0: no touch
        int clicks;         // commands sent after it
        bool gesture;
        int opens;
    };
    // The 4.9 and 5.1 rows put the end of the touch's window between them. With one touch and two
    // clicks only the first opens, while two commands that each carry a gesture both open.
    for (const Case& c : {Case{0, 1, false, 1}, Case{4.9, 1, false, 1}, Case{5.1, 1, false, 0},
                          Case{0, 2, false, 1}, Case{-1, 2, true, 2}}) {
        SCOPED_TRACE(std::to_string(c.touchedAgo) + " s, " + std::to_string(c.clicks) + " clicks");
        platform->app().clearOpenedURLs();
        if (c.touchedAgo >= 0) {
            page->receiveUserInput();
            advance(c.touchedAgo);
        }
        for (int i = 0; i < c.clicks; ++i) command("vlm://open?url=https%3A%2F%2Fthird.test%2F", c.gesture);
        EXPECT_EQ(static_cast<int>(opened().size()), c.opens);
        EXPECT_EQ(clickPixels(static_cast<std::size_t>(c.opens)).size(), static_cast<std::size_t>(c.opens));
        // The result is dropped on purpose: refused commands in this round left events that would
        // otherwise appear in the scheme checks below.
        errorEvents();
    }

    // With the user behind it, a landing page still needs a scheme an ad may open.
    const struct {
        std::string url;
        bool opens;
    } schemes[] = {
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"about:config", false},
        {"ssh://host/", false},
        {"vlm://close", false},
        {"tel:555", true},
        {"sms:555", true},
        {"mailto:a@b.test", true},
        {"https://third.test/", true},
    };
    for (const auto& c : schemes) {
        SCOPED_TRACE(c.url);
        platform->app().clearOpenedURLs();
        refused.clear();
        asked.clear();
        // Every URL comes with a fresh touch, so a refusal here can only be due to its scheme.
        touchAndOpen(*view, c.url);
        EXPECT_EQ(opened().size(), c.opens ? 1u : 0u);
        // The scheme is checked before the host is asked, so the host does not see a URL that is
        // refused for it.
        EXPECT_EQ(asked.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(refused, c.opens ? std::vector<std::string>{} : std::vector<std::string>{"scheme open"});
        EXPECT_EQ(errorEvents(),
                  c.opens ? std::vector<std::string>{} : std::vector<std::string>{", 'open')"});
        // Waiting for this round's pixel keeps it from arriving during a later one.
        clickPixels(c.opens ? 1 : 0);
    }
    vlm::detail::setRefusalObserver({});
    platform->app().setCanOpenScheme("sms", std::nullopt);
    platform->app().setCanOpenScheme("mailto", std::nullopt);
}

// The in-app browser takes web pages only: a creative's local file is not shown.
TEST_F(ClicksTest, TheBrowserShowsOnlyWebPages) {
    auto view = shown(VLMInterstitialView::create({0, 0, 320, 480}), clickAd("http://landing.test/"));
    // The touch is there, so it is the kind of URL that keeps the browser closed. The web page
    // opened next from the same view shows that the refusal did not block later commands.
    touchAndOpen(*view, "file:///etc/passwd");
    EXPECT_EQ(browser(), nullptr);
    touchAndOpen(*view, "https://landing.test/page");
    ASSERT_NE(browser(), nullptr);
    EXPECT_EQ(browser()->currentURL()->absoluteString(), "https://landing.test/page");
}

}  // namespace
