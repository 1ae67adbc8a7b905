#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cancel_token.h"
#include "http_client.h"

namespace tavro::addons {

// Runs many requests at once and hands their answers back one by one, in the
// order they arrive. Cancelling the token (or destroying the fan-out) stops
// every transfer still running.
class FanOut {
 public:
  struct Result {
    std::size_t index = 0;
    HttpResponse response;
  };

  FanOut(HttpClient& http, CancelTokenPtr token);
  ~FanOut();
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  void add(std::size_t index, HttpRequest request);
  // The next answer; none once all have arrived or the token was cancelled.
  std::optional<Result> next();
  bool cancelled() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Result> results;
    std::size_t outstanding = 0;
    bool cancelled = false;
  };

  void cancelAll();

  HttpClient& http_;
  CancelTokenPtr token_;
  std::shared_ptr<State> state_;
  std::vector<std::uint64_t> ids_;
};

}  // namespace tavro::addons
