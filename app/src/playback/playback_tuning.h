#pragma once
// The stored playback tuning as the player reads it: language preferences,
// equaliser presets and the number settings, each parsed the forgiving way the
// settings store needs (anything unusable falls back).

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// Lower-cased, split at runs of commas and white space, empty items dropped,
// duplicates collapsed in first-seen order.
QStringList parseLangs(const QString &text);
// Trimmed and lower-cased; none when empty, or when "off" unless allowed.
std::optional<QString> langOrNull(const std::optional<QString> &text, bool allowOff = false);
// The ordered preference: first, the set, last, the system language, "en";
// each normalised to a language key, without "off" or duplicates.
QStringList langKeys(const std::optional<QString> &first, const QStringList &set, const std::optional<QString> &last,
                     const QString &systemLanguage);
// The engine's comma-separated language codes of those keys.
QString langPref(const QStringList &keys);
// The first component of the system locale name ("en" of "en_US").
QString systemLanguage();

// The "af" value of an equaliser preset; none for an unknown name.
std::optional<QString> equaliserFilter(const QString &preset);

// A finite decimal number; "nan", "inf" and anything else unusable give none.
std::optional<double> finiteNumber(const std::optional<QString> &text);
// Playback rate: used only above 0 and at most 3.
std::optional<double> storedSpeed(const std::optional<QString> &text);
// Volume clamped to 0..100.
std::optional<double> storedVolume(const std::optional<QString> &text);
// Subtitle scale, 1.0 when unusable.
double storedSubScale(const std::optional<QString> &text);

}  // namespace tavro
