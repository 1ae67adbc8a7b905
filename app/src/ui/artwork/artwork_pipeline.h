#pragma once
// An artwork address to a decoded image at the wanted width: memory cache, then
// the disk cache (or the network), then the decode workers. A cached file that
// fails to decode is deleted so the next attempt fetches it again.
#include "async/future.h"

#include <QImage>
#include <QString>

namespace tavro::ui {

class ArtworkCache;
class MemoryImageCache;

// Width 0 keeps the image's own size. The address is taken by value: the load
// outlives the caller's text.
Future<QImage> loadArtworkImage(QString url, int width, ArtworkCache *cache = nullptr,
                                MemoryImageCache *memory = nullptr);

}  // namespace tavro::ui
