#include "platform/Digest.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/Assert.h"

namespace vlm::platform {
namespace {

struct RandomSlot {
    std::mutex mutex;
    std::shared_ptr<const std::function<std::uint32_t()>> source;
};

RandomSlot& randomSlot() {
    static auto* s = new RandomSlot;
    return *s;
}

std::uint32_t kernelRandom32() {
    std::uint32_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        // Four bytes never block once the pool is initialised and are never cut short by a signal
        // (requests up to 256 bytes are atomic), but stay correct if that changes.
        ssize_t n = ::getrandom(out + filled, sizeof value - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            VLM_ASSERT(false, "getrandom failed");
            return 0;
        }
        filled += static_cast<std::size_t>(n);
    }
    return value;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::string_view bytes) {
    std::array<std::uint8_t, 16> digest{};
    unsigned int length = 0;
    // EVP_Digest is the one-shot form of EVP_DigestInit/Update/Final; MD5 is always in the default
    // provider.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size()) {
        VLM_ASSERT(false, "MD5 digest failed");
        digest.fill(0);
    }
    return digest;
}

std::uint32_t random32() {
    std::shared_ptr<const std::function<std::uint32_t()>> source;
    {
        std::lock_guard lock(randomSlot().mutex);
        source = randomSlot().source;
    }
    if (source) return (*source)();
    return kernelRandom32();
}

void setRandomSource(std::function<std::uint32_t()> source) {
    std::shared_ptr<const std::function<std::uint32_t()>> next;
    if (source) next = std::make_shared<const std::function<std::uint32_t()>>(std::move(source));
    std::lock_guard lock(randomSlot().mutex);
    randomSlot().source.swap(next);
}

}  // namespace vlm::platform
