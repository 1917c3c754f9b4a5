/*
 * Feeds one creative's web view with device readings, each feed gated by its own shouldSend flag.
 * Registration asks the page which legacy functions it defines and sets the flags from the
 * answers. Repeating timers then poll location, heading and rotation rate, while accelerometer
 * samples are pushed in and serve both tilt and shake. Readings leave as JavaScript statements
 * through evaluate, as MRAID events through the bridge, or both. Switching a feed off mostly just
 * clears its flag, and the next tick or sample notices it. An instance must be owned by a
 * shared_ptr, because callbacks hold it weakly and lock it while they run.
 */
#include "lib/mraid/VLMORMMAController.h"

#include <cmath>
#include <cstdio>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMNumericLocale.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/UIPlatform.h"

using vlm::platform::AccelerationSample;
using vlm::platform::RunLoop;
using vlm::platform::seconds;

namespace {

// These names serve both the typeof probes and the calls themselves, so the function that was
// asked about is the one that gets called.
constexpr const char* kGPSFunction = "vlm_GPSUpdate";
constexpr const char* kAccelerationFunction = "vlm_accelerationUpdate";
constexpr const char* kShakeFunction = "vlm_deviceShaked";
constexpr const char* kRotationFunction = "vlm_rotationUpdate";
// The event is created as bubbling and not cancelable. Bubbling lets listeners on window hear it
// too, although it is dispatched on document.
constexpr const char* kOrientationChangeEvent =
    "var e = document.createEvent('Events'); e.initEvent('orientationchange', true, false); "
    "document.dispatchEvent(e);";

// "name(%f,%f);" or "name(%f,%f,%f);" with printf's six decimals; "" (nothing is evaluated) when a
// value is NaN or infinite, which printf would write as names the page does not know.
std::string legacyCall(const char* name, std::initializer_list<double> values) {
    // The guard has to live until the last snprintf: a decimal comma would turn two arguments into
    // four. With it, vlm_GPSUpdate and {52.5, 13.4} give "vlm_GPSUpdate(52.500000,13.400000);".
    vlm::detail::CNumericLocaleScope cNumbers;  // JavaScript numbers, whatever the host's locale
    for (const double value : values) {
        if (!std::isfinite(value)) {
            VLM_LOG_DEBUG("%s not sent: one of its values is not a finite number", name);
            return "";
        }
    }
    std::string text = name;
    text += '(';
    bool first = true;
    char number[64];
    for (double value : values) {
        std::snprintf(number, sizeof number, "%f", value);
        if (!first) text += ',';
        text += number;
        first = false;
    }
    return text + ");";
}

// The page's orientation property for an interface orientation, or nullptr for none.
const char* orientationStatement(int orientation) {
    // Each statement replaces the page's getter with one returning a fixed angle, so it has to be
    // sent again after every rotation. An orientation outside these four yields nullptr, and the
    // page keeps the getter it had.
    switch (orientation) {
        case vlm::platform::InterfaceOrientationPortrait:
            return "window.__defineGetter__('orientation',function(){return 0;});";
        case vlm::platform::InterfaceOrientationPortraitUpsideDown:
            return "window.__defineGetter__('orientation',function(){return 180;});";
        case vlm::platform::InterfaceOrientationLandscapeRight:
            return "window.__defineGetter__('orientation',function(){return 90;});";
        case vlm::platform::InterfaceOrientationLandscapeLeft:
            return "window.__defineGetter__('orientation',function(){return -90;});";
        default:
            return nullptr;
    }
}

// Callers pass only times taken from the main run loop's clock; a time from another clock would
// make the difference meaningless.
double elapsedSeconds(vlm::platform::TimePoint since) {
    return std::chrono::duration<double>(RunLoop::main().now() - since).count();
}

}  // namespace

bool VLMAccelerationIsShaking(const AccelerationSample& last, const AccelerationSample& current,
                              double threshold) {
    // The comparison is strict and per axis. From (0, 0, 1) to (0.9, -0.8, 1) with threshold 0.7,
    // x changes by 0.9 and y by 0.8, so the result is true; a jump on x alone, however large,
    // gives false.
    const bool dx = std::fabs(last.x - current.x) > threshold;
    const bool dy = std::fabs(last.y - current.y) > threshold;
    const bool dz = std::fabs(last.z - current.z) > threshold;
    return (dx && dy) || (dx && dz) || (dy && dz);
}

std::shared_ptr<VLMORMMAController> VLMORMMAController::create() {
    // The constructor is private, which rules out make_shared. The accelerometer slot is filled
    // here and not in the constructor because a weak pointer to the feeder exists only once a
    // shared_ptr owns it.
    std::shared_ptr<VLMORMMAController> controller(new VLMORMMAController());
    std::weak_ptr<VLMORMMAController> weakController = controller;
    controller->accelerometerDelegate_->accelerometerDidAccelerate =
        [weakController](const AccelerationSample& s) {
            if (auto self = weakController.lock()) self->accelerometerDidAccelerate(s);
        };
    return controller;
}

VLMORMMAController::VLMORMMAController()
    : accelerometerDelegate_(std::make_shared<vlm::platform::AccelerometerDelegate>()) {}

VLMORMMAController::~VLMORMMAController() {
    auto motion = vlm::platform::ui().motionSource();
    // Detaches only while the source still holds this feeder's delegate, so a delegate that
    // another object has set since is left in place.
    if (motion && motion->accelerometerDelegate() == accelerometerDelegate_)
        motion->setAccelerometerDelegate({});
    if (motionManager_) motionManager_->stopGyroUpdates();
}

void VLMORMMAController::evaluate(const std::string& statement) {
    // Dropping empty statements is what makes legacyCall's "" for a non-finite value harmless
    // here.
    if (webView_ && !statement.empty()) webView_->runJavaScript(statement);
}

bool VLMORMMAController::isFunctionInCreative(const std::string& name) {
    if (!webView_) return false;
    // In JavaScript typeof on an undeclared name answers "undefined" instead of throwing, so the
    // question can be asked about a function the page may lack.
    return webView_->stringByEvaluatingJavaScriptFromString("typeof " + name) == "function";
}

std::vector<bool> VLMORMMAController::answersAreFunctions(const std::vector<std::string>& probes) {
    // The result has one entry per probe even without a web view or with too few answers; missing
    // answers count as false. initializeEventRegistration relies on this when it indexes the
    // result directly.
    std::vector<bool> found(probes.size(), false);
    if (!webView_) return found;
    const auto answers = webView_->stringsByEvaluatingJavaScriptFromStrings(probes);
    for (std::size_t i = 0; i < probes.size() && i < answers.size(); ++i) found[i] = answers[i] == "function";
    return found;
}

// --- Registration ----------------------------------------------------------------------------------

void VLMORMMAController::initializeEventRegistration() {
    // Keeps the feeder alive to the end of the method, even if the last outside reference goes
    // away during the calls below.
    auto protectedThis = shared_from_this();
    // The page is asked about all four at once: turning a feed on or off changes nothing in it.
    // The same four questions at every registration: written once.
    static const std::vector<std::string> kProbes = {
        std::string("typeof ") + kShakeFunction, std::string("typeof ") + kAccelerationFunction,
        std::string("typeof ") + kRotationFunction, std::string("typeof ") + kGPSFunction};
    // The indexes follow the order of kProbes: 0 shake, 1 tilt, 2 rotation, 3 location. Reordering
    // the probes means reordering the branches below.
    const auto defined = answersAreFunctions(kProbes);
    if (defined[0])
        enableShakeUpdate();
    else
        disableShakeUpdate();

    if (defined[1])
        enableTiltUpdate();
    else
        disableTiltUpdate();

    if (defined[2]) {
        // A feed that already runs keeps its motion manager and timer.
        const bool running =
            shouldSendGyro_ && motionManager_ && motionManager_->isGyroActive() && gyroTimer_;
        if (!running) {
            if (!motionManager_) motionManager_ = vlm::platform::ui().motionSource()->createMotionManager();
            if (motionManager_->isGyroAvailable()) {
                if (!motionManager_->isGyroActive()) {
                    motionManager_->setGyroUpdateInterval(kGyroUpdateInterval);
                    motionManager_->startGyroUpdates();
                    gyroTimer_ = RunLoop::main().scheduleRepeatingTimer(
                        seconds(kGyroUpdateInterval), weak_from_this(),
                        [](VLMORMMAController& self) { self.gyroTimerUpdate(); });
                }
            } else {
                // Without a gyroscope no timer is started. Dropping the manager makes `running`
                // false at the next registration, which then tries again with a new one.
                motionManager_.reset();
            }
        }
        shouldSendGyro_ = true;
    } else {
        stopRotationFeed();
    }

    if (defined[3])
        enableGPSUpdate();
    else
        shouldSendGPS_ = false;
}

void VLMORMMAController::stopRotationFeed() {
    // The rotation timer is not cancelled here; gyroTimerUpdate cancels it at its next tick, once
    // it sees the cleared flag.
    if (motionManager_) motionManager_->stopGyroUpdates();
    motionManager_.reset();
    shouldSendGyro_ = false;
}

// --- Location ----------------------------------------------------------------------------------------

void VLMORMMAController::enableGPSUpdate() {
    if (shouldSendGPS_) return;
    shouldSendGPS_ = true;
    gpsTimer_ =
        RunLoop::main().scheduleRepeatingTimer(seconds(kGPSUpdateInterval), weak_from_this(),
                                               [](VLMORMMAController& self) { self.gpsTimerUpdate(); });
    // Sends the first position at once, so the creative does not wait a whole interval for it.
    gpsTimerUpdate();
}

void VLMORMMAController::gpsTimerUpdate() {
    if (!shouldSendGPS_) {
        gpsTimer_.cancel();
        return;
    }
    auto protectedThis = shared_from_this();
    const auto& configuration = VLMConfiguration::sharedInstance();
    const auto coordinate = configuration.locationCoordinate();
    // (0, 0) is how the configuration says that no location is known.
    if (coordinate.latitude == 0 && coordinate.longitude == 0) return;
    // Asked on every tick because the feed can also be switched on by enableGPSUpdate for a page
    // without the legacy function. The MRAID event below is sent independently of the answer.
    if (isFunctionInCreative(kGPSFunction))
        evaluate(legacyCall(kGPSFunction, {coordinate.latitude, coordinate.longitude}));
    if (webView_ && mraidBridge_)
        webView_->callMRAIDLocationChangeEvent(*mraidBridge_, coordinate.latitude, coordinate.longitude,
                                               configuration.locationAccuracy());
}

// --- Heading -----------------------------------------------------------------------------------------

void VLMORMMAController::enableHeadingUpdate() {
    if (shouldSendHeading_) return;
    shouldSendHeading_ = true;
    headingTimer_ =
        RunLoop::main().scheduleRepeatingTimer(seconds(kHeadingUpdateInterval), weak_from_this(),
                                               [](VLMORMMAController& self) { self.headingTimerUpdate(); });
    headingTimerUpdate();
}

void VLMORMMAController::headingTimerUpdate() {
    if (!shouldSendHeading_) {
        headingTimer_.cancel();
        return;
    }
    const double heading = VLMConfiguration::sharedInstance().locationHeading();
    // The timer polls, but the page hears only of changes: an identical heading sends nothing.
    if (heading == lastHeading_) return;
    if (webView_ && mraidBridge_) webView_->callMRAIDHeadingChangeEvent(*mraidBridge_, heading);
    lastHeading_ = heading;
}

// --- Tilt and shake ------------------------------------------------------------------------------------

void VLMORMMAController::attachToAccelerometer() {
    vlm::platform::ui().motionSource()->setAccelerometerDelegate(accelerometerDelegate_);
}

void VLMORMMAController::enableTiltUpdate() {
    if (shouldSendAccel_) return;
    shouldSendAccel_ = true;
    attachToAccelerometer();
}

void VLMORMMAController::restartTiltUpdate() {
    if (!shouldSendAccel_) return;
    // Clearing the flag first is what lets enableTiltUpdate get past its early return and set the
    // accelerometer delegate again.
    disableTiltUpdate();
    enableTiltUpdate();
}

void VLMORMMAController::enableShakeUpdate() {
    if (shouldSendShake_) return;
    shouldSendShake_ = true;
    attachToAccelerometer();
}

void VLMORMMAController::accelerometerDidAccelerate(const AccelerationSample& sample) {
    auto protectedThis = shared_from_this();
    // Shake detection comes before the tilt checks so that it sees each sample. The tilt limit
    // skips most fast samples: after a report at 0 s, samples at 0.03, 0.06 and 0.09 s are passed
    // over and the one at 0.12 s is sent.
    if (shouldSendShake_) recognizeShake(sample);
    if (!shouldSendAccel_) return;
    // More than the interval since the last report, as samples come at the accelerometer's own
    // rate (usually much faster).
    if (lastTiltUpdateDate_ && elapsedSeconds(*lastTiltUpdateDate_) <= kTiltUpdateInterval) return;
    if (isFunctionInCreative(kAccelerationFunction))
        evaluate(legacyCall(kAccelerationFunction, {sample.x, sample.y, sample.z}));
    if (webView_ && mraidBridge_)
        webView_->callMRAIDTiltChangeEvent(*mraidBridge_, VLMAcceleration{sample.x, sample.y, sample.z});
    lastTiltUpdateDate_ = RunLoop::main().now();
}

void VLMORMMAController::recognizeShake(const AccelerationSample& sample) {
    // The first sample has nothing to be compared with and only becomes the reference.
    if (!lastAcceleration_) {
        lastAcceleration_ = sample;
        return;
    }
    if (!histeresisExcited_ && VLMAccelerationIsShaking(*lastAcceleration_, sample, shakeIntensity_)) {
        // A shake that comes too soon is not reported and does not set the excited flag. The
        // sample still becomes the new reference, so continued shaking can be reported once the
        // interval has passed.
        const bool tooSoon = lastShakeDate_ && elapsedSeconds(*lastShakeDate_) <= shakeInterval_;
        if (!tooSoon) {
            reportShake(sample);
            return;
        }
    }
    // While excited, no further shake is reported. It takes one pair of consecutive samples
    // without a change above the calm threshold on two axes to end this, so one long shake counts
    // once.
    if (histeresisExcited_ && !VLMAccelerationIsShaking(*lastAcceleration_, sample, kShakeCalmThreshold))
        histeresisExcited_ = false;
    lastAcceleration_ = sample;
}

void VLMORMMAController::reportShake(const AccelerationSample& sample) {
    histeresisExcited_ = true;
    if (isFunctionInCreative(kShakeFunction)) evaluate(std::string(kShakeFunction) + "();");
    if (webView_ && mraidBridge_) webView_->callMRAIDShakeEvent(*mraidBridge_);
    lastShakeDate_ = RunLoop::main().now();
    lastAcceleration_ = sample;
}

// --- Rotation rate ---------------------------------------------------------------------------------------

void VLMORMMAController::gyroTimerUpdate() {
    if (!shouldSendGyro_) {
        gyroTimer_.cancel();
        return;
    }
    // The feed flag can be set without a manager, when registration found no gyroscope.
    if (!motionManager_) return;
    // Before the first reading the rate reads as zero.
    const auto rate = motionManager_->gyroRotationRate().value_or(vlm::platform::RotationRate{});
    // Unlike location and tilt, the page is not asked again on each tick: only registration starts
    // this feed, after finding the function. There is no MRAID event for rotation.
    evaluate(legacyCall(kRotationFunction, {rate.x, rate.y, rate.z}));
}

// --- Orientation -----------------------------------------------------------------------------------------

void VLMORMMAController::didRotate() {
    // The orientation is read when the posted task runs, not when didRotate is called.
    RunLoop::main().post(weak_from_this(), [](VLMORMMAController& self) {
        if (!self.webView_) return;
        auto protectedThis = self.shared_from_this();
        const int orientation = vlm::platform::ui().application().statusBarOrientation();
        // The getter goes first so that handlers of the event below already read the new angle.
        // For an unknown orientation only the event is sent.
        if (const char* statement = orientationStatement(orientation)) self.evaluate(statement);
        self.evaluate(kOrientationChangeEvent);
    });
}
