/*
 * Decodes the text of one board or search event into the matching variant alternative. The parse
 * functions hand the text to json::decodeText, whose callback receives the parsed value, and the
 * decoders then choose by its kind member. They are templates so that one set of rules serves
 * whichever JSON representation is passed in.
 */
#include "model/models_events.h"

#include "model/models_json_fast.h"
#include "model/models_meta_decode.h"

namespace tavro {

namespace {

// False, not an error, when kind is missing or isn't a string; both decoders then take such an
// object as the closing event.
template <class V>
bool kindIs(const V &o, std::string_view kind) {
  using A = json::Access<V>;
  const V *k = A::find(o, "kind");
  return k != nullptr && A::isString(*k) && A::stringValue(*k) == kind;
}

template <class V>
BoardEvent decodeBoardEvent(const V &o) {
  json::requireObject(o, "board event");
  if (kindIs(o, "row")) {
    const V *row = json::member(o, "row");
    if (row == nullptr || !json::Access<V>::isObject(*row)) {
      // typeError throws, so row is never null below.
      json::typeError("row", "an object");
    }
    return BoardRowEvent{decodeCatalogRow(*row)};
  }
  if (kindIs(o, "rowError")) {
    json::optionalInt(o, "position");
    json::checkText(o, "title");
    json::checkText(o, "error");
    return BoardRowErrorEvent{};
  }
  return BoardDoneEvent{json::intOr(o, "total", 0)};
}

template <class V>
SearchEvent decodeSearchEvent(const V &o) {
  json::requireObject(o, "search event");
  if (!kindIs(o, "section")) {
    return SearchDoneEvent{};
  }
  SearchSectionEvent s;
  s.position = json::intOr(o, "position", 0);
  s.addonName = json::textOr(o, "addonName", {});
  s.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  s.title = json::textOr(o, "title", {});
  const V *items = json::member(o, "items");
  // A section without an items array is rejected, not treated as empty.
  if (items == nullptr || !json::Access<V>::isArray(*items)) {
    json::typeError("items", "an array");
  }
  s.items = json::recordArray<MetaPreview>(*items, [](const V &i) { return decodeMetaPreview(i); });
  return s;
}

} // namespace

BoardEvent parseBoardEvent(std::string_view text) {
  return json::decodeText(text, [](const auto &o) { return decodeBoardEvent(o); });
}

SearchEvent parseSearchEvent(std::string_view text) {
  return json::decodeText(text, [](const auto &o) { return decodeSearchEvent(o); });
}

} // namespace tavro
