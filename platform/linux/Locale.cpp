/*
 * Builds the ordered list of preferred language codes: a non-empty setting is returned as it
 * stands, otherwise the locale environment variables are read. Names are normalised and added
 * once, so the earliest source decides the position, and "en" stands in when nothing usable is
 * found.
 */
#include "platform/Locale.h"

#include <algorithm>
#include <cstdlib>

#include "vlm/VLMSettings.h"

namespace vlm::platform {

// "de_DE.UTF-8" is cut at the dot and becomes "de-DE"; "C.UTF-8" is cut to "C" and gives an empty
// string.
std::string languageCodeFromLocaleName(const std::string& localeName) {
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

std::vector<std::string> preferredLanguages() {
    if (!vlm::settings().preferredLanguages.empty()) return vlm::settings().preferredLanguages;

    std::vector<std::string> result;
    auto add = [&](const std::string& localeName) {
        auto code = languageCodeFromLocaleName(localeName);
        if (!code.empty() && std::find(result.begin(), result.end(), code) == result.end())
            result.push_back(code);
    };
    // LANGUAGE is a colon-separated priority list, honoured only with a real locale in effect.
    const char* lcAll = std::getenv("LC_ALL");
    const char* lcMessages = std::getenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    // A variable set to "" counts as unset here, so the next one is tried.
    const char* effective = (lcAll && *lcAll) ? lcAll : (lcMessages && *lcMessages) ? lcMessages : lang;
    if (const char* list = std::getenv("LANGUAGE");
        list && *list && effective && !languageCodeFromLocaleName(effective).empty()) {
        std::string all(list);
        std::size_t start = 0;
        // A trailing colon leaves start equal to the size, where substr is still valid; the empty
        // piece is dropped by add.
        while (start <= all.size()) {
            const auto end = all.find(':', start);
            add(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (effective) add(effective);
    if (result.empty()) result.push_back("en");
    return result;
}

}  // namespace vlm::platform
