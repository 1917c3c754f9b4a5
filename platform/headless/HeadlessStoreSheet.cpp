#include "platform/headless/HeadlessStoreSheet.h"

#include <utility>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::platform::headless {

void HeadlessStoreProductViewController::loadProductWithItemIdentifier(long itemIdentifier,
                                                                       LoadCompletion completion) {
    assertMainThread(__PRETTY_FUNCTION__);
    itemIdentifier_ = itemIdentifier;
    // Kept until an answer comes; a second load before that replaces the first one's completion.
    completion_ = std::move(completion);
}

bool HeadlessStoreProductViewController::answerLoaded() {
    if (!completion_) return false;
    // The completion may release the last reference to this sheet, so hold one until it has
    // returned.
    auto protectedThis = shared_from_this();
    auto completion = std::move(completion_);
    completion_ = {};
    completion(true, std::nullopt);
    return true;
}

bool HeadlessStoreProductViewController::answerFailed(const VLMError& error) {
    if (!completion_) return false;
    auto protectedThis = shared_from_this();
    auto completion = std::move(completion_);
    // Cleared before the call, so a completion that starts a new load leaves that load pending.
    completion_ = {};
    completion(false, error);
    return true;
}

std::shared_ptr<StoreProductViewController> HeadlessStoreSheetFactory::createStoreProductViewController() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto sheet = std::make_shared<HeadlessStoreProductViewController>();
    sheets_.push_back(sheet);
    return sheet;
}

std::vector<std::shared_ptr<HeadlessStoreProductViewController>> HeadlessStoreSheetFactory::sheets() const {
    std::vector<std::shared_ptr<HeadlessStoreProductViewController>> alive;
    // Sheets that are gone are skipped but not erased, because createdCount counts the entries.
    for (const auto& weak : sheets_)
        if (auto sheet = weak.lock()) alive.push_back(std::move(sheet));
    return alive;
}

std::shared_ptr<HeadlessStoreProductViewController> HeadlessStoreSheetFactory::lastSheet() const {
    for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it)
        if (auto sheet = it->lock()) return sheet;
    return nullptr;
}

HeadlessStoreSheetFactory* HeadlessStoreSheetFactory::current() {
    // The pointer form of dynamic_cast gives null for another factory type instead of throwing.
    return dynamic_cast<HeadlessStoreSheetFactory*>(&ui().storeSheetFactory());
}

}  // namespace vlm::platform::headless
