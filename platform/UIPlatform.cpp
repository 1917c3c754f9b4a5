#include "platform/UIPlatform.h"

#include "platform/RunLoop.h"
#include "platform/headless/HeadlessPlatform.h"

namespace vlm::platform {
namespace {

// Never destroyed: web views and screens may be reached from other process-wide objects while
// the process exits.
std::shared_ptr<UIPlatform>& installedPlatform() {
    static auto* platform = new std::shared_ptr<UIPlatform>();
    return *platform;
}

}  // namespace

UIPlatform& ui() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto& platform = installedPlatform();
    if (!platform) platform = std::make_shared<headless::HeadlessPlatform>();
    return *platform;
}

void setUIPlatform(std::shared_ptr<UIPlatform> platform) {
    assertMainThread(__PRETTY_FUNCTION__);
    // A fresh headless platform, so that what a previous user set on it does not leak into the next.
    installedPlatform() = platform ? std::move(platform) : std::make_shared<headless::HeadlessPlatform>();
}

}  // namespace vlm::platform
