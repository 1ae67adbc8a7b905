// The sync operations: pairing code, joining a household through a relay,
// sync now and soon, rebuilding from the household, turning off, the status
// the settings page shows and the revision events the client's caches follow. Exchanges
// run on the sync thread of the instance; the handlers that wait for one use
// the pool lane so that the serial lane never waits for the network.
#include "core/core_instance.h"
#include "sync/sync_crypto.h"
#include "sync/sync_engine.h"

namespace tavro::core {
namespace {

sync::SyncEngine& engine(Call& call) { return call.core().service<sync::SyncEngine>(); }

Json syncStatus(Call& call) { return engine(call).status(); }

std::string syncGenerateCode(Call&) { return sync::generateCode(); }

Json syncLocalData(Call& call, std::string relay, std::string code) { return engine(call).localData(relay, code); }

Json syncConfigure(Call& call, std::string relay, std::string code, std::string mode) {
  return engine(call).configure(relay, code, mode).json();
}

void syncDisable(Call& call) { engine(call).disable(); }

Json syncNow(Call& call) { return engine(call).syncNow().json(); }

Json syncFullResync(Call& call) { return engine(call).fullResync().json(); }

void syncRequest(Call& call) { engine(call).request(); }

void syncEvents(Call& call, StreamSink sink) { engine(call).subscribe(std::move(sink)); }

void registerSyncOps(OpRegistry& r) {
  r.on<Op::syncStatus>(syncStatus, Lane::Pool);
  r.on<Op::syncGenerateCode>(syncGenerateCode, Lane::Pool);
  r.on<Op::syncLocalData>(syncLocalData, Lane::Pool);
  r.on<Op::syncConfigure>(syncConfigure, Lane::Pool);
  r.on<Op::syncDisable>(syncDisable, Lane::Pool);
  r.on<Op::syncNow>(syncNow, Lane::Pool);
  r.on<Op::syncFullResync>(syncFullResync, Lane::Pool);
  r.on<Op::syncRequest>(syncRequest, Lane::Pool);
  r.on<Op::syncEvents>(syncEvents, Lane::Pool);
}

const OpGroup kSyncGroup{"sync", registerSyncOps};

}  // namespace
}  // namespace tavro::core
