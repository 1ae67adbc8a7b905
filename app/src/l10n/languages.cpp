/*
 * Holds two fixed tables, the interface languages with their own names and the codes each language
 * goes by, and reduces a code or tag to one key so that two spellings can be compared. The lookup
 * normalises its input and searches a hash that is inverted from the alias table, so that table is
 * the single source of the keys. Each table is a function-local static, built on first use and
 * handed out by const reference, so all callers share one object.
 */
#include "l10n/languages.h"

#include <QHash>

namespace tavro {
namespace {

// White space as the trimming of the original data model defines it:
// Unicode White_Space plus the byte order mark.
bool isTrimmedSpace(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000 || u == 0xFEFF;
}

// Shrinks a view without copying, so the result points into the caller's text and must not outlive
// it. U+FEFF goes too, which QChar::isSpace() does not count as space.
QStringView trim(QStringView s) {
  while (!s.isEmpty() && isTrimmedSpace(s.front())) s = s.mid(1);
  while (!s.isEmpty() && isTrimmedSpace(s.back())) s.chop(1);
  return s;
}

const QHash<QString, QString>& langKeys() {
  static const QHash<QString, QString> inverted = [] {
    QHash<QString, QString> map;
    // insert() replaces an existing value, so an alias listed in two rows would resolve to the
    // later row's key without any error.
    for (const LanguageAliases& entry : languageAliases())
      for (const QString& alias : entry.aliases) map.insert(alias, entry.key);
    return map;
  }();
  return inverted;
}

}  // namespace

// Each code here is also a key in languageAliases(), so langKey() returns it unchanged; a new
// entry needs a row there for its three-letter codes to match.
const QList<LanguageName>& languageNames() {
  static const QList<LanguageName> names{
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("cs"), QStringLiteral("Čeština")},
      {QStringLiteral("da"), QStringLiteral("Dansk")},
      {QStringLiteral("de"), QStringLiteral("Deutsch")},
      {QStringLiteral("es"), QStringLiteral("Español")},
      {QStringLiteral("fr"), QStringLiteral("Français")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
      {QStringLiteral("it"), QStringLiteral("Italiano")},
      {QStringLiteral("hu"), QStringLiteral("Magyar")},
      {QStringLiteral("nl"), QStringLiteral("Nederlands")},
      {QStringLiteral("nb"), QStringLiteral("Norsk")},
      {QStringLiteral("pl"), QStringLiteral("Polski")},
      {QStringLiteral("pt"), QStringLiteral("Português")},
      {QStringLiteral("ro"), QStringLiteral("Română")},
      {QStringLiteral("sk"), QStringLiteral("Slovenčina")},
      {QStringLiteral("fi"), QStringLiteral("Suomi")},
      {QStringLiteral("sv"), QStringLiteral("Svenska")},
      {QStringLiteral("tr"), QStringLiteral("Türkçe")},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
      {QStringLiteral("el"), QStringLiteral("Ελληνικά")},
      {QStringLiteral("ru"), QStringLiteral("Русский")},
      {QStringLiteral("uk"), QStringLiteral("Українська")},
      {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("zh"), QStringLiteral("中文")},
  };
  return names;
}

const QList<LanguageAliases>& languageAliases() {
  static const QList<LanguageAliases> table = [] {
    // Each row is split at single spaces and its first code becomes the key: "de deu ger" gives
    // key "de" with aliases "de", "deu" and "ger". Codes must be lower case, because langKey()
    // lower-cases its input before the lookup, and a doubled space would add an empty alias.
    const char* rows[] = {
        "en eng", "cs ces cze", "da dan", "de deu ger", "es spa", "fr fra fre", "id ind", "it ita",
        "hu hun", "nl nld dut", "nb nob no nor nn nno", "pl pol", "pt por pob pt-br", "ro ron rum",
        "sk slk slo", "fi fin", "sv swe", "tr tur", "vi vie", "el ell gre", "ru rus", "uk ukr",
        "hi hin", "ja jpn", "ko kor", "zh zho chi zht zhe", "ar ara", "he heb", "th tha", "bg bul",
        "hr hrv", "sr srp", "sl slv", "bs bos", "mk mkd mac", "sq sqi alb", "et est", "lv lav",
        "lt lit", "ca cat", "eu eus baq", "gl glg", "is isl ice", "ga gle", "cy cym wel", "fa fas per",
        "ms msa may", "bn ben", "ta tam", "te tel", "ml mal", "ur urd", "ka kat geo", "hy hye arm",
        "my mya bur", "tl tgl fil", "sw swa", "la lat",
    };
    QList<LanguageAliases> list;
    for (const char* row : rows) {
      const QStringList codes = QString::fromLatin1(row).split(u' ');
      list.append({codes.first(), codes});
    }
    return list;
  }();
  return table;
}

std::optional<QString> langKey(const std::optional<QString>& code) {
  if (!code) return std::nullopt;
  const QString lowered = trim(*code).toString().toLower();
  if (lowered.isEmpty()) return std::nullopt;
  const auto& keys = langKeys();
  // The whole code is tried before any cutting, so an alias that contains a separator, such as
  // "pt-br", can match as it stands.
  if (auto it = keys.constFind(lowered); it != keys.constEnd()) return *it;
  qsizetype cut = lowered.size();
  // Cuts at whichever separator comes first: "en_us.utf-8" has "_" at 2 and "-" at 9, so the cut
  // is 2 and the head "en". Without a separator the head is the whole text.
  for (QChar sep : {u'_', u'-'}) {
    const qsizetype at = lowered.indexOf(sep);
    if (at >= 0 && at < cut) cut = at;
  }
  const QString head = lowered.left(cut);
  // The head may itself be an alias: "eng-GB" becomes "eng" and then "en".
  if (auto it = keys.constFind(head); it != keys.constEnd()) return *it;
  return head;
}

}  // namespace tavro
