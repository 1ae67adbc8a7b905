#pragma once
// The values that cross between playback code and the engine player: media
// addresses with their request headers and start, tracks, and video parameters.
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tavro {

// Request headers in the order they were given.
using HttpHeaders = QList<QPair<QString, QString>>;

// An address to play. While any copy of a Media is alive, its normalised address
// keeps its request headers registered, so the engine's load hook, which only
// knows the address it loads, can find them.
class Media {
 public:
  explicit Media(const QString &address, std::optional<HttpHeaders> httpHeaders = std::nullopt,
                 std::optional<std::chrono::microseconds> start = std::nullopt);

  const QString &uri() const { return uri_; }
  const std::optional<HttpHeaders> &httpHeaders() const { return httpHeaders_; }
  const std::optional<std::chrono::microseconds> &start() const { return start_; }

  bool operator==(const Media &other) const { return uri_ == other.uri_; }

  // The key of the registry; applying it twice gives the same text.
  static QString normalizeURI(const QString &address);
  // The registered headers of a normalised address, if any (for the load hook).
  static std::optional<HttpHeaders> registeredHeaders(const QString &normalizedUri);

 private:
  struct Registration;
  QString uri_;
  std::optional<HttpHeaders> httpHeaders_;
  std::optional<std::chrono::microseconds> start_;
  std::shared_ptr<Registration> registration_;
};

size_t qHash(const Media &media, size_t seed = 0);

// The form of an address written to the engine: network addresses in their
// normal form, files and folders as a clean absolute path, anything else as is.
QString sanitizeUri(const QString &address);

struct VideoTrack {
  QString id;
  std::optional<QString> title;
  std::optional<QString> language;
  static VideoTrack autoTrack() { return {QStringLiteral("auto"), {}, {}}; }
  static VideoTrack noTrack() { return {QStringLiteral("no"), {}, {}}; }
  bool operator==(const VideoTrack &o) const { return id == o.id; }
};

struct AudioTrack {
  QString id;
  std::optional<QString> title;
  std::optional<QString> language;
  static AudioTrack autoTrack() { return {QStringLiteral("auto"), {}, {}}; }
  static AudioTrack noTrack() { return {QStringLiteral("no"), {}, {}}; }
  bool operator==(const AudioTrack &o) const { return id == o.id; }
};

struct SubtitleTrack {
  QString id;
  std::optional<QString> title;
  std::optional<QString> language;
  // An external subtitle file whose id is its address.
  bool uri = false;
  static SubtitleTrack autoTrack() { return {QStringLiteral("auto"), {}, {}, false}; }
  static SubtitleTrack noTrack() { return {QStringLiteral("no"), {}, {}, false}; }
  static SubtitleTrack external(const QString &address, std::optional<QString> title = std::nullopt,
                                std::optional<QString> language = std::nullopt) {
    return {address, std::move(title), std::move(language), true};
  }
  bool operator==(const SubtitleTrack &o) const { return id == o.id && uri == o.uri; }
};

size_t qHash(const VideoTrack &t, size_t seed = 0);
size_t qHash(const AudioTrack &t, size_t seed = 0);
size_t qHash(const SubtitleTrack &t, size_t seed = 0);

// The current choice.
struct Track {
  VideoTrack video = VideoTrack::autoTrack();
  AudioTrack audio = AudioTrack::autoTrack();
  SubtitleTrack subtitle = SubtitleTrack::autoTrack();
  Track copyWith(std::optional<AudioTrack> a = std::nullopt, std::optional<SubtitleTrack> s = std::nullopt) const {
    Track t = *this;
    if (a) t.audio = std::move(*a);
    if (s) t.subtitle = std::move(*s);
    return t;
  }
  bool operator==(const Track &o) const { return audio == o.audio && subtitle == o.subtitle; }
};

// What the media offers; every list starts with "auto" and "no".
struct Tracks {
  std::vector<VideoTrack> video{VideoTrack::autoTrack(), VideoTrack::noTrack()};
  std::vector<AudioTrack> audio{AudioTrack::autoTrack(), AudioTrack::noTrack()};
  std::vector<SubtitleTrack> subtitle{SubtitleTrack::autoTrack(), SubtitleTrack::noTrack()};
  bool operator==(const Tracks &o) const = default;
};

struct VideoParams {
  std::optional<qint64> dw;
  std::optional<qint64> dh;
  std::optional<qint64> rotate;
  bool operator==(const VideoParams &o) const = default;
};

// asset:// addresses resolve below data/assets beside the executable.
class AssetLoader {
 public:
  static QString encodeAssetKey(const QString &address);
  // The file's path; throws ReelkitError "Unable to load asset: <path>" when the file
  // is missing or lies outside the asset folder (after following links).
  static QString load(const QString &address);
  static QString assetFolder();
};

// Files that carry a playlist to the engine. They live in the user's private
// folder (0700, ours, not a link), because playlists hold stream addresses that
// often carry access tokens.
class TempFile {
 public:
  // $XDG_RUNTIME_DIR/tavro, else <temp>/tavro-<uid>; created and checked. Throws
  // ReelkitError when it cannot be made safe.
  static QString privateFolder();
  // A new empty file (mode 0600, created exclusively) named by a random UUID.
  static QString create();
};

// Makes `path` a folder owned by us with mode 0700 that is not a link. False when
// it cannot.
bool ensurePrivateFolder(const QString &path);

}  // namespace tavro
