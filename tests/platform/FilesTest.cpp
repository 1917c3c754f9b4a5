/*
 * Exercises the file helpers on a real file system and the rules that choose the application's
 * folders. Environment variables and the folder name are process-wide, so two small scope guards
 * change them and put them back. File tests work inside a temporary directory, and counting its
 * entries shows whether an atomic write left its temporary file behind.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "lib/core/VLMApplicationFolder.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"

namespace fs = std::filesystem;
using namespace vlm::platform;

namespace {

// Sets (or unsets, with null) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since the pointer from getenv may not survive
        // a setenv. An absent variable stays nullopt, so the destructor can tell it from an empty
        // one.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Replaces the configured folder name for the scope and restores the previous one at its end.
class ScopedFolderName {
  public:
    explicit ScopedFolderName(std::string name) : old_(vlm::settings().applicationFolderName) {
        vlm::settings().applicationFolderName = std::move(name);
    }
    ~ScopedFolderName() { vlm::settings().applicationFolderName = old_; }

  private:
    std::string old_;
};

TEST(FilesTest, XdgFoldersFollowTheBaseDirectoryRules) {
    ScopedEnv home("HOME", "/home/tester");
    ScopedFolderName folder("MyApp");
    struct Case {
        const char* variable;
        std::string (*base)();
        std::string (*application)();
        const char* fallback;
    } cases[] = {
        {"XDG_CACHE_HOME", xdgCacheHome, applicationCachesDirectory, "/home/tester/.cache"},
        {"XDG_CONFIG_HOME", xdgConfigHome, applicationConfigDirectory, "/home/tester/.config"},
        {"XDG_DATA_HOME", xdgDataHome, applicationDataDirectory, "/home/tester/.local/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            // The inner scope removes the variable's value again before the fallback cases start.
            ScopedEnv set(c.variable, "/srv/xdg");
            EXPECT_EQ(c.base(), "/srv/xdg");
            EXPECT_EQ(c.application(), "/srv/xdg/MyApp");
        }
        // Unset, empty and relative values all lead to the default below HOME; only an absolute
        // path is taken. The cast gives the list a single element type.
        for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
            ScopedEnv set(c.variable, ignored);
            EXPECT_EQ(c.base(), c.fallback);
            EXPECT_EQ(c.application(), std::string(c.fallback) + "/MyApp");
        }
    }
}

TEST(FilesTest, ReadAndWriteFiles) {
    vlm::test::TempDir dir;
    const std::string path = (dir / "state.bin").string();
    EXPECT_EQ(readFile(path), std::nullopt);
    EXPECT_EQ(readFile(dir.string()), std::nullopt);  // a folder is not a file

    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // after "a". Content is handled as bytes, not text.
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(writeFileAtomically(path, bytes));
    EXPECT_EQ(readFile(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A new file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Replacing keeps the file's permissions and leaves no temporary file behind.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    EXPECT_EQ(readFile(path), "second");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(writeFileAtomically(path, ""));
    // An empty file gives an empty string, while a missing one gives nullopt.
    EXPECT_EQ(readFile(path), "");
}

TEST(FilesTest, FailedWriteLeavesTheOldContent) {
    vlm::test::TempDir dir;
    // Missing parent folders are not created by a write; the caller has to do that first.
    EXPECT_FALSE(writeFileAtomically((dir / "missing/folder/file").string(), "x"));
    EXPECT_FALSE(writeFileAtomically("", "x"));

    // The target is a folder: rename fails, nothing changes and the temporary file is gone.
    const auto target = dir.mkdir("target");
    dir.write("target/inside", "kept");
    EXPECT_FALSE(writeFileAtomically(target.string(), "x"));
    EXPECT_EQ(readFile((target / "inside").string()), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FilesTest, FoldersExistenceAndRemoval) {
    vlm::test::TempDir dir;
    const std::string nested = (dir / "a/b/c").string();
    EXPECT_FALSE(fileExists(nested));
    EXPECT_TRUE(createDirectories(nested));
    EXPECT_TRUE(createDirectories(nested));  // already there
    EXPECT_TRUE(isDirectory(nested));
    dir.write("a/b/c/file", "x");
    dir.write("a/plain", "x");
    EXPECT_FALSE(createDirectories((dir / "a/plain/sub").string()));  // a file in the way
    EXPECT_FALSE(isDirectory((dir / "a/plain").string()));
    EXPECT_TRUE(fileExists((dir / "a/plain").string()));

    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Existence follows the link to its absent target, but removal acts on the link itself.
    EXPECT_FALSE(fileExists((dir / "dangling").string()));
    EXPECT_TRUE(removeAll((dir / "dangling").string()));

    EXPECT_TRUE(removeAll((dir / "a").string()));
    EXPECT_FALSE(fileExists((dir / "a").string()));
    EXPECT_TRUE(removeAll((dir / "a").string()));  // nothing there is success
    // An empty path is refused, unlike a path where nothing exists.
    EXPECT_FALSE(removeAll(""));
}

TEST(FilesTest, ApplicationFolderNameRule) {
    auto& s = vlm::settings();
    const auto savedInfo = s.infoDictionary;
    const auto savedName = s.applicationFolderName;
    const std::string exe = vlm::detail::executableName();
    // The fallback name is that of the running binary, so this test depends on what the test
    // program is called.
    EXPECT_EQ(exe, "platform_tests");
    EXPECT_EQ(savedInfo.value("CFBundleName", ""), exe);  // the default dictionary

    // The name set by the host wins over the dictionary, so it has to be empty for the dictionary
    // to be consulted.
    s.applicationFolderName.clear();
    s.infoDictionary["CFBundleName"] = "Host App";
    EXPECT_EQ(vlm::detail::applicationFolderName(), "Host App");  // follows a later change
    // None of these can serve as the name of one folder: "..", for example, would lead out of the
    // base directory. The executable's name is used instead, as it is for the number further down.
    for (const char* unusable : {"", ".", "..", "a/b"}) {
        SCOPED_TRACE(unusable);
        s.infoDictionary["CFBundleName"] = unusable;
        EXPECT_EQ(vlm::detail::applicationFolderName(), exe);
    }
    s.infoDictionary["CFBundleName"] = 7;
    EXPECT_EQ(vlm::detail::applicationFolderName(), exe);
    s.applicationFolderName = "Chosen";
    EXPECT_EQ(vlm::detail::applicationFolderName(), "Chosen");

    s.infoDictionary = savedInfo;
    s.applicationFolderName = savedName;
}

}  // namespace
