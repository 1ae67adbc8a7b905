/*
 * Turns an add-on's manifest JSON into an AddonManifest and answers what that add-on offers.
 * Parsing stops with an AddonError unless it gets an object with a non-empty id and a resources
 * array; odd members elsewhere are dropped or get a default. Both catalogue lists go through one
 * reader, which folds two ways of writing extras into one. The query methods work on the parsed
 * members alone, so they can be called in any order afterwards.
 */
#include "addon_manifest.h"

#include <algorithm>

#include "addon_error.h"

namespace tavro::addons {

namespace {

// A missing key or one that holds no array gives an empty list, so a manifest without catalogues
// still parses.
std::vector<ManifestCatalog> catalogsFrom(const Json& manifest, const char* key) {
  std::vector<ManifestCatalog> out;
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_array()) {
    return out;
  }
  for (const auto& item : *it) {
    auto type = textMember(item, "type");
    auto id = textMember(item, "id");
    if (!type || !id || type->empty() || id->empty()) {
      continue;  // a catalogue we cannot address
    }
    ManifestCatalog catalog;
    catalog.type = *type;
    catalog.id = *id;
    catalog.name = textMember(item, "name").value_or("");
    if (auto extra = item.find("extra"); extra != item.end() && extra->is_array()) {
      for (const auto& e : *extra) {
        auto name = textMember(e, "name");
        if (!name || name->empty()) {
          continue;
        }
        CatalogExtra entry;
        entry.name = *name;
        entry.isRequired = flagMember(e, "isRequired", false);
        if (auto options = e.find("options"); options != e.end()) {
          entry.options = textList(*options);
        }
        catalog.extra.push_back(std::move(entry));
      }
    }
    // The older form: extraSupported / extraRequired name lists and a genres list.
    const auto supported = textList(item.value("extraSupported", Json()));
    const auto required = textList(item.value("extraRequired", Json()));
    // Names already taken from extra are left alone, so that form wins and no name is added twice.
    // With extraSupported [search, genre], extraRequired [search] and no extra, search becomes
    // required and genre optional, with its options from genres.
    for (const auto& name : supported) {
      if (!catalog.supportsExtra(name)) {
        CatalogExtra entry;
        entry.name = name;
        entry.isRequired = std::find(required.begin(), required.end(), name) != required.end();
        if (name == "genre") {
          entry.options = textList(item.value("genres", Json()));
        }
        catalog.extra.push_back(std::move(entry));
      }
    }
    // A required name counts even when neither extra nor extraSupported has it. Without this step
    // hasRequiredExtra would miss it and the catalogue would be asked without a value it insists
    // on.
    for (const auto& name : required) {
      auto found = std::find_if(catalog.extra.begin(), catalog.extra.end(),
                                [&](const CatalogExtra& e) { return e.name == name; });
      if (found == catalog.extra.end()) {
        catalog.extra.push_back({name, true, {}});
      } else {
        found->isRequired = true;
      }
    }
    out.push_back(std::move(catalog));
  }
  return out;
}

// An empty prefix matches every id. An id shorter than the prefix fails, as "tt" does against
// "tt1".
bool matchesPrefix(const std::vector<std::string>& prefixes, const std::string& id) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return id.compare(0, p.size(), p) == 0; });
}

}  // namespace

bool ManifestCatalog::supportsExtra(const std::string& extraName) const {
  return std::any_of(extra.begin(), extra.end(), [&](const CatalogExtra& e) { return e.name == extraName; });
}

bool ManifestCatalog::hasRequiredExtra() const {
  return std::any_of(extra.begin(), extra.end(), [](const CatalogExtra& e) { return e.isRequired; });
}

std::vector<std::string> ManifestCatalog::genres() const {
  for (const auto& e : extra) {
    if (e.name == "genre") {
      return e.options;
    }
  }
  return {};
}

AddonManifest AddonManifest::parse(const Json& json) {
  if (!json.is_object()) {
    throw AddonError("parse", "manifest is not a JSON object");
  }
  AddonManifest m;
  auto id = textMember(json, "id");
  if (!id || id->empty()) {
    throw AddonError("parse", "manifest has no id");
  }
  m.id = *id;
  m.name = textMember(json, "name").value_or(m.id);
  m.version = textMember(json, "version").value_or("");
  m.description = textMember(json, "description");
  m.logo = textMember(json, "logo");
  m.types = textList(json.value("types", Json()));
  // Anything but an array leaves idPrefixes unset, which supports() reads as no limit on ids.
  if (auto prefixes = json.find("idPrefixes"); prefixes != json.end() && prefixes->is_array()) {
    m.idPrefixes = textList(*prefixes);
  }
  auto resources = json.find("resources");
  if (resources == json.end() || !resources->is_array()) {
    throw AddonError("parse", "manifest has no resources list");
  }
  for (const auto& r : *resources) {
    ManifestResource resource;
    // A plain string inherits types and idPrefixes from the manifest, so both must be read before
    // this loop.
    if (r.is_string()) {
      resource.name = r.get<std::string>();
      resource.types = m.types;
      resource.idPrefixes = m.idPrefixes;
    } else if (auto name = textMember(r, "name")) {
      resource.name = *name;
      auto types = r.find("types");
      // The object form overrides the manifest's values one by one. An empty array is a value too:
      // idPrefixes [] here lifts a manifest limit of ["tt"], while leaving the member out keeps
      // that limit.
      resource.types = types != r.end() && types->is_array() ? textList(*types) : m.types;
      if (auto prefixes = r.find("idPrefixes"); prefixes != r.end() && prefixes->is_array()) {
        resource.idPrefixes = textList(*prefixes);
      } else {
        resource.idPrefixes = m.idPrefixes;
      }
    } else {
      continue;
    }
    if (!resource.name.empty()) {
      m.resources.push_back(std::move(resource));
    }
  }
  m.catalogs = catalogsFrom(json, "catalogs");
  m.addonCatalogs = catalogsFrom(json, "addonCatalogs");
  if (auto hints = json.find("behaviorHints"); hints != json.end() && hints->is_object()) {
    m.configurable = flagMember(*hints, "configurable", false);
    m.configurationRequired = flagMember(*hints, "configurationRequired", false);
  }
  return m;
}

std::vector<std::string> AddonManifest::resourceNames() const {
  std::vector<std::string> names;
  for (const auto& r : resources) {
    if (std::find(names.begin(), names.end(), r.name) == names.end()) {
      names.push_back(r.name);
    }
  }
  // Having catalogues counts as offering the resource even when the resources list does not name
  // it.
  if (!catalogs.empty() && std::find(names.begin(), names.end(), "catalog") == names.end()) {
    names.insert(names.begin(), "catalog");
  }
  return names;
}

// A refusal by prefix does not end the loop, since a later entry of the same name may accept the
// id. With one stream entry for ["tt"] and another for ["kitsu:"], "kitsu:1" fails the first and
// gets Yes from the second.
AddonManifest::Support AddonManifest::supports(const std::string& resource, const std::string& type,
                                               const std::string& id) const {
  bool typeMatched = false;
  for (const auto& r : resources) {
    if (r.name != resource) {
      continue;
    }
    if (!r.types.empty() && std::find(r.types.begin(), r.types.end(), type) == r.types.end()) {
      continue;
    }
    typeMatched = true;
    if (!r.idPrefixes || r.idPrefixes->empty() || matchesPrefix(*r.idPrefixes, id)) {
      return Support::Yes;
    }
  }
  return typeMatched ? Support::OutsideIdPrefixes : Support::NoResource;
}

// Joins the prefixes of each entry with this name, whatever its types, in manifest order and with
// repeats kept.
std::vector<std::string> AddonManifest::prefixesFor(const std::string& resource) const {
  std::vector<std::string> out;
  for (const auto& r : resources) {
    if (r.name == resource && r.idPrefixes) {
      out.insert(out.end(), r.idPrefixes->begin(), r.idPrefixes->end());
    }
  }
  return out;
}

}  // namespace tavro::addons
