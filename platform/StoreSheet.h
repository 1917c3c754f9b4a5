#pragma once

#include "vlm/VLMExport.h"

// The store sheet (SKStoreProductViewController): a view controller, presented modally, that
// shows one product of the application store. The caller asks it to load the product with the
// store's item identifier and hears whether it loaded; when the user closes the sheet the
// "finished" callback runs and the caller dismisses the sheet.
//
// The headless platform records the sheets and lets code answer the loads and finish them
// (HeadlessStoreSheet.h); the WebKit platform gets its own later. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "vlm/VLMError.h"
#include "vlm/platform/ui/ViewController.h"

namespace vlm::platform {

class VLM_EXPORT StoreProductViewController : public ViewController {
  public:
    // Called once: true and no error when the product loaded, false and the error when not.
    using LoadCompletion = std::function<void(bool result, const std::optional<VLMError>& error)>;
    // The user closed the sheet (productViewControllerDidFinish:). The sheet holds the callback;
    // the callback should hold its receiver weakly (the platform's delegate is not owned).
    using FinishCallback = std::function<void(StoreProductViewController& sheet)>;

    // Starts loading the product with the store's item identifier
    // (SKStoreProductParameterITunesItemIdentifier).
    virtual void loadProductWithItemIdentifier(long itemIdentifier, LoadCompletion completion) = 0;

    void setProductViewControllerDidFinish(FinishCallback callback) { didFinish_ = std::move(callback); }
    const FinishCallback& productViewControllerDidFinish() const { return didFinish_; }

  protected:
    // Runs the finished callback, when there is one (the sheet stays alive during the call).
    void finished() {
        auto protectedThis = shared_from_this();
        if (didFinish_) didFinish_(*this);
    }

  private:
    FinishCallback didFinish_;
};

class VLM_EXPORT StoreSheetFactory {
  public:
    virtual ~StoreSheetFactory() = default;
    virtual std::shared_ptr<StoreProductViewController> createStoreProductViewController() = 0;
};

}  // namespace vlm::platform
