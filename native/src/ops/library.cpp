// Library titles, watch progress, continue watching, summaries and the calendar.
// Writes run on the serial lane, in the order the client sent them; reads run on the
// pool and use connections of their own, so a progress write never holds them up.
#include "core/schema.h"
#include "ops/library_op_support.h"

namespace tavro::library {
namespace {

using core::Call;
using core::Json;
using core::Lane;
using core::Op;
using core::OpRegistry;

const core::SchemaComponent librarySchema{"library", schemaSteps(LibraryStore::schemaSql())};

void libraryAdd(Call& call, std::string metaId, std::string mediaType, std::optional<std::string> name,
                std::optional<std::string> poster) {
  guarded([&] { services(call).store().add(metaId, mediaType, name, poster); });
}

Json libraryCalendar(Call& call) {
  // Episodes of library series from the metadata cache: released in the last 30 days
  // (newest first) and due in the next 60 (soonest first). A series whose metadata was
  // never fetched has no entries.
  return guarded([&] { return services(call).store().calendar(); });
}

bool libraryContains(Call& call, std::string metaId, std::string mediaType) {
  return guarded([&] { return services(call).store().contains(metaId, mediaType); });
}

Json libraryList(Call& call) {
  // Most recently added first.
  return guarded([&] { return services(call).store().list(); });
}

void libraryRemove(Call& call, std::string metaId, std::string mediaType) {
  guarded([&] { services(call).store().remove(metaId, mediaType); });
}

Json continueWatching(Call& call, int64_t limit) {
  // One entry per title, newest first: its latest video, unless that one was finished
  // or dismissed. An episode marked watched leaves its series' next episode here.
  return guarded([&] { return services(call).store().continueWatching(limit); });
}

Json metaProgress(Call& call, std::string metaId) {
  return guarded([&] { return services(call).store().metaProgress(metaId); });
}

void progressUpdate(Call& call, std::string videoId, std::string metaId, std::string mediaType,
                    std::optional<std::string> name, std::optional<std::string> poster,
                    std::optional<int64_t> season, std::optional<int64_t> episode, double positionSecs,
                    double durationSecs) {
  // A video counts as watched from 90 % on; playing a dismissed title again brings it back.
  guarded([&] {
    services(call).store().updateProgress(ProgressReport{std::move(videoId), std::move(metaId), std::move(mediaType),
                                                         std::move(name), std::move(poster), season, episode,
                                                         positionSecs, durationSecs});
  });
}

void setDismissed(Call& call, std::string videoId, bool dismissed) {
  guarded([&] { services(call).store().setDismissed(videoId, dismissed); });
}

void setEpisodeWatched(Call& call, Json payload) {
  // Marks the targets; when marking watched, the first candidate not yet watched
  // becomes the series' "up next" entry of continue watching.
  guarded([&] { services(call).store().setEpisodeWatched(payload); });
}

void setWatched(Call& call, std::string videoId, bool watched) {
  guarded([&] { services(call).store().setWatched(videoId, watched); });
}

Json watchSummary(Call& call, Json metaIds) {
  // One summary per distinct id; series count released episodes (specials aside)
  // from the metadata cache.
  return guarded([&] { return services(call).store().watchSummary(metaIds); });
}

void registerLibraryOps(OpRegistry& r) {
  r.on<Op::libraryAdd>(libraryAdd);
  r.on<Op::libraryRemove>(libraryRemove);
  r.on<Op::progressUpdate>(progressUpdate);
  r.on<Op::setDismissed>(setDismissed);
  r.on<Op::setEpisodeWatched>(setEpisodeWatched);
  r.on<Op::setWatched>(setWatched);
  r.on<Op::libraryCalendar>(libraryCalendar, Lane::Pool);
  r.on<Op::libraryContains>(libraryContains, Lane::Pool);
  r.on<Op::libraryList>(libraryList, Lane::Pool);
  r.on<Op::continueWatching>(continueWatching, Lane::Pool);
  r.on<Op::metaProgress>(metaProgress, Lane::Pool);
  r.on<Op::watchSummary>(watchSummary, Lane::Pool);
}

const core::OpGroup kLibraryGroup{"library", registerLibraryOps};

}  // namespace
}  // namespace tavro::library
