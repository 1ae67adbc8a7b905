#pragma once
// Streams, subtitles and trailers that the core gathers from add-ons.

#include "model/models_json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace tavro {

// Surrounding white space removed: Unicode White_Space and U+FEFF.
QString trimWhiteSpace(const QString &text);

// Request headers keep the order the add-on gave them.
using HeaderList = QList<std::pair<QString, QString>>;

struct StreamEntry {
  std::optional<QString> url;
  std::optional<QString> ytId;
  std::optional<QString> infoHash;
  std::optional<qint64> fileIdx;
  std::optional<QString> externalUrl;
  std::optional<QString> name;
  std::optional<QString> title;
  std::optional<QString> description;
  QStringList sources;
  // Shared, never modified; null when absent. Always an object when set.
  std::shared_ptr<const json::Json> behaviorHints;

  static StreamEntry fromJson(const json::Json &object);

  bool isPlayable() const;
  bool isTorrent() const;
  QString primaryLabel() const;
  std::optional<QString> filenameHint() const;
  std::optional<QString> bingeGroup() const;
  std::optional<HeaderList> requestHeaders() const;
  QStringList trackers() const;
  std::optional<QString> openExternalUrl() const;

  // A hint member, or nullptr.
  const json::Json *hint(std::string_view key) const;
};

struct StreamGroup {
  QString addonName;
  QString addonId;
  QString transportUrl;
  qint64 elapsedMs = 0;
  QList<StreamEntry> streams;
  bool bridged = false;
  std::optional<QString> bridgedId;

  static StreamGroup fromJson(const json::Json &object);

  QString key() const;
  StreamGroup withStreams(QList<StreamEntry> newStreams) const;
};

struct StreamsGroupEvent {
  StreamGroup group;
};
struct StreamsGroupErrorEvent {
  QString addonName;
  QString error;
};
struct StreamsSkippedEvent {
  QString addonName;
  QString reason;
};
struct StreamsProviderDoneEvent {
  QString transportUrl;
};
struct StreamsDoneEvent {
  qint64 totalStreams = 0;
};

using StreamsEvent = std::variant<StreamsGroupEvent, StreamsGroupErrorEvent, StreamsSkippedEvent,
                                  StreamsProviderDoneEvent, StreamsDoneEvent>;

// One item of the stream resolution; throws FormatError / TypeError.
StreamsEvent parseStreamsEvent(std::string_view text);

struct SubtitleEntry {
  QString url;
  std::optional<QString> lang;

  static SubtitleEntry fromJson(const json::Json &object);
};

struct SubtitleGroup {
  QString addonName;
  QList<SubtitleEntry> subtitles;

  static SubtitleGroup fromJson(const json::Json &object);
};

struct TrailerStream {
  QString videoUrl;
  std::optional<QString> audioUrl;
  QString quality;
  QString userAgent;

  static TrailerStream fromJson(const json::Json &object);
};

} // namespace tavro
