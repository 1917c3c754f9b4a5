/*
 * Turns a creative's commands into typed calls on a delegate. registerObservers binds each
 * notification name to a member handler; when the bridge posts one, the handler takes the argument
 * dictionary, converts its texts to URLs, booleans, property records or a calendar event, locks
 * the weak delegate and calls the matching slot. A missing dictionary ends a handler that needs
 * one, and so does a record or event that fails to fill. Close, resize and screen capture read no
 * arguments and go straight to the delegate. The handlers keep nothing between commands; they
 * share only delegate_, and observers_ decides how long they can be called.
 */
#include "lib/mraid/VLMMRAIDController.h"

#include <string_view>

#include "lib/core/VLMLogger.h"
#include "lib/tracking/VLMPixelManager.h"

using vlm::platform::Notification;

namespace {

// The argument dictionary of `command` in the notification, or nullopt.
std::optional<VLMMRAIDBridge::Arguments> argumentsOf(const Notification& notification, const char* command) {
    // The dictionary is looked up under the command's own name, so the literal a handler passes
    // must match the command its notification stands for; otherwise the handler finds nothing and
    // returns silently.
    return notification.value<VLMMRAIDBridge::Arguments>(command);
}

// Returns a copy of the text. An absent name gives nullopt, while a name with an empty text gives
// an empty string, so callers that need real text test for both.
std::optional<std::string> argument(const VLMMRAIDBridge::Arguments& arguments, const char* name) {
    auto it = arguments.find(name);
    if (it == arguments.end()) return std::nullopt;
    return it->second;
}

// A URL of the text; nullopt for an empty text or one that is not a URL.
std::optional<VLMURL> URLFromText(std::string_view text) {
    // Settled here, so that the parser is only asked about text with at least one character.
    if (text.empty()) return std::nullopt;
    return VLMURL::parse(text);
}

// The result is a view into the caller's text and is valid only as long as that text. For a tab, a
// space, "ab" and a space, first is 2 and last is 3, so two characters from index 2 are kept.
std::string_view trimmedOfSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A text that is empty or all blanks has no first character to keep. Without this return,
    // substr would be given npos as its start and throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Only the exact text "true" counts. "TRUE", "1", an empty text and an absent argument all give
// false, so a caller cannot tell a refusal from a missing argument.
bool isTrue(const VLMMRAIDBridge::Arguments& arguments, const char* name) {
    auto value = argument(arguments, name);
    return value && *value == "true";
}

}  // namespace

VLMMRAIDController::VLMMRAIDController(std::weak_ptr<VLMMRAIDControllerDelegate> delegate,
                                       const VLMMRAIDBridge& bridge)
    : delegate_(std::move(delegate)) {
    // The delegate is already stored at this point, so a command that arrives as soon as the
    // observers exist finds it.
    registerObservers(bridge);
}

VLMMRAIDController::~VLMMRAIDController() {
    // The observers' callbacks hold a bare pointer to this object, so they have to go while
    // delegate_ and the rest of the object still exist.
    unregisterObservers();
}

// Appends to observers_ without clearing it or looking for earlier entries. Registering the same
// bridge twice therefore adds a second set of observers; to move to another bridge, call
// unregisterObservers first.
void VLMMRAIDController::registerObservers(const VLMMRAIDBridge& bridge) {
    auto& center = bridge.notificationCenter();
    // The bridge's address serves as its identity for the sender filter.
    const void* sender = &bridge;
    // The handlers may end this dispatcher's life (a close that removes the ad view); each one
    // touches nothing of it after calling the delegate. The observers go with the dispatcher.
    auto observe = [&](const char* name, void (VLMMRAIDController::*handler)(const Notification&)) {
        // The observer is kept because its lifetime is that of the registration. The callback
        // copies the member pointer, so it does not depend on the local names here once this
        // method has returned.
        observers_.push_back(center.addObserver(
            name, sender, [this, handler](const Notification& n) { (this->*handler)(n); }));
    };
    // A new command needs a line here besides its handler. Handlers share one signature because
    // observe takes a single member pointer type, which is why those without arguments still
    // accept a notification.
    observe(VLMMRAIDOpenNotification, &VLMMRAIDController::MRAIDOpenEvent);
    observe(VLMMRAIDPlayVideoNotification, &VLMMRAIDController::MRAIDPlayVideoEvent);
    observe(VLMMRAIDCloseNotification, &VLMMRAIDController::MRAIDCloseEvent);
    observe(VLMMRAIDExpandNotification, &VLMMRAIDController::MRAIDExpandEvent);
    observe(VLMMRAIDResizeNotification, &VLMMRAIDController::MRAIDResizeEvent);
    observe(VLMMRAIDSetExpandPropertiesNotification, &VLMMRAIDController::MRAIDSetExpandPropertiesEvent);
    observe(VLMMRAIDUseCustomCloseNotification, &VLMMRAIDController::MRAIDUseCustomCloseEvent);
    observe(VLMMRAIDSetResizePropertiesNotification, &VLMMRAIDController::MRAIDSetResizePropertiesEvent);
    observe(VLMMRAIDSetOrientationPropertiesNotification,
            &VLMMRAIDController::MRAIDSetOrientationPropertiesEvent);
    observe(VLMMRAIDSetGPSUpdateStateNotification, &VLMMRAIDController::MRAIDSetGPSUpdateStateEvent);
    observe(VLMMRAIDSetHeadingUpdateStateNotification, &VLMMRAIDController::MRAIDSetHeadingUpdateStateEvent);
    observe(VLMMRAIDSetTiltUpdateStateNotification, &VLMMRAIDController::MRAIDSetTiltUpdateStateEvent);
    observe(VLMMRAIDSetShakeUpdateStateNotification, &VLMMRAIDController::MRAIDSetShakeUpdateStateEvent);
    observe(VLMMRAIDCreateCalendarEventNotification, &VLMMRAIDController::MRAIDCreateCalendarEvent);
    observe(VLMMRAIDCallPixelNotification, &VLMMRAIDController::MRAIDCallPixel);
    observe(VLMMRAIDSendMessageNotification, &VLMMRAIDController::MRAIDSendMessage);
    observe(VLMMRAIDRequestScreenCaptureNotification, &VLMMRAIDController::MRAIDRequestScreenCapture);
}

void VLMMRAIDController::unregisterObservers() {
    // Destroying the observers is what ends the registrations; calling this again on an empty
    // vector does nothing.
    observers_.clear();
}

// Each handler keeps the delegate object alive for its call: the slot may end the ad view
// controller that owns it.

void VLMMRAIDController::MRAIDOpenEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "open");
    if (!arguments) return;
    // Kept as one expression on purpose: the trimmed view points into the temporary string from
    // value_or, which lives only until the end of the statement. An absent, blank or unparsable
    // "url" becomes nullopt, and the delegate is still called with it.
    auto url = URLFromText(trimmedOfSpacesAndTabs(argument(*arguments, "url").value_or("")));
    // The delegate is looked up anew for each command, so one set through setDelegate gets the
    // next command, and one already destroyed makes the command a no-op.
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDOpenModalViewURL) delegate->MRAIDOpenModalViewURL(url);
}

void VLMMRAIDController::MRAIDPlayVideoEvent(const Notification& notification) {
    // The video's URL goes where an opened URL goes (the in-app browser plays it, or the player
    // outside the application does).
    auto arguments = argumentsOf(notification, "playVideo");
    if (!arguments) return;
    // Same trimming and same nullopt result as for an open, since both end in the same delegate
    // slot.
    auto url = URLFromText(trimmedOfSpacesAndTabs(argument(*arguments, "url").value_or("")));
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDOpenModalViewURL) delegate->MRAIDOpenModalViewURL(url);
}

// Reads nothing from the notification, so a close gets through even when it carries no dictionary.
void VLMMRAIDController::MRAIDCloseEvent(const Notification&) {
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDClose) delegate->MRAIDClose();
}

void VLMMRAIDController::MRAIDExpandEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "expand");
    if (!arguments) return;
    std::optional<VLMURL> url;
    // An absent "url" leaves the optional empty, and so does an empty or unparsable one; the
    // delegate sees no difference. The text is parsed as it stands, without trimming.
    if (auto text = argument(*arguments, "url")) url = URLFromText(*text);
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDExpandWithURL) delegate->MRAIDExpandWithURL(url);
}

void VLMMRAIDController::MRAIDResizeEvent(const Notification&) {
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDResize) delegate->MRAIDResize();
}

void VLMMRAIDController::MRAIDSetExpandPropertiesEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setExpandProperties");
    if (!arguments) return;
    // A new record for each command: keys left out of this command take the defaults, not the
    // values of an earlier command.
    VLMMRAIDExpandProperties properties;
    // One bad value rejects the whole command, so the delegate keeps whatever properties it was
    // given before.
    if (!properties.fillWithDictionary(*arguments)) {
        VLM_LOG_DEBUG("MRAID setExpandProperties method called with invalid parameters!");
        return;
    }
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetExpandProperties) delegate->MRAIDSetExpandProperties(properties);
}

void VLMMRAIDController::MRAIDUseCustomCloseEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "useCustomClose");
    if (!arguments) return;
    // An absent "customClose" reads as false and is still passed on, so such a command turns the
    // custom close off.
    const bool useCustomClose = isTrue(*arguments, "customClose");
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDUseCustomClose) delegate->MRAIDUseCustomClose(useCustomClose);
}

void VLMMRAIDController::MRAIDSetResizePropertiesEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setResizeProperties");
    if (!arguments) return;
    // Filled from this command alone; nothing carries over from an earlier one.
    VLMMRAIDResizeProperties properties;
    if (!properties.fillWithDictionary(*arguments)) {
        VLM_LOG_DEBUG("MRAID setResizeProperties method called with invalid parameters!");
        return;
    }
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetResizeProperties) delegate->MRAIDSetResizeProperties(properties);
}

void VLMMRAIDController::MRAIDSetOrientationPropertiesEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setOrientationProperties");
    if (!arguments) return;
    VLMMRAIDOrientationProperties properties;
    // As with the other property commands, a rejected dictionary is logged and the delegate is not
    // called.
    if (!properties.fillWithDictionary(*arguments)) {
        VLM_LOG_DEBUG("MRAID setOrientationProperties method called with invalid parameters!");
        return;
    }
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetOrientationProperties)
        delegate->MRAIDSetOrientationProperties(properties);
}

void VLMMRAIDController::MRAIDSetGPSUpdateStateEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setGPSUpdateState");
    if (!arguments) return;
    // The four sensor commands share this shape: "enabled" with the text "true" passes true, and
    // anything else, even an absent argument, passes false.
    const bool enabled = isTrue(*arguments, "enabled");
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetGPSUpdateState) delegate->MRAIDSetGPSUpdateState(enabled);
}

void VLMMRAIDController::MRAIDSetHeadingUpdateStateEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setHeadingUpdateState");
    if (!arguments) return;
    const bool enabled = isTrue(*arguments, "enabled");
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetHeadingUpdateState) delegate->MRAIDSetHeadingUpdateState(enabled);
}

void VLMMRAIDController::MRAIDSetTiltUpdateStateEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setTiltUpdateState");
    if (!arguments) return;
    const bool enabled = isTrue(*arguments, "enabled");
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetTiltUpdateState) delegate->MRAIDSetTiltUpdateState(enabled);
}

void VLMMRAIDController::MRAIDSetShakeUpdateStateEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "setShakeUpdateState");
    if (!arguments) return;
    const bool enabled = isTrue(*arguments, "enabled");
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSetShakeUpdateState) delegate->MRAIDSetShakeUpdateState(enabled);
}

void VLMMRAIDController::MRAIDCreateCalendarEvent(const Notification& notification) {
    auto arguments = argumentsOf(notification, "createCalendarEvent");
    if (!arguments) return;
    auto parameter = argument(*arguments, "parameter");
    // The whole event travels as one JSON text in "parameter"; without it there is nothing to
    // parse.
    if (!parameter) return;
    VLMMRAIDCalendarEvent event;
    // A text that cannot fill the event drops the command before the delegate is asked, here
    // without a log line.
    if (!event.fillWithJSON(*parameter)) return;
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDCreateCalendarEvent) delegate->MRAIDCreateCalendarEvent(event);
}

// The one handler that never uses the delegate, so pixels are called even after the delegate is
// gone.
void VLMMRAIDController::MRAIDCallPixel(const Notification& notification) {
    auto arguments = argumentsOf(notification, "callPixel");
    if (!arguments) return;
    auto text = argument(*arguments, "url");
    if (!text || text->empty()) return;
    // A non-empty text that is not a URL still reaches the manager, as nullopt.
    VLMPixelManager::sharedInstance().callCountPixelURL(URLFromText(*text));
}

void VLMMRAIDController::MRAIDSendMessage(const Notification& notification) {
    auto arguments = argumentsOf(notification, "sendMessage");
    if (!arguments) return;
    auto message = argument(*arguments, "message");
    // An absent and an empty message are treated alike, which keeps the promise that the delegate
    // receives only non-empty text.
    if (!message || message->empty()) return;
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDSendMessage) delegate->MRAIDSendMessage(*message);
}

// The request carries no arguments; with no delegate, or with an empty slot, it ends here.
void VLMMRAIDController::MRAIDRequestScreenCapture(const Notification&) {
    auto delegate = delegate_.lock();
    if (delegate && delegate->MRAIDRequestScreenCapture) delegate->MRAIDRequestScreenCapture();
}
