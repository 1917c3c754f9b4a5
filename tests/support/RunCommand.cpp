/*
 * Runs a shell command with popen, gathers its output, then closes the pipe to learn the exit
 * status.
 */
#include "support/RunCommand.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace vlm::test {

CommandRun runCommand(const std::string& commandLine) {
    CommandRun r;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    // A shell ended by a signal gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace vlm::test
