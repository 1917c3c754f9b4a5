#include "platform/Locale.h"

#include <unistd.h>  // environ

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

namespace {

// Calls `add` with each locale name of the environment, most preferred first, until it returns
// true: LANGUAGE's entries (a colon-separated priority list, honoured only with a real locale in
// effect), then the effective locale (LC_ALL, LC_MESSAGES, LANG).
template <typename Add>
void forEachEnvironmentLocale(Add add) {
    // The four variables in one pass over the environment (what getenv finds: the first entry of
    // each name); the ad call reads them at every call.
    const char* lcAll = nullptr;
    const char* lcMessages = nullptr;
    const char* lang = nullptr;
    const char* language = nullptr;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        if (text[0] != 'L') continue;
        const auto take = [text](std::string_view name, const char*& value) {
            if (!value && std::strncmp(text, name.data(), name.size()) == 0 && text[name.size()] == '=')
                value = text + name.size() + 1;
        };
        take("LC_ALL", lcAll);
        take("LC_MESSAGES", lcMessages);
        take("LANG", lang);
        take("LANGUAGE", language);
    }
    const char* effective = (lcAll && *lcAll) ? lcAll : (lcMessages && *lcMessages) ? lcMessages : lang;
    if (const char* list = language;
        list && *list && effective && !languageCodeFromLocaleName(effective).empty()) {
        const std::string all(list);
        std::size_t start = 0;
        while (start <= all.size()) {
            const auto end = all.find(':', start);
            if (add(all.substr(start, end == std::string::npos ? std::string::npos : end - start))) return;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (effective) add(effective);
}

}  // namespace

std::vector<std::string> preferredLanguages() {
    if (!vlm::settings().preferredLanguages.empty()) return vlm::settings().preferredLanguages;

    std::vector<std::string> result;
    forEachEnvironmentLocale([&](const std::string& localeName) {
        auto code = languageCodeFromLocaleName(localeName);
        if (!code.empty() && std::find(result.begin(), result.end(), code) == result.end())
            result.push_back(std::move(code));
        return false;
    });
    if (result.empty()) result.push_back("en");
    return result;
}

std::string preferredLanguage() {
    if (!vlm::settings().preferredLanguages.empty()) return vlm::settings().preferredLanguages.front();

    std::string first;
    forEachEnvironmentLocale([&](const std::string& localeName) {
        first = languageCodeFromLocaleName(localeName);
        return !first.empty();
    });
    if (first.empty()) first = "en";
    return first;
}

}  // namespace vlm::platform
