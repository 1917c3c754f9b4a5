// A GTK 3 application that shows ads in its own window: a header bar with a button that shows an
// interstitial, and the library's screen packed as the window's content, with a banner at its
// bottom. Point it at an ad server (vlm-adserver serves the sample placements):
//
//     vlm-gtk-host --base-url http://127.0.0.1:PORT [--banner-page mraid --banner-format 1]
//                  [--interstitial-page interstitial --interstitial-format 2] [--screenshots DIR]
//
// It prints one JSON line per event on standard output ("banner" when the banner has loaded,
// with where the header bar's button and the screen sit on the X screen; "interstitial" when that
// one has; "screen" with the screen's new size and the banner's frame when the window is resized).
// --screenshots writes the window, as the X server shows it, to DIR/banner.png once the banner
// shows and to DIR/interstitial.png once the interstitial does.
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <vlm/VLMAdViewDelegate.h>
#include <vlm/VLMBannerView.h>
#include <vlm/VLMInterstitialView.h>
#include <vlm/platform/NotificationCenter.h>
#include <vlm/platform/RunLoop.h>
#include <vlm/platform/UIPlatform.h>
#include <vlm/platform/ui/ViewController.h>
#include <vlm/platform/ui/Window.h>
#include <vlm/platform/webkit/WebKitPlatform.h>

namespace {

struct Options {
    std::string baseURL;
    std::string bannerPage = "mraid";
    int bannerFormat = 1;
    std::string interstitialPage = "interstitial";
    int interstitialFormat = 2;
    std::string screenshot;
};

class HostViewController : public vlm::platform::ViewController {
  public:
    unsigned supportedInterfaceOrientations() const override {
        return vlm::platform::InterfaceOrientationMaskAll;
    }
};

constexpr float kBannerHeight = 50;

struct Host {
    Options options;
    GtkWidget* window = nullptr;
    GtkWidget* button = nullptr;
    std::shared_ptr<vlm::platform::Window> screenWindow;
    std::shared_ptr<HostViewController> controller = std::make_shared<HostViewController>();
    std::shared_ptr<VLMBannerView> banner;
    std::shared_ptr<VLMInterstitialView> interstitial;
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    vlm::platform::Timer shotTimer;
    vlm::platform::NotificationObserver screenObserver;

    void event(const std::string& name, const std::string& fields = "") {
        std::printf("{\"event\":\"%s\"%s}\n", name.c_str(), fields.c_str());
        std::fflush(stdout);
    }

    // Where `widget` sits on the X screen, as a JSON member.
    std::string place(const char* name, GtkWidget* widget) {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        int wx = 0, wy = 0;
        gtk_widget_translate_coordinates(widget, window, 0, 0, &wx, &wy);
        return std::string(",\"") + name + "\":[" + std::to_string(x + wx) + "," + std::to_string(y + wy) +
               "," + std::to_string(a.width) + "," + std::to_string(a.height) + "]";
    }

    void takeScreenshot(const std::string& name) {
        if (options.screenshot.empty()) return;
        const std::string file = options.screenshot + "/" + name + ".png";
        GdkWindow* w = gtk_widget_get_window(window);
        GdkPixbuf* picture =
            gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
        if (picture && gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr))
            event("screenshot", ",\"file\":\"" + file + "\"");
        if (picture) g_object_unref(picture);
    }

    void start() {
        VLMAdView::setSiteID(1000, options.baseURL);
        auto& app = vlm::platform::ui().application();
        screenWindow = app.keyWindow();
        screenWindow->setRootViewController(controller);
        auto root = controller->view();
        root->setBackgroundColor(VLMColor::rgba(0.95f, 0.95f, 0.95f));
        // The root view and the banner follow the screen when the host's window is resized.
        root->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                  vlm::platform::ViewAutoresizingFlexibleHeight);
        const VLMRect bounds = root->bounds();
        banner = VLMBannerView::create({0, bounds.height() - kBannerHeight, bounds.width(), kBannerHeight});
        banner->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleTopMargin |
                                    vlm::platform::ViewAutoresizingFlexibleWidth);
        delegate->adViewDidLoad = [this](VLMAdView& view) {
            if (&view == banner.get()) {
                event("banner",
                      place("button", button) + place("screen", vlm::platform::webkit::screenWidget()));
                // Once the engine has painted it.
                shotTimer = vlm::platform::RunLoop::main().scheduleTimer(
                    std::chrono::milliseconds(500), [this] { takeScreenshot("banner"); });
            } else {
                event("interstitial");
                shotTimer = vlm::platform::RunLoop::main().scheduleTimer(
                    std::chrono::milliseconds(500), [this] { takeScreenshot("interstitial"); });
            }
        };
        delegate->adViewDidFailToLoadWithError = [this](VLMAdView&, const VLMError& error) {
            event("failed", ",\"code\":" + std::to_string(error.code()));
        };
        delegate->viewControllerForAdView = [this](VLMAdView&) { return controller; };
        banner->setDelegate(delegate);
        root->addSubview(banner);
        // The screen follows the window's size: say where the banner went.
        screenObserver = vlm::platform::NotificationCenter::defaultCenter().addObserver(
            vlm::platform::kScreenDidChangeBoundsNotification, nullptr,
            [this](const vlm::platform::Notification&) {
                const VLMSize size = vlm::platform::ui().mainScreen().bounds().size;
                const VLMRect f = banner->frame();
                event("screen", ",\"size\":[" + std::to_string(std::lround(size.width)) + "," +
                                    std::to_string(std::lround(size.height)) + "],\"banner\":[" +
                                    std::to_string(std::lround(f.x())) + "," +
                                    std::to_string(std::lround(f.y())) + "," +
                                    std::to_string(std::lround(f.width())) + "," +
                                    std::to_string(std::lround(f.height())) + "]");
            });
        banner->loadFormatId(options.bannerFormat, options.bannerPage, true, std::nullopt);
    }

    void showInterstitial() {
        if (interstitial) interstitial->removeFromSuperview();
        auto root = controller->view();
        interstitial = VLMInterstitialView::create(root->bounds());
        interstitial->setDelegate(delegate);
        root->addSubview(interstitial);
        interstitial->loadFormatId(options.interstitialFormat, options.interstitialPage, true, std::nullopt);
    }
};

void onShowInterstitial(GtkButton*, gpointer data) {
    static_cast<Host*>(data)->showInterstitial();
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (name == "--base-url")
            o.baseURL = value;
        else if (name == "--banner-page")
            o.bannerPage = value;
        else if (name == "--banner-format")
            o.bannerFormat = std::atoi(value.c_str());
        else if (name == "--interstitial-page")
            o.interstitialPage = value;
        else if (name == "--interstitial-format")
            o.interstitialFormat = std::atoi(value.c_str());
        else if (name == "--screenshots")
            o.screenshot = value;
        else
            return false;
    }
    return !o.baseURL.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Host host;
    if (!parse(argc, argv, host.options)) {
        std::fprintf(stderr,
                     "usage: vlm-gtk-host --base-url URL [--banner-page P] [--banner-format N] "
                     "[--interstitial-page P] [--interstitial-format N] [--screenshots DIR]\n");
        return 2;
    }
    // Our own GTK start-up first; the library's install() finds GTK initialised and joins it.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "vlm-gtk-host: no display\n");
        return 1;
    }
    vlm::platform::webkit::WebKitOptions options;
    options.automation = true;  // landing pages are recorded, not opened in the desktop's browser
    if (!vlm::platform::webkit::install(options)) return 1;
    // A desktop window has no phone status bar above its content.
    vlm::platform::webkit::WebKitPlatform::current()->app().setStatusBarHidden(true);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(host.window), 360, 560);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), "vlm GTK host");
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    host.button = gtk_button_new_with_label("Show interstitial");
    g_signal_connect(host.button, "clicked", G_CALLBACK(onShowInterstitial), &host);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), host.button);
    gtk_window_set_titlebar(GTK_WINDOW(host.window), bar);
    // The library's screen is the window's content: it takes the size the layout gives it.
    gtk_container_add(GTK_CONTAINER(host.window), vlm::platform::webkit::screenWidget());
    g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(host.window);
    // The first layout has given the screen its size before the ads are placed on it.
    vlm::platform::RunLoop::main().post([&host] { host.start(); });
    gtk_main();
    return 0;
}
