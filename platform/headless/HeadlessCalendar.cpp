/*
 * Writes saved events to files and plays the user on the editing screens. A screen's save() goes
 * through its store to saveEvent(), which writes the file and records its path; the screen
 * completes only when that succeeded. The calendar holds its screens weakly, so a screen lives
 * only as long as others hold it.
 */
#include "platform/headless/HeadlessCalendar.h"

#include "platform/linux/ICalendarWriter.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::headless {

CalendarSaveResult HeadlessEventEditViewController::save() {
    // Completing may lead to the last outside reference being dropped, so one is held until the
    // method returns.
    auto protectedThis = shared_from_this();
    CalendarSaveResult result = eventStore()->saveEvent(event());
    // Stored before completing, so code run by the completion already finds this result.
    lastSaveResult_ = result;
    if (result.succeeded()) completeWithAction(EventEditViewAction::Saved);
    return result;
}

void HeadlessEventEditViewController::cancel() {
    auto protectedThis = shared_from_this();
    completeWithAction(EventEditViewAction::Canceled);
}

void HeadlessCalendar::requestAccessToEvents(AccessCompletion completion) {
    ++accessRequestCount_;
    if (!completion) return;
    // The answer is captured at the request: a setAccessGranted() made before the loop runs the
    // block changes later requests, not this one.
    RunLoop::main().post([completion = std::move(completion), granted = accessGranted_,
                          error = accessError_] { completion(granted, error); });
}

Calendar HeadlessCalendar::defaultCalendarForNewEvents() const {
    return Calendar{"default", "Calendar", supportsAvailability_};
}

CalendarSaveResult HeadlessCalendar::saveEvent(const CalendarEvent& event) {
    auto result = detail::writeEventFile(detail::calendarFolder(), event, RunLoop::main().wallNow());
    if (result.succeeded()) savedFiles_.push_back(*result.path);
    return result;
}

std::shared_ptr<EventEditViewController> HeadlessCalendar::createEventEditViewController() {
    auto editor = std::make_shared<HeadlessEventEditViewController>(shared_from_this());
    // Drops the screens that are gone, so the list does not grow with every screen ever created.
    std::erase_if(editors_, [](const auto& weak) { return weak.expired(); });
    editors_.push_back(editor);
    return editor;
}

std::vector<std::shared_ptr<HeadlessEventEditViewController>> HeadlessCalendar::eventEditViewControllers()
    const {
    std::vector<std::shared_ptr<HeadlessEventEditViewController>> alive;
    for (const auto& weak : editors_)
        if (auto editor = weak.lock()) alive.push_back(std::move(editor));
    return alive;
}

std::shared_ptr<HeadlessEventEditViewController> HeadlessCalendar::lastEventEditViewController() const {
    for (auto it = editors_.rbegin(); it != editors_.rend(); ++it)
        if (auto editor = it->lock()) return editor;
    return nullptr;
}

std::shared_ptr<HeadlessCalendar> HeadlessCalendar::current() {
    return std::dynamic_pointer_cast<HeadlessCalendar>(ui().calendarStore());
}

}  // namespace vlm::platform::headless
