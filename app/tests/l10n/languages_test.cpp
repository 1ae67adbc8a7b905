// Interface language names, the language alias table and language keys.

#include "l10n/l10n.h"
#include "l10n/languages.h"

#include <gtest/gtest.h>

#include <QSet>

using tavro::langKey;

TEST(LanguageNames, ListTheInterfaceLanguagesInDisplayOrder) {
  const auto& names = tavro::languageNames();
  // Fatal on purpose: the lookups by position below, up to at(10), need a list at least that long.
  ASSERT_EQ(names.size(), 26);
  EXPECT_EQ(names.first().name, "English");
  EXPECT_EQ(names.last().name, QStringLiteral("中文"));
  EXPECT_EQ(names.at(10).code, "nb");
  EXPECT_EQ(names.at(10).name, "Norsk");
  QSet<QString> codes, supported;
  for (const auto& n : names) codes.insert(n.code);
  for (const auto& l : tavro::supportedLocales()) supported.insert(l.languageCode);
  // Sets drop order and repeats, so this compares membership alone. The size check after it shows
  // no code is listed twice, as 26 names gave 26 distinct codes.
  EXPECT_EQ(codes, supported);
  EXPECT_EQ(codes.size(), 26);
}

TEST(LanguageAliases, EachAliasBelongsToOneKeyAndKeysComeFirst) {
  const auto& table = tavro::languageAliases();
  ASSERT_EQ(table.size(), 58);
  EXPECT_EQ(table.first().key, "en");
  EXPECT_EQ(table.last().key, "la");
  QSet<QString> seen;
  for (const auto& entry : table) {
    // Fatal, because first() on the next line must not be called on an empty list.
    ASSERT_FALSE(entry.aliases.isEmpty());
    EXPECT_EQ(entry.aliases.first(), entry.key);
    for (const QString& alias : entry.aliases) {
      // One set serves the whole table, so an alias repeated within a single entry fails here as
      // well.
      EXPECT_FALSE(seen.contains(alias)) << alias.toStdString() << " belongs to two keys";
      seen.insert(alias);
      EXPECT_EQ(langKey(alias), entry.key) << alias.toStdString();
    }
  }
}

TEST(LangKey, ReducesCodesAndTagsToOneKey) {
  struct Case {
    std::optional<QString> input;
    std::optional<QString> expected;
  };
  // Blank text, Unicode spaces included, has no key at all, while "-en" has an empty one: the cut
  // at the first separator leaves nothing in front. A code outside the table is kept after the
  // cut, so "xx-YY" gives "xx" and "qaa" stays "qaa".
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {QStringView(u"\u00a0\ufeff").toString(), std::nullopt},
      {" EN ", "en"},
      {"eng", "en"},
      {"ENG", "en"},
      {"en-US", "en"},
      {"en_us.utf-8", "en"},
      {"pt-BR", "pt"},
      {"pt_PT", "pt"},
      {"por", "pt"},
      {"no", "nb"},
      {"nor", "nb"},
      {"nn", "nb"},
      {"nno", "nb"},
      {"chi", "zh"},
      {"zht", "zh"},
      {"zhe", "zh"},
      {"fil", "tl"},
      {"ger", "de"},
      {"deu", "de"},
      {"zh-Hant-TW", "zh"},
      {"xx-YY", "xx"},
      {"qaa", "qaa"},
      {"-en", ""},
      {"en.utf-8", "en.utf"},  // a point is no separator; the cut at "-" still applies
      {"pt_br", "pt"},         // "pt_br" is no alias; cut at "_" gives "pt"
      {QStringView(u"\u3000FRE\u2003").toString(), "fr"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(langKey(c.input), c.expected) << (c.input ? c.input->toStdString() : "(none)");
}
