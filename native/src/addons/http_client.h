#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cancel_token.h"

namespace tavro::addons {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{15000};
  std::size_t maxBytes = 8u << 20;
  // Probe mode: ask for the first byte only and keep no body.
  bool probe = false;
  // A byte range ("first-last") to ask for.
  std::string range;
  // Any other method sends `body`; only GET follows redirects.
  std::string method = "GET";
  std::string body;
  // Account services answer where they are asked: their reads follow no redirect either.
  bool followRedirects = true;
};

struct HttpResponse {
  enum class Outcome { Ok, Offline, Timeout, Network, TooLarge, Cancelled };
  Outcome outcome = Outcome::Network;
  long status = 0;
  std::string body;
  std::string contentRange;  // the "Content-Range" header, when sent
  // Every header of the final response, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;
  int transportCode = 0;  // the transfer library's result code, 0 when it went through
  std::int64_t elapsedMs = 0;

  // The first header of that name (lower case), or "".
  std::string header(const std::string& lowerName) const;
};

// One libcurl multi handle driven by its own thread: every transfer of the
// core's add-on work runs concurrently there, each with its own timeout and
// body limit, and cancel() removes a transfer at once.
class HttpClient {
 public:
  using Callback = std::function<void(HttpResponse)>;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The callback runs on the client's thread, exactly once (also on cancel).
  std::uint64_t start(HttpRequest request, Callback done);
  void cancel(std::uint64_t id);
  // Ends every transfer (shutdown); later ones still run.
  void cancelAll();

  // Blocking form; a cancelled token ends the transfer with Outcome::Cancelled.
  HttpResponse fetch(HttpRequest request, const CancelTokenPtr& token = nullptr);

 private:
  struct Transfer;
  void run();
  void finish(std::unique_ptr<Transfer> transfer, HttpResponse response);

  void* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> pending_;
  std::vector<std::uint64_t> cancels_;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> active_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  bool cancelAll_ = false;
  std::thread thread_;
};

}  // namespace tavro::addons
