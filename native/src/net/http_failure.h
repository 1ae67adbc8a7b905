// The client's error code for a transfer that brought no answer, shared by the
// core's account and update clients. Messages name what was asked, never the
// address or the body: both may carry secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "http_client.h"

namespace tavro::net {

struct HttpFailure {
  std::string code;
  std::string message;
};

// "offline" (nothing to connect to), "timeout", "network", "parse" (an answer over
// its size limit), "unavailable" (cancelled at shutdown); none once an answer arrived.
inline std::optional<HttpFailure> transportFailure(const addons::HttpResponse& response, std::string_view what) {
  using Outcome = addons::HttpResponse::Outcome;
  const std::string subject(what);
  switch (response.outcome) {
    case Outcome::Ok:
      return std::nullopt;
    case Outcome::Offline:
      return HttpFailure{"offline", subject + ": host not found"};
    case Outcome::Timeout:
      return HttpFailure{"timeout", subject + ": no answer in time"};
    case Outcome::TooLarge:
      return HttpFailure{"parse", subject + ": answer too large"};
    case Outcome::Cancelled:
      return HttpFailure{"unavailable", subject + ": cancelled"};
    case Outcome::Network:
      break;
  }
  if (response.transportCode == CURLE_COULDNT_CONNECT) return HttpFailure{"offline", subject + ": cannot connect"};
  return HttpFailure{"network", subject + ": connection failed"};
}

}  // namespace tavro::net
