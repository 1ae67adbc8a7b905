// The Trakt link: device login, status, scrobbles, history import and disconnect.
// Every handler runs on the pool: a slow Trakt answer must not hold up the serial
// lane (settings, trace) for the length of an HTTP timeout.
#include "core/core_instance.h"
#include "core/operations.h"
#include "trakt/trakt_service.h"

namespace tavro::core {
namespace {

trakt::TraktService& service(Call& call) { return call.core().service<trakt::TraktService>(); }

void traktDisconnect(Call& call) { service(call).disconnect(); }

Json traktImportWatched(Call& call) { return service(call).importWatched(); }

std::string traktPollDeviceToken(Call& call, std::string deviceCode) {
  return service(call).pollDeviceToken(deviceCode);
}

void traktScrobble(Call& call, std::string action, std::string mediaType, std::string metaId,
                   std::optional<int64_t> season, std::optional<int64_t> episode, double progress) {
  service(call).scrobble(action, mediaType, metaId, season, episode, progress);
}

Json traktStartDeviceAuth(Call& call, std::string clientId, std::string clientSecret) {
  return service(call).startDeviceAuth(clientId, clientSecret);
}

Json traktStatus(Call& call) { return service(call).status(); }

void registerTraktOps(OpRegistry& r) {
  r.on<Op::traktDisconnect>(traktDisconnect, Lane::Pool);
  r.on<Op::traktImportWatched>(traktImportWatched, Lane::Pool);
  r.on<Op::traktPollDeviceToken>(traktPollDeviceToken, Lane::Pool);
  r.on<Op::traktScrobble>(traktScrobble, Lane::Pool);
  r.on<Op::traktStartDeviceAuth>(traktStartDeviceAuth, Lane::Pool);
  r.on<Op::traktStatus>(traktStatus, Lane::Pool);
}

const OpGroup kTraktGroup{"trakt", registerTraktOps};

}  // namespace
}  // namespace tavro::core
