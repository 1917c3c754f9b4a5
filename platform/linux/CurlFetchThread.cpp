#include "platform/linux/CurlFetchThread.h"

#include <cstdlib>

#include "platform/OperationQueue.h"
#include "platform/linux/CurlShare.h"

namespace vlm::platform::linux_ {
namespace {

// How long the thread sleeps in libcurl when nothing wakes it; a hand-over always wakes it, so
// this only bounds how late libcurl's own time-outs could be noticed if it asked for none.
constexpr int kIdleWaitMs = 1000;

}  // namespace

CurlFetchThread& CurlFetchThread::shared() {
    static auto* fetchThread = new CurlFetchThread();
    return *fetchThread;
}

CurlFetchThread::CurlFetchThread() {
    CurlShare::ensureGlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) std::abort();  // out of memory at start-up; nothing sensible can follow
    thread_ = std::thread([this] { run(); });
    thread_.detach();
}

CURLcode CurlFetchThread::perform(CURL* easy) {
    Job job;
    job.easy = easy;
    std::unique_lock lock(mutex_);
    incoming_.push_back(&job);
    // Wakes the thread from curl_multi_poll (or makes its next poll return at once).
    curl_multi_wakeup(multi_);
    finished_.wait(lock, [&job] { return job.done; });
    return job.result;
}

void CurlFetchThread::finish(Job& job, CURLcode result) {
    {
        std::lock_guard lock(mutex_);
        job.result = result;
        job.done = true;
    }
    finished_.notify_all();
}

void CurlFetchThread::run() {
    setCurrentThreadName("vlm-curl-fetch");
    std::vector<Job*> added;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            added.swap(incoming_);
        }
        for (Job* job : added) {
            if (curl_multi_add_handle(multi_, job->easy) == CURLM_OK)
                running_.emplace(job->easy, job);
            else
                finish(*job, CURLE_FAILED_INIT);  // only a broken multi handle gets here
        }
        added.clear();

        int stillRunning = 0;
        curl_multi_perform(multi_, &stillRunning);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode result = msg->data.result;
            auto it = running_.find(easy);
            // Removed before the caller hears of it: the caller may clean the handle up at once.
            // The connection stays in the multi handle's cache for the next fetch.
            curl_multi_remove_handle(multi_, easy);
            if (it == running_.end()) continue;
            Job* job = it->second;
            running_.erase(it);
            finish(*job, result);
        }
        curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
    }
}

}  // namespace vlm::platform::linux_
