#pragma once
// A calendar event that a creative proposes through its "createCalendarEvent" command, read from
// the command's JSON description and validated. The bridge uses the reading as the command's
// argument check; the dispatcher reads the event again and hands it to the ad view controller.
//
// JSON keys: "id", "description" (the title), "location", "summary" (the notes) are copied when they
// are texts; "start", "end" are dates from their integer values (seconds since 1970, UTC; integer
// values as VLMMRAIDCalendarRepeatRule reads them); "status" and "transparency" are mapped from
// their texts; "recurrence" is an object read by a VLMMRAIDCalendarRepeatRule and kept only when
// valid; "reminder" is an alarm offset from the start when its integer value is below 1 (and the
// value is not the text "NaN"), otherwise an absolute alarm date.
//
// A plain value record: any thread, one thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/mraid/VLMMRAIDCalendarRepeatRule.h"

class VLMMRAIDCalendarEvent {
  public:
    using Date = std::chrono::system_clock::time_point;

    enum Status : std::int32_t {
        StatusNone = 0,
        StatusPending = 1,
        StatusTentative = 2,
        StatusConfirmed = 3,
        StatusCancelled = 4,
    };
    enum Transparency : std::int32_t {
        TransparencyNone = 0,
        TransparencyTransparent = 1,
        TransparencyOpaque = 2,
    };

    VLMMRAIDCalendarEvent() = default;

    // Reads a JSON object (see fillWithDictionary); anything else answers false.
    bool fillWithJSON(std::string_view json);
    // Reads the keys above that are present, then answers isValid(). A value that is not an object
    // answers false and changes nothing. An unusable recurrence is dropped without making the
    // event invalid.
    bool fillWithDictionary(const nlohmann::json& dictionary);
    // A non-empty description and a start; start, end and absolute reminder (when present) are not
    // 1970-01-01 00:00:00 UTC (time 0).
    bool isValid() const;

    // "pending" 1, "tentative" 2, "confirmed" 3, "cancelled" 4, letter case ignored; otherwise 0.
    static std::int32_t statusFromString(std::string_view text);
    // "transparent" 1, "opaque" 2, letter case ignored; otherwise 0.
    static std::int32_t transparencyFromString(std::string_view text);

    // Field by field in the order ID, description, location, summary, start, end, status,
    // transparency, recurrence, reminder, relativeReminder.
    bool isEqualToCalendarEvent(const VLMMRAIDCalendarEvent& other) const;
    friend bool operator==(const VLMMRAIDCalendarEvent& a, const VLMMRAIDCalendarEvent& b) {
        return a.isEqualToCalendarEvent(b);
    }

    const std::optional<std::string>& ID() const { return ID_; }
    void setID(std::optional<std::string> v) { ID_ = std::move(v); }
    // The event's description text (its title), not a text form of the record.
    const std::optional<std::string>& description() const { return description_; }
    void setDescription(std::optional<std::string> v) { description_ = std::move(v); }
    const std::optional<std::string>& location() const { return location_; }
    void setLocation(std::optional<std::string> v) { location_ = std::move(v); }
    const std::optional<std::string>& summary() const { return summary_; }
    void setSummary(std::optional<std::string> v) { summary_ = std::move(v); }
    const std::optional<Date>& start() const { return start_; }
    void setStart(std::optional<Date> v) { start_ = v; }
    const std::optional<Date>& end() const { return end_; }
    void setEnd(std::optional<Date> v) { end_ = v; }
    std::int32_t status() const { return status_; }
    void setStatus(std::int32_t v) { status_ = v; }
    std::int32_t transparency() const { return transparency_; }
    void setTransparency(std::int32_t v) { transparency_ = v; }
    const std::optional<VLMMRAIDCalendarRepeatRule>& recurrence() const { return recurrence_; }
    void setRecurrence(std::optional<VLMMRAIDCalendarRepeatRule> v) { recurrence_ = std::move(v); }
    // The absolute alarm time.
    const std::optional<Date>& reminder() const { return reminder_; }
    void setReminder(std::optional<Date> v) { reminder_ = v; }
    // The alarm offset in seconds from the start (zero or negative).
    const std::optional<std::int32_t>& relativeReminder() const { return relativeReminder_; }
    void setRelativeReminder(std::optional<std::int32_t> v) { relativeReminder_ = v; }

  private:
    std::optional<std::string> ID_;
    std::optional<std::string> description_;
    std::optional<std::string> location_;
    std::optional<std::string> summary_;
    std::optional<Date> start_;
    std::optional<Date> end_;
    std::int32_t status_ = StatusNone;
    std::int32_t transparency_ = TransparencyNone;
    std::optional<VLMMRAIDCalendarRepeatRule> recurrence_;
    std::optional<Date> reminder_;
    std::optional<std::int32_t> relativeReminder_;
};
