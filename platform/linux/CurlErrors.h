#pragma once
// Connection failures in the platform's words: a libcurl result becomes a VLMError in
// kVLMURLErrorDomain with the platform's URL error code, its localized description and the failing
// URL under "NSErrorFailingURLStringKey". Any thread.

#include <curl/curl.h>

#include <string>

#include "vlm/VLMError.h"

namespace vlm::platform::linux_ {

// The URL error code for a libcurl result (VLMURLErrorUnknown for anything without a closer match).
long urlErrorCodeFor(CURLcode result);

// A URL error with the description the platform gives `code`, failing on `url`.
VLMError makeURLError(long code, const std::string& url);

inline VLMError makeURLError(CURLcode result, const std::string& url) {
    return makeURLError(urlErrorCodeFor(result), url);
}

}  // namespace vlm::platform::linux_
