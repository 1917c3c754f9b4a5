/*
 * Turns a load script, one JSON object per line, into a list of actions, and carries some of them
 * over to the ad view's terms. Text goes from readLoadScript to parseLoadScript, which hands each
 * line to parseAction and then asks unplayable whether the chosen page kind can run the result.
 * The first bad line ends the whole parse with a UsageError, so a script is either accepted
 * entirely or not at all. The later functions take actions already checked here and do not
 * validate them again.
 */
#include "LoadScript.h"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Options.h"
#include "lib/display/VLMAdViewController.h"
#include "vlm/VLMAdView.h"
#include "vlm/platform/ui/Button.h"

namespace player {
namespace {

using vlm::platform::NavigationType;

// One table serves both directions: parseAction looks up a name, and navigationTypeName searches
// for a value. It is a function-local static, so it is built on first use and lives until the
// program ends, which navigationTypeName relies on when it hands out pointers to the keys.
const std::map<std::string, NavigationType>& navigationTypes() {
    static const std::map<std::string, NavigationType> types = {
        {"link", NavigationType::LinkClicked},         {"form", NavigationType::FormSubmitted},
        {"backforward", NavigationType::BackForward},  {"reload", NavigationType::Reload},
        {"resubmit", NavigationType::FormResubmitted}, {"other", NavigationType::Other},
    };
    return types;
}

// Carries only what is wrong with a line. The parsing helpers do not know the script's name or the
// line number, so parseLoadScript catches this and rethrows it as a UsageError with both added.
struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing key makes at() throw nlohmann's own exception, which parseLoadScript would report as
// "not JSON". Callers therefore make sure the key is present first, and only the type is checked
// here.
std::string stringMember(const nlohmann::json& object, const char* key) {
    const auto& value = object.at(key);
    if (!value.is_string()) throw LineError(std::string("\"") + key + "\" must be a string");
    return value.get<std::string>();
}

// Three finite numbers: [x, y, z].
std::vector<double> threeNumbers(const std::string& kind, const nlohmann::json& value, const char* shape) {
    // Built up front because a wrong shape and a wrong element give the same message.
    const std::string message = "\"" + kind + "\" must be " + shape;
    if (!value.is_array() || value.size() != 3) throw LineError(message);
    std::vector<double> numbers;
    for (const auto& n : value) {
        if (!n.is_number() || !std::isfinite(n.get<double>())) throw LineError(message);
        numbers.push_back(n.get<double>());
    }
    return numbers;
}

// Only JSON true and false pass; 0, 1 and "true" are refused rather than converted.
bool boolean(const std::string& kind, const nlohmann::json& value) {
    if (!value.is_boolean()) throw LineError("\"" + kind + "\" must be true or false");
    return value.get<bool>();
}

// One of `choices` (their texts for the message).
std::string choice(const std::string& kind, const nlohmann::json& value,
                   std::initializer_list<const char*> choices, const char* listed) {
    // A value that is not a string skips the loop and ends in the same error as an unlisted word.
    // The match is exact, including case.
    if (value.is_string())
        for (const char* c : choices)
            if (value.get<std::string>() == c) return c;
    throw LineError("\"" + kind + "\" must be " + listed);
}

// Fills in the action for the kinds parseAction does not handle itself. Each branch checks the
// value's shape and sets the one member its kind uses: numbers, flag, text or index.
void parseRichMediaAction(const std::string& kind, const nlohmann::json& value, LoadAction& action) {
    using Kind = LoadAction::Kind;
    if (kind == "accelerate") {
        action.kind = Kind::Accelerate;
        action.numbers = threeNumbers(kind, value, "[x, y, z] in g");
    } else if (kind == "rotation") {
        action.kind = Kind::RotationRate;
        action.numbers = threeNumbers(kind, value, "[x, y, z] in radians per second");
    } else if (kind == "location") {
        action.kind = Kind::Location;
        action.numbers = threeNumbers(kind, value, "[latitude, longitude, accuracy]");
        // The bounds themselves are allowed: [90, -180, 5] passes and [91, 0, 5] does not. The
        // third number, the accuracy, is only required to be finite.
        if (std::fabs(action.numbers[0]) > 90 || std::fabs(action.numbers[1]) > 180)
            throw LineError("\"location\" needs a latitude from -90 to 90 and a longitude from -180 to 180");
    } else if (kind == "heading") {
        // Both 0 and 360 are accepted. Writing the range as a negated "inside" test also turns
        // away a value that compares false with everything.
        if (!value.is_number() || !(value.get<double>() >= 0 && value.get<double>() <= 360))
            throw LineError("\"heading\" must be a number of degrees from 0 to 360");
        action.kind = Kind::Heading;
        action.numbers = {value.get<double>()};
    } else if (kind == "calendarAccess") {
        action.kind = Kind::CalendarAccess;
        action.flag = boolean(kind, value);
    } else if (kind == "calendarEditor") {
        action.kind = Kind::CalendarEditor;
        action.text = choice(kind, value, {"save", "cancel"}, "save or cancel");
    } else if (kind == "alert") {
        // The range is tested on the wider type before index is read as an int. With a 64-bit
        // long, 4294967297 is refused here, whereas narrowing it first would yield 1.
        if (!value.is_number_integer() || value.get<long>() < 0 || value.get<long>() > 100)
            throw LineError("\"alert\" must be a button index from 0 to 100");
        action.kind = Kind::Alert;
        action.index = value.get<int>();
    } else if (kind == "storeProduct") {
        action.kind = Kind::StoreProduct;
        action.text = choice(kind, value, {"loaded", "failed", "finished"}, "loaded, failed or finished");
    } else if (kind == "browser") {
        action.kind = Kind::Browser;
        action.text =
            choice(kind, value, {"close", "safari", "back", "forward"}, "close, safari, back or forward");
    } else if (kind == "canOpen") {
        action.kind = Kind::CanOpen;
        action.flag = boolean(kind, value);
    } else {
        // The last branch has no test of its own and relies on parseAction having refused unknown
        // keys. A new name added to actionKeys without a branch here or there would be read as
        // shouldHandleURL.
        action.kind = Kind::ShouldHandleURL;
        action.flag = boolean(kind, value);
    }
}

// Works in two passes: the first finds the single action key and refuses unknown members, the
// second reads the value according to that kind. Members the line leaves out keep LoadAction's
// defaults.
LoadAction parseAction(const nlohmann::json& line) {
    if (!line.is_object()) throw LineError("not a JSON object");
    LoadAction action;
    if (!line.contains("at") || !line["at"].is_number())
        throw LineError("\"at\" must be a number of seconds");
    action.at = line["at"].get<double>();
    // Zero is allowed. Times are not compared between lines, so an action may carry a smaller time
    // than the one before it.
    if (!(action.at >= 0)) throw LineError("\"at\" must be 0 or more");

    static const std::set<std::string> actionKeys = {"navigate",
                                                     "finish",
                                                     "fail",
                                                     "tap",
                                                     "rotate",
                                                     "call",
                                                     "evaluate",
                                                     "hide",
                                                     "accelerate",
                                                     "rotation",
                                                     "location",
                                                     "heading",
                                                     "calendarAccess",
                                                     "calendarEditor",
                                                     "alert",
                                                     "storeProduct",
                                                     "browser",
                                                     "canOpen",
                                                     "shouldHandleURL",
                                                     "js",
                                                     "screenshot"};
    std::string kind;
    for (const auto& [key, value] : line.items()) {
        // These members qualify an action and are not actions themselves, so they do not count
        // towards the one allowed. Whether each fits the action is checked after the loop, since a
        // qualifier can be visited before the action's key.
        if (key == "at" || key == "type" || key == "arg" || key == "in" || key == "text" ||
            key == "gesture" || key == "crossOrigin" || key == "x" || key == "y")
            continue;
        if (!actionKeys.count(key)) throw LineError("unknown member \"" + key + "\"");
        // nlohmann's default object iterates its keys in sorted order, so the message may not
        // follow the order in the script: {"at": 1, "tap": "close", "hide": true} reports "hide"
        // and then "tap".
        if (!kind.empty()) throw LineError("more than one action (\"" + kind + "\" and \"" + key + "\")");
        kind = key;
    }
    if (kind.empty()) throw LineError("no action");
    if (line.contains("type") && kind != "navigate") throw LineError("\"type\" goes only with \"navigate\"");
    if (line.contains("arg") && kind != "call") throw LineError("\"arg\" goes only with \"call\"");
    if (line.contains("in") && kind != "navigate") throw LineError("\"in\" goes only with \"navigate\"");
    if (line.contains("text")) {
        if (kind != "alert") throw LineError("\"text\" goes only with \"alert\"");
        action.typed = stringMember(line, "text");
    }
    for (const char* key : {"gesture", "crossOrigin"})
        if (line.contains(key) && kind != "navigate")
            throw LineError(std::string("\"") + key + "\" goes only with \"navigate\"");
    for (const char* key : {"x", "y"}) {
        if (!line.contains(key)) continue;
        // The order of the tests matters: line is const, and operator[] on a const object requires
        // the key to exist. Testing kind first guarantees that "tap" is there.
        if (kind != "tap" || !line["tap"].is_string() || line["tap"] != "page")
            throw LineError(std::string("\"") + key + "\" goes only with {\"tap\": \"page\"}");
        if (!line[key].is_number()) throw LineError(std::string("\"") + key + "\" must be a number");
        (key[0] == 'x' ? action.x : action.y) = line[key].get<double>();
    }

    // The key is known to exist because kind was taken from this object's own members.
    const auto& value = line[kind];
    if (kind == "navigate") {
        action.kind = LoadAction::Kind::Navigate;
        action.text = stringMember(line, "navigate");
        if (line.contains("type")) {
            const std::string type = stringMember(line, "type");
            auto it = navigationTypes().find(type);
            if (it == navigationTypes().end()) throw LineError("unknown navigation type \"" + type + "\"");
            action.navigationType = it->second;
        }
        for (const char* key : {"gesture", "crossOrigin"}) {
            if (!line.contains(key)) continue;
            if (!line[key].is_boolean())
                throw LineError(std::string("\"") + key + "\" must be true or false");
            (key[0] == 'g' ? action.gesture : action.crossOrigin) = line[key].get<bool>();
        }
        if (line.contains("in")) {
            const std::string page = stringMember(line, "in");
            // "creative" is accepted but sets nothing, leaving the page at its default, just as
            // when "in" is absent.
            if (page == "expanded")
                action.page = LoadAction::Page::Expanded;
            else if (page == "browser")
                action.page = LoadAction::Page::Browser;
            else if (page != "creative")
                throw LineError("\"in\" must be creative, expanded or browser");
        }
    } else if (kind == "finish") {
        // A JSON number never equals a JSON boolean here, so 1 is refused as well as false.
        if (value != true) throw LineError("\"finish\" must be true");
        action.kind = LoadAction::Kind::Finish;
    } else if (kind == "fail") {
        if (!value.is_number_integer()) throw LineError("\"fail\" must be an error code");
        action.kind = LoadAction::Kind::Fail;
        action.code = value.get<long>();
    } else if (kind == "tap") {
        action.kind = LoadAction::Kind::Tap;
        action.text = stringMember(line, "tap");
        if (action.text != "skip" && action.text != "trigger" && action.text != "close" &&
            action.text != "page")
            throw LineError("\"tap\" must be skip, trigger, close or page");
    } else if (kind == "rotate") {
        if (!value.is_number_integer() || value.get<long>() < 1 || value.get<long>() > 4)
            throw LineError("\"rotate\" must be 1, 2, 3 or 4");
        action.kind = LoadAction::Kind::Rotate;
        action.orientation = value.get<int>();
    } else if (kind == "call") {
        action.kind = LoadAction::Kind::Call;
        action.text = stringMember(line, "call");
        const bool takesArgument =
            action.text == "sendMessageToWebView" || action.text == "executeJavascript";
        if (!takesArgument && action.text != "removeFromSuperview" && action.text != "refresh")
            throw LineError("unknown call \"" + action.text + "\"");
        // One comparison covers both mistakes: "refresh" with an "arg" (false against true) and
        // "executeJavascript" without one (true against false). The message then depends on which
        // side was expected.
        if (takesArgument != line.contains("arg"))
            throw LineError(takesArgument ? "\"" + action.text + "\" needs \"arg\""
                                          : "\"" + action.text + "\" takes no \"arg\"");
        if (takesArgument) action.argument = stringMember(line, "arg");
    } else if (kind == "evaluate") {
        // With both names present, a size of exactly 2 rules out any additional member.
        if (!value.is_object() || !value.contains("match") || !value.contains("result") || value.size() != 2)
            throw LineError("\"evaluate\" must be {\"match\": TEXT, \"result\": TEXT}");
        action.kind = LoadAction::Kind::Evaluate;
        action.text = stringMember(value, "match");
        action.argument = stringMember(value, "result");
        // An empty "result" is allowed; only the text to match has to hold something.
        if (action.text.empty()) throw LineError("\"match\" must not be empty");
    } else if (kind == "js") {
        action.kind = LoadAction::Kind::Js;
        action.text = stringMember(line, "js");
        if (action.text.empty()) throw LineError("\"js\" must not be empty");
    } else if (kind == "screenshot") {
        if (value != true) throw LineError("\"screenshot\" must be true");
        action.kind = LoadAction::Kind::Screenshot;
    } else if (kind == "hide") {
        if (!value.is_boolean()) throw LineError("\"hide\" must be true or false");
        action.kind = LoadAction::Kind::Hide;
        action.hidden = value.get<bool>();
    } else {
        parseRichMediaAction(kind, value, action);
    }
    return action;
}

// Why `action` cannot be played on the page kind given, or null when it can.
const char* unplayable(const LoadAction& action, bool realPage) {
    using Kind = LoadAction::Kind;
    if (!realPage && action.kind == Kind::Js)
        return "\"js\" runs in a real page: it needs --webkit (the headless page runs no script)";
    if (!realPage && action.kind == Kind::Screenshot)
        return "\"screenshot\" needs --webkit (nothing is drawn headless)";
    // Past this point the page is real. Without this return, the switch would refuse navigate,
    // finish, fail and evaluate on the headless page too, where they are playable.
    if (!realPage) return nullptr;
    switch (action.kind) {
        case Kind::Navigate:
        case Kind::Finish:
        case Kind::Fail:
        case Kind::Evaluate:
            // The kind alone decides, so a navigate with "in" set to "expanded" or "browser" is
            // refused on WebKit as well.
            return "the page is real on WebKit: navigate, finish, fail and evaluate do not apply (use "
                   "\"js\" to act in the page)";
        default:
            return nullptr;
    }
}

}  // namespace

// Returns the actions in script order, without sorting them by time. A text with no actions gives
// an empty list, not an error.
std::vector<LoadAction> parseLoadScript(const std::string& text, const std::string& name, bool realPage) {
    std::vector<LoadAction> actions;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Blank lines are skipped after being counted, so reported numbers match what an editor
        // shows. The carriage return is in the set so that an empty line with Windows line endings
        // also counts as blank.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            actions.push_back(parseAction(nlohmann::json::parse(line)));
            // Thrown inside the try so that this refusal gets the script's name and line number
            // like any other. The action already added does not matter, because the exception
            // discards the whole list.
            if (const char* why = unplayable(actions.back(), realPage)) throw LineError(why);
        } catch (const nlohmann::json::exception& e) {
            throw UsageError("script " + name + " line " + std::to_string(number) + ": not JSON (" +
                             e.what() + ")");
        } catch (const LineError& e) {
            throw UsageError("script " + name + " line " + std::to_string(number) + ": " + e.what());
        }
    }
    return actions;
}

std::vector<LoadAction> readLoadScript(const std::string& path, bool realPage) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the script " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parseLoadScript(text.str(), path, realPage);
}

// The pointer refers to a key in the static table, so it stays valid after the return. The loop
// must bind by reference for this to hold: a copied name would be destroyed with the loop.
const char* navigationTypeName(NavigationType type) {
    for (const auto& [name, value] : navigationTypes())
        if (value == type) return name.c_str();
    return "other";
}

// Expects a Call action from parseAction, which admits just four names. The final branch depends
// on that and treats any remaining text as executeJavascript.
void performHostCall(const LoadAction& action, VLMAdView& view) {
    if (action.text == "removeFromSuperview")
        view.removeFromSuperview();
    else if (action.text == "refresh")
        view.refresh();
    else if (action.text == "sendMessageToWebView")
        view.sendMessageToWebView(action.argument);
    else
        view.executeJavascript(action.argument);
}

// The script gives a single address, which fills both of the first two members. The script states
// crossOrigin while the navigation holds its opposite, so "crossOrigin": true becomes
// fromPageOrigin false.
vlm::platform::NavigationAction navigationActionOf(const LoadAction& action) {
    vlm::platform::NavigationAction navigation{action.text, action.text, action.navigationType};
    navigation.userGesture = action.gesture;
    navigation.fromPageOrigin = !action.crossOrigin;
    return navigation;
}

// Finds the button for a skip, trigger or close tap, and may return null. Any other text, "page"
// included, ends at the close button, so a tap on the page has to be told apart before calling
// this.
std::shared_ptr<vlm::platform::Button> tapTarget(const LoadAction& action, VLMAdView& view) {
    if (action.text == "skip") return view.skipButton();
    if (action.text == "trigger") return view.triggerButton();
    auto controller = view.adViewController();
    if (!controller) return nullptr;
    // The close button shown: the second view's while a two-part expand covers the ad.
    if (const auto& second = controller->expandAdView()) {
        // The second view's button is chosen only while it has a superview. If that view has no
        // controller, or its button is missing or detached, the search falls back to the ad's own
        // close button, which is returned without that test.
        if (auto secondController = second->adViewController()) {
            const auto& button = secondController->adCloseButton();
            if (button && button->superview()) return button;
        }
    }
    return controller->adCloseButton();
}

}  // namespace player
