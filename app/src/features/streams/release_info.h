#pragma once
// Display facts and a ranking key read from the free text of a stream offer:
// a release name, or an add-on's decorated name, title and description.
//
// The reading follows regular expressions of the ECMAScript dialect exactly
// (ASCII \b, \d, \w and case folding; \s is ECMAScript's white space), done by
// a hand-written scanner that reads each field about once. parse() is a pure
// function of the entry and safe on any thread.

#include "model/models_stream.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tavro {

struct ReleaseInfo {
  // Clean release title for the row's first line; never absent.
  QString title{};
  // "4K", "1080p", "720p" or "480p".
  std::optional<QString> resolution{};
  // "DV", "HDR10+" or "HDR".
  std::optional<QString> hdr{};
  // "HEVC", "AV1" or "H.264".
  std::optional<QString> codec{};
  // "Atmos", "TrueHD", "DTS", "DD+", "DD" or "AAC".
  std::optional<QString> audio{};
  // Number, one blank, unit: "58.3 GB".
  std::optional<QString> size{};
  std::optional<qint64> seeders{};
  // Indexer or provider name.
  std::optional<QString> provider{};
  // Country-flag emoji, each once, in order of first appearance.
  QStringList flags{};
  // Served from a cache (debrid), as the add-on marks it in the name.
  bool cached = false;
  // A torrent that is not cached.
  bool p2p = false;
  // Release group; may be present and empty ("[ ] Title").
  std::optional<QString> group{};

  static ReleaseInfo parse(const StreamEntry &entry);

  // Cached first (0), then resolution (4K 0 … 480p 3, other 4), then more seeders.
  std::array<qint64, 3> rank() const;

  // Negative when a ranks before b, zero when their ranks are equal, positive otherwise.
  static int compare(const ReleaseInfo &a, const ReleaseInfo &b);

  bool operator==(const ReleaseInfo &) const = default;
};

} // namespace tavro
