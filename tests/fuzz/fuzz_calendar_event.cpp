// A creative's createCalendarEvent command carries a JSON description of the event; the event it
// describes is written to a calendar file. Any bytes must give an event or a refusal, never a
// crash; an event accepted reads the same a second time, and the calendar text written for it is
// one calendar holding one event that a calendar reader accepts.
#include <libical/ical.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/mraid/VLMMRAIDCalendarEvent.h"
#include "platform/CalendarStore.h"
#include "platform/linux/ICalendarWriter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The fields the ad view controller copies into the platform's event.
vlm::platform::CalendarEvent platformEvent(const VLMMRAIDCalendarEvent& event) {
    vlm::platform::CalendarEvent result;
    result.title = event.description().value_or(std::string());
    result.start = event.start();
    result.end = event.end();
    result.notes = event.summary();
    result.location = event.location();
    if (event.reminder())
        result.alarms.push_back(vlm::platform::CalendarAlarm::atDate(*event.reminder()));
    else if (event.relativeReminder())
        result.alarms.push_back(vlm::platform::CalendarAlarm::withRelativeOffset(*event.relativeReminder()));
    if (const auto& rule = event.recurrence()) {
        vlm::platform::CalendarRecurrenceRule recurrence;
        recurrence.frequency = static_cast<vlm::platform::RecurrenceFrequency>(rule->frequency() & 3);
        recurrence.interval = rule->interval();
        recurrence.end = rule->expires();
        result.recurrenceRules.push_back(recurrence);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view json(reinterpret_cast<const char*>(data), size);

    VLMMRAIDCalendarRepeatRule rule;
    if (rule.fillWithJSON(json)) (void)rule.description();

    VLMMRAIDCalendarEvent event;
    if (!event.fillWithJSON(json)) return 0;
    VLMMRAIDCalendarEvent again;
    if (!again.fillWithJSON(json) || !(again == event)) std::abort();

    const auto stamp = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
    const std::string text = vlm::platform::detail::iCalendarText(platformEvent(event), "fuzz@vlm", stamp);
    if (text.empty()) {
        if (event.start()) std::abort();  // only an event without a start has no calendar text
        return 0;
    }
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    if (!calendar || icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT ||
        icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT) != 1)
        std::abort();
    icalcomponent_free(calendar);
    return 0;
}
