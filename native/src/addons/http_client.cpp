/*
 * Runs HTTP transfers concurrently on one thread that drives the curl multi handle. Callers queue
 * requests and cancellations under mutex_ and wake that thread; run() takes the queues, sets up
 * new transfers, applies the cancels, drives curl and hands each result to finish(), which calls
 * the callback. active_ is touched by that thread alone and so needs no lock. Callbacks run with
 * mutex_ released, so they may start or cancel transfers, but a slow one holds up the other
 * transfers.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <future>
#include <string_view>

namespace tavro::addons {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurlGlobal() { static CurlGlobal global; }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Offline means a name could not be resolved; a refused connection falls to Network. An HTTP error
// such as 404 is still Ok here, because curl counts a complete answer as success, so callers must
// look at status too.
HttpResponse::Outcome outcomeOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpResponse::Outcome::Ok;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpResponse::Outcome::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpResponse::Outcome::Offline;
    default:
      return HttpResponse::Outcome::Network;
  }
}

}  // namespace

std::string HttpResponse::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) {
      return value;
    }
  }
  return {};
}

// One request with the things curl points into while it runs: the request body, the header list,
// the error buffer and the object itself as callback data. It stays behind a unique_ptr because
// its address must not change until the handle is removed.
struct HttpClient::Transfer {
  std::uint64_t id = 0;
  HttpRequest request;
  Callback done;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string body;
  std::string contentRange;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  bool tooLarge = false;
  std::chrono::steady_clock::time_point started;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static size_t write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (self->request.probe) {
      return bytes;
    }
    // Checked before appending, so body never exceeds maxBytes. With maxBytes 10 and 8 bytes held,
    // a chunk of 2 fits, while a chunk of 3 would give 11 and ends the transfer.
    if (self->body.size() + bytes > self->request.maxBytes) {
      self->tooLarge = true;
      return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    self->body.append(data, bytes);
    return bytes;
  }

  // Curl calls this once per header line, line ending included. "Content-Range: bytes 0-0/500" is
  // stored as "content-range" with the value "bytes 0-0/500".
  static size_t header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
      self->responseHeaders.clear();  // a new response (after a redirect or an interim reply)
      return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return bytes;
    }
    std::string name(line.substr(0, colon));
    for (auto& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    if (name == "content-range") {
      self->contentRange = std::string(value);
    }
    self->responseHeaders.emplace_back(std::move(name), std::string(value));
    return bytes;
  }
};

HttpClient::HttpClient() {
  ensureCurlGlobal();
  multi_ = curl_multi_init();
  // One add-on often publishes many catalogues from one host; the board asks for them all at once.
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_TOTAL_CONNECTIONS, 64L);
  thread_ = std::thread([this] { run(); });
}

// The thread must be joined before the multi handle goes. On its way out run() answers what is
// still queued or active as Cancelled, so no accepted transfer is left without its callback.
HttpClient::~HttpClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Queues the request for the client's thread. The callback may run before this returns, so it must
// not rely on the caller having the id already.
std::uint64_t HttpClient::start(HttpRequest request, Callback done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  std::uint64_t id;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    transfer->id = id;
    refused = stopping_;
    if (!refused) {
      pending_.push_back(std::move(transfer));
    }
  }
  // The transfer was not moved into the queue, so it is still owned here; its callback runs on the
  // caller's thread, outside the lock.
  if (refused) {
    HttpResponse response;
    response.outcome = HttpResponse::Outcome::Cancelled;
    response.error = "client is shutting down";
    transfer->done(std::move(response));
    return id;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  return id;
}

// Only queues the id; the callback comes later, from the client's thread. An id that has finished
// or is unknown is ignored there.
void HttpClient::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    cancels_.push_back(id);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::cancelAll() {
  {
    std::lock_guard lock(mutex_);
    cancelAll_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Waits on a promise that the callback fulfils. Calling it from a callback would block forever,
// since the thread that must complete the transfer would be the one waiting.
HttpResponse HttpClient::fetch(HttpRequest request, const CancelTokenPtr& token) {
  auto promise = std::make_shared<std::promise<HttpResponse>>();
  auto future = promise->get_future();
  const auto id =
      start(std::move(request), [promise](HttpResponse response) { promise->set_value(std::move(response)); });
  if (token) {
    // Registered after start() because the hook needs the id. A token cancelled before this point
    // runs the hook at once, so the transfer still ends early.
    token->onCancel([this, id] { cancel(id); });
  }
  return future.get();
}

void HttpClient::finish(std::unique_ptr<Transfer> transfer, HttpResponse response) {
  response.elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->started)
          .count();
  auto done = std::move(transfer->done);
  transfer.reset();
  if (done) {
    done(std::move(response));
  }
}

void HttpClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancels;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(pending_);
      cancels.swap(cancels_);
      stopping = stopping_;
      if (cancelAll_) {
        cancelAll_ = false;
        for (const auto& transfer : incoming) {
          cancels.push_back(transfer->id);
        }
        for (const auto& [id, transfer] : active_) {
          cancels.push_back(id);
        }
      }
    }

    for (auto& transfer : incoming) {
      transfer->started = std::chrono::steady_clock::now();
      CURL* easy = curl_easy_init();
      transfer->easy.reset(easy);
      const auto& req = transfer->request;
      curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
      // Only web addresses, also after redirects: nothing an add-on says can reach files.
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      // A redirect would resend (or drop) a body: only reads follow one.
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req.method == "GET" && req.followRedirects ? 1L : 0L);
      if (req.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
      } else if (req.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      }
      if (req.method != "GET") {
        // Curl does not copy the body; transfer->request keeps it alive. This option also makes
        // the request a POST, and CUSTOMREQUEST above then replaces only the method name.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
      // The connect phase is capped at 10 seconds: a timeout of 15000 ms gives 10000 here, one of
      // 5000 stays 5000.
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min<long long>(req.timeout.count(), 10000)));
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
      curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
      if (req.maxBytes > 0 && !req.probe) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBytes));
      }
      if (req.probe) {
        // Bytes 0 to 0 are one byte. A server may ignore the range, so Transfer::write drops
        // whatever comes.
        curl_easy_setopt(easy, CURLOPT_RANGE, "0-0");
      } else if (!req.range.empty()) {
        curl_easy_setopt(easy, CURLOPT_RANGE, req.range.c_str());
      }
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
      curl_slist* list = nullptr;
      if (req.method != "GET") {
        // No "Expect: 100-continue" round trip before a large body.
        list = curl_slist_append(list, "Expect:");
      }
      bool hasAgent = false;
      for (const auto& [name, value] : req.headers) {
        if (name == "User-Agent" || name == "user-agent") {
          hasAgent = true;
        }
        list = curl_slist_append(list, (name + ": " + value).c_str());
      }
      if (!hasAgent) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tavro/0.1");
      }
      transfer->headers.reset(list);
      if (list) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
      }
      curl_multi_add_handle(multi, easy);
      active_.emplace(transfer->id, std::move(transfer));
    }

    // New transfers are already in active_ here, so a request cancelled before it ever ran is
    // found and answered like the others.
    for (auto id : cancels) {
      auto it = active_.find(id);
      if (it == active_.end()) {
        continue;  // already finished
      }
      auto transfer = std::move(it->second);
      active_.erase(it);
      curl_multi_remove_handle(multi, transfer->easy.get());
      HttpResponse response;
      response.outcome = HttpResponse::Outcome::Cancelled;
      response.error = "cancelled";
      finish(std::move(transfer), std::move(response));
    }

    // Everything from incoming is in active_ by now and start() refuses new work, so answering
    // active_ leaves no callback waiting.
    if (stopping) {
      for (auto& [id, transfer] : active_) {
        curl_multi_remove_handle(multi, transfer->easy.get());
        HttpResponse response;
        response.outcome = HttpResponse::Outcome::Cancelled;
        response.error = "client is shutting down";
        finish(std::move(transfer), std::move(response));
      }
      active_.clear();
      return;
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) {
        continue;
      }
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
      // Read before the handle is removed, because that makes msg invalid.
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      auto it = active_.find(raw->id);
      auto transfer = std::move(it->second);
      active_.erase(it);

      HttpResponse response;
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
      // Tested before the curl code: an abort by Transfer::write shows up as CURLE_WRITE_ERROR,
      // which outcomeOf() would call Network.
      if (transfer->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        response.outcome = HttpResponse::Outcome::TooLarge;
        response.error = "response larger than " + std::to_string(transfer->request.maxBytes) + " bytes";
      } else {
        response.outcome = outcomeOf(code);
        response.transportCode = static_cast<int>(code);
        if (code != CURLE_OK) {
          response.error = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code);
        }
      }
      response.body = std::move(transfer->body);
      response.contentRange = std::move(transfer->contentRange);
      response.headers = std::move(transfer->responseHeaders);
      finish(std::move(transfer), std::move(response));
    }

    // Sleeps until a socket is ready, a curl timer is due or one second passes. A wakeup sent
    // since the queues were swapped ends it at once, so new work is not left waiting.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace tavro::addons
