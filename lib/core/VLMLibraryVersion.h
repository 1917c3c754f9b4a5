#pragma once
// The library's own version: what the ad call and the error reports send, and what the stored
// pending-pixel key ends in. It is not the exported version symbols of VLMVersion.h, which carry
// their own fixed values. Any thread.

namespace vlm::detail {
inline constexpr const char* kLibraryVersion = "4.4.1";
}  // namespace vlm::detail
