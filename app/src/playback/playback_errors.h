#pragma once
// How the player reads the engine's error lines.

#include <QString>

namespace tavro {

enum class PlayerOpenFailureSource { notOpenFailure, secondaryAudio, primaryVideo, unknown };

// "PlayerOpenFailureSource.<name>".
QString toString(PlayerOpenFailureSource source);

// Which address a "Failed to open <address>" line is about.
PlayerOpenFailureSource classifyPlayerOpenFailure(const QString &message, const QString &audioUrl, const QString &url);
bool isAudioCodec(const QString &codec);
// A line that means nothing can play, whatever else happens.
bool fatalOnItsFace(const QString &text);
// The codec of "Failed to initialize a decoder for codec '<name>'", or empty.
QString failedDecoderCodec(const QString &text);

// A remote command's "value": 0 when missing or not a number, truncated toward
// zero and kept inside [-limit, limit] before it becomes an integer.
qint64 remoteWholeValue(double value, qint64 limit);

}  // namespace tavro
