/*
 * Checks the logger from the macro call down to the written text: which levels are gated, the
 * exact layout of a line, and where the line goes. Most of the checks put a capturing sink in
 * place with setSink, log, and then read what was captured. The sink, the host handler and the
 * configuration are process-wide, so a test that replaces one has to put the old one back before
 * the locals its lambda refers to go away. The last tests install an empty sink to reach the
 * default output on standard error, including from a forked child.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "vlm/VLMLog.h"

namespace {

// Gives a test a reset configuration and a sink that collects lines in lines_. Tests that need the
// default output or their own counters use plain TEST instead.
class VLMLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VLMConfiguration::sharedInstance().resetForTesting();
        // The sink holds a pointer to this fixture, so it must not stay installed after TearDown;
        // the replaced sink is kept for that.
        previous_ = VLMLogger::setSink([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        VLMLogger::setSink(previous_);
        VLMConfiguration::sharedInstance().resetForTesting();
    }

    std::vector<std::string> lines_;
    VLMLogger::Sink previous_;
};

// Counts how often a log argument was really evaluated. It outlives a single test, so a test that
// reads it sets it to zero first.
int observed = 0;
int observe(int value) {
    ++observed;
    return value;
}

TEST_F(VLMLoggerTest, GatedLevelsUseTheirFormatsWhenEnabled) {
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    VLM_LOG_ERROR("code %d in %s", 3, "parser");
    VLM_LOG_WARNING("%s", "deprecated");
    VLM_LOG_INFO("Ad request POST data : %s", "{\"a\":1}");
    // Errors and warnings are framed by dashed rules and end in a newline, while an info line has
    // only the leading newline.
    const std::vector<std::string> expected = {
        "\n-------------\nVLM Error : code 3 in parser\n-------------\n",
        "\n-------------\nVLM Warning : deprecated\n-------------\n",
        "\nVLM Info : Ad request POST data : {\"a\":1}",
    };
    EXPECT_EQ(lines_, expected);
}

TEST_F(VLMLoggerTest, DebugLineAlwaysWrittenWithFunctionAndLine) {
    ASSERT_FALSE(VLMConfiguration::sharedInstance().isLoggingEnabled());
    // The macro records the line it stands on, so this statement must stay directly above the log
    // call.
    const int line = __LINE__ + 1;
    VLM_LOG_DEBUG("value %d", 7);
    ASSERT_EQ(lines_.size(), 1u);
    const std::string& text = lines_[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("\nDEBUG -> value 7 \n(", 0), 0u) << text;
    // GoogleTest builds this class name from the suite and test names, so renaming the test means
    // changing this text too.
    EXPECT_NE(text.find("VLMLoggerTest_DebugLineAlwaysWrittenWithFunctionAndLine_Test::TestBody()"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - std::to_string(line).size() - 2), ":" + std::to_string(line) + ")");
}

// The macros have to test the switch before they touch their arguments, so that a disabled log
// call costs no work and has no side effects.
TEST_F(VLMLoggerTest, DisabledLevelsNeitherWriteNorEvaluateArguments) {
    observed = 0;
    VLM_LOG_ERROR("%d", observe(1));
    VLM_LOG_WARNING("%d", observe(2));
    VLM_LOG_INFO("%d", observe(3));
    // Direct calls are gated as well (their arguments are evaluated by the call itself).
    VLMLogger::error("%s", "direct");
    VLMLogger::info("%s", "direct");
    EXPECT_TRUE(lines_.empty());
    // Still zero after three macro calls, so none of the observe calls ran.
    EXPECT_EQ(observed, 0);

    VLMConfiguration::sharedInstance().enableLogging();
    VLM_LOG_INFO("%d", observe(4));
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(lines_, std::vector<std::string>{"\nVLM Info : 4"});
}

TEST_F(VLMLoggerTest, SetSinkReturnsThePreviousOneAndEmptyRestoresDefault) {
    std::vector<std::string> other;
    // The new sink refers to a local vector, and mine now holds the fixture's capture.
    auto mine = VLMLogger::setSink([&](const std::string& line) { other.push_back(line); });
    VLM_LOG_DEBUG("x");
    EXPECT_EQ(other.size(), 1u);
    EXPECT_TRUE(lines_.empty());
    // Handing back what we replaced restores our capture.
    VLMLogger::setSink(mine);
    VLM_LOG_DEBUG("y");
    EXPECT_EQ(lines_.size(), 1u);
    // Removing the sink hands back the fixture's capture, which is not empty. The next call then
    // returns an empty function, which is how the default output is represented to callers.
    EXPECT_FALSE(VLMLogger::setSink(nullptr) == nullptr);
    EXPECT_TRUE(VLMLogger::setSink(mine) == nullptr);
}

// The host's handler sees every line as a record; the library's own sink (the fixture's) comes
// first, so it is taken away for this test.
TEST_F(VLMLoggerTest, HostHandlerReceivesEveryLineAsARecord) {
    const auto ownSink = VLMLogger::setSink({});
    std::vector<VLMLogRecord> records;
    auto previous = VLMLog::setHandler([&](const VLMLogRecord& r) { records.push_back(r); });
    VLMConfiguration::sharedInstance().setLoggingEnabled(true);
    // As above, this must stay directly before the debug call whose line number is checked.
    const int line = __LINE__ + 1;
    VLM_LOG_DEBUG("value %d", 7);
    VLM_LOG_ERROR("code %d", 3);
    VLM_LOG_WARNING("careful");
    VLM_LOG_INFO("note");
    // Turning logging off again shows that a gated line does not reach the host handler either,
    // which is why four records are expected and not five.
    VLMConfiguration::sharedInstance().setLoggingEnabled(false);
    VLM_LOG_INFO("not written");
    // Both are restored before the first assertion, because a failed ASSERT returns at once and
    // would leave the handler pointing at the dead records vector.
    VLMLog::setHandler(previous);
    VLMLogger::setSink(ownSink);

    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, VLMLogLevel::Debug);
    EXPECT_EQ(records[0].message, "value 7");
    EXPECT_EQ(records[0].line, line);
    EXPECT_NE(records[0].function.find("HostHandlerReceivesEveryLineAsARecord"), std::string::npos);
    // The message field holds the bare text, while text holds the complete line with its framing.
    EXPECT_EQ(records[0].text,
              "\nDEBUG -> value 7 \n(" + records[0].function + ":" + std::to_string(line) + ")");
    EXPECT_EQ(records[1].level, VLMLogLevel::Error);
    EXPECT_EQ(records[1].message, "code 3");
    EXPECT_EQ(records[1].text, "\n-------------\nVLM Error : code 3\n-------------\n");
    EXPECT_TRUE(records[1].function.empty());
    EXPECT_EQ(records[2].level, VLMLogLevel::Warning);
    EXPECT_EQ(records[3].level, VLMLogLevel::Info);
    EXPECT_EQ(records[3].text, "\nVLM Info : note");
}

TEST(VLMLoggerThreadTest, SinkSwapsWhileOtherThreadsLog) {
    // The sinks run on the logging threads, so the counters have to be atomic.
    std::atomic<int> first{0}, second{0};
    auto previous = VLMLogger::setSink([&](const std::string&) { ++first; });
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) VLM_LOG_DEBUG("line %d", i);
        });
    // 200 rounds install 400 sinks while the threads are logging. A line lost or delivered twice
    // during a swap would change the total of 4 * 2000 = 8000.
    for (int i = 0; i < 200; ++i) {
        VLMLogger::setSink([&](const std::string&) { ++second; });
        VLMLogger::setSink([&](const std::string&) { ++first; });
    }
    // Joining comes before restoring, so no late line goes to the previous sink and is missed by
    // the count.
    for (auto& thread : threads) thread.join();
    VLMLogger::setSink(previous);
    // Every line reached exactly one of the installed sinks.
    EXPECT_EQ(first + second, kThreads * kLines);
}

TEST(VLMLoggerFormatTest, FormatsLongTextAndPercentSigns) {
    const std::string longText(5000, 'x');
    // The 5000 characters force the formatter past its starting buffer, and "%%" has to come out
    // as one percent sign.
    EXPECT_EQ(VLMLogger::format("%s|%d%%", longText.c_str(), 5), longText + "|5%");
    EXPECT_EQ(VLMLogger::format("%s", ""), "");
}

TEST(VLMLoggerDefaultSinkTest, WritesOneSystemLogLineToStandardError) {
    auto previous = VLMLogger::setSink(nullptr);
    ::testing::internal::CaptureStderr();
    VLMLogger::debug("f()", 12, "multi\nline");
    const std::string out = ::testing::internal::GetCapturedStderr();
    VLMLogger::setSink(previous);
    // Only the time stamp varies between runs, so the rest is built as a fixed tail and the stamp
    // is what remains in front of it.
    const std::string expectedTail = std::string(" ") + program_invocation_short_name + "[" +
                                     std::to_string(::getpid()) + "]: \nDEBUG -> multi\nline \n(f():12)\n";
    // Guards the unsigned subtraction below, which would wrap around if the output were shorter
    // than the tail.
    ASSERT_GT(out.size(), expectedTail.size());
    EXPECT_EQ(out.substr(out.size() - expectedTail.size()), expectedTail) << out;
    const std::string stamp = out.substr(0, out.size() - expectedTail.size());
    // Matches a stamp such as "Jan  5 09:07:03": the day is padded with a space, and the seconds
    // may reach 60.
    EXPECT_TRUE(
        std::regex_match(stamp, std::regex("[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << stamp;
}

// The head is kept between lines (and its process id read once); a forked child's lines carry
// its own id, even within the second in which the parent made its head. Both sides write long
// lines too, past the buffer the formatting starts with.
TEST(VLMLoggerDefaultSinkTest, AForkedChildsLinesCarryItsOwnProcessId) {
    auto previous = VLMLogger::setSink(nullptr);
    const std::string longText(3000, 'x');
    ::testing::internal::CaptureStderr();
    // Logging in the parent first makes sure a head with the parent's id already exists when the
    // process forks.
    VLMLogger::debug("parent()", 1, "%s", longText.c_str());
    VLMLogger::debug("parent()", 2, "short");
    const std::string parentOut = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        parentOut.find("[" + std::to_string(::getpid()) + "]: \nDEBUG -> " + longText + " \n(parent():1)\n"),
        std::string::npos)
        << parentOut;
    EXPECT_NE(parentOut.find("]: \nDEBUG -> short \n(parent():2)\n"), std::string::npos) << parentOut;

    // A writable array is needed because mkstemp replaces the X characters in place.
    char path[] = "/tmp/vlm-logger-fork-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sends its standard error to the temporary file, where the parent can read it, and
    // leaves through _exit so that it neither runs the remaining tests nor the parent's exit
    // handlers.
    if (child == 0) {
        ::dup2(fd, STDERR_FILENO);
        VLMLogger::debug("child()", 3, "%s", longText.c_str());
        VLMLogger::debug("child()", 4, "short");
        ::_exit(0);
    }
    int status = 0;
    // The file is read only after the child has ended, so both of its lines are complete.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fd);
    VLMLogger::setSink(previous);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    const std::string childOut = text.str();
    const std::string childHead = "[" + std::to_string(child) + "]: \nDEBUG -> ";
    EXPECT_NE(childOut.find(childHead + longText + " \n(child():3)\n"), std::string::npos) << childOut;
    EXPECT_NE(childOut.find(childHead + "short \n(child():4)\n"), std::string::npos) << childOut;
    // Finding the child's id is not enough; the parent's id must not appear in the child's output
    // at all.
    EXPECT_EQ(childOut.find("[" + std::to_string(::getpid()) + "]"), std::string::npos) << childOut;
}

}  // namespace
