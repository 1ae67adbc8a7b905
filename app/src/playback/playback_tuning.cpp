/*
 * Turns stored setting texts into values the player can use. Language choices pass through
 * langKeys, which builds one ordered list without repeats, and langPref, which widens it to the
 * codes the engine is given. The number settings share finiteNumber and differ in how they treat a
 * value outside their range.
 */
#include "playback/playback_tuning.h"

#include "l10n/languages.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace tavro {

QStringList parseLangs(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
  QStringList out;
  for (const QString &item : text.toLower().split(separators, Qt::SkipEmptyParts)) {
    // Keeps the first of equal items: "EN, de,,en" gives "en", "de".
    if (!out.contains(item)) out.append(item);
  }
  return out;
}

std::optional<QString> langOrNull(const std::optional<QString> &text, bool allowOff) {
  if (!text) return std::nullopt;
  const QString value = text->trimmed().toLower();
  if (value.isEmpty()) return std::nullopt;
  if (value == QLatin1String("off") && !allowOff) return std::nullopt;
  return value;
}

QString systemLanguage() {
  static const QRegularExpression separators(QStringLiteral("[_\\-.]"));
  // Asked with every position update of the player: split only a new name.
  thread_local QString name;
  // One cache per thread, so no lock is needed. An empty language also forces a split, which
  // covers the first call.
  thread_local QString language;
  const QString current = QLocale::system().name();
  if (current != name || language.isEmpty()) {
    name = current;
    language = current.split(separators).value(0);
  }
  return language;
}

QStringList langKeys(const std::optional<QString> &first, const QStringList &set, const std::optional<QString> &last,
                     const QString &system) {
  QStringList candidates;
  if (first) candidates.append(*first);
  candidates.append(set);
  if (last) candidates.append(*last);
  candidates.append(system);
  candidates.append(QStringLiteral("en"));
  QStringList keys;
  for (const QString &candidate : candidates) {
    // Tested before normalising, so that the word is never looked up as a language; the test after
    // it catches a key that turns out as "off". Repeats are compared as keys, so two spellings of
    // one language count once.
    if (candidate.trimmed().toLower() == QLatin1String("off")) continue;
    const std::optional<QString> key = langKey(candidate);
    if (!key || key->isEmpty() || *key == QLatin1String("off") || keys.contains(*key)) continue;
    keys.append(*key);
  }
  return keys;
}

// A key found in the table is replaced by all its aliases and an unknown one stands for itself.
// Keys a and b, with aliases a1 and a2 for a alone, give "a1,a2,b".
QString langPref(const QStringList &keys) {
  QStringList codes;
  for (const QString &key : keys) {
    bool found = false;
    for (const LanguageAliases &entry : languageAliases()) {
      if (entry.key == key) {
        codes.append(entry.aliases);
        found = true;
        break;
      }
    }
    if (!found) codes.append(key);
  }
  return codes.join(QLatin1Char(','));
}

std::optional<QString> equaliserFilter(const QString &preset) {
  // A known preset without a filter, so it returns a present value; none is kept for unknown
  // names.
  if (preset == QLatin1String("off")) return QString();
  if (preset == QLatin1String("dialog")) {
    // Lowers the band around 300 Hz by 2 dB and raises the one around 2200 Hz by 4 dB.
    return QStringLiteral("lavfi=[equalizer=f=300:t=q:w=1:g=-2,equalizer=f=2200:t=q:w=1:g=4]");
  }
  if (preset == QLatin1String("bass")) return QStringLiteral("lavfi=[equalizer=f=80:t=q:w=1.2:g=5]");
  if (preset == QLatin1String("treble")) return QStringLiteral("lavfi=[equalizer=f=8000:t=q:w=1.2:g=4]");
  return std::nullopt;
}

std::optional<double> finiteNumber(const std::optional<QString> &text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> storedSpeed(const std::optional<QString> &text) {
  const auto value = finiteNumber(text);
  // Out of range means unusable here, not clamped: "3" is kept, "3.5" gives none.
  if (!value || *value <= 0 || *value > 3) return std::nullopt;
  return value;
}

std::optional<double> storedVolume(const std::optional<QString> &text) {
  const auto value = finiteNumber(text);
  if (!value) return std::nullopt;
  // "130" becomes 100 and "-5" becomes 0.
  return std::clamp(*value, 0.0, 100.0);
}

double storedSubScale(const std::optional<QString> &text) { return finiteNumber(text).value_or(1.0); }

}  // namespace tavro
