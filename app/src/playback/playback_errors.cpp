/*
 * Sorts the engine's error lines by matching their text, and tames numbers sent by a remote. The
 * matching is case-sensitive and tied to the engine's exact wording, so a changed message simply
 * stops being recognized.
 */
#include "playback/playback_errors.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace tavro {

QString toString(PlayerOpenFailureSource source) {
  switch (source) {
    case PlayerOpenFailureSource::notOpenFailure:
      return QStringLiteral("PlayerOpenFailureSource.notOpenFailure");
    case PlayerOpenFailureSource::secondaryAudio:
      return QStringLiteral("PlayerOpenFailureSource.secondaryAudio");
    case PlayerOpenFailureSource::primaryVideo:
      return QStringLiteral("PlayerOpenFailureSource.primaryVideo");
    case PlayerOpenFailureSource::unknown:
      break;
  }
  return QStringLiteral("PlayerOpenFailureSource.unknown");
}

PlayerOpenFailureSource classifyPlayerOpenFailure(const QString &message, const QString &audioUrl, const QString &url) {
  static const QString prefix = QStringLiteral("Failed to open ");
  if (!message.startsWith(prefix)) return PlayerOpenFailureSource::notOpenFailure;
  const QString target = message.mid(prefix.size()).trimmed();
  if (!audioUrl.isEmpty() && target.contains(audioUrl)) return PlayerOpenFailureSource::secondaryAudio;
  if (!url.isEmpty() && target.contains(url)) return PlayerOpenFailureSource::primaryVideo;
  return PlayerOpenFailureSource::unknown;
}

// Takes names as failedDecoderCodec returns them. The prefixes cover whole families, such as
// pcm_s16le.
bool isAudioCodec(const QString &codec) {
  static const QStringList names{
      QStringLiteral("truehd"), QStringLiteral("mlp"),         QStringLiteral("dts"),       QStringLiteral("dca"),
      QStringLiteral("ac3"),    QStringLiteral("eac3"),        QStringLiteral("aac"),       QStringLiteral("opus"),
      QStringLiteral("flac"),   QStringLiteral("vorbis"),      QStringLiteral("alac"),      QStringLiteral("mp3"),
      QStringLiteral("mp2"),    QStringLiteral("wmav1"),       QStringLiteral("wmav2"),     QStringLiteral("wmapro"),
      QStringLiteral("wmalossless"), QStringLiteral("ape"),    QStringLiteral("tta"),       QStringLiteral("wavpack")};
  return names.contains(codec) || codec.startsWith(QLatin1String("pcm_")) || codec.startsWith(QLatin1String("adpcm_"));
}

bool fatalOnItsFace(const QString &text) {
  return text.contains(QLatin1String("Failed to recognize file format")) ||
         text.contains(QLatin1String("No video or audio streams"));
}

QString failedDecoderCodec(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("Failed to initialize a decoder for codec '([^']+)'"));
  const auto match = pattern.match(text);
  return match.hasMatch() ? match.captured(1) : QString();
}

qint64 remoteWholeValue(double value, qint64 limit) {
  // Must come before the clamp: NaN would pass through it, and converting NaN to an integer is
  // undefined.
  if (!std::isfinite(value)) return 0;
  // With a limit of 100, 250.9 gives 100 and -3.7 gives -3. The limit must not be negative, since
  // std::clamp needs its lower bound first.
  const double clamped = std::clamp(std::trunc(value), -double(limit), double(limit));
  return static_cast<qint64>(clamped);
}

}  // namespace tavro
