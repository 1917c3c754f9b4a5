#pragma once
// The process-wide libcurl state every transfer uses: libcurl's global initialisation (done once,
// thread-safe) and one share handle holding the cookie engine, the DNS cache and TLS sessions.
// Sharing the cookie engine is what makes every connection and every blocking fetch see the same
// cookies, as one cookie store for the whole process would.
//
// Any thread. The share handle is never destroyed: transfers of other process-wide objects may
// still run while the process exits.

#include <curl/curl.h>

namespace vlm::platform::linux_ {

class CurlShare {
  public:
    // Initialises libcurl on first use (any thread, once).
    static void ensureGlobalInit();
    // The share handle; attach it to an easy handle with CURLOPT_SHARE.
    static CURLSH* handle();
    // Attaches the share and turns the cookie engine on (accept and send every cookie). Once per
    // handle: libcurl 7.88 does not free the engine's file list on curl_easy_reset.
    static void attach(CURL* easy);
    // Attaches only the share: enough to read or change the shared cookies.
    static void attachShareOnly(CURL* easy);
};

}  // namespace vlm::platform::linux_
