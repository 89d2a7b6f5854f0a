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
  // The status of the answer whose headers are being read (each redirect
  // hop has its own), and why a redirect it asked for was refused.
  long hopStatus = 0;
  std::string refusedRedirect;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // When the armed time-out fires; none for no limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  engine::TaskCompletionSource<HttpOutcome> completion;
};

class CurlMultiWorker {
 public:
  // Hands the prepared request to the process-wide worker, started on first
  // use. After Stop, the request is completed at once as cancelled, and no
  // transfer starts. Thread-safe.
  static void Submit(std::unique_ptr<HttpExchange> exchange);
  // Cancels every request in flight or queued (each completes as
  // cancelled), joins the worker's thread and releases the multi handle.
  // Requests submitted later are cancelled at once, until Restart.
  static void Stop();
  static void Restart();

  // Exchanges created and not yet destroyed.
  static std::size_t LiveCount();
  static std::atomic<std::size_t>& LiveCounter();

 private:
  CurlMultiWorker();
  ~CurlMultiWorker();
  void Loop();
  void AddPending();
  void FinishDone();
  void CancelAll();
  static void Complete(std::unique_ptr<HttpExchange> exchange, CURLcode code);
  static void Cancel(std::unique_ptr<HttpExchange> exchange);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpExchange>> pending_;
  // Owned by the multi handle while their transfer runs (worker thread only).
  std::vector<HttpExchange*> running_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zembra::http_detail
