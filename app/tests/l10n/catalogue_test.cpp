// The generated language classes: every member of every language yields the
// text of the data with its arguments put in place, unchanged.

#include "app_localizations.h"
#include "catalogue.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using tavro::AppLocale;
using tavro::AppLocalizations;

namespace {

// The caller owns the returned object.
std::unique_ptr<AppLocalizations> lang(const char* code) {
  return tavro::lookupAppLocalizations(AppLocale::parse(QString::fromLatin1(code)));
}

}  // namespace

TEST(Catalogue, EveryMemberRendersTheDataTextInEveryLanguage) {
  // The generated message table and the data are matched by position. The equal sizes make the
  // shared index valid, and the key check inside the loop shows that both sides mean the same
  // message.
  const auto data = tavro::l10n::loadCatalogue(TAVRO_L10N_DATA_DIR);
  const auto messages = tavro::appLocalizationsMessages();
  ASSERT_EQ(messages.size(), data.keys.size());
  for (const auto& language : data.languages) {
    const auto catalogue = lang(language.code.c_str());
    ASSERT_EQ(catalogue->localeName().toStdString(), language.code);
    for (size_t i = 0; i < messages.size(); ++i) {
      const auto& message = messages[i];
      ASSERT_EQ(message.key, data.keys[i].name);
      // Distinct values per argument, so a swapped or repeated argument shows.
      QVariantList args;
      // The expected text starts as the raw data text, and its placeholders are then filled in one
      // after another.
      QString expected = QString::fromStdString(language.texts[i].second);
      for (size_t a = 0; a < message.args.size(); ++a) {
        const QString placeholder = u'{' + QString::fromLatin1(message.args[a].name) + u'}';
        const bool isInt = QByteArray(message.args[a].type) == "int";
        // Integer arguments become -7000, -7001 and so on, others «arg0», «arg1». A text "Season
        // {season}" would thus be expected as "Season -7000". The negative four-digit numbers also
        // reveal a lost minus sign or added digit grouping. No value contains a brace, so a later
        // replacement cannot hit an earlier value.
        const QVariant value = isInt ? QVariant(qint64(-7000 - qint64(a))) : QVariant(QStringLiteral("«arg%1»").arg(a));
        args.append(value);
        expected.replace(placeholder, value.toString());
      }
      // Arguments are handed over as a list in the order in which the message declares them,
      // whatever their order in the text.
      const QString got = message.render(*catalogue, args);
      EXPECT_EQ(got, expected) << language.code << ": " << message.key;
      // Equality alone would accept a blank text that is blank in the data too.
      EXPECT_FALSE(got.trimmed().isEmpty()) << language.code << ": " << message.key;
    }
  }
}

TEST(Catalogue, EnglishMessagesPutArgumentsInPlace) {
  const auto en = lang("en");
  EXPECT_EQ(en->whenInDays(3), "in 3 d");
  EXPECT_EQ(en->whenDaysAgo(3), "3 d ago");
  // The count is a number, but the rate is ready-made text and appears just as it was passed. Qt
  // reads the plain literals as UTF-8, so the dot compares correctly.
  EXPECT_EQ(en->swarmPeers(0, "0.0"), "0 peers · 0.0 MB/s");
  EXPECT_EQ(en->stremioResultLibrary("12", "3"), "Library: 12 titles added (3 already present).");
  EXPECT_EQ(en->restoreConfirmBody("tavro-backup-1.zip"),
            "Everything — library, progress, addons, settings — will be replaced with "
            "\"tavro-backup-1.zip\" after a restart. Your current data is kept as a pre-restore copy "
            "in the data directory.");
  EXPECT_EQ(en->saved(), "Saved");
  // Two separate keys may carry the same text.
  EXPECT_EQ(en->savedToast(), "Saved");
  // Same wording for every count, minus sign for negatives, no grouping.
  EXPECT_EQ(en->catalogsDidNotAnswer(1), "1 catalogs did not answer");
  EXPECT_EQ(en->minutesAgo(0), "0 min ago");
  EXPECT_EQ(en->minutesAgo(-5), "-5 min ago");
  EXPECT_EQ(en->nSources(1234567), "1234567 sources");
  EXPECT_EQ(en->resumeMinLeft(1), "Resume · 1 min left");
  EXPECT_EQ(en->catalogsCount(1), "1 catalogs");
  EXPECT_EQ(en->lastSyncLine("never", 3, "pc"), "Last sync: never · pending changes: 3 · device pc");
  // Different values for the two numbers make a swap visible.
  EXPECT_EQ(en->portPaired(1, 2), "port 1 · 2 paired");
  EXPECT_EQ(en->importStremioResult("3", "1", "0"), "Imported 3 addons (1 already present, 0 failed).");
  EXPECT_EQ(en->updateAvailable("2.1.0"), "Tavro 2.1.0 is available");
  // Value arguments take whatever the caller passes.
  EXPECT_EQ(en->aboutTitle(QVariant(QStringLiteral("1.4.2"))), "Tavro 1.4.2");
  // A number inside the variant comes out as its plain decimal text.
  EXPECT_EQ(en->backupSaved(QVariant(42)), "Backup saved: 42");
  // Argument texts go in unchanged: no escaping, no second substitution.
  EXPECT_EQ(en->pairWith(QStringLiteral("{name} %1 \"x\" \\ Pair with {name}")),
            "Pair with {name} %1 \"x\" \\ Pair with {name}");
  // A null string fills the place with nothing, and the text before it stays, with its trailing
  // space.
  EXPECT_EQ(en->installFailed(QString()), "Install failed: ");
}

TEST(Catalogue, LanguagesPlaceArgumentsTheirOwnWay) {
  // The call takes the base class, so the same form of lambda works for every language.
  struct Case {
    const char* code;
    std::function<QString(const AppLocalizations&)> call;
    const char* expected;
  };
  // The same argument lands in different places: 12 follows the word in "Season 12", comes first
  // in "12. évad" and stands in the middle in "第 12 季".
  const Case cases[] = {
      {"en", [](auto& l) { return l.seasonN(12); }, "Season 12"},
      {"hu", [](auto& l) { return l.seasonN(12); }, "12. évad"},
      {"tr", [](auto& l) { return l.seasonN(12); }, "12. Sezon"},
      {"zh", [](auto& l) { return l.seasonN(12); }, "第 12 季"},
      {"en", [](auto& l) { return l.minLeft("5"); }, "5 min left"},
      {"ja", [](auto& l) { return l.minLeft("5"); }, "残り 5 分"},
      {"cs", [](auto& l) { return l.updateAvailable("2.1.0"); }, "Je k dispozici Tavro 2.1.0"},
      {"ru", [](auto& l) { return l.importStremioResult("3", "1", "0"); },
       "Импортировано аддонов: 3 (уже было: 1, с ошибкой: 0)."},
      {"cs", [](auto& l) { return l.nSources(4); }, "Zdrojů: 4"},
      {"ru", [](auto& l) { return l.nSources(4); }, "Источников: 4"},
      {"ko", [](auto& l) { return l.nSources(4); }, "소스 4개"},
      {"de", [](auto& l) { return l.whenDaysAgo(3); }, "vor 3 T."},
      {"ko", [](auto& l) { return l.swarmPeers(5, "1.2"); }, "피어 5 · 1.2 MB/s"},
  };
  // The temporary language object lives until the end of the whole expression, so using it through
  // the reference is valid.
  for (const Case& c : cases) EXPECT_EQ(c.call(*lang(c.code)), QString::fromUtf8(c.expected)) << c.code;
}
