#pragma once
// What a VLMCacheManager tells its owner about one creative. Every slot is optional: an empty slot
// means the owner does not answer it, and the manager then skips that call. The manager holds the
// delegate weakly (std::weak_ptr) and calls it on the worker thread that ended the caching, never
// while holding its own lock.

#include <functional>
#include <optional>

#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"

class VLMCacheManagerDelegate {
  public:
    // Every file is stored: the file URL of the local index file.
    std::function<void(const VLMURL& localIndexFileURL)> didFinishCachingCreativeAtURL;
    // The caching failed (the creative's folder is gone); no error after a cancellation.
    std::function<void(const std::optional<VLMError>& error)> didFailCachingWithError;
    // Asked before every file is queued: true makes the manager cancel instead.
    std::function<bool()> isCancelled;
};
