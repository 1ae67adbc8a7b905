/*
 * Holds what is kept of an add-on's manifest, as plain values filled by one static parse and read
 * by const queries. Limits stated for the whole manifest are copied into each resource during
 * parsing, so a resource can be judged by itself.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "addon_json.h"

namespace tavro::addons {

struct CatalogExtra {
  std::string name;
  bool isRequired = false;
  std::vector<std::string> options;
};

// Type and id together address a catalogue and are never empty after parsing; name may be empty,
// so callers that show it need a fallback.
struct ManifestCatalog {
  std::string type;
  std::string id;
  std::string name;
  std::vector<CatalogExtra> extra;

  bool supportsExtra(const std::string& name) const;
  bool hasRequiredExtra() const;
  std::vector<std::string> genres() const;
};

struct ManifestResource {
  std::string name;
  // Empty means any type is accepted.
  std::vector<std::string> types;
  // Unset and empty both mean any id is accepted.
  std::optional<std::vector<std::string>> idPrefixes;
};

// An add-on's manifest, read from untrusted JSON: the members we rely on are
// checked, the rest is ignored.
struct AddonManifest {
  // OutsideIdPrefixes means name and type fit but the id does not.
  enum class Support { Yes, NoResource, OutsideIdPrefixes };

  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> logo;
  std::vector<std::string> types;
  std::optional<std::vector<std::string>> idPrefixes;
  std::vector<ManifestResource> resources;
  std::vector<ManifestCatalog> catalogs;
  std::vector<ManifestCatalog> addonCatalogs;
  bool configurable = false;
  bool configurationRequired = false;

  static AddonManifest parse(const Json& json);

  std::vector<std::string> resourceNames() const;
  // Whether /<resource>/<type>/<id>.json is worth asking this add-on.
  Support supports(const std::string& resource, const std::string& type, const std::string& id) const;
  std::vector<std::string> prefixesFor(const std::string& resource) const;
};

}  // namespace tavro::addons
