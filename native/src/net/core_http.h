// HTTP for the core's account and update clients: blocking requests on a client of
// the instance's own, ended at once by the core's shutdown, failing with the
// client's error codes.
#pragma once

#include <memory>
#include <string>

#include "cancel_token.h"
#include "http_client.h"

namespace tavro::core {
class CoreInstance;
}

namespace tavro::net {

class CoreHttp {
 public:
  explicit CoreHttp(core::CoreInstance& core);
  CoreHttp(const CoreHttp&) = delete;
  CoreHttp& operator=(const CoreHttp&) = delete;

  // The answer, whatever its status; throws CoreError when none arrived. `what`
  // names the request in error texts (never its address or body).
  addons::HttpResponse send(addons::HttpRequest request, const std::string& what);

 private:
  addons::HttpClient http_;
  addons::CancelTokenPtr shutdown_ = std::make_shared<addons::CancelToken>();
};

}  // namespace tavro::net
