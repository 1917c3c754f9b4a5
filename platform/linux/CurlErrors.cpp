/*
 * Turns a failed transfer into an error in two steps: one switch reduces libcurl's many results to
 * a few URL error codes, a second gives each code its text. CurlExchange enters at either step,
 * with a libcurl result from finishHop or with a code it chose itself, such as for an empty URL or
 * a passed deadline. Nothing here keeps state between calls, so no order of calls is needed.
 */
#include "platform/linux/CurlErrors.h"

namespace vlm::platform::linux_ {

// CURLE_OK gives 0, which descriptionFor would call "unknown error", so callers check for success
// before building an error.
long urlErrorCodeFor(CURLcode result) {
    switch (result) {
        case CURLE_OK:
            return 0;
        // finishHop catches this result earlier and reports a bad server response, since
        // prepareHop has already refused other schemes.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return VLMURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT:
            return VLMURLErrorBadURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return VLMURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return VLMURLErrorCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return VLMURLErrorTimedOut;
        // The connection was made but broke off; CURLE_PARTIAL_FILE means the body ended short of
        // its announced length.
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return VLMURLErrorNetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
            return VLMURLErrorBadServerResponse;
        case CURLE_BAD_CONTENT_ENCODING:
            return VLMURLErrorCannotDecodeContentData;
        case CURLE_TOO_MANY_REDIRECTS:
            return VLMURLErrorHTTPTooManyRedirects;
        // Kept apart from the TLS group below so that a rejected certificate gets its own text.
        case CURLE_PEER_FAILED_VERIFICATION:
            return VLMURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return VLMURLErrorSecureConnectionFailed;
        default:
            return VLMURLErrorUnknown;
    }
}

namespace {
// Also covers codes the switch above never returns, such as VLMURLErrorNotConnectedToInternet,
// which prepareHop passes directly.
const char* descriptionFor(long code) {
    switch (code) {
        case VLMURLErrorCancelled:
            return "cancelled";
        case VLMURLErrorBadURL:
            return "bad URL";
        case VLMURLErrorTimedOut:
            return "The request timed out.";
        case VLMURLErrorUnsupportedURL:
            return "unsupported URL";
        case VLMURLErrorCannotFindHost:
            return "A server with the specified hostname could not be found.";
        case VLMURLErrorCannotConnectToHost:
            return "Could not connect to the server.";
        case VLMURLErrorNetworkConnectionLost:
            return "The network connection was lost.";
        case VLMURLErrorNotConnectedToInternet:
            return "The Internet connection appears to be offline.";
        case VLMURLErrorHTTPTooManyRedirects:
            return "too many HTTP redirects";
        case VLMURLErrorBadServerResponse:
            return "bad server response";
        case VLMURLErrorCannotDecodeContentData:
            return "cannot decode raw data";
        case VLMURLErrorDataLengthExceedsMaximum:
            return "resource exceeds maximum size";
        case VLMURLErrorSecureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case VLMURLErrorServerCertificateUntrusted:
            return "The certificate for this server is invalid.";
        default:
            return "unknown error";
    }
}
}  // namespace

// For example, CURLE_OPERATION_TIMEDOUT arrives here as VLMURLErrorTimedOut and reads "The request
// timed out."
VLMError makeURLError(long code, const std::string& url) {
    VLMError error(kVLMURLErrorDomain, code, descriptionFor(code));
    error.setUserInfoValue("NSErrorFailingURLStringKey", url);
    return error;
}

}  // namespace vlm::platform::linux_
