// The URLs stored creatives are shown under, and which file each one names.

#include "platform/SealedContent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

using namespace vlm::platform;
namespace fs = std::filesystem;

// The URL of a folder works as a base: it ends in a slash, so a relative path can be appended
// directly, and it is the same at each call for the same folder.
TEST(SealedContent, EachFolderHasAnOriginOfItsOwnThatStaysTheSame) {
    vlm::test::TempDir dir("vlm-sealed");
    dir.write("a/index.html", "a");
    dir.write("b/index.html", "b");
    const std::string a = sealedFolderURL((dir / "a").string());
    EXPECT_EQ(a.rfind("vlm-creative://", 0), 0u) << a;
    EXPECT_EQ(a.back(), '/');
    // A trailing slash on the folder path must not produce a second origin for the same folder.
    EXPECT_EQ(sealedFolderURL((dir / "a").string() + "/"), a);
    EXPECT_NE(sealedFolderURL((dir / "b").string()), a);
    // Only the origin counts: differing paths and queries below the same folder still match.
    EXPECT_TRUE(isSameSealedOrigin(a + "index.html", a + "x/y.js?1"));
    EXPECT_FALSE(isSameSealedOrigin(a + "index.html", sealedFolderURL((dir / "b").string()) + "index.html"));
    EXPECT_FALSE(isSameSealedOrigin(a, "http://127.0.0.1/"));
    // No origin for what is not an absolute folder.
    EXPECT_EQ(sealedFolderURL(""), "");
    EXPECT_EQ(sealedFolderURL("relative/folder"), "");
    // A file's URL inside its folder; none for a file outside it.
    EXPECT_EQ(sealedFileURL((dir / "a").string(), (dir / "a" / "index.html").string()), a + "index.html");
    // The name has to be escaped: a bare # would start a fragment and cut the name to "my file".
    // Space becomes %20 and # becomes %23.
    EXPECT_EQ(sealedFileURL((dir / "a").string(), (dir / "a" / "my file#1.html").string()),
              a + "my%20file%231.html");
    EXPECT_EQ(sealedFileURL((dir / "a").string(), (dir / "b" / "index.html").string()), "");
}

TEST(SealedContent, AURLNamesOnlyARegularFileInsideItsOwnFolder) {
    vlm::test::TempDir dir("vlm-sealed");
    dir.write("ad/index.html", "ad");
    dir.write("ad/js/app.js", "js");
    dir.write("ad/my file.txt", "spaced");
    dir.write("other/secret.txt", "secret");
    dir.write("outside.txt", "outside");
    fs::create_symlink(dir / "other" / "secret.txt", dir / "ad" / "link.txt");
    fs::create_symlink(dir / "other", dir / "ad" / "linked-folder");
    fs::create_symlink(dir / "ad" / "js" / "app.js", dir / "ad" / "inner-link.js");
    const std::string base = sealedFolderURL((dir / "ad").string());
    // Results come back with links resolved, so the expected paths start from the canonical
    // folder; otherwise they would differ wherever the temporary folder itself lies behind a link.
    const fs::path folder = fs::canonical(dir / "ad");
    // Escapes are decoded before the inside check matters: "%2e%2e" becomes "..", and "%2F" plus
    // the path without its first slash becomes an absolute path, which would replace the folder
    // when joined. "%00" would end the name early in C calls, and "%zz" is no valid escape.
    // Queries and fragments are not part of the file name.
    struct Case {
        std::string url;
        std::optional<fs::path> file;
    } cases[] = {
        {base + "index.html", folder / "index.html"},
        {base + "js/app.js?1388534400.000000#top", folder / "js" / "app.js"},
        {base + "my%20file.txt", folder / "my file.txt"},
        {base + "inner-link.js", folder / "js" / "app.js"},  // a link that stays inside
        {base, std::nullopt},                                // the folder itself
        {base + "js", std::nullopt},                         // a folder
        {base + "missing.html", std::nullopt},
        {base + "../outside.txt", std::nullopt},
        {base + "%2e%2e/outside.txt", std::nullopt},
        {base + "js/%2E%2E/%2E%2E/outside.txt", std::nullopt},
        {base + "%2F" + (dir / "outside.txt").string().substr(1), std::nullopt},
        {base + "index.html%00.txt", std::nullopt},
        {base + "bad%zzescape", std::nullopt},
        {base + "link.txt", std::nullopt},  // a link out of the folder
        {base + "linked-folder/secret.txt", std::nullopt},
        {"vlm-creative://00000000000000000000000000000000/index.html", std::nullopt},  // unknown origin
        {"file://" + (dir / "ad" / "index.html").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto file = sealedFilePath(c.url);
        // The table holds paths while sealedFilePath gives a string, so the two outcomes are
        // compared separately.
        if (c.file)
            EXPECT_EQ(file, c.file->string());
        else
            EXPECT_EQ(file, std::nullopt);
    }
}
