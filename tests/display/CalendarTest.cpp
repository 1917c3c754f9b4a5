// Calendar events from a creative's "createCalendarEvent" command: access, the click pixel, the
// editing screen answered from code, the file it saves, and the refused access.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "platform/Files.h"
#include "platform/headless/HeadlessCalendar.h"
#include "vlm/VLMSettings.h"

namespace vlm::test {
namespace {

using vlm::platform::CalendarEvent;
using vlm::platform::EventAvailability;
using vlm::platform::RecurrenceFrequency;
using vlm::platform::headless::HeadlessCalendar;
namespace fs = std::filesystem;

// Keeps letters, digits, '-', '_' and '.', and writes other bytes as a percent sign with two hex
// digits, so '{' becomes %7B. It works byte by byte, so a multi-byte character becomes several
// such groups.
std::string percentEncoded(const std::string& text) {
    std::string out;
    // Room for the percent sign, two digits and the terminating zero. The loop variable is
    // unsigned, which keeps the value within two digits and within the range isalnum accepts.
    char buffer[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// The start is 2023-11-14 22:13:20 UTC, the end is 3600 seconds later, and the rule expires on
// 2024-03-09 at 16:00 UTC. The reminder of -900 seconds means 15 minutes before the start.
constexpr const char* kLunch =
    R"({"description":"Lunch","summary":"With the team","location":"Cafeteria","start":1700000000,)"
    R"("end":1700003600,"reminder":-900,"transparency":"opaque",)"
    R"("recurrence":{"frequency":"weekly","interval":2,"expires":1710000000}})";

class CalendarTest : public AdViewFixture {
  protected:
    void SetUp() override {
        AdViewFixture::SetUp();
        // The calendar is fetched from the platform and not made for the test, so its switches are
        // set here and put back in TearDown.
        calendar = HeadlessCalendar::current();
        ASSERT_NE(calendar, nullptr);
        calendar->setAccessGranted(true);
        calendar->setOffersAccessRequest(true);
        // The folder setting is shared too. Its old value is kept, so saved files go to this
        // test's temporary folder and later tests find the setting as it was.
        previousFolder = vlm::settings().calendarFolderPath;
        vlm::settings().calendarFolderPath = folder.string();
        presenter = std::make_shared<vlm::platform::ViewController>();
        // The editing screen is presented on the controller that the delegate supplies, so this
        // must be in place before a creative sends its command.
        recorder.delegate->viewController = presenter;
        banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        auto ad = htmlAd("<script src=\"mraid.js\"></script>");
        vlm::detail::edit(*ad).setCountURL(VLMURL::parse("http://127.0.0.1:1/count"));
        deliver(*banner, ad);
        finish(*banner);
        page = pageOf(*banner);
        // Drops what was recorded while the ad was delivered and shown, leaving the tests to count
        // the pixels of the command alone.
        pixels.clear();
    }
    void TearDown() override {
        advance(1);  // lets any transition end
        calendar->setAccessGranted(true);
        calendar->setOffersAccessRequest(true);
        calendar->setDefaultCalendarSupportsAvailability(true);
        calendar->setEventsSupportRecurrenceRules(true);
        vlm::settings().calendarFolderPath = previousFolder;
        // The banner goes before the base class takes down what the banner runs on.
        banner.reset();
        AdViewFixture::TearDown();
    }

    // The creative's command from the user's tap, then what it leads to on the run loop.
    void createCalendarEvent(const std::string& json) {
        // The navigation is refused because the address is a command to the library and not a page
        // to load.
        EXPECT_FALSE(
            page->attemptUserNavigation("vlm://createCalendarEvent?parameter=" + percentEncoded(json),
                                        vlm::platform::NavigationType::Other));
        loop.runPending();
        // The first pass can queue further work, for instance when the answer about access leads
        // on to the editing screen; the second pass runs that as well.
        loop.runPending();
    }
    // A missing folder gives an empty list and not an exception. Directory order is unspecified,
    // so tests should not rely on it when there are several files.
    std::vector<fs::path> savedFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(folder.path()))
            for (const auto& entry : fs::directory_iterator(folder.path())) files.push_back(entry.path());
        return files;
    }
    // Counts scripts that contain the text, not occurrences within a script: each comparison adds
    // 0 or 1. Pending work runs first, so a script still waiting to be evaluated is not missed.
    int evaluatedContaining(const std::string& text) {
        loop.runPending();
        int n = 0;
        for (const auto& s : page->evaluatedScripts()) n += s.find(text) != std::string::npos;
        return n;
    }

    std::shared_ptr<HeadlessCalendar> calendar;
    std::shared_ptr<vlm::platform::ViewController> presenter;
    std::shared_ptr<VLMBannerView> banner;
    std::shared_ptr<Page> page;
    TempDir folder{"vlm-calendar"};
    std::string previousFolder;
};

TEST_F(CalendarTest, AGrantedEventIsCountedShownAndSavedAsAnICalendarFile) {
    // Compared as a difference, because the shared calendar may already have counted requests from
    // other tests.
    const int requests = calendar->accessRequestCount();
    createCalendarEvent(kLunch);
    EXPECT_EQ(calendar->accessRequestCount(), requests + 1);
    auto editor = calendar->lastEventEditViewController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(presenter->presentedViewController(), editor);
    // The click pixel has gone out by the time the screen is shown, before the user saves or
    // cancels.
    EXPECT_EQ(pixels, std::vector<std::string>{"http://127.0.0.1:1/count"});

    const CalendarEvent& event = editor->event();
    EXPECT_EQ(event.title, "Lunch");
    EXPECT_EQ(event.notes, "With the team");
    EXPECT_EQ(event.location, "Cafeteria");
    ASSERT_EQ(event.alarms.size(), 1u);
    EXPECT_EQ(event.alarms[0].relativeOffset, -900);
    EXPECT_EQ(event.availability, EventAvailability::Busy);
    EXPECT_EQ(event.calendar, "default");
    ASSERT_EQ(event.recurrenceRules.size(), 1u);
    EXPECT_EQ(event.recurrenceRules[0].frequency, RecurrenceFrequency::Weekly);
    EXPECT_EQ(event.recurrenceRules[0].interval, 2);

    advance(0.35);  // presented
    ASSERT_TRUE(editor->save().succeeded());
    const auto files = savedFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto text = vlm::platform::readFile(files[0].string()).value_or("");
    // The values follow from kLunch: 900 seconds become PT15M, the Unix times become UTC stamps
    // ending in Z, "opaque" becomes TRANSP:OPAQUE, and the expiry date becomes the rule's UNTIL.
    for (const char* line : {"SUMMARY:Lunch", "DESCRIPTION:With the team", "LOCATION:Cafeteria",
                             "DTSTART:20231114T221320Z", "DTEND:20231114T231320Z", "TRIGGER:-PT15M",
                             "TRANSP:OPAQUE", "RRULE:FREQ=WEEKLY;UNTIL=20240309T160000Z;INTERVAL=2"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    advance(0.35);  // dismissed
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    // Saving and dismissing send no further pixel, so the count is still the one from presenting.
    EXPECT_EQ(pixels.size(), 1u);
}

TEST_F(CalendarTest, CancellingWritesNothingAndDismisses) {
    createCalendarEvent(kLunch);
    auto editor = calendar->lastEventEditViewController();
    ASSERT_NE(editor, nullptr);
    advance(0.35);
    // Cancelling takes the same animated way out as saving, hence the wait before the presenter is
    // checked.
    editor->cancel();
    advance(0.35);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_TRUE(savedFiles().empty());
}

TEST_F(CalendarTest, ARefusedAccessTellsTheCreativeAndCountsNothing) {
    // Access can be refused in two ways: by a plain "no", or by an error that arrives together
    // with "granted". The second must count as a refusal too.
    for (bool withError : {false, true}) {
        SCOPED_TRACE(withError);
        if (withError)
            calendar->setAccessGranted(true, VLMError("EKErrorDomain", 1, "restricted"));
        else
            calendar->setAccessGranted(false);
        // The calendar may still hold an editor from an earlier test, so the check is that no new
        // one appeared, not that there is none.
        auto before = calendar->lastEventEditViewController();
        // Without this, the second round would also count the script recorded in the first.
        page->clearRecords();
        createCalendarEvent(kLunch);
        EXPECT_EQ(calendar->lastEventEditViewController(), before);
        EXPECT_EQ(presenter->presentedViewController(), nullptr);
        EXPECT_TRUE(pixels.empty());
        EXPECT_EQ(
            evaluatedContaining("mraid.fireErrorEvent('createCalendarEvent() failed because the user has "
                                "denied access to the calendar', 'createCalendarEvent')"),
            1);
    }
}

TEST_F(CalendarTest, APlatformThatNeverAsksPresentsAtOnce) {
    // Without an access request to wait for, the screen follows directly, and the request count
    // below must not move.
    calendar->setOffersAccessRequest(false);
    const int requests = calendar->accessRequestCount();
    createCalendarEvent(R"({"description":"Talk","start":1700000000})");
    EXPECT_EQ(calendar->accessRequestCount(), requests);
    auto editor = calendar->lastEventEditViewController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(presenter->presentedViewController(), editor);
    EXPECT_EQ(editor->event().title, "Talk");
    // Fields missing from the JSON stay empty instead of getting defaults: no end, no alarms, and
    // no availability because the creative gave no transparency.
    EXPECT_FALSE(editor->event().end);
    EXPECT_TRUE(editor->event().alarms.empty());
    EXPECT_EQ(editor->event().availability, EventAvailability::NotSupported);
}

TEST_F(CalendarTest, ThePlatformEventTakesWhatTheCalendarSupports) {
    // Calls the conversion directly, without access, pixel or editing screen, so the cases differ
    // just in the JSON and in what the calendar supports.
    auto& controller = *banner->adViewController();
    struct {
        const char* json;
        bool availability;
        bool recurrence;
        EventAvailability expectedAvailability;
        std::size_t rules;
    } cases[] = {
        {R"({"description":"a","start":10,"transparency":"transparent"})", true, true,
         EventAvailability::Free, 0},
        {R"({"description":"a","start":10,"transparency":"OPAQUE"})", false, true,
         EventAvailability::NotSupported, 0},
        {R"({"description":"a","start":10,"recurrence":{"frequency":"daily"}})", true, true,
         EventAvailability::NotSupported, 1},
        {R"({"description":"a","start":10,"recurrence":{"frequency":"daily"}})", true, false,
         EventAvailability::NotSupported, 0},
        {R"({"description":"a","start":10,"recurrence":{"frequency":"hourly"}})", true, true,
         EventAvailability::NotSupported, 0},
    };
    // Both switches are set for each case, since the calendar keeps the values of the case before.
    // An availability or a rule comes through only if the calendar supports it; "hourly" gives no
    // rule even where rules are supported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        calendar->setDefaultCalendarSupportsAvailability(c.availability);
        calendar->setEventsSupportRecurrenceRules(c.recurrence);
        VLMMRAIDCalendarEvent record;
        ASSERT_TRUE(record.fillWithJSON(c.json));
        const auto event = controller.eventWithCalendarEvent(record, *calendar);
        EXPECT_EQ(event.availability, c.expectedAvailability);
        EXPECT_EQ(event.recurrenceRules.size(), c.rules);
    }

    // An absolute reminder, and each rule frequency.
    VLMMRAIDCalendarEvent record;
    // A positive reminder is a point in time and a negative one an offset from the start: 5
    // becomes five seconds after the epoch, where -900 in kLunch became a relative alarm.
    ASSERT_TRUE(record.fillWithJSON(R"({"description":"a","start":10,"reminder":5})"));
    const auto event = controller.eventWithCalendarEvent(record, *calendar);
    ASSERT_EQ(event.alarms.size(), 1u);
    EXPECT_EQ(event.alarms[0].absoluteDate, std::chrono::system_clock::time_point(std::chrono::seconds(5)));
    // The rule stores its frequency as a number from 1 to 4, so this table fixes which number
    // stands for which platform frequency.
    const std::pair<int, RecurrenceFrequency> frequencies[] = {{1, RecurrenceFrequency::Daily},
                                                               {2, RecurrenceFrequency::Weekly},
                                                               {3, RecurrenceFrequency::Monthly},
                                                               {4, RecurrenceFrequency::Yearly}};
    for (const auto& [code, frequency] : frequencies) {
        VLMMRAIDCalendarRepeatRule rule;
        rule.setFrequency(code);
        EXPECT_EQ(VLMAdViewController::recurrenceFrequencyFromCalendarRepeatRule(rule), frequency);
    }
}

}  // namespace
}  // namespace vlm::test
