// The sync operations: pairing code, joining a household through a relay,
// sync now, turning off, and the status the settings page shows. Exchanges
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

void registerOps(OpRegistry& r) {
  r.on<Op::syncStatus>(syncStatus, Lane::Pool);
  r.on<Op::syncGenerateCode>(syncGenerateCode, Lane::Pool);
  r.on<Op::syncLocalData>(syncLocalData, Lane::Pool);
  r.on<Op::syncConfigure>(syncConfigure, Lane::Pool);
  r.on<Op::syncDisable>(syncDisable, Lane::Pool);
  r.on<Op::syncNow>(syncNow, Lane::Pool);
}

const OpGroup group{"sync", registerOps};

}  // namespace
}  // namespace tavro::core
