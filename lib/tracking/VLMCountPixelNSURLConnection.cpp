/*
 * Wraps one HTTP transfer and forwards its events to a weakly held delegate. The callbacks own the
 * wrapper and the wrapper owns the HTTP connection. This keeps both alive during the transfer, and
 * the link is cut when it finishes, fails or is cancelled.
 */
#include "lib/tracking/VLMCountPixelNSURLConnection.h"

#include <utility>

std::shared_ptr<VLMCountPixelNSURLConnection> VLMCountPixelNSURLConnection::start(
    vlm::platform::HttpRequest request, std::weak_ptr<VLMCountPixelNSURLConnectionDelegate> delegate) {
    std::shared_ptr<VLMCountPixelNSURLConnection> self(
        new VLMCountPixelNSURLConnection(request.url, std::move(delegate)));

    // The callbacks hold the connection alive until the transfer ends; the HTTP layer drops them
    // then, which releases it.
    vlm::platform::HttpConnectionCallbacks callbacks;
    callbacks.didReceiveResponse = [self](const vlm::platform::HttpResponse& response) {
        // Stored before the delegate is told, so later events can read it; it stays 0 when the
        // transfer fails before any response.
        self->statusCode_ = response.statusCode;
        if (auto d = self->delegate_.lock()) d->connectionDidReceiveResponse(*self, response);
    };
    callbacks.didReceiveData = [self](const char* data, std::size_t size) {
        if (auto d = self->delegate_.lock()) d->connectionDidReceiveData(*self, data, size);
    };
    callbacks.didFinishLoading = [self] {
        if (auto d = self->delegate_.lock()) d->connectionDidFinishLoading(*self);
        self->connection_.reset();
    };
    callbacks.didFailWithError = [self](const VLMError& error) {
        if (auto d = self->delegate_.lock()) d->connectionDidFailWithError(*self, error);
        self->connection_.reset();
    };
    self->connection_ = vlm::platform::HttpConnection::start(std::move(request), std::move(callbacks));
    return self;
}

void VLMCountPixelNSURLConnection::cancel() {
    // Moving the pointer out empties connection_ first, so isFinished() is true at once and a
    // second cancel does nothing.
    if (auto connection = std::move(connection_)) connection->cancel();
}

bool VLMCountPixelNSURLConnection::isFinished() const {
    return !connection_ || connection_->isFinished();
}
