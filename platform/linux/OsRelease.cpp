/*
 * Turns os-release text into a key/value map, line by line. Each line is trimmed, split at its
 * first "=", its key checked and its value unquoted; one that fails a step is skipped without
 * affecting the others.
 */
#include "platform/linux/OsRelease.h"

#include <cctype>

#include "platform/Files.h"

namespace vlm::platform::linux_ {
namespace {

// The casts matter: std::isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool isKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// An empty value gives an empty string, while an unclosed quote gives nullopt, which makes the
// parser drop the line.
std::optional<std::string> unquote(std::string_view v) {
    if (v.empty()) return std::string();
    const char quote = v.front();
    if (quote != '"' && quote != '\'') return std::string(v);
    // A lone quote is both front and back, so the length must be tested too.
    if (v.size() < 2 || v.back() != quote) return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) {
            out.push_back(v[++i]);
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // Without the npos case, end + 1 would wrap to 0 and the last line would repeat forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        if (!isKey(key)) continue;
        // A repeated key keeps its last well-formed value.
        if (auto value = unquote(trim(line.substr(eq + 1)))) values[std::string(key)] = *value;
    }
    return values;
}

std::optional<std::map<std::string, std::string>> readOsRelease() {
    // The first readable file wins, even if it yields no assignments; the two are not merged.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto text = readFile(path)) return parseOsRelease(*text);
    return std::nullopt;
}

}  // namespace vlm::platform::linux_
