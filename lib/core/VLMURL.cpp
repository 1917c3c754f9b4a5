#include "vlm/VLMURL.h"

#include <uriparser/Uri.h>

#include <charconv>
#include <vector>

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

bool isUnescapedURLByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static constexpr std::string_view kPunctuation = "-._~/?#[]@!$&'()*+,;=:";
    return kPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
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

// Checks the text with the RFC 3986 grammar (uriparser), then records where its components sit.
// The split of path, query and fragment follows the grammar's own decomposition (RFC 3986
// appendix B), which for a valid reference is exact; uriparser supplies host and port, which need
// the authority's finer grammar (user information, IP literals).
std::optional<VLMURL> VLMURL::fromCheckedText(std::string text) {
    VLMURL url;
    url.text_ = std::move(text);
    const std::string& t = url.text_;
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

    std::size_t pos = 0;
    url.scheme_ = rangeOf(parsed.uri.scheme);
    if (url.scheme_.present) pos = url.scheme_.end + 1;  // past ":"
    if (t.compare(pos, 2, "//") == 0) {
        url.host_ = rangeOf(parsed.uri.hostText);
        url.port_ = rangeOf(parsed.uri.portText);
        pos = t.find_first_of("/?#", pos + 2);
        if (pos == std::string::npos) pos = t.size();
    }
    std::size_t pathEnd = t.find_first_of("?#", pos);
    if (pathEnd == std::string::npos) pathEnd = t.size();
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
    const std::string p = path();
    if (p.empty()) return {};
    const std::size_t last = p.find_last_not_of('/');
    if (last == std::string::npos) return "/";
    const std::size_t slash = p.rfind('/', last);
    const std::string raw = p.substr(slash == std::string::npos ? 0 : slash + 1,
                                     slash == std::string::npos ? last + 1 : last - slash);
    // A component whose escapes do not decode is given as written rather than lost.
    return vlm::detail::percentUnescape(raw).value_or(raw);
}

std::string VLMURL::pathExtension() const {
    const std::string component = lastPathComponent();
    const std::size_t dot = component.rfind('.');
    if (dot == std::string::npos || component == "/") return {};
    return component.substr(dot + 1);
}

VLMURL VLMURL::byDeletingLastPathComponent() const {
    const std::string prefix = text_.substr(0, path_.begin);
    const std::string p = path();
    std::string newPath;
    if (p.empty()) {
        newPath = "";
    } else {
        const std::size_t last = p.find_last_not_of('/');
        if (last == std::string::npos) {
            newPath = p.substr(0, 1);  // the root stays the root
        } else {
            const std::size_t slash = p.rfind('/', last);
            newPath = slash == std::string::npos ? (prefix.empty() ? "./" : "") : p.substr(0, slash + 1);
        }
    }
    return fromCheckedText(prefix + newPath).value_or(*this);
}

namespace vlm::detail {

std::string percentEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnescapedURLByte(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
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
