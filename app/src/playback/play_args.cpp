#include "playback/play_args.h"

#include "services/remote_messages.h"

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
  if (!request.httpHeaders.isEmpty()) args.httpHeaders = request.httpHeaders;
  return args;
}

PlayArgs PlayArgs::forPacingLab(const QString &url) {
  PlayArgs args;
  args.url = url;
  args.title = args.metaName = QStringLiteral("Pacing lab");
  args.videoId = args.metaId = QStringLiteral("lab");
  args.mediaType = QStringLiteral("movie");
  return args;
}

}  // namespace tavro
