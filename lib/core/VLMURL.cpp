#include "vlm/VLMURL.h"

#include <uriparser/Uri.h>

#include <array>
#include <charconv>
#include <vector>

#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"

namespace {

// Owns a parsed uriparser structure for the length of one call.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    ~ParsedUri() {
        if (ok) uriFreeUriMembersA(&uri);
    }
    bool parse(std::string_view text) {
        const char* errorPos = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
        return ok;
    }
};

// RFC 3986 character classes, one bit each.
enum : unsigned char {
    kAlpha = 1,
    kDigit = 2,
    kSchemeMark = 4,  // "+" "-" "." (besides letters and digits, in a scheme)
    kUnreserved = 8,  // letters, digits, "-" "." "_" "~"
    kSubDelim = 16,   // "!" "$" "&" "'" "(" ")" "*" "+" "," ";" "="
    kPathMark = 32,   // ":" "@" "/" "?" (besides unreserved and sub-delims, in path, query, fragment)
    kHexDigit = 64,
    kGenDelim = 128,  // ":" "/" "?" "#" "[" "]" "@"
};

constexpr std::array<unsigned char, 256> makeCharClasses() {
    std::array<unsigned char, 256> classes{};
    const auto mark = [&classes](std::string_view chars, unsigned char bits) {
        for (const char c : chars) classes[static_cast<unsigned char>(c)] |= bits;
    };
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kAlpha | kUnreserved;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kAlpha | kUnreserved;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= kDigit | kUnreserved | kHexDigit;
    mark("abcdefABCDEF", kHexDigit);
    mark("+-.", kSchemeMark);
    mark("-._~", kUnreserved);
    mark("!$&'()*+,;=", kSubDelim);
    mark(":@/?", kPathMark);
    mark(":/?#[]@", kGenDelim);
    return classes;
}

constexpr std::array<unsigned char, 256> kCharClasses = makeCharClasses();

bool hasClass(char c, unsigned char bits) {
    return (kCharClasses[static_cast<unsigned char>(c)] & bits) != 0;
}

bool isUnescapedURLByte(unsigned char c) {
    return (kCharClasses[c] & (kUnreserved | kSubDelim | kGenDelim)) != 0;
}

// The path of a checked text, without copying it (none for a URL that has none).
std::string_view pathView(const std::string& text, const auto& range) {
    if (!range.present) return {};
    return std::string_view(text).substr(range.begin, range.end - range.begin);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<VLMURL> VLMURL::parse(std::string_view text) {
    return fromCheckedText(std::string(text));
}

std::optional<VLMURL> VLMURL::parse(std::string_view text, const VLMURL& base) {
    ParsedUri relative, baseUri;
    if (!relative.parse(text) || !baseUri.parse(base.text_)) return std::nullopt;
    // RFC 3986 resolution needs an absolute base; a page without one cannot resolve links.
    if (baseUri.uri.scheme.first == nullptr) return std::nullopt;

    UriUriA resolved{};
    if (uriAddBaseUriExA(&resolved, &relative.uri, &baseUri.uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
        uriFreeUriMembersA(&resolved);
        return std::nullopt;
    }
    int required = 0;
    std::optional<VLMURL> result;
    if (uriToStringCharsRequiredA(&resolved, &required) == URI_SUCCESS) {
        std::vector<char> buffer(static_cast<std::size_t>(required) + 1);
        if (uriToStringA(buffer.data(), &resolved, required + 1, nullptr) == URI_SUCCESS)
            result = fromCheckedText(std::string(buffer.data()));
    }
    uriFreeUriMembersA(&resolved);
    return result;
}

// The common "scheme://host[:port]" form with a plain host (letters, digits, "-", ".", "_", "~"),
// a port of at least one digit, and a path, query and fragment of valid characters and escapes.
// Such a text is always an RFC 3986 URI, and its scheme, host and port are exactly the ranges the
// full parser reports; anything else (user information, IP literals, escapes or sub-delimiters in
// the host, an empty host or port, relative references) is left to the full parser.
bool VLMURL::splitPlainURL() {
    const std::string& t = text_;
    const std::size_t n = t.size();
    if (n == 0 || !hasClass(t[0], kAlpha)) return false;
    std::size_t i = 1;
    while (i < n && hasClass(t[i], kAlpha | kDigit | kSchemeMark)) ++i;
    if (i + 3 >= n || t[i] != ':' || t[i + 1] != '/' || t[i + 2] != '/') return false;
    const std::size_t schemeEnd = i;
    const std::size_t hostBegin = i + 3;
    i = hostBegin;
    while (i < n && hasClass(t[i], kUnreserved)) ++i;
    if (i == hostBegin) return false;
    const std::size_t hostEnd = i;
    Range port;
    if (i < n && t[i] == ':') {
        const std::size_t portBegin = ++i;
        while (i < n && hasClass(t[i], kDigit)) ++i;
        if (i == portBegin) return false;
        port = Range{portBegin, i, true};
    }
    if (i < n && t[i] != '/' && t[i] != '?' && t[i] != '#') return false;
    bool inFragment = false;
    for (; i < n; ++i) {
        const char c = t[i];
        if (hasClass(c, kUnreserved | kSubDelim | kPathMark)) continue;
        if (c == '%' && i + 2 < n && hasClass(t[i + 1], kHexDigit) && hasClass(t[i + 2], kHexDigit)) {
            i += 2;
            continue;
        }
        if (c == '#' && !inFragment) {
            inFragment = true;
            continue;
        }
        return false;
    }
    scheme_ = Range{0, schemeEnd, true};
    host_ = Range{hostBegin, hostEnd, true};
    port_ = port;
    return true;
}

// Checks the text with the RFC 3986 grammar (uriparser, or the shortcut above for plain texts),
// then records where its components sit. The split of path, query and fragment follows the
// grammar's own decomposition (RFC 3986 appendix B), which for a valid reference is exact;
// uriparser supplies host and port, which need the authority's finer grammar (user information,
// IP literals).
std::optional<VLMURL> VLMURL::fromCheckedText(std::string text, bool shortcut) {
    VLMURL url;
    url.text_ = std::move(text);
    const std::string& t = url.text_;
    if (!shortcut || !url.splitPlainURL()) {
        // Parsed in place: the ranges below point into url.text_ itself.
        ParsedUri parsed;
        if (!parsed.parse(t)) return std::nullopt;
        const char* base = t.data();
        const char* end = base + t.size();
        auto rangeOf = [base, end](const UriTextRangeA& r) {
            Range out;
            // uriparser points an empty component (the host of "http:///x") at a static empty text
            // of its own, outside ours: such a range is an empty part, not an offset into the text.
            if (r.first == r.afterLast && r.first != nullptr && (r.first < base || r.first > end)) {
                out.present = true;
                return out;
            }
            if (r.first != nullptr && r.afterLast != nullptr && r.first >= base && r.afterLast <= end &&
                r.first <= r.afterLast) {
                out.begin = static_cast<std::size_t>(r.first - base);
                out.end = static_cast<std::size_t>(r.afterLast - base);
                out.present = true;
            }
            return out;
        };
        url.scheme_ = rangeOf(parsed.uri.scheme);
        const std::size_t afterScheme = url.scheme_.present ? url.scheme_.end + 1 : 0;
        if (t.compare(afterScheme, 2, "//") == 0) {
            url.host_ = rangeOf(parsed.uri.hostText);
            url.port_ = rangeOf(parsed.uri.portText);
        }
    }

    // Where the part that starts at `from` ends: the first "?" or "#" (and "/" after the
    // authority), or the end of the text.
    const auto partEnd = [&t](std::size_t from, bool slashEnds) {
        for (; from < t.size(); ++from) {
            const char c = t[from];
            if (c == '?' || c == '#' || (slashEnds && c == '/')) break;
        }
        return from;
    };
    std::size_t pos = 0;
    if (url.scheme_.present) pos = url.scheme_.end + 1;  // past ":"
    if (t.compare(pos, 2, "//") == 0) pos = partEnd(pos + 2, /*slashEnds=*/true);
    std::size_t pathEnd = partEnd(pos, /*slashEnds=*/false);
    url.path_ = Range{pos, pathEnd, true};
    if (pathEnd < t.size() && t[pathEnd] == '?') {
        std::size_t queryEnd = t.find('#', pathEnd);
        if (queryEnd == std::string::npos) queryEnd = t.size();
        url.query_ = Range{pathEnd + 1, queryEnd, true};
        pathEnd = queryEnd;
    }
    if (pathEnd < t.size() && t[pathEnd] == '#') url.fragment_ = Range{pathEnd + 1, t.size(), true};
    return url;
}

std::string VLMURL::scheme() const {
    return slice(scheme_);
}

std::string VLMURL::resourceSpecifier() const {
    return scheme_.present ? text_.substr(scheme_.end + 1) : text_;
}

std::string VLMURL::host() const {
    return slice(host_);
}

std::optional<int> VLMURL::port() const {
    const std::string text = slice(port_);
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string VLMURL::path() const {
    return slice(path_);
}

std::optional<std::string> VLMURL::query() const {
    if (!query_.present) return std::nullopt;
    return slice(query_);
}

std::optional<std::string> VLMURL::fragment() const {
    if (!fragment_.present) return std::nullopt;
    return slice(fragment_);
}

std::string VLMURL::lastPathComponent() const {
    const std::string_view p = pathView(text_, path_);
    if (p.empty()) return {};
    const std::size_t last = p.find_last_not_of('/');
    if (last == std::string_view::npos) return "/";
    const std::size_t slash = p.rfind('/', last);
    const std::string_view raw = p.substr(slash == std::string_view::npos ? 0 : slash + 1,
                                          slash == std::string_view::npos ? last + 1 : last - slash);
    // Without escapes there is nothing to decode: the component is given as written, as it is
    // when its escapes do not decode (rather than lost).
    if (raw.find('%') == std::string_view::npos) return std::string(raw);
    auto decoded = vlm::detail::percentUnescape(raw);
    return decoded ? std::move(*decoded) : std::string(raw);
}

std::string VLMURL::pathExtension() const {
    const std::string component = lastPathComponent();
    const std::size_t dot = component.rfind('.');
    if (dot == std::string::npos || component == "/") return {};
    return component.substr(dot + 1);
}

VLMURL VLMURL::byDeletingLastPathComponent() const {
    const std::string_view prefix = std::string_view(text_).substr(0, path_.begin);
    const std::string_view p = pathView(text_, path_);
    std::string_view newPath;
    if (!p.empty()) {
        const std::size_t last = p.find_last_not_of('/');
        if (last == std::string_view::npos) {
            newPath = p.substr(0, 1);  // the root stays the root
        } else {
            const std::size_t slash = p.rfind('/', last);
            newPath = slash == std::string_view::npos ? (prefix.empty() ? "./" : "") : p.substr(0, slash + 1);
        }
    }
    std::string text;
    text.reserve(prefix.size() + newPath.size());
    text.append(prefix).append(newPath);
    auto result = fromCheckedText(std::move(text));
    return result ? std::move(*result) : *this;
}

namespace vlm::detail {

std::optional<VLMURL> parseURL(std::string text) {
    return VLMURL::fromCheckedText(std::move(text));
}

std::optional<VLMURL> parseURLWithFullGrammar(std::string_view text) {
    return VLMURL::fromCheckedText(std::string(text), /*shortcut=*/false);
}

std::string percentEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of bytes that stay are copied at once.
        std::size_t run = i;
        while (run < text.size() && isUnescapedURLByte(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, 3);
        i = run + 1;
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
    }
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

}  // namespace vlm::detail
