#include "platform/linux/CurlExchange.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include "platform/Reachability.h"
#include "platform/linux/CurlErrors.h"
#include "platform/linux/CurlShare.h"
#include "platform/linux/HttpText.h"

namespace vlm::platform::linux_ {
namespace {

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The characters of an HTTP token, as a table: every header name of every request is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool isTokenChar(char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
}

// A header we can send as given: a token for a name and no line break in the value. Anything else
// could split the request and is left out.
bool isSendableHeader(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Headers that describe a body; they go when a redirect turns the request into a GET.
bool isBodyHeader(const std::string& name) {
    static constexpr std::array<std::string_view, 5> kNames = {
        "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&](std::string_view n) { return equalsIgnoringCase(n, name); });
}

// Whether the URL is one we request, and if not, the error that says why: only http and https,
// and never a URL without a scheme (libcurl would guess one). libcurl itself reports the URLs it
// cannot parse.
std::optional<long> urlProblem(const std::string& url) {
    if (url.empty()) return VLMURLErrorBadURL;
    const auto colon = url.find(':');
    const auto isSchemeChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    };
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar))
        return VLMURLErrorUnsupportedURL;
    const std::string_view scheme(url.data(), colon);
    if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https"))
        return VLMURLErrorUnsupportedURL;
    return std::nullopt;
}

// `location` resolved against `base`, as libcurl resolves it.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
}

void parseContentType(std::string_view value, HttpResponse& response) {
    auto pos = value.find(';');
    response.mimeType = lowercased(trimmed(value.substr(0, pos)));
    while (pos != std::string_view::npos) {
        value.remove_prefix(pos + 1);
        pos = value.find(';');
        const std::string_view param = trimmed(value.substr(0, pos));
        const auto eq = param.find('=');
        if (eq == std::string_view::npos || !equalsIgnoringCase(trimmed(param.substr(0, eq)), "charset"))
            continue;
        std::string_view charset = trimmed(param.substr(eq + 1));
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
            charset = charset.substr(1, charset.size() - 2);
        response.textEncodingName = std::string(charset);
        return;
    }
}

long long parseContentLength(std::string_view value) {
    value = trimmed(value);
    long long n = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 0) return -1;
    return n;
}

// Easy handles kept for the next exchange: a fresh handle costs an allocation of several
// kilobytes, libcurl's defaults written out and, at its first transfer, its buffers. A kept
// handle keeps the options every exchange sets alike (the share and its cookie engine, the
// protocols, the accepted encodings, the callbacks), so the next exchange only sets what is its
// own; everything that differs between requests is set by every hop anyway (see prepareHop), and
// libcurl starts each transfer's own state afresh. Exchanges run on the main thread and on
// blocking-fetch callers' threads, hence the lock. A handle comes back when its exchange ends,
// never while a multi handle holds it.
class EasyPool {
  public:
    // Handles kept at most: a few loads' worth of requests at once; beyond that they are freed.
    static constexpr std::size_t kMaxKept = 8;

    struct Handle {
        CURL* easy = nullptr;     // null when out of memory
        bool configured = false;  // has the common options (else libcurl's defaults)
    };

    static EasyPool& shared() {
        static auto* pool = new EasyPool();  // never destroyed: exchanges may end at exit
        return *pool;
    }

    Handle take() {
        {
            std::lock_guard lock(mutex_);
            if (!kept_.empty()) {
                Handle handle = kept_.back();
                kept_.pop_back();
                return handle;
            }
        }
        return {curl_easy_init(), false};
    }

    void give(Handle handle) {
        // Every pointer into the old exchange (its callbacks' data, its header list, its body)
        // goes before anyone else sees the handle; libcurl copied the strings it was given.
        curl_easy_setopt(handle.easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(handle.easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        {
            std::lock_guard lock(mutex_);
            if (kept_.size() < kMaxKept) {
                kept_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle.easy);
    }

  private:
    EasyPool() { kept_.reserve(kMaxKept); }

    std::mutex mutex_;
    std::vector<Handle> kept_;
};

}  // namespace

CurlExchange::CurlExchange(HttpRequest request) : request_(std::move(request)), method_(request_.method) {
    CurlShare::ensureGlobalInit();
    // The request's time-out spans the whole exchange, from now: redirects and any wait for a
    // free transfer slot included.
    if (request_.timeout > Duration::zero()) deadline_ = std::chrono::steady_clock::now() + request_.timeout;
    const auto handle = EasyPool::shared().take();
    easy_ = handle.easy;
    configured_ = handle.configured;
    // The request's own headers, a later one with a name replacing an earlier one in its place.
    headers_.reserve(request_.headers.size() + 2);
    for (const auto& header : request_.headers) {
        // Named references rather than a structured binding: clang 14 cannot capture a binding.
        const std::string& name = header.first;
        const std::string& value = header.second;
        if (!isSendableHeader(name, value)) continue;
        auto it = std::find_if(headers_.begin(), headers_.end(),
                               [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
        if (it != headers_.end())
            it->second = value;
        else
            headers_.emplace_back(name, value);
    }
    if (request_.cachePolicy == HttpCachePolicy::ReloadIgnoringLocalCacheData) {
        for (const char* name : {"Cache-Control", "Pragma"}) {
            const bool present = std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) {
                return equalsIgnoringCase(h.first, name);
            });
            if (!present) headers_.emplace_back(name, "no-cache");
        }
    }
}

CurlExchange::~CurlExchange() {
    // The owner has taken the handle out of its multi handle (or never put it in) by now.
    if (easy_) EasyPool::shared().give({easy_, configured_});
    curl_slist_free_all(headerList_);
}

std::optional<VLMError> CurlExchange::prepareHop() {
    if (!easy_) return makeURLError(VLMURLErrorUnknown, url());
    if (auto problem = urlProblem(url())) return makeURLError(*problem, url());
    if (isNetworkCutOff()) return makeURLError(VLMURLErrorNotConnectedToInternet, url());

    long timeoutMs = 0;
    if (deadline_) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now).count();
        if (left <= 0) return makeURLError(VLMURLErrorTimedOut, url());
        timeoutMs = static_cast<long>(left);
    }

    // The handle is kept from hop to hop and from exchange to exchange (see EasyPool), so each
    // hop sets everything that can differ. The options common to every exchange are set once per
    // handle: the share handle attached (and with it the cookie engine, once, as libcurl 7.88
    // wants), the protocols, the encodings.
    if (!configured_) {
        configured_ = true;
        CurlShare::attach(easy_);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::onBody);
    }
    if (hops_++ == 0) {
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url().c_str());
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeoutMs);

    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    const bool sendsBody = method_ != "HEAD" && (method_ == "POST" || (method_ != "GET" && !body().empty()));
    if (method_ == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body().size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body().data());
    } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    if (method_ != "GET" && method_ != "HEAD" && method_ != "POST")
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    std::string line;
    for (const auto& [name, value] : headers_) {
        line.assign(name);
        if (value.empty()) {
            line += ';';  // "Name;" sends an empty value
        } else {
            line += ": ";
            line += value;
        }
        append(line);
    }
    // No "100-continue" round trip before a body. libcurl only ever asks for one with a body, and
    // never for a small one (below a megabyte in 7.88, a kilobyte in older versions), so the
    // usual small request needs no entry for it.
    constexpr std::size_t kSmallBody = 1024;
    if (sendsBody && body().size() >= kSmallBody) append("Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(headerList_);
    headerList_ = list;

    hopHeaders_.clear();
    hopHeaders_.reserve(16);  // a typical answer's headers in one allocation
    location_.clear();
    redirectTarget_.clear();
    hopStatus_ = 0;
    headersDone_ = false;
    followingRedirect_ = false;
    responseProduced_ = false;
    bodyBytes_ = 0;
    tooLarge_ = false;
    badStatus_ = false;
    return std::nullopt;
}

CurlExchange::Outcome CurlExchange::finishHop(CURLcode result) {
    // Every URL that reaches libcurl is http or https (prepareHop refuses the others), so an
    // "unsupported protocol" here is the server's answer: bytes that are not HTTP (libcurl reads
    // them as HTTP/0.9, which it refuses) or a version it does not speak.
    if (tooLarge_) {
        VLMError error = makeURLError(VLMURLErrorDataLengthExceedsMaximum, url());
        error.setLocalizedDescription("The answer is larger than the limit of " +
                                      std::to_string(request_.maxBodySize) + " bytes.");
        return {Step::Failed, std::move(error)};
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL || badStatus_)
        return {Step::Failed, makeURLError(VLMURLErrorBadServerResponse, url())};
    if (result != CURLE_OK) return {Step::Failed, makeURLError(result, url())};
    if (followingRedirect_) {
        char* resolved = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &resolved);
        std::string next = resolved ? std::string(resolved) : redirectTarget_;
        if (++redirects_ > kMaxRedirects)
            return {Step::Failed, makeURLError(VLMURLErrorHTTPTooManyRedirects, url())};
        // As browsers do: 303 always, and 301/302 after a POST, go on as a GET without body.
        const bool toGet = (hopStatus_ == 303 && method_ != "HEAD") ||
                           ((hopStatus_ == 301 || hopStatus_ == 302) && method_ == "POST");
        if (toGet) {
            method_ = "GET";
            bodyDropped_ = true;
            std::erase_if(headers_, [](const auto& h) { return isBodyHeader(h.first); });
        }
        url_ = std::move(next);
        redirected_ = true;
        return {Step::Redirected, std::nullopt};
    }
    if (!responseProduced_) return {Step::Failed, makeURLError(VLMURLErrorBadServerResponse, url())};
    return {Step::Finished, std::nullopt};
}

std::optional<HttpResponse> CurlExchange::takeResponse() {
    std::optional<HttpResponse> out;
    out.swap(response_);
    return out;
}

std::size_t CurlExchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    exchange.headerLine(std::string_view(data, size * count));
    // Anything but the full count ends the transfer: an answer announced too long is not read.
    return exchange.tooLarge_ || exchange.badStatus_ ? 0 : size * count;
}

std::size_t CurlExchange::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    const std::size_t n = size * count;
    if (exchange.followingRedirect_ || n == 0) return n;  // the body of a followed 3xx is not kept
    const std::size_t limit = exchange.request_.maxBodySize;
    if (limit != 0 && n > limit - exchange.bodyBytes_) {
        exchange.tooLarge_ = true;
        return 0;  // ends the transfer; nothing beyond the limit is kept
    }
    exchange.bodyBytes_ += n;
    const bool had = exchange.hasEvents();
    exchange.data_.append(data, n);
    exchange.notifyIfFirstEvent(had);
    return n;
}

void CurlExchange::headerLine(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim answer (100 Continue) or the final one starts over.
        hopHeaders_.clear();
        location_.clear();
        headersDone_ = false;
        return;
    }
    if (headersDone_) return;  // trailers after the body
    if (trimmed(line).empty()) {
        headersEnded();
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !hopHeaders_.empty()) {
        // An obsolete folded continuation of the previous header.
        hopHeaders_.back().second += " ";
        hopHeaders_.back().second += trimmed(line);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(trimmed(line.substr(0, colon)));
    std::string value(trimmed(line.substr(colon + 1)));
    if (location_.empty() && equalsIgnoringCase(name, "Location")) location_ = value;
    hopHeaders_.emplace_back(std::move(name), std::move(value));
}

void CurlExchange::headersEnded() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return;  // interim; the final answer follows
    headersDone_ = true;
    // A status line libcurl let through without a three-digit status ("HTTP/200 OK1.1 ...") is
    // no HTTP answer: it fails as a bad server response, never as a response with status 0.
    if (status < 100 || status > 999) {
        badStatus_ = true;
        return;
    }
    hopStatus_ = status;

    if (request_.followRedirects && isRedirectStatus(status) && !location_.empty()) {
        if (auto target = resolveLocation(url(), location_)) {
            followingRedirect_ = true;
            redirectTarget_ = std::move(*target);
            return;
        }
    }

    HttpResponse response;
    response.url = url();
    response.statusCode = static_cast<int>(status);
    for (const auto& [name, value] : hopHeaders_) {
        if (response.mimeType.empty() && equalsIgnoringCase(name, "Content-Type"))
            parseContentType(value, response);
        if (response.expectedContentLength < 0 && equalsIgnoringCase(name, "Content-Length"))
            response.expectedContentLength = parseContentLength(value);
    }
    response.headers = std::move(hopHeaders_);
    hopHeaders_.clear();
    if (request_.maxBodySize != 0 && response.expectedContentLength > 0 &&
        static_cast<unsigned long long>(response.expectedContentLength) > request_.maxBodySize) {
        tooLarge_ = true;
        return;
    }

    // Room for the body at once when its length is announced: a megabyte is not grown by doubling
    // (each step a fresh buffer and a copy). The length is the server's word, so the room stays
    // within the size limit, or a few megabytes without one; a longer body still grows.
    if (response.expectedContentLength > 0) {
        constexpr unsigned long long kMaxBodyReserve = 8ull << 20;
        const unsigned long long room =
            std::min<unsigned long long>(static_cast<unsigned long long>(response.expectedContentLength),
                                         request_.maxBodySize != 0 ? request_.maxBodySize : kMaxBodyReserve);
        data_.reserve(static_cast<std::size_t>(room));
    }

    const bool had = hasEvents();
    response_ = std::move(response);
    responseProduced_ = true;
    notifyIfFirstEvent(had);
}

void CurlExchange::notifyIfFirstEvent(bool hadEvents) {
    if (!hadEvents && listener_) listener_->exchangeHasEvents();
}

}  // namespace vlm::platform::linux_
