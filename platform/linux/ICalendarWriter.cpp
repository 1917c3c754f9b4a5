/*
 * Turns a calendar event into iCalendar text with libical and saves it as a new .ics file.
 * `writeEventFile` checks the event and the folder, draws an identifier whose file name is free,
 * lets `iCalendarText` build the text and writes it atomically; its result carries either the path
 * or an error. Components and properties belong to the parent they are added to, so freeing the
 * outer calendar frees the whole tree. Times are written in UTC.
 */
#include "platform/linux/ICalendarWriter.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/Digest.h"
#include "platform/Files.h"
#include "vlm/VLMSettings.h"

namespace vlm::platform::detail {
namespace {

constexpr const char* kProductIdentifier = "-//Velmora//VLM Display Library//EN";
// The interval is cast to `short` further down; a larger value would not survive the cast.
constexpr int kLargestInterval = 32767;

// Meant for the outermost component alone: one that has been added to a parent is freed with it,
// and a second owner would free it twice.
struct ComponentDeleter {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// `floor` rounds down before 1970 too: half a second before the epoch becomes -1, where a plain
// cast would give 0. The 0 argument marks a date with a time of day.
icaltimetype utcTime(std::chrono::system_clock::time_point date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    return icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
}

icalrecurrencetype_frequency icalFrequency(RecurrenceFrequency frequency) {
    switch (frequency) {
        case RecurrenceFrequency::Daily:
            return ICAL_DAILY_RECURRENCE;
        case RecurrenceFrequency::Weekly:
            return ICAL_WEEKLY_RECURRENCE;
        case RecurrenceFrequency::Monthly:
            return ICAL_MONTHLY_RECURRENCE;
        case RecurrenceFrequency::Yearly:
            return ICAL_YEARLY_RECURRENCE;
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a frequency is added.
    return ICAL_DAILY_RECURRENCE;
}

// The caller must add the returned component to a parent, which then owns it. An absolute date
// wins over a relative offset; with neither, the offset is 0 and the alarm goes off at the event's
// start.
icalcomponent* newAlarm(const CalendarAlarm& alarm, const std::string& title) {
    struct icaltriggertype trigger;
    // Both parts start as null because libical writes the time if it is not null, else the
    // duration.
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    if (alarm.absoluteDate) {
        trigger.time = utcTime(*alarm.absoluteDate);
    } else {
        // Seconds relative to the start, negative for before: -900 is written as -PT15M. The clamp
        // keeps a 64-bit offset from wrapping in the cast to `int`.
        const auto offset = std::clamp<std::int64_t>(alarm.relativeOffset.value_or(0), INT32_MIN, INT32_MAX);
        trigger.duration = icaldurationtype_from_int(static_cast<int>(offset));
    }
    icalcomponent* component = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(component, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    // A display alarm must carry a text.
    icalcomponent_add_property(component,
                               icalproperty_new_description(title.empty() ? "Reminder" : title.c_str()));
    icalproperty* property = icalproperty_new_trigger(trigger);
    // A trigger is read as a duration unless its VALUE parameter says that it is a date and time.
    if (alarm.absoluteDate)
        icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATETIME));
    icalcomponent_add_property(component, property);
    return component;
}

}  // namespace

std::string iCalendarText(const CalendarEvent& event, const std::string& uid,
                          std::chrono::system_clock::time_point stamp) {
    // The start is dereferenced below; an empty text tells the caller that nothing was built.
    if (!event.start) return {};
    Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductIdentifier));

    // A raw pointer is enough: the calendar owns the event from the next line on, and `vevent`
    // stays valid for as long as `calendar` lives.
    icalcomponent* vevent = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_add_component(calendar.get(), vevent);
    icalcomponent_add_property(vevent, icalproperty_new_uid(uid.c_str()));
    icalcomponent_add_property(vevent, icalproperty_new_dtstamp(utcTime(stamp)));
    icalcomponent_add_property(vevent, icalproperty_new_summary(event.title.c_str()));
    icalcomponent_add_property(vevent, icalproperty_new_dtstart(utcTime(*event.start)));
    if (event.end) icalcomponent_add_property(vevent, icalproperty_new_dtend(utcTime(*event.end)));
    if (event.notes) icalcomponent_add_property(vevent, icalproperty_new_description(event.notes->c_str()));
    if (event.location)
        icalcomponent_add_property(vevent, icalproperty_new_location(event.location->c_str()));
    // For any other availability no TRANSP property is written, which leaves the choice to the
    // reader's default.
    if (event.availability == EventAvailability::Busy)
        icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_OPAQUE));
    else if (event.availability == EventAvailability::Free)
        icalcomponent_add_property(vevent, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT));

    for (const auto& rule : event.recurrenceRules) {
        struct icalrecurrencetype recurrence;
        // The struct starts uninitialised; clearing it marks the BY... lists as unused and the end
        // as null, so that just the fields set below reach the rule.
        icalrecurrencetype_clear(&recurrence);
        recurrence.freq = icalFrequency(rule.frequency);
        // 0 and negative intervals become 1, and 40000 becomes 32767.
        recurrence.interval =
            static_cast<short>(std::clamp<std::int32_t>(rule.interval, 1, kLargestInterval));
        // Without an end the rule has no UNTIL and repeats for ever.
        if (rule.end) recurrence.until = utcTime(*rule.end);
        icalcomponent_add_property(vevent, icalproperty_new_rrule(recurrence));
    }
    for (const auto& alarm : event.alarms) icalcomponent_add_component(vevent, newAlarm(alarm, event.title));

    // The `_r` form hands over a buffer that the caller must free through libical, so the text is
    // copied out first.
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    if (!text) return {};
    std::string result(text);
    icalmemory_free_buffer(text);
    return result;
}

// Four 32-bit numbers, each padded to eight hex digits (255 gives 000000ff), make 32 digits before
// the "@vlm". `chunk` holds eight digits and the terminator. The numbers come from `random32`, so
// a source set with `setRandomSource` decides them.
std::string newEventUID() {
    std::string digits;
    char chunk[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(random32()));
        digits += chunk;
    }
    return digits + "@vlm";
}

CalendarSaveResult writeEventFile(const std::string& folder, const CalendarEvent& event,
                                  std::chrono::system_clock::time_point stamp) {
    CalendarSaveResult result;
    // This and the folder check come before anything is created, so an event without a start
    // leaves no trace on disk.
    if (!event.start) {
        result.error =
            VLMError(kCalendarErrorDomain, CalendarErrorNoStartDate, "The event has no start date");
        return result;
    }
    if (folder.empty()) {
        result.error =
            VLMError(kCalendarErrorDomain, CalendarErrorNoCalendarFolder, "No calendar folder is known");
        return result;
    }
    if (!createDirectories(folder)) {
        result.error = VLMError(kCalendarErrorDomain, CalendarErrorWriteFailed,
                                "The calendar folder could not be created");
        return result;
    }
    std::string uid;
    std::string path;
    // A random name that is already taken is drawn again rather than replaced.
    for (int attempt = 0; attempt < 8 && path.empty(); ++attempt) {
        uid = newEventUID();
        // The file is named after the part of the identifier before the '@'. The loop stops at the
        // first free name, so `uid` still matches `path` afterwards; if all eight are taken,
        // `path` stays empty.
        auto candidate = (std::filesystem::path(folder) / (uid.substr(0, uid.find('@')) + ".ics")).string();
        if (!fileExists(candidate)) path = std::move(candidate);
    }
    // An empty path skips building the text and ends in the same error as a failed write.
    const std::string text = path.empty() ? std::string() : iCalendarText(event, uid, stamp);
    if (path.empty() || text.empty() || !writeFileAtomically(path, text)) {
        result.error = VLMError(kCalendarErrorDomain, CalendarErrorWriteFailed,
                                "The calendar file could not be written");
        return result;
    }
    result.path = path;
    return result;
}

// A configured path is used as it stands. With none set and no data folder known the result is
// empty, which `writeEventFile` reports as a missing calendar folder.
std::string calendarFolder() {
    const auto& configured = vlm::settings().calendarFolderPath;
    if (!configured.empty()) return configured;
    const auto data = applicationDataDirectory();
    if (data.empty()) return {};
    return (std::filesystem::path(data) / "calendar").string();
}

}  // namespace vlm::platform::detail
