/*
 * Fills an event record from JSON and reports whether the result is usable. Text is turned into an
 * object first, then both entry points share one reading path that ends in the validity test.
 * Values go straight into the members, so a key missing from the object leaves the earlier value
 * standing, and a false answer can come with a partly filled record.
 */
#include "lib/mraid/VLMMRAIDCalendarEvent.h"

using json = nlohmann::json;
using namespace vlm::detail;

namespace {

// The pointer refers into d and lasts only while d is alive and unchanged. A key holding JSON null
// still gives a pointer; null means the key is absent.
const json* member(const json& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

// An absent date answers false, which is how isValid lets the end and reminder stay unset.
bool isTimeZero(const std::optional<VLMMRAIDCalendarEvent::Date>& date) {
    return date && date->time_since_epoch().count() == 0;
}

}  // namespace

bool VLMMRAIDCalendarEvent::fillWithJSON(std::string_view text) {
    auto object = calendarJSONObject(text);
    return object && fillWithDictionary(*object);
}

bool VLMMRAIDCalendarEvent::fillWithDictionary(const json& d) {
    if (!d.is_object()) return false;
    const json* v = nullptr;

    struct TextKey {
        const char* key;
        std::optional<std::string> VLMMRAIDCalendarEvent::*field;
    };
    static constexpr TextKey kTexts[] = {
        {"id", &VLMMRAIDCalendarEvent::ID_},
        {"description", &VLMMRAIDCalendarEvent::description_},
        {"location", &VLMMRAIDCalendarEvent::location_},
        {"summary", &VLMMRAIDCalendarEvent::summary_},
    };
    for (const auto& text : kTexts)
        if ((v = member(d, text.key)) && v->is_string()) this->*text.field = v->get<std::string>();

    // A text without leading digits, such as "soon", reads as 0 and so becomes time 0, which
    // isValid refuses; an array or null leaves start_ as it was.
    if ((v = member(d, "start")))
        if (auto seconds = calendarIntegerValue(*v)) start_ = calendarDate(*seconds);
    if ((v = member(d, "end")))
        if (auto seconds = calendarIntegerValue(*v)) end_ = calendarDate(*seconds);

    // Unlike the text fields above, a present key of the wrong type resets the field instead of
    // leaving it alone.
    if ((v = member(d, "status")))
        status_ = v->is_string() ? statusFromString(v->get_ref<const std::string&>()) : StatusNone;
    if ((v = member(d, "transparency")))
        transparency_ =
            v->is_string() ? transparencyFromString(v->get_ref<const std::string&>()) : TransparencyNone;

    // Read into a fresh rule so that a failed reading cannot disturb a recurrence already held.
    if ((v = member(d, "recurrence"))) {
        VLMMRAIDCalendarRepeatRule rule;
        if (rule.fillWithDictionary(*v)) recurrence_ = std::move(rule);
    }

    if ((v = member(d, "reminder"))) {
        if (auto seconds = calendarIntegerValue(*v)) {
            // "NaN" reads as 0 but names no offset: it becomes the absolute date of time 0, which
            // the validity test then refuses.
            const bool isNaNText = v->is_string() && v->get_ref<const std::string&>() == "NaN";
            // -3600 is stored as an offset of one hour before the start and 0 as the start itself,
            // while 1 is already an absolute date. The comparison with "NaN" is case-sensitive, so
            // "nan" becomes offset 0.
            if (*seconds < 1 && !isNaNText)
                relativeReminder_ = *seconds;
            else
                reminder_ = calendarDate(*seconds);
        }
    }
    return isValid();
}

bool VLMMRAIDCalendarEvent::isValid() const {
    if (!description_ || description_->empty()) return false;
    if (!start_ || isTimeZero(start_)) return false;
    if (isTimeZero(end_)) return false;
    if (isTimeZero(reminder_)) return false;
    return true;
}

std::int32_t VLMMRAIDCalendarEvent::statusFromString(std::string_view text) {
    if (equalsIgnoringCase(text, "pending")) return StatusPending;
    if (equalsIgnoringCase(text, "tentative")) return StatusTentative;
    if (equalsIgnoringCase(text, "confirmed")) return StatusConfirmed;
    if (equalsIgnoringCase(text, "cancelled")) return StatusCancelled;
    return StatusNone;
}

std::int32_t VLMMRAIDCalendarEvent::transparencyFromString(std::string_view text) {
    if (equalsIgnoringCase(text, "transparent")) return TransparencyTransparent;
    if (equalsIgnoringCase(text, "opaque")) return TransparencyOpaque;
    return TransparencyNone;
}

bool VLMMRAIDCalendarEvent::isEqualToCalendarEvent(const VLMMRAIDCalendarEvent& o) const {
    return ID_ == o.ID_ && description_ == o.description_ && location_ == o.location_ &&
           summary_ == o.summary_ && start_ == o.start_ && end_ == o.end_ && status_ == o.status_ &&
           transparency_ == o.transparency_ && recurrence_ == o.recurrence_ && reminder_ == o.reminder_ &&
           relativeReminder_ == o.relativeReminder_;
}
