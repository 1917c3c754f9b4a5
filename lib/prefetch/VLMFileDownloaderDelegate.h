#pragma once
// What a VLMFileDownloader tells its owner about one download. Both operations are optional: a slot
// left empty means the owner does not answer it, and the downloader then skips that call. The
// downloader holds the delegate weakly (std::weak_ptr) and calls it on the main thread only.

#include <functional>
#include <string>

#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"

class VLMFileDownloaderDelegate {
  public:
    // The download ended with text: the body decoded to UTF-8, and the URL it came from (the last
    // request sent, after every redirect).
    std::function<void(const std::string& contents, const VLMURL& finalURL)> didReceiveContents;
    // For an owner that keeps the text: when set, called instead of didReceiveContents, with the
    // text to keep. A body that is UTF-8 as it came moves into it without a copy, and the
    // downloader's receivedData() is then empty; otherwise receivedData() keeps the bytes.
    std::function<void(std::string&& contents, const VLMURL& finalURL)> didReceiveOwnedContents;
    // The download failed: a connection error (unchanged from the HTTP layer), an image answer, or
    // a body that is not text.
    std::function<void(const VLMError& error)> didFailWithError;
};
