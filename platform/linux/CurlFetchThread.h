#pragma once
// The thread that carries out every blocking fetch of the process on one libcurl multi handle.
//
// Why: an easy handle run with curl_easy_perform keeps its connections to itself, and a blocking
// fetch makes a new handle each time, so every file of a creative paid its own TCP (and TLS)
// handshake. libcurl's connection sharing through the share handle is documented as unsupported
// for concurrent threads, which is exactly how the creative cache fetches (several workers at
// once). Transfers of one multi handle share its connection cache instead: a worker hands its
// handle to this thread and waits, and a later fetch from the same host, whichever thread makes
// it, reuses the idle connection an earlier one left.
//
// The thread starts on first use and is never stopped or destroyed (fetches of other
// process-wide objects may still run while the process exits). The easy handle's callbacks run
// on this thread while the caller waits; the caller regains the handle, with every write the
// callbacks made visible to it, when `perform` returns.

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vlm::platform::linux_ {

class CurlFetchThread {
  public:
    static CurlFetchThread& shared();

    // Any thread but this one (a libcurl callback of a fetch must not fetch). Runs the transfer
    // `easy` is configured for to its end and returns its result, as curl_easy_perform would;
    // its options (time-outs included) apply unchanged. The caller keeps owning `easy`.
    CURLcode perform(CURL* easy);

  private:
    struct Job {
        CURL* easy = nullptr;
        CURLcode result = CURLE_OK;
        bool done = false;
    };

    CurlFetchThread();
    void run();
    void finish(Job& job, CURLcode result);

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Job*> incoming_;  // handed over, not yet added (under mutex_)
    // The fetch thread's own: the jobs added to the multi handle, by handle.
    std::unordered_map<CURL*, Job*> running_;
    std::thread thread_;
};

}  // namespace vlm::platform::linux_
