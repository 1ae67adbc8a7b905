// The add-ons a new profile starts with, shared by the core (which seeds them)
// and the client (which offers to install them again). Each address can be
// replaced through its environment variable; a variable set but empty leaves
// that add-on out, so tests never reach a public address.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tavro {

struct DefaultAddon {
  const char *variable;
  const char *manifestUrl;
};

// In installation order.
inline constexpr DefaultAddon kDefaultAddons[] = {
    {"TAVRO_CINEMETA_URL", "https://v3-cinemeta.strem.io/manifest.json"},
    {"TAVRO_OPENSUBTITLES_URL", "https://opensubtitles-v3.strem.io/manifest.json"},
};

// The manifest addresses to install, in order, after the environment's overrides.
inline std::vector<std::string> defaultAddonUrls() {
  std::vector<std::string> urls;
  for (const DefaultAddon &addon : kDefaultAddons) {
    const char *value = std::getenv(addon.variable);
    std::string url = value ? value : addon.manifestUrl;
    if (!url.empty()) urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace tavro
