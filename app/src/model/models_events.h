#pragma once
// Items of the home-board refresh and of the search, as closed families.

#include "model/models_meta.h"

#include <string_view>
#include <variant>

namespace tavro {

struct BoardRowEvent {
  CatalogRow row;
};
// The board service only counts these; their members are type-checked.
struct BoardRowErrorEvent {};
struct BoardDoneEvent {
  qint64 total = 0;
};
using BoardEvent = std::variant<BoardRowEvent, BoardRowErrorEvent, BoardDoneEvent>;

struct SearchSectionEvent {
  qint64 position = 0;
  QString addonName;
  QString mediaType = QStringLiteral("movie");
  QString title;
  QList<MetaPreview> items;
};
struct SearchDoneEvent {};
using SearchEvent = std::variant<SearchSectionEvent, SearchDoneEvent>;

// Both throw FormatError / TypeError.
BoardEvent parseBoardEvent(std::string_view text);
SearchEvent parseSearchEvent(std::string_view text);

} // namespace tavro
