// Short numeric dates and relative day labels.

#include "l10n/date_labels.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QWidget>

using tavro::AppLocale;

TEST(FormatShortDate, UsesEachLanguagesNumericPatternWithFullYear) {
  const QDate date(2026, 3, 7);
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"en", "3/7/2026"},   {"de", "7.3.2026"},     {"cs", "7. 3. 2026"}, {"hu", "2026. 03. 07."},
      {"ja", "2026/3/7"},   {"zh", "2026/3/7"},     {"ko", "2026. 3. 7."}, {"nl", "7-3-2026"},
      {"fr", "07/03/2026"}, {"ru", "07.03.2026"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tavro::formatShortDate(QString::fromLatin1(c.locale), date), QString::fromUtf8(c.expected)) << c.locale;
  // Every interface language has date data: the full year is written.
  for (const AppLocale& l : tavro::supportedLocales()) {
    const QString text = tavro::formatShortDate(l.languageCode, QDate(2026, 12, 17));
    EXPECT_TRUE(text.contains("2026") || text.contains(QStringLiteral("२०२६"))) << l.languageCode.toStdString() << ": " << text.toStdString();
  }
}

TEST(FormatShortDate, WritesTheDateTheValueHolds) {
  QWidget root;
  auto* page = new QWidget(&root);
  auto* scope = new tavro::LocalizationScope(&root, AppLocale{"en", {}, {}});
  // Late evening far east of UTC: the calendar date stays as given.
  const QDateTime late(QDate(2026, 3, 7), QTime(23, 45), QTimeZone(14 * 3600));
  EXPECT_EQ(tavro::formatShortDate(page, late), "3/7/2026");
  const QDateTime early(QDate(2026, 3, 7), QTime(0, 5), QTimeZone(-12 * 3600));
  EXPECT_EQ(tavro::formatShortDate(page, early), "3/7/2026");
  // The language is read on every call.
  scope->setLocale(AppLocale{"de", {}, {}});
  EXPECT_EQ(tavro::formatShortDate(page, late), "7.3.2026");
  // Old dates use the same (proleptic Gregorian) calendar as QDate.
  EXPECT_EQ(tavro::formatShortDate(QStringLiteral("en"), QDate(1500, 3, 1)), "3/1/1500");
}

TEST(RelativeDayLabel, PicksTheTextByDayOffset) {
  QWidget root;
  auto* scope = new tavro::LocalizationScope(&root, AppLocale{"en", {}, {}});
  const std::pair<qint64, const char*> cases[] = {
      {0, "today"}, {-1, "yesterday"}, {1, "tomorrow"}, {-2, "2 d ago"}, {2, "in 2 d"}, {-400, "400 d ago"},
      {365, "in 365 d"},
  };
  for (const auto& [days, expected] : cases) EXPECT_EQ(tavro::relativeDayLabel(&root, days), expected) << days;
  scope->setLocale(AppLocale{"de", {}, {}});
  EXPECT_EQ(tavro::relativeDayLabel(&root, -3), "vor 3 T.");
}
