// Calendar events proposed by creatives: reading and validating their JSON descriptions.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "lib/mraid/VLMMRAIDCalendarEvent.h"
#include "lib/mraid/VLMMRAIDCalendarRepeatRule.h"

namespace {

using Date = VLMMRAIDCalendarEvent::Date;

// Whole seconds counted from 1970 in UTC; a negative count is a moment before that, so at(-12) is
// twelve seconds earlier.
Date at(long long seconds) {
    return Date(std::chrono::seconds(seconds));
}

// Reading and validity are separate results: a field that could be read stays readable although
// the event as a whole is refused. The row without a description, for example, is invalid but
// still reports its start.
TEST(MRAIDCalendarEvent, ValidityAndReadings) {
    // Rows are filled by position, so a new member belongs at the end. The defaulted members stand
    // for "nothing read", and a row spells out values just as far as the last one it cares about.
    struct Case {
        const char* json;
        bool valid;
        std::optional<Date> start = std::nullopt;
        // The sign picks the field: 1699999000 is a date and lands here, while -900 and "0" are
        // offsets and land in relativeReminder. The text "NaN" ends up here as the date 0, which
        // makes the event invalid.
        std::optional<Date> reminder = std::nullopt;
        std::optional<std::int32_t> relativeReminder = std::nullopt;
        // Words are matched whatever their case: "CONFIRMED" gives 3, "Pending" 1, "cancelled" 4.
        // An unknown word such as "done" gives 0 and does not make the event invalid; transparency
        // treats the number 7 the same way.
        std::int32_t status = 0;
        std::int32_t transparency = 0;
    };
    // Texts are read as numbers from the front: " -12abc" skips the blank, takes -12 and stops at
    // the letter, and "soon" has no digits and gives 0. A start or end of 0 makes the event
    // invalid, whereas null counts as absent, so start() is then empty instead of at(0).
    const Case cases[] = {
        {R"({"description":"Lunch","start":1700000000})", true, at(1700000000)},
        {R"({"start":1700000000})", false, at(1700000000)},
        {R"({"description":"","start":1700000000})", false, at(1700000000)},
        {R"({"description":"Lunch"})", false},
        {R"({"description":42,"start":1700000000})", false, at(1700000000)},  // not a text: not copied
        {R"({"description":"Lunch","start":"1700000000"})", true, at(1700000000)},
        {R"({"description":"Lunch","start":" -12abc"})", true, at(-12)},
        {R"({"description":"Lunch","start":1700000000.9})", true, at(1700000000)},
        {R"({"description":"Lunch","start":"soon"})", false, at(0)},
        {R"({"description":"Lunch","start":0})", false, at(0)},
        {R"({"description":"Lunch","start":null})", false},
        {R"({"description":"Lunch","start":99999999999})", true, at(2147483647)},  // 32-bit, saturated
        {R"({"description":"Lunch","start":1700000000,"end":0})", false, at(1700000000)},
        {R"({"description":"Lunch","start":1700000000,"end":1700003600})", true, at(1700000000)},
        {R"({"description":"Lunch","start":1700000000,"reminder":-900})", true, at(1700000000), std::nullopt,
         -900},
        {R"({"description":"Lunch","start":1700000000,"reminder":"0"})", true, at(1700000000), std::nullopt,
         0},
        {R"({"description":"Lunch","start":1700000000,"reminder":1699999000})", true, at(1700000000),
         at(1699999000)},
        {R"({"description":"Lunch","start":1700000000,"reminder":"NaN"})", false, at(1700000000), at(0)},
        {R"({"description":"Lunch","start":1700000000,"status":"CONFIRMED"})", true, at(1700000000),
         std::nullopt, std::nullopt, 3},
        {R"({"description":"Lunch","start":1700000000,"status":"Pending","transparency":"OPAQUE"})", true,
         at(1700000000), std::nullopt, std::nullopt, 1, 2},
        {R"({"description":"Lunch","start":1700000000,"status":"cancelled","transparency":"transparent"})",
         true, at(1700000000), std::nullopt, std::nullopt, 4, 1},
        {R"({"description":"Lunch","start":1700000000,"status":"done","transparency":7})", true,
         at(1700000000)},
        // Not a JSON object.
        {R"([{"description":"Lunch","start":1700000000}])", false},
        {R"("Lunch")", false},
        {R"({"description":"Lunch","start":1700000000)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The checks below do not stop the loop when they fail, so the trace is what tells which
        // row a failure belongs to.
        SCOPED_TRACE(c.json);
        // A fresh event for each row, so that a reading from one row cannot hide a missing one in
        // the next.
        VLMMRAIDCalendarEvent event;
        EXPECT_EQ(event.fillWithJSON(c.json), c.valid);
        EXPECT_EQ(event.isValid(), c.valid);
        EXPECT_EQ(event.start(), c.start);
        EXPECT_EQ(event.reminder(), c.reminder);
        EXPECT_EQ(event.relativeReminder(), c.relativeReminder);
        EXPECT_EQ(event.status(), c.status);
        EXPECT_EQ(event.transparency(), c.transparency);
    }
}

TEST(MRAIDCalendarEvent, CopiesTheTexts) {
    VLMMRAIDCalendarEvent event;
    ASSERT_TRUE(event.fillWithJSON(
        R"({"id":"e1","description":"Lunch \"at noon\"","location":"Caf\u00e9","summary":"Bring \n notes",)"
        R"("start":1700000000,"end":1700003600})"));
    EXPECT_EQ(event.ID(), "e1");
    EXPECT_EQ(event.description(), "Lunch \"at noon\"");
    EXPECT_EQ(event.location(), "Caf\u00e9");
    EXPECT_EQ(event.summary(), "Bring \n notes");
    EXPECT_EQ(event.end(), at(1700003600));
    // Without a "recurrence" key there is no rule at all, not a rule with default values.
    EXPECT_EQ(event.recurrence(), std::nullopt);
}

TEST(MRAIDCalendarEvent, Recurrence) {
    // Left open after the colon on purpose: each use appends the value of "recurrence" and the
    // brace that closes the event.
    const std::string base = R"({"description":"Standup","start":1700000000,"recurrence":)";
    {
        VLMMRAIDCalendarEvent event;
        ASSERT_TRUE(event.fillWithJSON(base +
                                       R"({"frequency":"weekly","interval":2,"expires":1800000000,)"
                                       R"("daysInWeek":[1,"3",true,null],"exceptionDates":[1700604800]}})"));
        ASSERT_TRUE(event.recurrence());
        const auto& rule = *event.recurrence();
        EXPECT_EQ(rule.frequency(), VLMMRAIDCalendarRepeatRule::FrequencyWeekly);
        EXPECT_EQ(rule.interval(), 2);
        EXPECT_EQ(rule.expires(), at(1800000000));
        // Elements are converted one by one: 1 stays, the text "3" becomes 3, true counts as 1 and
        // null is skipped, which leaves three entries from four.
        EXPECT_EQ(rule.daysInWeek(), (VLMMRAIDCalendarRepeatRule::IntegerList{1, 3, 1}));
        EXPECT_EQ(rule.exceptionDates(), (VLMMRAIDCalendarRepeatRule::DateList{at(1700604800)}));
        EXPECT_EQ(rule.daysInMonth(), std::nullopt);
    }
    // A rule that cannot be used is dropped; the event stays valid.
    for (const char* recurrence :
         {R"({"frequency":"hourly"})", R"({"frequency":"DAILY","expires":0})",
          R"({"frequency":"daily","exceptionDates":[0]})", R"({"interval":2})", R"("weekly")", "[]"}) {
        SCOPED_TRACE(recurrence);
        VLMMRAIDCalendarEvent event;
        // Description and start are enough for a valid event, so the result is true although the
        // rule is refused. The refused ones have an unknown or missing frequency, a zero date, or
        // are not a JSON object.
        EXPECT_TRUE(event.fillWithJSON(base + recurrence + "}"));
        EXPECT_EQ(event.recurrence(), std::nullopt);
    }
    // A rule can also be read by itself. Given just a frequency, in any case, it repeats at every
    // single interval.
    VLMMRAIDCalendarRepeatRule defaults;
    EXPECT_TRUE(defaults.fillWithJSON(R"({"frequency":"Monthly"})"));
    EXPECT_EQ(defaults.interval(), 1);
}

// The brackets are balanced and the description and start are good, so depth is the one reason for
// refusal. With 100000 levels, a parser that recursed without a limit could run out of stack.
TEST(MRAIDCalendarEvent, DeepNestingIsRefused) {
    const std::string deep = R"({"description":"Lunch","start":1700000000,"x":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    VLMMRAIDCalendarEvent event;
    EXPECT_FALSE(event.fillWithJSON(deep));
}

TEST(MRAIDCalendarRepeatRule, Equality) {
    VLMMRAIDCalendarRepeatRule a, b;
    EXPECT_EQ(a, b);  // no lists at all
    ASSERT_TRUE(a.fillWithJSON(R"({"frequency":"yearly","weeksInMonth":[1]})"));
    ASSERT_TRUE(b.fillWithJSON(R"({"frequency":"yearly","weeksInMonth":[2]})"));
    EXPECT_FALSE(a == b);
    // Changing the single differing list from 2 to 1 makes the rules equal, which shows that the
    // comparison looks at list contents.
    b.setWeeksInMonth(VLMMRAIDCalendarRepeatRule::IntegerList{1});
    EXPECT_EQ(a, b);
    b.setWeeksInMonth(std::nullopt);
    EXPECT_FALSE(a == b);  // absent is not an empty or other list

    VLMMRAIDCalendarEvent e1, e2;
    const char* json = R"({"description":"Lunch","start":1700000000,"recurrence":{"frequency":"daily"}})";
    ASSERT_TRUE(e1.fillWithJSON(json));
    ASSERT_TRUE(e2.fillWithJSON(json));
    EXPECT_EQ(e1, e2);
    // An offset of 0 is a real value, a reminder at the start itself, and so differs from having
    // no reminder.
    e2.setRelativeReminder(0);
    EXPECT_FALSE(e1 == e2);
}

// The text has a fixed field order, whatever the order in the JSON, with slashes between fields.
// The frequency appears as its number, dates in UTC (1388620800 is one day after 1388534400),
// lists with one element per line, and absent lists as (null).
TEST(MRAIDCalendarRepeatRule, Description) {
    VLMMRAIDCalendarRepeatRule rule;
    ASSERT_TRUE(rule.fillWithJSON(
        R"({"frequency":"weekly","interval":2,"expires":1388534400,"exceptionDates":[1388620800],)"
        R"("daysInWeek":[1,3]})"));
    EXPECT_EQ(rule.description(),
              "frequency:2/interval:2/expires:2014-01-01 00:00:00 +0000/exceptionDates:(\n"
              "    \"2014-01-02 00:00:00 +0000\"\n)/daysInWeek:(\n    1,\n    3\n)/daysInMonth:(null)/"
              "daysInYear:(null)/weeksInMonth:(null)/monthInYears:(null)");
}

}  // namespace
