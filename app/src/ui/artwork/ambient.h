#pragma once
// One dominant, saturated colour of an artwork address, for tinting the details
// page and the player. Successful results are kept for the life of the process;
// concurrent callers of one address share one extraction.
#include "async/future.h"

#include <QColor>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>

namespace tavro::ui {

class ArtworkCache;

class Ambient {
 public:
  static constexpr int kDecodeWidth = 64;
  static constexpr std::chrono::milliseconds kLimit{6000};

  // Never fails: errors and the time limit give no colour. Uses the artwork
  // cache's network side only (no disk store).
  static Future<std::optional<QColor>> of(const QString &url, ArtworkCache *network = nullptr);

  // RGBA bytes, 8 bits a channel, rows top to bottom.
  static std::optional<QColor> dominant(const unsigned char *bytes, std::size_t size, int w, int h);

  static void clearCacheForTests();
};

}  // namespace tavro::ui
