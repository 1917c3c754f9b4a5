// What a person at the screen meets: pointer clicks and key strokes sent through the X server
// (XTest) reach the page under the pointer, in its frames too, at the right coordinates; a drawn
// control over a page takes the click; a view over a page keeps it from the page. What the X
// server shows is read back to check that stacked pages and views show in the tree's order.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "XScreen.h"
#include "platform/Alert.h"
#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitDisplay.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;
namespace x = vlm::test::x;

namespace {

// Counts the page's mouse events in capture phase, in the main frame and in a frame at the
// page's right half, with the last press's coordinates.
constexpr const char* kCountingPage = R"(<html><head><style>
body{margin:0;background:#ff0000}
iframe{position:absolute;left:150px;top:0;width:150px;height:50px;border:0}
input{position:absolute;left:5px;top:5px;width:60px;height:20px}
</style><script>
window.counts={mousedown:0,mouseup:0,click:0,at:''};
['mousedown','mouseup','click'].forEach(function(t){document.addEventListener(t,function(e){
  counts[t]++;if(t=='mousedown')counts.at=e.clientX+','+e.clientY},true)});
</script></head><body><input id="field">
<iframe srcdoc="<body style='margin:0;background:#00ff00'><script>window.n=0;
document.addEventListener('mousedown',function(e){n++;parent.counts.frame=n+'@'+e.clientX+','+e.clientY},true)
</script></body>"></iframe></body></html>)";

struct RealInputTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    webkit::WebKitPlatform* platform = nullptr;
    std::shared_ptr<Window> window;
    std::vector<std::shared_ptr<View>> added;

    void SetUp() override {
        platform = webkit::WebKitPlatform::current();
        ASSERT_NE(platform, nullptr);
        platform->app().setStatusBarHidden(true);
        window = ui().application().keyWindow();
        window->setHidden(false);
        window->setBackgroundColor(VLMColor::rgba(0, 0, 1));
        loop.runPending();
    }
    void TearDown() override {
        for (auto& view : added) view->removeFromSuperview();
        window->setBackgroundColor(std::nullopt);
        platform->app().setStatusBarHidden(false);
        loop.runPending();
    }

    GtkWidget* screen() { return platform->display().gtkWindow(); }

    // A web view at `frame` of the key window showing `html`, loaded.
    std::shared_ptr<WebView> page(VLMRect frame, const std::string& html) {
        auto webView = ui().createWebView();
        bool finished = false;
        WebViewCallbacks callbacks;
        callbacks.didFinishLoad = [&finished] { finished = true; };
        webView->setCallbacks(std::move(callbacks));
        webView->view()->setFrame(frame);
        window->addSubview(webView->view());
        added.push_back(webView->view());
        webView->loadHTMLString(html, "http://creative.test/");
        EXPECT_TRUE(x::waitFor([&] { return finished; }));
        webView->setCallbacks({});
        return webView;
    }

    // Waits until the X server shows the colour at x, y of the screen widget.
    bool shows(int x, int y, int r, int g, int b) {
        return x::waitFor([&] { return x::pixel(screen(), x, y).near(r, g, b); });
    }
    std::string js(WebView& webView, const std::string& script) { return webView.evaluateScript(script); }
};

TEST_F(RealInputTest, AClickReachesThePageAndItsFramesWhereThePointerIs) {
    auto webView = page({10, 100, 300, 50}, kCountingPage);
    ASSERT_TRUE(shows(300, 125, 0, 255, 0)) << x::pixel(screen(), 300, 125);  // the frame shows
    x::click(screen(), 100, 120);
    ASSERT_TRUE(x::waitFor([&] { return js(*webView, "counts.click") == "1"; }));
    EXPECT_EQ(js(*webView, "counts.mousedown+','+counts.mouseup+' at '+counts.at"), "1,1 at 90,20");
    // In the frame: its own coordinates, and the main document sees nothing.
    x::click(screen(), 230, 130);
    ASSERT_TRUE(x::waitFor([&] { return js(*webView, "counts.frame||''") == "1@70,30"; }))
        << js(*webView, "counts.frame||''");
    EXPECT_EQ(js(*webView, "counts.mousedown"), "1");
}

TEST_F(RealInputTest, KeysReachTheFocusedField) {
    auto webView = page({10, 100, 300, 50}, kCountingPage);
    ASSERT_TRUE(shows(300, 125, 0, 255, 0));
    x::click(screen(), 40, 115);  // into the field: it takes the focus
    ASSERT_TRUE(x::waitFor([&] { return js(*webView, "document.activeElement.id") == "field"; }));
    x::type("ad42");
    EXPECT_TRUE(x::waitFor([&] { return js(*webView, "document.getElementById('field').value") == "ad42"; }))
        << js(*webView, "document.getElementById('field').value");
}

TEST_F(RealInputTest, AControlOverThePageIsTappedAndAViewOverItKeepsTheClickFromThePage) {
    auto webView = page({10, 100, 300, 50}, kCountingPage);
    auto button = Button::create(ButtonTypeCustom, {80, 105, 30, 30});
    button->setBackgroundColor(VLMColor::rgba(1, 1, 0));
    int taps = 0;
    button->addAction(ControlEventTouchUpInside, [&](Control&) { ++taps; });
    auto cover = View::create({200, 100, 40, 50});  // over the frame
    cover->setBackgroundColor(VLMColor::rgba(1, 0, 1));
    window->addSubview(button);
    window->addSubview(cover);
    added.push_back(button);
    added.push_back(cover);
    ASSERT_TRUE(shows(95, 120, 255, 255, 0)) << x::pixel(screen(), 95, 120);
    ASSERT_TRUE(shows(220, 120, 255, 0, 255)) << x::pixel(screen(), 220, 120);

    x::click(screen(), 95, 120);
    EXPECT_TRUE(x::waitFor([&] { return taps == 1; }));
    x::click(screen(), 220, 120);
    // A click beside both, on the page, shows the page's count has not moved before it.
    x::click(screen(), 50, 140);
    ASSERT_TRUE(x::waitFor([&] { return js(*webView, "counts.click") == "1"; }));
    EXPECT_EQ(js(*webView, "counts.at+' '+(counts.frame||'none')"), "40,40 none");
    EXPECT_EQ(taps, 1);

    // The status bar, drawn over a page, keeps its clicks from the page too.
    platform->app().setStatusBarHidden(false);
    platform->app().setStatusBarHeight(20);
    webView->view()->setFrame({10, 0, 300, 50});
    ASSERT_TRUE(shows(50, 35, 255, 0, 0));
    x::click(screen(), 50, 10);
    x::click(screen(), 50, 35);
    ASSERT_TRUE(x::waitFor([&] { return js(*webView, "counts.click") == "2"; }));
    EXPECT_EQ(js(*webView, "counts.at"), "40,35");
}

TEST_F(RealInputTest, TheScreenShowsPagesAndViewsInTheTreesOrder) {
    // A banner's page, a page covering it, and a drawn view over both, in that order.
    auto banner = page({0, 100, 320, 50}, "<body style='margin:0;background:#ff0000'>");
    ASSERT_TRUE(shows(160, 125, 255, 0, 0));
    auto cover = page({0, 0, 320, 480}, "<body style='margin:0;background:#00ff00'>");
    EXPECT_TRUE(shows(160, 125, 0, 255, 0)) << x::pixel(screen(), 160, 125);
    EXPECT_TRUE(shows(160, 300, 0, 255, 0)) << x::pixel(screen(), 160, 300);
    auto control = Button::create(ButtonTypeCustom, {150, 110, 20, 20});
    control->setBackgroundColor(VLMColor::rgba(1, 1, 0));
    window->addSubview(control);
    added.push_back(control);
    EXPECT_TRUE(shows(160, 120, 255, 255, 0)) << x::pixel(screen(), 160, 120);
    EXPECT_TRUE(shows(100, 125, 0, 255, 0)) << x::pixel(screen(), 100, 125);

    // The covering page goes below the banner: the banner shows again, the control stays on top.
    window->insertSubviewAtIndex(cover->view(), 0);
    EXPECT_TRUE(shows(100, 125, 255, 0, 0)) << x::pixel(screen(), 100, 125);
    EXPECT_TRUE(shows(160, 300, 0, 255, 0));
    EXPECT_TRUE(shows(160, 120, 255, 255, 0));
    // Gone, it leaves the window's colour behind.
    cover->view()->removeFromSuperview();
    EXPECT_TRUE(shows(160, 300, 0, 0, 255)) << x::pixel(screen(), 160, 300);
    // And a click on the banner reaches its page.
    js(*banner, "window.c=0;document.onclick=function(){c++};1");
    x::click(screen(), 100, 125);
    EXPECT_TRUE(x::waitFor([&] { return js(*banner, "c") == "1"; }));
}

TEST_F(RealInputTest, APageHasItsFramesSizeAtItsNextStatementAndInItsPicture) {
    // A 50 point red bar over green: a stretched old picture would show red all the way down.
    auto webView =
        page({0, 100, 320, 50},
             "<body style='margin:0;background:#00ff00'><div style='height:50px;background:#ff0000'>");
    struct Case {
        VLMRect frame;
        std::string size;
    } cases[] = {
        {{0, 0, 320, 480}, "320,480"}, {{10, 100, 300, 50}, "300,50"}, {{0, 0, 480, 320}, "480,320"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        webView->view()->setFrame(c.frame);
        // No turn of the loop in between: the statement right after the change sees the size.
        EXPECT_EQ(js(*webView, "innerWidth+','+innerHeight"), c.size);
        const std::string png = platform->webViewPNG(*webView);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(std::to_string(gdk_pixbuf_get_width(picture)) + "," +
                      std::to_string(gdk_pixbuf_get_height(picture)),
                  c.size);
        const auto at = [&](int px, int py) {
            const guchar* p = gdk_pixbuf_get_pixels(picture) + py * gdk_pixbuf_get_rowstride(picture) +
                              px * gdk_pixbuf_get_n_channels(picture);
            return x::RGB{p[0], p[1], p[2]};
        };
        EXPECT_TRUE(at(5, 25).near(255, 0, 0)) << at(5, 25);
        if (c.frame.height() > 100) {
            EXPECT_TRUE(at(5, 200).near(0, 255, 0)) << at(5, 200);
        }
        g_object_unref(loader);
    }
}

TEST_F(RealInputTest, AnAlertShowsOverThePageAndARealClickOnItsButtonAnswersIt) {
    auto cover = page({0, 0, 320, 480}, "<body style='margin:0;background:#00ff00'>");
    ASSERT_TRUE(shows(160, 240, 0, 255, 0));
    auto* alerts = webkit::WebKitAlertPresenter::current();
    ASSERT_NE(alerts, nullptr);
    std::optional<int> answer;
    Alert alert;
    alert.title = "Leave the ad?";
    alert.cancelButtonTitle = "Stay";
    alert.clickedButtonAtIndex = [&](int index) { answer = index; };
    ui().alertPresenter().show(std::move(alert));
    GtkWidget* dialog = alerts->currentDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(x::waitFor(
        [&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_width(dialog) > 1; }));
    // Where the X server shows the dialog, the page is hidden under it.
    const int w = gtk_widget_get_allocated_width(dialog), h = gtk_widget_get_allocated_height(dialog);
    EXPECT_TRUE(x::waitFor([&] { return !x::pixel(dialog, w / 2, h / 4).near(0, 255, 0); }))
        << x::pixel(dialog, w / 2, h / 4);
    // Its button, clicked for real.
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
    ASSERT_NE(button, nullptr);
    x::click(button, gtk_widget_get_allocated_width(button) / 2, gtk_widget_get_allocated_height(button) / 2);
    EXPECT_TRUE(x::waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(answer.value_or(-1), 0);
    EXPECT_TRUE(shows(160, 240, 0, 255, 0));
}

}  // namespace
