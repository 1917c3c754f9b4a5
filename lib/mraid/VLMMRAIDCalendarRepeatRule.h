#pragma once
// How a calendar event that a creative proposes repeats: a frequency, an interval, an optional end
// and the day, week, month and exception lists of the creative's "recurrence" object. Read from
// JSON and validated here; the calendar side applies the frequency, interval and end only.
//
// JSON reading: every integer is the integer value of a number (its integer part) or of a text (its
// leading decimal integer after optional blanks and sign; 0 when it has none), saturated to 32 bits.
// A value that is neither a number, a boolean nor a text has no integer value and is passed over
// (a list element so is skipped); a list key whose value is not an array is passed over as well.
// Dates are whole seconds since 1970-01-01 00:00:00 UTC.
//
// A plain value record: any thread, one thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "lib/core/VLMStringUtils.h"

#include <nlohmann/json.hpp>

class VLMMRAIDCalendarRepeatRule {
  public:
    using Date = std::chrono::system_clock::time_point;
    using DateList = std::vector<Date>;
    using IntegerList = std::vector<std::int32_t>;

    // Rule frequencies.
    enum Frequency : std::int32_t {
        FrequencyNone = 0,
        FrequencyDaily = 1,
        FrequencyWeekly = 2,
        FrequencyMonthly = 3,
        FrequencyYearly = 4,
    };

    VLMMRAIDCalendarRepeatRule() = default;

    // Reads a JSON object (see fillWithDictionary); anything else answers false.
    bool fillWithJSON(std::string_view json);
    // Reads "frequency", "interval", "expires", "exceptionDates", "daysInWeek", "daysInMonth",
    // "daysInYear", "weeksInMonth" and "monthsInYear" when present, then answers isValid(). A value
    // that is not an object answers false and changes nothing.
    bool fillWithDictionary(const nlohmann::json& dictionary);
    // A frequency set, an end (when present) after 1970-01-01 00:00:00, and valid exception dates.
    bool isValid() const;
    // No exception date is 1970-01-01 00:00:00 (time 0).
    bool isValidExceptionDates() const;

    // "daily" 1, "weekly" 2, "monthly" 3, "yearly" 4, letter case ignored; anything else 0.
    static std::int32_t frequencyFromString(std::string_view text);

    // "frequency:%d/interval:%d/expires:%@/exceptionDates:%@/daysInWeek:%@/daysInMonth:%@/
    // daysInYear:%@/weeksInMonth:%@/monthInYears:%@" (absent values print as (null)).
    std::string description() const;

    bool isEqualToCalendarRepeatRule(const VLMMRAIDCalendarRepeatRule& other) const;
    friend bool operator==(const VLMMRAIDCalendarRepeatRule& a, const VLMMRAIDCalendarRepeatRule& b) {
        return a.isEqualToCalendarRepeatRule(b);
    }

    std::int32_t frequency() const { return frequency_; }
    void setFrequency(std::int32_t v) { frequency_ = v; }
    std::int32_t interval() const { return interval_; }
    void setInterval(std::int32_t v) { interval_ = v; }
    const std::optional<Date>& expires() const { return expires_; }
    void setExpires(std::optional<Date> v) { expires_ = v; }
    const std::optional<DateList>& exceptionDates() const { return exceptionDates_; }
    void setExceptionDates(std::optional<DateList> v) { exceptionDates_ = std::move(v); }
    const std::optional<IntegerList>& daysInWeek() const { return daysInWeek_; }
    void setDaysInWeek(std::optional<IntegerList> v) { daysInWeek_ = std::move(v); }
    const std::optional<IntegerList>& daysInMonth() const { return daysInMonth_; }
    void setDaysInMonth(std::optional<IntegerList> v) { daysInMonth_ = std::move(v); }
    const std::optional<IntegerList>& daysInYear() const { return daysInYear_; }
    void setDaysInYear(std::optional<IntegerList> v) { daysInYear_ = std::move(v); }
    const std::optional<IntegerList>& weeksInMonth() const { return weeksInMonth_; }
    void setWeeksInMonth(std::optional<IntegerList> v) { weeksInMonth_ = std::move(v); }
    const std::optional<IntegerList>& monthsInYear() const { return monthsInYear_; }
    void setMonthsInYear(std::optional<IntegerList> v) { monthsInYear_ = std::move(v); }

  private:
    std::int32_t frequency_ = FrequencyNone;
    std::int32_t interval_ = 1;
    std::optional<Date> expires_;
    std::optional<DateList> exceptionDates_;
    std::optional<IntegerList> daysInWeek_;
    std::optional<IntegerList> daysInMonth_;
    std::optional<IntegerList> daysInYear_;
    std::optional<IntegerList> weeksInMonth_;
    std::optional<IntegerList> monthsInYear_;
};

namespace vlm::detail {

// The JSON readings shared by the calendar records.
// The object of a JSON text, or nullopt when the text is not JSON, nests too deeply to be handled
// safely, or is not an object.
std::optional<nlohmann::json> calendarJSONObject(std::string_view text);
// The integer value of a JSON number, boolean or text (see the header comment), else nullopt.
std::optional<std::int32_t> calendarIntegerValue(const nlohmann::json& value);
// The date that many whole seconds after 1970-01-01 00:00:00 UTC.
std::chrono::system_clock::time_point calendarDate(std::int32_t seconds);
// "2014-01-01 00:00:00 +0000".
std::string calendarDateDescription(std::chrono::system_clock::time_point date);

}  // namespace vlm::detail
