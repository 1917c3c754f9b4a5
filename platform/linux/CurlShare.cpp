#include "platform/linux/CurlShare.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace vlm::platform::linux_ {
namespace {

// One mutex per kind of shared data; libcurl takes them from whatever thread runs a transfer.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& shareLocks() {
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>();
    return *locks;
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) shareLocks()[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) shareLocks()[data].unlock();
}

CURLSH* makeShare() {
    CurlShare::ensureGlobalInit();
    CURLSH* share = curl_share_init();
    if (!share) std::abort();  // out of memory at start-up; nothing sensible can follow
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
}

}  // namespace

void CurlShare::ensureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLSH* CurlShare::handle() {
    static CURLSH* share = makeShare();
    return share;
}

void CurlShare::attachShareOnly(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, handle());
}

void CurlShare::attach(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, handle());
    // An empty file name turns the cookie engine on without reading any file.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

}  // namespace vlm::platform::linux_
