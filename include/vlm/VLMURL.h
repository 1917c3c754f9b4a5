#pragma once

#include "vlm/VLMExport.h"

// A URL: the text exactly as given (host case, escapes and all), checked and split by an RFC 3986
// parser (uriparser). Answers the parts the library asks about with the platform's URL semantics:
// the query excludes "?", the last path component excludes the query, the path extension is the
// text after the last "." of the last path component. Plain value: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class VLMURL;

namespace vlm::detail {
// VLMURL::parse for a text the caller gives away (the URL keeps it without a copy).
VLM_EXPORT std::optional<VLMURL> parseURL(std::string text);
// Parses as VLMURL::parse does, but always with the full RFC 3986 parser, never the shortcut for
// plain "scheme://host[:port]/..." texts; the two must agree (checked by the tests and the fuzzer).
VLM_EXPORT std::optional<VLMURL> parseURLWithFullGrammar(std::string_view text);
}  // namespace vlm::detail

class VLM_EXPORT VLMURL {
  public:
    // nullopt when the text is not a URL (an RFC 3986 URI reference). Relative references parse
    // (they have no scheme); the empty text parses to the empty URL.
    static std::optional<VLMURL> parse(std::string_view text);
    // Resolves `text` against `base` (RFC 3986 section 5), as a page's relative link would be.
    static std::optional<VLMURL> parse(std::string_view text, const VLMURL& base);

    VLMURL() = default;

    const std::string& absoluteString() const { return text_; }
    bool isEmpty() const { return text_.empty(); }

    // The scheme as written ("http", "vlm"), empty when the URL has none.
    std::string scheme() const;
    // Everything after "<scheme>:" (the whole text when there is no scheme).
    std::string resourceSpecifier() const;
    // The host as written, empty when none.
    std::string host() const;
    // The port, when one is written.
    std::optional<int> port() const;
    // The path as written (percent escapes kept), empty when none.
    std::string path() const;
    // The query without "?", nullopt when the URL has no "?".
    std::optional<std::string> query() const;
    // The fragment without "#", nullopt when the URL has no "#".
    std::optional<std::string> fragment() const;
    // The last non-empty segment of the path with escapes decoded ("/" for the root path, empty
    // when there is no path).
    std::string lastPathComponent() const;
    // The text after the last "." of the last path component, or empty.
    std::string pathExtension() const;
    // The URL without its last path component, keeping the trailing "/" (query and fragment dropped);
    // the root path and a URL without a path keep the path they have.
    VLMURL byDeletingLastPathComponent() const;
    bool isFileURL() const { return scheme() == "file"; }

    friend bool operator==(const VLMURL& a, const VLMURL& b) { return a.text_ == b.text_; }

  private:
    // Offsets into text_ of the RFC 3986 components, found once when the text is checked.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool present = false;
    };
    friend std::optional<VLMURL> vlm::detail::parseURL(std::string text);
    friend std::optional<VLMURL> vlm::detail::parseURLWithFullGrammar(std::string_view text);
    // `shortcut` allows the direct check of plain texts, which gives what the full parser gives.
    static std::optional<VLMURL> fromCheckedText(std::string text, bool shortcut = true);
    bool splitPlainURL();
    std::string slice(const Range& r) const {
        return r.present ? text_.substr(r.begin, r.end - r.begin) : std::string();
    }

    std::string text_;
    Range scheme_;
    Range host_;
    Range port_;
    Range path_;
    Range query_;
    Range fragment_;
};
