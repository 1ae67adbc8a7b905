// Import from a Stremio account: add-ons, library titles, resume positions and
// watched marks. On the pool: it waits for Stremio and for add-ons.
#include "core/core_instance.h"
#include "core/operations.h"
#include "stremio/stremio_importer.h"

namespace tavro::core {
namespace {

Json stremioImport(Call& call, std::string authKey, Json options) {
  return call.core().service<stremio::StremioImporter>().run(authKey, {}, {}, options);
}

Json stremioSignInImport(Call& call, std::string email, std::string password, Json options) {
  return call.core().service<stremio::StremioImporter>().run(std::nullopt, email, password, options);
}

void registerStremioImportOps(OpRegistry& r) {
  r.on<Op::stremioImport>(stremioImport, Lane::Pool);
  r.on<Op::stremioSignInImport>(stremioSignInImport, Lane::Pool);
}

const OpGroup kStremioImportGroup{"stremio", registerStremioImportOps};

}  // namespace
}  // namespace tavro::core
