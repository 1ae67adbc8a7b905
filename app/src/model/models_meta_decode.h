/*
 * Builds previews, catalogue rows and catalogue pages from either JSON reader. Rows and pages
 * decode their items through decodeMetaPreview, so a preview follows the same rules wherever it
 * appears, and a malformed one fails the row or page around it.
 */
#pragma once
// Decoders of the browse records, generic over the JSON reader (models_json.h),
// so large payloads can take the fast one. Internal to the model's sources.

#include "model/models_meta.h"

namespace tavro {

template <class V>
MetaPreview decodeMetaPreview(const V &o) {
  json::requireObject(o, "meta preview");
  MetaPreview m;
  m.id = json::requiredText(o, "id");
  m.type = json::optionalText(o, "type");
  m.name = json::optionalText(o, "name");
  m.poster = json::optionalText(o, "poster");
  m.background = json::optionalText(o, "background");
  m.logo = json::optionalText(o, "logo");
  m.description = json::optionalText(o, "description");
  m.releaseInfo = json::optionalText(o, "releaseInfo");
  m.imdbRating = json::optionalText(o, "imdbRating");
  // Not stored, but a value that is not text still fails the preview.
  json::checkText(o, "posterShape");
  m.genres = json::stringListOf(o, "genres");
  return m;
}

template <class V>
CatalogRow decodeCatalogRow(const V &o) {
  json::requireObject(o, "row");
  CatalogRow r;
  r.key = json::requiredText(o, "key");
  // Key and position are the two required members of a row; the others fall back to empty or
  // default values.
  r.position = json::requiredInt(o, "position");
  r.addonName = json::textOr(o, "addonName", {});
  r.transportUrl = json::textOr(o, "transportUrl", {});
  r.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  r.catalogId = json::textOr(o, "catalogId", {});
  r.title = json::textOr(o, "title", {});
  r.genres = json::stringListOf(o, "genres");
  r.stale = json::flagOr(o, "stale", false);
  // The decoder is passed explicitly because recordList would otherwise call
  // MetaPreview::fromJson, which accepts ordered_json only and would not compile for the fast
  // reader.
  r.items = json::recordList<MetaPreview>(o, "items", [](const V &i) { return decodeMetaPreview(i); });
  return r;
}

template <class V>
CatalogPageResult decodeCatalogPageResult(const V &o) {
  json::requireObject(o, "catalog page");
  CatalogPageResult p;
  p.items = json::recordList<MetaPreview>(o, "items", [](const V &i) { return decodeMetaPreview(i); });
  // A page that does not say whether more follows is taken as the last one.
  p.hasMore = json::flagOr(o, "hasMore", false);
  return p;
}

} // namespace tavro
