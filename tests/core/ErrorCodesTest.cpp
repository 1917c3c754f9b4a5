// The public error codes are the values the library reports: a host comparing with them must
// never drift from what the code behind them sends.
#include "lib/display/VLMAdViewController.h"
#include "lib/mediation/VLMInMobiAdapter.h"
#include "lib/mediation/VLMMediationAdManager.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "lib/prefetch/VLMFileCacherOperation.h"
#include "lib/prefetch/VLMFileDownloader.h"
#include "vlm/VLMError.h"

// These comparisons are settled while the file compiles, so a mismatch stops the build and no test
// has to run. A changed value must change on both sides.
static_assert(VLMAdViewController::kLoadingTimeoutErrorCode == VLMErrorLoadingTimeout);
static_assert(VLMAdViewController::kWebViewLoadFailureErrorCode == VLMErrorWebViewLoadFailure);
static_assert(VLMAdViewController::kLegacyErrorCode == VLMMRAIDErrorLegacy);
static_assert(VLMAdViewController::kNoCompatibleSDKErrorCode == VLMErrorNoCompatibleMediation);
// The view controller and the mediation manager hold separate constants for the same failure, so
// each needs its own check.
static_assert(VLMMediationAdManager::kNoCompatibleSDKErrorCode == VLMErrorNoCompatibleMediation);
static_assert(VLMInMobiAdapter::kInvalidIDsErrorCode == VLMErrorUndecodableContent);
static_assert(VLMAdViewController::kResizeBeforeResizePropertiesErrorCode ==
              VLMMRAIDResizeErrorBeforeResizeProperties);
static_assert(VLMAdViewController::kResizeWhileExpandedErrorCode == VLMMRAIDResizeErrorWhileExpanded);
static_assert(VLMAdViewController::kResizeOffscreenErrorCode == VLMMRAIDResizeErrorOffscreen);
static_assert(kVLMFileDownloaderWrongDataErrorCode == VLMFileCachingErrorWrongData);
// This is the same public value that kInvalidIDsErrorCode is tied to above, so changing it means
// changing both constants.
static_assert(kVLMFileDownloaderInvalidContentErrorCode == VLMErrorUndecodableContent);

// The domains are compared as text.
static_assert(std::string_view(VLMAdViewController::kMRAIDResizeErrorDomain) == kVLMDomainMRAIDResize);
// With a string_view on one side, == compares characters during compilation; comparing two plain
// char pointers would compare addresses instead.
static_assert(std::string_view(kVLMFileCachingErrorDomain) == kVLMDomainFileCaching);
static_assert(std::string_view(kVLMCacheManagementErrorDomain) == kVLMDomainCacheManagement);
