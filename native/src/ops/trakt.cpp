// Trakt: until the account link exists, the status says "not connected", so
// that the settings page, which reads it together with the sync status, loads.
#include "core/core_instance.h"

namespace tavro::core {
namespace {

Json traktStatus(Call&) { return Json{{"connected", false}}; }

void registerOps(OpRegistry& r) { r.on<Op::traktStatus>(traktStatus); }

const OpGroup group{"trakt", registerOps};

}  // namespace
}  // namespace tavro::core
