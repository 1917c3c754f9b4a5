#pragma once
// Runs a shell command line for tests of the command-line tools and collects what it printed.

#include <string>

namespace vlm::test {

struct CommandRun {
    int status = -1;  // the exit status; -1 when the command could not run or did not exit
    std::string out;  // what it wrote to the pipe (redirect standard error in the command line)
};

CommandRun runCommand(const std::string& commandLine);

}  // namespace vlm::test
