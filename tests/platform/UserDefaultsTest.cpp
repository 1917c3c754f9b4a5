/*
 * Checks a key-value store that keeps its values in memory and writes them to a property list file
 * only on synchronize. Constructing a store reads the file, and one that cannot be read as a
 * dictionary is moved aside under a free ".damaged" name, so the store starts empty without losing
 * the old bytes. The tests therefore open a second store on the same path whenever they need to
 * see what reached the disk. A failed write must leave both the values in memory and the existing
 * file as they were.
 */
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "support/TempDir.h"

using vlm::platform::PropertyList;
using vlm::platform::UserDefaults;

namespace {

// The pending-pixel list as the tracking code stores it, under its versioned key.
const std::string kPixelKey = "irrrn;:.s@^m::h:v///h;mofglMS2ja368_4.4.1";

// An array holding one dictionary with a string and a number, so a round trip covers nested
// containers and both value types.
PropertyList pixelList() {
    PropertyList entry;
    entry["CountPixelURLKey"] = "http://127.0.0.1/pixel?id=1";
    entry["CountPixelRemainingRetriesKey"] = 5;
    return PropertyList(PropertyList::Array{entry});
}

TEST(UserDefaultsTest, ValuesSurviveReopening) {
    vlm::test::TempDir dir;
    const std::string path = (dir / "config/app/user-defaults.plist").string();
    {
        // The scope ends this store before the file is opened again, so the later checks can only
        // see what was written.
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.object(kPixelKey), std::nullopt);
        defaults.setObject(kPixelKey, pixelList());
        defaults.setObject("gone", 1);
        defaults.removeObject("gone");
        EXPECT_EQ(defaults.object(kPixelKey), pixelList());
        EXPECT_FALSE(vlm::platform::fileExists(path));       // nothing written before synchronize
        ASSERT_TRUE(defaults.synchronize());                 // creates the folders
        EXPECT_EQ(defaults.object(kPixelKey), pixelList());  // a write keeps the values
    }
    {
        // A write that fails keeps them too.
        const auto blocked = dir.write("blocked", "a file, not a folder");
        // The parent of this path is a regular file, so the folder cannot be created and
        // synchronize has to fail.
        UserDefaults defaults((blocked / "user-defaults.plist").string());
        defaults.setObject(kPixelKey, pixelList());
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(defaults.object(kPixelKey), pixelList());
    }
    auto text = vlm::platform::readFile(path);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("<?xml"));
    EXPECT_NE(text->find("CountPixelURLKey"), std::string::npos);

    UserDefaults reopened(path);
    EXPECT_EQ(reopened.object(kPixelKey), pixelList());
    // The key was set and removed before the first write, so it must not show up in the file.
    EXPECT_EQ(reopened.object("gone"), std::nullopt);
    reopened.setObject(kPixelKey, PropertyList());  // null removes
    ASSERT_TRUE(reopened.synchronize());
    // A new store is opened because the existing one would answer from memory and prove nothing
    // about the file.
    EXPECT_EQ(UserDefaults(path).object(kPixelKey), std::nullopt);
}

TEST(UserDefaultsTest, DamagedFileIsKeptAsideAndDefaultsStartEmpty) {
    // The cases are bytes that are no property list, XML that breaks off, and a well-formed list
    // whose root is an array. The last one parses, but a store needs a dictionary at the root.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"garbage", "\x01\x02 not a property list"},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlm::test::TempDir dir;
        const auto path = dir.write("user-defaults.plist", c.content).string();
        // The move happens in the constructor: the path is already free before anything is
        // written.
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.object(kPixelKey), std::nullopt);
        EXPECT_EQ(vlm::platform::readFile(path + ".damaged"), c.content);
        EXPECT_FALSE(vlm::platform::fileExists(path));
        // Storing works normally after the damage, and the new file takes the freed path without
        // touching the copy kept aside.
        defaults.setObject("k", "v");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(path).object("k"), PropertyList("v"));
        EXPECT_EQ(vlm::platform::readFile(path + ".damaged"), c.content);  // still kept
    }
}

TEST(UserDefaultsTest, DamagedFilesAreReportedAndNeverReplaced) {
    vlm::test::TempDir dir;
    const auto path = dir.write("user-defaults.plist", "first damage").string();
    {
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.damage()->path, path);
        EXPECT_EQ(defaults.damage()->keptAs, path + ".damaged");
        defaults.setObject("k", "v");
        ASSERT_TRUE(defaults.synchronize());
        // Damage describes what one store found when it opened, so a store opened on the rewritten
        // file reports none although the ".damaged" copy still exists.
        EXPECT_EQ(UserDefaults(path).damage(), std::nullopt);  // the fresh file reads
    }
    dir.write("user-defaults.plist", "second damage");
    UserDefaults again(path);
    ASSERT_TRUE(again.damage());
    // The plain ".damaged" name is taken by the first copy, so numbering goes on at 2 and the
    // earlier copy stays intact.
    EXPECT_EQ(again.damage()->keptAs, path + ".damaged-2");
    EXPECT_EQ(vlm::platform::readFile(path + ".damaged"), "first damage");
    EXPECT_EQ(vlm::platform::readFile(path + ".damaged-2"), "second damage");
}

TEST(UserDefaultsTest, DamagedFileThatCannotBeMovedIsNotOverwritten) {
    vlm::test::TempDir dir;
    const auto path = dir.write("user-defaults.plist", "damaged").string();
    // Every name a damaged file may be kept under is taken.
    dir.write("user-defaults.plist.damaged", "older");
    // Together with the plain name this fills 100 names: ".damaged" and then ".damaged-2" to
    // ".damaged-100".
    for (int n = 2; n <= 100; ++n) dir.write("user-defaults.plist.damaged-" + std::to_string(n), "older");
    UserDefaults defaults(path);
    ASSERT_TRUE(defaults.damage());
    // An empty keptAs means the damaged file is still at its own path. Values can still be set,
    // but synchronize refuses, since writing would destroy the only copy.
    EXPECT_EQ(defaults.damage()->keptAs, "");
    defaults.setObject("k", "v");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(vlm::platform::readFile(path), "damaged");
    EXPECT_EQ(vlm::platform::readFile(path + ".damaged-100"), "older");
}

// Files written elsewhere may hold text no file form can write back (found by fuzzing: a key that
// is not UTF-8, a stored pixel URL with a zero byte). They are kept aside and the rest goes on,
// so the next pending pixel is stored.
TEST(UserDefaultsTest, TextAFileCannotHoldIsKeptAsideAndStoresGoOn) {
    for (const char* finding :
         {"key-not-utf8-blocks-pending-store", "control-bytes-in-pending-url-block-store"}) {
        SCOPED_TRACE(finding);
        // Each finding gets a fresh folder, so the plain ".damaged" name is free both times.
        vlm::test::TempDir dir;
        const std::string original = *vlm::platform::readFile(
            std::string(VLM_SOURCE_DIR) + "/tests/fuzz/corpus/user_defaults/finding-" + finding);
        const auto path = dir.write("user-defaults.plist", original).string();
        UserDefaults defaults(path);
        ASSERT_TRUE(defaults.damage());
        EXPECT_EQ(defaults.damage()->keptAs, path + ".damaged");
        defaults.setObject("pending", PropertyList::Array{PropertyList("http://127.0.0.1/pixel")});
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(vlm::platform::readFile(path + ".damaged"), original);
        EXPECT_EQ(UserDefaults(path).object("pending"),
                  PropertyList(PropertyList::Array{PropertyList("http://127.0.0.1/pixel")}));
    }
}

TEST(UserDefaultsTest, UnwritableValueReportsFailureAndKeepsTheFile) {
    vlm::test::TempDir dir;
    const std::string path = (dir / "user-defaults.plist").string();
    UserDefaults defaults(path);
    defaults.setObject("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    // The length is given because the constructor from a C string would stop at the zero byte and
    // store just "a", which is writable.
    defaults.setObject("bad", std::string("a\0b", 3));  // no file form holds a zero byte in text
    EXPECT_FALSE(defaults.synchronize());
    // One unwritable value fails the whole write, and the file from the earlier synchronize still
    // holds k = 1.
    EXPECT_EQ(UserDefaults(path).object("k"), PropertyList(1));
}

}  // namespace
