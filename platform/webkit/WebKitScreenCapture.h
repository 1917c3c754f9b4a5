#pragma once
// The WebKit platform's screen capture: the key window as the platform's window draws it (the
// view tree with each shown page's own picture at its place, WebKitDisplay.h), at the main
// screen's scale, encoded as JPEG with gdk-pixbuf. Main thread only.

#include <string>

#include "platform/ScreenCapture.h"
#include "vlm/platform/Application.h"

namespace vlm::platform::webkit {

class WebKitDisplay;

class WebKitScreenCapture final : public ScreenCapture {
  public:
    WebKitScreenCapture(WebKitDisplay& display, const Screen& screen) : display_(display), screen_(screen) {}
    std::string keyWindowJPEG(float quality) override;

  private:
    WebKitDisplay& display_;
    const Screen& screen_;
};

}  // namespace vlm::platform::webkit
