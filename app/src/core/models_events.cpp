/*
 * Turns one JSON text of a board or search stream into a typed event. Both parsers insist on an
 * object and then choose the event by its "kind" member. A kind they do not recognise counts as
 * the closing event, not as an error.
 */
#include "core/models_events.h"

namespace tavro {

using json::Json;

namespace {

bool kindIs(const Json &o, std::string_view kind) {
  // A missing or non-string kind simply does not match, so such an object falls through to the
  // done event.
  auto it = o.find("kind");
  return it != o.end() && it->is_string() && it->get_ref<const std::string &>() == kind;
}

} // namespace

BoardEvent parseBoardEvent(std::string_view text) {
  const Json o = json::parse(text);
  json::requireObject(o, "board event");
  if (kindIs(o, "row")) {
    const Json *row = json::member(o, "row");
    if (row == nullptr || !row->is_object()) {
      json::typeError("row", "an object");
    }
    return BoardRowEvent{CatalogRow::fromJson(*row)};
  }
  if (kindIs(o, "rowError")) {
    // These fields are looked at but not kept: the event carries no data.
    json::optionalInt(o, "position");
    json::checkText(o, "title");
    json::checkText(o, "error");
    return BoardRowErrorEvent{};
  }
  return BoardDoneEvent{json::intOr(o, "total", 0)};
}

SearchEvent parseSearchEvent(std::string_view text) {
  const Json o = json::parse(text);
  json::requireObject(o, "search event");
  if (!kindIs(o, "section")) {
    return SearchDoneEvent{};
  }
  SearchSectionEvent s;
  s.position = json::intOr(o, "position", 0);
  s.addonName = json::textOr(o, "addonName", {});
  s.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  s.title = json::textOr(o, "title", {});
  const Json *items = json::member(o, "items");
  if (items == nullptr || !items->is_array()) {
    // The dereference below relies on typeError not returning.
    json::typeError("items", "an array");
  }
  s.items = json::recordArray<MetaPreview>(*items);
  return s;
}

} // namespace tavro
