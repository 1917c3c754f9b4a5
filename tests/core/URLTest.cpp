/*
 * Checks how URLs are parsed, split into parts, resolved against a base, and percent-escaped. A
 * parsed VLMURL keeps its text exactly as given, and its parts are read from that text; unusable
 * text gives an empty optional. Because plain URLs take a shorter way through the parser, fixed
 * and random texts are also run through the full grammar and the two results compared. The
 * escaping tests cover the step that turns free text into something the parser accepts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/core/VLMPercentEscape.h"
#include "vlm/VLMURL.h"

namespace {

TEST(VLMURLTest, KeepsTextAndAnswersParts) {
    const auto url = VLMURL::parse("HTTP://Ads.Example.COM:8080/a/b%20c/Image.Tar.GZ?x=1&y=%41#frag");
    ASSERT_TRUE(url);
    // Nothing is normalised: the capitals in scheme and host and the escape %41 stay as written.
    EXPECT_EQ(url->absoluteString(), "HTTP://Ads.Example.COM:8080/a/b%20c/Image.Tar.GZ?x=1&y=%41#frag");
    EXPECT_EQ(url->scheme(), "HTTP");
    EXPECT_EQ(url->host(), "Ads.Example.COM");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->path(), "/a/b%20c/Image.Tar.GZ");
    EXPECT_EQ(url->query(), "x=1&y=%41");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "Image.Tar.GZ");
    EXPECT_EQ(url->pathExtension(), "GZ");
    // Everything after the scheme and its colon, including query and fragment.
    EXPECT_EQ(url->resourceSpecifier(), "//Ads.Example.COM:8080/a/b%20c/Image.Tar.GZ?x=1&y=%41#frag");
    // The query and fragment go together with the last component, and the slash before it stays.
    EXPECT_EQ(url->byDeletingLastPathComponent().absoluteString(), "HTTP://Ads.Example.COM:8080/a/b%20c/");
}

TEST(VLMURLTest, PathSemanticsTable) {
    struct Case {
        const char* text;
        const char* lastComponent;
        const char* extension;
        // Optional because a missing query differs from an empty one: "f.mp4?" has the query "",
        // while a URL without "?" has none.
        std::optional<std::string> query;
        const char* withoutLast;
    } cases[] = {
        {"http://a.com", "", "", std::nullopt, "http://a.com"},
        {"http://a.com/", "/", "", std::nullopt, "http://a.com/"},
        {"http://a.com/dir/", "dir", "", std::nullopt, "http://a.com/"},
        {"http://a.com/b%20c.png", "b c.png", "png", std::nullopt, "http://a.com/"},
        {"http://a.com/f.mp4?", "f.mp4", "mp4", "", "http://a.com/"},
        {"http://a.com/x/index.html?v=1.2", "index.html", "html", "v=1.2", "http://a.com/x/"},
        {"http://a.com/noext?q=a.b", "noext", "", "q=a.b", "http://a.com/"},
        {"vlm://open?url=http%3A%2F%2Fx", "", "", "url=http%3A%2F%2Fx", "vlm://open"},
        {"vlm:close", "close", "", std::nullopt, "vlm:"},
        {"mailto:a@b.com?subject=hi", "a@b.com", "com", "subject=hi", "mailto:"},
        {"images/ad.png", "ad.png", "png", std::nullopt, "images/"},
        {"ad.png", "ad.png", "png", std::nullopt, "./"},
        {"http://a.com/d/x%FF.gif#top", "x%FF.gif", "gif", std::nullopt, "http://a.com/d/"},
        {"http://a.com/d/caf%C3%A9.js", "caf\xc3\xa9.js", "js", std::nullopt, "http://a.com/d/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = VLMURL::parse(c.text);
        ASSERT_TRUE(url);
        // The component is percent-decoded, so "b%20c.png" gives "b c.png". If the decoded bytes
        // are not UTF-8, as with %FF, the written form is returned. A trailing slash is ignored,
        // but the root path gives "/".
        EXPECT_EQ(url->lastPathComponent(), c.lastComponent);
        // The extension comes from the last path component alone, so the dot in the query "q=a.b"
        // does not count.
        EXPECT_EQ(url->pathExtension(), c.extension);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->byDeletingLastPathComponent().absoluteString(), c.withoutLast);
    }
}

TEST(VLMURLTest, EmptyAuthorityHasAnEmptyHost) {
    // uriparser gives an empty host a range outside the text; found by fuzzing.
    for (const char* text : {"http:///appstore.com//Sh/S;/adcom/1", "file:///etc/hosts", "http://:80/x"}) {
        SCOPED_TRACE(text);
        const auto url = VLMURL::parse(text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), "");
        EXPECT_EQ(url->absoluteString(), text);
    }
    EXPECT_EQ(VLMURL::parse("file:///etc/hosts")->path(), "/etc/hosts");
    // A port is still read when no host stands before it.
    EXPECT_EQ(VLMURL::parse("http://:80/x")->port(), 80);
}

// The parser refuses such texts instead of repairing them, so free text has to go through
// percentEscape first.
TEST(VLMURLTest, MalformedTextIsNotAURL) {
    for (const char* text : {"http://a.com/with space", "http://a.com/%zz", "http://a.com/%4", "http://[::1/",
                             "ht tp://x", "http://a.com/\"q\"", "http://a.com/<b>"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(VLMURL::parse(text));
    }
    EXPECT_FALSE(VLMURL::parse(std::string_view("http://a.com/\0x", 16)));
}

TEST(VLMURLTest, EmptyAndRelativeTexts) {
    const auto empty = VLMURL::parse("");
    // Empty text parses successfully to an empty URL, so a caller that needs a real address must
    // check isEmpty as well as the optional.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(empty->scheme(), "");
    EXPECT_EQ(VLMURL().absoluteString(), "");

    const auto relative = VLMURL::parse("style.css?v=2");
    ASSERT_TRUE(relative);
    // Missing parts of a relative text are reported as empty strings; they do not make parsing
    // fail.
    EXPECT_EQ(relative->scheme(), "");
    EXPECT_EQ(relative->host(), "");
    EXPECT_EQ(relative->path(), "style.css");
}

TEST(VLMURLTest, ResolvesRelativeReferences) {
    const auto base = VLMURL::parse("http://cdn.example.com/ads/42/index.html?x=1");
    ASSERT_TRUE(base);
    struct Case {
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"img/a.png", "http://cdn.example.com/ads/42/img/a.png"},
        {"../b.js", "http://cdn.example.com/ads/b.js"},
        {"/root.css", "http://cdn.example.com/root.css"},
        {"//other.example.com/c", "http://other.example.com/c"},
        {"?y=2", "http://cdn.example.com/ads/42/index.html?y=2"},
        {"https://x.com/", "https://x.com/"},
    };
    // The less a reference states, the more the base supplies. "../b.js" leaves the directory 42,
    // "?y=2" keeps the whole path and replaces only the query, "//other..." takes just the scheme,
    // and a text with its own scheme ignores the base.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto url = VLMURL::parse(c.relative, *base);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.resolved);
    }
    // A base without a scheme cannot give an absolute result, so resolving fails even though both
    // texts parse alone.
    EXPECT_FALSE(VLMURL::parse("a.png", *VLMURL::parse("relative/base")));
    // A good base does not rescue a malformed reference.
    EXPECT_FALSE(VLMURL::parse("bad path", *base));
}

// Plain "scheme://host[:port]/..." texts skip the full parser; what they give must not change.
void expectSameAsFullGrammar(const std::string& text) {
    SCOPED_TRACE(text);
    const auto quick = VLMURL::parse(text);
    const auto full = vlm::detail::parseURLWithFullGrammar(text);
    // A failed ASSERT leaves only this helper, not the calling test, which therefore checks
    // HasFailure itself.
    ASSERT_EQ(quick.has_value(), full.has_value());
    // Both refused the text, so there are no parts to compare.
    if (!quick) return;
    EXPECT_EQ(quick->absoluteString(), full->absoluteString());
    EXPECT_EQ(quick->scheme(), full->scheme());
    EXPECT_EQ(quick->host(), full->host());
    EXPECT_EQ(quick->port(), full->port());
    EXPECT_EQ(quick->path(), full->path());
    EXPECT_EQ(quick->query(), full->query());
    EXPECT_EQ(quick->fragment(), full->fragment());
}

TEST(VLMURLTest, PlainURLsParseAsTheFullGrammarDoes) {
    // These sit at the borders of the plain form: empty or non-numeric ports, a query or fragment
    // straight after the host, cut or wrong escapes, hosts that look like IPv4 addresses, user
    // names, bracketed hosts and odd schemes. Only agreement is tested, so no row says whether it
    // is valid.
    for (const char* text :
         {"http://127.0.0.1:8080/call2/pubmj/1000/image/1/S/k=v/(null)/Mozilla/5.0%20(X11;%20Linux)/",
          "https://www.example.com/landing/spring-sale?utm_source=vlm",
          "http://a.com",
          "http://a.com:",
          "http://a.com:80",
          "http://a.com:80x/",
          "http://a.com?q",
          "http://a.com#f#g",
          "http://a.com/%4",
          "http://a.com/%41%zz",
          "http://a_b~c.d-e/x@y:z?a/b?c#d/e?f",
          "http://999.1.2.3/",
          "http://1.2.3.4.5/",
          "http://user@a.com/",
          "http://[::1]:80/",
          "http://a%41.com/",
          "http://a!b.com/",
          "x-1.b+c://h/",
          "1a://h/",
          "http:/a.com",
          "http://",
          "http:///x",
          "http://a.com/\x7f",
          "http://a.com/caf\xc3\xa9"}) {
        expectSameAsFullGrammar(text);
    }
    // Random texts over the characters that matter to the grammar.
    static constexpr std::string_view kPrefixes[] = {"http://",    "https://",  "HTTP://a",
                                                     "a+b.c-d://", "1x://",     "http:/",
                                                     "",           "http://h:", "http://127.0.0.1:8"};
    // The first set mixes in characters that a URL may not contain; the second is mostly legal, so
    // more texts get past the first few characters and reach the port, path and escape rules.
    static constexpr std::string_view kAlphabets[] = {"aZ09-._~!$&'()*+,;=:@/?#[]% \"<>\\^`{|}\x80",
                                                      "aF9-.~!=:@/?#%"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int n = 0; n < 20000; ++n) {
        std::string text(kPrefixes[random() % std::size(kPrefixes)]);
        // Alternates between the two sets, 10000 texts each.
        const std::string_view alphabet = kAlphabets[n % 2];
        const std::size_t length = random() % 16;
        for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
        expectSameAsFullGrammar(text);
        // Stops at the first mismatch, so that one difference does not fill the output with
        // thousands of reports.
        if (HasFailure()) break;
    }
}

TEST(PercentEscapeTest, EscapesWhatMayNotAppearInAURL) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"/?#[]@!$&'()*+,;=:", "/?#[]@!$&'()*+,;=:"},
        {"a b", "a%20b"},
        {"\"%<>\\^`{|}", "%22%25%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\t\n\x7f", "%09%0A%7F"},
        {"caf\xc3\xa9", "caf%C3%A9"},
    };
    // Reserved characters stay, so a complete URL keeps its structure. The percent sign is
    // escaped, so text that is already escaped changes again: "a%20b" would become "a%2520b".
    // Other characters are escaped byte by byte with capital hex digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vlm::detail::percentEscape(c.text), c.escaped);
        // Unescaping must give back the original text, control characters included.
        EXPECT_EQ(vlm::detail::percentUnescape(c.escaped), c.text);
    }
}

TEST(PercentEscapeTest, EscapedAdCallTextParses) {
    // Escaped as a whole, the "/" inside the user agent stays a path separator.
    const std::string text =
        "http://127.0.0.1:8080/call2/pubmj/1000/2000/3000/M/410227200/age=30;gender=m/"
        "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/Mozilla/5.0 (iPhone; U; CPU OS 7_0 like Mac OS X; en-us)/";
    const auto url = VLMURL::parse(vlm::detail::percentEscape(text));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(),
              "http://127.0.0.1:8080/call2/pubmj/1000/2000/3000/M/410227200/age=30;gender=m/"
              "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/Mozilla/"
              "5.0%20(iPhone;%20U;%20CPU%20OS%207_0%20like%20Mac%20OS%20X;"
              "%20en-us)/");
    // The trailing slash is skipped and the component decoded, so %20 is a space again; "Mozilla"
    // is a component of its own.
    EXPECT_EQ(url->lastPathComponent(), "5.0 (iPhone; U; CPU OS 7_0 like Mac OS X; en-us)");
}

TEST(PercentEscapeTest, UnescapeRejectsMalformedAndNonUTF8) {
    // Hex digits may be in either case, and "+" stays a plus sign, as it does for query arguments.
    EXPECT_EQ(vlm::detail::percentUnescape("a%2Fb+c%2f"), "a/b+c/");
    // The first four have cut or wrong hex digits. The others decode to bytes that are not UTF-8:
    // an unfinished sequence, an impossible byte, an overlong slash and a surrogate.
    for (const char* text : {"%", "%4", "%G1", "abc%", "%C3", "%FF", "%C0%AF", "%ED%A0%80"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(vlm::detail::percentUnescape(text));
    }
}

}  // namespace
