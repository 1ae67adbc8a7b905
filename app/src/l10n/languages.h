#pragma once

// Language tables: the interface languages with their own names, and one
// language key per language for comparing track and preference codes.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

struct LanguageName {
  QString code;
  QString name;  // in the language itself
};

// The 26 interface languages in the order the settings screen lists them
// (English first, then by script), not the order of supportedLocales().
const QList<LanguageName>& languageNames();

struct LanguageAliases {
  QString key;          // ISO 639-1 code
  QStringList aliases;  // the key first, then other codes of the language
};

// 58 language keys with their aliases, in a fixed order; no alias belongs to
// two keys.
const QList<LanguageAliases>& languageAliases();

// The language key of a code or tag ("ENG", "pt-BR", "en_US.UTF-8"), or
// nothing for an absent or blank one. A code outside the table passes through
// trimmed, lower-cased and cut before the first "_" or "-".
std::optional<QString> langKey(const std::optional<QString>& code);

}  // namespace tavro
