#pragma once
// The headless platform's store sheet: nothing is fetched from a store. The sheet records the item
// identifier it was asked to load; code answers the load (loaded or failed) and plays the user
// closing the sheet (finish). The factory keeps track of the sheets it made.
//
//     auto sheet = HeadlessStoreSheetFactory::current()->lastSheet();
//     ASSERT_TRUE(sheet && sheet->requestedItemIdentifier() == 123);
//     sheet->answerLoaded();
//     sheet->finish();
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/StoreSheet.h"

namespace vlm::platform::headless {

class HeadlessStoreProductViewController final : public StoreProductViewController {
  public:
    void loadProductWithItemIdentifier(long itemIdentifier, LoadCompletion completion) override;

    // The identifier of the last load asked for, or nullopt before the first.
    std::optional<long> requestedItemIdentifier() const { return itemIdentifier_; }
    bool isLoadPending() const { return static_cast<bool>(completion_); }
    // Answer the pending load (its completion runs once); false when no load is pending.
    bool answerLoaded();
    bool answerFailed(const VLMError& error);
    // The user closes the sheet: the finished callback runs.
    void finish() { finished(); }

  private:
    std::optional<long> itemIdentifier_;
    LoadCompletion completion_;
};

class HeadlessStoreSheetFactory final : public StoreSheetFactory {
  public:
    std::shared_ptr<StoreProductViewController> createStoreProductViewController() override;

    // The sheets made that are still alive, oldest first (the factory does not keep them alive).
    std::vector<std::shared_ptr<HeadlessStoreProductViewController>> sheets() const;
    // The most recent sheet still alive, or null.
    std::shared_ptr<HeadlessStoreProductViewController> lastSheet() const;
    // How many sheets were made since the last reset.
    int createdCount() const { return static_cast<int>(sheets_.size()); }
    void reset() { sheets_.clear(); }

    // The headless factory of the platform in use, or null when the platform has its own.
    static HeadlessStoreSheetFactory* current();

  private:
    std::vector<std::weak_ptr<HeadlessStoreProductViewController>> sheets_;
};

}  // namespace vlm::platform::headless
