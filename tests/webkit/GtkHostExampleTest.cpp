// The GTK host example (examples/gtk-host) as a person uses it: started against the fixture ad
// server with the sample placements, its banner read back from the X screen at the bottom of
// its window, its header bar's button clicked with real input, the interstitial read back over
// the banner.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "FixtureAdServer.h"
#include "XScreen.h"
#include "support/TempDir.h"

namespace x = vlm::test::x;

namespace {

TEST(GtkHostExample, ItsBannerShowsAtTheBottomAndItsButtonShowsAnInterstitialOverIt) {
    vlm::tools::FixtureAdServerOptions options;
    options.root = VLM_SAMPLE_ROOT;
    options.bridgeScript = VLM_PROJECT_BRIDGE_SCRIPT;
    vlm::tools::FixtureAdServer server(options);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    vlm::test::TempDir dir("vlm-gtk-host");
    const std::string out = (dir.path() / "out.jsonl").string();
    const std::string command = std::string("exec '") + VLM_GTK_HOST + "' --base-url " + server.baseURL() +
                                " >'" + out + "' 2>/dev/null";
    GPid pid = 0;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                              &pid, nullptr));
    const auto event = [&](const std::string& name) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == name) return j;
        }
        return nlohmann::json();
    };
    nlohmann::json banner;
    EXPECT_TRUE(x::waitFor([&] { return !(banner = event("banner")).is_null(); }));
    if (!banner.is_null()) {
        const auto& s = banner["screen"];
        const int sx = s[0], sy = s[1], sw = s[2], sh = s[3];
        // The sample MRAID banner's purple along the bottom of the screen, the host's grey above.
        EXPECT_TRUE(x::waitFor([&] { return x::pixel(sx + 5, sy + sh - 5).near(0x7c, 0x3a, 0xed); }))
            << x::pixel(sx + 5, sy + sh - 5);
        EXPECT_TRUE(x::pixel(sx + sw / 2, sy + sh / 2).near(242, 242, 242))
            << x::pixel(sx + sw / 2, sy + sh / 2);
        // Resized by the window system, the screen follows and the banner stays at its bottom.
        const std::string resize = "xdotool search --name '^vlm GTK host$' windowsize --sync %@ " +
                                   std::to_string(sw + 10) + " " + std::to_string(sh + 100 + 51) +
                                   " >/dev/null 2>&1";
        ASSERT_EQ(std::system(resize.c_str()), 0) << resize;
        nlohmann::json resized;
        ASSERT_TRUE(x::waitFor([&] { return !(resized = event("screen")).is_null(); }));
        const int nw = resized["size"][0], nh = resized["size"][1];
        EXPECT_GT(nh, sh);
        EXPECT_EQ(resized["banner"], nlohmann::json::array({0, nh - 50, nw, 50})) << resized.dump();
        EXPECT_TRUE(x::waitFor([&] { return x::pixel(sx + nw - 5, sy + nh - 5).near(0x7c, 0x3a, 0xed); }))
            << x::pixel(sx + nw - 5, sy + nh - 5);
        const auto& b = banner["button"];
        x::click(static_cast<int>(b[0]) + static_cast<int>(b[2]) / 2,
                 static_cast<int>(b[1]) + static_cast<int>(b[3]) / 2);
        EXPECT_TRUE(x::waitFor([&] { return !event("interstitial").is_null(); }));
        // The interstitial covers the screen, the banner too: the sample's image is orange.
        EXPECT_TRUE(x::waitFor([&] { return x::pixel(sx + 20, sy + nh / 4).near(0xf0, 0xa0, 0x20, 60); }))
            << x::pixel(sx + 20, sy + nh / 4);
        EXPECT_FALSE(x::pixel(sx + 5, sy + nh - 5).near(0x7c, 0x3a, 0xed)) << x::pixel(sx + 5, sy + nh - 5);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
}

}  // namespace
