/*
 * Builds the player's arguments for a remote "open" command, for the pacing lab and for a changed
 * resume position. Fields that a builder does not set keep their defaults.
 */
#include "playback/play_args.h"

#include "services/remote_messages.h"

#include <QDir>
#include <QRegularExpression>

namespace tavro {

PlayArgs PlayArgs::copyWithResumeAt(double seconds) const {
  PlayArgs copy = *this;
  copy.resumeAt = seconds;
  return copy;
}

PlayArgs PlayArgs::fromRemoteOpen(const RemoteOpenRequest &request) {
  PlayArgs args;
  args.url = request.url;
  args.title = request.title;
  args.streamName = request.streamName;
  args.videoId = request.videoId;
  args.metaId = request.metaId;
  args.metaName = request.metaName;
  args.mediaType = request.mediaType;
  args.poster = request.poster;
  args.season = request.season;
  args.episode = request.episode;
  // An empty header list is left as none rather than stored as an empty list.
  if (!request.httpHeaders.isEmpty()) args.httpHeaders = request.httpHeaders;
  return args;
}

QString PlayArgs::localAddress(const QString &address) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  const QString text = address.trimmed();
  // Empty text must be caught here, or it would resolve to the working directory itself. From
  // /home/me, "clips/../a.mkv" becomes /home/me/a.mkv.
  if (text.isEmpty() || scheme.match(text).hasMatch() || QDir::isAbsolutePath(text)) return address;
  // A path typed on the command line means the folder it was typed in.
  return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}

PlayArgs PlayArgs::forPacingLab(const QString &url) {
  PlayArgs args;
  args.url = localAddress(url);
  args.title = args.metaName = QStringLiteral("Pacing lab");
  args.videoId = args.metaId = QStringLiteral("lab");
  args.mediaType = QStringLiteral("movie");
  return args;
}

}  // namespace tavro
