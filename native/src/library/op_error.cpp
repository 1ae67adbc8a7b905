/*
 * Builds the client's error text; invalid UTF-8 in a message is replaced, because dump would
 * otherwise throw.
 */
#include "library/op_error.h"

#include <nlohmann/json.hpp>

namespace tavro::library {

std::string OpError::toErrorText() const {
  nlohmann::ordered_json obj = {{"code", code_}, {"msg", what()}};
  if (status_) obj["status"] = *status_;
  return "tavro-err:" + obj.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tavro::library
