// vlm-player bridge: creative URLs in, one JSON line each out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct BridgeRun {
    int status = -1;
    std::string out;
};

BridgeRun player(const std::string& args) {
    BridgeRun r;
    const std::string command = std::string(VLM_PLAYER_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::vector<nlohmann::json> lines(const std::string& out) {
    std::vector<nlohmann::json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
}

TEST(PlayerBridge, OneLinePerURL) {
    const BridgeRun r = player(
        "bridge 'vlm://open?url=a%20b' 'vlm://Open?url=x' 'vlm://close?x=1' "
        "'vlm://setExpandProperties?width=320&height=480&useCustomClose=TRUE&isModal=false' "
        "'vlm:progress:75' 'vlm:foo' about:blank ''");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto got = lines(r.out);
    const auto expected = nlohmann::json::parse(R"([
        {"url": "vlm://open?url=a%20b", "handled": true, "notification": "VLMMRAIDOpenNotification",
         "arguments": {"url": "a b"}, "error": null},
        {"url": "vlm://Open?url=x", "handled": false, "notification": null, "arguments": {},
         "error": {"code": 32, "message": "VLMErrorMessageMethodNotFound"}},
        {"url": "vlm://close?x=1", "handled": true, "notification": "VLMMRAIDCloseNotification",
         "arguments": {}, "error": null},
        {"url": "vlm://setExpandProperties?width=320&height=480&useCustomClose=TRUE&isModal=false",
         "handled": false, "notification": null, "arguments": {},
         "error": {"code": 38, "message": "VLMErrorMessageExpandInvalidParameters"}},
        {"url": "vlm:progress:75", "handled": true, "notification": "VLMMRAIDLegacyProgressNotification",
         "arguments": {}, "progress": "75", "error": null},
        {"url": "vlm:foo", "handled": true, "notification": null, "arguments": {},
         "error": {"code": 32, "message": "VLMErrorMessageMethodNotFound"}},
        {"url": "about:blank", "handled": false, "notification": null, "arguments": {},
         "error": {"code": 31, "message": "VLMErrorMessageInvalidURL"}},
        {"url": "", "handled": false, "notification": null, "arguments": {},
         "error": {"code": 30, "message": "VLMErrorMessageEmptyURL"}}
    ])");
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(PlayerBridge, NeedsAURL) {
    EXPECT_EQ(player("bridge").status, 2);
}

}  // namespace
