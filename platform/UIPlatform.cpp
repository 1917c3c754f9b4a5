#include "vlm/platform/UIPlatform.h"

#include "platform/PropertyList.h"
#include "platform/headless/HeadlessAlert.h"
#include "platform/headless/HeadlessCalendar.h"
#include "platform/headless/HeadlessMotion.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/HeadlessStoreSheet.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform {
namespace {

// Never destroyed: web views and screens may be reached from other process-wide objects while
// the process exits.
std::shared_ptr<UIPlatform>& installedPlatform() {
    static auto* platform = new std::shared_ptr<UIPlatform>();
    return *platform;
}

// A device that stays in portrait, for platforms that do not track one.
class PortraitDevice final : public CurrentDevice {
  public:
    int orientation() const override { return DeviceOrientationPortrait; }
    void beginGeneratingDeviceOrientationNotifications() override { ++generating_; }
    void endGeneratingDeviceOrientationNotifications() override {
        // An unmatched end is ignored. If the count fell to -1, the next begin would only bring it
        // back to 0 and notifications would still read as off.
        if (generating_ > 0) --generating_;
    }
    bool isGeneratingDeviceOrientationNotifications() const override { return generating_ > 0; }

  private:
    int generating_ = 0;
};

// Converts `value` into `out`; false for what has no property-list form (nulls, which are left
// out, in arrays too, and anything nested too deep). The result is an out-parameter rather than
// an optional: GCC 12 warns, wrongly, that a moved-from optional<PropertyList> may be used
// uninitialized, and the Release build treats that warning as an error.
bool fromJSON(const nlohmann::json& value, int depth, PropertyList& out) {
    if (depth > PropertyList::kMaxDepth) return false;
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            out = PropertyList(value.get<bool>());
            return true;
        case nlohmann::json::value_t::number_integer:
            out = PropertyList(value.get<std::int64_t>());
            return true;
        case nlohmann::json::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(INT64_MAX))
                out = PropertyList(static_cast<double>(n));
            else
                out = PropertyList(static_cast<std::int64_t>(n));
            return true;
        }
        case nlohmann::json::value_t::number_float:
            out = PropertyList(value.get<double>());
            return true;
        case nlohmann::json::value_t::string:
            out = PropertyList(value.get<std::string>());
            return true;
        case nlohmann::json::value_t::array: {
            PropertyList::Array array;
            for (const auto& item : value) {
                PropertyList converted;
                if (fromJSON(item, depth + 1, converted)) array.push_back(std::move(converted));
            }
            out = PropertyList(std::move(array));
            return true;
        }
        case nlohmann::json::value_t::object: {
            PropertyList::Dictionary dictionary;
            for (const auto& [key, item] : value.items()) {
                PropertyList converted;
                if (fromJSON(item, depth + 1, converted)) dictionary.emplace(key, std::move(converted));
            }
            out = PropertyList(std::move(dictionary));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

PropertyList infoDictionaryFromSettings() {
    PropertyList converted;
    if (!fromJSON(vlm::settings().infoDictionary, 0, converted) || !converted.dictionary())
        return PropertyList(PropertyList::Dictionary{});
    return converted;
}

PropertyList Application::infoDictionary() const {
    return infoDictionaryFromSettings();
}

std::string CurrentDevice::model() const {
    return Device::shared().facts().model;
}

std::string CurrentDevice::systemName() const {
    return Device::shared().facts().systemName;
}

std::string CurrentDevice::systemVersion() const {
    return Device::shared().facts().systemVersion;
}

CurrentDevice& UIPlatform::currentDevice() {
    // One device serves every platform object that lacks its own, so its count of begin calls
    // outlives a change of platform.
    static auto* device = new PortraitDevice;
    return *device;
}

// The reference is valid only as long as this platform object keeps the presenter.
AlertPresenter& UIPlatform::alertPresenter() {
    if (!defaultAlertPresenter_)
        defaultAlertPresenter_ = std::make_shared<headless::HeadlessAlertPresenter>();
    return *defaultAlertPresenter_;
}

StoreSheetFactory& UIPlatform::storeSheetFactory() {
    if (!defaultStoreSheetFactory_)
        defaultStoreSheetFactory_ = std::make_shared<headless::HeadlessStoreSheetFactory>();
    return *defaultStoreSheetFactory_;
}

// Callers share ownership, so a store they hold outlives the platform that made it.
std::shared_ptr<CalendarStore> UIPlatform::calendarStore() {
    if (!defaultCalendarStore_) defaultCalendarStore_ = std::make_shared<headless::HeadlessCalendar>();
    return defaultCalendarStore_;
}

std::shared_ptr<MotionSource> UIPlatform::motionSource() {
    if (!defaultMotionSource_) defaultMotionSource_ = std::make_shared<headless::HeadlessMotion>();
    return defaultMotionSource_;
}

// Fetch the platform anew rather than keeping the reference: `setUIPlatform` releases the slot's
// hold on the old one.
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
