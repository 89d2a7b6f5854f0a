#pragma once
// One worker thread that drives every HTTP request through libcurl's multi
// interface. Requests are prepared on the caller's thread and handed over
// through a queue; the worker adds them, runs the transfers and completes
// each request's task. Internal to HttpUtils.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/core/HttpUtils.h"

namespace zembra::http_detail {

// One request in flight: its curl handle and everything the handle points at.
struct HttpExchange {
  HttpExchange();
  ~HttpExchange();  // frees the header list and the handle
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string requestBody;
  std::string responseBody;
  bool responseTooLarge = false;
  std::size_t maxResponseBytes = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // When the armed time-out fires; none for no limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  engine::TaskCompletionSource<HttpOutcome> completion;
};

class CurlMultiWorker {
 public:
  // The process-wide worker, started on first use; it lives until the
  // process ends (requests still in flight then are simply dropped).
  static CurlMultiWorker& Shared();

  // Hands the prepared request to the worker. Thread-safe.
  void Submit(std::unique_ptr<HttpExchange> exchange);

  // Exchanges created and not yet destroyed.
  static std::size_t LiveCount();
  static std::atomic<std::size_t>& LiveCounter();

 private:
  CurlMultiWorker();
  void Loop();
  void AddPending();
  void FinishDone();
  static void Complete(std::unique_ptr<HttpExchange> exchange, CURLcode code);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpExchange>> pending_;
  std::thread thread_;
};

}  // namespace zembra::http_detail
