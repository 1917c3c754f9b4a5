#pragma once
// The sensor feeder of one ad view: feeds the creative in its web view with the device's location
// and compass heading (both as the host gave them to VLMConfiguration), tilt and shakes (from the
// platform's accelerometer), rotation rate (from the gyroscope) and the interface orientation.
//
// Each feed reaches the creative through the bridge's MRAID events (sent through the web view,
// and only when a bridge is set) and/or through a legacy global function the creative may define
// ("vlm_GPSUpdate", "vlm_accelerationUpdate", "vlm_deviceShaked", "vlm_rotationUpdate"), called
// only when it does. initializeEventRegistration switches the feeds on from the legacy functions
// the creative defines; the creative's MRAID commands switch them with the enable and disable
// operations.
//
// Timers: location every 5 s, heading and rotation every 0.1 s; each stops itself at its first
// tick after its feed was switched off (and goes with the feeder). Tilt is reported at most once
// per 0.1 s; a shake at most once per shakeInterval.
//
// Main thread only. Create with VLMORMMAController::create (timers and the accelerometer hold it
// weakly).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MotionSource.h"
#include "vlm/platform/RunLoop.h"

class VLMMRAIDBridge;
class VLMWebView;

// Whether two accelerometer samples differ by more than `threshold` g (absolute value) on at least
// two of the three axes.
bool VLMAccelerationIsShaking(const vlm::platform::AccelerationSample& last,
                              const vlm::platform::AccelerationSample& current, double threshold);

class VLMORMMAController : public std::enable_shared_from_this<VLMORMMAController> {
  public:
    static constexpr double kDefaultShakeIntensity = 0.7;
    static constexpr double kDefaultShakeInterval = 0.5;
    // Two samples that stay within this per-axis change (on two axes) end a shake's excitement.
    static constexpr double kShakeCalmThreshold = 0.7;
    static constexpr double kGPSUpdateInterval = 5.0;
    static constexpr double kHeadingUpdateInterval = 0.1;
    static constexpr double kGyroUpdateInterval = 0.1;
    static constexpr double kTiltUpdateInterval = 0.1;

    static std::shared_ptr<VLMORMMAController> create();
    ~VLMORMMAController();
    VLMORMMAController(const VLMORMMAController&) = delete;
    VLMORMMAController& operator=(const VLMORMMAController&) = delete;

    // --- The creative ---------------------------------------------------------------------------
    const std::shared_ptr<VLMWebView>& webView() const { return webView_; }
    void setWebView(std::shared_ptr<VLMWebView> webView) { webView_ = std::move(webView); }
    const std::shared_ptr<VLMMRAIDBridge>& mraidBridge() const { return mraidBridge_; }
    void setMraidBridge(std::shared_ptr<VLMMRAIDBridge> bridge) { mraidBridge_ = std::move(bridge); }

    // Decides the feeds from the creative's legacy functions: shake, tilt, rotation, location.
    // A rotation feed that already runs is kept while the creative still defines its function.
    void initializeEventRegistration();

    void enableGPSUpdate();
    void disableGPSUpdate() { shouldSendGPS_ = false; }
    void enableHeadingUpdate();
    void disableHeadingUpdate() { shouldSendHeading_ = false; }
    void enableTiltUpdate();
    void disableTiltUpdate() { shouldSendAccel_ = false; }
    // When tilt is on: off and on again, attaching to the accelerometer anew.
    void restartTiltUpdate();
    void enableShakeUpdate();
    void disableShakeUpdate() { shouldSendShake_ = false; }

    // Posts the page's orientation update (its orientation property and an orientationchange
    // event) for the status bar's interface orientation.
    void didRotate();

    // --- Platform callbacks ----------------------------------------------------------------------
    void accelerometerDidAccelerate(const vlm::platform::AccelerationSample& sample);
    void gpsTimerUpdate();
    void headingTimerUpdate();
    void gyroTimerUpdate();

    // Whether the creative defines a global function of that name ("typeof" answers "function").
    bool isFunctionInCreative(const std::string& name);
    // The same for several names, asked of the page in one batch: `probes` holds the questions
    // themselves ("typeof NAME" for each name), made once by the caller.
    std::vector<bool> answersAreFunctions(const std::vector<std::string>& probes);

    // --- Fields ---------------------------------------------------------------------------------
    const std::shared_ptr<vlm::platform::MotionManager>& motionManager() const { return motionManager_; }
    const std::optional<vlm::platform::AccelerationSample>& lastAcceleration() const {
        return lastAcceleration_;
    }
    // On the loop clock (RunLoop::now).
    const std::optional<vlm::platform::TimePoint>& lastShakeDate() const { return lastShakeDate_; }
    const std::optional<vlm::platform::TimePoint>& lastTiltUpdateDate() const { return lastTiltUpdateDate_; }
    double lastHeading() const { return lastHeading_; }
    bool histeresisExcited() const { return histeresisExcited_; }
    bool shouldSendShake() const { return shouldSendShake_; }
    bool shouldSendAccel() const { return shouldSendAccel_; }
    bool shouldSendHeading() const { return shouldSendHeading_; }
    bool shouldSendGyro() const { return shouldSendGyro_; }
    bool shouldSendGPS() const { return shouldSendGPS_; }
    double shakeIntensity() const { return shakeIntensity_; }
    void setShakeIntensity(double intensity) { shakeIntensity_ = intensity; }
    double shakeInterval() const { return shakeInterval_; }
    void setShakeInterval(double interval) { shakeInterval_ = interval; }
    bool hasGPSTimer() const { return gpsTimer_.isValid(); }
    bool hasHeadingTimer() const { return headingTimer_.isValid(); }
    bool hasGyroTimer() const { return gyroTimer_.isValid(); }

  private:
    VLMORMMAController();
    void attachToAccelerometer();
    void recognizeShake(const vlm::platform::AccelerationSample& sample);
    void reportShake(const vlm::platform::AccelerationSample& sample);
    void stopRotationFeed();
    // Runs a statement in the page now, for its effect (VLMWebView::runJavaScript: the engine is
    // not waited for; the page still runs it before anything evaluated later).
    void evaluate(const std::string& statement);

    std::shared_ptr<VLMWebView> webView_;
    std::shared_ptr<VLMMRAIDBridge> mraidBridge_;
    std::shared_ptr<vlm::platform::MotionManager> motionManager_;
    // The object the accelerometer holds (weakly); its slot reaches this feeder weakly.
    std::shared_ptr<vlm::platform::AccelerometerDelegate> accelerometerDelegate_;
    std::optional<vlm::platform::AccelerationSample> lastAcceleration_;
    std::optional<vlm::platform::TimePoint> lastShakeDate_;
    std::optional<vlm::platform::TimePoint> lastTiltUpdateDate_;
    double lastHeading_ = 0;
    bool histeresisExcited_ = false;
    bool shouldSendShake_ = false;
    bool shouldSendAccel_ = false;
    bool shouldSendHeading_ = false;
    bool shouldSendGyro_ = false;
    bool shouldSendGPS_ = false;
    double shakeIntensity_ = kDefaultShakeIntensity;
    double shakeInterval_ = kDefaultShakeInterval;
    vlm::platform::Timer gpsTimer_;
    vlm::platform::Timer headingTimer_;
    vlm::platform::Timer gyroTimer_;
};
