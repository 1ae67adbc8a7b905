// The up-next card offscreen: its texts in the window's language, its buttons.
#include "app_localizations.h"
#include "features/next_episode/up_next_card.h"
#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace tavro::next_episode {
namespace {

// Places the card in a 1280 by 720 window and reads back its texts, geometry and signals. The
// localization scope is set on the window before the card is created, and the texts are checked
// again after a change of language.
TEST(UpNextCard, TextsButtonsAndPlace) {
  QWidget window;
  auto *scope = new LocalizationScope(&window, AppLocale::parse(u"en"));
  window.resize(1280, 720);
  auto *card = new UpNextCard(&window);
  window.show();
  // Lets pending show and layout events run before the geometry is read.
  QApplication::processEvents();
  card->setNext(1, 2, QStringLiteral("Episode 2"));
  card->setSeconds(9);
  EXPECT_EQ(card->countdownText(), QStringLiteral("UP NEXT · 9 s"));
  EXPECT_EQ(card->heading(), QStringLiteral("S1 · E2  Episode 2"));
  EXPECT_EQ(card->playNowButton()->text(), "Play now");
  EXPECT_EQ(card->cancelButton()->text(), "Cancel");
  EXPECT_EQ(card->width(), UpNextCard::kWidth);
  // The card sits at the bottom right, kRight and kBottom away from the window's edges.
  EXPECT_EQ(card->x() + card->width(), 1280 - UpNextCard::kRight);
  EXPECT_EQ(card->y() + card->height(), 720 - UpNextCard::kBottom);
  int plays = 0;
  int cancels = 0;
  QObject::connect(card, &UpNextCard::playNow, [&] { ++plays; });
  QObject::connect(card, &UpNextCard::cancelled, [&] { ++cancels; });
  card->playNowButton()->activate();
  card->cancelButton()->activate();
  EXPECT_EQ(plays, 1);
  EXPECT_EQ(cancels, 1);
  // Without season and episode the heading is the bare title.
  card->setNext(std::nullopt, std::nullopt, QStringLiteral("Special"));
  EXPECT_EQ(card->heading(), "Special");

  scope->setLocale(AppLocale::parse(u"de"));
  // Sent directly to the card, which must then take its texts from the new locale.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(card, &change);
  const auto de = lookupAppLocalizations(AppLocale::parse(u"de"));
  EXPECT_EQ(card->playNowButton()->text(), de->playNow());
  EXPECT_TRUE(card->countdownText().startsWith(de->upNext()));
}

}  // namespace
}  // namespace tavro::next_episode
