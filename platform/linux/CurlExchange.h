#pragma once
// One HTTP request carried out over libcurl, hop by hop: we follow redirects ourselves (libcurl's
// own following is off) so that every hop is announced before it is sent and the method and body
// change the way browsers change them. The same code serves the run-loop connections and the
// blocking fetch; neither the run loop nor threads appear here.
//
// Use: `prepareHop()` configures the easy handle for the current URL; the owner runs the transfer
// (a multi handle or curl_easy_perform) and calls `finishHop(result)`; on `Redirected` it announces
// `currentURL()` and prepares the next hop. While a hop runs, libcurl's callbacks buffer the final
// response and its body pieces here (3xx answers that are followed are read but not kept); the
// owner takes them with `takeResponse()` and `pendingData()` outside of libcurl's callbacks.
//
// One thread at a time (the one that runs the transfer). Owns its easy handle, which comes from
// a small process-wide pool and goes back to it, with the options every exchange shares kept,
// when the exchange ends.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Http.h"

namespace vlm::platform::linux_ {

class CurlExchange {
  public:
    // Told, from inside a libcurl callback, that buffered events went from none to some. It must
    // not call back into libcurl.
    class Listener {
      public:
        virtual void exchangeHasEvents() = 0;

      protected:
        ~Listener() = default;
    };

    enum class Step { Redirected, Finished, Failed };
    struct Outcome {
        Step step;
        std::optional<VLMError> error;  // set for Failed
    };

    // Redirects followed at most; one more fails with VLMURLErrorHTTPTooManyRedirects.
    static constexpr int kMaxRedirects = 20;

    explicit CurlExchange(HttpRequest request);
    ~CurlExchange();
    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    void setListener(Listener* listener) { listener_ = listener; }
    CURL* easy() const { return easy_; }
    const HttpRequest& originalRequest() const { return request_; }
    // The URL of the hop being (or about to be) requested.
    const std::string& currentURL() const { return url(); }
    // When the whole exchange must have ended (the request's time-out from construction; none
    // without one).
    const std::optional<std::chrono::steady_clock::time_point>& deadline() const { return deadline_; }

    // Configures the easy handle for the current hop; an error when it cannot be requested (a URL
    // that is not http or https, a malformed URL, the time-out already spent).
    std::optional<VLMError> prepareHop();
    // The hop's transfer ended with `result`.
    Outcome finishHop(CURLcode result);

    bool hasEvents() const { return response_.has_value() || !data_.empty(); }
    std::optional<HttpResponse> takeResponse();
    // Body bytes received since they were last taken; the caller empties it.
    std::string& pendingData() { return data_; }

  private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    void headerLine(std::string_view line);
    void headersEnded();
    void notifyIfFirstEvent(bool hadEvents);

    // The hop's URL and body: the request's own until a redirect changes them (no copies of a
    // long URL or a body for the usual exchange without redirect).
    const std::string& url() const { return redirected_ ? url_ : request_.url; }
    const std::string& body() const { return bodyDropped_ ? kNoBody : request_.body; }
    static inline const std::string kNoBody;

    HttpRequest request_;
    std::string url_;  // after a redirect
    bool redirected_ = false;
    std::string method_;
    bool bodyDropped_ = false;  // a redirect turned the request into a GET
    HttpHeaders headers_;       // what the next hop sends (the request's, less body headers after GET)
    int redirects_ = 0;
    int hops_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    CURL* easy_ = nullptr;
    bool configured_ = false;  // easy_ has the options every exchange sets alike
    curl_slist* headerList_ = nullptr;
    Listener* listener_ = nullptr;

    // The hop in progress.
    HttpHeaders hopHeaders_;
    std::string location_;
    std::string redirectTarget_;
    long hopStatus_ = 0;
    bool headersDone_ = false;
    bool followingRedirect_ = false;
    bool responseProduced_ = false;
    std::size_t bodyBytes_ = 0;  // of the final answer, as delivered
    bool tooLarge_ = false;      // the body is beyond request_.maxBodySize
    bool badStatus_ = false;     // the status line gave no HTTP status

    std::optional<HttpResponse> response_;
    std::string data_;
};

}  // namespace vlm::platform::linux_
