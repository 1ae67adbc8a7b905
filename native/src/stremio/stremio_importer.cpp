/*
 * Runs a whole Stremio import for one core, with either a ready auth key or an e-mail and
 * password. run checks its input, takes the lock, opens a session if it needs one and hands over
 * to importAll, which wires importAccount to the core's add-on service, library store and log. A
 * session opened here is signed out again whether the import succeeds or throws.
 */
#include "stremio/stremio_importer.h"

#include "addon_error.h"
#include "core/core_error.h"
#include "core/core_instance.h"
#include "library/library_services.h"
#include "library/op_error.h"
#include "ops/addon_access.h"
#include "stremio/stremio_api.h"
#include "stremio/stremio_import.h"

namespace tavro::stremio {

namespace {
using core::CoreError;
namespace errc = core::errc;
}  // namespace

StremioImporter::StremioImporter(core::CoreInstance& core, std::chrono::milliseconds timeout)
    : core_(core), timeout_(timeout), http_(core) {}

OrderedJson StremioImporter::run(const std::optional<std::string>& authKey, const std::string& email,
                                 const std::string& password, const OrderedJson& optionsJson) {
  const auto options = ImportOptions::parse(optionsJson);
  // With a key, only the key is checked; e-mail and password are ignored.
  if (authKey ? authKey->empty() : email.empty() || password.empty()) {
    throw CoreError(errc::invalid, authKey ? "the auth key is empty" : "the e-mail or password is empty");
  }
  // Taken after the checks, so bad input fails at once and does not wait behind a running import.
  std::lock_guard one(mutex_);
  auto config = StremioApiConfig::fromEnvironment();
  config.timeout = timeout_;
  StremioApi api(http_, config);
  if (authKey) {
    // The session belongs to the user's browser: never signed out here.
    return importAll(api, *authKey, options);
  }
  const std::string session = api.login(email, password);
  OrderedJson reply;
  try {
    reply = importAll(api, session, options);
  } catch (...) {
    // logout never throws, so the import's own error is the one that reaches the caller.
    const bool signedOut = api.logout(session);
    core_.log("info", "stremio", std::string("import failed; signed out again: ") + (signedOut ? "yes" : "no"));
    throw;
  }
  reply["signedOut"] = api.logout(session);
  return reply;
}

OrderedJson StremioImporter::importAll(StremioApi& api, const std::string& authKey, const ImportOptions& options) {
  ImportTarget target;
  target.installedAddons = [this] {
    std::vector<std::string> urls;
    // Listing installs the default add-ons first, so that imported ones follow them.
    for (const auto& a : OrderedJson::parse(core::addonService(core_).list())) {
      urls.push_back(a.value("transportUrl", ""));
    }
    return urls;
  };
  target.installAddon = [this](const std::string& address) { core::addonService(core_).install(address); };
  target.library = &core_.service<library::LibraryServices>().store();
  target.log = [this](const char* level, const std::string& message) { core_.log(level, "stremio", message); };
  OrderedJson reply;
  // Library and add-on errors leave as CoreError with their code and message kept, so callers need
  // not know those types.
  try {
    reply = importAccount(api, authKey, options, target);
  } catch (const library::OpError& e) {
    throw CoreError(e.code(), e.what(), e.status());
  } catch (const addons::AddonError& e) {
    throw CoreError(e.code(), e.msg());
  }
  // Counts only: add-on addresses may carry the user's add-on settings.
  OrderedJson counts = reply;
  // Changes the copy alone: the reply still lists each failed add-on with its address and error.
  if (counts.contains("addons")) counts["addons"]["failed"] = counts["addons"]["failed"].size();
  core_.log("info", "stremio", "import done: " + counts.dump());
  return reply;
}

}  // namespace tavro::stremio
