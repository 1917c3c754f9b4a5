#pragma once
// The WebKit platform's alerts: each alert is a GTK message dialog on the platform's window, with
// its title as the primary text, its message as the secondary text and one button per title
// (the cancel button first). As on the platform, the oldest open alert is the one shown; the
// others wait behind it and are shown in turn.
//
// A click on a dialog's button answers the alert with that button's index, from the main run
// loop (never inside GTK's signal, which may arrive while a page's script is being waited for).
// Closing the dialog from the window manager taps the cancel button when there is one and is
// refused otherwise. An alert with a text field shows a GTK entry under its texts, holding the
// field's first text; what the entry holds when a button is tapped goes to
// clickedButtonAtIndexWithText. Code answers the alert shown exactly as a click does:
//
//     auto* alerts = WebKitAlertPresenter::current();
//     alerts->answer(1);  // taps the button at index 1 of the alert shown
//     alerts->answer(1, "Ann");  // types "Ann" into its text field first
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Alert.h"

typedef struct _GtkWidget GtkWidget;

namespace vlm::platform::webkit {

class WebKitAlertPresenter final : public AlertPresenter {
  public:
    // `parent` gives the window the dialogs sit on (null: none); asked at every dialog.
    explicit WebKitAlertPresenter(std::function<GtkWidget*()> parent) : parent_(std::move(parent)) {}
    ~WebKitAlertPresenter() override;

    void show(Alert alert) override;

    // The alerts shown and not answered yet, oldest (the one on screen) first.
    const std::vector<Alert>& openAlerts() const { return open_; }
    // The alert on screen, or null.
    const Alert* currentAlert() const { return open_.empty() ? nullptr : &open_.front(); }
    // Every alert shown, in order, without their callbacks.
    const std::vector<Alert>& shownAlerts() const { return shown_; }
    // The dialog of the alert on screen, or null.
    GtkWidget* currentDialog() const { return dialog_; }
    // Its text field (a GtkEntry), or null when it has none.
    GtkWidget* currentTextField() const { return entry_; }

    // Taps the button at `buttonIndex` of the alert on screen: its dialog goes, then its callbacks
    // run with the index (and the text field's text: `text`, else what the entry holds), then the
    // next alert's dialog shows. false (nothing happens) when no alert is open or it has no such
    // button.
    bool answer(int buttonIndex, std::optional<std::string> text = std::nullopt);

    // The WebKit alert presenter of the platform in use, or null.
    static WebKitAlertPresenter* current();

  private:
    friend struct AlertSignals;
    void showFront();
    void closeDialog();

    std::function<GtkWidget*()> parent_;
    std::vector<Alert> open_;
    std::vector<Alert> shown_;
    GtkWidget* dialog_ = nullptr;
    GtkWidget* entry_ = nullptr;  // the dialog's text field, or null
};

}  // namespace vlm::platform::webkit
