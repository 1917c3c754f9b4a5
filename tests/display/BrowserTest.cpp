// The in-app browser on the headless platform under mock time: its two looks, the status bar it
// asks for and gives back, links that leave the application (with and without the user's
// confirmation, on the first and on a later page), "Safari", history and dismissal.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/display/VLMModalViewController.h"
#include "platform/headless/HeadlessAlert.h"
#include "platform/ui/ViewDrawing.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/ui/ViewController.h"

using vlm::platform::NavigationType;
using vlm::platform::headless::HeadlessAlertPresenter;

namespace {

// The browser's screen as both platforms draw it (platform/ui/ViewDrawing.h), at one pixel a point.
class Drawing {
  public:
    // Renders the view tree once, at construction, so a Drawing is a snapshot: a test that changes
    // the browser afterwards has to make a new one. A 320 x 480 point view gives a 320 x 480 pixel
    // surface, which lets view coordinates serve directly as pixel coordinates.
    explicit Drawing(const vlm::platform::View& top) {
        const VLMSize size = top.bounds().size;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(size.width),
                                              static_cast<int>(size.height));
        cairo_t* cr = cairo_create(surface_);
        // A new image surface starts out black. Without the white ground, places where no view
        // draws would count as dark pixels and satisfy checks such as the one for the dark square
        // behind the close cross.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        vlm::platform::drawViewTree(cr, top);
        cairo_destroy(cr);
        // Cairo requires a flush before the surface's memory is read directly, as has() does.
        cairo_surface_flush(surface_);
    }
    ~Drawing() { cairo_surface_destroy(surface_); }
    // The object owns the surface and destroys it once; a copy would destroy the same surface a
    // second time.
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    // Channels run from 0 to 255 but are kept as int, so the colour tests can subtract them and
    // get negative differences.
    struct RGB {
        int r, g, b;
    };
    // Whether some pixel of `rect` (points of the top view) is one `wanted` accepts.
    bool has(VLMRect rect, const std::function<bool(RGB)>& wanted) const {
        const int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        // The scan is clamped to the surface, so a rectangle partly or wholly outside never reads
        // past the pixels. Coordinates are truncated and the far edge is excluded: a frame of (5,
        // 5, 30, 30) covers x and y from 5 to 34.
        for (int y = std::max(0, static_cast<int>(rect.y()));
             y < std::min(h, static_cast<int>(rect.y() + rect.height())); ++y)
            for (int x = std::max(0, static_cast<int>(rect.x()));
                 x < std::min(w, static_cast<int>(rect.x() + rect.width())); ++x) {
                // The stride is counted in bytes and may include padding, so the row is found by
                // bytes first and the pixel is then indexed within it as a 32-bit word.
                const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(
                    data + static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface_))[x];
                // An RGB24 pixel is a native-endian 32-bit word with its top byte unused, hence
                // the shifts: 0x007AFF splits into 0, 122 and 255.
                if (wanted({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                            static_cast<int>(p & 0xff)}))
                    return true;
            }
        // Also the result for an empty rectangle, so a control that was never laid out fails a
        // positive check but passes a negative one.
        return false;
    }

  private:
    cairo_surface_t* surface_;
};

// The platform's tint (0, 122, 255), as drawn at full strength.
bool tint(Drawing::RGB c) {
    // The margins allow for rounding and slightly blended edges. The pure tint passes; the tint
    // mixed half and half with white, about (127, 188, 255), fails on red.
    return c.r < 40 && c.g > 90 && c.g < 150 && c.b > 220;
}
// The tint dimmed on a light bar (a disabled item): still blue, but light.
bool dimmedTint(Drawing::RGB c) {
    // The tint at half strength on white, about (127, 188, 255), passes: red is over 120 and blue
    // exceeds it by 128. White fails because its channels are equal, and the full tint fails
    // because its red is 0.
    return c.r > 120 && c.b > 230 && c.b - c.r > 50;
}
// Nearly equal channels of middle brightness. White and black fall outside the range on red, and
// the tint fails because its red and green are 122 apart.
bool grey(Drawing::RGB c) {
    return std::abs(c.r - c.g) < 10 && std::abs(c.g - c.b) < 10 && c.r > 60 && c.r < 200;
}

// `view`'s frame in the coordinates of `top` (no view between them turned).
VLMRect frameIn(const vlm::platform::View& view, const vlm::platform::View& top) {
    // Adds up the origins of the views in between, leaving out the origin of `top` itself. A
    // button at (10, 0) inside a bar at (0, 436) comes out at (10, 436). If `top` is not an
    // ancestor, the loop runs on to the root and the result is relative to whatever contains that.
    VLMRect frame = view.frame();
    for (auto parent = view.superview(); parent && parent.get() != &top; parent = parent->superview())
        frame = {frame.x() + parent->frame().x(), frame.y() + parent->frame().y(), frame.width(),
                 frame.height()};
    return frame;
}

// The ad view's delegate and the browser's delegate both write into recorder.calls, so a test can
// compare the order of calls across the two objects and not just their presence.
class BrowserTest : public vlm::test::AdViewFixture {
  protected:
    void SetUp() override {
        AdViewFixture::SetUp();
        // The presenter is fetched, not created here, so alerts from earlier use are cleared
        // before the test counts its own.
        alerts = HeadlessAlertPresenter::current();
        ASSERT_NE(alerts, nullptr);
        alerts->reset();
        platform->app().clearOpenedURLs();
        // Links to "tel" count as openable by default in these tests; AnAddressNothingCanOpen
        // turns this off for itself.
        platform->app().setCanOpenScheme("tel", true);
        host->setView(root);
        adView = placed(VLMBannerView::create({0, 0, 320, 50}));
        auto& d = *recorder.delegate;
        d.adViewWillDismissModalView = [this](VLMAdView&) { recorder.calls.push_back("willDismiss"); };
        d.adViewWillPerformActionWithExit = [this](VLMAdView&, bool exit) {
            recorder.calls.push_back(exit ? "exit:YES" : "exit:NO");
        };
        // The callback captures the fixture, which also owns this delegate. Browsers are dismissed
        // in TearDown, while the recorder it writes to still exists.
        browserDelegate->modalViewWasDismissed = [this](VLMModalViewController&) {
            recorder.calls.push_back("modalViewWasDismissed");
        };
    }
    void TearDown() override {
        // Dismissal needs the run loop and the mock clock and may still call the delegates, so it
        // comes before the base class tears down.
        closeModalScreens();
        alerts->reset();
        // Takes back the fixed answer given in SetUp instead of leaving true or false behind for
        // other tests.
        platform->app().setCanOpenScheme("tel", std::nullopt);
        platform->app().clearOpenedURLs();
        AdViewFixture::TearDown();
    }

    // A browser presented over the host, as the click handling opens it, with its first page
    // loaded.
    std::shared_ptr<VLMModalViewController> open(bool controls, bool ask, int skipPosition = 0) {
        // Creating the browser already changes the status bar and asks for the first page, so a
        // test must set the status bar it wants restored before calling open().
        auto browser =
            VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), controls, skipPosition);
        // The parent, the delegate and the confirmation setting are in place before the page is
        // started, so they hold for whatever the first page does.
        browser->setParentAdView(adView);
        browser->setDelegate(browserDelegate);
        browser->setAskConfirmationBeforeClosingApp(ask);
        host->presentViewController(browser, true);
        // Time stands still unless the test advances it; without this the presentation would still
        // be under way when the test taps or dismisses.
        advance(vlm::platform::kModalTransitionDuration);
        // This is the most recently created web view, so it must be read before anything else
        // creates one.
        page = platform->lastWebView();
        // The headless engine loads nothing by itself: the test reports the start and the end of a
        // page, which is what moves the spinner, the buttons and the loading screen.
        page->startLoad();
        page->finishLoad();
        loop.runPending();
        return browser;
    }
    // A link on the current page leading to a new page, which loads.
    void followLink(const std::string& url) {
        // A failed ASSERT in a helper leaves just the helper. The test goes on, but without
        // reporting a load that was refused.
        ASSERT_TRUE(page->attemptMainFrameNavigation(url, NavigationType::LinkClicked));
        page->startLoad();
        page->finishLoad();
    }
    // Lets any presentation or dismissal under way end, then takes away what the host presents.
    void closeModalScreens() {
        // Without this wait the host could be asked to dismiss in the middle of another
        // transition.
        advance(vlm::platform::kModalTransitionDuration);
        host->dismissViewControllerAnimated(false);
        loop.runPending();
    }
    // Keeps the order of opening and drops the other details of an entry, so tests can compare
    // with a plain list of addresses.
    std::vector<std::string> opened() const {
        std::vector<std::string> urls;
        for (const auto& entry : platform->app().openedURLs()) urls.push_back(entry.url);
        return urls;
    }
    bool presented(const std::shared_ptr<VLMModalViewController>& browser) const {
        // The host can still hold the browser while its dismissal is animated, so the second
        // condition is needed to treat a closing browser as gone at once.
        return host->presentedViewController() == browser && !browser->isBeingDismissed();
    }

    HeadlessAlertPresenter* alerts = nullptr;
    std::shared_ptr<vlm::platform::ViewController> host = std::make_shared<vlm::platform::ViewController>();
    std::shared_ptr<VLMBannerView> adView;
    std::shared_ptr<VLMModalViewControllerDelegate> browserDelegate =
        std::make_shared<VLMModalViewControllerDelegate>();
    // The page that followLink() drives. It is null until open() or the test itself sets it, and
    // each open() replaces it.
    std::shared_ptr<Page> page;
};

TEST_F(BrowserTest, WithControls) {
    // Starts from the other style, so the change to the default below must come from the browser.
    platform->app().setStatusBarStyle(vlm::platform::StatusBarStyleLightContent);
    auto browser = VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), true, 0);
    // Checked right after create(), with nothing presented: the status bar changes at creation,
    // not when the screen appears.
    EXPECT_EQ(platform->app().statusBarStyle(), vlm::platform::StatusBarStyleDefault);
    EXPECT_EQ(browser->preferredStatusBarStyle(), vlm::platform::StatusBarStyleDefault);
    EXPECT_FALSE(browser->prefersStatusBarHidden());

    ASSERT_TRUE(browser->topToolbar() && browser->bottomToolbar() && browser->webView());
    // Under the 20-point status bar.
    EXPECT_EQ(browser->topToolbar()->frame(), VLMRect(0, 20, 320, 44));
    EXPECT_EQ(browser->topToolbar()->autoresizingMask(), 34u);
    EXPECT_EQ(browser->topToolbar()->barPosition(), 3);
    // The web view fills what the bars leave: it starts at 20 + 44 = 64 and is 480 - 88 - 20 = 372
    // high, so it ends at 436, exactly where the bottom bar begins.
    EXPECT_EQ(browser->webView()->frame(), VLMRect(0, 64, 320, 480 - 88 - 20));
    EXPECT_EQ(browser->webView()->autoresizingMask(), 18u);
    EXPECT_EQ(browser->bottomToolbar()->frame(), VLMRect(0, 436, 320, 44));
    EXPECT_EQ(browser->bottomToolbar()->autoresizingMask(), 10u);
    EXPECT_EQ(browser->topToolbar()->items().at(0).systemItem, 14);
    using Kind = vlm::detail::BrowserBarItem::Kind;
    const auto& items = browser->bottomToolbar()->items();
    // Stops the test on a wrong count, because the lines below index the items without a bounds
    // check.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].kind, Kind::FixedSpace);
    EXPECT_EQ(items[0].width, 10);
    EXPECT_EQ(items[1].button, browser->webviewPreviousButton());
    EXPECT_EQ(items[2].width, 40);
    EXPECT_EQ(items[3].button, browser->webviewNextButton());
    EXPECT_EQ(items[4].kind, Kind::FlexibleSpace);
    EXPECT_EQ(items[5].button->title(), "Safari");
    ASSERT_TRUE(browser->webviewPreviousButton()->image());
    // Looks for part of the path, so the bundle's folder and the rest of the file name may vary.
    EXPECT_NE(browser->webviewPreviousButton()->image()->path().find("back-icon"), std::string::npos);
    EXPECT_NE(browser->webviewNextButton()->image()->path().find("forward-icon"), std::string::npos);
    // The corner close button and the loading screen belong to the look without controls, where
    // the toolbars are null in turn.
    EXPECT_EQ(browser->closeButton(), nullptr);
    EXPECT_EQ(browser->loaderView(), nullptr);

    auto engine = platform->lastWebView();
    ASSERT_TRUE(engine->lastLoad());
    // The request exists although the browser was never presented: loading begins at creation.
    EXPECT_EQ(engine->lastLoad()->request.url, "http://landing.test/1");
    EXPECT_TRUE(engine->settings().scalesPageToFit);
    EXPECT_TRUE(engine->settings().allowsInlineMediaPlayback);
    EXPECT_FALSE(engine->settings().mediaPlaybackRequiresUserAction);

    // The spinner runs while a page loads; back and forward follow the history.
    EXPECT_TRUE(browser->activityIndicator()->isAnimating());
    engine->startLoad();
    engine->finishLoad();
    EXPECT_FALSE(browser->activityIndicator()->isAnimating());
    EXPECT_FALSE(browser->webviewPreviousButton()->isEnabled());
    EXPECT_FALSE(browser->webviewNextButton()->isEnabled());
    // followLink() works on `page`, which open() would normally set; this test creates its browser
    // directly.
    page = engine;
    followLink("http://landing.test/2");
    EXPECT_TRUE(browser->webviewPreviousButton()->isEnabled());
    EXPECT_FALSE(browser->webviewNextButton()->isEnabled());
    EXPECT_EQ(browser->currentURL()->absoluteString(), "http://landing.test/2");
    // A frame inside the page is not a page of the history.
    EXPECT_TRUE(engine->attemptNavigation("http://ads.test/frame", "http://landing.test/2"));
    engine->startLoad();
    engine->finishLoad();
    // The history is page 1, then page 2, with the browser on page 2. Had the frame been entered
    // as well, this tap would lead back to page 2 instead of page 1.
    browser->webviewPreviousButton()->tap();
    EXPECT_EQ(engine->lastLoad()->request.url, "http://landing.test/1");
    // The address follows the tap itself, before the engine reports that the page has started.
    EXPECT_EQ(browser->currentURL()->absoluteString(), "http://landing.test/1");
    engine->startLoad();
    engine->finishLoad();
    EXPECT_FALSE(browser->webviewPreviousButton()->isEnabled());
    EXPECT_TRUE(browser->webviewNextButton()->isEnabled());
    browser->webviewNextButton()->tap();
    EXPECT_EQ(engine->lastLoad()->request.url, "http://landing.test/2");
    engine->startLoad();
    // A failed load stops the spinner just as a finished one does. The position in the history has
    // already moved to page 2, the last entry, so back stays enabled and forward does not.
    engine->failLoad(VLMError("NSURLErrorDomain", -1001, "timed out"));
    EXPECT_FALSE(browser->activityIndicator()->isAnimating());
    EXPECT_TRUE(browser->webviewPreviousButton()->isEnabled());
    EXPECT_FALSE(browser->webviewNextButton()->isEnabled());
}

TEST_F(BrowserTest, EveryControlIsDrawnAndReadable) {
    auto browser = VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), true, 0);
    browser->setParentAdView(adView);
    host->presentViewController(browser, true);
    advance(vlm::platform::kModalTransitionDuration);
    const auto& top = *browser->view();
    const auto stop = browser->topToolbar()->items().at(0).button;
    const auto safari = browser->bottomToolbar()->items().at(5).button;
    const auto back = browser->webviewPreviousButton();
    {
        // Loading the first page: the stop cross and "Safari" in the tint on the light bars, the
        // spinner turning, back and forward dimmed (nowhere to go yet).
        const Drawing drawing(top);
        // The load was requested at creation but its end has not been reported, so this is the
        // loading state: spinner on and no history in either direction.
        EXPECT_FALSE(back->isEnabled());
        EXPECT_TRUE(drawing.has(frameIn(*stop, top), tint));
        EXPECT_TRUE(drawing.has(frameIn(*safari, top), tint));
        EXPECT_TRUE(drawing.has(frameIn(*browser->activityIndicator(), top), grey));
        EXPECT_TRUE(drawing.has(frameIn(*back, top), dimmedTint));
        // The two colour tests cannot both accept one pixel, since one wants red below 40 and the
        // other above 120. A button drawn at full strength while disabled would therefore fail
        // here.
        EXPECT_FALSE(drawing.has(frameIn(*back, top), tint));
        EXPECT_FALSE(drawing.has(frameIn(*browser->webviewNextButton(), top), tint));
    }
    // Taken up only after the first drawing, because finishing the load ends the state that
    // drawing had to show.
    page = platform->lastWebView();
    page->startLoad();
    page->finishLoad();
    followLink("http://landing.test/2");
    {
        // Loaded, with a page to go back to: no spinner, back in the full tint.
        const Drawing drawing(top);
        // Searches the same area where grey was found before, which shows that the earlier grey
        // came from the spinner and not from the bar behind it.
        EXPECT_FALSE(drawing.has(frameIn(*browser->activityIndicator(), top), grey));
        EXPECT_TRUE(drawing.has(frameIn(*back, top), tint));
    }
}

TEST_F(BrowserTest, WithoutTheBundlesImagesTheControlsAreDrawnSymbols) {
    vlm::test::TempDir emptyBundle;
    // The images are looked up while a browser is created, so the empty folder needs to be set
    // just around the two create() calls. The setting is shared, and clearing it straight away
    // keeps it from reaching later code.
    vlm::settings().bundlePath = emptyBundle.path().string();
    auto withControls = VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), true, 0);
    auto withoutControls = VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), false, 0);
    vlm::settings().bundlePath.clear();

    const auto back = withControls->webviewPreviousButton();
    EXPECT_EQ(back->image(), nullptr);
    EXPECT_EQ(back->symbol(), vlm::platform::ButtonSymbol::Back);
    EXPECT_EQ(withControls->webviewNextButton()->symbol(), vlm::platform::ButtonSymbol::Forward);
    // This browser is never presented, so the bar is laid out by hand; the button needs its final
    // frame before its pixels can be searched.
    withControls->bottomToolbar()->layoutIfNeeded();
    // Disabled on the first page: a grey chevron, as a disabled system item.
    EXPECT_TRUE(Drawing(*withControls->view()).has(frameIn(*back, *withControls->view()), grey));

    // The corner close button keeps a size a finger can find, a white cross on a dark square.
    const auto close = withoutControls->closeButton();
    EXPECT_EQ(close->frame(), VLMRect(5, 5, 30, 30));
    // No page is started in this test, so the state that a page load would bring about is set by
    // hand: no loading screen on top, and the close button visible at full strength.
    withoutControls->loaderView()->setHidden(true);
    close->setHidden(false);
    close->setAlpha(1);
    const Drawing drawing(*withoutControls->view());
    // The frame is used without frameIn(), which holds as long as the button sits directly in the
    // browser's view.
    EXPECT_TRUE(
        drawing.has(close->frame(), [](Drawing::RGB c) { return c.r > 230 && c.g > 230 && c.b > 230; }));
    EXPECT_TRUE(
        drawing.has(close->frame(), [](Drawing::RGB c) { return c.r < 120 && c.g < 120 && c.b < 120; }));
}

TEST_F(BrowserTest, WithoutControls) {
    struct Case {
        int position;
        VLMRect frame;
        unsigned mask;
    };
    // The close image is 50 x 50 points on the 320 x 480 screen.
    const std::vector<Case> cases = {
        {0, {5, 5, 50, 50}, 36},    {1, {265, 5, 50, 50}, 33}, {2, {5, 425, 50, 50}, 12},
        {3, {265, 425, 50, 50}, 9}, {9, {5, 5, 50, 50}, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        auto browser =
            VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), false, c.position);
        ASSERT_TRUE(browser->closeButton());
        EXPECT_EQ(browser->closeButton()->frame(), c.frame);
        EXPECT_EQ(browser->closeButton()->autoresizingMask(), c.mask);
    }
    // Shown first, so that the hidden bar checked next must be the browser's doing.
    platform->app().setStatusBarHidden(false);
    auto browser = VLMModalViewController::create(*VLMURL::parse("http://landing.test/1"), false, 3);
    EXPECT_TRUE(platform->app().isStatusBarHidden());
    EXPECT_TRUE(browser->prefersStatusBarHidden());
    EXPECT_EQ(browser->topToolbar(), nullptr);
    EXPECT_EQ(browser->bottomToolbar(), nullptr);
    // With no toolbars and no status bar, the page takes the whole screen and not the 372 points
    // of the other look.
    EXPECT_EQ(browser->webView()->frame(), VLMRect(0, 0, 320, 480));
    ASSERT_TRUE(browser->loaderView());
    EXPECT_EQ(browser->loaderView()->loaderType(), VLMLoaderTypeActivityOnBlack);
    EXPECT_TRUE(browser->webView()->isHidden());

    // The close button fades in as the page starts; the loading screen stays until it has loaded
    // (and for good when it fails).
    auto engine = platform->lastWebView();
    // The engine belongs to the browser created last, the one at position 3, and not to those made
    // in the loop.
    engine->startLoad();
    EXPECT_FALSE(browser->closeButton()->isHidden());
    // The mock clock has not moved since the page started, so this is the value the fade leads to,
    // which the button reports as soon as the fade begins.
    EXPECT_EQ(browser->closeButton()->alpha(), 1);
    engine->failLoad(VLMError("NSURLErrorDomain", -1009, "offline"));
    EXPECT_TRUE(browser->loaderView());
    EXPECT_TRUE(browser->webView()->isHidden());
    // A load that does finish removes the loading screen and shows the page even after an earlier
    // failure in the same web view.
    engine->startLoad();
    engine->finishLoad();
    EXPECT_EQ(browser->loaderView(), nullptr);
    EXPECT_FALSE(browser->webView()->isHidden());
}

TEST_F(BrowserTest, DismissalTellsTheDelegateAndTheHostAndRestoresTheStatusBar) {
    for (const bool controls : {true, false}) {
        SCOPED_TRACE(controls);
        recorder.calls.clear();
        // These are the values expected back after dismissal. They differ from what the looks ask
        // for: one switches to the default style and the other hides the bar, so a missing restore
        // shows in one of the rounds.
        platform->app().setStatusBarHidden(false);
        platform->app().setStatusBarStyle(vlm::platform::StatusBarStyleLightContent);
        auto browser = open(controls, false);
        if (controls)
            browser->topToolbar()->items().at(0).button->tap();
        else
            browser->closeButton()->tap();
        // Checked before time advances: both delegates are told, the browser's first, and the
        // status bar is restored on the tap and not at the end of the animation.
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"modalViewWasDismissed", "willDismiss"}));
        EXPECT_FALSE(platform->app().isStatusBarHidden());
        EXPECT_EQ(platform->app().statusBarStyle(), vlm::platform::StatusBarStyleLightContent);
        // The host lets go of the browser once the transition is over, so the next round can
        // present another.
        advance(vlm::platform::kModalTransitionDuration);
        EXPECT_EQ(host->presentedViewController(), nullptr);
    }
}

TEST_F(BrowserTest, LinkLeavingTheApplicationWithConfirmation) {
    struct Case {
        std::string name;
        bool laterPage;
        int answer;
        bool closes;
        bool opens;
    };
    // The answer is the index of the button, 0 for "No" and 1 for "Yes". Whether the browser
    // closes depends on the page alone: a link leaving from the first page closes it even on "No",
    // while on a later page it stays. Whether the address opens depends on the answer alone.
    const std::vector<Case> cases = {
        {"first page, no", false, 0, true, false},
        {"first page, yes", false, 1, true, true},
        {"later page, no", true, 0, false, false},
        {"later page, yes", true, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        platform->app().clearOpenedURLs();
        auto browser = open(true, true);
        if (c.laterPage) followLink("http://landing.test/2");
        const auto before = browser->currentURL();
        EXPECT_FALSE(page->attemptMainFrameNavigation("tel:0123", NavigationType::LinkClicked));
        // Ends the test if there is no alert, since the next line dereferences the current one.
        // The alert is examined before it is answered, because answering removes it from the open
        // ones.
        ASSERT_EQ(alerts->openAlerts().size(), 1u);
        const auto& alert = *alerts->currentAlert();
        EXPECT_EQ(alert.title, "Call Phone Number?");
        EXPECT_EQ(alert.buttonTitles(), (std::vector<std::string>{"No", "Yes"}));
        EXPECT_EQ(alert.tag, VLMModalViewController::kLeaveApplicationAlertTag);
        // The link did not load: the browser is still on its page.
        EXPECT_EQ(browser->currentURL(), before);
        ASSERT_TRUE(alerts->answer(c.answer));
        EXPECT_EQ(presented(browser), !c.closes);
        EXPECT_EQ(opened(), c.opens ? std::vector<std::string>{"tel:0123"} : std::vector<std::string>{});
        // Closing is reported before leaving. "First page, yes" expects modalViewWasDismissed,
        // willDismiss and exit:YES in that order; "later page, no" expects no calls at all.
        std::vector<std::string> calls;
        if (c.closes) calls = {"modalViewWasDismissed", "willDismiss"};
        if (c.opens) calls.push_back("exit:YES");
        EXPECT_EQ(recorder.calls, calls);
        // Frames that load later are not taken for the link.
        EXPECT_TRUE(page->attemptNavigation("http://ads.test/frame", "http://landing.test/1"));
        EXPECT_TRUE(alerts->openAlerts().empty());
        // On a later page the browser is still up at this point and must go before the host can
        // present the one for the next case.
        closeModalScreens();
    }
}

TEST_F(BrowserTest, LinkLeavingTheApplicationWithoutConfirmation) {
    for (const bool laterPage : {false, true}) {
        SCOPED_TRACE(laterPage);
        recorder.calls.clear();
        platform->app().clearOpenedURLs();
        auto browser = open(true, false);
        if (laterPage) followLink("http://landing.test/2");
        // The navigation is refused in the page and the address goes to the platform within the
        // same call, so the checks below need no run of the loop.
        EXPECT_FALSE(page->attemptMainFrameNavigation("tel:0123", NavigationType::LinkClicked));
        EXPECT_TRUE(alerts->openAlerts().empty());
        EXPECT_EQ(opened(), (std::vector<std::string>{"tel:0123"}));
        // The same rule as with confirmation: the browser survives when the link was on a later
        // page and closes when it was on the first.
        EXPECT_EQ(presented(browser), laterPage);
        const std::vector<std::string> expected =
            laterPage ? std::vector<std::string>{"exit:YES"}
                      : std::vector<std::string>{"modalViewWasDismissed", "willDismiss", "exit:YES"};
        EXPECT_EQ(recorder.calls, expected);
        closeModalScreens();
    }
}

TEST_F(BrowserTest, VideoFileLinks) {
    // With confirmation the video plays in the browser; without, the platform gets it.
    auto browser = open(true, true);
    EXPECT_TRUE(
        page->attemptMainFrameNavigation("http://landing.test/movie.mp4", NavigationType::LinkClicked));
    EXPECT_TRUE(alerts->openAlerts().empty());
    closeModalScreens();

    browser = open(true, false);
    // Moves on to a later page first, so that handing the video to the platform leaves the browser
    // open for the last check.
    followLink("http://landing.test/2");
    EXPECT_FALSE(
        page->attemptMainFrameNavigation("http://landing.test/movie.mp4", NavigationType::LinkClicked));
    EXPECT_EQ(opened(), (std::vector<std::string>{"http://landing.test/movie.mp4"}));
    EXPECT_TRUE(presented(browser));
}

TEST_F(BrowserTest, SafariOpensTheCurrentPage) {
    for (const bool ask : {false, true}) {
        SCOPED_TRACE(ask);
        recorder.calls.clear();
        platform->app().clearOpenedURLs();
        auto browser = open(true, ask);
        // The page reports an address different from the one that was loaded, so the check below
        // can tell that the button asks the page where it is.
        page->answerScript("window.location.href", "http://landing.test/where-the-page-is");
        browser->bottomToolbar()->items().back().button->tap();
        // With confirmation, nothing is opened until "Yes" is given. Without it, the tap alone
        // opens the address, and both paths end in the same checks.
        if (ask) {
            ASSERT_NE(alerts->currentAlert(), nullptr);
            EXPECT_EQ(alerts->currentAlert()->title, "Open Safari?");
            EXPECT_EQ(alerts->currentAlert()->message,
                      "Do you want to leave the application to view this page in Safari?");
            EXPECT_EQ(alerts->currentAlert()->tag, VLMModalViewController::kOpenSafariAlertTag);
            EXPECT_TRUE(opened().empty());
            alerts->answer(1);
        }
        EXPECT_EQ(opened(), (std::vector<std::string>{"http://landing.test/where-the-page-is"}));
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"exit:YES"}));
        // Unlike a link that leaves the application, this button keeps the browser open even on
        // the first page.
        EXPECT_TRUE(presented(browser));
        closeModalScreens();
    }
}

TEST_F(BrowserTest, AnAddressNothingCanOpen) {
    // Overrides the answer set in SetUp, so the platform now reports that it has no way to open
    // the link.
    platform->app().setCanOpenScheme("tel", false);
    auto browser = open(true, false);
    followLink("http://landing.test/2");
    EXPECT_FALSE(page->attemptMainFrameNavigation("tel:0123", NavigationType::LinkClicked));
    ASSERT_NE(alerts->currentAlert(), nullptr);
    EXPECT_EQ(alerts->currentAlert()->title, "Could not open the URL");
    EXPECT_EQ(alerts->currentAlert()->message,
              "Your device could not open the URL requested by the advertisement");
    EXPECT_EQ(alerts->currentAlert()->buttonTitles(), (std::vector<std::string>{"Ok"}));
    alerts->answer(0);
    EXPECT_TRUE(opened().empty());
    // A failed attempt must not be reported to the ad view as leaving the application.
    EXPECT_EQ(recorder.count("exit:YES"), 0);
    EXPECT_TRUE(presented(browser));
}

}  // namespace

// The browser shows web pages only: its page cannot go to a local file or a script URL, nor
// open one outside; the frames a web page makes for itself (about:, data:) still load.
TEST_F(BrowserTest, OnlyWebPagesLoad) {
    // Confirmation is off, so an address handed to the platform would appear in opened() at once
    // and not wait behind an alert.
    auto browser = open(true, false);
    followLink("http://landing.test/2");
    // A case where both addresses are equal is the page itself navigating; where they differ, it
    // is a frame inside that page. This is why about:blank is refused in the first form and
    // allowed in the second, while file: is refused in both.
    const struct {
        std::string url, mainDocument;
        bool allowed;
    } cases[] = {
        {"file:///etc/passwd", "file:///etc/passwd", false},
        {"javascript:alert(1)", "javascript:alert(1)", false},
        {"vlm://close", "vlm://close", false},
        {"about:blank", "about:blank", false},
        {"about:blank", "http://landing.test/2", true},
        {"data:text/html,frame", "http://landing.test/2", true},
        {"file:///etc/passwd", "http://landing.test/2", false},
        {"https://landing.test/3", "https://landing.test/3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " in " + c.mainDocument);
        EXPECT_EQ(page->attemptNavigation({c.url, c.mainDocument, NavigationType::LinkClicked}), c.allowed);
    }
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(presented(browser));
    // The address the page reports goes through the same restriction: a file: address is not
    // passed on by the "Safari" button.
    page->answerScript("window.location.href", "file:///etc/passwd");
    browser->bottomToolbar()->items().back().button->tap();
    EXPECT_TRUE(opened().empty());
}
