#include "platform/webkit/WebKitAlert.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::webkit {

struct AlertSignals {
    static void response(GtkDialog* dialog, gint responseId, gpointer data) {
        auto* presenter = static_cast<WebKitAlertPresenter*>(data);
        if (presenter->dialog_ != GTK_WIDGET(dialog) || presenter->open_.empty()) return;
        int index = responseId;
        if (responseId < 0) {
            // Closed by the window manager: the cancel button, when the alert has one.
            if (!presenter->open_.front().cancelButtonTitle) return;
            index = 0;
        }
        // The answer runs from the loop; a second click meanwhile answers nothing more.
        gtk_widget_set_sensitive(GTK_WIDGET(dialog), FALSE);
        const GtkWidget* shownDialog = GTK_WIDGET(dialog);
        RunLoop::main().post([presenter, shownDialog, index] {
            auto* live = WebKitAlertPresenter::current();
            if (live != presenter || presenter->dialog_ != shownDialog) return;
            presenter->answer(index);
        });
    }

    static gboolean deleted(GtkWidget*, GdkEvent*, gpointer) {
        // "response" with GTK_RESPONSE_DELETE_EVENT decides; the dialog itself stays until answered.
        return TRUE;
    }
};

WebKitAlertPresenter::~WebKitAlertPresenter() {
    closeDialog();
}

void WebKitAlertPresenter::show(Alert alert) {
    assertMainThread(__PRETTY_FUNCTION__);
    Alert record = alert;
    record.clickedButtonAtIndex = {};
    record.clickedButtonAtIndexWithText = {};
    shown_.push_back(std::move(record));
    open_.push_back(std::move(alert));
    if (open_.size() == 1) showFront();
}

void WebKitAlertPresenter::showFront() {
    if (open_.empty() || dialog_) return;
    const Alert& alert = open_.front();
    GtkWidget* parent = parent_ ? parent_() : nullptr;
    // The texts go in as plain text: a creative's alert must not bring markup of its own.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", alert.title.value_or("").c_str());
    if (alert.message)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.message->c_str());
    if (alert.textFieldText) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), alert.textFieldText->c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), entry);
        entry_ = entry;
    }
    const auto titles = alert.buttonTitles();
    for (std::size_t i = 0; i < titles.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), titles[i].c_str(), static_cast<gint>(i));
    // Enter in a text field taps the last button (the accepting one). Other alerts keep no
    // default: a stray Enter must not accept leaving the application.
    if (entry_ && !titles.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(titles.size() - 1));
    g_signal_connect(dialog, "response", G_CALLBACK(AlertSignals::response), this);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(AlertSignals::deleted), this);
    dialog_ = dialog;
    gtk_widget_show_all(dialog);
}

void WebKitAlertPresenter::closeDialog() {
    if (!dialog_) return;
    entry_ = nullptr;
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
}

bool WebKitAlertPresenter::answer(int buttonIndex, std::optional<std::string> text) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (open_.empty()) return false;
    if (buttonIndex < 0 || buttonIndex >= static_cast<int>(open_.front().buttonTitles().size())) return false;
    Alert alert = std::move(open_.front());
    open_.erase(open_.begin());
    if (!text && alert.textFieldText)
        text = entry_ ? std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) : *alert.textFieldText;
    // Off the screen first: the callback may show the next alert.
    closeDialog();
    if (alert.textFieldText && alert.clickedButtonAtIndexWithText)
        alert.clickedButtonAtIndexWithText(buttonIndex, *text);
    if (alert.clickedButtonAtIndex) alert.clickedButtonAtIndex(buttonIndex);
    showFront();
    return true;
}

WebKitAlertPresenter* WebKitAlertPresenter::current() {
    return dynamic_cast<WebKitAlertPresenter*>(&ui().alertPresenter());
}

}  // namespace vlm::platform::webkit
