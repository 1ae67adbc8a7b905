// The core's own operations: its initialiser, opening the data folder, and
// the reserved operation ids of long add-on operations.
#include "core/core_instance.h"

namespace tavro::core {
namespace {

void initApp(Call& call) { call.core().log("info", "core", "native core ready"); }

void initCore(Call& call, std::string dataDir) { call.core().open(std::filesystem::u8path(dataDir)); }

std::string reserve(Call& call) { return call.core().operations().reserve(); }

void cancel(Call& call, std::string id) { call.core().operations().cancel(id); }

void registerCoreOpsOps(OpRegistry& r) {
  r.on<Op::initApp>(initApp);
  r.on<Op::initCore>(initCore);
  r.on<Op::addonStreamReserve>(reserve, Lane::SerialRead);
  r.on<Op::addonStreamCancel>(cancel);
}

const OpGroup kCoreOpsGroup{"core", registerCoreOpsOps};

}  // namespace
}  // namespace tavro::core
