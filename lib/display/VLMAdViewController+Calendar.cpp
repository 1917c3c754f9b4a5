// VLMAdViewController: calendar events proposed by the creative. The controller asks the
// platform's calendar for access, counts a click and presents the platform's event editing screen
// prefilled with the event; the screen saves (or discards) the event itself and is dismissed when
// done.

#include <chrono>

#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/tracking/VLMPixelManager.h"
#include "vlm/platform/UIPlatform.h"

using vlm::platform::RunLoop;

namespace {

// Names the command both in the user activation check and in the error sent back to the creative.
constexpr const char* kCreateCalendarEventAction = "createCalendarEvent";
constexpr const char* kCalendarAccessDeniedMessage =
    "createCalendarEvent() failed because the user has denied access to the calendar";

}  // namespace

// Goes from the creative's command through the access request to the editing screen. A missing
// user activation or calendar store ends it without an error to the creative; a refused access is
// reported.
void VLMAdViewController::MRAIDCreateCalendarEvent(const VLMMRAIDCalendarEvent& event) {
    // The editing screen counts a click: it needs the user as any click does.
    if (!consumeUserActivation(kCreateCalendarEventAction, "vlm://createCalendarEvent", true)) return;
    auto store = vlm::platform::ui().calendarStore();
    if (!store) return;
    // The user may take long to answer the access question, and a weak reference does not keep the
    // controller alive for it.
    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    // Without an access request to make, the screen is still opened through the run loop, so in
    // both cases it appears after this method has returned. The event is copied because the
    // reference may be gone by then.
    if (!store->offersAccessRequest()) {
        RunLoop::main().post(weakSelf, [event](VLMAdViewController& self) {
            self.presentEventEditViewControllerWitCalendarEvent(event);
        });
        return;
    }
    // The answer may come on any thread: everything it leads to runs on the main thread.
    store->requestAccessToEvents([weakSelf, event](bool granted, const std::optional<VLMError>& error) {
        // An error counts as a refusal even when granted is true.
        const bool allowed = granted && !error;
        RunLoop::main().post(weakSelf, [event, allowed](VLMAdViewController& self) {
            if (allowed) {
                self.presentEventEditViewControllerWitCalendarEvent(event);
            } else if (self.webView_) {
                self.webView_->callMRAIDError(self.mraidBridge(), kCreateCalendarEventAction,
                                              kCalendarAccessDeniedMessage);
            }
        });
    });
}

void VLMAdViewController::presentEventEditViewControllerWitCalendarEvent(const VLMMRAIDCalendarEvent& event) {
    // Presenting the screen calls into platform and host code that could release the controller.
    auto protectedThis = shared_from_this();
    // Opening the screen counts as a click, whether or not the event is saved then.
    VLMPixelManager::sharedInstance().callCountPixelURL(currentCountURL());

    auto store = vlm::platform::ui().calendarStore();
    if (!store) return;
    auto editor = store->createEventEditViewController();
    if (!editor) return;
    // One delegate serves every editing screen of this controller. Since the controller owns it,
    // its callback holds the controller weakly to avoid a cycle.
    if (!eventEditViewDelegate_) {
        eventEditViewDelegate_ = std::make_shared<vlm::platform::EventEditViewDelegate>();
        std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
        eventEditViewDelegate_->eventEditViewControllerDidCompleteWithAction =
            [weakSelf](vlm::platform::EventEditViewController& controller,
                       vlm::platform::EventEditViewAction action) {
                if (auto self = weakSelf.lock())
                    self->eventEditViewControllerDidCompleteWithAction(controller, action);
            };
    }
    editor->setEditViewDelegate(eventEditViewDelegate_);
    // The event is filled in before presenting, so the screen opens with its fields set.
    editor->setEvent(eventWithCalendarEvent(event, *store));
    auto presenter = presentator();
    if (!presenter) {
        VLM_LOG_DEBUG("No view controller to present the calendar event from");
        return;
    }
    presenter->presentViewController(editor, true);
}

// Copies just the fields the creative gave; absent ones keep the defaults of the platform event.
vlm::platform::CalendarEvent VLMAdViewController::eventWithCalendarEvent(
    const VLMMRAIDCalendarEvent& event, const vlm::platform::CalendarStore& store) const {
    vlm::platform::CalendarEvent result;
    // The description becomes the title, empty if missing, while the summary goes to the notes.
    result.title = event.description().value_or(std::string());
    result.start = event.start();
    if (event.end()) result.end = event.end();
    if (event.summary()) result.notes = event.summary();
    if (event.location()) result.location = event.location();

    // At most one alarm is set. If both kinds of reminder are present, the absolute date wins.
    if (event.reminder())
        result.alarms.push_back(vlm::platform::CalendarAlarm::atDate(*event.reminder()));
    else if (event.relativeReminder())
        result.alarms.push_back(vlm::platform::CalendarAlarm::withRelativeOffset(*event.relativeReminder()));

    // Without a stated transparency, neither calendar nor availability is set here. With one, the
    // default calendar is chosen explicitly, because whether availability can be set depends on
    // that calendar.
    if (event.transparency() != VLMMRAIDCalendarEvent::TransparencyNone) {
        const auto calendar = store.defaultCalendarForNewEvents();
        result.calendar = calendar.identifier;
        if (calendar.supportsAvailability)
            result.availability = eventAvailabilityFromCalendarTransparency(event.transparency());
    }

    // A rule is added only if it has a frequency and the store supports recurrence; otherwise the
    // event happens once. A weekly rule with interval 2 repeats every second week, without an end
    // unless the rule expires.
    const auto& rule = event.recurrence();
    if (rule && rule->frequency() != VLMMRAIDCalendarRepeatRule::FrequencyNone &&
        store.eventsSupportRecurrenceRules()) {
        vlm::platform::CalendarRecurrenceRule recurrence;
        recurrence.frequency = recurrenceFrequencyFromCalendarRepeatRule(*rule);
        recurrence.interval = rule->interval();
        if (rule->expires()) recurrence.end = rule->expires();
        result.recurrenceRules.push_back(recurrence);
    }
    return result;
}

vlm::platform::RecurrenceFrequency VLMAdViewController::recurrenceFrequencyFromCalendarRepeatRule(
    const VLMMRAIDCalendarRepeatRule& rule) {
    switch (rule.frequency()) {
        case VLMMRAIDCalendarRepeatRule::FrequencyWeekly:
            return vlm::platform::RecurrenceFrequency::Weekly;
        case VLMMRAIDCalendarRepeatRule::FrequencyMonthly:
            return vlm::platform::RecurrenceFrequency::Monthly;
        case VLMMRAIDCalendarRepeatRule::FrequencyYearly:
            return vlm::platform::RecurrenceFrequency::Yearly;
        // Daily covers every remaining value. The caller has already filtered out FrequencyNone,
        // which would otherwise end up here.
        default:
            return vlm::platform::RecurrenceFrequency::Daily;
    }
}

vlm::platform::EventAvailability VLMAdViewController::eventAvailabilityFromCalendarTransparency(
    std::int32_t transparency) {
    // Opaque time blocks the user's calendar. Anything else counts as free, and TransparencyNone
    // is excluded by the caller.
    return transparency == VLMMRAIDCalendarEvent::TransparencyOpaque ? vlm::platform::EventAvailability::Busy
                                                                     : vlm::platform::EventAvailability::Free;
}

// The action is ignored because the screen has already saved or discarded the event, so each
// outcome just closes it.
void VLMAdViewController::eventEditViewControllerDidCompleteWithAction(
    vlm::platform::EventEditViewController& controller, vlm::platform::EventEditViewAction) {
    controller.dismissViewControllerAnimated(true);
}
