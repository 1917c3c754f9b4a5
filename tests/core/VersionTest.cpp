// The exported version symbols and the library's own version, which the ad call and the stored
// pending-pixel key use.

#include <gtest/gtest.h>

#include <string>

#include "lib/core/VLMLibraryVersion.h"
#include "lib/tracking/VLMPixelManager.h"
#include "vlm/VLMVersion.h"

namespace {

TEST(VersionTest, ExportedSymbolsAndLibraryVersionEachKeepTheirValue) {
    EXPECT_EQ(std::string(VLMDisplayVersionString), "@(#)PROGRAM:VLMDisplay  PROJECT:Velmora-1\n");
    EXPECT_EQ(VLMDisplayVersionNumber, 1.0);
    EXPECT_EQ(std::string(vlm::detail::kLibraryVersion), "4.4.1");
    // Pixels stored by this version stay readable: the key still ends in the library version.
    EXPECT_EQ(VLMPixelManager::pendingListKey(), "irrrn;:.s@^m::h:v///h;mofglMS2ja368_4.4.1");
}

}  // namespace
