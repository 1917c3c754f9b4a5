#pragma once

#include "vlm/VLMExport.h"

// The device's motion sensors as the library sees them: the accelerometer (UIAccelerometer), which
// hands its samples to one delegate at its update interval, and motion managers (CMMotionManager)
// that read the gyroscope's rotation rate at the interval they are given.
//
// Linux devices rarely have a sensor daemon, so the sensors are a feed that the host or a test
// drives: the headless implementation (platform/headless/HeadlessMotion.h) takes the readings from
// code and samples them on main run-loop timers, so mock time drives them.
//
// Main thread only: samples reach the delegate on the main thread.

#include <functional>
#include <memory>
#include <optional>

namespace vlm::platform {

// One accelerometer sample, in g.
struct VLM_EXPORT AccelerationSample {
    double x = 0;
    double y = 0;
    double z = 0;
};

// A rotation rate, in radians per second around each axis.
struct VLM_EXPORT RotationRate {
    double x = 0;
    double y = 0;
    double z = 0;
};

// The accelerometer's delegate (UIAccelerometerDelegate). An empty slot is not called.
struct VLM_EXPORT AccelerometerDelegate {
    std::function<void(const AccelerationSample& sample)> accelerometerDidAccelerate;
};

// One reader of the gyroscope (CMMotionManager). Updates stop when it goes.
class VLM_EXPORT MotionManager {
  public:
    virtual ~MotionManager() = default;
    virtual bool isGyroAvailable() const = 0;
    virtual bool isGyroActive() const = 0;
    // Seconds between two readings.
    virtual double gyroUpdateInterval() const = 0;
    virtual void setGyroUpdateInterval(double seconds) = 0;
    // Starts reading at the update interval (nothing when no gyroscope is available).
    virtual void startGyroUpdates() = 0;
    virtual void stopGyroUpdates() = 0;
    // The latest reading, or nullopt before the first one.
    virtual std::optional<RotationRate> gyroRotationRate() const = 0;
};

class VLM_EXPORT MotionSource {
  public:
    virtual ~MotionSource() = default;

    // --- Accelerometer -------------------------------------------------------------------------
    // One delegate at a time (not owned); setting one replaces the previous one, null detaches.
    virtual void setAccelerometerDelegate(std::weak_ptr<AccelerometerDelegate> delegate) = 0;
    virtual std::shared_ptr<AccelerometerDelegate> accelerometerDelegate() const = 0;
    // Seconds between two samples (the platform default unless set).
    virtual double accelerometerUpdateInterval() const = 0;
    virtual void setAccelerometerUpdateInterval(double seconds) = 0;

    // --- Gyroscope -----------------------------------------------------------------------------
    virtual std::shared_ptr<MotionManager> createMotionManager() = 0;
};

}  // namespace vlm::platform
