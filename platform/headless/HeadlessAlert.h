#pragma once
// The headless platform's alerts: nothing is drawn; every alert shown is recorded, and code plays
// the user by answering the alert on screen. As on the platform, the oldest open alert is the one
// on screen and the others wait behind it.
//
//     auto* alerts = HeadlessAlertPresenter::current();
//     ASSERT_EQ(alerts->openAlerts().size(), 1u);
//     alerts->answer(1);  // taps the button at index 1 of the alert on screen
//
// Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "platform/Alert.h"

namespace vlm::platform::headless {

class HeadlessAlertPresenter final : public AlertPresenter {
  public:
    void show(Alert alert) override;

    // The alerts shown and not answered yet, oldest (the one on screen) first.
    const std::vector<Alert>& openAlerts() const { return open_; }
    // The alert on screen, or null.
    const Alert* currentAlert() const { return open_.empty() ? nullptr : &open_.front(); }
    // Every alert shown since the last reset, in order, without their callbacks.
    const std::vector<Alert>& shownAlerts() const { return shown_; }

    // Taps the button at `buttonIndex` of the alert on screen: the alert goes away, then its
    // callbacks run with the index (and, for an alert with a text field, `text`, or the field's
    // first text when nullopt). false (nothing happens) when no alert is open or the alert has
    // no such button.
    bool answer(int buttonIndex, std::optional<std::string> text = std::nullopt);
    // Forgets the open alerts without answering them, and the record.
    void reset();

    // The headless alert presenter of the platform in use, or null when the platform has its own.
    static HeadlessAlertPresenter* current();

  private:
    std::vector<Alert> open_;
    std::vector<Alert> shown_;
};

}  // namespace vlm::platform::headless
