#include "net/core_http.h"

#include <future>

#include "core/core_error.h"
#include "core/core_instance.h"
#include "net/http_failure.h"

namespace tavro::net {

CoreHttp::CoreHttp(core::CoreInstance& core) {
  // Shutdown ends the transfers rather than waiting for their answers.
  core.onShutdown([this] {
    shutdown_->cancel();
    http_.cancelAll();
  });
}

addons::HttpResponse CoreHttp::send(addons::HttpRequest request, const std::string& what) {
  if (shutdown_->cancelled()) throw core::CoreError(core::errc::unavailable, what + ": the core is shutting down");
  auto promise = std::make_shared<std::promise<addons::HttpResponse>>();
  auto answer = promise->get_future();
  const auto id =
      http_.start(std::move(request), [promise](addons::HttpResponse r) { promise->set_value(std::move(r)); });
  // Started after the shutdown's cancelAll: end it here.
  if (shutdown_->cancelled()) http_.cancel(id);
  auto response = answer.get();
  if (auto failure = transportFailure(response, what)) {
    throw core::CoreError(failure->code, failure->message);
  }
  return response;
}

}  // namespace tavro::net
