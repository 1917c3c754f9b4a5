#pragma once

#include "vlm/VLMExport.h"

// Alerts (UIAlertView): a title, a message, a cancel button at index 0 and further buttons after
// it, a numeric tag the caller uses to tell its alerts apart, and a callback with the index of the
// tapped button. The alert keeps its callback (and whatever the callback holds) until it has been
// answered; an alert without a callback is only dismissed by the tap.
//
// Several alerts may be open at once: the platform shows the oldest and queues the others behind
// it, so the answers come in the order the alerts were shown.
//
// The headless platform records the alerts and lets code answer them (HeadlessAlert.h); the
// WebKit platform shows dialogs. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vlm::platform {

struct VLM_EXPORT Alert {
    std::optional<std::string> title;
    std::optional<std::string> message;
    // Index 0 (none: the other buttons start at 0).
    std::optional<std::string> cancelButtonTitle;
    // After the cancel button, in order.
    std::vector<std::string> otherButtonTitles;
    int tag = 0;
    // Called once with the tapped button's index; empty: nobody is told.
    std::function<void(int buttonIndex)> clickedButtonAtIndex;
    // A plain text field under the message (UIAlertViewStylePlainTextInput, a page's prompt()):
    // the text it holds at first. nullopt: no field.
    std::optional<std::string> textFieldText;
    // With a text field: called once, before clickedButtonAtIndex, with the tapped button's index
    // and what the field holds at that moment.
    std::function<void(int buttonIndex, const std::string& text)> clickedButtonAtIndexWithText;

    // Every button title by index.
    std::vector<std::string> buttonTitles() const {
        std::vector<std::string> titles;
        if (cancelButtonTitle) titles.push_back(*cancelButtonTitle);
        titles.insert(titles.end(), otherButtonTitles.begin(), otherButtonTitles.end());
        return titles;
    }
};

class VLM_EXPORT AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows `alert` (queued behind the alerts already open).
    virtual void show(Alert alert) = 0;
};

}  // namespace vlm::platform
