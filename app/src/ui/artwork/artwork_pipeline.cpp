#include "ui/artwork/artwork_pipeline.h"

#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/artwork/memory_image_cache.h"
#include "trace/trace.h"

#include <utility>

namespace tavro::ui {

namespace {

// Decodes a cached file; one that cannot be read is deleted so the next attempt
// fetches it again. Kept out of the coroutine below: GCC 12 destroys a local of
// a coroutine twice when it is awaited inside a try block, and a decoded image
// destroyed twice frees the copy that the memory cache holds.
Future<QImage> decodeCachedFile(ArtworkCache *cache, const QString &url, const QString &path, int width) {
  Completer<QImage> done;
  ArtworkDecoder::decodeFile(path, width)
      .then([done](const QImage &image) mutable { done.complete(image); },
            [done, cache, url](std::exception_ptr error) mutable {
              try {
                std::rethrow_exception(error);
              } catch (const ArtworkDecodeError &) {
                cache->remove(url);
              } catch (...) {
              }
              done.completeError(error);
            });
  return done.future();
}

}  // namespace

Future<QImage> loadArtworkImage(QString url, int width, ArtworkCache *cache, MemoryImageCache *memory) {
  // A start-up milestone: how soon after the first page the artwork starts coming in.
  static bool firstRequest = true;
  if (std::exchange(firstRequest, false)) {
    Trace::debug(QStringLiteral("artwork"), QStringLiteral("artwork: first image requested"));
  }
  if (!cache) cache = &artworkCacheManager();
  if (!memory) memory = &MemoryImageCache::shared();
  if (auto hit = memory->find(url, width)) co_return *hit;
  const QString path = co_await cache->file(url);
  // The caches are process-wide (or outlive the caller in tests); no widget is
  // touched here.
  QImage image = co_await decodeCachedFile(cache, url, path, width);
  memory->insert(url, width, image);
  co_return image;
}

}  // namespace tavro::ui
