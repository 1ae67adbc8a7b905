/*
 * Keeps decoded images in a list ordered by use, with a hash from each key to its list node. A hit
 * moves to the front, new images enter there and trim() drops from the back. List, hash and byte
 * total must change together, or lookups would reach freed nodes and the limits would drift.
 */
#include "ui/artwork/memory_image_cache.h"

#include <malloc.h>

namespace tavro::ui {
namespace {
// Decoded posters are ~150 KB: below glibc's default dynamic mmap threshold the
// worker threads' arenas keep the freed buffers, and memory never comes back
// after eviction.
const bool mmapThresholdSet = [] {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return true;
}();
}  // namespace

MemoryImageCache::MemoryImageCache(int maxImages, qint64 maxBytes) : maxImages_(maxImages), maxBytes_(maxBytes) {
  (void)mmapThresholdSet;
}

std::optional<QImage> MemoryImageCache::find(const QString &url, int width) {
  auto it = index_.find(Key(url, width));
  if (it == index_.end()) return std::nullopt;
  // splice relinks the node without invalidating its iterator, so the index entry stays valid.
  order_.splice(order_.begin(), order_, it.value());
  return order_.front().image;
}

void MemoryImageCache::insert(const QString &url, int width, const QImage &image) {
  if (image.isNull()) return;
  const Key key(url, width);
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it.value()->image.sizeInBytes();
    order_.erase(it.value());
    index_.erase(it);
  }
  order_.push_front(Entry{key, image});
  index_.insert(key, order_.begin());
  bytes_ += image.sizeInBytes();
  trim();
}

void MemoryImageCache::clear() {
  order_.clear();
  index_.clear();
  bytes_ = 0;
}

void MemoryImageCache::trim() {
  // An image above maxBytes_ on its own empties the list, itself included: with a 100 MiB limit,
  // inserting 110 MiB leaves nothing cached.
  while (!order_.empty() && (int(order_.size()) > maxImages_ || bytes_ > maxBytes_)) {
    bytes_ -= order_.back().image.sizeInBytes();
    index_.remove(order_.back().key);
    order_.pop_back();
  }
}

MemoryImageCache &MemoryImageCache::shared() {
  static auto *cache = new MemoryImageCache;
  return *cache;
}

}  // namespace tavro::ui
