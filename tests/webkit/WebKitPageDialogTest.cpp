// A page's own dialogs on the real engine: alert, confirm, prompt and the beforeunload
// confirmation are alerts of the platform's presenter that code answers, the page gets the
// answer, and neither the host's loop nor the library's statements wait for the user meanwhile.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitPageDialog.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;
using vlm::platform::webkit::WebKitAlertPresenter;
using vlm::platform::webkit::WebKitPlatform;
using vlm::platform::webkit::WebKitWebViewImpl;

namespace {

constexpr const char* kBase = "http://creative.test:8080/ad/";
constexpr const char* kPage =
    "<html><body style='margin:0;background:#12ab34'>"
    "<script>window.answers = [];</script></body></html>";

constexpr long kGreen = 0x12ab34;

// The colour (0xRRGGBB) at the centre of `picture`, which it destroys; -1 for none.
long centrePixel(cairo_surface_t* picture) {
    if (!picture) return -1;
    long colour = -1;
    cairo_surface_flush(picture);
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    if (w > 0 && h > 0) {
        const auto* row = cairo_image_surface_get_data(picture) +
                          static_cast<std::size_t>(h / 2) * cairo_image_surface_get_stride(picture);
        colour = reinterpret_cast<const std::uint32_t*>(row)[w / 2] & 0xffffff;
    }
    cairo_surface_destroy(picture);
    return colour;
}

struct WebKitPageDialogTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<WebView> view;
    WebKitAlertPresenter* alerts = nullptr;
    bool finished = false;
    Duration savedTimeout{};

    void SetUp() override {
        ASSERT_TRUE(webkit::isInstalled());
        alerts = WebKitAlertPresenter::current();
        ASSERT_NE(alerts, nullptr);
        ASSERT_EQ(alerts->currentAlert(), nullptr);
        // Long enough that a statement waiting for a stopped page would be plain to see.
        savedTimeout = WebKitPlatform::current()->scriptTimeout();
        WebKitPlatform::current()->setScriptTimeout(seconds(20));
        view = ui().createWebView();
        WebViewCallbacks callbacks;
        callbacks.didFinishLoad = [this] { finished = true; };
        view->setCallbacks(callbacks);
        view->loadHTMLString(kPage, kBase);
        ASSERT_TRUE(loop.runUntil([this] { return finished; }, seconds(10)));
    }
    void TearDown() override {
        while (alerts->currentAlert()) alerts->answer(0);
        WebKitPlatform::current()->setScriptTimeout(savedTimeout);
    }

    // Runs `script` in the page from a timer of its own (as a creative would), and waits until
    // its dialog is on screen.
    const Alert* open(const std::string& script) {
        view->evaluateScript("setTimeout(function () { " + script + " }, 0); 'scheduled'");
        loop.runUntil([this] { return alerts->currentAlert() != nullptr; }, seconds(10));
        return alerts->currentAlert();
    }
    std::string answers() { return view->evaluateScript("JSON.stringify(window.answers)"); }
};

TEST_F(WebKitPageDialogTest, AnswersReachThePage) {
    const struct {
        const char* script;
        std::vector<std::string> buttons;
        int answer;
        std::optional<std::string> typed;
        const char* result;
    } cases[] = {
        {"alert('Hello'); answers.push('after alert');", {"OK"}, 0, {}, R"(["after alert"])"},
        {"answers.push(confirm('Sure?'));", {"Cancel", "OK"}, 1, {}, "[true]"},
        {"answers.push(confirm('Sure?'));", {"Cancel", "OK"}, 0, {}, "[false]"},
        {"answers.push(prompt('Name?', 'Bob'));", {"Cancel", "OK"}, 1, "Ann", R"(["Ann"])"},
        {"answers.push(prompt('Name?', 'Bob'));", {"Cancel", "OK"}, 1, {}, R"(["Bob"])"},
        {"answers.push(prompt('Name?', 'Bob'));", {"Cancel", "OK"}, 0, "Ann", "[null]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        view->evaluateScript("window.answers = []; 0");
        const Alert* alert = open(c.script);
        ASSERT_NE(alert, nullptr);
        // Who is speaking, in the page's own words, as plain text.
        EXPECT_EQ(alert->title, "http://creative.test:8080");
        const std::string script = c.script;
        const auto quote = script.find('\'') + 1;
        EXPECT_EQ(alert->message, script.substr(quote, script.find('\'', quote) - quote));
        EXPECT_EQ(alert->buttonTitles(), c.buttons);
        ASSERT_TRUE(alerts->answer(c.answer, c.typed));
        loop.runUntil([&] { return answers() != "[]"; }, seconds(10));
        EXPECT_EQ(answers(), c.result);
    }
    // Each was recorded with its text.
    ASSERT_GE(alerts->shownAlerts().size(), 6u);
    const Alert& prompt = alerts->shownAlerts().back();
    EXPECT_EQ(prompt.message, "Name?");
    EXPECT_EQ(prompt.textFieldText, "Bob");
}

TEST_F(WebKitPageDialogTest, WhatThePersonTypesInThePromptsFieldIsTheAnswer) {
    ASSERT_NE(open("answers.push(prompt('Name?', 'Bob'));"), nullptr);
    GtkWidget* field = alerts->currentTextField();
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "Bob");
    gtk_entry_set_text(GTK_ENTRY(field), "Zoë");
    // The dialog's OK button, as a click gives it.
    gtk_dialog_response(GTK_DIALOG(alerts->currentDialog()), 1);
    ASSERT_TRUE(loop.runUntil([&] { return alerts->currentAlert() == nullptr; }, seconds(10)));
    loop.runUntil([&] { return answers() != "[]"; }, seconds(10));
    EXPECT_EQ(answers(), R"(["Zoë"])");
}

TEST_F(WebKitPageDialogTest, AStoppedPageDoesNotHoldTheHostOrTheLibrarysStatements) {
    bool timerFired = false;
    auto* impl = dynamic_cast<WebKitWebViewImpl*>(view.get());
    ASSERT_NE(impl, nullptr);
    // The page has been painted (and its picture reached the widget) before it stops.
    ASSERT_TRUE(loop.runUntil([&] { return centrePixel(impl->snapshot()) == kGreen; }, seconds(10)));
    const Alert* alert = open("alert('Stop'); answers.push('resumed');");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(impl->hasOpenPageDialog());

    // The host's own timers go on while the user has not answered.
    auto timer = loop.scheduleTimer(std::chrono::milliseconds(50), [&] { timerFired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return timerFired; }, seconds(5)));

    // A statement of the library gives "" at once (the page cannot run it yet) instead of waiting
    // out its 20-second time-out; it runs once the page goes on.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(view->evaluateScript("answers.push('statement'); 'ran'"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));

    // The picture of the page is what it showed, not black.
    EXPECT_EQ(centrePixel(impl->snapshot()), kGreen);

    ASSERT_TRUE(alerts->answer(0));
    EXPECT_FALSE(impl->hasOpenPageDialog());
    loop.runUntil([&] { return answers() != "[]"; }, seconds(10));
    EXPECT_EQ(answers(), R"(["resumed","statement"])");
}

TEST_F(WebKitPageDialogTest, LeavingAPageThatAsksFirst) {
    view->evaluateScript(
        "window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = ''; });"
        "0");
    struct {
        int answer;
        bool left;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        finished = false;
        view->loadHTMLString("<html><body>next</body></html>", "http://other.test/");
        loop.runUntil([&] { return alerts->currentAlert() != nullptr || finished; }, seconds(10));
        const Alert* alert = alerts->currentAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Stay", "Leave"}));
        ASSERT_TRUE(alerts->answer(c.answer));
        loop.runUntil([&] { return finished; }, seconds(c.left ? 10 : 1));
        EXPECT_EQ(finished, c.left);
        EXPECT_EQ(view->evaluateScript("String(document.body.textContent === 'next')"),
                  c.left ? "true" : "false");
    }
}

TEST_F(WebKitPageDialogTest, ADialogOutlivingItsPageIsAnsweredSafely) {
    ASSERT_NE(open("answers.push(confirm('Still there?'));"), nullptr);
    // The ad goes (its web view with it) while the user has not answered.
    view.reset();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(alerts->answer(1));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(alerts->currentAlert(), nullptr);
}

TEST(PageDialogTitle, IsTheOriginWithoutCredentials) {
    EXPECT_EQ(webkit::pageDialogTitle("http://creative.test:8080/ad/index.html?x=1"),
              "http://creative.test:8080");
    EXPECT_EQ(webkit::pageDialogTitle("https://user:secret@ads.test/a"), "https://ads.test");
    EXPECT_EQ(webkit::pageDialogTitle("about:blank"), "about:blank");
    EXPECT_EQ(webkit::pageDialogTitle("data:text/html,<script>alert('a whole page')</script>"), "data:");
}

}  // namespace
