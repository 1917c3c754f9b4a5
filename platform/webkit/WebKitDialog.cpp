/*
 * Builds a modeless GTK dialog and turns its responses into button indexes. A response goes from
 * the GTK signal to a task on the main run loop, which calls the answer callback if the dialog
 * object still exists. Answering does not close the window, so a second click posts a second
 * answer.
 */
#include "platform/webkit/WebKitDialog.h"

#include <gtk/gtk.h>

#include "vlm/platform/RunLoop.h"

namespace vlm::platform::webkit {

struct DialogSignals {
    static void response(GtkDialog*, gint responseId, gpointer data) {
        auto* dialog = static_cast<WebKitDialog*>(data);
        // Button ids are their indexes, from 0 up; GTK's own ids are negative, so a window manager
        // close (GTK_RESPONSE_DELETE_EVENT, -4) becomes closeIndex_.
        const int index = responseId < 0 ? dialog->closeIndex_ : responseId;
        std::weak_ptr<bool> alive = dialog->alive_;
        RunLoop::main().post([dialog, alive, index] {
            // The token expires with the dialog, so a task still queued then never touches the raw
            // pointer.
            if (!alive.lock()) return;
            auto onAnswer = dialog->onAnswer_;  // the answer may destroy the dialog
            if (onAnswer) onAnswer(index);
        });
    }
    // Returning TRUE stops GTK from destroying the widget, which dialog_ still points to.
    static gboolean deleted(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }
};

WebKitDialog::WebKitDialog(GtkWidget* parent, const std::string& title, const std::string& text,
                           const std::vector<std::string>& buttons, int closeIndex,
                           std::function<void(int)> onAnswer)
    : text_(text), closeIndex_(closeIndex), onAnswer_(std::move(onAnswer)) {
    dialog_ = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog_), title.c_str());
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog_), GTK_WINDOW(parent));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog_), TRUE);
    }
    GtkWidget* label = gtk_label_new(text.c_str());  // plain text, never markup
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 16);
    gtk_widget_set_margin_end(label, 16);
    gtk_widget_set_margin_top(label, 16);
    gtk_widget_set_margin_bottom(label, 16);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), label);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog_), buttons[i].c_str(), static_cast<gint>(i));
    g_signal_connect(dialog_, "response", G_CALLBACK(DialogSignals::response), this);
    g_signal_connect(dialog_, "delete-event", G_CALLBACK(DialogSignals::deleted), this);
    gtk_widget_show_all(dialog_);
}

WebKitDialog::~WebKitDialog() {
    *alive_ = false;
    // Disconnected first, so that destroying the widget cannot call a handler with this object.
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
}

}  // namespace vlm::platform::webkit
