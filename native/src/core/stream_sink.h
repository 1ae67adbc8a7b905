// The sink argument of a streaming operation: items go to the client's item
// port. Copies share one stream; when the last copy goes away without an
// explicit end, the end of stream is posted. A cancelled token, an ended
// stream or a port the client closed make item() return false.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cancel_token.h"
#include "core_error.h"

namespace tavro::core {

class Poster;

class StreamSink {
 public:
  StreamSink() = default;
  StreamSink(std::shared_ptr<Poster> poster, int64_t port);

  // Emits one item (JSON text). False when nothing was delivered.
  bool item(std::string_view json);
  bool item(const char* json) { return item(std::string_view(json)); }
  bool item(const std::string& json) { return item(std::string_view(json)); }
  bool item(const nlohmann::ordered_json& json) {
    return item(std::string_view(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  // Emits an error item; the stream ends.
  void fail(const CoreError& error);
  // Emits a fault item (the work failed unexpectedly); the stream ends.
  void fault(std::string_view message);
  // Ends the stream (once; later calls do nothing).
  void end();
  // Stops emitting once this token is cancelled.
  void stopOn(CancelToken token);
  // False once ended, cancelled, or closed by the client.
  bool open() const;
  int64_t port() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavro::core
