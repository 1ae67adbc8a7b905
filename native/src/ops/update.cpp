// The update check: is a newer build than the client's offered by the feed?
// On the pool: it waits for the network.
#include "core/core_instance.h"
#include "core/operations.h"
#include "net/core_http.h"
#include "update/update_check.h"

namespace tavro::core {
namespace {

struct UpdateFeed {
  explicit UpdateFeed(CoreInstance& core) : http(core) {}
  net::CoreHttp http;
};

Json updateCheck(Call& call, int64_t currentBuild) {
  return update::checkForUpdate(call.core().service<UpdateFeed>().http, update::UpdateFeedConfig::fromEnvironment(),
                                currentBuild);
}

void registerUpdateOps(OpRegistry& r) { r.on<Op::updateCheck>(updateCheck, Lane::Pool); }

const OpGroup kUpdateGroup{"update", registerUpdateOps};

}  // namespace
}  // namespace tavro::core
