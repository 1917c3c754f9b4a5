#pragma once

#include "vlm/VLMExport.h"

// The UI platform the library runs on: the headless in-process platform (the default, for tests,
// automation and hosts without a screen) or WebKitGTK. Main thread only.
//
// Both platforms share the view tree of platform/ui (views, windows, controls, images, view
// controllers, animations); what differs between them comes through this interface: the
// screen, the application (status bar, key window, opening URLs), the device's orientation and
// the web view.

#include <memory>
#include <optional>
#include <string>

#include "vlm/platform/Application.h"
#include "vlm/platform/WebView.h"

namespace vlm::platform {

// Declared only: callers of createWebView or screenCapture include WebView.h or ScreenCapture.h.
class WebView;
class ScreenCapture;
class AlertPresenter;
class StoreSheetFactory;
class CalendarStore;
class MotionSource;

class VLM_EXPORT UIPlatform {
  public:
    virtual ~UIPlatform() = default;
    virtual std::string name() const = 0;  // "headless" or "webkit"
    virtual Screen& mainScreen() = 0;
    virtual Application& application() = 0;
    virtual std::shared_ptr<WebView> createWebView() = 0;
    // The engine's own user agent (what `navigator.userAgent` gives), or nullopt when the platform
    // has none. Worked out once; later calls cost a string copy.
    virtual std::optional<std::string> userAgent() = 0;
    // The device's UI state (orientation). The default is a device that stays in portrait and
    // never posts an orientation change.
    virtual CurrentDevice& currentDevice();
    // Pictures of the key window (ScreenCapture.h). The default draws the view tree itself
    // (headless::HeadlessScreenCapture).
    virtual ScreenCapture& screenCapture();
    // Alerts (platform/Alert.h) and the store sheet (platform/StoreSheet.h). The defaults are the
    // headless platform's (recorded and answered from code, HeadlessAlert.h and
    // HeadlessStoreSheet.h), one of each per platform object, made on first use.
    virtual AlertPresenter& alertPresenter();
    virtual StoreSheetFactory& storeSheetFactory();
    // The user's calendar (platform/CalendarStore.h). The default is a headless calendar
    // (platform/headless/HeadlessCalendar.h), one per platform object, made on first use.
    virtual std::shared_ptr<CalendarStore> calendarStore();
    // The motion sensors (platform/MotionSource.h). The default is a headless motion source
    // (platform/headless/HeadlessMotion.h), one per platform object, made on first use.
    virtual std::shared_ptr<MotionSource> motionSource();

  private:
    std::shared_ptr<AlertPresenter> defaultAlertPresenter_;
    std::shared_ptr<StoreSheetFactory> defaultStoreSheetFactory_;
    std::shared_ptr<CalendarStore> defaultCalendarStore_;
    std::shared_ptr<MotionSource> defaultMotionSource_;
};

// The platform in use. The headless platform until another is installed.
VLM_EXPORT UIPlatform& ui();
// Installs `platform` (null restores the headless default).
VLM_EXPORT void setUIPlatform(std::shared_ptr<UIPlatform> platform);

}  // namespace vlm::platform
