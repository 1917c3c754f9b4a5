// The platform's window: the key window's view tree drawn, each shown page placed at its view's
// frame, pictures of the window and of the key window, dialogs answered from code, URLs opened
// outside recorded in automation mode. One page and one tree serve the window tests.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cairo.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "XScreen.h"
#include "platform/Alert.h"
#include "platform/CalendarStore.h"
#include "platform/ScreenCapture.h"
#include "platform/StoreSheet.h"
#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitApplication.h"
#include "platform/webkit/WebKitCalendar.h"
#include "platform/webkit/WebKitDisplay.h"
#include "platform/webkit/WebKitStoreSheet.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "support/TempDir.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;
namespace x = vlm::test::x;

namespace {

// The -1 channels stand for "no pixel": Picture::at gives them for a point outside the picture or
// when there is no picture. The colours these tests look for have a channel of 128 or 255, so a
// missing pixel matches none of them.
struct RGB {
    int r = -1, g = -1, b = -1;
    // Compares channel by channel, limits included: with the default tolerance a red of 231 still
    // passes for 255 and 230 does not. The slack takes up JPEG loss and the rounding of a 0.5
    // grey, which has no exact 8-bit value.
    bool near(int R, int G, int B, int tolerance = 24) const {
        return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
    }
};

// Lets a failed expectation print the colour it found; rgb(-1,-1,-1) in the output means that no
// pixel was read.
std::ostream& operator<<(std::ostream& out, const RGB& c) {
    return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// A decoded picture (PNG or JPEG bytes, through gdk-pixbuf).
struct Picture {
    // One owned reference, or null when the bytes did not decode or there was no window to read.
    GdkPixbuf* pixbuf = nullptr;
    explicit Picture(const std::string& bytes) {
        // The loader takes the bytes in one write, and the close tells it that no more will come,
        // which completes the decoding. If either fails, pixbuf stays null and valid() reports it.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader's pixbuf is borrowed, so it takes a reference of its own before the
            // loader is released below; without it the pixbuf would go with the loader.
            if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = GDK_PIXBUF(g_object_ref(p));
        }
        g_object_unref(loader);
    }
    // Takes over the caller's reference without adding one, as fits gdk_pixbuf_get_from_window,
    // which returns a new reference or null.
    explicit Picture(GdkPixbuf* owned) : pixbuf(owned) {}
    ~Picture() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    // A copy would hold the same single reference, and the two destructors would release it twice.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool valid() const { return pixbuf != nullptr; }
    int width() const { return pixbuf ? gdk_pixbuf_get_width(pixbuf) : 0; }
    int height() const { return pixbuf ? gdk_pixbuf_get_height(pixbuf) : 0; }
    // Takes pixels of the picture, not points. Callers reading a scaled picture multiply by the
    // screen's scale first, and the product is cut to a whole number here.
    RGB at(int x, int y) const {
        if (!pixbuf || x < 0 || y < 0 || x >= width() || y >= height()) return {};
        // Rows may be padded, so the step from row to row is the rowstride, not width times
        // channels. The channel count is 3 or 4, depending on alpha, which is left out of the
        // result.
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return {p[0], p[1], p[2]};
    }
};

// What the X server shows of the platform's window right now.
std::unique_ptr<Picture> screenPicture(webkit::WebKitDisplay& display) {
    GtkWidget* window = display.gtkWindow();
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    // A widget has no GdkWindow until it is realized. The empty picture then gives -1 colours, so
    // a waiting test goes on polling instead of crashing.
    if (!gdkWindow) return std::make_unique<Picture>(nullptr);
    return std::make_unique<Picture>(gdk_pixbuf_get_from_window(
        gdkWindow, 0, 0, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow)));
}

// A banner-sized ad in a blue key window: a grey container at (0, 100) holding a web view whose
// page is solid red.
struct WebKitDisplayTest : ::testing::Test {
    // gtest builds a new fixture for each test, so the members start fresh, while the loop, the
    // platform and the key window are shared by the whole binary.
    RunLoop& loop = RunLoop::main();
    webkit::WebKitPlatform* platform = nullptr;
    std::shared_ptr<Window> window;
    // Null until showRedBanner() makes them; engine() must not be called before that.
    std::shared_ptr<View> banner;
    std::shared_ptr<WebView> webView;
    // Set by the page's didFinishLoad and not reset, so it serves one load per test.
    bool finished = false;

    // Changes the application's own key window, not a new one, so the status bar and the
    // background set here have to be put back in TearDown.
    void SetUp() override {
        platform = webkit::WebKitPlatform::current();
        ASSERT_NE(platform, nullptr);
        platform->app().setStatusBarHidden(true);
        window = ui().application().keyWindow();
        ASSERT_TRUE(window);
        window->setHidden(false);
        window->setBackgroundColor(VLMColor::rgba(0, 0, 1));
    }
    // Takes the banner out of the shared window and drops the web view, then lets the loop do what
    // is queued, so that the next test does not start with this one's leftovers. A test that ended
    // before showRedBanner() has no banner, hence the check.
    void TearDown() override {
        if (banner) banner->removeFromSuperview();
        webView.reset();
        window->setBackgroundColor(std::nullopt);
        platform->app().setStatusBarHidden(false);
        loop.runPending();
    }

    bool waitFor(const std::function<bool()>& done) { return x::waitFor(done); }

    // The page's frame in the window is the banner's origin plus its own: (0+10, 100+0), 300 by
    // 50. That leaves grey strips 10 points wide at x 0 to 10 and 310 to 320, which the tests read
    // to tell the banner from the page.
    void showRedBanner() {
        banner = View::create({0, 100, 320, 50});
        banner->setBackgroundColor(VLMColor::rgba(0.5, 0.5, 0.5));
        webView = ui().createWebView();
        WebViewCallbacks callbacks;
        callbacks.didFinishLoad = [this] { finished = true; };
        // Set before the load starts, so the finish cannot be missed.
        webView->setCallbacks(std::move(callbacks));
        webView->view()->setFrame({10, 0, 300, 50});
        banner->addSubview(webView->view());
        window->addSubview(banner);
        // Without the zero margin and a background on the body, the points near the edges would
        // depend on the engine's default style.
        webView->loadHTMLString("<html><body style='margin:0;background:#ff0000'></body></html>",
                                "http://creative.test/");
        ASSERT_TRUE(waitFor([&] { return finished; }));
    }

    // The cast is unchecked; it holds because the platform installed for this binary is the WebKit
    // one, whose ui() made the view.
    webkit::WebKitWebViewImpl& engine() { return static_cast<webkit::WebKitWebViewImpl&>(*webView); }
};

TEST_F(WebKitDisplayTest, AWebViewShowsItsPageAtItsFrameAndFollowsFrameChanges) {
    showRedBanner();
    loop.runPending();
    // An optional: empty when the page is not on the window, which the end of this test relies on.
    auto placed = platform->display().placedFrame(engine());
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, VLMRect(10, 100, 300, 50));

    // On the screen itself: the page inside the frame, the tree's colours around it.
    const auto redOnScreenAt = [&](int x, int y) {
        // Polls with a new picture each time, because the engine paints in its own time and a
        // finished load does not mean that the pixels have arrived.
        return waitFor([&] { return screenPicture(platform->display())->at(x, y).near(255, 0, 0); });
    };
    EXPECT_TRUE(redOnScreenAt(160, 125)) << screenPicture(platform->display())->at(160, 125);
    // The banner covers y 100 to 150, so (160, 300) is bare window, and x 5 below lies in the grey
    // strip left of the page.
    EXPECT_TRUE(screenPicture(platform->display())->at(160, 300).near(0, 0, 255));
    EXPECT_TRUE(screenPicture(platform->display())->at(5, 125).near(128, 128, 128));

    // The window's picture, written and read back from a file.
    vlm::test::TempDir dir;
    const std::string path = (dir.path() / "window.png").string();
    std::string error;
    ASSERT_TRUE(webkit::WebKitPlatform::writeFile(path, platform->windowPNG(), &error)) << error;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture png(bytes);
    ASSERT_TRUE(png.valid());
    // The window's picture is in device pixels, unlike the points used above: at a scale of 2 it
    // is 640 by 960, and the point (160, 125) is read at (320, 250).
    const float scale = ui().mainScreen().scale();
    EXPECT_EQ(png.width(), std::lround(320 * scale));
    EXPECT_EQ(png.height(), std::lround(480 * scale));
    EXPECT_TRUE(png.at(160 * scale, 125 * scale).near(255, 0, 0)) << png.at(160 * scale, 125 * scale);
    EXPECT_TRUE(png.at(160 * scale, 300 * scale).near(0, 0, 255)) << png.at(160 * scale, 300 * scale);
    EXPECT_TRUE(png.at(5 * scale, 125 * scale).near(128, 128, 128)) << png.at(5 * scale, 125 * scale);

    // Moving the banner moves the page, within the same turn of the loop.
    banner->setFrame({0, 300, 320, 50});
    loop.runPending();
    placed = platform->display().placedFrame(engine());
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, VLMRect(10, 300, 300, 50));
    EXPECT_TRUE(redOnScreenAt(160, 325));
    // The old place has to turn blue again, which shows that the page was moved and left no stale
    // pixels behind.
    EXPECT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(160, 125).near(0, 0, 255); }));

    // Hidden, the page leaves the window.
    banner->setHidden(true);
    loop.runPending();
    // The banner was hidden, not the web view itself, so this also checks that an ancestor's
    // hidden state reaches the page.
    EXPECT_FALSE(platform->display().placedFrame(engine()));
    EXPECT_EQ(engine().placedIn(), nullptr);
}

TEST_F(WebKitDisplayTest, AViewAboveAWebViewIsDrawnOverItsPage) {
    showRedBanner();
    auto cover = View::create({140, 10, 40, 30});  // a close button's place, over the page
    cover->setBackgroundColor(VLMColor::rgba(0, 1, 0));
    // Added after the web view, so it lies above it. In the window it covers x 140 to 180 and y
    // 110 to 140: (160, 125) is under it, while (100, 125) is still page.
    banner->addSubview(cover);
    loop.runPending();
    EXPECT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(160, 125).near(0, 255, 0); }))
        << screenPicture(platform->display())->at(160, 125);
    EXPECT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(100, 125).near(255, 0, 0); }))
        << screenPicture(platform->display())->at(100, 125);
    Picture png(platform->windowPNG());
    const float scale = ui().mainScreen().scale();
    EXPECT_TRUE(png.at(160 * scale, 125 * scale).near(0, 255, 0));
    EXPECT_TRUE(png.at(100 * scale, 125 * scale).near(255, 0, 0));
}

TEST_F(WebKitDisplayTest, AnAncestorThatClipsToItsBoundsCutsThePage) {
    showRedBanner();
    banner->setClipsToBounds(true);
    webView->view()->setFrame({10, 0, 300, 100});  // reaches 50 points below the banner
    // The page's frame now spans y 100 to 200, but the banner ends at 150. So (160, 125) stays
    // red, and (160, 175), inside the page's frame yet outside the banner, must show the window's
    // blue.
    loop.runPending();
    EXPECT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(160, 125).near(255, 0, 0); }))
        << screenPicture(platform->display())->at(160, 125);
    EXPECT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(160, 175).near(0, 0, 255); }))
        << screenPicture(platform->display())->at(160, 175);
    Picture png(platform->windowPNG());
    const float scale = ui().mainScreen().scale();
    EXPECT_TRUE(png.at(160 * scale, 125 * scale).near(255, 0, 0));
    EXPECT_TRUE(png.at(160 * scale, 175 * scale).near(0, 0, 255)) << png.at(160 * scale, 175 * scale);

    // Clipped away entirely, the page leaves the window and keeps running.
    webView->view()->setFrame({10, 60, 300, 100});
    // The page would now begin at y 160, below the banner's end at 150, so nothing of it is left
    // to show.
    loop.runPending();
    EXPECT_FALSE(platform->display().placedFrame(engine()));
    // A script still gets its answer, so leaving the window did not end the page.
    EXPECT_EQ(webView->evaluateScript("1+1"), "2");
}

TEST_F(WebKitDisplayTest, TheScreenCaptureIsAJPEGOfTheKeyWindowWithItsPages) {
    showRedBanner();
    // Taken right after the load finished, with no wait for pixels as in the screen tests: the
    // capture itself has to come back with the page drawn.
    const std::string jpeg = ui().screenCapture().keyWindowJPEG(0.9f);
    ASSERT_GT(jpeg.size(), 2u);
    // FF D8 opens a JPEG. The casts matter where char is signed, as the byte would otherwise
    // compare as -1 and not as 0xFF.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    Picture picture(jpeg);
    ASSERT_TRUE(picture.valid());
    const float scale = ui().mainScreen().scale();
    EXPECT_EQ(picture.width(), std::lround(window->frame().width() * scale));
    EXPECT_EQ(picture.height(), std::lround(window->frame().height() * scale));
    EXPECT_TRUE(picture.at(160 * scale, 125 * scale).near(255, 0, 0)) << picture.at(160 * scale, 125 * scale);
    EXPECT_TRUE(picture.at(160 * scale, 300 * scale).near(0, 0, 255));
}

TEST_F(WebKitDisplayTest, AWebViewPictureIsAPNGOfItsPage) {
    showRedBanner();
    Picture png(platform->webViewPNG(*webView));
    ASSERT_TRUE(png.valid());
    // This picture has the size of the view's frame in points, with no screen scale applied, so
    // (150, 25) is its centre.
    EXPECT_EQ(png.width(), 300);
    EXPECT_EQ(png.height(), 50);
    EXPECT_TRUE(png.at(150, 25).near(255, 0, 0)) << png.at(150, 25);
}

TEST_F(WebKitDisplayTest, LandscapeTurnsTheWindowAndKeepsThePageUpright) {
    showRedBanner();
    // The top-level view turns with the interface, as the platform lays it out on rotation.
    auto root = View::create(window->bounds());
    window->addSubview(root);
    // The banner moves under root because root is the view that placeTopLevelView turns; left
    // directly in the window it would not turn with it.
    banner->removeFromSuperview();
    root->addSubview(banner);
    ui().application().setStatusBarOrientation(InterfaceOrientationLandscapeRight);
    window->placeTopLevelView(*root, InterfaceOrientationLandscapeRight);
    loop.runPending();
    // The portrait display of 320 by 480 with its sides swapped.
    EXPECT_EQ(platform->display().displaySize(), (VLMSize{480, 320}));
    auto placed = platform->display().placedFrame(engine());
    ASSERT_TRUE(placed);
    // The page keeps the place it had in portrait, now measured in the turned display. Half a
    // point is allowed because the frame comes through a rotation in floating point.
    EXPECT_NEAR(placed->x(), 10, 0.5);
    EXPECT_NEAR(placed->y(), 100, 0.5);
    EXPECT_NEAR(placed->width(), 300, 0.5);
    EXPECT_NEAR(placed->height(), 50, 0.5);

    // The orientation belongs to the shared application and TearDown does not restore it, so it
    // has to be put back here.
    ui().application().setStatusBarOrientation(InterfaceOrientationPortrait);
    root->removeFromSuperview();
    banner->removeFromSuperview();
    loop.runPending();
}

TEST_F(WebKitDisplayTest, AClickOnADrawnControlTapsItFromTheLoop) {
    showRedBanner();
    // In the window the button covers x 280 to 310 and y 105 to 135, wholly over the page; the
    // click at (295, 120) hits its centre.
    auto button = Button::create(ButtonTypeCustom, {280, 5, 30, 30});  // over the page's corner
    int taps = 0;
    button->addAction(ControlEventTouchUpInside, [&](Control&) { ++taps; });
    banner->addSubview(button);
    loop.runPending();
    // Tapped when a person would: once the page shows.
    ASSERT_TRUE(waitFor([&] { return screenPicture(platform->display())->at(100, 120).near(255, 0, 0); }));
    // Real input: the tap comes from the loop, never from inside GTK's signal.
    x::click(platform->display().gtkWindow(), 295, 120);
    // The tap arrives on a later turn of the loop, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return taps == 1; }));
    // A click on the page is the page's, not the button's.
    webView->evaluateScript("document.body.onclick=function(){document.title='clicked'};1");
    x::click(platform->display().gtkWindow(), 100, 120);
    EXPECT_EQ(taps, 1);
    // The page handles the click in its own time, so its title is polled.
    EXPECT_TRUE(waitFor([&] { return webView->evaluateScript("document.title") == "clicked"; }));
    button->setHidden(true);
    loop.runPending();
    // A new title, so that the "clicked" left from before cannot pass for this click. The trailing
    // 1 makes the script's value a plain number instead of the function.
    webView->evaluateScript("document.body.onclick=function(){document.title='again'};1");
    x::click(platform->display().gtkWindow(), 295, 120);
    EXPECT_TRUE(waitFor([&] { return webView->evaluateScript("document.title") == "again"; }));
    // Read after the page has reported the second click, so a stray tap on the hidden button would
    // have had turns of the loop to show up.
    EXPECT_EQ(taps, 1);
}

TEST(WebKitDialogs, AnAlertIsADialogAnsweredFromCodeOrByItsButtons) {
    auto* alerts = webkit::WebKitAlertPresenter::current();
    ASSERT_NE(alerts, nullptr);
    std::vector<std::pair<int, int>> answers;  // tag, index
    for (int tag : {1, 2}) {
        Alert alert;
        alert.title = "Leave the ad?";
        alert.message = "<b>not markup</b>";
        alert.cancelButtonTitle = "Stay";
        alert.otherButtonTitles = {"Leave", "Later"};
        alert.tag = tag;
        // The tag is captured by value, so each alert reports its own; answers is captured by
        // reference and must outlive both alerts.
        alert.clickedButtonAtIndex = [&answers, tag](int index) { answers.emplace_back(tag, index); };
        ui().alertPresenter().show(std::move(alert));
    }
    // Both alerts are open, but one dialog is up at a time; the second gets its own once the first
    // is answered.
    ASSERT_EQ(alerts->openAlerts().size(), 2u);
    GtkWidget* first = alerts->currentDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(GTK_IS_MESSAGE_DIALOG(first));
    // One cancel and two other buttons make three, so 2 is the last index taken and 3 is refused
    // without calling back.
    EXPECT_FALSE(alerts->answer(3));  // no such button
    EXPECT_TRUE(alerts->answer(2));
    // answer() calls back before it returns, with no turn of the loop, unlike the button click
    // below. The pair reads tag 1, index 2.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(1, 2));

    // The second alert is up now; a click on its button answers it from the loop.
    GtkWidget* second = alerts->currentDialog();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    gtk_dialog_response(GTK_DIALOG(second), 1);
    EXPECT_EQ(answers.size(), 1u);  // not inside GTK's signal
    RunLoop::main().runPending();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::make_pair(2, 1));
    EXPECT_EQ(alerts->currentDialog(), nullptr);
    EXPECT_TRUE(alerts->openAlerts().empty());
}

TEST(WebKitDialogs, TheStoreSheetAndTheCalendarEditorAreDialogsAnsweredByTheirButtons) {
    auto sheet = ui().storeSheetFactory().createStoreProductViewController();
    // A cast to a reference throws on a wrong type, which fails the test at once; dialog() is
    // reached through the WebKit class.
    auto& webKitSheet = dynamic_cast<webkit::WebKitStoreProductViewController&>(*sheet);
    std::optional<bool> loaded;
    int finishedCount = 0;
    sheet->setProductViewControllerDidFinish([&](StoreProductViewController&) { ++finishedCount; });
    sheet->loadProductWithItemIdentifier(123, [&](bool ok, const std::optional<VLMError>&) { loaded = ok; });
    ASSERT_NE(webKitSheet.dialog(), nullptr);
    // Tests whether the optional is empty, that is whether the callback has run, not whether the
    // load succeeded.
    EXPECT_FALSE(loaded);  // never inside the call
    RunLoop::main().runPending();
    // Fails both on an empty optional and on false.
    EXPECT_EQ(loaded, true);
    gtk_dialog_response(GTK_DIALOG(webKitSheet.dialog()), 0);  // Done
    RunLoop::main().runPending();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(webKitSheet.dialog(), nullptr);

    auto editor = ui().calendarStore()->createEventEditViewController();
    auto& webKitEditor = dynamic_cast<webkit::WebKitEventEditViewController&>(*editor);
    auto delegate = std::make_shared<EventEditViewDelegate>();
    std::vector<EventEditViewAction> actions;
    delegate->eventEditViewControllerDidCompleteWithAction =
        [&](EventEditViewController&, EventEditViewAction a) { actions.push_back(a); };
    editor->setEditViewDelegate(delegate);
    CalendarEvent event;
    event.title = "Launch party";
    event.start = std::chrono::system_clock::now();
    editor->setEvent(event);
    editor->viewDidAppear(false);  // as presenting it does
    ASSERT_NE(webKitEditor.dialog(), nullptr);
    gtk_dialog_response(GTK_DIALOG(webKitEditor.dialog()), 0);  // Cancel
    RunLoop::main().runPending();
    // Comparing the whole list also catches a second report of the same cancel.
    EXPECT_EQ(actions, std::vector<EventEditViewAction>{EventEditViewAction::Canceled});
    EXPECT_EQ(webKitEditor.dialog(), nullptr);
}

TEST(WebKitApplication, InAutomationURLsOpenedOutsideAreRecordedNotLaunched) {
    auto* platform = webkit::WebKitPlatform::current();
    ASSERT_NE(platform, nullptr);
    // Fatal on purpose: outside automation the openURL calls below could start the desktop's
    // browser.
    ASSERT_TRUE(platform->webKitApplication().isAutomation());
    // The record belongs to the shared platform, so it is emptied before the counting and again at
    // the end.
    platform->app().clearOpenedURLs();
    EXPECT_TRUE(ui().application().openURL("https://advertiser.test/landing?x=1"));
    EXPECT_FALSE(ui().application().openURL("unknown-scheme:thing"));
    // The refused URL is recorded too, with opened false, so two calls make two entries.
    ASSERT_EQ(platform->app().openedURLs().size(), 2u);
    EXPECT_EQ(platform->app().openedURLs()[0].url, "https://advertiser.test/landing?x=1");
    EXPECT_TRUE(platform->app().openedURLs()[0].opened);
    EXPECT_FALSE(platform->app().openedURLs()[1].opened);
    EXPECT_TRUE(ui().application().canOpenURL("http://advertiser.test/"));
    platform->app().clearOpenedURLs();
}

}  // namespace
