// Brings a Stremio account's add-ons, library titles, resume positions and watched
// marks into the core, and counts what it did.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stremio/stremio_api.h"

namespace tavro::library {
class LibraryStore;
}

namespace tavro::stremio {

using OrderedJson = nlohmann::ordered_json;

struct ImportOptions {
  bool addons = false;
  bool library = false;
  bool progress = false;

  // An object with the three booleans; anything else fails with "invalid".
  static ImportOptions parse(const OrderedJson& options);
};

// What the import uses of the core, so that it runs the core's own installer and stores.
struct ImportTarget {
  // Transport addresses of the installed add-ons.
  std::function<std::vector<std::string>()> installedAddons;
  // Installs from a manifest address; throws with a message on failure.
  std::function<void(const std::string& address)> installAddon;
  library::LibraryStore* library = nullptr;
  std::function<void(const char* level, const std::string& message)> log;
};

// The summary members of the parts asked for ("addons", "library", "progress").
OrderedJson importAccount(StremioApi& api, const std::string& authKey, const ImportOptions& options,
                          const ImportTarget& target);

}  // namespace tavro::stremio
