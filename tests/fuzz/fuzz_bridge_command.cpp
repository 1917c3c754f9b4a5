// Bridge URLs are written by the creative's script: any text must be handled (a command carried
// out on the dispatcher's delegate, or refused with an error), never crash. Every command a
// creative can send goes through the bridge's argument checks and then the dispatcher's reading of
// the arguments into records (properties, calendar events, URLs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMMRAIDController.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vlm/platform/NotificationCenter.h"

namespace {

// A delegate that answers every command and only looks at what it is given.
std::shared_ptr<VLMMRAIDControllerDelegate> answeringDelegate() {
    auto d = std::make_shared<VLMMRAIDControllerDelegate>();
    d->MRAIDOpenModalViewURL = [](const std::optional<VLMURL>& url) {
        if (url) (void)url->absoluteString();
    };
    d->MRAIDSetExpandProperties = [](const VLMMRAIDExpandProperties&) {};
    d->MRAIDSetResizeProperties = [](const VLMMRAIDResizeProperties&) {};
    d->MRAIDSetOrientationProperties = [](const VLMMRAIDOrientationProperties&) {};
    d->MRAIDExpandWithURL = [](const std::optional<VLMURL>& url) {
        if (url) (void)url->absoluteString();
    };
    d->MRAIDUseCustomClose = [](bool) {};
    d->MRAIDResize = [] {};
    d->MRAIDClose = [] {};
    d->MRAIDSetGPSUpdateState = [](bool) {};
    d->MRAIDSetHeadingUpdateState = [](bool) {};
    d->MRAIDSetTiltUpdateState = [](bool) {};
    d->MRAIDSetShakeUpdateState = [](bool) {};
    d->MRAIDCreateCalendarEvent = [](const VLMMRAIDCalendarEvent& event) {
        if (!event.isValid()) std::abort();  // the bridge let through an event it should refuse
    };
    d->MRAIDSendMessage = [](const std::string& message) {
        if (message.empty()) std::abort();
    };
    d->MRAIDRequestScreenCapture = [] {};
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view url(reinterpret_cast<const char*>(data), size);

    vlm::platform::NotificationCenter center;
    VLMMRAIDBridge bridge(center);
    static const auto delegate = answeringDelegate();
    // "callPixel" fires a real request through the shared pixel manager; the fuzzer must send
    // nothing, so that command stops at the bridge's checks.
    std::unique_ptr<VLMMRAIDController> dispatcher;
    if (url.find("callPixel") == std::string_view::npos)
        dispatcher = std::make_unique<VLMMRAIDController>(delegate, bridge);

    VLMError error;
    const bool handled = bridge.processEvent(url, &error);
    if (!handled && error.code() == 0) std::abort();  // a refusal always says why
    return 0;
}
