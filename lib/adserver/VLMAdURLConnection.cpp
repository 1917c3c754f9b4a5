/*
 * Runs the transfer behind one ad request. start() builds the object, wires four callbacks that
 * reach it through a weak pointer, and hands them with the request to the HTTP connection.
 * Response and data events update the stored state before the delegate slot is called, so the
 * delegate reads current values from the object it receives; an empty slot is skipped.
 */
#include "lib/adserver/VLMAdURLConnection.h"

#include <utility>

using vlm::platform::HttpConnection;
using vlm::platform::HttpConnectionCallbacks;
using vlm::platform::HttpResponse;

VLMAdURLConnection::VLMAdURLConnection(Delegate delegate, int formatID, std::string pageID,
                                       std::optional<std::string> target, bool master, bool prefetch)
    : delegate_(std::move(delegate)),
      master_(master),
      prefetch_(prefetch),
      pageId_(std::move(pageID)),
      formatId_(formatID),
      target_(std::move(target)) {}

std::shared_ptr<VLMAdURLConnection> VLMAdURLConnection::start(vlm::platform::HttpRequest request,
                                                              Delegate delegate, int formatID,
                                                              std::string pageID,
                                                              std::optional<std::string> target, bool master,
                                                              bool prefetch) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<VLMAdURLConnection> self(new VLMAdURLConnection(
        std::move(delegate), formatID, std::move(pageID), std::move(target), master, prefetch));
    // The HTTP connection keeps itself alive while it runs; it must not keep this object alive.
    std::weak_ptr<VLMAdURLConnection> weak = self;
    HttpConnectionCallbacks callbacks;
    callbacks.didReceiveResponse = [weak](const HttpResponse& response) {
        // The locked pointer lives until the callback returns, so a delegate may drop its own
        // reference to the object from inside the slot.
        auto c = weak.lock();
        if (!c) return;
        c->response_ = response;
        // A redirect or a second response starts the body again.
        c->responseData_ = std::string();
        if (c->delegate_.didReceiveResponse) c->delegate_.didReceiveResponse(*c);
    };
    callbacks.didReceiveData = [weak](const char* data, std::size_t size) {
        auto c = weak.lock();
        if (!c) return;
        if (!c->responseData_) c->responseData_ = std::string();
        // The explicit size keeps zero bytes inside the body.
        c->responseData_->append(data, size);
        if (c->delegate_.didReceiveData) c->delegate_.didReceiveData(*c);
    };
    callbacks.didFinishLoading = [weak] {
        auto c = weak.lock();
        if (c && c->delegate_.didFinishLoading) c->delegate_.didFinishLoading(*c);
    };
    callbacks.didFailWithError = [weak](const VLMError& error) {
        auto c = weak.lock();
        if (c && c->delegate_.didFailWithError) c->delegate_.didFailWithError(*c, error);
    };
    self->connection_ = HttpConnection::start(std::move(request), std::move(callbacks));
    return self;
}

VLMAdURLConnection::~VLMAdURLConnection() {
    // By the time the destructor runs the weak pointers have expired, so cancelling cannot bring a
    // callback back into this object.
    delegate_ = {};
    // A dropped connection would otherwise go on transferring with nobody listening.
    if (connection_) connection_->cancel();
}

void VLMAdURLConnection::cancel() {
    if (connection_) connection_->cancel();
}
