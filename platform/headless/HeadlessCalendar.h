#pragma once

#include "vlm/VLMExport.h"

// The headless platform's calendar: a real calendar store that writes the events the user saves
// as RFC 5545 files into the calendar folder (vlm::Settings::calendarFolderPath), with the user's
// side played by code:
//   - access: granted unless code refuses it (setAccessGranted(false), optionally with an error);
//     the answer is posted to the main run loop, never given inside the request;
//     setOffersAccessRequest(false) plays a platform that never asks;
//   - the editing screen: every screen the store creates is recorded; code answers the one the
//     library presented with save() (writes the file, then tells the screen's delegate Saved) or
//     cancel() (writes nothing, tells the delegate Canceled).
// The default calendar supports availability and events support recurrence rules, unless code
// says otherwise. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CalendarStore.h"

namespace vlm::platform::headless {

class VLM_EXPORT HeadlessEventEditViewController final : public EventEditViewController {
  public:
    using EventEditViewController::EventEditViewController;

    // The user saves: the event is written through the store; when that succeeds the delegate
    // hears Saved. A failed save leaves the screen open (the user may cancel) and is answered.
    CalendarSaveResult save();
    // The user discards the event: nothing is written; the delegate hears Canceled.
    void cancel();
    // What the last save() gave, or nullopt before one.
    const std::optional<CalendarSaveResult>& lastSaveResult() const { return lastSaveResult_; }

  private:
    std::optional<CalendarSaveResult> lastSaveResult_;
};

class VLM_EXPORT HeadlessCalendar final : public CalendarStore {
  public:
    bool offersAccessRequest() const override { return offersAccessRequest_; }
    void requestAccessToEvents(AccessCompletion completion) override;
    Calendar defaultCalendarForNewEvents() const override;
    bool eventsSupportRecurrenceRules() const override { return supportsRecurrenceRules_; }
    CalendarSaveResult saveEvent(const CalendarEvent& event) override;
    std::shared_ptr<EventEditViewController> createEventEditViewController() override;

    // --- Played by code ------------------------------------------------------------------------
    void setOffersAccessRequest(bool offers) { offersAccessRequest_ = offers; }
    // Two overloads rather than a defaulted optional argument: GCC 12 warns, wrongly, that the
    // defaulted optional<VLMError> may be used uninitialized where this is inlined.
    void setAccessGranted(bool granted) {
        accessGranted_ = granted;
        accessError_.reset();
    }
    void setAccessGranted(bool granted, VLMError error) {
        accessGranted_ = granted;
        accessError_ = std::move(error);
    }
    bool isAccessGranted() const { return accessGranted_; }
    void setDefaultCalendarSupportsAvailability(bool supports) { supportsAvailability_ = supports; }
    void setEventsSupportRecurrenceRules(bool supports) { supportsRecurrenceRules_ = supports; }

    // --- What the library did --------------------------------------------------------------------
    int accessRequestCount() const { return accessRequestCount_; }
    // The editing screens created that are still alive, oldest first.
    std::vector<std::shared_ptr<HeadlessEventEditViewController>> eventEditViewControllers() const;
    // The most recent one still alive, or null.
    std::shared_ptr<HeadlessEventEditViewController> lastEventEditViewController() const;
    // The files written by saveEvent, in order.
    const std::vector<std::string>& savedFiles() const { return savedFiles_; }

    // The platform's calendar when it is a headless one, else null.
    static std::shared_ptr<HeadlessCalendar> current();

  private:
    bool offersAccessRequest_ = true;
    bool accessGranted_ = true;
    std::optional<VLMError> accessError_;
    bool supportsAvailability_ = true;
    bool supportsRecurrenceRules_ = true;
    int accessRequestCount_ = 0;
    std::vector<std::weak_ptr<HeadlessEventEditViewController>> editors_;
    std::vector<std::string> savedFiles_;
};

}  // namespace vlm::platform::headless
