// vlm-player bridge: creative URLs in, one JSON line each out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"

namespace {

using BridgeRun = vlm::test::CommandRun;

// Standard error is folded into `out`, so a failed assertion prints the player's diagnostics too.
// The arguments reach the shell as written; a caller must quote a URL that holds `&` or `?`.
BridgeRun player(const std::string& args) {
    return vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " " + args + " 2>&1");
}

// Parsing throws on a line that is not JSON, an empty one included, so the bridge may print
// nothing but its result lines.
std::vector<nlohmann::json> lines(const std::string& out) {
    std::vector<nlohmann::json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
}

TEST(PlayerBridge, OneLinePerURL) {
    // The trailing `''` passes an empty URL, which is still an argument: it gets a line with code
    // 30, not the usage error of a bare `bridge`.
    const BridgeRun r = player(
        "bridge 'vlm://open?url=a%20b' 'vlm://Open?url=x' 'vlm://close?x=1' "
        "'vlm://setExpandProperties?width=320&height=480&useCustomClose=TRUE&isModal=false' "
        "'vlm:progress:75' 'vlm:foo' about:blank ''");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto got = lines(r.out);
    // Results are compared by position, in argument order. Command names are case-sensitive
    // (`Open` is not found), and an unknown `vlm:foo` counts as handled although it carries an
    // error.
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
    // Has to stop the test on a mismatch: the loop below indexes `expected` by the size of `got`.
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(PlayerBridge, NeedsAURL) {
    EXPECT_EQ(player("bridge").status, 2);
}

}  // namespace
