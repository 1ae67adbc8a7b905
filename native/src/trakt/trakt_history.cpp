/*
 * Turns a page of Trakt history into ids, "tt12" for a film and "tt12:1:2" for season 1, episode 2
 * of a show. A body that is not a list throws, while an entry lacking a usable id or number is
 * skipped.
 */
#include "trakt/trakt_history.h"

#include <nlohmann/json.hpp>

#include "core/core_error.h"
#include "core/json_depth.h"

namespace tavro::trakt {

namespace {

using PlainJson = nlohmann::json;

// Returns null for a non-object too, so lookups can be chained. The pointer lives as long as j.
const PlainJson* member(const PlainJson& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string imdbOf(const PlainJson* title) {
  if (!title) return {};
  const PlainJson* ids = member(*title, "ids");
  const PlainJson* imdb = ids ? member(*ids, "imdb") : nullptr;
  if (!imdb || !imdb->is_string()) return {};
  return imdbIdOf(imdb->get_ref<const std::string&>());
}

const PlainJson* wholeNumber(const PlainJson& j, const char* key) {
  const PlainJson* v = member(j, key);
  if (!v || !(v->is_number_integer() || v->is_number_unsigned())) return nullptr;
  // Rejects negatives, and also values above INT64_MAX, which turn negative in this cast; 0
  // passes.
  if (v->is_number_integer() && v->get<int64_t>() < 0) return nullptr;
  return v;
}

}  // namespace

// Needs "tt" and at least one digit, nothing else: "tt12" passes, "tt" and "tt12:1:2" give an
// empty string.
std::string imdbIdOf(std::string_view metaId) {
  if (metaId.size() < 3 || metaId.substr(0, 2) != "tt") return {};
  for (char c : metaId.substr(2)) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(metaId);
}

// Appends to out, keeping what is there.
void readHistoryPage(std::string_view body, HistoryKind kind, std::vector<std::string>& out) {
  const PlainJson page = core::parseJsonOrDiscard<PlainJson>(body);
  if (page.is_discarded() || !page.is_array()) {
    throw core::CoreError(core::errc::parse, "Trakt history: the answer is not a list");
  }
  for (const auto& item : page) {
    if (kind == HistoryKind::Movies) {
      auto id = imdbOf(member(item, "movie"));
      if (!id.empty()) out.push_back(std::move(id));
      continue;
    }
    auto show = imdbOf(member(item, "show"));
    const PlainJson* episode = member(item, "episode");
    if (show.empty() || !episode) continue;
    const PlainJson* season = wholeNumber(*episode, "season");
    const PlainJson* number = wholeNumber(*episode, "number");
    if (!season || !number) continue;
    out.push_back(show + ":" + std::to_string(season->get<uint64_t>()) + ":" + std::to_string(number->get<uint64_t>()));
  }
}

}  // namespace tavro::trakt
