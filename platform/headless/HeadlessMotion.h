#pragma once
// The headless platform's motion sensors: readings that code sets or pushes, delivered the way a
// device delivers them.
//   - Accelerometer: pushAcceleration(sample) hands one sample to the delegate at once;
//     setAcceleration(sample) sets the device's current reading, which the accelerometer then
//     samples every accelerometerUpdateInterval() seconds (0.02 s unless set) on a main run-loop
//     timer while it has a delegate (setAcceleration(nullopt) ends the stream).
//   - Gyroscope: setRotationRate(rate) sets the current rotation rate; a motion manager whose
//     updates are started reads it every gyroUpdateInterval() seconds on a main run-loop timer,
//     its first reading one interval after the start. setGyroAvailable(false) plays a device
//     without a gyroscope.
// Under mock time both streams follow the loop clock. Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/MotionSource.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform::headless {

class HeadlessMotion final : public MotionSource, public std::enable_shared_from_this<HeadlessMotion> {
  public:
    static constexpr double kDefaultAccelerometerUpdateInterval = 0.02;

    void setAccelerometerDelegate(std::weak_ptr<AccelerometerDelegate> delegate) override;
    std::shared_ptr<AccelerometerDelegate> accelerometerDelegate() const override { return delegate_.lock(); }
    double accelerometerUpdateInterval() const override { return updateInterval_; }
    void setAccelerometerUpdateInterval(double seconds) override;
    std::shared_ptr<MotionManager> createMotionManager() override;

    // --- Played by code ------------------------------------------------------------------------
    // Delivers one sample to the delegate now; false when there is none.
    bool pushAcceleration(const AccelerationSample& sample);
    void setAcceleration(std::optional<AccelerationSample> sample);
    const std::optional<AccelerationSample>& acceleration() const { return current_; }
    void setGyroAvailable(bool available) { gyroAvailable_ = available; }
    bool isGyroAvailable() const { return gyroAvailable_; }
    void setRotationRate(RotationRate rate) { rotationRate_ = rate; }
    RotationRate rotationRate() const { return rotationRate_; }
    // Motion managers created and still alive whose gyroscope updates run.
    int activeGyroCount() const;

    // The platform's motion source when it is a headless one, else null.
    static std::shared_ptr<HeadlessMotion> current();

  private:
    void updateStream();
    void sample();

    std::weak_ptr<AccelerometerDelegate> delegate_;
    double updateInterval_ = kDefaultAccelerometerUpdateInterval;
    std::optional<AccelerationSample> current_;
    Timer streamTimer_;
    bool gyroAvailable_ = true;
    RotationRate rotationRate_;
    std::vector<std::weak_ptr<MotionManager>> managers_;
};

}  // namespace vlm::platform::headless
