/*
 * Turns a title's metadata and a resolved trailer stream into the type-erased argument that the
 * player route takes for a trailer.
 */
#include "features/details/details_trailer.h"

#include "playback/play_args.h"

namespace tavro::details {

std::any trailerPlayArgument(const MetaDetail &meta, const QString &screenType, const TrailerStream &stream,
                             const QString &trailerWord) {
  // An absent or empty name falls back to the id, so the player's title does not end after the
  // dot.
  const QString name = meta.name && !meta.name->isEmpty() ? *meta.name : meta.id;
  PlayArgs args;
  args.url = stream.videoUrl;
  args.title = trailerWord + QStringLiteral(" · ") + name;
  args.videoId = meta.id;
  args.metaId = meta.id;
  args.metaName = name;
  args.mediaType = meta.type && !meta.type->isEmpty() ? *meta.type : screenType;
  args.poster = meta.poster;
  args.httpHeaders = HeaderList{{QStringLiteral("User-Agent"), stream.userAgent}};
  args.isTrailer = true;
  args.audioUrl = stream.audioUrl;
  return std::any(args);
}

}  // namespace tavro::details
