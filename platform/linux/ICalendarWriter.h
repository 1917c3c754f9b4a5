#pragma once
// RFC 5545 calendar files for the calendar store (libical): one VCALENDAR holding one VEVENT with
// its SUMMARY (the title), DTSTART, DTEND, DESCRIPTION (the notes), LOCATION, TRANSP (from the
// availability), RRULE (FREQ, INTERVAL, UNTIL) and one VALARM per alarm (a DISPLAY alarm whose
// TRIGGER is an absolute UTC date or an offset from the start). Dates are written in UTC.
//
// Used by every platform's calendar store. Any thread, except calendarFolder (main thread: it
// reads the settings).

#include <chrono>
#include <string>

#include "platform/CalendarStore.h"

namespace vlm::platform::detail {

// The calendar text of `event` with the given UID and DTSTAMP. An INTERVAL below 1 is written as
// 1 and one above 32767 (the largest libical keeps) as 32767. Empty when the event has no start
// (a VEVENT of a plain calendar file needs one).
std::string iCalendarText(const CalendarEvent& event, const std::string& uid,
                          std::chrono::system_clock::time_point stamp);

// A fresh event UID: 32 random hexadecimal digits and "@vlm". Its first part is also the file
// name, so no outside text ever reaches a path.
std::string newEventUID();

// Writes `event` into `folder` (created when missing) as "<32 hex digits>.ics", never replacing an
// existing file. The path written, or an error of kCalendarErrorDomain.
CalendarSaveResult writeEventFile(const std::string& folder, const CalendarEvent& event,
                                  std::chrono::system_clock::time_point stamp);

// The calendar folder in effect now: vlm::Settings::calendarFolderPath, else "calendar" in the
// application's data folder; empty when neither is known.
std::string calendarFolder();

}  // namespace vlm::platform::detail
