#pragma once

#include <string>
#include <string_view>

namespace tavro::addons {

// An add-on address taken apart: the manifest address that is fetched and the
// transport address (without "/manifest.json") that identifies the add-on.
struct AddonAddress {
  std::string manifestUrl;
  std::string transportUrl;
  std::string query;  // kept and appended to resource requests

  // "<transport>/<resource>/<type>/<id>[/<extra>].json<query>", every part already encoded.
  std::string resourceUrl(std::string_view resource, std::string_view type, std::string_view id,
                          std::string_view extra = {}) const;
};

// Accepts https and http addresses, "stremio://" and "tavro://" links (both meaning
// https), with or without the trailing "/manifest.json". Throws AddonError
// ("badUrl") for anything else, and for addresses with "|" (the client splits
// catalogue keys at the first "|").
AddonAddress parseAddonAddress(std::string_view text);

}  // namespace tavro::addons
