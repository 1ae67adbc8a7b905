// Trakt's watched history as library video ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::trakt {

enum class HistoryKind { Movies, Episodes };

// Appends the video ids of one history page: a movie's IMDb id, or an episode's
// "<show IMDb id>:<season>:<number>". Items without an IMDb id or of the wrong shape
// are skipped. Throws CoreError("parse") when the page is not a JSON array.
void readHistoryPage(std::string_view body, HistoryKind kind, std::vector<std::string>& out);

// The IMDb id Trakt knows a title by, or "" when the id is not one.
std::string imdbIdOf(std::string_view metaId);

}  // namespace tavro::trakt
