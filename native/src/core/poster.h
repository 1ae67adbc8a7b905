// The way out of the core: every reply and stream item goes through the
// host's post-message function. Disabled at shutdown, after which posts drop.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "core_error.h"

namespace tavro::core {

class Poster {
 public:
  // Delivers bytes to a port; false when the port is unknown or closed.
  using Fn = std::function<bool(int64_t port, const uint8_t* data, uint32_t len)>;

  void set(Fn fn);
  void disable();
  bool post(int64_t port, const std::vector<uint8_t>& message);

  // Message builders (tag byte, then body).
  static std::vector<uint8_t> success();
  static std::vector<uint8_t> error(const CoreError& error);
  static std::vector<uint8_t> fault(std::string_view message);
  static std::vector<uint8_t> end();
  static std::vector<uint8_t> stringItem(std::string_view text);

 private:
  std::shared_mutex mutex_;
  Fn fn_;
};

}  // namespace tavro::core
