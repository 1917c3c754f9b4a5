// Expand, resize and close of rich-media creatives on the headless platform under mock time: the
// creative's commands arrive as bridge URLs from its page, and the host's delegate, the view tree,
// the status bar and the page's events show what happened.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/core/VLMInterfaceUtils.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "platform/ui/TransitionView.h"
#include "vlm/platform/ui/Image.h"

namespace {

// Each test puts a loaded ad view into the tree, sends it bridge commands one at a time, and
// compares the view's geometry and controller state with what the host and the page were told. The
// fixture keeps two host records, recorder.calls for names and order and frames for the view and
// rectangle of each call, while the page keeps the scripts evaluated in it. These records pile up
// from step to step, so a test clears them before the step whose effects it counts. Pending loop
// work has to run before results are read, and timed behaviour moves only when the test advances
// the clock.
constexpr const char* kMraidCreative = "<script src=\"mraid.js\"></script><div>rich</div>";

class ExpandTest : public vlm::test::AdViewFixture {
  protected:
    // One expand or resize callback as the host received it. The view pointer does not own its
    // target and serves to tell two views apart when both report to the same delegate, as in a
    // two-part expand; compare it, but do not follow it once the view may be gone.
    struct FrameCall {
        std::string name;
        VLMAdView* view;
        VLMRect frame;
    };

    // The base SetUp has to run first, because the delegate and root used here come from it. Slots
    // assigned here write to both records, so a test can check the order of calls in
    // recorder.calls and the rectangles in frames.
    void SetUp() override {
        AdViewFixture::SetUp();
        auto& d = *recorder.delegate;
        // The returned callback outlives this local helper, so it captures the fixture pointer and
        // the name by value. The name is kept as a bare pointer, which holds good only because
        // each caller passes a string literal.
        auto frameSlot = [this](const char* name) {
            return [this, name](VLMAdView& view, VLMRect frame) {
                recorder.calls.push_back(name);
                frames.push_back({name, &view, frame});
            };
        };
        d.adViewWillExpandWithFrame = frameSlot("willExpand");
        d.adViewDidExpandWithFrame = frameSlot("didExpand");
        d.adViewWillResizeWithFrame = frameSlot("willResize");
        d.adViewDidResizeWithFrame = frameSlot("didResize");
        d.adViewDidCloseExpandWithFrame = frameSlot("didCloseExpand");
        d.adViewDidCloseResizeWithFrame = frameSlot("didCloseResize");
        // The error code becomes part of the recorded name, so code 52 appears as
        // "didFailToResize:52", while the whole error is kept as well for checks of its domain and
        // message.
        d.adViewDidFailToResizeError = [this](VLMAdView&, const VLMError& e) {
            recorder.calls.push_back("didFailToResize:" + std::to_string(e.code()));
            recorder.errors.push_back(e);
        };
        // The host's layout: the ad sits in a container inside the full-screen top-level view.
        container = vlm::platform::View::create({0, 0, 320, 480});
        root->addSubview(container);
    }

    // An MRAID banner in the container, loaded and in the default state, records cleared.
    std::shared_ptr<VLMBannerView> mraidBanner(VLMRect frame,
                                               std::shared_ptr<VLMAd> ad = htmlAd(kMraidCreative)) {
        auto banner = VLMBannerView::create(frame);
        banner->setDelegate(recorder.delegate);
        container->addSubview(banner);
        deliver(*banner, ad);
        finish(*banner);
        EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateDefault);
        // Loading can leave host calls and page scripts behind. Dropping them here lets a test
        // expect exact totals, such as two frames after one expand. Errors are not cleared, so a
        // test that counts them has to do that itself.
        pageOf(*banner)->clearRecords();
        recorder.calls.clear();
        frames.clear();
        return banner;
    }
    // The creative sends a bridge command; its events run.
    void command(VLMAdView& view, const std::string& url) {
        // A bridge URL is a message and not a page to open, so the navigation has to be refused.
        // If it were let through, the creative would be leaving its own page.
        EXPECT_FALSE(pageOf(view)->attemptMainFrameNavigation(url)) << url;
        loop.runPending();
    }
    // The page's state change and error events, in order.
    static std::vector<std::string> stateAndErrorEvents(Page& page) {
        std::vector<std::string> events;
        // A script counts only when it begins with one of the two prefixes, so size changes and
        // other bridge calls are left out. Comparing the result with a one-element list therefore
        // proves that there was one state change and no error.
        for (const auto& script : page.evaluatedScripts())
            if (script.rfind("mraid.fireStateChangeEvent", 0) == 0 ||
                script.rfind("mraid.fireErrorEvent", 0) == 0)
                events.push_back(script);
        return events;
    }
    // Builds the expected script with the bridge's own formatter, so a test compares whole scripts
    // without spelling out their syntax.
    static std::string state(int code) { return VLMMRAIDBridge::mraidStateChangeJavascriptEvent(code); }
    static bool contains(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    // The expected button size comes from the image itself, so replacing the artwork does not
    // break the geometry checks. A missing image is recorded as a failure and gives a zero size,
    // which lets the test go on without following a null pointer.
    VLMSize closeImageSize() const {
        auto image = vlm::platform::Image::named(VLMAdViewController::kCloseButtonImageName);
        EXPECT_TRUE(image);
        return image ? image->size() : VLMSize{};
    }

    // Stands for the host's own layout, apart from root, so that being lifted to the root view can
    // be told from staying in place. Its 320 x 480 size is also the space that resizes are
    // measured against.
    std::shared_ptr<vlm::platform::View> container;
    std::vector<FrameCall> frames;
};

TEST_F(ExpandTest, OnePartExpandLiftsTheBannerOverTheScreenAndCloseRestoresIt) {
    using namespace vlm::platform;
    auto banner = mraidBanner({0, 100, 320, 50});
    // A mask that differs from the expanded one, so that the checks below can tell whether it was
    // handed to the placeholder and given back on close.
    banner->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleBottomMargin);
    auto& controller = *banner->adViewController();
    auto page = pageOf(*banner);
    // Both colours are replaced during the expand, so they have to be read now to have something
    // to compare after the close.
    const auto backgroundBefore = banner->backgroundColor();
    const auto webBackgroundBefore = controller.webView().backgroundColor();

    command(*banner, "vlm://expand");

    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateExpanded);
    EXPECT_TRUE(platform->app().isStatusBarHidden());
    const VLMSize usable = VLMInterfaceUtils::usableScreenSize();
    const VLMRect full{0, 0, usable.width, usable.height};
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].name, "willExpand");
    EXPECT_EQ(frames[0].frame, full);
    EXPECT_EQ(frames[1].name, "didExpand");
    EXPECT_EQ(frames[1].frame, full);
    EXPECT_EQ(banner->frame(), full);
    // Lifted onto the root view; the placeholder keeps its place in the host's container.
    EXPECT_EQ(banner->superview(), root);
    auto placeholder = controller.placeHolderView();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->superview(), container);
    EXPECT_EQ(placeholder->frame(), VLMRect(0, 100, 320, 50));
    EXPECT_EQ(placeholder->autoresizingMask(),
              ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleBottomMargin);
    EXPECT_EQ(banner->autoresizingMask(), unsigned(ViewAutoresizingFlexibleHeight));
    EXPECT_EQ(banner->backgroundColor(), VLMColor::rgba(0, 0, 0, 0.7f));
    EXPECT_EQ(controller.webView().backgroundColor(), VLMColor::clear());
    // The close button with its image in the top-right corner of the expanded creative.
    auto close = controller.adCloseButton();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->superviewPointer(), &controller.webView());
    EXPECT_TRUE(close->backgroundImage());
    const VLMSize button = closeImageSize();
    const VLMRect web = controller.webView().frame();
    EXPECT_EQ(close->frame(), VLMRect(web.width() - button.width, 0, button.width, button.height));
    // The page hears the new geometry before it hears that it is expanded.
    std::vector<std::string> scripts;
    for (const auto& script : page->evaluatedScripts())
        if (script.rfind("mraid.", 0) == 0) scripts.push_back(script);
    const auto expanded = std::find(scripts.begin(), scripts.end(), state(VLMMRAIDStateExpanded));
    ASSERT_NE(expanded, scripts.end());
    // The state change has to be the last bridge script. A creative that lays itself out on
    // hearing "expanded" would otherwise work with old dimensions.
    EXPECT_EQ(expanded + 1, scripts.end());
    // The search stops just before the state event and returns that position when it finds
    // nothing. A result other than expanded thus proves that the size event came earlier, not
    // merely that it was sent.
    EXPECT_NE(std::find(scripts.begin(), expanded,
                        VLMMRAIDBridge::mraidSizeChangeJavascriptEventWithWidth(usable.width, usable.height)),
              expanded);

    page->clearRecords();
    frames.clear();
    ASSERT_TRUE(close->tap());
    loop.runPending();

    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    EXPECT_EQ(banner->superview(), container);
    EXPECT_EQ(banner->frame(), VLMRect(0, 100, 320, 50));
    EXPECT_EQ(banner->autoresizingMask(),
              ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleBottomMargin);
    EXPECT_EQ(banner->backgroundColor(), backgroundBefore);
    EXPECT_EQ(controller.webView().backgroundColor(), webBackgroundBefore);
    EXPECT_FALSE(platform->app().isStatusBarHidden());
    EXPECT_FALSE(controller.placeHolderView());
    // One subview means that the banner is back and the placeholder is gone; a placeholder left
    // behind would make it two.
    EXPECT_EQ(container->subviews().size(), 1u);
    EXPECT_EQ(close->superviewPointer(), nullptr);
    EXPECT_EQ(stateAndErrorEvents(*page), std::vector<std::string>{state(VLMMRAIDStateDefault)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "didCloseExpand");
    EXPECT_EQ(frames[0].frame, VLMRect(0, 100, 320, 50));
    // Expanding and closing move the banner between superviews. The host must not take such a move
    // for the end of the ad.
    EXPECT_EQ(recorder.count("didDisappear"), 0);
}

TEST_F(ExpandTest, CloseButtonFollowsTheSkipPositionAndCustomCloseLeavesAnInvisibleTapArea) {
    auto ad = htmlAd(kMraidCreative);
    vlm::detail::edit(*ad).setSkipPosition(2);  // bottom left
    vlm::detail::edit(*ad).setSkipPositionDefined(true);
    auto banner = mraidBanner({0, 100, 320, 50}, ad);
    auto& controller = *banner->adViewController();

    // Sent before the expand, so the choice has to be remembered until there is a button to apply
    // it to.
    command(*banner, "vlm://useCustomClose?customClose=true");
    command(*banner, "vlm://expand");

    auto close = controller.adCloseButton();
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->backgroundImage());
    const VLMSize button = closeImageSize();
    const VLMRect web = controller.webView().frame();
    // Bottom left means x = 0 and a y that leaves exactly one button height above the lower edge.
    // The invisible area keeps the size of the image it does without.
    EXPECT_EQ(close->frame(), VLMRect(0, web.height() - button.height, button.width, button.height));
    ASSERT_TRUE(close->tap());
    loop.runPending();
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    EXPECT_EQ(recorder.count("didCloseExpand"), 1);
}

TEST_F(ExpandTest, ResizeMovesTheBannerInsideItsSuperviewAndCloseBringsItBack) {
    using namespace vlm::platform;
    auto banner = mraidBanner({10, 100, 300, 50});
    banner->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    auto& controller = *banner->adViewController();
    auto page = pageOf(*banner);

    command(
        *banner,
        "vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-left"
        "&allowOffscreen=true");
    command(*banner, "vlm://resize");

    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateResized);
    // The offsets count from the default frame: x = 10 + 0 and y = 100 - 10 = 90, with the
    // requested 300 x 250 as the size.
    EXPECT_EQ(banner->frame(), VLMRect(10, 90, 300, 250));
    EXPECT_EQ(banner->superview(), container);
    // No flexible edges while resized, so a layout change of the container does not stretch the
    // rectangle the creative asked for.
    EXPECT_EQ(banner->autoresizingMask(), unsigned(ViewAutoresizingNone));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].name, "willResize");
    EXPECT_EQ(frames[0].frame, VLMRect(10, 90, 300, 250));
    EXPECT_EQ(frames[1].name, "didResize");
    ASSERT_TRUE(controller.placeHolderView());
    // The placeholder holds the default frame, not the resized one; that is the frame the close
    // further down returns to.
    EXPECT_EQ(controller.placeHolderView()->frame(), VLMRect(10, 100, 300, 50));
    EXPECT_FALSE(platform->app().isStatusBarHidden());
    // The creative draws its own close control: the button is only its tap area, on the ad view.
    auto close = controller.adCloseButton();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->superviewPointer(), banner.get());
    EXPECT_FALSE(close->backgroundImage());
    EXPECT_EQ(close->frame().origin, (VLMPoint{0, 0}));
    EXPECT_EQ(stateAndErrorEvents(*page), std::vector<std::string>{state(VLMMRAIDStateResized)});

    // Resized again from its default position; a width of -1 takes the superview's.
    command(*banner,
            "vlm://setResizeProperties?width=-1&height=100&offsetX=0&offsetY=20&customClosePosition=top-right"
            "&allowOffscreen=true");
    command(*banner, "vlm://resize");
    // The default y of 100 plus 20 gives 120; counting from the resized frame at 90 would have
    // given 110. The width becomes the container's 320, so the right edge lies at 330, past the
    // container, which allowOffscreen=true permits.
    EXPECT_EQ(banner->frame(), VLMRect(10, 120, 320, 100));

    frames.clear();
    command(*banner, "vlm://close");
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    EXPECT_EQ(banner->frame(), VLMRect(10, 100, 300, 50));
    EXPECT_EQ(banner->autoresizingMask(), unsigned(ViewAutoresizingFlexibleWidth));
    EXPECT_FALSE(controller.placeHolderView());
    // The button was fetched during the first resize. That it has no superview now shows that
    // neither the second resize nor the close left it on the banner.
    EXPECT_EQ(close->superviewPointer(), nullptr);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "didCloseResize");
    EXPECT_EQ(frames[0].frame, VLMRect(10, 100, 300, 50));
}

TEST_F(ExpandTest, RefusedAndRepositionedResizesAreReportedToHostAndPage) {
    const std::string offscreenProperties =
        "vlm://setResizeProperties?width=400&height=300&offsetX=0&offsetY=-10&customClosePosition=top-right"
        "&allowOffscreen=false";
    // One row per error: the commands that lead up to the resize, the error that host and page
    // must both receive, and the state left afterwards. The last row differs in kind, since its
    // resize is corrected and carried out instead of refused.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        long code;
        const char* action;
        const char* message;
        int stateAfter;
    } cases[] = {
        {"before any resize properties",
         {},
         50,
         "resize",
         "resize() was called before setResizeProperties()",
         VLMMRAIDStateDefault},
        {"while expanded",
         {"vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=0&customClosePosition=top-right"
          "&allowOffscreen=true",
          "vlm://expand"},
         51,
         "resize",
         "resize() was called on an expanded ad",
         VLMMRAIDStateExpanded},
        {"too large to stay on screen",
         {offscreenProperties},
         52,
         "setResizeProperties",
         "setResizeProperties() was called with allowOffscreen to false and a width or height greater than "
         "the "
         "one of the available space",
         VLMMRAIDStateResized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto banner = mraidBanner({10, 100, 300, 50});
        auto page = pageOf(*banner);
        for (const auto& url : c.before) command(*banner, url);
        // Cleared after the preparing commands, so the single error expected below must come from
        // the resize itself. That holds for code 52 too: it names setResizeProperties as its
        // action but is reported when the resize runs.
        recorder.calls.clear();
        recorder.errors.clear();
        page->clearRecords();

        command(*banner, "vlm://resize");

        ASSERT_EQ(recorder.errors.size(), 1u);
        EXPECT_EQ(recorder.errors[0].domain(), "VLMDomainMRAIDResize");
        EXPECT_EQ(recorder.errors[0].code(), c.code);
        EXPECT_EQ(recorder.errors[0].localizedDescription(), c.message);
        EXPECT_TRUE(contains(page->evaluatedScripts(),
                             VLMMRAIDBridge::mraidErrorJavascriptEventWithAction(c.action, c.message)));
        EXPECT_EQ(banner->adViewController()->MRAIDState(), c.stateAfter);
        // The container is 320 wide, so 400 x 300 is scaled by 0.8 to 320 x 240, keeping its
        // proportions. At full width only x = 0 fits, so the default x of 10 is given up, while y
        // = 100 - 10 = 90 already fits.
        if (c.code == 52) {
            // Carried out all the same, shrunk and moved inside the superview.
            EXPECT_EQ(banner->frame(), VLMRect(0, 90, 320, 240));
            EXPECT_EQ(recorder.count("didResize"), 1);
        } else {
            EXPECT_EQ(recorder.count("willResize"), 0);
        }
        // Each case has to leave an empty container for the next. After the first case the banner
        // is in the default state, so close already removes it; after the other two, close only
        // restores it and the explicit removal takes it out.
        command(*banner, "vlm://close");
        banner->removeFromSuperview();
    }
}

TEST_F(ExpandTest, ExpandFromAResizeClosesTheResizeAtBothEnds) {
    auto banner = mraidBanner({10, 100, 300, 50});
    auto& controller = *banner->adViewController();
    command(
        *banner,
        "vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-right"
        "&allowOffscreen=true");
    command(*banner, "vlm://resize");
    recorder.calls.clear();

    command(*banner, "vlm://expand");
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateExpanded);
    EXPECT_TRUE(controller.expandWasResized());
    // The order matters to a host that pairs its calls: the resize is reported as closed before
    // the expand is announced, so the two never overlap.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didCloseResize", "willExpand", "didExpand"}));

    recorder.calls.clear();
    command(*banner, "vlm://close");
    // An expand that began from a resize ends with the resize's closing call and not with
    // didCloseExpand. One close goes straight back to the default frame, without a stop at the
    // resized 300 x 250.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"didCloseResize"});
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    EXPECT_EQ(banner->frame(), VLMRect(10, 100, 300, 50));
    EXPECT_EQ(banner->superview(), container);
    EXPECT_FALSE(controller.expandWasResized());
}

TEST_F(ExpandTest, CloseInTheDefaultStateHidesTheBannerAndRemovesIt) {
    auto banner = mraidBanner({0, 100, 320, 50});
    auto page = pageOf(*banner);
    command(*banner, "vlm://close");
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateHidden);
    EXPECT_EQ(banner->superview(), nullptr);
    // The page is told that it is hidden even though its view has left the tree. The test's own
    // pointer keeps the banner alive for these checks.
    EXPECT_TRUE(contains(page->evaluatedScripts(), state(VLMMRAIDStateHidden)));
}

TEST_F(ExpandTest, HostRemovingThePlaceholderTakesTheExpandedAdAlong) {
    auto banner = mraidBanner({0, 100, 320, 50});
    command(*banner, "vlm://expand");
    auto placeholder = banner->adViewController()->placeHolderView();
    ASSERT_TRUE(placeholder);
    // While the ad covers the root view, the placeholder is all that the host's container holds of
    // it. A host that empties its container reaches only the placeholder, so its removal has to
    // carry over to the ad, or the ad would stay on top of the screen.
    placeholder->removeFromSuperview();
    loop.runPending();
    EXPECT_EQ(banner->superview(), nullptr);
    EXPECT_FALSE(banner->adViewController()->placeHolderView());
}

TEST_F(ExpandTest, ABannerRemovedWhileExpandedGivesBackTheStatusBarAndTheOrientation) {
    // Both ways out skip the close command, which would normally undo the expand. The status bar
    // belongs to the whole application, so leaving it hidden would affect the host long after the
    // ad is gone.
    for (const bool byPlaceholder : {false, true}) {
        SCOPED_TRACE(byPlaceholder ? "the placeholder removed" : "the banner removed");
        auto banner = mraidBanner({0, 100, 320, 50});
        command(*banner,
                "vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=landscape");
        command(*banner, "vlm://expand");
        // These two preconditions give the later checks their meaning: without a hidden bar and a
        // rotated view, there would be nothing to give back.
        ASSERT_TRUE(platform->app().isStatusBarHidden());
        ASSERT_NE(banner->rotation(), 0);
        if (byPlaceholder)
            banner->adViewController()->placeHolderView()->removeFromSuperview();
        else
            banner->removeFromSuperview();
        loop.runPending();
        EXPECT_EQ(banner->superview(), nullptr);
        EXPECT_FALSE(platform->app().isStatusBarHidden());
        EXPECT_EQ(banner->rotation(), 0);
    }
}

TEST_F(ExpandTest, InterstitialExpandOnlyAddsTheCloseButtonAndItsCloseRemovesTheInterstitial) {
    std::weak_ptr<VLMAdView> weak;
    std::shared_ptr<vlm::platform::Button> close;
    {
        // The block limits the life of the test's strong pointer. After it only the view tree is
        // left to keep the interstitial alive, so the weak pointer can show whether the close
        // really released it.
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        weak = view;
        deliver(*view, htmlAd(kMraidCreative));
        finish(*view);
        auto& controller = *view->adViewController();
        // Its page's expand ran at the end of the initialisation.
        EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
        EXPECT_EQ(view->frame(), VLMRect(0, 0, 320, 480));
        EXPECT_EQ(view->superview(), root);
        EXPECT_FALSE(controller.placeHolderView());
        // An interstitial already fills its place, so its expand moves nothing and the host is not
        // told of one.
        EXPECT_EQ(recorder.count("willExpand"), 0);
        close = controller.adCloseButton();
        ASSERT_TRUE(close);
        EXPECT_EQ(close->superviewPointer(), &controller.webView());
        EXPECT_TRUE(close->backgroundImage());
        // Kept below the visible status bar.
        EXPECT_EQ(close->frame().y(), 20);
        // Custom close leaves an invisible 50 x 50 region in the top-right corner (below the
        // status bar), and gives the image back.
        command(*view, "vlm://useCustomClose?customClose=true");
        EXPECT_EQ(close->superviewPointer(), &controller.webView());
        EXPECT_FALSE(close->backgroundImage());
        // The area is a fixed 50 x 50 here, not the size of the image, and it keeps the offset of
        // 20 below the status bar.
        EXPECT_EQ(close->frame(), VLMRect(controller.webView().frame().width() - 50, 20, 50, 50));
        command(*view, "vlm://useCustomClose?customClose=false");
        EXPECT_EQ(close->superviewPointer(), &controller.webView());
        EXPECT_TRUE(close->backgroundImage());
        command(*view, "vlm://useCustomClose?customClose=true");
    }
    // The test holds the button itself, so it stays valid while its tap takes down the
    // interstitial it belonged to.
    ASSERT_TRUE(close->tap());
    loop.runPending();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ExpandTest, ForcedLandscapeRotatesTheExpandedViewAndCloseRotatesItBack) {
    auto banner = mraidBanner({0, 100, 320, 50});
    command(*banner,
            "vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=landscape");
    command(*banner, "vlm://expand");
    EXPECT_FLOAT_EQ(banner->rotation(), -std::numbers::pi_v<float> / 2);
    EXPECT_FALSE(banner->shouldAutoRotate());
    // Still the whole screen, with the content laid out in landscape.
    const VLMSize usable = VLMInterfaceUtils::usableScreenSize();
    EXPECT_EQ(banner->frame(), VLMRect(0, 0, usable.width, usable.height));
    // The rotation swaps the sides of the bounds but not of the frame: content laid out H wide and
    // W high, turned by a quarter, covers a screen W wide and H high.
    EXPECT_EQ(banner->bounds().size, (VLMSize{usable.height, usable.width}));

    command(*banner, "vlm://close");
    EXPECT_EQ(banner->rotation(), 0);
    EXPECT_EQ(banner->frame(), VLMRect(0, 100, 320, 50));
    EXPECT_TRUE(banner->shouldAutoRotate());
}

TEST_F(ExpandTest, ExpandsWaitForTheRotationWindowAndForAPresentationToEnd) {
    auto banner = mraidBanner({0, 100, 320, 50});
    auto& controller = *banner->adViewController();
    // A rotation opens the 0.5 s window.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    platform->device().setOrientation(vlm::platform::DeviceOrientationFaceUp);
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
    // The status bar orientation ends in portrait as it began, so the layout is back to normal and
    // only the time since the rotation holds the expand up.
    platform->device().setOrientation(vlm::platform::DeviceOrientationPortrait);
    loop.runPending();
    ASSERT_TRUE(controller.isExpandCancelled());

    command(*banner, "vlm://expand");
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    // The expand was asked for once and is kept, not dropped. At 0.45 s the window is still open;
    // the next step reaches 0.65 s, past its end at 0.5 s, and the state changes without a second
    // command.
    advance(0.45);
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    advance(0.2);  // the window closed at 0.5 s: the next try expands
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateExpanded);
    EXPECT_EQ(recorder.count("didExpand"), 1);
    command(*banner, "vlm://close");

    // While a modal presentation animates, the key window's top view is a transition view.
    auto transition = vlm::platform::TransitionView::create(window->bounds());
    // Placed last, and so in front of the window's other subviews, which leaves the controller
    // without a root view to lift the banner onto.
    window->addSubview(transition);
    EXPECT_FALSE(controller.hasValidRootView());
    command(*banner, "vlm://expand");
    advance(0.35);
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    transition->removeFromSuperview();
    // The waiting expand is tried again by itself, within 0.1 s of the transition view going away.
    advance(0.1);
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateExpanded);
    EXPECT_EQ(banner->superview(), root);
    // The count runs through the whole test: one expand after the rotation window and one after
    // the presentation. A higher number would mean that a waiting expand had run twice.
    EXPECT_EQ(recorder.count("didExpand"), 2);
}

TEST_F(ExpandTest, TwoPartExpandShowsTheSecondViewWhichExpandsItselfAndItsCloseReturnsToDefault) {
    vlm::test::LoopbackServer server;
    server.onGet("/expanded.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<script src=\"mraid.js\"></script><p>expanded</p>", "text/html");
    });
    auto banner = mraidBanner({0, 100, 320, 50});
    auto& controller = *banner->adViewController();
    command(*banner, "vlm://expand?url=" + server.url("/expanded.html"));

    // The first controller counts as expanded as soon as the second view exists, before the second
    // page has arrived.
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateExpanded);
    std::weak_ptr<VLMAdView> weakSecond = controller.expandAdView();
    auto second = weakSecond.lock();
    ASSERT_TRUE(second);
    // In front of the first view, at its place; the first view stays where it is.
    EXPECT_EQ(second->superview(), container);
    EXPECT_EQ(container->subviews().back(), second);
    EXPECT_EQ(second->frame(), VLMRect(0, 100, 320, 50));
    EXPECT_EQ(banner->superview(), container);
    EXPECT_EQ(second->parentAdViewController().get(), &controller);
    // Both views report to the same host delegate, so the view recorded with each frame is what
    // tells their calls apart.
    EXPECT_EQ(second->delegate(), recorder.delegate);

    // Its page is fetched and written; once loaded it expands itself.
    ASSERT_TRUE(loop.runUntil([&] { return pageOf(*second) && pageOf(*second)->lastLoad(); },
                              std::chrono::seconds(10)));
    EXPECT_EQ(server.requestCount(), 1u);
    finish(*second);
    auto& secondController = *second->adViewController();
    EXPECT_EQ(secondController.MRAIDState(), VLMMRAIDStateExpanded);
    // Exactly two calls, both from the second view: the first one changes its state without
    // announcing an expand of its own.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].name, "willExpand");
    EXPECT_EQ(frames[0].view, second.get());
    EXPECT_EQ(frames[1].view, second.get());
    EXPECT_EQ(second->superview(), root);
    // The second view has no place in the host's layout to come back to, so nothing is kept for
    // it. Its close discards it.
    EXPECT_FALSE(secondController.placeHolderView());
    EXPECT_TRUE(platform->app().isStatusBarHidden());

    auto close = secondController.adCloseButton();
    ASSERT_TRUE(close);
    recorder.calls.clear();
    frames.clear();
    // A strong pointer kept here would hold the view past its close and make the expiry check
    // fail. The button was fetched beforehand, since the way to it through the second controller
    // ends with the view.
    second.reset();  // the tree and the first controller hold it now
    ASSERT_TRUE(close->tap());
    // Checked before the loop runs: the first controller has to let go of the second view during
    // the tap itself, not in some later step.
    EXPECT_FALSE(controller.expandAdView());
    loop.runPending();
    EXPECT_TRUE(weakSecond.expired());
    EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"didCloseExpand"});
    ASSERT_EQ(frames.size(), 1u);
    // The expand was announced with the second view but its end is reported with the first, the
    // one that remains.
    EXPECT_EQ(frames[0].view, banner.get());
    EXPECT_EQ(banner->superview(), container);
    EXPECT_FALSE(platform->app().isStatusBarHidden());
}

TEST_F(ExpandTest, SecondViewWithoutAPageOfTheBridgeClosesItselfAndEndsTheExpand) {
    vlm::test::LoopbackServer server;
    server.onGet("/plain.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<p>no bridge</p>", "text/html");
    });
    server.onGet("/missing.html",
                 [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // A page without the bridge, an error page, and no page at all (nothing listens there).
    vlm::test::LoopbackServer closed;
    const std::string nowhere = closed.url("/none.html");
    // The address is taken while the server still runs and the server is stopped afterwards, which
    // gives a well-formed URL whose connection fails.
    closed.stop();
    for (const std::string& url : {server.url("/plain.html"), server.url("/missing.html"), nowhere}) {
        SCOPED_TRACE(url);
        recorder.calls.clear();
        auto banner = mraidBanner({0, 100, 320, 50});
        auto& controller = *banner->adViewController();
        command(*banner, "vlm://expand?url=" + url);
        // (A refused connection may have ended it already.)
        std::weak_ptr<VLMAdView> weakSecond = controller.expandAdView();
        // If the expand has already ended, the weak pointer is empty and counts as expired, so the
        // wait returns at once. The order of the two conditions matters, because lock() gives null
        // for a view that is gone.
        ASSERT_TRUE(loop.runUntil([&] { return weakSecond.expired() || !weakSecond.lock()->superview(); },
                                  std::chrono::seconds(10)));
        loop.runPending();
        EXPECT_TRUE(weakSecond.expired());
        EXPECT_FALSE(controller.expandAdView());
        EXPECT_EQ(controller.MRAIDState(), VLMMRAIDStateDefault);
        // The page hears why: an error event for expand, before it is told "default" again.
        const auto events = stateAndErrorEvents(*pageOf(*banner));
        const auto failed = std::find(events.begin(), events.end(),
                                      VLMMRAIDBridge::mraidErrorJavascriptEventWithAction(
                                          "expand", "the expanded page could not be loaded"));
        ASSERT_NE(failed, events.end());
        // The search starts at the error event, so a state change sent before it would not satisfy
        // the check.
        EXPECT_NE(std::find(failed, events.end(), state(VLMMRAIDStateDefault)), events.end());
        EXPECT_EQ(recorder.count("didCloseExpand"), 1);
        // Only the banner may be left in the container; a failed second view that stayed would lie
        // in front of it and cover the ad.
        EXPECT_EQ(container->subviews(), std::vector<std::shared_ptr<vlm::platform::View>>{banner});
        EXPECT_FALSE(platform->app().isStatusBarHidden());
        banner->removeFromSuperview();
        loop.runPending();
    }
}

TEST_F(ExpandTest, ScreenCaptureReachesThePageAsABase64Jpeg) {
    auto banner = mraidBanner({0, 100, 320, 50});
    auto page = pageOf(*banner);
    command(*banner, "vlm://requestScreenCapture");
    // Stays empty when no capture event arrives, and then the prefix check below fails. That
    // prefix can be worked out: the 24 bits of FF D8 FF split into the six-bit values 63, 61, 35
    // and 63, which Base64 writes as "/9j/".
    std::string capture;
    for (const auto& script : page->evaluatedScripts())
        if (script.rfind("mraid.fireVLMReceiveScreenCaptureEvent(", 0) == 0) capture = script;
    // Base64 of a JPEG starts with the text of its start-of-image marker (FF D8 FF).
    EXPECT_EQ(capture.rfind("mraid.fireVLMReceiveScreenCaptureEvent(\"/9j/", 0), 0u) << capture.substr(0, 60);
    // The call's name, bracket and quote take up 40 characters, so more than 200 means that real
    // image data follows and not just a header's first bytes.
    EXPECT_GT(capture.size(), 200u);
}

}  // namespace
