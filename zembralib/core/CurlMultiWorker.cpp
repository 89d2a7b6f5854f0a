#include "zembralib/core/CurlMultiWorker.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/core/HttpUtils.h"

namespace zembra::http_detail {

HttpExchange::HttpExchange() : easy(curl_easy_init()) {
  if (easy == nullptr) throw HttpRequestError("Cannot create an HTTP request handle", CURLE_FAILED_INIT);
  CurlMultiWorker::LiveCounter().fetch_add(1, std::memory_order_relaxed);
}

HttpExchange::~HttpExchange() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  CurlMultiWorker::LiveCounter().fetch_sub(1, std::memory_order_relaxed);
}

std::atomic<std::size_t>& CurlMultiWorker::LiveCounter() {
  static std::atomic<std::size_t> count{0};
  return count;
}

std::size_t CurlMultiWorker::LiveCount() { return LiveCounter().load(std::memory_order_relaxed); }

CurlMultiWorker& CurlMultiWorker::Shared() {
  // Never destroyed: a request may still be in flight while the process exits.
  static CurlMultiWorker* worker = new CurlMultiWorker();
  return *worker;
}

CurlMultiWorker::CurlMultiWorker() {
  HttpUtils::GlobalInit();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw HttpRequestError("Cannot start the HTTP client", CURLE_FAILED_INIT);
  thread_ = std::thread([this] { Loop(); });
  thread_.detach();
}

void CurlMultiWorker::Submit(std::unique_ptr<HttpExchange> exchange) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(exchange));
  }
  curl_multi_wakeup(multi_);
}

void CurlMultiWorker::Loop() {
  for (;;) {
    AddPending();
    int running = 0;
    curl_multi_perform(multi_, &running);
    FinishDone();
    // Sleeps until a socket is ready, a curl timer is due or Submit wakes it.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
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
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*exchange->deadline -
                                                                     std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Complete(std::move(exchange), CURLE_OPERATION_TIMEDOUT);
        continue;
      }
      curl_easy_setopt(exchange->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    curl_easy_setopt(exchange->easy, CURLOPT_PRIVATE, exchange.get());
    const CURLMcode added = curl_multi_add_handle(multi_, exchange->easy);
    if (added != CURLM_OK) {
      Complete(std::move(exchange), CURLE_FAILED_INIT);
      continue;
    }
    exchange.release();  // owned by the multi handle until done
  }
}

void CurlMultiWorker::FinishDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    HttpExchange* raw = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, message->easy_handle);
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
  exchange.reset();
  completion.TrySetResult(std::move(outcome));
}

}  // namespace zembra::http_detail
