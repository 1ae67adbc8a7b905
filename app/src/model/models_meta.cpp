/*
 * Decodes catalogue and metadata records and answers questions about a title's videos: release
 * state, order, seasons, the next episode, and the links by category. Text of home boards and
 * catalogue pages goes through json::decodeText, which picks the fast or the strict reader; values
 * already parsed enter through the fromJson methods, and both ways share the templates of
 * models_meta_decode.h. The episode queries rest on seasonKey and episodeKey, so their defaults
 * decide grouping and order everywhere. Queries copy videos out and leave the stored list in its
 * source order.
 */
#include "model/models_meta.h"
#include "model/models_json_fast.h"
#include "model/models_meta_decode.h"

#include <QUrl>

#include <algorithm>

namespace tavro {

using json::Json;

namespace {

// Specials (season 0) sort after every regular season.
constexpr qint64 kSpecialsSortKey = 1048576;

// A video without a season belongs to season 1; sorting, the season list and episodesOf all depend
// on this same default.
qint64 seasonKey(const VideoEntry &v) { return v.season.value_or(1); }

// "episode" wins over "number"; a video with neither gets 0 and sorts ahead of episode 1.
qint64 episodeKey(const VideoEntry &v) {
  if (v.episode) {
    return *v.episode;
  }
  return v.number.value_or(0);
}

// Collects trailer addresses from the "trailers" array. A missing array, non-object items and
// empty sources are passed over, but a source that is present and not a string fails the decoding.
QStringList trailerRule(const Json &object) {
  QStringList out;
  const Json *array = json::member(object, "trailers");
  if (array == nullptr || !array->is_array()) {
    return out;
  }
  for (const Json &item : *array) {
    if (!item.is_object()) {
      continue;
    }
    const auto source = json::optionalText(item, "source");
    if (!source || source->isEmpty()) {
      continue;
    }
    // A source starting with "http" is kept as given; anything else is taken as a YouTube video
    // id.
    out.push_back(source->startsWith(QLatin1String("http")) ? *source : youTubeWatchUrl(*source));
  }
  return out;
}

std::optional<QDateTime> parseIsoDate(const QString &text) {
  // Qt reads a missing zone designator as local time, and a bare date as local midnight.
  QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
  // Text refused as a date-time gets a second try as a plain date; if that fails too, the result
  // is empty rather than an invalid QDateTime, so callers need only test the optional.
  if (!dt.isValid()) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
      return std::nullopt;
    }
    dt = date.startOfDay();
  }
  return dt;
}

} // namespace

QString youTubeWatchUrl(const QString &videoId) {
  return QStringLiteral("https://www.youtube.com/watch?v=") +
         QString::fromLatin1(QUrl::toPercentEncoding(videoId));
}

MetaPreview MetaPreview::fromJson(const Json &o) { return decodeMetaPreview(o); }

// There is no object check here because recordList, which decodes the links of a MetaDetail, hands
// over objects only.
MetaLink MetaLink::fromJson(const Json &o) {
  return MetaLink{json::textOr(o, "name", {}), json::textOr(o, "category", {}),
                  json::textOr(o, "url", {})};
}

VideoEntry VideoEntry::fromJson(const Json &o) {
  json::requireObject(o, "video");
  VideoEntry v;
  v.id = json::requiredText(o, "id");
  v.name = json::optionalText(o, "name");
  v.title = json::optionalText(o, "title");
  v.season = json::optionalInt(o, "season");
  v.episode = json::optionalInt(o, "episode");
  v.number = json::optionalInt(o, "number");
  v.released = json::optionalText(o, "released");
  v.firstAired = json::optionalText(o, "firstAired");
  v.thumbnail = json::optionalText(o, "thumbnail");
  v.overview = json::optionalText(o, "overview");
  v.description = json::optionalText(o, "description");
  // A rating sent as a number fails the decoding of the video, and with it the MetaDetail that
  // holds it.
  json::checkText(o, "rating");
  return v;
}

std::optional<QDateTime> VideoEntry::releasedDate() const {
  // The choice goes by presence, not by whether the text can be read: an unreadable "released"
  // gives no date even when "firstAired" is good.
  const std::optional<QString> &text = released ? released : firstAired;
  if (!text) {
    return std::nullopt;
  }
  return parseIsoDate(*text);
}

// A video with no readable date counts as released. The comparison is strict, so a date equal to
// now is still unreleased.
bool VideoEntry::isReleased(const QDateTime &now) const {
  const auto date = releasedDate();
  return !date || *date < now;
}

// Only the id is required. Lists default to empty, but one malformed video or link fails the whole
// record.
MetaDetail MetaDetail::fromJson(const Json &o) {
  json::requireObject(o, "meta");
  MetaDetail m;
  m.id = json::requiredText(o, "id");
  m.type = json::optionalText(o, "type");
  m.name = json::optionalText(o, "name");
  m.poster = json::optionalText(o, "poster");
  m.background = json::optionalText(o, "background");
  json::checkText(o, "logo");
  m.description = json::optionalText(o, "description");
  m.releaseInfo = json::optionalText(o, "releaseInfo");
  m.imdbRating = json::optionalText(o, "imdbRating");
  m.runtime = json::optionalText(o, "runtime");
  json::checkText(o, "released");
  m.year = json::optionalText(o, "year");
  m.genres = json::stringListOf(o, "genres");
  m.cast = json::stringListOf(o, "cast");
  m.videos = json::recordList<VideoEntry>(o, "videos");
  m.trailerUrls = trailerRule(o);
  m.links = json::recordList<MetaLink>(o, "links");
  return m;
}

QList<VideoEntry> MetaDetail::releasedInOrder(const QDateTime &now) const {
  QList<VideoEntry> out;
  for (const VideoEntry &v : videos) {
    if (v.isReleased(now)) {
      out.push_back(v);
    }
  }
  // Pairs compare season first, then episode: S1E2 is (1, 2), S2E1 is (2, 1) and special 1 is
  // (1048576, 1), so they sort in that order.
  auto key = [](const VideoEntry &v) {
    const qint64 s = seasonKey(v);
    return std::pair(s == 0 ? kSpecialsSortKey : s, episodeKey(v));
  };
  // A stable sort keeps videos with equal keys in source order, so the result of nextAfter does
  // not vary between calls.
  std::stable_sort(out.begin(), out.end(),
                   [&](const VideoEntry &a, const VideoEntry &b) { return key(a) < key(b); });
  return out;
}

// Finds the video after the given one among those already released. An unknown or unreleased id
// gives nothing, as does the last video. After the last regular episode the first released special
// follows, because specials sort to the end.
std::optional<VideoEntry> MetaDetail::nextAfter(const QString &videoId, const QDateTime &now) const {
  const QList<VideoEntry> ordered = releasedInOrder(now);
  // The bound stops one short of the end so that i + 1 is a valid index; an empty list skips the
  // loop.
  for (qsizetype i = 0; i + 1 < ordered.size(); ++i) {
    if (ordered[i].id == videoId) {
      return ordered[i + 1];
    }
  }
  return std::nullopt;
}

// Searches unreleased videos too; with duplicate ids the first one wins.
std::optional<VideoEntry> MetaDetail::videoById(const QString &videoId) const {
  for (const VideoEntry &v : videos) {
    if (v.id == videoId) {
      return v;
    }
  }
  return std::nullopt;
}

// Seasons ascending with specials last: videos of seasons 2, 0, none and 1 give 1, 2, 0, the one
// without a season counting as 1.
QList<qint64> MetaDetail::seasons() const {
  QList<qint64> out;
  bool specials = false;
  for (const VideoEntry &v : videos) {
    const qint64 s = seasonKey(v);
    if (s == 0) {
      specials = true;
    } else if (!out.contains(s)) {
      out.push_back(s);
    }
  }
  std::sort(out.begin(), out.end());
  if (specials) {
    out.push_back(0);
  }
  return out;
}

// Includes unreleased videos, and for season 1 also those that carry no season.
QList<VideoEntry> MetaDetail::episodesOf(qint64 season) const {
  QList<VideoEntry> out;
  for (const VideoEntry &v : videos) {
    if (seasonKey(v) == season) {
      out.push_back(v);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const VideoEntry &a, const VideoEntry &b) {
    return episodeKey(a) < episodeKey(b);
  });
  return out;
}

// A title with a missing or different type still counts as a series once it has more than one
// video.
bool MetaDetail::isSeries() const {
  return type == QLatin1String("series") || videos.size() > 1;
}

QStringList MetaDetail::directors() const {
  QStringList out;
  for (const MetaLink &l : links) {
    if (l.category == QLatin1String("Directors") && !l.name.isEmpty()) {
      out.push_back(l.name);
    }
  }
  return out;
}

QList<std::pair<QString, QString>> MetaDetail::genreLinks() const {
  QList<std::pair<QString, QString>> out;
  for (const MetaLink &l : links) {
    if (l.category != QLatin1String("Genres") || l.name.isEmpty()) {
      continue;
    }
    // Drama with url a, Crime with b, then Drama with c gives (Drama, c), (Crime, b).
    auto it = std::find_if(out.begin(), out.end(), [&](const auto &p) { return p.first == l.name; });
    if (it != out.end()) {
      it->second = l.url;
    } else {
      out.push_back({l.name, l.url});
    }
  }
  return out;
}

std::optional<QString> MetaDetail::imdbUrl() const {
  for (const MetaLink &l : links) {
    // An "imdb" link with another kind of url is passed over and the search goes on to the next
    // link.
    if (l.category == QLatin1String("imdb") && l.url.startsWith(QLatin1String("http"))) {
      return l.url;
    }
  }
  return std::nullopt;
}

CatalogRow CatalogRow::fromJson(const Json &o) { return decodeCatalogRow(o); }

CatalogPageResult CatalogPageResult::fromJson(const Json &o) { return decodeCatalogPageResult(o); }

QList<CatalogRow> decodeHomeBoard(std::string_view text) {
  return json::decodeText(text, [](const auto &value) {
    // recordArray would turn a non-array into an empty list, which looks like an empty board, so
    // the kind is checked first. The generic lambda is compiled for both readers, hence the Access
    // lookup by decayed type.
    if (!json::Access<std::decay_t<decltype(value)>>::isArray(value)) {
      throw TypeError("TypeError: the home board must be an array");
    }
    return json::recordArray<CatalogRow>(value, [](const auto &row) { return decodeCatalogRow(row); });
  });
}

CatalogPageResult decodeCatalogPage(std::string_view text) {
  return json::decodeText(text, [](const auto &value) { return decodeCatalogPageResult(value); });
}

} // namespace tavro
