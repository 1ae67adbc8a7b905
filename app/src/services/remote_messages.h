#pragma once
// The JSON objects two devices exchange for remote control: commands from a
// controller, the "open" payload a host plays, and the host's state.
#include <QList>
#include <QString>

#include "model/models_json.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tavro {

json::Json remoteToggleCommand();
json::Json remoteStopCommand();
json::Json remoteSeekByCommand(double seconds);
json::Json remoteVolumeByCommand(double points);

// What a controller asks a host to play.
struct RemoteOpenRequest {
  QString url;
  QString title = QStringLiteral("Remote playback");
  std::optional<QString> streamName;
  QString videoId;
  QString metaId;
  QString metaName;
  QString mediaType = QStringLiteral("movie");
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  QList<std::pair<QString, QString>> httpHeaders;
};

// All eleven payload members, null where there is no value; "cmd" first.
json::Json remoteOpenCommand(const RemoteOpenRequest &request);

// The request of an "open" command, or none when it is dropped: a payload that is
// not an object, without a text "url", or whose "url" is not an absolute http or
// https address. Header entries with an invalid name or a CR, LF or NUL in their
// value are dropped one by one. A member of the wrong type throws TypeError.
std::optional<RemoteOpenRequest> decodeRemoteOpen(const json::Json &command);

// The host's state as its player reports it; `title` none after it closed.
json::Json remoteState(std::optional<QString> title, bool playing, double positionSecs, double durationSecs);

// Parses one JSON text from a peer, refusing nesting deeper than a message
// ever needs before the parser recurses. None when it is not valid JSON.
std::optional<json::Json> parsePeerJson(std::string_view text);

}  // namespace tavro
