#pragma once
// The user's preferred languages. Any thread.

#include <string>
#include <vector>

namespace vlm::platform {

// `vlm::settings().preferredLanguages` when set; else read from the environment (LANGUAGE's list,
// then LC_ALL, LC_MESSAGES, LANG), each as a language code with an optional region ("fr",
// "en-GB"); "en" when nothing usable is set (unset, "C" or "POSIX").
std::vector<std::string> preferredLanguages();
// The first of preferredLanguages(), without building the list (the ad call sends only this one).
std::string preferredLanguage();

// "fr_FR.UTF-8@euro" → "fr-FR"; "C", "POSIX" and "" → "".
std::string languageCodeFromLocaleName(const std::string& localeName);

}  // namespace vlm::platform
