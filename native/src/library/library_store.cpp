/*
 * Keeps the user's saved titles and playback progress in two SQLite tables and derives from them
 * the continue watching shelf, per-title watch summaries and a release calendar. Changes run
 * inside db_.write callbacks, and those that record viewing stamp their rows so that the newest
 * row of a title tells its current state. Queries copy rows out through db_.read, and the summary
 * and calendar then join them with title metadata from the optional MetaSource. The constructor
 * upgrades the schema, so the methods can count on the tables being there. State kept in memory is
 * the last stamp handed out and a mutex-guarded cache of released episode ids.
 */
#include "library/library_store.h"

#include "library/meta_videos.h"
#include "library/op_error.h"
#include "library/schema.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

namespace tavro::library {

namespace {

using json = nlohmann::ordered_json;

constexpr int64_t kDayMs = 86'400'000;
// The calendar shows episodes released in the last 30 days and those due in the next 60.
constexpr int64_t kRecentDays = 30;
constexpr int64_t kUpcomingDays = 60;
// Applied to the recent and the upcoming list separately, so a calendar can hold up to 200
// entries.
constexpr size_t kCalendarCap = 100;
// Released-episode sets are recomputed at least this often, as episodes come out.
constexpr int64_t kReleasedTtlMs = 10 * 60 * 1000;

const std::vector<std::function<void(SqliteConnection&)>>& librarySchemaSteps() {
  static const std::vector<std::function<void(SqliteConnection&)>> steps = [] {
    std::vector<std::function<void(SqliteConnection&)>> out;
    // The lambda holds sql by reference. That works because schemaSql() returns a static vector
    // that lives until the program ends; a vector returned by value would leave the steps
    // dangling.
    for (const auto& sql : LibraryStore::schemaSql()) out.push_back([&sql](SqliteConnection& c) { c.exec(sql.c_str()); });
    return out;
  }();
  return steps;
}

// Column order is a contract: progressJson reads indexes 0 to 10 and continueWatching reads 11
// (dismissed) and 12 (up_next). Add new columns at the end, or renumber those readers.
constexpr const char* kProgressColumns =
    "video_id, meta_id, media_type, name, poster, season, episode, position_secs, duration_secs, watched, "
    "updated_at, dismissed, up_next";

// Expects a row selected with kProgressColumns. Null columns leave their key out instead of
// writing a JSON null, and the dismissed and up_next flags are not passed on.
json progressJson(const Statement& q) {
  json o = json::object();
  o["videoId"] = q.text(0);
  o["metaId"] = q.text(1);
  o["mediaType"] = q.text(2);
  if (auto v = q.optText(3)) o["name"] = *v;
  if (auto v = q.optText(4)) o["poster"] = *v;
  if (auto v = q.optInt64(5)) o["season"] = *v;
  if (auto v = q.optInt64(6)) o["episode"] = *v;
  o["positionSecs"] = q.real(7);
  o["durationSecs"] = q.real(8);
  o["watched"] = q.int64(9) != 0;
  o["updatedAt"] = q.int64(10);
  return o;
}

// Turns NaN, infinities and negative times into 0, so they reach neither the table nor the
// division in writeProgress.
double finiteOrZero(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }

// The finite test comes first because std::clamp would let NaN through. An infinite value also
// gives 0, not 1.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Playing a title again brings it back into continue watching (dismissed is cleared)
// and the latest position decides whether it counts as watched.
void writeProgress(SqliteConnection& c, const ProgressReport& r, int64_t stamp) {
  // A duration of 0 means unknown length: such a report stores its position but can't count as
  // watched, and the test on duration also keeps the division from running with 0.
  double duration = finiteOrZero(r.durationSecs);
  double position = finiteOrZero(r.positionSecs);
  bool watched = duration > 0 && position / duration >= LibraryStore::kWatchedFraction;
  // COALESCE keeps what is stored when a report lacks a detail: with no name but a new poster, the
  // old name stays and the poster is replaced. Position, duration and watched are overwritten each
  // time, so replaying a finished video from the start makes it unwatched again.
  auto q = c.prepare(
      "INSERT INTO watch_progress(video_id, meta_id, media_type, name, poster, season, episode,"
      " position_secs, duration_secs, watched, dismissed, up_next, updated_at)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, 0, ?11)"
      " ON CONFLICT(video_id) DO UPDATE SET meta_id=excluded.meta_id, media_type=excluded.media_type,"
      " name=COALESCE(excluded.name, name), poster=COALESCE(excluded.poster, poster),"
      " season=COALESCE(excluded.season, season), episode=COALESCE(excluded.episode, episode),"
      " position_secs=excluded.position_secs, duration_secs=excluded.duration_secs,"
      " watched=excluded.watched, dismissed=0, up_next=0, updated_at=excluded.updated_at");
  q.bind(1, r.videoId).bind(2, r.metaId).bind(3, r.mediaType.empty() ? std::string("movie") : r.mediaType);
  q.bind(4, r.name).bind(5, r.poster).bind(6, r.season).bind(7, r.episode);
  q.bind(8, position).bind(9, duration).bind(10, watched).bind(11, stamp).run();
}

// A missing key and a JSON null both give nullopt, while any other non-string throws. An empty
// string is returned as it is, so callers that need a value test for emptiness themselves.
std::optional<std::string> optString(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw OpError("invalid", std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

std::optional<int64_t> optInt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number() || !std::isfinite(it->get<double>())) {
    throw OpError("invalid", std::string("\"") + key + "\" must be a number");
  }
  // Fractions are cut toward zero: 3.9 becomes 3 and -3.9 becomes -3.
  return static_cast<int64_t>(std::trunc(it->get<double>()));
}

struct EpisodeRef {
  std::string videoId;
  std::optional<int64_t> season;
  std::optional<int64_t> episode;
};

// Reads an optional array of episodes in payload order, which matters for candidates, where the
// first match wins. A missing or null key gives an empty list; one bad element rejects the whole
// payload.
std::vector<EpisodeRef> episodeList(const json& payload, const char* key) {
  std::vector<EpisodeRef> out;
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return out;
  if (!it->is_array()) throw OpError("invalid", std::string("\"") + key + "\" must be an array");
  for (const auto& e : *it) {
    if (!e.is_object()) throw OpError("invalid", std::string("\"") + key + "\" holds a non-object");
    auto id = optString(e, "videoId");
    if (!id || id->empty()) throw OpError("invalid", "episode without \"videoId\"");
    out.push_back({*id, optInt(e, "season"), optInt(e, "episode")});
    optInt(e, "releasedAt");  // checked only
  }
  return out;
}

// Marks one video watched or unwatched. A watched video keeps its duration and is
// placed at its end; an unwatched one starts over.
void writeWatched(SqliteConnection& c, const std::string& videoId, bool watched, int64_t stamp) {
  // Touches only an existing row, so callers look at c.changes() right afterwards to learn whether
  // there was one. SQLite counts a matched row even if its values stay the same. The dismissed
  // flag is left as it was.
  auto q = c.prepare(
      "UPDATE watch_progress SET watched=?2, up_next=0, updated_at=?3,"
      " position_secs=CASE WHEN ?2 THEN duration_secs ELSE 0 END"
      " WHERE video_id=?1");
  q.bind(1, videoId).bind(2, watched).bind(3, stamp).run();
}

struct EpisodeId {
  std::string metaId;
  int64_t season;
  int64_t episode;
};

// "<meta>:<season>:<episode>" with both numbers decimal, as add-ons name episodes.
std::optional<EpisodeId> parseEpisodeId(const std::string& id) {
  // The limit of six digits keeps n at 999999 or below, so the multiplication can't overflow.
  // Signs, spaces and empty parts are rejected.
  auto parseNum = [](std::string_view s) -> std::optional<int64_t> {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int64_t n = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + (ch - '0');
    }
    return n;
  };
  // Splits from the right, so the meta id may contain colons itself. For "tt123:1:5" last is 7 and
  // mid is 5, giving "tt123", season 1, episode 5; "a:b:2:10" gives "a:b", 2, 10. The test for
  // last == 0 has to come before last - 1, which would wrap around to npos and search the whole
  // string.
  auto last = id.rfind(':');
  if (last == std::string::npos || last == 0) return std::nullopt;
  auto mid = id.rfind(':', last - 1);
  if (mid == std::string::npos || mid == 0) return std::nullopt;
  auto season = parseNum(std::string_view(id).substr(mid + 1, last - mid - 1));
  auto episode = parseNum(std::string_view(id).substr(last + 1));
  if (!season || !episode) return std::nullopt;
  return EpisodeId{id.substr(0, mid), *season, *episode};
}

}  // namespace

// Wall-clock milliseconds since the Unix epoch, the unit of every time compared here. Wall time
// can jump backwards, which nextStamp and the released-episode cache allow for.
Clock systemClock() {
  return [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
}

// Both tables are created by a single step holding several statements. Library items are keyed by
// meta id and media type together, so one id can be saved under two types; progress is keyed by
// video id alone, so a video has one row.
const std::vector<std::string>& LibraryStore::schemaSql() {
  static const std::vector<std::string> steps = {
      "CREATE TABLE library_items ("
      " meta_id TEXT NOT NULL,"
      " media_type TEXT NOT NULL,"
      " name TEXT,"
      " poster TEXT,"
      " added_at INTEGER NOT NULL,"
      " PRIMARY KEY (meta_id, media_type));"
      "CREATE INDEX library_items_added ON library_items(added_at);"
      "CREATE TABLE watch_progress ("
      " video_id TEXT PRIMARY KEY NOT NULL,"
      " meta_id TEXT NOT NULL,"
      " media_type TEXT NOT NULL,"
      " name TEXT,"
      " poster TEXT,"
      " season INTEGER,"
      " episode INTEGER,"
      " position_secs REAL NOT NULL DEFAULT 0,"
      " duration_secs REAL NOT NULL DEFAULT 0,"
      " watched INTEGER NOT NULL DEFAULT 0,"
      " dismissed INTEGER NOT NULL DEFAULT 0,"
      " up_next INTEGER NOT NULL DEFAULT 0,"
      " updated_at INTEGER NOT NULL);"
      "CREATE INDEX watch_progress_meta ON watch_progress(meta_id, updated_at);"
      "CREATE INDEX watch_progress_updated ON watch_progress(updated_at);",
  };
  return steps;
}

// meta may be null, in which case summaries and the calendar do without metadata. The store keeps
// the bare pointer and the pool reference, so both must outlive it.
LibraryStore::LibraryStore(SqlitePool& db, MetaSource* meta, Clock clock)
    : db_(db), meta_(meta), clock_(std::move(clock)) {
  upgradeSchema(db_, "library", librarySchemaSteps());
}

// Called from within db_.write callbacks, whose connection it uses to load the starting value.
// Keep new calls there too, as lastStamp_ has no lock of its own.
int64_t LibraryStore::nextStamp(SqliteConnection& c) {
  // Stamps only grow, so "newest first" holds even when two writes share a millisecond
  // or the wall clock steps back.
  if (lastStamp_ == 0) {
    // Zero means not loaded yet. Starting from the largest stored stamp keeps the order across
    // restarts, even if the clock was set back in between.
    auto q = c.prepare("SELECT COALESCE(MAX(updated_at), 0) FROM watch_progress");
    q.step();
    lastStamp_ = q.int64(0);
  }
  // With a last stamp of 1000, a clock reading of 1000 gives 1001, and a clock set back to 990
  // then gives 1002. A rolled back write merely leaves a gap.
  lastStamp_ = std::max(clock_(), lastStamp_ + 1);
  return lastStamp_;
}

void LibraryStore::add(const std::string& metaId, const std::string& mediaType,
                       const std::optional<std::string>& name, const std::optional<std::string>& poster) {
  if (metaId.empty()) throw OpError("invalid", "empty meta id");
  db_.write([&](SqliteConnection& c) {
    // Adding a title again refreshes its name and poster and keeps its place.
    auto q = c.prepare(
        "INSERT INTO library_items(meta_id, media_type, name, poster, added_at) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(meta_id, media_type) DO UPDATE SET"
        " name=COALESCE(excluded.name, name), poster=COALESCE(excluded.poster, poster)");
    // added_at takes the plain clock and is used only when the row is new, so two titles may share
    // a value; list() settles such ties by rowid.
    q.bind(1, metaId).bind(2, mediaType).bind(3, name).bind(4, poster).bind(5, clock_()).run();
  });
}

// Matches on both parts of the key: a title saved as a movie is not found when asked for as a
// series.
bool LibraryStore::contains(const std::string& metaId, const std::string& mediaType) {
  return db_.read([&](SqliteConnection& c) {
    auto q = c.prepare("SELECT 1 FROM library_items WHERE meta_id=?1 AND media_type=?2");
    q.bind(1, metaId).bind(2, mediaType);
    return q.step();
  });
}

void LibraryStore::remove(const std::string& metaId, const std::string& mediaType) {
  // Removing a title that is not there is not an error: the user's wish already holds.
  db_.write([&](SqliteConnection& c) {
    // Watch progress is kept, so a removed title can still appear in continue watching and regains
    // its history when added again.
    auto q = c.prepare("DELETE FROM library_items WHERE meta_id=?1 AND media_type=?2");
    q.bind(1, metaId).bind(2, mediaType).run();
  });
}

json LibraryStore::list() {
  // Most recently added first.
  return db_.read([&](SqliteConnection& c) {
    json out = json::array();
    auto q = c.prepare(
        "SELECT meta_id, media_type, name, poster, added_at FROM library_items"
        " ORDER BY added_at DESC, rowid DESC");
    while (q.step()) {
      json o = {{"id", q.text(0)}, {"mediaType", q.text(1)}};
      if (auto v = q.optText(2)) o["name"] = *v;
      if (auto v = q.optText(3)) o["poster"] = *v;
      o["addedAt"] = q.int64(4);
      out.push_back(std::move(o));
    }
    return out;
  });
}

void LibraryStore::updateProgress(const ProgressReport& r) {
  // Checked before the write starts, because continue watching groups by meta id and the table is
  // keyed by video id.
  if (r.videoId.empty() || r.metaId.empty()) throw OpError("invalid", "empty video or meta id");
  db_.write([&](SqliteConnection& c) {
    writeProgress(c, r, nextStamp(c));
  });
}

json LibraryStore::continueWatching(int64_t limit) {
  json out = json::array();
  // Zero or a negative limit asks for nothing and returns before the database is touched.
  if (limit <= 0) return out;
  // One entry per title: the title's most recent activity decides. A title whose latest
  // video was finished or dismissed leaves the shelf; an "up next" entry (set when an
  // episode is marked watched) shows although nothing of it was played yet.
  return db_.read([&](SqliteConnection& c) {
    // The limit is not part of the SQL because rows are filtered and grouped below; a LIMIT here
    // would count rows that are then skipped.
    auto q = c.prepare(std::string("SELECT ") + kProgressColumns +
                       " FROM watch_progress ORDER BY updated_at DESC, rowid DESC");
    std::unordered_set<std::string> seen;
    while (static_cast<int64_t>(out.size()) < limit && q.step()) {
      // The title is noted as seen before its row is judged, and that is what lets the newest row
      // decide. If episode 2 was finished last and episode 1 is half played, episode 2 claims the
      // title and is skipped, then episode 1 is skipped as a repeat, so the series does not
      // appear.
      if (!seen.insert(q.text(1)).second) continue;
      bool watched = q.int64(9) != 0;
      bool dismissed = q.int64(11) != 0;
      bool upNext = q.int64(12) != 0;
      // A row at position 0 is hidden unless it is an up next entry, for example a video that was
      // marked unwatched.
      if (watched || dismissed || (q.real(7) <= 0 && !upNext)) continue;
      out.push_back(progressJson(q));
    }
    return out;
  });
}

// Returns every row of the title, watched and dismissed ones included; an unknown id gives an
// empty array.
json LibraryStore::metaProgress(const std::string& metaId) {
  // Newest first: the details page takes the first unwatched row for its season.
  return db_.read([&](SqliteConnection& c) {
    json out = json::array();
    auto q = c.prepare(std::string("SELECT ") + kProgressColumns +
                       " FROM watch_progress WHERE meta_id=?1 ORDER BY updated_at DESC, rowid DESC");
    q.bind(1, metaId);
    while (q.step()) out.push_back(progressJson(q));
    return out;
  });
}

void LibraryStore::setDismissed(const std::string& videoId, bool dismissed) {
  // Only rows that exist can be dismissed; a later progress report clears the flag.
  db_.write([&](SqliteConnection& c) {
    // updated_at stays as it is, so the dismissed row remains the title's newest and hides the
    // whole title instead of letting an older episode take its place. Clearing the flag brings the
    // title back at its old position.
    auto q = c.prepare("UPDATE watch_progress SET dismissed=?2 WHERE video_id=?1");
    q.bind(1, videoId).bind(2, dismissed).run();
  });
}

void LibraryStore::setWatched(const std::string& videoId, bool watched) {
  if (videoId.empty()) throw OpError("invalid", "empty video id");
  db_.write([&](SqliteConnection& c) { markWatched(c, videoId, watched, nextStamp(c)); });
}

void LibraryStore::setWatchedMany(const std::vector<std::string>& videoIds) {
  // One transaction: an import lands whole or not at all.
  db_.write([&](SqliteConnection& c) {
    // Each id gets its own stamp, so later ids in the list rank as more recent. Empty ids are
    // skipped without an error.
    for (const auto& id : videoIds) {
      if (!id.empty()) markWatched(c, id, true, nextStamp(c));
    }
  });
}

// Each result list runs parallel to its input, one flag per element, so every path through the
// loops must push exactly one value. Titles go in first because markWatched looks up names and
// posters in library_items. Watched marks come last, so a video in both lists ends up watched.
ImportResult LibraryStore::importWatchData(const std::vector<TitleImport>& titles,
                                          const std::vector<ProgressImport>& progress,
                                          const std::vector<std::string>& watched) {
  ImportResult result;
  db_.write([&](SqliteConnection& c) {
    for (const auto& t : titles) {
      auto q = c.prepare(
          "INSERT INTO library_items(meta_id, media_type, name, poster, added_at) VALUES(?1, ?2, ?3, ?4, ?5)"
          " ON CONFLICT(meta_id, media_type) DO NOTHING");
      q.bind(1, t.metaId).bind(2, t.mediaType).bind(3, t.name).bind(4, t.poster).bind(5, clock_()).run();
      // DO NOTHING leaves the change count at 0 for a title already saved, whose own name, poster
      // and date are kept.
      result.added.push_back(c.changes() > 0);
    }
    for (const auto& p : progress) {
      const auto& r = p.report;
      auto local = c.prepare("SELECT updated_at FROM watch_progress WHERE video_id=?1");
      local.bind(1, r.videoId);
      // Local progress wins when it is as new or newer, or when the import carries no time to
      // compare. With a local stamp of 500, an import from 400 is skipped and one from 600
      // replaces it. A video without a local row is always taken.
      if (local.step() && (!p.lastWatchedMs || local.int64(0) >= *p.lastWatchedMs)) {
        result.resumed.push_back(false);
        continue;
      }
      // Stamped with the time it was played there, so continue watching keeps its order.
      writeProgress(c, r, p.lastWatchedMs ? *p.lastWatchedMs : nextStamp(c));
      result.resumed.push_back(true);
    }
    for (const auto& id : watched) {
      auto local = c.prepare("SELECT watched FROM watch_progress WHERE video_id=?1");
      local.bind(1, id);
      // A video already watched is left alone so that its stamp, and with it its place in the
      // order, does not move. An id listed twice is therefore marked once and reported false the
      // second time.
      if (id.empty() || (local.step() && local.int64(0) != 0)) {
        result.marked.push_back(false);
        continue;
      }
      markWatched(c, id, true, nextStamp(c));
      result.marked.push_back(true);
    }
  });
  return result;
}

// Updates the row if there is one, and otherwise builds a watched row from the id and the library.
// Runs inside the caller's transaction, so the plain INSERT at the end can't meet a row that the
// update missed.
void LibraryStore::markWatched(SqliteConnection& c, const std::string& videoId, bool watched, int64_t stamp) {
  writeWatched(c, videoId, watched, stamp);
  // Marking an unknown video unwatched ends here too: no row already means unwatched.
  if (c.changes() > 0 || !watched) return;
  // A video never played: "<meta>:<season>:<episode>" names an episode of a series,
  // any other id a title of its own (its library type, else a movie).
  std::string metaId = videoId;
  std::string mediaType = "movie";
  std::optional<int64_t> season, episode;
  if (auto ep = parseEpisodeId(videoId)) {
    metaId = ep->metaId;
    mediaType = "series";
    season = ep->season;
    episode = ep->episode;
  } else {
    // The same id may be saved under several types; the one added last is taken.
    auto t = c.prepare("SELECT media_type FROM library_items WHERE meta_id=?1 ORDER BY added_at DESC");
    t.bind(1, metaId);
    if (t.step()) mediaType = t.text(0);
  }
  std::optional<std::string> name, poster;
  // For an episode metaId is now the series part, so the row gets the series' name and poster. A
  // title not in the library gets nulls.
  auto lib = c.prepare("SELECT name, poster FROM library_items WHERE meta_id=?1 ORDER BY added_at DESC");
  lib.bind(1, metaId);
  if (lib.step()) {
    name = lib.optText(0);
    poster = lib.optText(1);
  }
  // Position, duration, dismissed and up_next fall back to their column defaults of 0. The row
  // counts as complete through its watched flag alone.
  auto ins = c.prepare(
      "INSERT INTO watch_progress(video_id, meta_id, media_type, name, poster, season, episode,"
      " watched, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)");
  ins.bind(1, videoId).bind(2, metaId).bind(3, mediaType).bind(4, name).bind(5, poster);
  ins.bind(6, season).bind(7, episode).bind(8, stamp).run();
}

// Marks the target episodes and, when marking as watched, picks the next episode to offer. The
// payload is read in full before the write begins, so a malformed one changes nothing.
void LibraryStore::setEpisodeWatched(const json& payload) {
  if (!payload.is_object()) throw OpError("invalid", "episode payload must be an object");
  auto metaId = optString(payload, "metaId");
  if (!metaId || metaId->empty()) throw OpError("invalid", "episode payload without \"metaId\"");
  std::string mediaType = optString(payload, "mediaType").value_or("series");
  auto name = optString(payload, "name");
  auto poster = optString(payload, "poster");
  auto watchedIt = payload.find("watched");
  if (watchedIt == payload.end() || !watchedIt->is_boolean()) {
    throw OpError("invalid", "episode payload without boolean \"watched\"");
  }
  bool watched = watchedIt->get<bool>();
  auto targets = episodeList(payload, "targets");
  auto candidates = episodeList(payload, "candidates");

  db_.write([&](SqliteConnection& c) {
    // All targets share this stamp; the up next entry takes a later one below.
    int64_t stamp = nextStamp(c);
    auto insert = [&](const EpisodeRef& e, bool isWatched, bool upNext, int64_t at) {
      auto q = c.prepare(
          "INSERT INTO watch_progress(video_id, meta_id, media_type, name, poster, season, episode,"
          " watched, up_next, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      q.bind(1, e.videoId).bind(2, *metaId).bind(3, mediaType).bind(4, name).bind(5, poster);
      q.bind(6, e.season).bind(7, e.episode).bind(8, isWatched).bind(9, upNext).bind(10, at).run();
    };
    for (const auto& t : targets) {
      writeWatched(c, t.videoId, watched, stamp);
      // Unwatching an episode without a row creates none. A target listed twice is inserted once,
      // since its second update finds the new row.
      if (c.changes() == 0 && watched) insert(t, true, false, stamp);
    }
    if (!watched) return;
    // The candidates are the released episodes after the marked ones: the first that is
    // not watched yet becomes the series' "up next" entry in continue watching.
    for (const auto& cand : candidates) {
      auto q = c.prepare("SELECT watched FROM watch_progress WHERE video_id=?1");
      q.bind(1, cand.videoId);
      bool exists = q.step();
      bool isWatched = exists && q.int64(0) != 0;
      if (isWatched) continue;
      // A fresh stamp makes this row the newest of the title, which continueWatching needs in
      // order to show it. If episodes 1 and 2 were marked at 1000, episode 3 gets at least 1001
      // and is judged first.
      int64_t at = nextStamp(c);
      if (exists) {
        // An episode already begun keeps its position, so it is offered where it was left.
        auto up = c.prepare("UPDATE watch_progress SET dismissed=0, up_next=1, updated_at=?2 WHERE video_id=?1");
        up.bind(1, cand.videoId).bind(2, at).run();
      } else {
        insert(cand, false, true, at);
      }
      break;
    }
  });
}

// nullopt means the releases are unknown (no source, no metadata, or text that does not parse),
// while an empty list means nothing is out yet. watchSummary counts watched episodes differently
// in these two cases.
std::optional<std::vector<std::string>> LibraryStore::releasedEpisodes(const std::string& mediaType,
                                                                       const std::string& metaId, int64_t now) {
  if (!meta_) return std::nullopt;
  auto text = meta_->metaJson(mediaType, metaId);
  if (!text) return std::nullopt;
  size_t hash = std::hash<std::string>{}(*text);
  {
    std::lock_guard lock(releasedMutex_);
    auto it = released_.find(metaId);
    // A cached set is used only for the same metadata text and while younger than ten minutes; at
    // exactly ten it is computed anew. The check that now is not before the computation time
    // discards sets left in the future when the clock steps back.
    if (it != released_.end() && it->second.textHash == hash && now - it->second.computedAtMs < kReleasedTtlMs &&
        now >= it->second.computedAtMs) {
      return it->second.ids;
    }
  }
  auto info = parseMeta(*text);
  if (!info) return std::nullopt;
  // Specials (season 0) do not count; a video without a date counts as released, as
  // the client's own release order does.
  std::vector<std::string> ids;
  for (const auto& v : info->videos) {
    if (v.season && *v.season == 0) continue;
    if (v.releasedMs && *v.releasedMs >= now) continue;
    ids.push_back(v.id);
  }
  // Sorted order is required by the binary search in watchSummary, and duplicates must go because
  // the list's size serves as the number of released episodes.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // The lock is taken again only to store, so parsing never holds up other threads. Two threads
  // may compute the same set, and the later one replaces the first.
  std::lock_guard lock(releasedMutex_);
  released_[metaId] = ReleasedSet{hash, now, ids};
  return ids;
}

json LibraryStore::watchSummary(const json& metaIds) {
  if (!metaIds.is_array()) throw OpError("invalid", "meta ids must be an array");
  std::vector<std::string> ids;
  std::unordered_set<std::string> unique;
  for (const auto& v : metaIds) {
    if (!v.is_string()) throw OpError("invalid", "meta ids must be strings");
    auto id = v.get<std::string>();
    // Blank and repeated ids are dropped, so the answer can be shorter than the request. Callers
    // should match entries by metaId, not by position.
    if (!id.empty() && unique.insert(id).second) ids.push_back(std::move(id));
  }
  int64_t now = clock_();

  struct Row {
    std::string videoId;
    std::string mediaType;
    std::optional<int64_t> season, episode;
    double position, duration;
    bool watched;
  };
  struct Title {
    std::string id;
    std::string mediaType;
    std::vector<Row> rows;  // newest first
  };
  // Rows are copied out first, so metadata lookup and parsing happen after the read callback has
  // returned.
  std::vector<Title> titles = db_.read([&](SqliteConnection& c) {
    std::vector<Title> out;
    for (const auto& id : ids) {
      Title t{id, "", {}};
      auto q = c.prepare(
          "SELECT video_id, media_type, season, episode, position_secs, duration_secs, watched"
          " FROM watch_progress WHERE meta_id=?1 ORDER BY updated_at DESC, rowid DESC");
      q.bind(1, id);
      while (q.step()) {
        t.rows.push_back(
            {q.text(0), q.text(1), q.optInt64(2), q.optInt64(3), q.real(4), q.real(5), q.int64(6) != 0});
      }
      // The newest row names the type, then the library entry added last, then "movie" for an id
      // known to neither.
      if (!t.rows.empty()) {
        t.mediaType = t.rows.front().mediaType;
      } else {
        auto lib = c.prepare("SELECT media_type FROM library_items WHERE meta_id=?1 ORDER BY added_at DESC");
        lib.bind(1, id);
        t.mediaType = lib.step() ? lib.text(0) : "movie";
      }
      out.push_back(std::move(t));
    }
    return out;
  });

  json out = json::array();
  for (const auto& t : titles) {
    json s = {{"metaId", t.id}};
    // The watched flag comes first because a video marked without being played has a duration of 0
    // and would otherwise count as not begun.
    auto rowFraction = [](const Row& r) {
      if (r.watched) return 1.0;
      return r.duration > 0 ? clamp01(r.position / r.duration) : 0.0;
    };
    // The current video is the newest one not watched, or simply the newest when all are watched.
    // It stays null for a title without rows.
    const Row* current = nullptr;
    for (const auto& r : t.rows) {
      if (!r.watched) {
        current = &r;
        break;
      }
    }
    if (!current && !t.rows.empty()) current = &t.rows.front();
    // A row whose video id differs from the title id shows that the title has parts, even if its
    // type is not "series".
    bool episodic = t.mediaType == "series" ||
                    std::any_of(t.rows.begin(), t.rows.end(), [&](const Row& r) { return r.videoId != t.id; });
    int64_t watchedCount = 0;
    int64_t releasedCount = 0;
    bool watched = false;
    double fraction = 0;
    if (episodic) {
      auto released = releasedEpisodes(t.mediaType.empty() ? "series" : t.mediaType, t.id, now);
      for (const auto& r : t.rows) {
        if (!r.watched) continue;
        // With a known release list only listed episodes count, which leaves out specials; without
        // one, every watched row does.
        if (!released || std::binary_search(released->begin(), released->end(), r.videoId)) ++watchedCount;
      }
      if (released && !released->empty()) {
        releasedCount = static_cast<int64_t>(released->size());
        // With four released episodes, three of them watched and a special watched too, the count
        // is 3 and the fraction 0.75, so the title is not yet watched.
        watched = watchedCount >= releasedCount;
        fraction = static_cast<double>(watchedCount) / static_cast<double>(releasedCount);
      } else if (current) {
        // Without metadata the title's state is that of its current video.
        fraction = rowFraction(*current);
      }
    } else {
      // A single video counts as one release. Stopped at 1800 of 7200 seconds it gives a fraction
      // of 0.25 and a watchedCount of 0.
      releasedCount = 1;
      if (current) {
        watched = current->watched;
        watchedCount = watched ? 1 : 0;
        fraction = rowFraction(*current);
      }
    }
    s["watched"] = watched;
    s["fraction"] = clamp01(fraction);
    if (current) {
      s["currentVideoId"] = current->videoId;
      if (current->season) s["season"] = *current->season;
      if (current->episode) s["episode"] = *current->episode;
    }
    s["watchedCount"] = watchedCount;
    s["releasedCount"] = releasedCount;
    out.push_back(std::move(s));
  }
  return out;
}

json LibraryStore::calendar() {
  struct Series {
    std::string id;
    std::optional<std::string> name, poster;
  };
  auto series = db_.read([&](SqliteConnection& c) {
    std::vector<Series> out;
    auto q = c.prepare(
        "SELECT meta_id, name, poster FROM library_items WHERE media_type='series'"
        " ORDER BY added_at DESC, rowid DESC");
    while (q.step()) out.push_back({q.text(0), q.optText(1), q.optText(2)});
    return out;
  });
  int64_t now = clock_();
  // Numbers UTC days, rounding down for times before 1970 as well: -1 ms falls on day -1, where
  // plain division would give 0 and merge two days.
  auto dayOf = [](int64_t ms) { return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs); };
  int64_t today = dayOf(now);
  struct Entry {
    int64_t releasedMs;
    json value;
  };
  std::vector<Entry> recent, upcoming;
  for (const auto& s : series) {
    // A series whose metadata has not been fetched yet simply has no entries.
    std::optional<std::string> text = meta_ ? meta_->metaJson("series", s.id) : std::nullopt;
    if (!text) continue;
    auto info = parseMeta(*text);
    if (!info) continue;
    for (const auto& v : info->videos) {
      if (!v.releasedMs || (v.season && *v.season == 0)) continue;
      // Counts day boundaries, not spans of 24 hours: at 23:00 UTC an episode due at 01:00 is one
      // day away.
      int64_t delta = dayOf(*v.releasedMs) - today;
      // The exact time decides the list, so episodes of today, with a delta of 0, can land in
      // either one.
      bool isPast = *v.releasedMs <= now;
      // Both limits are inclusive: -30 and 60 are kept, -31 and 61 are dropped.
      if (isPast ? delta < -kRecentDays : delta > kUpcomingDays) continue;
      // Metadata takes precedence over the name and poster saved with the library item. A name is
      // always written, if need be empty, while a missing poster leaves its key out.
      json e = {{"metaId", s.id}, {"name", info->name.value_or(s.name.value_or(""))}};
      if (auto poster = info->poster ? info->poster : s.poster) e["poster"] = *poster;
      e["video"] = v.json;
      e["deltaDays"] = delta;
      (isPast ? recent : upcoming).push_back({*v.releasedMs, std::move(e)});
    }
  }
  // Newest first among the released, soonest first among the coming ones.
  std::stable_sort(recent.begin(), recent.end(), [](auto& a, auto& b) { return a.releasedMs > b.releasedMs; });
  // The sort is stable, so episodes with equal release times keep the library order, the series
  // added last first.
  std::stable_sort(upcoming.begin(), upcoming.end(), [](auto& a, auto& b) { return a.releasedMs < b.releasedMs; });
  auto toJson = [](std::vector<Entry>& list) {
    json arr = json::array();
    // The cap applies after sorting, so what is cut are the entries furthest from now. Values are
    // moved out, which leaves the list spent.
    for (size_t i = 0; i < list.size() && i < kCalendarCap; ++i) arr.push_back(std::move(list[i].value));
    return arr;
  };
  return json{{"recent", toJson(recent)}, {"upcoming", toJson(upcoming)}};
}

}  // namespace tavro::library
