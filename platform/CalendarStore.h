#pragma once

#include "vlm/VLMExport.h"

// The user's calendar as the library sees it (EKEventStore and its editing screen): an access
// request answered asynchronously, the default calendar for new events, saving an event, and the
// event editing screen the user saves or discards an event through.
//
// Events are written as RFC 5545 calendar files (one VCALENDAR with one VEVENT per file) into the
// calendar folder of the settings (vlm::Settings::calendarFolderPath). The headless platform
// (platform/headless/HeadlessCalendar.h) grants or refuses access as code decides and stands in
// for the editing screen: code answers it with save or cancel.
//
// Main thread only, except that an access answer may arrive on any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/VLMError.h"
#include "vlm/platform/ui/ViewController.h"

namespace vlm::platform {

class CalendarStore;

// Errors of saving an event.
inline constexpr const char* kCalendarErrorDomain = "VLMCalendarError";
enum CalendarErrorCode : long {
    // The event has no start.
    CalendarErrorNoStartDate = 1,
    // No calendar folder is known (no setting and no data folder).
    CalendarErrorNoCalendarFolder = 2,
    // The calendar file could not be written.
    CalendarErrorWriteFailed = 3,
};

// Whether an event shows its time as taken (EKEventAvailability).
enum class EventAvailability : int {
    NotSupported = -1,
    Busy = 0,
    Free = 1,
};

// How often an event repeats (EKRecurrenceFrequency).
enum class RecurrenceFrequency : int {
    Daily = 0,
    Weekly = 1,
    Monthly = 2,
    Yearly = 3,
};

// One alarm: at an absolute date, or at an offset in seconds from the event's start (negative:
// before it).
struct VLM_EXPORT CalendarAlarm {
    std::optional<std::chrono::system_clock::time_point> absoluteDate;
    std::optional<std::int64_t> relativeOffset;

    static CalendarAlarm atDate(std::chrono::system_clock::time_point date) { return {date, std::nullopt}; }
    static CalendarAlarm withRelativeOffset(std::int64_t seconds) { return {std::nullopt, seconds}; }
};

// A repetition: every `interval` periods of `frequency`, until `end` when there is one.
struct VLM_EXPORT CalendarRecurrenceRule {
    RecurrenceFrequency frequency = RecurrenceFrequency::Daily;
    std::int32_t interval = 1;
    std::optional<std::chrono::system_clock::time_point> end;
};

// A calendar events can be put in.
struct VLM_EXPORT Calendar {
    std::string identifier;
    std::string title;
    bool supportsAvailability = false;
};

// An event as the calendar holds it (EKEvent).
struct VLM_EXPORT CalendarEvent {
    std::string title;
    std::optional<std::chrono::system_clock::time_point> start;
    std::optional<std::chrono::system_clock::time_point> end;
    std::optional<std::string> notes;
    std::optional<std::string> location;
    std::vector<CalendarAlarm> alarms;
    // The calendar the event goes in (its identifier); none: the store's default one.
    std::optional<std::string> calendar;
    EventAvailability availability = EventAvailability::NotSupported;
    std::vector<CalendarRecurrenceRule> recurrenceRules;
};

// What the user did on the editing screen (EKEventEditViewAction).
enum class EventEditViewAction : int {
    Canceled = 0,
    Saved = 1,
    Deleted = 2,
};

class EventEditViewController;

// The editing screen's delegate (EKEventEditViewDelegate). An empty slot is not called.
struct VLM_EXPORT EventEditViewDelegate {
    std::function<void(EventEditViewController& controller, EventEditViewAction action)>
        eventEditViewControllerDidCompleteWithAction;
};

// The platform's event editing screen, bound to the store it saves into. Saving is the screen's
// own business: once the user has saved (or discarded) the event it tells its delegate, which
// dismisses it. Create with CalendarStore::createEventEditViewController.
class VLM_EXPORT EventEditViewController : public ViewController {
  public:
    explicit EventEditViewController(std::shared_ptr<CalendarStore> store) : store_(std::move(store)) {}

    const std::shared_ptr<CalendarStore>& eventStore() const { return store_; }
    const CalendarEvent& event() const { return event_; }
    void setEvent(CalendarEvent event) { event_ = std::move(event); }
    // Not owned.
    void setEditViewDelegate(std::weak_ptr<EventEditViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<EventEditViewDelegate> editViewDelegate() const { return delegate_.lock(); }

  protected:
    // Tells the delegate what the user did.
    void completeWithAction(EventEditViewAction action);

  private:
    std::shared_ptr<CalendarStore> store_;
    CalendarEvent event_;
    std::weak_ptr<EventEditViewDelegate> delegate_;
};

// What saving an event gave: the file written, or an error.
struct VLM_EXPORT CalendarSaveResult {
    std::optional<std::string> path;
    std::optional<VLMError> error;
    bool succeeded() const { return path.has_value() && !error; }
};

class VLM_EXPORT CalendarStore : public std::enable_shared_from_this<CalendarStore> {
  public:
    // Completion of an access request: granted, and the error that came with the answer (if any).
    using AccessCompletion = std::function<void(bool granted, const std::optional<VLMError>& error)>;

    virtual ~CalendarStore() = default;

    // Whether the platform asks the user for calendar access at all (false: access is implied).
    virtual bool offersAccessRequest() const = 0;
    // Asks for access to events. The completion runs later, never inside this call, possibly on
    // another thread.
    virtual void requestAccessToEvents(AccessCompletion completion) = 0;
    // Where new events go.
    virtual Calendar defaultCalendarForNewEvents() const = 0;
    // Whether events of this store can repeat.
    virtual bool eventsSupportRecurrenceRules() const = 0;
    // Writes the event into its calendar.
    virtual CalendarSaveResult saveEvent(const CalendarEvent& event) = 0;
    // A new editing screen bound to this store.
    virtual std::shared_ptr<EventEditViewController> createEventEditViewController() = 0;
};

inline void EventEditViewController::completeWithAction(EventEditViewAction action) {
    if (auto delegate = delegate_.lock())
        if (delegate->eventEditViewControllerDidCompleteWithAction)
            delegate->eventEditViewControllerDidCompleteWithAction(*this, action);
}

}  // namespace vlm::platform
