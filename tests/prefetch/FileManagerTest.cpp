// The file store: paths, folders, files, deletion, atomic writes and property lists, on a real
// temporary folder.

#include "lib/prefetch/VLMFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using vlm::platform::PropertyList;
using vlm::test::TempDir;

namespace {

// Calls VLMFileManager's static functions on a real temporary folder and compares the return
// value, the error, the log and the disk afterwards. The fixture gives each test its own folder
// and diverts the logger into lines for as long as the test runs. Most tests walk a table of
// paths, with a fresh error object for each call, so that one row cannot influence the next. Tests
// that read the log clear lines at the start of each row. What a refused or failed call must leave
// alone is checked once the table is done.
class FileManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // setSink hands back the sink it replaces, which is kept for TearDown. The new one
        // captures this, so it must be removed before the fixture is destroyed.
        previous_ = VLMLogger::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { VLMLogger::setSink(previous_); }

    std::string path(const std::string& relative) const { return (dir / relative).string(); }
    static std::string contents(const std::string& file) {
        // The marker stands for a file that cannot be read, so a missing file differs from an
        // empty one, whose contents are "".
        return vlm::platform::readFile(file).value_or("<unreadable>");
    }
    // Whether anything, a dangling symbolic link included, is at `file`.
    static bool present(const std::string& file) {
        std::error_code ec;
        // symlink_status looks at the link itself and does not follow it, which is why a link to
        // nothing still counts as present. A failed query gives false.
        return fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec;
    }

    TempDir dir{"vlm-files"};
    std::vector<std::string> lines;

  private:
    VLMLogger::Sink previous_;
};

// A file name longer than the file system allows (NAME_MAX is 255 bytes).
const std::string kTooLongName(300, 'n');

}  // namespace

// Uses TEST without the fixture because only strings are joined: none of these folders has to
// exist.
TEST(FileManagerPaths, FilePathForFileJoinsWithOneSeparator) {
    // Separators where the two parts meet collapse into one: "/cache/ad//" with "index.html" and
    // "/cache/ad/" with "/index.html" give the same path. The root keeps its slash, an empty
    // folder adds none, so the result stays relative, and an empty file name gives the folder
    // without its trailing slash.
    struct Case {
        const char* file;
        const char* directory;
        const char* expected;
    } cases[] = {
        {"index.html", "/cache/ad", "/cache/ad/index.html"},
        {"index.html", "/cache/ad/", "/cache/ad/index.html"},
        {"index.html", "/cache/ad//", "/cache/ad/index.html"},
        {"/index.html", "/cache/ad/", "/cache/ad/index.html"},
        {"img/logo.png", "/cache/ad", "/cache/ad/img/logo.png"},
        {"nextAd.plist", "/", "/nextAd.plist"},
        {"nextAd.plist", "", "nextAd.plist"},
        {"", "/cache/ad/", "/cache/ad"},
        {"x", "relative", "relative/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + c.directory);
        EXPECT_EQ(VLMFileManager::filePathForFile(c.file, c.directory), c.expected);
    }
}

TEST_F(FileManagerTest, CreateDirectoryAnswersForWhatIsAlreadyThereAndBuildsMissingParents) {
    dir.mkdir("existing");
    dir.write("plain", "keep me");
    struct Case {
        std::string path;
        bool expected;
        int errorCode;  // 0: no error expected
    } cases[] = {
        {path("existing"), true, 0}, {path("plain"), true, 0},  // a plain file is "something", left alone
        {path("a/b/c"), true, 0},    {path("a/b/c/"), true, 0}, {path("plain/sub"), false, ENOTDIR},
        {"", false, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // lines collects over the whole test. Without clearing it, the last row would find two
        // lines, its own and that of plain/sub, where exactly one is expected.
        lines.clear();
        VLMError error;
        EXPECT_EQ(VLMFileManager::createDirectoryAtPath(c.path, &error), c.expected);
        if (c.errorCode) {
            EXPECT_EQ(error.domain(), kVLMPOSIXErrorDomain);
            EXPECT_EQ(error.code(), c.errorCode);
            EXPECT_TRUE(error.failureReason().has_value());
            // The error carries the path just as it was passed in, even when that is empty.
            EXPECT_EQ(error.userInfo().at(kVLMFilePathErrorKey), c.path);
            ASSERT_EQ(lines.size(), 1u);
            // Looks for a part of the line only, so whatever follows the opening bracket is left
            // open.
            EXPECT_NE(lines[0].find("DEBUG -> Error creating data path: " + error.description() +
                                    " failure reason: " + *error.failureReason() + " \n("),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
            // Asks for existence and not for a folder, because the "plain" row succeeds on a file.
            EXPECT_TRUE(vlm::platform::fileExists(c.path));
        }
    }
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_EQ(contents(path("plain")), "keep me");
    // Without an out-error the answer is the same.
    EXPECT_FALSE(VLMFileManager::createDirectoryAtPath(path("plain/other")));
}

TEST_F(FileManagerTest, CreateDirectoryForFilePathMakesTheParentOnly) {
    // Two levels are missing here, ads and ads/42, and both are made in one call.
    EXPECT_TRUE(VLMFileManager::createDirectoryForFilePath(path("ads/42/index.html")));
    EXPECT_TRUE(fs::is_directory(path("ads/42")));
    EXPECT_FALSE(fs::exists(path("ads/42/index.html")));

    // A trailing separator does not make the last component a folder of its own.
    EXPECT_TRUE(VLMFileManager::createDirectoryForFilePath(path("res/fonts/")));
    EXPECT_TRUE(fs::is_directory(path("res")));
    EXPECT_FALSE(fs::exists(path("res/fonts")));

    // A bare name has no folder to create.
    EXPECT_FALSE(VLMFileManager::createDirectoryForFilePath("index.html"));
}

TEST_F(FileManagerTest, CreateFileKeepsAnExistingFileAndReportsFailures) {
    dir.write("existing.txt", "old contents");
    dir.mkdir("folder");
    dir.write("plain", "x");
    // A true result means that something is at the path, not that the data was written:
    // existing.txt answers true and keeps "old contents". The text in line tells which step
    // failed. For plain/child.txt the folder step passes and creating the file fails, while for
    // plain/sub/child.txt the folder step already fails.
    struct Case {
        std::string path;
        std::optional<std::string> contents;
        bool expected;
        std::optional<std::string> after;  // the file's contents afterwards, when a file
        const char* line;                  // the debug line written, if any
    } cases[] = {
        {path("new/with.txt"), "hello", true, "hello", nullptr},
        {path("new/without.txt"), std::nullopt, true, "", nullptr},
        {path("new/binary"), std::string("\0\1\2", 3), true, std::string("\0\1\2", 3), nullptr},
        {path("existing.txt"), "new contents", true, "old contents", nullptr},
        {path("folder"), "ignored", true, std::nullopt, nullptr},
        // The parent is a plain file, which counts as an existing folder; the file cannot be made.
        {path("plain/child.txt"), "x", false, std::nullopt, "Failed to create the file."},
        {path("plain/sub/child.txt"), "x", false, std::nullopt, "Error creating data path: "},
        {path(kTooLongName), "x", false, std::nullopt, "Failed to create the file."},
        {"", "x", false, std::nullopt, "Error creating data path: "},
    };
    for (const auto& c : cases) {
        // Cuts the path so that the 300-character name does not flood the failure message.
        SCOPED_TRACE(c.path.substr(0, 120));
        lines.clear();
        VLMError error;
        // The view points into the row's own string, which outlives the call. No value and an
        // empty value are different inputs, and the new/without.txt row shows that no value still
        // produces an empty file.
        const std::optional<std::string_view> data =
            c.contents ? std::optional<std::string_view>(*c.contents) : std::nullopt;
        EXPECT_EQ(VLMFileManager::createFileAtPath(c.path, data, &error), c.expected);
        // Rows without a value are skipped: they are the folder and the paths where no file could
        // be made.
        if (c.after) {
            EXPECT_EQ(contents(c.path), *c.after);
        }
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
            EXPECT_EQ(error.domain(), kVLMPOSIXErrorDomain);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_TRUE(fs::is_directory(path("folder")));
}

TEST_F(FileManagerTest, DeleteRemovesFilesAndFoldersAndRefusesWhatCannotGo) {
    dir.write("file.txt", "x");
    dir.write("tree/a/b.txt", "x");
    dir.write("tree/c.txt", "x");
    dir.write("kept/inside.txt", "x");
    // The target is never created, so the link dangles from the start.
    fs::create_symlink(path("nowhere"), path("dangling"));

    // The result and the state afterwards are separate columns because they can differ: "missing"
    // answers false although nothing is there, and "dangling" answers false and stays.
    struct Case {
        std::string path;
        bool expected;
        bool goneAfterwards;
    } cases[] = {
        {path("file.txt"), true, true},   {path("tree"), true, true},      {path("missing"), false, true},
        {path("dangling"), false, false},  // counts as nothing: left as it is
        {path("kept/."), false, false},   {path("kept/.."), false, false}, {"", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        lines.clear();
        // Starts with a recognisable code, so finding 1234 afterwards shows that the call did not
        // write to the error.
        VLMError error(kVLMDomainError, 1234);
        EXPECT_EQ(VLMFileManager::deleteFileAtPath(c.path, &error), c.expected);
        EXPECT_TRUE(lines.empty()) << "no line for a successful or refused deletion";
        EXPECT_EQ(error.code(), 1234) << "no error for a successful or refused deletion";
        if (!c.path.empty()) {
            EXPECT_EQ(present(c.path), !c.goneAfterwards);
        }
    }
    // The refused rows "kept/." and "kept/.." name the folder itself and the whole temporary
    // folder. Had either been deleted, this file or the folder checked next would be gone.
    EXPECT_EQ(contents(path("kept/inside.txt")), "x");
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST_F(FileManagerTest, WritesCreateFoldersAndReplaceContentsWhole) {
    const std::string file = path("ads/7/index.html");
    ASSERT_TRUE(VLMFileManager::writeString("<html>caf\u00e9</html>", file));
    EXPECT_EQ(contents(file), "<html>caf\u00e9</html>");
    // The second text is shorter than the first. Overwriting in place without truncating would
    // leave the tail of the old HTML behind "short".
    ASSERT_TRUE(VLMFileManager::writeString("short", file));
    EXPECT_EQ(contents(file), "short");

    // The explicit length of 7 keeps the zero byte and the line ending after it, which a C string
    // would lose.
    const std::string bytes("\x89PNG\0\r\n", 7);
    ASSERT_TRUE(VLMFileManager::writeData(bytes, path("ads/7/logo.png")));
    EXPECT_EQ(contents(path("ads/7/logo.png")), bytes);
    // Writing nothing still has to replace the file: the result is an empty file, not the old
    // bytes and not a missing one.
    ASSERT_TRUE(VLMFileManager::writeData("", path("ads/7/logo.png")));
    EXPECT_EQ(contents(path("ads/7/logo.png")), "");

    // No temporary file is left beside the targets.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("ads/7"))) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"index.html", "logo.png"}));
}

TEST_F(FileManagerTest, WritesToImpossiblePathsFailWithTheSystemError) {
    dir.mkdir("folder");
    dir.write("folder/inside.txt", "kept");
    dir.write("plain", "kept");
    // Each path fails for its own reason: the target is a folder, its parent is a plain file, its
    // name has 300 bytes where 255 are allowed, or it is empty.
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {path("folder"), EISDIR},
        {path("plain/child.txt"), ENOTDIR},
        {path(kTooLongName), ENAMETOOLONG},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 120));
        // Runs the three writers, for text, bytes and dictionaries, on the same path. All of them
        // must fail with the same system code.
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            VLMError error;
            bool ok = kind == 0   ? VLMFileManager::writeString("text", c.path, &error)
                      : kind == 1 ? VLMFileManager::writeData("bytes", c.path, &error)
                                  : VLMFileManager::writeDictionary({{"k", "v"}}, c.path, &error);
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.domain(), kVLMPOSIXErrorDomain);
            EXPECT_EQ(error.code(), c.code) << error.description();
        }
    }
    // A failed write must not have replaced the folder or touched the file that stood in the way.
    EXPECT_TRUE(fs::is_directory(path("folder")));
    EXPECT_EQ(contents(path("folder/inside.txt")), "kept");
    EXPECT_EQ(contents(path("plain")), "kept");
}

TEST_F(FileManagerTest, DictionariesRoundTripAsXMLPropertyLists) {
    const std::string file = path("prefetch/nextAd.plist");
    // Mixes value types so that the comparison after reading also covers them: an integer, a
    // string, a boolean, raw bytes that are not valid UTF-8, and an array with a fraction.
    const PropertyList::Dictionary record{
        {"insertionId", 1234},
        {"folder", "ad-1234"},
        {"valid", true},
        {"data", PropertyList::data(std::string("\0\xff", 2))},
        {"list", PropertyList::Array{"a", 2.5}},
    };
    ASSERT_TRUE(VLMFileManager::writeDictionary(record, file));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the file begins with the XML declaration.
    EXPECT_EQ(contents(file).rfind("<?xml", 0), 0u) << "written as XML";
    EXPECT_EQ(VLMFileManager::dictionaryFromPlistPath(file), record);

    // A dictionary without a property-list form fails and leaves the previous file whole.
    VLMError error;
    // A default-constructed PropertyList has no written form, so the call fails with EINVAL. The
    // record from the earlier write must still be readable from the same path.
    EXPECT_FALSE(VLMFileManager::writeDictionary({{"bad", PropertyList()}}, file, &error));
    EXPECT_EQ(error.code(), EINVAL);
    EXPECT_EQ(VLMFileManager::dictionaryFromPlistPath(file), record);
    // The same failure without an out-error, at a path where nothing exists yet: no file may
    // appear there.
    EXPECT_FALSE(VLMFileManager::writeDictionary({{"bad", PropertyList()}}, path("never/written.plist")));
    EXPECT_FALSE(fs::exists(path("never/written.plist")));
}

TEST_F(FileManagerTest, DictionaryFromPlistPathGivesNoneForAnythingButADictionary) {
    dir.write("array.plist", *PropertyList(PropertyList::Array{"a"}).toXML());
    // Writing produces XML, but reading has to accept the binary form as well.
    dir.write("binary.plist", *PropertyList(PropertyList::Dictionary{{"k", "v"}}).toBinary());
    // Breaks off after a key, with no value and no closing tags for the dictionary or the list.
    dir.write("garbage.plist", "<plist><dict><key>k</key>");
    dir.write("empty.plist", "");
    dir.mkdir("folder.plist");
    EXPECT_EQ(VLMFileManager::dictionaryFromPlistPath(path("binary.plist")),
              (PropertyList::Dictionary{{"k", "v"}}));
    // Each name fails differently: no file, a well-formed list whose top level is an array, broken
    // XML, no bytes at all, and a folder. The caller gets the same empty result for all five.
    for (const char* name :
         {"missing.plist", "array.plist", "garbage.plist", "empty.plist", "folder.plist"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(VLMFileManager::dictionaryFromPlistPath(path(name)).has_value());
    }
    EXPECT_FALSE(VLMFileManager::dictionaryFromPlistPath("").has_value());
}
