#pragma once
// The WebKit platform's store sheet. There is no application store on the desktop, so loading a
// product shows a simple dialog naming the store item (its identifier) with a Done button, and
// the load succeeds once that dialog is up (from the main run loop, never inside the call). Done
// closes the dialog and tells the caller the user finished (productViewControllerDidFinish), as
// finish() does from code. The sheet's own view is an empty, white view while it is presented.
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/StoreSheet.h"

typedef struct _GtkWidget GtkWidget;

namespace vlm::platform::webkit {

class WebKitDialog;

class WebKitStoreProductViewController final : public StoreProductViewController {
  public:
    explicit WebKitStoreProductViewController(std::function<GtkWidget*()> parent);
    ~WebKitStoreProductViewController() override;

    void loadView() override;
    void loadProductWithItemIdentifier(long itemIdentifier, LoadCompletion completion) override;

    std::optional<long> requestedItemIdentifier() const { return itemIdentifier_; }
    // The dialog on screen, or null.
    GtkWidget* dialog() const;
    // The user taps Done: the dialog goes and the finished callback runs.
    void finish();

  private:
    std::function<GtkWidget*()> parent_;
    std::optional<long> itemIdentifier_;
    std::unique_ptr<WebKitDialog> dialog_;
};

class WebKitStoreSheetFactory final : public StoreSheetFactory {
  public:
    explicit WebKitStoreSheetFactory(std::function<GtkWidget*()> parent) : parent_(std::move(parent)) {}
    std::shared_ptr<StoreProductViewController> createStoreProductViewController() override;
    // The most recent sheet still alive, or null.
    std::shared_ptr<WebKitStoreProductViewController> lastSheet() const { return last_.lock(); }

  private:
    std::function<GtkWidget*()> parent_;
    std::weak_ptr<WebKitStoreProductViewController> last_;
};

}  // namespace vlm::platform::webkit
