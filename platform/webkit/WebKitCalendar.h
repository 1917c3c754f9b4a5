#pragma once
// The WebKit platform's calendar: the same store as the headless one (events written as RFC 5545
// files into the calendar folder; access granted unless code refuses it, HeadlessCalendar.h),
// with a real editing screen: when the library presents the editor, a simple dialog shows the
// event (title, start, end, location) with Cancel and Save. Save writes the event through the
// store and tells the delegate Saved (a failed save keeps the dialog up, with the reason); Cancel
// writes nothing and tells it Canceled. Code answers the dialog exactly as a click does, with
// save() and cancel(). Main thread only.

#include <memory>
#include <optional>

#include "platform/CalendarStore.h"
#include "platform/headless/HeadlessCalendar.h"

typedef struct _GtkWidget GtkWidget;

namespace vlm::platform::webkit {

class WebKitDialog;

class WebKitEventEditViewController final : public EventEditViewController {
  public:
    WebKitEventEditViewController(std::shared_ptr<CalendarStore> store, std::function<GtkWidget*()> parent);
    ~WebKitEventEditViewController() override;

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The dialog on screen (up while the editor is presented), or null.
    GtkWidget* dialog() const;
    CalendarSaveResult save();
    void cancel();

  private:
    void showDialog(const std::string& note);

    std::function<GtkWidget*()> parent_;
    std::unique_ptr<WebKitDialog> dialog_;
};

class WebKitCalendar final : public CalendarStore {
  public:
    explicit WebKitCalendar(std::function<GtkWidget*()> parent)
        : store_(std::make_shared<headless::HeadlessCalendar>()), parent_(std::move(parent)) {}

    bool offersAccessRequest() const override { return store_->offersAccessRequest(); }
    void requestAccessToEvents(AccessCompletion completion) override {
        store_->requestAccessToEvents(std::move(completion));
    }
    Calendar defaultCalendarForNewEvents() const override { return store_->defaultCalendarForNewEvents(); }
    bool eventsSupportRecurrenceRules() const override { return store_->eventsSupportRecurrenceRules(); }
    CalendarSaveResult saveEvent(const CalendarEvent& event) override { return store_->saveEvent(event); }
    std::shared_ptr<EventEditViewController> createEventEditViewController() override;

    // The store's own values (access answers, the files written), as on the headless platform.
    headless::HeadlessCalendar& values() { return *store_; }
    std::shared_ptr<WebKitEventEditViewController> lastEventEditViewController() const {
        return last_.lock();
    }

  private:
    std::shared_ptr<headless::HeadlessCalendar> store_;
    std::function<GtkWidget*()> parent_;
    std::weak_ptr<WebKitEventEditViewController> last_;
};

}  // namespace vlm::platform::webkit
