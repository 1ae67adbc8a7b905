#pragma once
// Decoded artwork kept in memory: least recently used out, capped by count and
// bytes. Keyed by (url, decode width). UI thread only.
#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <optional>
#include <utility>

namespace tavro::ui {

class MemoryImageCache {
 public:
  static constexpr int kMaxImages = 1000;
  static constexpr qint64 kMaxBytes = 100LL * 1024 * 1024;

  explicit MemoryImageCache(int maxImages = kMaxImages, qint64 maxBytes = kMaxBytes);

  std::optional<QImage> find(const QString &url, int width);
  void insert(const QString &url, int width, const QImage &image);
  void clear();

  int count() const { return int(order_.size()); }
  qint64 bytes() const { return bytes_; }

  static MemoryImageCache &shared();

 private:
  using Key = std::pair<QString, int>;
  struct Entry {
    Key key;
    QImage image;
  };
  void trim();

  int maxImages_;
  qint64 maxBytes_;
  qint64 bytes_ = 0;
  std::list<Entry> order_;  // most recent first
  QHash<Key, std::list<Entry>::iterator> index_;
};

}  // namespace tavro::ui
