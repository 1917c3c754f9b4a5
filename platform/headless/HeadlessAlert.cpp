/*
 * Keeps the alerts in two lists: show() appends to both, answer() takes the front of the open one
 * and runs its callbacks, and reset() empties both. The calls that change the lists assert the
 * main thread, which is why there is no lock.
 */
#include "platform/headless/HeadlessAlert.h"

#include <utility>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::headless {

void HeadlessAlertPresenter::show(Alert alert) {
    assertMainThread(__PRETTY_FUNCTION__);
    Alert record = alert;
    // The record stays until reset(), so its callbacks are cleared to keep it from holding what
    // they captured.
    record.clickedButtonAtIndex = {};
    record.clickedButtonAtIndexWithText = {};
    shown_.push_back(std::move(record));
    open_.push_back(std::move(alert));
}

bool HeadlessAlertPresenter::answer(int buttonIndex, std::optional<std::string> text) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (open_.empty()) return false;
    // With two button titles, 0 and 1 pass; 2 returns false and leaves the alert open.
    if (buttonIndex < 0 || buttonIndex >= static_cast<int>(open_.front().buttonTitles().size())) return false;
    // Off the screen first: the callback may show the next alert.
    Alert alert = std::move(open_.front());
    open_.erase(open_.begin());
    // An alert with both callbacks gets both, the one with the text first.
    if (alert.textFieldText && alert.clickedButtonAtIndexWithText)
        alert.clickedButtonAtIndexWithText(buttonIndex, text.value_or(*alert.textFieldText));
    if (alert.clickedButtonAtIndex) alert.clickedButtonAtIndex(buttonIndex);
    return true;
}

void HeadlessAlertPresenter::reset() {
    assertMainThread(__PRETTY_FUNCTION__);
    // Released outside the member: a callback's captures may show alerts while they go.
    auto open = std::move(open_);
    open_.clear();
    shown_.clear();
}

HeadlessAlertPresenter* HeadlessAlertPresenter::current() {
    return dynamic_cast<HeadlessAlertPresenter*>(&ui().alertPresenter());
}

}  // namespace vlm::platform::headless
