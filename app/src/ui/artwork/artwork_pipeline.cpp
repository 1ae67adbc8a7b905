#include "ui/artwork/artwork_pipeline.h"

#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/artwork/memory_image_cache.h"

namespace tavro::ui {

Future<QImage> loadArtworkImage(QString url, int width, ArtworkCache *cache, MemoryImageCache *memory) {
  if (!cache) cache = &artworkCacheManager();
  if (!memory) memory = &MemoryImageCache::shared();
  if (auto hit = memory->find(url, width)) co_return *hit;
  const QString path = co_await cache->file(url);
  // The caches are process-wide (or outlive the caller in tests); no widget is
  // touched here.
  try {
    QImage image = co_await ArtworkDecoder::decodeFile(path, width);
    memory->insert(url, width, image);
    co_return image;
  } catch (const ArtworkDecodeError &) {
    cache->remove(url);
    throw;
  }
}

}  // namespace tavro::ui
