/*
 * Delivers motion readings from main run loop timers, using values that code sets. Acceleration is
 * pushed: one timer runs while there is a current sample and a live delegate, and the setters call
 * updateStream() to start or stop it. Gyro readings are pulled: each manager's own timer copies
 * the source's rotation rate, and callers read the last copy. Managers and source refer to each
 * other weakly, so neither keeps the other alive.
 */
#include "platform/headless/HeadlessMotion.h"

#include <algorithm>
#include <vector>

#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::headless {
namespace {

// A shorter interval would make a stream that never lets mock time move on.
constexpr double kShortestInterval = 0.001;

class HeadlessMotionManager final : public MotionManager,
                                    public std::enable_shared_from_this<HeadlessMotionManager> {
  public:
    explicit HeadlessMotionManager(std::weak_ptr<HeadlessMotion> source) : source_(std::move(source)) {}

    bool isGyroAvailable() const override {
        auto source = source_.lock();
        return source && source->isGyroAvailable();
    }
    bool isGyroActive() const override { return timer_.isValid(); }
    double gyroUpdateInterval() const override { return interval_; }
    void setGyroUpdateInterval(double seconds) override {
        // An interval of 0 becomes 0.001. A running timer is scheduled anew, since it was set up
        // with the old interval.
        interval_ = std::max(seconds, kShortestInterval);
        if (timer_.isValid()) schedule();
    }
    void startGyroUpdates() override {
        // A second start leaves the running timer alone, so its next tick is not put off.
        if (!isGyroAvailable() || timer_.isValid()) return;
        schedule();
    }
    void stopGyroUpdates() override { timer_.cancel(); }
    std::optional<RotationRate> gyroRotationRate() const override { return reading_; }

  private:
    void schedule() {
        timer_ = RunLoop::main().scheduleRepeatingTimer(
            seconds(interval_), std::weak_ptr<HeadlessMotionManager>(shared_from_this()),
            [](HeadlessMotionManager& self) {
                // Once the source is gone the last reading stays, and the manager still counts as
                // active until it is stopped.
                if (auto source = self.source_.lock()) self.reading_ = source->rotationRate();
            });
    }

    std::weak_ptr<HeadlessMotion> source_;
    double interval_ = 0.01;
    std::optional<RotationRate> reading_;
    Timer timer_;
};

}  // namespace

void HeadlessMotion::setAccelerometerDelegate(std::weak_ptr<AccelerometerDelegate> delegate) {
    delegate_ = std::move(delegate);
    updateStream();
}

void HeadlessMotion::setAccelerometerUpdateInterval(double seconds) {
    updateInterval_ = std::max(seconds, kShortestInterval);
    // updateStream() leaves a valid timer as it is, so without this cancel the old interval would
    // stay in force.
    streamTimer_.cancel();
    updateStream();
}

std::shared_ptr<MotionManager> HeadlessMotion::createMotionManager() {
    auto manager = std::make_shared<HeadlessMotionManager>(weak_from_this());
    std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
    managers_.push_back(manager);
    return manager;
}

bool HeadlessMotion::pushAcceleration(const AccelerationSample& sample) {
    // The locked pointer keeps the delegate alive while its callback runs, even if the callback
    // drops the other references.
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->accelerometerDidAccelerate) return false;
    delegate->accelerometerDidAccelerate(sample);
    return true;
}

void HeadlessMotion::setAcceleration(std::optional<AccelerationSample> sample) {
    // Replacing one sample with another does not restart the timer; the next tick sends the new
    // value.
    current_ = sample;
    updateStream();
}

int HeadlessMotion::activeGyroCount() const {
    int count = 0;
    for (const auto& weak : managers_)
        if (auto manager = weak.lock()) count += manager->isGyroActive();
    // An active manager adds 1: two running and one stopped give 2.
    return count;
}

void HeadlessMotion::updateStream() {
    const bool streams = current_.has_value() && !delegate_.expired();
    if (!streams) {
        streamTimer_.cancel();
        return;
    }
    if (streamTimer_.isValid()) return;
    streamTimer_ = RunLoop::main().scheduleRepeatingTimer(seconds(updateInterval_), weak_from_this(),
                                                          [](HeadlessMotion& self) { self.sample(); });
}

void HeadlessMotion::sample() {
    // A delegate can expire without a setter being called, so each tick checks again and ends the
    // stream itself.
    if (!current_ || delegate_.expired()) {
        streamTimer_.cancel();
        return;
    }
    pushAcceleration(*current_);
}

std::shared_ptr<HeadlessMotion> HeadlessMotion::current() {
    return std::dynamic_pointer_cast<HeadlessMotion>(ui().motionSource());
}

}  // namespace vlm::platform::headless
