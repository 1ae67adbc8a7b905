/*
 * Declares the plain value types for catalogue rows, previews and full title details, with the
 * queries the rest of the program asks of them. Optional members keep "absent" apart from "empty",
 * while members with a default hide the difference. A MetaDetail owns its videos and links, and
 * its queries derive from those lists at each call, so changing a list changes the next answer.
 * Browse payloads arrive as text through the two decode functions at the end.
 */
#pragma once
// Catalogue and metadata records as the core hands them over.

#include "model/models_json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <utility>

namespace tavro {

struct MetaPreview {
  QString id;
  std::optional<QString> type;
  std::optional<QString> name;
  std::optional<QString> poster;
  std::optional<QString> background;
  std::optional<QString> logo;
  std::optional<QString> description;
  std::optional<QString> releaseInfo;
  // Ratings are kept as text; a JSON number here fails the decoding.
  std::optional<QString> imdbRating;
  QStringList genres;

  static MetaPreview fromJson(const json::Json &object);
};

struct MetaLink {
  QString name;
  QString category;
  QString url;

  static MetaLink fromJson(const json::Json &object);
};

struct VideoEntry {
  QString id;
  std::optional<QString> name;
  std::optional<QString> title;
  // Absent is treated as season 1 by the MetaDetail queries, and 0 means specials.
  std::optional<qint64> season;
  std::optional<qint64> episode;
  // Stands in for the episode number when "episode" is absent.
  std::optional<qint64> number;
  std::optional<QString> released;
  std::optional<QString> firstAired;
  std::optional<QString> thumbnail;
  std::optional<QString> overview;
  std::optional<QString> description;

  static VideoEntry fromJson(const json::Json &object);

  // `released`, or `firstAired` only when `released` is absent.
  std::optional<QDateTime> releasedDate() const;
  // The default argument is evaluated at each call, so every call compares with the current time.
  // Pass one fixed time when several videos must be judged alike.
  bool isReleased(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
};

struct MetaDetail {
  QString id;
  std::optional<QString> type;
  std::optional<QString> name;
  std::optional<QString> poster;
  std::optional<QString> background;
  std::optional<QString> description;
  std::optional<QString> releaseInfo;
  std::optional<QString> imdbRating;
  std::optional<QString> runtime;
  std::optional<QString> year;
  QStringList genres;
  QStringList cast;
  // Kept in source order, unreleased videos included; releasedInOrder and episodesOf sort copies.
  QList<VideoEntry> videos;
  // Full addresses: bare YouTube ids are already turned into watch page urls during decoding.
  QStringList trailerUrls;
  QList<MetaLink> links;

  static MetaDetail fromJson(const json::Json &object);

  QList<VideoEntry> releasedInOrder(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
  // Returns a copy, so the result stays valid after the MetaDetail is gone.
  std::optional<VideoEntry> nextAfter(const QString &videoId,
                                      const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
  std::optional<VideoEntry> videoById(const QString &videoId) const;
  // Holds each season once, with 0 at the end when there are specials.
  QList<qint64> seasons() const;
  QList<VideoEntry> episodesOf(qint64 season) const;
  bool isSeries() const;
  QStringList directors() const;
  // Insertion-ordered: a repeated name keeps its first place and takes the later url.
  QList<std::pair<QString, QString>> genreLinks() const;
  std::optional<QString> imdbUrl() const;
};

struct CatalogRow {
  QString key;
  qint64 position = 0;
  QString addonName;
  QString transportUrl;
  // Also the value used when the JSON leaves out the media type.
  QString mediaType = QStringLiteral("movie");
  QString catalogId;
  QString title;
  QStringList genres;
  bool stale = false;
  QList<MetaPreview> items;

  static CatalogRow fromJson(const json::Json &object);
};

struct CatalogPageResult {
  QList<MetaPreview> items;
  bool hasMore = false;

  static CatalogPageResult fromJson(const json::Json &object);
};

// The cached home board: a JSON array of rows (non-objects skipped).
QList<CatalogRow> decodeHomeBoard(std::string_view text);
// The top value must be an object here, unlike the home board, which is an array.
CatalogPageResult decodeCatalogPage(std::string_view text);

// The public watch page of a YouTube video id; the id is percent-encoded.
QString youTubeWatchUrl(const QString &videoId);

} // namespace tavro
