/*
 * Moves each request's HttpExchange from the submitting thread to a single worker thread and back
 * as an HttpOutcome. Submit queues the exchange under the worker's mutex and wakes the loop, which
 * adds it to the multi handle, runs the transfers and completes those that have ended. Ownership
 * goes with it: a unique_ptr in the queue, a raw pointer while curl runs the transfer, a
 * unique_ptr again for Complete or Cancel. Locks are taken in one order, the global worker mutex
 * before the worker's own.
 */
#include "zembralib/core/CurlMultiWorker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/HttpUtils.h"

namespace zembra::http_detail {

// The count rises only once the handle exists. When creation fails the constructor throws, no
// destructor runs, and the count stays balanced.
HttpExchange::HttpExchange() : easy(curl_easy_init()) {
  if (easy == nullptr) throw HttpRequestError("Cannot create an HTTP request handle", CURLE_FAILED_INIT);
  CurlMultiWorker::LiveCounter().fetch_add(1, std::memory_order_relaxed);
}

HttpExchange::~HttpExchange() {
  // The handle goes first because it still points at the header list.
  if (easy != nullptr) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  CurlMultiWorker::LiveCounter().fetch_sub(1, std::memory_order_relaxed);
}

std::atomic<std::size_t>& CurlMultiWorker::LiveCounter() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::size_t CurlMultiWorker::LiveCount() { return LiveCounter().load(std::memory_order_relaxed); }

namespace {

// The worker, while there is one; made on first use, ended by Stop.
std::mutex g_workerMutex;
CurlMultiWorker* g_worker = nullptr;
bool g_stopped = false;

}  // namespace

void CurlMultiWorker::Submit(std::unique_ptr<HttpExchange> exchange) {
  std::unique_lock workerLock(g_workerMutex);
  if (g_stopped) {
    // Unlocked first, since completing the request may run code that submits another one, and this
    // mutex is not recursive.
    workerLock.unlock();
    Cancel(std::move(exchange));
    return;
  }
  if (g_worker == nullptr) g_worker = new CurlMultiWorker();
  CurlMultiWorker& worker = *g_worker;
  {
    std::lock_guard lock(worker.mutex_);
    worker.pending_.push_back(std::move(exchange));
  }
  // Still under the global lock, so Stop cannot delete the worker between the push and this call.
  // A wake-up sent before the loop reaches its poll makes that poll return at once, so it is not
  // lost.
  curl_multi_wakeup(worker.multi_);
}

void CurlMultiWorker::Stop() {
  CurlMultiWorker* worker = nullptr;
  {
    std::lock_guard workerLock(g_workerMutex);
    g_stopped = true;
    // The worker is detached under the lock but deleted outside it: the join waits for
    // continuations on the worker thread, and one that calls Submit needs this mutex. It then
    // finds g_stopped set and is cancelled.
    worker = std::exchange(g_worker, nullptr);
  }
  delete worker;  // cancels what is in flight and joins the thread
}

void CurlMultiWorker::Restart() {
  std::lock_guard workerLock(g_workerMutex);
  g_stopped = false;
}

CurlMultiWorker::CurlMultiWorker() {
  HttpUtils::GlobalInit();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw HttpRequestError("Cannot start the HTTP client", CURLE_FAILED_INIT);
  thread_ = std::thread([this] { Loop(); });
}

CurlMultiWorker::~CurlMultiWorker() {
  // Set before the wake-up, so that the loop sees it when its poll returns. The multi handle is
  // freed only after the join, when no thread uses it.
  stopping_.store(true);
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  curl_multi_cleanup(multi_);
}

void CurlMultiWorker::Loop() {
  while (!stopping_.load()) {
    AddPending();
    int running = 0;
    curl_multi_perform(multi_, &running);
    FinishDone();
    // Sleeps until a socket is ready, a curl timer is due or Submit (or Stop) wakes it.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  CancelAll();
}

void CurlMultiWorker::CancelAll() {
  // The list is emptied before the first completion runs, and each handle leaves the multi handle
  // before its exchange is destroyed.
  for (HttpExchange* raw : std::exchange(running_, {})) {
    curl_multi_remove_handle(multi_, raw->easy);
    Cancel(std::unique_ptr<HttpExchange>(raw));
  }
  std::vector<std::unique_ptr<HttpExchange>> queued;
  {
    std::lock_guard lock(mutex_);
    queued.swap(pending_);
  }
  for (auto& exchange : queued) Cancel(std::move(exchange));
}

void CurlMultiWorker::AddPending() {
  std::vector<std::unique_ptr<HttpExchange>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
  }
  for (auto& exchange : batch) {
    // The time-out counts from when the request was armed, queueing included.
    if (exchange->deadline) {
      // Rounded up because curl takes 0 as no time-out: 0.3 ms left becomes 1 ms. A 5000 ms
      // request that queued for 1200.4 ms gets 3800 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*exchange->deadline -
                                                                     std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Complete(std::move(exchange), CURLE_OPERATION_TIMEDOUT);
        continue;
      }
      curl_easy_setopt(exchange->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // Lets FinishDone get from curl's handle back to the exchange.
    curl_easy_setopt(exchange->easy, CURLOPT_PRIVATE, exchange.get());
    const CURLMcode added = curl_multi_add_handle(multi_, exchange->easy);
    if (added != CURLM_OK) {
      Complete(std::move(exchange), CURLE_FAILED_INIT);
      continue;
    }
    running_.push_back(exchange.release());  // owned by the multi handle until done
  }
}

void CurlMultiWorker::FinishDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    HttpExchange* raw = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
    // Read before the handle is removed, because removal invalidates the message.
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, message->easy_handle);
    running_.erase(std::remove(running_.begin(), running_.end(), raw), running_.end());
    Complete(std::unique_ptr<HttpExchange>(raw), code);
  }
}

void CurlMultiWorker::Complete(std::unique_ptr<HttpExchange> exchange, CURLcode code) {
  // Take what the request needs, release the handle, then complete: awaiters
  // never see a request that still holds its connection and buffers. Only
  // plain values cross to the awaiting request, which makes its own error.
  auto completion = exchange->completion;
  HttpOutcome outcome;
  outcome.curlCode = code;
  outcome.body = std::move(exchange->responseBody);
  outcome.responseTooLarge = exchange->responseTooLarge;
  outcome.maxResponseBytes = exchange->maxResponseBytes;
  outcome.detail = exchange->errorBuffer;
  outcome.refusedRedirect = std::move(exchange->refusedRedirect);
  // After a failure the status stays 0.
  if (code == CURLE_OK) curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &outcome.status);
  exchange.reset();
  completion.TrySetResult(std::move(outcome));
}

void CurlMultiWorker::Cancel(std::unique_ptr<HttpExchange> exchange) {
  auto completion = exchange->completion;
  HttpOutcome outcome;
  outcome.curlCode = CURLE_ABORTED_BY_CALLBACK;
  outcome.cancelled = true;
  exchange.reset();
  completion.TrySetResult(std::move(outcome));
}

}  // namespace zembra::http_detail
