/*
 * Stands in for a store page with a dialog: the factory passes each sheet a function that finds
 * the parent widget, loading a product calls it and opens the dialog, and the button leads back to
 * finish().
 */
#include "platform/webkit/WebKitStoreSheet.h"

#include <string>

#include "platform/webkit/WebKitDialog.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::webkit {

WebKitStoreProductViewController::WebKitStoreProductViewController(std::function<GtkWidget*()> parent)
    : parent_(std::move(parent)) {}

// Defaulted here because destroying the unique_ptr needs the complete WebKitDialog, which the
// header only declares.
WebKitStoreProductViewController::~WebKitStoreProductViewController() = default;

void WebKitStoreProductViewController::loadView() {
    auto view = View::create(ui().mainScreen().bounds());
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    view->setBackgroundColor(VLMColor::white());
    setView(std::move(view));
}

void WebKitStoreProductViewController::loadProductWithItemIdentifier(long itemIdentifier,
                                                                     LoadCompletion completion) {
    assertMainThread(__PRETTY_FUNCTION__);
    itemIdentifier_ = itemIdentifier;
    // The sheet owns the dialog, so a strong reference in the dialog's callback could keep both
    // alive. shared_from_this() needs a sheet already held by a shared_ptr.
    std::weak_ptr<StoreProductViewController> weak =
        std::static_pointer_cast<StoreProductViewController>(shared_from_this());
    dialog_ = std::make_unique<WebKitDialog>(
        parent_ ? parent_() : nullptr, "App Store", "Store item " + std::to_string(itemIdentifier),
        std::vector<std::string>{"Done"}, 0, [weak](int) {
            if (auto sheet = weak.lock()) static_cast<WebKitStoreProductViewController&>(*sheet).finish();
        });
    if (!completion) return;
    RunLoop::main().post(weak, [completion = std::move(completion)](StoreProductViewController&) {
        completion(true, std::nullopt);
    });
}

GtkWidget* WebKitStoreProductViewController::dialog() const {
    return dialog_ ? dialog_->widget() : nullptr;
}

void WebKitStoreProductViewController::finish() {
    // Keeps the sheet alive if finished() makes its last owner let go. The dialog is reset first,
    // so dialog() is already null when finished() runs.
    auto protectedThis = shared_from_this();
    dialog_.reset();
    finished();
}

std::shared_ptr<StoreProductViewController> WebKitStoreSheetFactory::createStoreProductViewController() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto sheet = std::make_shared<WebKitStoreProductViewController>(parent_);
    last_ = sheet;
    return sheet;
}

}  // namespace vlm::platform::webkit
