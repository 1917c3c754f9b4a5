#pragma once
// Digests and random numbers. Any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vlm::platform {

// RFC 1321 MD5 of the bytes (OpenSSL libcrypto).
std::array<std::uint8_t, 16> md5(std::string_view bytes);

// A uniform 32-bit random number from the kernel (getrandom), unless a source is installed.
std::uint32_t random32();
// Replaces the random source (tests make sampling deterministic); empty restores the kernel's.
void setRandomSource(std::function<std::uint32_t()> source);

}  // namespace vlm::platform
