#pragma once
// A simple GTK dialog for the platform's own screens (store sheet, calendar editor): a title, a
// plain text and a row of buttons. A click reports the button's index from the main run loop
// (never inside GTK's signal, which may arrive while a page's script is being waited for);
// closing it from the window manager reports `closeIndex`. The dialog goes with this object.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace vlm::platform::webkit {

class WebKitDialog {
  public:
    WebKitDialog(GtkWidget* parent, const std::string& title, const std::string& text,
                 const std::vector<std::string>& buttons, int closeIndex, std::function<void(int)> onAnswer);
    ~WebKitDialog();
    WebKitDialog(const WebKitDialog&) = delete;
    WebKitDialog& operator=(const WebKitDialog&) = delete;

    GtkWidget* widget() const { return dialog_; }
    const std::string& text() const { return text_; }

  private:
    friend struct DialogSignals;
    GtkWidget* dialog_ = nullptr;
    std::string text_;
    int closeIndex_;
    std::function<void(int)> onAnswer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vlm::platform::webkit
