#pragma once
// The operating system's identification file (os-release(5)): /etc/os-release, else
// /usr/lib/os-release. Any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vlm::platform::linux_ {

// The assignments of an os-release text: KEY=value lines, the value unquoted (double or single
// quotes, with backslash escapes inside double quotes); comments, blank lines and malformed lines
// are passed over.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// The parsed system file, or nullopt when neither file can be read.
std::optional<std::map<std::string, std::string>> readOsRelease();

}  // namespace vlm::platform::linux_
