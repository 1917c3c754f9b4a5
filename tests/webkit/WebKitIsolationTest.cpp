// What a creative can reach on the real engine: nothing of the host's own WebKit views (website
// data of the library's own context), and of the files of the machine only those of its own
// stored folder.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/SealedContent.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;
namespace fs = std::filesystem;

namespace {

// Never fetched: both pages are written with this base, so they are of the same origin.
constexpr const char* kSharedOrigin = "http://127.0.0.1:9/page/";

// Runs the main loop until the condition holds or 15 seconds pass, and tells which it was.
bool waitFor(const std::function<bool()>& done) {
    return RunLoop::main().runUntil(done, seconds(15));
}

// A web view as a host makes its own: WebKit's default context.
struct HostWebView {
    // A new widget comes with a floating reference; sinking it makes this struct an owner, so the
    // view outlives its removal from the window.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    // Gives the view a realized parent without putting a window on the screen.
    GtkWidget* window = gtk_offscreen_window_new();

    HostWebView() {
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }
    ~HostWebView() {
        // The window goes first and lets go of the view, which stays valid through the struct's
        // own reference until the next line releases it.
        gtk_widget_destroy(window);
        g_object_unref(view);
    }
    bool load(const std::string& html, const std::string& base) {
        bool finished = false;
        // The handler is given the address of a local, so it is disconnected before returning,
        // also after a timeout; a later load event would otherwise write to a variable that is
        // gone.
        const gulong handler = g_signal_connect(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
            }),
            &finished);
        webkit_web_view_load_html(view, html.c_str(), base.c_str());
        const bool done = waitFor([&] { return finished; });
        g_signal_handler_disconnect(view, handler);
        return done;
    }
    // Makes WebKit's asynchronous call synchronous by running the loop until the callback has
    // filled the result. A script that throws gives an empty string.
    std::string evaluate(const std::string& script) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* object, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                // Null when the script threw; the text then stays empty. Both the value and the
                // string made from it belong to the callback, which frees them.
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), async, nullptr);
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    out->text = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                }
                // Set on failure as well, so a throwing script ends the wait at once instead of
                // using up the 15 seconds.
                out->done = true;
            },
            &result);
        waitFor([&] { return result.done; });
        return result.text;
    }
};

struct CreativeWebView {
    std::shared_ptr<WebView> view = ui().createWebView();
    bool finished = false;

    CreativeWebView() {
        WebViewCallbacks callbacks;
        // Allows each navigation, so what is refused in these tests is refused by the platform and
        // not by this callback.
        callbacks.shouldStartLoad = [](const NavigationAction&) { return true; };
        callbacks.didFinishLoad = [this] { finished = true; };
        // A failed load ends the wait too: load() returning true means that the load has ended,
        // not that it succeeded. The callbacks hold this, so the object has to stay where it was
        // built.
        callbacks.didFailLoad = [this](const VLMError&) { finished = true; };
        view->setCallbacks(std::move(callbacks));
    }
    bool load(const std::string& html, const std::string& base) {
        // Reset before the load starts, or a second load would return at once on the first one's
        // result.
        finished = false;
        view->loadHTMLString(html, base);
        return waitFor([&] { return finished; });
    }
    // Waits until the page's `expression` is no longer "" (or the bound passes) and gives it.
    std::string settled(const std::string& expression) {
        // The predicate stores the value as it tests it, so the last one read is returned; after a
        // timeout that is the empty string.
        std::string value;
        waitFor([&] { return !(value = view->evaluateScript(expression)).empty(); });
        return value;
    }
};

}  // namespace

TEST(WebKitIsolation, CreativesAndTheHostsOwnWebViewsShareNoCookiesOrStorage) {
    ASSERT_TRUE(webkit::isInstalled());
    HostWebView host;
    CreativeWebView creative;
    // Both pages get the same origin because cookies and storage are kept by host and origin: with
    // different ones they would be apart even in a shared store, and the test would prove nothing.
    ASSERT_TRUE(host.load("<html><body>host</body></html>", kSharedOrigin));
    ASSERT_TRUE(creative.load("<html><body>ad</body></html>", kSharedOrigin));

    host.evaluate("document.cookie = 'host=1; max-age=600'; localStorage.setItem('host', '1'); 'ok'");
    creative.view->evaluateScript(
        "document.cookie = 'ad=1; max-age=600'; localStorage.setItem('ad', '1'); 'ok'");

    // Each sees its own, never the other's.
    EXPECT_EQ(host.evaluate("document.cookie"), "host=1");
    EXPECT_EQ(creative.view->evaluateScript("document.cookie"), "ad=1");
    // A missing key gives null, which String() turns into the text "null".
    EXPECT_EQ(host.evaluate("String(localStorage.getItem('ad'))"), "null");
    EXPECT_EQ(creative.view->evaluateScript("String(localStorage.getItem('host'))"), "null");

    // A page loaded afterwards in either sees the same.
    CreativeWebView another;
    ASSERT_TRUE(another.load("<html><body>ad 2</body></html>", kSharedOrigin));
    // The cookie was set by the first creative's view. Creatives are apart from the host here, but
    // share one store among themselves.
    EXPECT_EQ(another.view->evaluateScript("document.cookie"), "ad=1");
}

// Lays out two stored folders, own and other, with further files beside them and a link in own
// that points into other. The tests then try to get from one folder to the rest.
struct SealedCreativeTest : ::testing::Test {
    fs::path root;
    void SetUp() override {
        ASSERT_TRUE(webkit::isInstalled());
        // The process id keeps test binaries running at the same time apart; the removal after it
        // clears what an earlier process with the same id left.
        root = fs::temp_directory_path() / ("vlm-sealed-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* folder : {"own/sub", "other"}) fs::create_directories(root / folder);
        write("own/own.js", "window.ownScript = 'ran';");
        write("own/sub/data.txt", "own data");
        write("other/secret.js", "window.otherScript = 'ran';");
        write("other/secret.txt", "secret");
        write("outside.txt", "outside");
        // The same picture goes inside and outside the folder, so a refusal of the outer one
        // cannot come from a bad image.
        const char* svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
        write("outside.svg", svg);
        write("own/pic.svg", svg);
        // The link's name lies in own but its target in other, so a check of the path's text alone
        // would let it through.
        fs::create_symlink(root / "other" / "secret.txt", root / "own" / "link.txt");
    }
    void TearDown() override { fs::remove_all(root); }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on return. It does not create folders; SetUp makes them first.
    void write(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
};

TEST_F(SealedCreativeTest, AStoredCreativeReachesOnlyTheFilesOfItsOwnFolder) {
    // The result serves as the page's base and as a prefix that file names are appended to
    // directly.
    const std::string own = sealedFolderURL((root / "own").string());
    const std::string other = sealedFolderURL((root / "other").string());
    ASSERT_NE(own, other);

    // A page reporting what each load gave: "loaded"/"refused" for elements, the text or
    // "refused" for fetches.
    const std::string page = R"(<html><head>
<script src="own.js"></script>
<script src=")" + other + R"(secret.js"></script>
<script src="../other/secret.js"></script>
<script>
window.results = {};
function probe(name, url) {
  fetch(url).then(r => r.ok ? r.text() : 'refused').then(t => results[name] = t, () => results[name] = 'refused');
}
function image(name, url) {
  const img = new Image();
  img.onload = () => results[name] = 'loaded';
  img.onerror = () => results[name] = 'refused';
  img.src = url;
}
probe('own', 'sub/data.txt');
probe('dotdot', '%2e%2e/outside.txt');
probe('link', 'link.txt');
probe('other', ')" + other + R"(secret.txt');
probe('file', 'file://)" + (root / "outside.txt").string() +
                             R"(');
image('ownImage', 'pic.svg');
image('localImage', 'file://)" +
                             (root / "outside.svg").string() + R"(');
</script></head><body>stored ad</body></html>)";

    CreativeWebView creative;
    // With own as base, 'sub/data.txt' is looked up inside the folder, while '%2e%2e/outside.txt',
    // an encoded "..", tries to climb out of it.
    ASSERT_TRUE(creative.load(page, own));
    EXPECT_EQ(creative.view->evaluateScript("location.href"), own);
    EXPECT_EQ(creative.view->evaluateScript("String(window.ownScript)"), "ran");
    // Still undefined after two tries at the other folder's script, one by its full URL and one by
    // "../other/secret.js".
    EXPECT_EQ(creative.view->evaluateScript("String(window.otherScript)"), "undefined");
    // The probes end in any order, so this waits for all seven, five fetches and two images.
    // Passing the sorted keys to JSON.stringify fixes their order, so the text can be compared
    // whole.
    EXPECT_EQ(
        creative.settled(
            "Object.keys(results).length == 7 ? JSON.stringify(results, Object.keys(results).sort()) : ''"),
        R"({"dotdot":"refused","file":"refused","link":"refused","localImage":"refused","other":"refused",)"
        R"("own":"own data","ownImage":"loaded"})");

    // The other ad's own page reads its own file.
    CreativeWebView otherCreative;
    ASSERT_TRUE(otherCreative.load(
        "<script>fetch('secret.txt').then(r => r.text()).then(t => window.got = t)</script>", other));
    // The same secret.txt that was refused above is readable from its own folder's page, so the
    // refusals were not due to a missing file. The || '' keeps settled() polling until the fetch
    // is done.
    EXPECT_EQ(otherCreative.settled("window.got || ''"), "secret");
}
