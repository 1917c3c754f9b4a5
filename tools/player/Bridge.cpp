// vlm-player bridge: what the rich-media bridge makes of the URLs a creative navigates to. Each URL
// gives one JSON line:
//   {"url": ..., "handled": true|false, "notification": name|null, "arguments": {...},
//    "error": {"code": ..., "message": ...}|null}
// "arguments" is the command's argument dictionary ({} when the notification has none); the legacy
// progress event adds "progress". The command exits 0 whatever the bridge answered.

#include "Bridge.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "Common.h"
#include "Options.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "vlm/platform/NotificationCenter.h"

namespace player {

int runBridge(const std::vector<std::string>& args) {
    CommonOptions common;
    Options options;
    addCommonOptions(options, common);
    std::vector<std::string> urls;
    options.positional([&](const std::string& url) { urls.push_back(url); });
    options.parse(args);
    if (urls.empty()) throw UsageError("bridge needs at least one URL");
    applyCommonOptions(common);

    // A centre of its own: only this bridge's notifications are heard, and nothing else in the
    // process reacts to them.
    vlm::platform::NotificationCenter center;
    VLMMRAIDBridge bridge(center);
    std::optional<vlm::platform::Notification> posted;
    std::vector<vlm::platform::NotificationObserver> observers;
    for (const char* name : VLMMRAIDBridge::notificationNames())
        observers.push_back(
            center.addObserver(name, &bridge, [&](const vlm::platform::Notification& n) { posted = n; }));

    for (const auto& url : urls) {
        posted.reset();
        VLMError error;
        const bool handled = bridge.processEvent(url, &error);

        nlohmann::ordered_json line;
        line["url"] = url;
        line["handled"] = handled;
        line["notification"] = posted ? nlohmann::ordered_json(posted->name) : nlohmann::ordered_json();
        nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
        if (posted) {
            for (const auto& [key, value] : posted->userInfo)
                if (const auto* dictionary = std::any_cast<VLMMRAIDBridge::Arguments>(&value))
                    for (const auto& [name, text] : *dictionary) arguments[name] = text;
        }
        line["arguments"] = arguments;
        if (posted)
            if (auto progress = posted->value<std::string>(kMRAIDBridgeProgressKey))
                line["progress"] = *progress;
        line["error"] =
            error.domain().empty()
                ? nlohmann::ordered_json()
                : nlohmann::ordered_json{{"code", error.code()}, {"message", error.localizedDescription()}};
        // Replaced, not thrown: a creative's bytes need not be UTF-8.
        std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    }
    return 0;
}

}  // namespace player
