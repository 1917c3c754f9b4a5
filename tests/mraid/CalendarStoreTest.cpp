// The calendar store: RFC 5545 files read back with libical, the headless access answers and the
// editing screen answered from code.

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/CalendarStore.h"
#include "platform/Files.h"
#include "platform/headless/HeadlessCalendar.h"
#include "platform/linux/ICalendarWriter.h"
#include "support/DeviceFixture.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

namespace {

using namespace vlm::platform;
using std::chrono::system_clock;
namespace fs = std::filesystem;

system_clock::time_point at(std::int64_t secondsSince1970) {
    return system_clock::time_point(std::chrono::seconds(secondsSince1970));
}

// Reads the fields as UTC. A null time comes out as 0, so it cannot pass for one of the nonzero
// times the tests expect.
time_t utcSeconds(icaltimetype time) {
    return icaltime_as_timet_with_zone(time, icaltimezone_get_utc_timezone());
}

// A parsed calendar file; its one VEVENT.
struct ParsedCalendar {
    // Owns the whole tree. event points into it, so that pointer and others taken from it are
    // valid only while this object lives.
    icalcomponent* root = nullptr;
    icalcomponent* event = nullptr;
    int eventCount = 0;

    // Text that does not parse leaves event null and the count at 0. The first VEVENT is kept as
    // event and later ones are only counted, so a test can tell a lone event from one followed by
    // a second.
    explicit ParsedCalendar(const std::string& text) {
        root = icalparser_parse_string(text.c_str());
        if (!root) return;
        for (auto* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
             c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
            if (!event) event = c;
            ++eventCount;
        }
    }
    ~ParsedCalendar() {
        if (root) icalcomponent_free(root);
    }
    // A copy would hold the same root and free it a second time.
    ParsedCalendar(const ParsedCalendar&) = delete;
    ParsedCalendar& operator=(const ParsedCalendar&) = delete;

    // Needs a non-null event, which is why the tests assert that first. The value comes back as
    // the format writes it, such as OPAQUE for TRANSP, and is copied because libical reuses the
    // buffer it returns.
    std::optional<std::string> text(icalproperty_kind kind) const {
        auto* p = icalcomponent_get_first_property(event, kind);
        if (!p) return std::nullopt;
        return std::string(icalvalue_as_ical_string(icalproperty_get_value(p)));
    }
    bool has(icalproperty_kind kind) const {
        return icalcomponent_get_first_property(event, kind) != nullptr;
    }
};

// A folder that does not exist counts as empty; without the check the iterator would throw.
// Entries come in no fixed order, so callers use files[0] only after asserting that there is
// exactly one.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// An event with every property the first writer test reads back. It lasts 1700003600 - 1700000000
// = 3600 seconds, its alarm goes off 900 seconds (15 minutes) before the start, and it repeats
// every second week until 1710000000.
CalendarEvent lunch() {
    CalendarEvent event;
    event.title = "Lunch";
    event.start = at(1700000000);
    event.end = at(1700003600);
    event.notes = "With the team";
    event.location = "Cafeteria";
    event.alarms.push_back(CalendarAlarm::withRelativeOffset(-900));
    event.availability = EventAvailability::Busy;
    event.recurrenceRules.push_back({RecurrenceFrequency::Weekly, 2, at(1710000000)});
    return event;
}

TEST(ICalendarWriterTest, WritesAnEventThatReadsBackWithItsAlarmAndRecurrence) {
    vlm::test::TempDir dir("vlm-calendar");
    const auto folder = dir / "calendar";  // made by the writer
    // The stamp is 10000 seconds before the start, so a DTSTAMP filled from the event's own time
    // would show up below.
    auto result = detail::writeEventFile(folder.string(), lunch(), at(1699990000));
    ASSERT_TRUE(result.succeeded()) << (result.error ? result.error->description() : "");

    const auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), *result.path);
    // regex_match has to cover the whole name: 32 lower-case hex digits and the extension, with no
    // dashes and no prefix.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("[0-9a-f]{32}\\.ics")));

    const auto text = readFile(*result.path);
    ASSERT_TRUE(text);
    ParsedCalendar parsed(*text);
    ASSERT_NE(parsed.event, nullptr);
    EXPECT_EQ(parsed.eventCount, 1);
    auto* vevent = parsed.event;
    EXPECT_STREQ(icalcomponent_get_summary(vevent), "Lunch");
    EXPECT_STREQ(icalcomponent_get_description(vevent), "With the team");
    EXPECT_STREQ(icalcomponent_get_location(vevent), "Cafeteria");
    EXPECT_EQ(utcSeconds(icalcomponent_get_dtstart(vevent)), 1700000000);
    EXPECT_EQ(utcSeconds(icalcomponent_get_dtend(vevent)), 1700003600);
    EXPECT_EQ(utcSeconds(icalcomponent_get_dtstamp(vevent)), 1699990000);
    EXPECT_EQ(parsed.text(ICAL_TRANSP_PROPERTY), "OPAQUE");
    EXPECT_TRUE(parsed.has(ICAL_UID_PROPERTY));

    auto* rruleProperty = icalcomponent_get_first_property(vevent, ICAL_RRULE_PROPERTY);
    ASSERT_NE(rruleProperty, nullptr);
    const auto rrule = icalproperty_get_rrule(rruleProperty);
    EXPECT_EQ(rrule.freq, ICAL_WEEKLY_RECURRENCE);
    EXPECT_EQ(rrule.interval, 2);
    EXPECT_EQ(utcSeconds(rrule.until), 1710000000);

    auto* alarm = icalcomponent_get_first_component(vevent, ICAL_VALARM_COMPONENT);
    ASSERT_NE(alarm, nullptr);
    // The search goes on from the alarm just found, so null here means that the event has exactly
    // one.
    EXPECT_EQ(icalcomponent_get_next_component(vevent, ICAL_VALARM_COMPONENT), nullptr);
    const auto trigger =
        icalproperty_get_trigger(icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY));
    // A trigger holds either a point in time or a duration. The null time shows that the relative
    // form was written; the duration is then -900 seconds, negative because it lies before the
    // start.
    EXPECT_TRUE(icaltime_is_null_time(trigger.time));
    EXPECT_EQ(icaldurationtype_as_int(trigger.duration), -900);
    EXPECT_EQ(icalproperty_get_action(icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY)),
              ICAL_ACTION_DISPLAY);
}

// The counterpart of the full event: end, notes, location and repeat rule are left unset, and
// their properties must be absent from the text, not merely empty.
TEST(ICalendarWriterTest, AbsoluteAlarmFreeTimeAndOnlyWhatTheEventHas) {
    CalendarEvent event;
    event.title = "Launch";
    event.start = at(1800000000);
    event.alarms.push_back(CalendarAlarm::atDate(at(1799990000)));
    event.availability = EventAvailability::Free;
    ParsedCalendar parsed(detail::iCalendarText(event, "x@vlm", at(0)));
    ASSERT_NE(parsed.event, nullptr);
    EXPECT_EQ(parsed.text(ICAL_TRANSP_PROPERTY), "TRANSPARENT");
    for (auto kind :
         {ICAL_DTEND_PROPERTY, ICAL_DESCRIPTION_PROPERTY, ICAL_LOCATION_PROPERTY, ICAL_RRULE_PROPERTY})
        EXPECT_FALSE(parsed.has(kind)) << icalproperty_kind_to_string(kind);
    auto* alarm = icalcomponent_get_first_component(parsed.event, ICAL_VALARM_COMPONENT);
    ASSERT_NE(alarm, nullptr);
    const auto trigger =
        icalproperty_get_trigger(icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY));
    // Had the alarm been written as a duration, this time would be null and read as 0.
    EXPECT_EQ(utcSeconds(trigger.time), 1799990000);

    // No availability: no TRANSP at all; an interval the format cannot hold is kept in range.
    event.availability = EventAvailability::NotSupported;
    // Interval 0 has to come out as 1, and 100000 as 32767, the largest signed 16-bit value.
    // Neither rule has an end. The comparison below is ordered, so the rules must also keep their
    // places.
    event.recurrenceRules = {{RecurrenceFrequency::Daily, 0, std::nullopt},
                             {RecurrenceFrequency::Yearly, 100000, std::nullopt}};
    ParsedCalendar again(detail::iCalendarText(event, "y@vlm", at(0)));
    ASSERT_NE(again.event, nullptr);
    EXPECT_FALSE(again.has(ICAL_TRANSP_PROPERTY));
    std::vector<int> intervals;
    for (auto* p = icalcomponent_get_first_property(again.event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(again.event, ICAL_RRULE_PROPERTY))
        intervals.push_back(icalproperty_get_rrule(p).interval);
    EXPECT_EQ(intervals, (std::vector<int>{1, 32767}));
}

// Written raw, this title would close the event and open a second one with its own summary, making
// the event count 2. Escaped, its line breaks stay inside a single SUMMARY value.
TEST(ICalendarWriterTest, CreativeTextsStayTextsInTheFile) {
    CalendarEvent event;
    event.title = "Sale\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:forged";
    event.notes = "a;b,c\\d\nline";
    event.location = "../../etc/passwd";
    event.start = at(1700000000);
    ParsedCalendar parsed(detail::iCalendarText(event, "z@vlm", at(0)));
    ASSERT_NE(parsed.event, nullptr);
    EXPECT_EQ(parsed.eventCount, 1);
    EXPECT_EQ(std::string(icalcomponent_get_description(parsed.event)), *event.notes);
    // The format carries line breaks as line feeds only.
    EXPECT_EQ(std::string(icalcomponent_get_summary(parsed.event)),
              "Sale\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:forged");
    // Summaries are counted on their own, since a line slipped into the same event would leave the
    // event count at 1.
    int summaries = 0;
    for (auto* p = icalcomponent_get_first_property(parsed.event, ICAL_SUMMARY_PROPERTY); p;
         p = icalcomponent_get_next_property(parsed.event, ICAL_SUMMARY_PROPERTY))
        ++summaries;
    EXPECT_EQ(summaries, 1);
}

// Each call breaks one condition and keeps the rest good, so the error code points at a single
// cause: no start, no folder name, then a folder that cannot be made.
TEST(ICalendarWriterTest, FailuresAreReportedAndWriteNothing) {
    vlm::test::TempDir dir("vlm-calendar");
    CalendarEvent noStart;
    noStart.title = "x";
    auto result = detail::writeEventFile(dir.string(), noStart, at(0));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain(), kCalendarErrorDomain);
    EXPECT_EQ(result.error->code(), CalendarErrorNoStartDate);
    EXPECT_FALSE(result.path);

    result = detail::writeEventFile("", lunch(), at(0));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), CalendarErrorNoCalendarFolder);

    // A file where the folder should be.
    const auto blocked = dir.write("blocked", "not a folder");
    result = detail::writeEventFile(blocked.string(), lunch(), at(0));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), CalendarErrorWriteFailed);
    // The one entry is the blocking file itself, so neither the event without a start nor the
    // blocked write left anything behind here.
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);
}

// The calendar folder is a process-wide setting, so each test points it into its own temporary
// folder and puts the old value back. The base fixture is set up first and torn down last.
class HeadlessCalendarTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        previousFolder = vlm::settings().calendarFolderPath;
        vlm::settings().calendarFolderPath = (dir / "events").string();
        calendar = std::make_shared<headless::HeadlessCalendar>();
    }
    void TearDown() override {
        vlm::settings().calendarFolderPath = previousFolder;
        DeviceFixture::TearDown();
    }

    vlm::test::TempDir dir{"vlm-calendar"};
    std::string previousFolder;
    std::shared_ptr<headless::HeadlessCalendar> calendar;
};

// The second and third requests are both waiting when the loop runs, yet the second still gets
// false although access was set to true after it. The answer is fixed when the request is made;
// only its delivery waits.
TEST_F(HeadlessCalendarTest, AccessIsAnsweredLaterAsCodeDecided) {
    std::vector<std::pair<bool, bool>> answers;  // granted, had an error
    auto record = [&](bool granted, const std::optional<VLMError>& error) {
        answers.emplace_back(granted, error.has_value());
    };
    calendar->requestAccessToEvents(record);
    EXPECT_TRUE(answers.empty());  // never inside the request
    RunLoop::main().runPending();
    calendar->setAccessGranted(false);
    calendar->requestAccessToEvents(record);
    calendar->setAccessGranted(true, VLMError("EKErrorDomain", 1, "restricted"));
    calendar->requestAccessToEvents(record);
    RunLoop::main().runPending();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {true, true}}));
    EXPECT_EQ(calendar->accessRequestCount(), 3);
}

TEST_F(HeadlessCalendarTest, TheEditingScreenSavesIntoTheCalendarFolderOrWritesNothing) {
    std::vector<EventEditViewAction> actions;
    auto delegate = std::make_shared<EventEditViewDelegate>();
    delegate->eventEditViewControllerDidCompleteWithAction =
        [&](EventEditViewController&, EventEditViewAction a) { actions.push_back(a); };

    auto cancelled = calendar->createEventEditViewController();
    cancelled->setEditViewDelegate(delegate);
    cancelled->setEvent(lunch());
    calendar->lastEventEditViewController()->cancel();
    EXPECT_EQ(actions, std::vector<EventEditViewAction>{EventEditViewAction::Canceled});
    EXPECT_TRUE(filesIn(dir / "events").empty());

    auto saved = calendar->createEventEditViewController();
    EXPECT_EQ(calendar->eventEditViewControllers().size(), 2u);
    saved->setEditViewDelegate(delegate);
    saved->setEvent(lunch());
    auto result = calendar->lastEventEditViewController()->save();
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(actions.back(), EventEditViewAction::Saved);
    const auto files = filesIn(dir / "events");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(calendar->savedFiles(), std::vector<std::string>{files[0].string()});
    ParsedCalendar parsed(*readFile(files[0].string()));
    ASSERT_NE(parsed.event, nullptr);
    EXPECT_STREQ(icalcomponent_get_summary(parsed.event), "Lunch");

    // A save that fails leaves the screen open and says why.
    vlm::settings().calendarFolderPath = dir.write("file", "x").string();
    // save and lastSaveResult are used through the headless class, so the pointer is cast down.
    // The cast is unchecked and relies on this calendar creating headless screens.
    auto failing = std::static_pointer_cast<headless::HeadlessEventEditViewController>(
        calendar->createEventEditViewController());
    failing->setEditViewDelegate(delegate);
    failing->setEvent(lunch());
    result = failing->save();
    EXPECT_FALSE(result.succeeded());
    ASSERT_TRUE(failing->lastSaveResult());
    EXPECT_EQ(failing->lastSaveResult()->error->code(), CalendarErrorWriteFailed);
    // Still the two from the earlier screens: a failed save reports no action to the delegate.
    EXPECT_EQ(actions.size(), 2u);
}

TEST_F(HeadlessCalendarTest, TheDefaultFolderIsInTheApplicationDataFolder) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    setenv("XDG_DATA_HOME", dir.string().c_str(), 1);
    vlm::settings().calendarFolderPath.clear();
    EXPECT_EQ(detail::calendarFolder(), (fs::path(applicationDataDirectory()) / "calendar").string());
    // rfind limited to position 0 is a starts-with test. The added slash keeps a sibling folder
    // whose name merely begins the same from matching.
    EXPECT_EQ(detail::calendarFolder().rfind(dir.string() + "/", 0), 0u);
    // The pointer decides, not the saved text, because an unset variable and an empty one both
    // leave that text empty.
    if (previous)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
