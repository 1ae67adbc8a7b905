#pragma once

#include "library/meta_source.h"
#include "library/sqlite_pool.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavro::library {

// Milliseconds since 1970; injected so that tests can move time.
using Clock = std::function<int64_t()>;
Clock systemClock();

struct ProgressReport {
  std::string videoId;
  std::string metaId;
  std::string mediaType;
  std::optional<std::string> name;
  std::optional<std::string> poster;
  std::optional<int64_t> season;
  std::optional<int64_t> episode;
  double positionSecs = 0;
  double durationSecs = 0;
};

// What an account import brings: titles, progress rows and watched marks.
struct TitleImport {
  std::string metaId;
  std::string mediaType;
  std::optional<std::string> name;
  std::optional<std::string> poster;
};
struct ProgressImport {
  ProgressReport report;
  // When the other side last played it; a local row at least as recent is kept.
  std::optional<int64_t> lastWatchedMs;
};
// Per entry of each list: whether it changed anything.
struct ImportResult {
  std::vector<bool> added;
  std::vector<bool> resumed;
  std::vector<bool> marked;
};

// The user's library titles and watch progress in the core's database, and the reads
// the client's screens rely on (continue watching, per-title progress, watch summaries,
// the release calendar).
class LibraryStore {
public:
  // A video counts as watched once this share of it has been played.
  static constexpr double kWatchedFraction = 0.9;

  LibraryStore(SqlitePool& db, MetaSource* meta, Clock clock = systemClock());

  // Upgrade steps of the "library" component; step n brings it to version n.
  static const std::vector<std::string>& schemaSql();

  void add(const std::string& metaId, const std::string& mediaType, const std::optional<std::string>& name,
           const std::optional<std::string>& poster);
  bool contains(const std::string& metaId, const std::string& mediaType);
  void remove(const std::string& metaId, const std::string& mediaType);
  nlohmann::ordered_json list();

  void updateProgress(const ProgressReport& report);
  nlohmann::ordered_json continueWatching(int64_t limit);
  nlohmann::ordered_json metaProgress(const std::string& metaId);
  void setDismissed(const std::string& videoId, bool dismissed);
  void setWatched(const std::string& videoId, bool watched);
  // Marks every id watched in one transaction (imports).
  void setWatchedMany(const std::vector<std::string>& videoIds);
  // One transaction: titles not in the library yet are added, progress rows written
  // unless the local row is at least as recent, videos not yet watched marked watched.
  ImportResult importWatchData(const std::vector<TitleImport>& titles, const std::vector<ProgressImport>& progress,
                               const std::vector<std::string>& watched);
  void setEpisodeWatched(const nlohmann::ordered_json& payload);
  nlohmann::ordered_json watchSummary(const nlohmann::ordered_json& metaIds);
  nlohmann::ordered_json calendar();

private:
  struct ReleasedSet {
    size_t textHash = 0;
    int64_t computedAtMs = 0;
    std::vector<std::string> ids;  // sorted
  };
  std::optional<std::vector<std::string>> releasedEpisodes(const std::string& mediaType,
                                                           const std::string& metaId, int64_t now);

  int64_t nextStamp(SqliteConnection& c);  // under the write lock
  void markWatched(SqliteConnection& c, const std::string& videoId, bool watched, int64_t stamp);

  SqlitePool& db_;
  MetaSource* meta_;
  int64_t lastStamp_ = 0;
  Clock clock_;
  std::mutex releasedMutex_;
  std::unordered_map<std::string, ReleasedSet> released_;
};

}  // namespace tavro::library
