#include "platform/SealedContent.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/Digest.h"

namespace vlm::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "vlm-creative://";

struct Table {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> folders;  // token -> canonical folder
};

Table& table() {
    static Table* shared = new Table;
    return *shared;
}

// The folder as it is named once every link is followed (the path itself when it does not exist
// yet: a folder registered before its files are written is still sealed by its own path).
std::string canonicalFolder(std::string_view folderPath) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::path(folderPath), ec);
    if (ec) folder = fs::path(folderPath).lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A process's tokens are salted with random bytes, so a page cannot work out another ad's origin
// from the cache's folder names.
std::string tokenOf(std::string_view folder) {
    static const std::string salt = [] {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += std::to_string(random32()) + ":";
        return bytes;
    }();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const std::uint8_t byte : md5(salt + std::string(folder))) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// Escapes what would end or change a URL's path.
std::string pathEscaped(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~/!$&'()*+,;=:@").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace

std::string sealedFolderURL(std::string_view folderPath) {
    if (folderPath.empty() || folderPath.front() != '/') return "";
    const std::string folder = canonicalFolder(folderPath);
    const std::string token = tokenOf(folder);
    Table& shared = table();
    std::lock_guard lock(shared.mutex);
    shared.folders[token] = folder;
    return std::string(kPrefix) + token + "/";
}

std::string sealedFileURL(std::string_view folderPath, std::string_view absoluteFilePath) {
    const std::string base = sealedFolderURL(folderPath);
    if (base.empty()) return "";
    const std::string folder = canonicalFolder(folderPath) + "/";
    const std::string file = fs::path(absoluteFilePath).lexically_normal().string();
    const std::string plainFolder = fs::path(folderPath).lexically_normal().string();
    std::string relative;
    if (file.rfind(folder, 0) == 0)
        relative = file.substr(folder.size());
    else if (file.rfind(plainFolder + (plainFolder.ends_with('/') ? "" : "/"), 0) == 0)
        relative = file.substr(plainFolder.size() + (plainFolder.ends_with('/') ? 0 : 1));
    else
        return "";
    return base + pathEscaped(relative);
}

bool isSealedURL(std::string_view url) {
    if (url.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
    return true;
}

namespace {

// The token of a sealed URL, lower-cased, and the rest of the URL after the token's "/" (without
// query and fragment); nullopt when the URL is not one of the scheme with a path.
std::optional<std::pair<std::string, std::string_view>> split(std::string_view url) {
    if (!isSealedURL(url)) return std::nullopt;
    std::string_view rest = url.substr(kPrefix.size());
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    std::string token(rest.substr(0, slash));
    for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::make_pair(std::move(token), rest.substr(slash + 1));
}

}  // namespace

bool isSameSealedOrigin(std::string_view a, std::string_view b) {
    const auto first = split(a);
    const auto second = split(b);
    return first && second && first->first == second->first;
}

std::optional<std::string> sealedFilePath(std::string_view url) {
    const auto parts = split(url);
    if (!parts) return std::nullopt;
    const std::string& token = parts->first;
    std::string folder;
    {
        Table& shared = table();
        std::lock_guard lock(shared.mutex);
        const auto found = shared.folders.find(token);
        if (found == shared.folders.end()) return std::nullopt;
        folder = found->second;
    }
    const auto relative = percentDecoded(parts->second);
    if (!relative || relative->empty()) return std::nullopt;
    std::error_code ec;
    // canonical follows every link, so a link inside the folder that points out of it is refused
    // like a "../" would be.
    const fs::path file = fs::canonical(fs::path(folder) / fs::path(*relative), ec);
    if (ec) return std::nullopt;
    const std::string text = file.string();
    if (text.rfind(folder + "/", 0) != 0) return std::nullopt;
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    return text;
}

}  // namespace vlm::platform
