// VLMAdViewController: the creative's sensor feeds (location, heading, tilt, shake, rotation rate,
// orientation), which follow the ad's lifecycle and the creative's switches.

#include "lib/display/VLMAdViewController.h"

VLMORMMAController& VLMAdViewController::ormma() {
    if (!ormma_) ormma_ = VLMORMMAController::create();
    // The web view is made on first use and may be replaced; the feeder always feeds the current one.
    if (ormma_->webView() != webView_) ormma_->setWebView(webView_);
    if (ormma_->mraidBridge() != mraidBridge_) ormma_->setMraidBridge(mraidBridge_);
    return *ormma_;
}

void VLMAdViewController::sensorFeederDidRotate() {
    ormma().didRotate();
}

void VLMAdViewController::sensorFeederInitializeEventRegistration() {
    auto protectedThis = shared_from_this();
    ormma().initializeEventRegistration();
}

void VLMAdViewController::sensorFeederRestartTiltUpdate() {
    ormma().restartTiltUpdate();
}

void VLMAdViewController::MRAIDSetGPSUpdateState(bool enabled) {
    auto& feeder = ormma();
    if (enabled)
        feeder.enableGPSUpdate();
    else
        feeder.disableGPSUpdate();
}

void VLMAdViewController::MRAIDSetHeadingUpdateState(bool enabled) {
    auto& feeder = ormma();
    if (enabled)
        feeder.enableHeadingUpdate();
    else
        feeder.disableHeadingUpdate();
}

void VLMAdViewController::MRAIDSetTiltUpdateState(bool enabled) {
    auto& feeder = ormma();
    if (enabled)
        feeder.enableTiltUpdate();
    else
        feeder.disableTiltUpdate();
}

void VLMAdViewController::MRAIDSetShakeUpdateState(bool enabled) {
    auto& feeder = ormma();
    if (enabled)
        feeder.enableShakeUpdate();
    else
        feeder.disableShakeUpdate();
}
