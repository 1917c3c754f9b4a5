#include "platform/webkit/WebKitPageDialog.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/Alert.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::webkit {
namespace {

constexpr int kAccept = 1;

// Holds WebKit's dialog until it is answered; a dialog never answered (the alert presenter went
// first) is closed with the refusing answer, so the page does not wait for ever.
struct HeldDialog {
    explicit HeldDialog(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
    ~HeldDialog() {
        if (!closed) webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
    HeldDialog(const HeldDialog&) = delete;
    HeldDialog& operator=(const HeldDialog&) = delete;

    void answer(int buttonIndex, const std::string* text) {
        if (closed) return;
        closed = true;
        *open = false;
        const bool accepted = buttonIndex == kAccept;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                // Without a text set, prompt() gives null: what Cancel means.
                if (accepted && text) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
                break;
            case WEBKIT_SCRIPT_DIALOG_ALERT:
                break;
        }
        webkit_script_dialog_close(dialog);
    }

    WebKitScriptDialog* dialog;
    bool closed = false;
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
};

}  // namespace

std::string pageDialogTitle(const std::string& pageURL) {
    const auto scheme = pageURL.find("://");
    if (scheme == std::string::npos) {
        // A URL without a host (data:, blob:) may carry the whole page: its scheme says enough.
        if (pageURL.rfind("about:", 0) == 0) return pageURL;
        const auto colon = pageURL.find(':');
        return colon == std::string::npos ? std::string() : pageURL.substr(0, colon + 1);
    }
    const auto hostStart = scheme + 3;
    const auto hostEnd = pageURL.find_first_of("/?#", hostStart);
    std::string origin = pageURL.substr(0, hostEnd);
    // Credentials in the URL are not the page's to show.
    if (const auto at = origin.rfind('@'); at != std::string::npos && at >= hostStart)
        origin = origin.substr(0, hostStart) + origin.substr(at + 1);
    return origin.size() > hostStart ? origin : pageURL;
}

PageDialogHandle showPageDialog(WebKitScriptDialog* dialog, const std::string& pageURL) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto held = std::make_shared<HeldDialog>(dialog);
    Alert alert;
    alert.title = pageDialogTitle(pageURL);
    const char* message = webkit_script_dialog_get_message(dialog);
    alert.message = message ? message : "";
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            alert.cancelButtonTitle = "OK";
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            alert.cancelButtonTitle = "Cancel";
            alert.otherButtonTitles = {"OK"};
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            alert.cancelButtonTitle = "Cancel";
            alert.otherButtonTitles = {"OK"};
            const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
            alert.textFieldText = text ? text : "";
            alert.clickedButtonAtIndexWithText = [held](int index, const std::string& text) {
                held->answer(index, &text);
            };
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // WebKit gives no text of the page's own here.
            alert.message = "This page asks you to confirm that you want to leave it.";
            alert.cancelButtonTitle = "Stay";
            alert.otherButtonTitles = {"Leave"};
            break;
    }
    alert.clickedButtonAtIndex = [held](int index) { held->answer(index, nullptr); };
    PageDialogHandle handle(std::weak_ptr<const bool>(held->open));
    ui().alertPresenter().show(std::move(alert));
    return handle;
}

}  // namespace vlm::platform::webkit
