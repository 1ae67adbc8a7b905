/*
 * Builds the per-title keys and turns stored text into booleans and lists. The boolean readers are
 * not interchangeable: " 0 " is off for flagOn and switchOn, but on for updateCheckOn, which does
 * not trim.
 */
#include "services/settings_keys.h"

#include "services/settings_json.h"

namespace tavro::keys {

QString playerAudioLang(const QString &metaId) { return QString(playerAudioLangPrefix) + metaId; }
QString playerSubLang(const QString &metaId) { return QString(playerSubLangPrefix) + metaId; }

QString flagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

bool flagOn(const std::optional<QString> &stored) { return stored && *stored == QLatin1StringView("1"); }

bool updateCheckOn(const std::optional<QString> &stored) { return !stored || *stored != QLatin1StringView("0"); }

bool switchOn(const std::optional<QString> &stored, bool defaultValue) {
  if (!stored) return defaultValue;
  // Script white space, as the core trims: U+00A0 and U+FEFF count.
  const QString text = trimScriptSpace(*stored);
  return text != QLatin1StringView("0") && text != QLatin1StringView("false") && text != QLatin1StringView("off");
}

// Merges "nothing usable stored" with "an empty list stored"; a caller that must tell them apart
// needs textArrayOf.
QStringList stringListOf(const std::optional<QString> &stored) { return textArrayOf(stored).value_or(QStringList()); }

}  // namespace tavro::keys
