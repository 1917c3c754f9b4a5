/*
 * Shows a calendar event in a dialog when the editor appears and turns the chosen button into a
 * save or a cancel. The editor owns the dialog, and both outcomes close it before reporting
 * completion. A failed save reports no completion and opens a new dialog instead, so the user can
 * try again. The calendar creates the editors and serves as their store.
 */
#include "platform/webkit/WebKitCalendar.h"

#include <ctime>
#include <string>
#include <vector>

#include "platform/webkit/WebKitDialog.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform::webkit {
namespace {

// Formats in the machine's local time zone, to the minute; an unset time reads "(none)".
std::string timeText(const std::optional<std::chrono::system_clock::time_point>& when) {
    if (!when) return "(none)";
    const std::time_t t = std::chrono::system_clock::to_time_t(*when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace

WebKitEventEditViewController::WebKitEventEditViewController(std::shared_ptr<CalendarStore> store,
                                                             std::function<GtkWidget*()> parent)
    : EventEditViewController(std::move(store)), parent_(std::move(parent)) {}

WebKitEventEditViewController::~WebKitEventEditViewController() = default;

void WebKitEventEditViewController::viewDidAppear(bool animated) {
    EventEditViewController::viewDidAppear(animated);
    // An appearance while a dialog is already up keeps that one.
    if (!dialog_) showDialog({});
}

void WebKitEventEditViewController::viewWillDisappear(bool animated) {
    EventEditViewController::viewWillDisappear(animated);
    // Covers an editor that goes away without an answer, so its dialog does not outlive the
    // screen.
    dialog_.reset();
}

void WebKitEventEditViewController::showDialog(const std::string& note) {
    const CalendarEvent& e = event();
    std::string text = e.title.empty() ? "New event" : e.title;
    text += "\nStarts: " + timeText(e.start) + "\nEnds: " + timeText(e.end);
    if (e.location) text += "\nLocation: " + *e.location;
    if (e.notes) text += "\n\n" + *e.notes;
    if (!note.empty()) text += "\n\n" + note;
    // The editor owns the dialog and the dialog holds this callback, so a shared pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<ViewController> weak = shared_from_this();
    dialog_ =
        std::make_unique<WebKitDialog>(parent_ ? parent_() : nullptr, "Add to calendar", text,
                                       std::vector<std::string>{"Cancel", "Save"}, 0, [weak](int index) {
                                           auto self = weak.lock();
                                           if (!self) return;
                                           auto& editor = static_cast<WebKitEventEditViewController&>(*self);
                                           // The index follows the button list: 1 is Save, and
                                           // anything else counts as Cancel.
                                           if (index == 1)
                                               editor.save();
                                           else
                                               editor.cancel();
                                       });
}

GtkWidget* WebKitEventEditViewController::dialog() const {
    return dialog_ ? dialog_->widget() : nullptr;
}

CalendarSaveResult WebKitEventEditViewController::save() {
    // Completion may release the last outside reference to the editor, so this one keeps it alive
    // until the function returns.
    auto protectedThis = shared_from_this();
    CalendarSaveResult result = eventStore()->saveEvent(event());
    if (result.succeeded()) {
        dialog_.reset();
        completeWithAction(EventEditViewAction::Saved);
    } else {
        // Replaces the current dialog with one that repeats the event's details and adds this note
        // below them.
        showDialog("The event could not be saved.");
    }
    return result;
}

void WebKitEventEditViewController::cancel() {
    auto protectedThis = shared_from_this();
    dialog_.reset();
    completeWithAction(EventEditViewAction::Canceled);
}

std::shared_ptr<EventEditViewController> WebKitCalendar::createEventEditViewController() {
    assertMainThread(__PRETTY_FUNCTION__);
    // The editor gets this calendar, not the inner store, so its saves pass through saveEvent
    // here. This needs the calendar to be owned by a shared_ptr.
    auto editor = std::make_shared<WebKitEventEditViewController>(shared_from_this(), parent_);
    // Held weakly, so remembering the last editor does not keep it alive.
    last_ = editor;
    return editor;
}

}  // namespace vlm::platform::webkit
