#include "lib/prefetch/VLMFileDownloader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/core/VLMStringUtils.h"
#include "vlm/VLMSettings.h"

using vlm::platform::Duration;
using vlm::platform::HttpCachePolicy;
using vlm::platform::HttpConnection;
using vlm::platform::HttpConnectionCallbacks;
using vlm::platform::HttpRequest;
using vlm::platform::HttpResponse;

VLMFileDownloader::VLMFileDownloader(std::weak_ptr<VLMFileDownloaderDelegate> delegate)
    : delegate_(std::move(delegate)) {}

VLMFileDownloader::~VLMFileDownloader() {
    cancel();
}

HttpRequest VLMFileDownloader::requestForURL(const VLMURL& url, Duration timeout) {
    HttpRequest request;
    request.url = url.absoluteString();
    request.method = "GET";
    request.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeout = timeout;
    request.followRedirects = true;
    request.maxBodySize = vlm::settings().maxCreativeFileBytes;
    return request;
}

std::optional<std::string> VLMFileDownloader::textFromData(std::string_view data) {
    return textFromData(std::string(data));
}

std::optional<std::string> VLMFileDownloader::textFromData(std::string&& bytes) {
    const std::string_view data = bytes;
    // Text as it is (nearly always), found in one pass: the bytes become the text without a copy.
    if (vlm::detail::isZeroFreeUTF8(data)) return std::move(bytes);
    if (std::memchr(data.data(), '\0', data.size()) != nullptr) return std::nullopt;
    std::string text;
    text.reserve(data.size() * 2);
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

void VLMFileDownloader::downloadContentOfURL(const VLMURL& url) {
    cancel();
    ++downloads_;
    receivedData_.clear();
    mimeType_.clear();
    finalURL_ = url;

    // Each download has its own guard, so a stray event of an earlier one can never land here.
    guard_ = std::make_shared<Guard>(Guard{this});
    std::weak_ptr<Guard> weak = guard_;
    HttpConnectionCallbacks callbacks;
    callbacks.willSendRequest = [weak](const std::string& requestURL) {
        if (auto g = weak.lock()) g->downloader->connectionWillSendRequest(requestURL);
    };
    callbacks.didReceiveResponse = [weak](const HttpResponse& response) {
        if (auto g = weak.lock()) g->downloader->connectionDidReceiveResponse(response);
    };
    // The body whole, moved out of the connection: no second buffer of its size is filled here.
    callbacks.didReceiveBody = [weak](std::string&& body) {
        if (auto g = weak.lock()) g->downloader->connectionDidReceiveBody(std::move(body));
    };
    callbacks.didFinishLoading = [weak] {
        if (auto g = weak.lock()) g->downloader->connectionDidFinishLoading();
    };
    callbacks.didFailWithError = [weak](const VLMError& error) {
        if (auto g = weak.lock()) g->downloader->connectionDidFailWithError(error);
    };
    // Connections run on the main run loop, which keeps turning while the user scrolls.
    connection_ = HttpConnection::start(requestForURL(url, timeout_), std::move(callbacks));
}

void VLMFileDownloader::cancel() {
    // The guard goes first, so an event raised from within the connection's own cancel() finds
    // nobody to report to.
    guard_.reset();
    if (auto connection = std::move(connection_)) connection->cancel();
}

void VLMFileDownloader::connectionWillSendRequest(const std::string& url) {
    // Every redirect is followed; the last request sent is where the text comes from.
    if (std::optional<VLMURL> parsed = VLMURL::parse(url)) finalURL_ = std::move(*parsed);
}

void VLMFileDownloader::connectionDidReceiveResponse(const HttpResponse& response) {
    mimeType_ = response.mimeType;
    // Only the body of the last response counts.
    receivedData_.clear();
}

void VLMFileDownloader::connectionDidReceiveBody(std::string&& body) {
    receivedData_ = std::move(body);
}

void VLMFileDownloader::connectionDidFinishLoading() {
    // The download is over before the delegate hears of it: the delegate may start another one or
    // destroy this downloader, so nothing below touches the members after the call unless the
    // downloader is known to be alive.
    connection_.reset();
    guard_.reset();
    std::shared_ptr<VLMFileDownloaderDelegate> delegate = delegate_.lock();
    if (!delegate) return;

    if (mimeType_.find("image") != std::string::npos) {
        VLMError error(kVLMFileDownloaderWrongDataErrorText, kVLMFileDownloaderWrongDataErrorCode,
                       kVLMFileDownloaderWrongDataErrorText);
        error.setUserInfoValue(kVLMFileDownloaderFileURLKey, finalURL_.absoluteString());
        if (delegate->didFailWithError) delegate->didFailWithError(error);
        return;
    }
    // Text as it is (nearly always) reaches the delegate without a copy. An owner that keeps it
    // gets the bytes moved into it. Otherwise they are lent: they move into the text and come back
    // afterwards, unless the delegate destroyed this downloader or started another download, whose
    // body the received data is then.
    const bool asItCame = vlm::detail::isZeroFreeUTF8(receivedData_);
    std::optional<std::string> text;
    if (asItCame) {
        text = std::exchange(receivedData_, std::string());
    } else {
        text = textFromData(std::string_view(receivedData_));
    }
    if (text) {
        const VLMURL finalURL = finalURL_;  // a download the delegate starts changes the member
        if (delegate->didReceiveOwnedContents) {
            delegate->didReceiveOwnedContents(std::move(*text), finalURL);
            return;
        }
        const std::weak_ptr<const bool> alive = lifetime_;
        const std::uint64_t download = downloads_;
        if (delegate->didReceiveContents) delegate->didReceiveContents(*text, finalURL);
        if (asItCame && !alive.expired() && downloads_ == download) receivedData_ = std::move(*text);
        return;
    }
    const VLMError error(kVLMDomainError, kVLMFileDownloaderInvalidContentErrorCode,
                         kVLMFileDownloaderInvalidContentErrorText);
    if (delegate->didFailWithError) delegate->didFailWithError(error);
}

void VLMFileDownloader::connectionDidFailWithError(const VLMError& error) {
    connection_.reset();
    guard_.reset();
    std::shared_ptr<VLMFileDownloaderDelegate> delegate = delegate_.lock();
    if (delegate && delegate->didFailWithError) delegate->didFailWithError(error);
}
