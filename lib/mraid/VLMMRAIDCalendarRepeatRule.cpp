/*
 * Reads a repeat rule from JSON, validates it and prints it, and supplies the JSON and date
 * helpers that the event record uses too. Text is checked for nesting depth before it is parsed;
 * the resulting object is then read key by key into the members, and the validity test gives the
 * answer. Integers pass through one conversion that clamps to 32 bits, and dates are built from
 * its result. A failed validity test does not undo what was already stored.
 */
#include "lib/mraid/VLMMRAIDCalendarRepeatRule.h"

#include <climits>
#include <cmath>
#include <ctime>

using json = nlohmann::json;

namespace vlm::detail {
namespace {

// A creative's calendar description is a handful of keys; anything nested deeper than this is
// refused before the JSON reader builds a tree that would be costly to copy or compare.
constexpr int kMaxNestingDepth = 64;

// Counts open brackets in one pass without recursion, ignoring those inside strings. With a limit
// of 64, the 64th open level passes and the 65th is refused. Whether brackets match is left to the
// parser.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and expose later
            // brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::int32_t saturate(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(v);
}

// The leading decimal integer of a text: optional white space and sign, then digits; 0 without one.
std::int32_t leadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    // The sign is consumed whether it is plus or minus; only a minus sets the flag.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // The loop goes on until v exceeds 2147483648, one more than INT_MAX, so "-2147483648" is
        // still read exactly. Stopping there also keeps v far inside long long: "99999999999"
        // stops at 9999999999 and saturates to INT_MAX. Reading ends at the first non-digit, so
        // "-7.9" gives -7.
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) break;  // saturates below; more digits change nothing
    }
    return saturate(negative ? -v : v);
}

std::string integerListDescription(const std::optional<VLMMRAIDCalendarRepeatRule::IntegerList>& list) {
    if (!list) return "(null)";
    std::string out = "(";
    for (std::size_t i = 0; i < list->size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        out += std::to_string((*list)[i]);
    }
    return out + "\n)";
}

// Each separator closes the quote of the date before it and opens the next, so the ending must
// close the last one; an empty list has no open quote and needs its own ending.
std::string dateListDescription(const std::optional<VLMMRAIDCalendarRepeatRule::DateList>& list) {
    if (!list) return "(null)";
    std::string out = "(";
    for (std::size_t i = 0; i < list->size(); ++i) {
        out += i == 0 ? "\n    \"" : "\",\n    \"";
        out += calendarDateDescription((*list)[i]);
    }
    return out + (list->empty() ? "\n)" : "\"\n)");
}

// Separates "not an array" (nullopt, so the caller keeps its list) from an array without usable
// elements (an empty list, which replaces it). For example, [1, null, "3x"] gives 1 and 3.
std::optional<VLMMRAIDCalendarRepeatRule::IntegerList> integerList(const json& value) {
    if (!value.is_array()) return std::nullopt;
    VLMMRAIDCalendarRepeatRule::IntegerList list;
    for (const auto& element : value)
        if (auto v = calendarIntegerValue(element)) list.push_back(*v);
    return list;
}

const json* member(const json& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

}  // namespace

std::optional<json> calendarJSONObject(std::string_view text) {
    // This has to come before parsing, because the limit is there to stop a deep tree from being
    // built at all.
    if (nestsDeeperThan(text, kMaxNestingDepth)) return std::nullopt;
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // fails the next test.
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::int32_t> calendarIntegerValue(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer:
            return saturate(v.get<std::int64_t>());
        // The parser stores non-negative integers as unsigned, so ordinary positive values arrive
        // here. The comparison is made in 64 bits before narrowing, which keeps large values from
        // wrapping.
        case json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(u);
        }
        case json::value_t::number_float: {
            // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. NaN and the range limits must
            // be handled before the cast, since converting an out-of-range double to an integer is
            // undefined behaviour.
            const double d = std::trunc(v.get<double>());
            if (std::isnan(d)) return 0;
            if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
            if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
            return static_cast<std::int32_t>(d);
        }
        case json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case json::value_t::string:
            return leadingInteger(v.get_ref<const std::string&>());
        // Null, arrays and objects end here, and callers treat nullopt as "leave this value out".
        default:
            return std::nullopt;
    }
}

// The 32-bit argument limits the latest date to 2038-01-19 03:14:07 UTC; larger inputs were
// already clamped to that second by calendarIntegerValue.
std::chrono::system_clock::time_point calendarDate(std::int32_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string calendarDateDescription(std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    // gmtime_r fills this local struct rather than shared storage, and its UTC result is what
    // makes the literal +0000 in the format true.
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "(invalid date)";
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string(buffer, n);
}

}  // namespace vlm::detail

using namespace vlm::detail;

bool VLMMRAIDCalendarRepeatRule::fillWithJSON(std::string_view text) {
    auto object = calendarJSONObject(text);
    return object && fillWithDictionary(*object);
}

bool VLMMRAIDCalendarRepeatRule::fillWithDictionary(const json& d) {
    if (!d.is_object()) return false;
    const json* v = nullptr;
    // A frequency that is present but not a text is reset to none, which makes the whole rule
    // invalid.
    if ((v = member(d, "frequency")))
        frequency_ = v->is_string() ? frequencyFromString(v->get_ref<const std::string&>()) : FrequencyNone;
    if ((v = member(d, "interval")))
        if (auto i = calendarIntegerValue(*v)) interval_ = *i;
    if ((v = member(d, "expires")))
        if (auto i = calendarIntegerValue(*v)) expires_ = calendarDate(*i);
    // The dates are gathered aside and replace the old list as a whole. An element such as "abc"
    // is not skipped: it reads as 0, becomes time 0 and makes the rule invalid.
    if ((v = member(d, "exceptionDates")) && v->is_array()) {
        DateList dates;
        for (const auto& element : *v)
            if (auto i = calendarIntegerValue(element)) dates.push_back(calendarDate(*i));
        exceptionDates_ = std::move(dates);
    }
    struct ListKey {
        const char* key;
        std::optional<IntegerList> VLMMRAIDCalendarRepeatRule::*field;
    };
    // Each entry ties a JSON key to the member it fills, so the loop below treats all the lists
    // alike.
    static constexpr ListKey kLists[] = {
        {"daysInWeek", &VLMMRAIDCalendarRepeatRule::daysInWeek_},
        {"daysInMonth", &VLMMRAIDCalendarRepeatRule::daysInMonth_},
        {"daysInYear", &VLMMRAIDCalendarRepeatRule::daysInYear_},
        {"weeksInMonth", &VLMMRAIDCalendarRepeatRule::weeksInMonth_},
        {"monthsInYear", &VLMMRAIDCalendarRepeatRule::monthsInYear_},
    };
    for (const auto& list : kLists)
        if ((v = member(d, list.key)))
            if (auto values = integerList(*v)) this->*list.field = std::move(values);
    return isValid();
}

// Only the frequency and the dates decide validity; the interval and the day, week and month lists
// are stored as read.
bool VLMMRAIDCalendarRepeatRule::isValid() const {
    if (frequency_ == FrequencyNone) return false;
    // Exactly time 0 is refused, the value a text without digits yields; an end of -1, one second
    // before 1970, passes.
    if (expires_ && expires_->time_since_epoch().count() == 0) return false;
    return isValidExceptionDates();
}

bool VLMMRAIDCalendarRepeatRule::isValidExceptionDates() const {
    if (!exceptionDates_) return true;
    for (const auto& date : *exceptionDates_)
        if (date.time_since_epoch().count() == 0) return false;
    return true;
}

std::int32_t VLMMRAIDCalendarRepeatRule::frequencyFromString(std::string_view text) {
    if (equalsIgnoringCase(text, "daily")) return FrequencyDaily;
    if (equalsIgnoringCase(text, "weekly")) return FrequencyWeekly;
    if (equalsIgnoringCase(text, "monthly")) return FrequencyMonthly;
    if (equalsIgnoringCase(text, "yearly")) return FrequencyYearly;
    return FrequencyNone;
}

// Frequency prints as its number, so a default rule begins
// "frequency:0/interval:1/expires:(null)". The last label, "monthInYears", differs from the JSON
// key "monthsInYear".
std::string VLMMRAIDCalendarRepeatRule::description() const {
    return "frequency:" + std::to_string(frequency_) + "/interval:" + std::to_string(interval_) +
           "/expires:" + (expires_ ? calendarDateDescription(*expires_) : std::string("(null)")) +
           "/exceptionDates:" + dateListDescription(exceptionDates_) +
           "/daysInWeek:" + integerListDescription(daysInWeek_) +
           "/daysInMonth:" + integerListDescription(daysInMonth_) +
           "/daysInYear:" + integerListDescription(daysInYear_) +
           "/weeksInMonth:" + integerListDescription(weeksInMonth_) +
           "/monthInYears:" + integerListDescription(monthsInYear_);
}

// An absent list differs from an empty one, and element order counts: [1, 2] does not equal [2,
// 1].
bool VLMMRAIDCalendarRepeatRule::isEqualToCalendarRepeatRule(const VLMMRAIDCalendarRepeatRule& o) const {
    return frequency_ == o.frequency_ && interval_ == o.interval_ && expires_ == o.expires_ &&
           exceptionDates_ == o.exceptionDates_ && daysInWeek_ == o.daysInWeek_ &&
           daysInMonth_ == o.daysInMonth_ && daysInYear_ == o.daysInYear_ &&
           weeksInMonth_ == o.weeksInMonth_ && monthsInYear_ == o.monthsInYear_;
}
