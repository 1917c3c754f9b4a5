#pragma once

#include "vlm/VLMExport.h"

// HTTP for the library: asynchronous connections driven by the main run loop (libcurl's multi
// interface underneath), one shared cookie engine that accepts every cookie, and a blocking fetch
// for worker threads.
//
// Connection failures are VLMErrors in kVLMURLErrorDomain with the platform's URL error codes
// (cancelled -999, timed out -1001, cannot find host -1003, cannot connect -1004, ...), the
// failing URL under the user-info key "NSErrorFailingURLStringKey".

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vlm/VLMError.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform {

// The platform's request cache policies. There is no local response cache, so every policy loads
// from the network; "reload ignoring local cache" also asks caches on the way not to answer
// ("Cache-Control: no-cache", "Pragma: no-cache").
enum class HttpCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Connections transferring at the same time, at most. Platforms limit their connections too; here
// the limit keeps a burst (thousands of tracking pixels at once) from opening thousands of
// sockets, which costs far more than the same requests made a few dozen at a time. Connections
// started beyond it wait, and go on in the order they were started as running ones end. A waiting
// connection is running for every other purpose: its time-out counts from `start` (a request that
// waits out its time-out fails as timed out, never having been sent), it can be cancelled, and it
// counts in `activeConnectionCount`. Blocking fetches are not limited.
inline constexpr std::size_t kMaxConnectionsInFlight = 64;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    HttpHeaders headers;  // set in this order; a later entry with the same name replaces an earlier one
    std::string body;
    // For the whole exchange, redirects and any wait for a free slot included (counted from
    // `HttpConnection::start`); zero or less: none.
    Duration timeout = seconds(60);
    HttpCachePolicy cachePolicy = HttpCachePolicy::UseProtocolCachePolicy;
    bool followRedirects = true;
    // The final answer's body may hold this many bytes at most (as delivered, after any content
    // decoding); zero: no limit. A longer body (or one announced longer by Content-Length) ends the
    // exchange with VLMURLErrorDataLengthExceedsMaximum, before the bytes beyond the limit are kept.
    std::size_t maxBodySize = 0;

    // The value of header `name` (case-insensitive), if set.
    std::optional<std::string> header(const std::string& name) const;
    // Sets header `name`, replacing any value it had (case-insensitive match).
    void setHeader(const std::string& name, std::string value);
};

struct HttpResponse {
    std::string url;  // the final URL, after redirects
    int statusCode = 0;
    std::string mimeType;          // from Content-Type, without parameters, lower case
    std::string textEncodingName;  // the charset parameter, if any
    long long expectedContentLength = -1;
    HttpHeaders headers;

    std::optional<std::string> header(const std::string& name) const;
};

// What a connection reports, in this order: willSendRequest (before the first request and before
// every redirect, with the URL about to be requested), response, data (zero or more pieces, or
// the whole body once), then exactly one of finished or failed. Nothing is reported after `cancel()`. Every
// callback runs on the main thread from the run loop, never inside `start`. Empty slots are skipped.
struct HttpConnectionCallbacks {
    std::function<void(const std::string& url)> willSendRequest;
    std::function<void(const HttpResponse&)> didReceiveResponse;
    std::function<void(const char* data, std::size_t size)> didReceiveData;
    // For a caller that wants the body whole rather than in pieces: when set, the connection
    // gathers the body itself and hands it over once, moved, right before didFinishLoading (an
    // empty body as well), and didReceiveData is never called. A connection that fails or is
    // cancelled hands over nothing. Saves the caller a second buffer of the body's size.
    std::function<void(std::string&& body)> didReceiveBody;
    std::function<void()> didFinishLoading;
    std::function<void(const VLMError&)> didFailWithError;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
  public:
    // Main thread. Creates the connection and starts it; the first event arrives on a later loop
    // iteration. The connection keeps itself alive until it has finished, failed or been
    // cancelled, so a caller may drop the returned pointer.
    static std::shared_ptr<HttpConnection> start(HttpRequest request, HttpConnectionCallbacks callbacks);

    virtual ~HttpConnection() = default;

    // Main thread. Stops the transfer; no callback runs afterwards. Safe to call more than once,
    // and from inside a callback.
    virtual void cancel() = 0;
    // True once the connection has ended: finished, failed or cancelled.
    virtual bool isFinished() const = 0;
    virtual const HttpRequest& originalRequest() const = 0;
    // The URL currently requested (the last one given to willSendRequest).
    virtual const std::string& currentURL() const = 0;
};

// The result of a blocking fetch.
struct HttpResult {
    std::optional<VLMError> error;  // set when the transfer failed (no response)
    HttpResponse response;
    std::string body;
    bool ok() const { return !error.has_value(); }
};

// Any thread except the main thread's handlers that must not block: performs the whole request
// while the calling thread waits, and returns its outcome. Shares cookies with the connections.
// Blocking fetches share their connections: a later fetch from the same host (from any thread)
// reuses a connection an earlier one left open.
HttpResult fetchBlocking(const HttpRequest& request);

// The shared cookie engine.
namespace cookies {
// Every cookie currently held, in Netscape cookie-file lines (for tests and diagnostics).
std::vector<std::string> all();
void clear();
}  // namespace cookies

// Number of connections currently running, those waiting for a slot included (for tests and
// benchmarks; exported for the host testing kit). Main thread.
VLM_EXPORT std::size_t activeConnectionCount();

// For automation that must play a run the same way every time (the player's mock runs): while
// held, what connections have to report (responses, data, ends) waits, in order, until
// `deliverHeldConnectionEvents`; the exchanges themselves go on. A driver that runs its ready
// tasks to the end before it delivers makes every answer land at the same point of the run,
// however fast the server answered. Main thread.
void holdConnectionEvents(bool hold);
void deliverHeldConnectionEvents();

}  // namespace vlm::platform
