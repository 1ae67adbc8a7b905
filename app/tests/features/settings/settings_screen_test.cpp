// The settings page over the real core on a temporary data folder: the nine
// cards, the language chips and the live language switch, the TMDB key, the
// switches across restarts, the performance rows, the copied diagnostics, the
// slots and focus.
#include "bridge/core_lib.h"
#include "features/settings/settings_blocks.h"
#include "l10n/languages.h"
#include "settings_rig.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// The tests share one core and one data folder, so a value stored by one test is still there for
// the next. Tests therefore store what they depend on first, or put changed settings back at the
// end.
class SettingsOnRealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to be set before init(), which loads the library, and the core can open its data folder
    // only after that.
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir removes the folder from disk, which is why it is a pointer and
    // not a plain static object.
    delete dataDir_;
    dataDir_ = nullptr;
  }
  // Reads the core directly and blocks for the answer, so a check sees what was really stored and
  // not what a service or the page remembers.
  static std::optional<QString> stored(const QString &key) { return waitFor(TavroCore::settingsGet(key)); }
  static void store(const QString &key, const QString &value) { waitFor(TavroCore::settingsSet(key, value)); }

  static QTemporaryDir *dataDir_;
};
QTemporaryDir *SettingsOnRealCore::dataDir_ = nullptr;

QStringList sectionTitles(const SettingsScreen *screen) {
  QStringList out;
  for (const settings::Section *section : screen->sections()) out.append(section->title());
  return out;
}

void press(int key) { testing::sendKey(key); }

TEST_F(SettingsOnRealCore, NineCardsInOrderAndTheLanguageChips) {
  SettingsRig rig;
  ASSERT_TRUE(rig.screen);
  EXPECT_EQ(sectionTitles(rig.screen),
            QStringList({"Language", "Sync across devices", "Remote & handoff", "Integrations", "Playback",
                         "Home shelves", "Performance", "Storage", "About"}));
  EXPECT_EQ(rig.screen->pageTitle()->text(), "Settings");
  for (const settings::Section *section : rig.screen->sections()) EXPECT_TRUE(section->isVisible());

  const auto &chips = rig.screen->languageChips();
  // "System" and the 26 languages of the table.
  ASSERT_EQ(chips.size(), 27u);
  QStringList codes;
  for (const auto *chip : chips) codes.append(chip->code());
  // Built from the language table, so the chips must keep its order, with "system" in front.
  QStringList expected{"system"};
  for (const LanguageName &name : languageNames()) expected.append(name.code);
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(chips[0]->text(), "System");
  EXPECT_EQ(chips[1]->text(), languageNames().front().name);
  // Nothing stored: the service says "en", so English is chosen, not System.
  EXPECT_FALSE(chips[0]->isSelected());
  EXPECT_TRUE(chips[1]->isSelected());
  for (std::size_t i = 2; i < chips.size(); ++i) EXPECT_FALSE(chips[i]->isSelected()) << chips[i]->code().toStdString();
}

TEST_F(SettingsOnRealCore, ChoosingDeutschStoresTheCodeAndTurnsThePageGerman) {
  SettingsRig rig;
  // Each chip's object name is "chip:" and its language code.
  settings::ChoiceChip *deutsch = rig.screen->findChild<settings::ChoiceChip *>("chip:de");
  ASSERT_TRUE(deutsch);
  EXPECT_EQ(deutsch->text(), "Deutsch");
  testing::click(deutsch);
  ASSERT_TRUE(waitUntil([] { return stored("ui.locale") == QString("de"); }));
  // The expected texts come from the German localization itself, so a reworded translation does
  // not break this test.
  const auto german = createAppLocalizations(u"de");
  EXPECT_EQ(rig.screen->pageTitle()->text(), german->settings());
  // Without this, a German text that equals the English one would let the title check pass with no
  // switch at all.
  EXPECT_NE(german->settings(), "Settings");
  EXPECT_EQ(sectionTitles(rig.screen).front(), german->language());
  EXPECT_EQ(sectionTitles(rig.screen).back(), german->sectionAbout());
  EXPECT_EQ(rig.screen->languageChips().front()->text(), german->languageSystem());
  EXPECT_EQ(rig.screen->copyDiagnosticsButton()->text(), german->copyDiagnostics());
  EXPECT_TRUE(deutsch->isSelected());
  EXPECT_FALSE(rig.screen->languageChips()[1]->isSelected());
  // And back, so later pages start in English.
  testing::click(rig.screen->languageChips()[1]);
  ASSERT_TRUE(waitUntil([] { return stored("ui.locale") == QString("en"); }));
  EXPECT_EQ(rig.screen->pageTitle()->text(), "Settings");
}

TEST_F(SettingsOnRealCore, TmdbSaveTrimsStoresAndToastsSaved) {
  struct Case {
    QString typed;
    // Trimming covers the no-break space as well as blanks and tabs. A text of blanks alone is
    // stored as an empty text, and that too counts as saved.
    QString stored;
  } cases[] = {{"  abc123  ", "abc123"}, {"\u00A0key\t", "key"}, {"     ", ""}, {"", ""}};
  for (const Case &c : cases) {
    // A known old value, so a save that wrote nothing would show in the last check.
    store("tmdb.apiKey", "previous");
    SettingsRig rig;
    QLineEdit *field = rig.screen->tmdbField();
    // The page's own read has to finish first, so that it cannot mix with the text set below.
    ASSERT_TRUE(waitUntil([&] { return field->text() == "previous"; }));
    EXPECT_FALSE(rig.screen->tmdbTile()->isExpanded());
    rig.screen->tmdbTile()->header()->activate();
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(c.typed);
    rig.screen->tmdbSaveButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return rig.messenger->currentText() == "Saved"; })) << c.typed.toStdString();
    EXPECT_EQ(stored("tmdb.apiKey"), c.stored) << c.typed.toStdString();
  }
}

TEST_F(SettingsOnRealCore, AnimeBridgeSwitchShowsTheStoredRuleAndHoldsAcrossRestarts) {
  struct Case {
    QString stored;
    // The stored text is trimmed but its case counts: " off " is off, while "Off" is an unknown
    // word and so on.
    bool shown;
  } cases[] = {{" off ", false}, {"off", false}, {"0", false}, {"false", false}, {"Off", true},
               {"no", true},     {"1", true},    {"", true},   {"\u00A0false", false}};
  for (const Case &c : cases) {
    store("animeBridge.enabled", c.stored);
    SettingsRig rig;
    settings::CoreSwitchTile *tile = rig.screen->animeBridgeTile();
    // Before the read answers, shown() gives the default on, and the rows that expect true would
    // pass without anything being read.
    ASSERT_TRUE(waitUntil([&] { return tile->value().has_value(); }));
    EXPECT_EQ(tile->shown(), c.shown) << "\"" << c.stored.toStdString() << "\"";
    EXPECT_EQ(tile->row()->toggled(), c.shown);
  }
  // Flipped off, a new visit (a restart reads the same store) shows it off.
  store("animeBridge.enabled", "1");
  {
    // The block ends the first page's life before the next one opens, as a restart would.
    SettingsRig rig;
    settings::CoreSwitchTile *tile = rig.screen->animeBridgeTile();
    ASSERT_TRUE(waitUntil([&] { return tile->value().has_value(); }));
    testing::click(tile->row());
    EXPECT_FALSE(tile->shown());
    // The store must have the value before the next page reads it.
    ASSERT_TRUE(waitUntil([] { return stored("animeBridge.enabled") == QString("0"); }));
  }
  SettingsRig again;
  ASSERT_TRUE(waitUntil([&] { return again.screen->animeBridgeTile()->value().has_value(); }));
  EXPECT_FALSE(again.screen->animeBridgeTile()->shown());
}

TEST_F(SettingsOnRealCore, EffectSwitchesStoreTheirFlagsAndComeBackAfterALoad) {
  // A static member: it outlives the rigs, so it is reset here and again before the second page.
  SettingsService::reduceEffects = false;
  {
    SettingsRig rig;
    EXPECT_FALSE(rig.screen->reduceEffectsRow()->isOn());
    EXPECT_FALSE(rig.screen->frameOverlayRow()->isOn());
    rig.screen->reduceEffectsRow()->activate();
    rig.screen->frameOverlayRow()->activate();
    // The services change at once; the store follows later, hence the wait below.
    EXPECT_TRUE(SettingsService::reduceEffects);
    EXPECT_TRUE(rig.settings->perfOverlay());
    ASSERT_TRUE(waitUntil([] {
      return stored("ui.reduceEffects") == QString("1") && stored("ui.perfOverlay") == QString("1");
    }));
  }
  // A restart: a fresh service loads the store, a fresh page shows it.
  SettingsService::reduceEffects = false;
  SettingsRig rig;
  // The rig never loads the service by itself. Until load() is done, it holds its defaults
  // whatever is stored.
  waitFor(rig.settings->load());
  // The page was already open during the load, so its rows must have followed the service.
  EXPECT_TRUE(rig.screen->reduceEffectsRow()->isOn());
  EXPECT_TRUE(rig.screen->frameOverlayRow()->isOn());
  // Switched off again, which also tests the way back and leaves "0" for the tests after this one.
  rig.screen->reduceEffectsRow()->activate();
  rig.screen->frameOverlayRow()->activate();
  ASSERT_TRUE(waitUntil([] {
    return stored("ui.reduceEffects") == QString("0") && stored("ui.perfOverlay") == QString("0");
  }));
  EXPECT_FALSE(SettingsService::reduceEffects);
}

TEST_F(SettingsOnRealCore, PerformanceRows) {
  store("perf.lastTtffMs", "850");
  SettingsRig rig;
  const QString dash = QStringLiteral("\u2014");
  // This launch's cold start: none yet, then 0 and 1 ms.
  EXPECT_EQ(rig.screen->coldStartRow()->value(), dash);
  // Zero counts as not measured, so the row keeps its dash; 1 is the smallest time shown.
  rig.settings->setColdStartMs(0);
  EXPECT_EQ(rig.screen->coldStartRow()->value(), dash);
  rig.settings->setColdStartMs(1);
  EXPECT_EQ(rig.screen->coldStartRow()->value(), "1 ms");
  rig.settings->setColdStartMs(1234);
  EXPECT_EQ(rig.screen->coldStartRow()->value(), "1234 ms");
  EXPECT_EQ(rig.screen->coldStartRow()->title(), createAppLocalizations(u"en")->coldStartLabel());
  // Never written here; written by the player.
  ASSERT_TRUE(waitUntil([&] { return rig.screen->ttffRow()->value() == "850 ms"; }));
  // Needs a store without perf.lastBoardPaintMs. CopyDiagnosticsExactText writes that key, so it
  // has to stay after this test.
  EXPECT_EQ(rig.screen->boardPaintRow()->value(), dash);
  // A time written while the page shows appears with the next notification.
  store("perf.lastBoardPaintMs", "42");
  // The number does not matter: any change makes the service notify, and the page then reads the
  // stored times again.
  rig.settings->setColdStartMs(5);
  EXPECT_TRUE(waitUntil([&] { return rig.screen->boardPaintRow()->value() == "42 ms"; }));
}

TEST_F(SettingsOnRealCore, CopyDiagnosticsExactText) {
  store("perf.lastColdStartMs", "1234");
  store("perf.lastBoardPaintMs", "56");
  store("perf.lastTtffMs", "789");
  // The three states of an add-on: worked, failed and not known. The failed one's name has markup
  // and a line break, to show what the copied text does with them.
  const QList<AddonView> three{testing::addonNamed("Cinemeta", true),
                               testing::addonNamed("Broken <b>one</b>\nsecond line", false),
                               testing::addonNamed("Fresh", std::nullopt)};
  SettingsRig rig({}, testing::coreSettingsOps(), three);
  rig.screen->copyDiagnosticsButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return rig.copied.size() == 1; }));
  const QString os = settings::operatingSystemLine();
  EXPECT_TRUE(os.startsWith("linux "));
  // Only the failed add-on gets a line. Its line break becomes a space, so one add-on stays on one
  // line, and the markup is kept as plain characters.
  EXPECT_EQ(rig.copied[0], "Tavro 9.8.7\n"
                           "OS: " + os + "\n"
                           "perf.lastColdStartMs: 1234\n"
                           "perf.lastBoardPaintMs: 56\n"
                           "perf.lastTtffMs: 789\n"
                           "addons: 3 installed\n"
                           "  failing: Broken <b>one</b> second line\n");
  EXPECT_TRUE(waitUntil([&] { return rig.messenger->currentText() == "Copied"; }));

  // Without the failed add-on the text ends after the count: an add-on whose state is not known is
  // not listed as failing.
  SettingsRig healthy({}, testing::coreSettingsOps(), {three[0], three[2]});
  healthy.screen->copyDiagnosticsButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return healthy.copied.size() == 1; }));
  // The times are still those stored above, as both rigs read the same core.
  EXPECT_TRUE(healthy.copied[0].endsWith("perf.lastTtffMs: 789\naddons: 2 installed\n"))
      << healthy.copied[0].toStdString();
}

TEST_F(SettingsOnRealCore, AClipboardThatRefusesGetsNoCopiedToast) {
  SettingsRig rig([](SettingsScreenOps &ops) { ops.copyText = [](const QString &) { return false; }; });
  // Calls the copy directly instead of through the button, to have a future to wait for. The check
  // for no toast then runs after the copy has ended, not before it.
  const Future<void> copy = rig.screen->copyDiagnostics();
  waitFor(copy);
  QApplication::processEvents();
  EXPECT_TRUE(rig.messenger->currentText().isEmpty());
}

TEST_F(SettingsOnRealCore, AboutRowButtonsAndLicences) {
  SettingsRig rig;
  EXPECT_EQ(rig.screen->versionRow()->text(), "Tavro 9.8.7");
  EXPECT_EQ(rig.screen->copyDiagnosticsButton()->text(), "Copy diagnostics");
  EXPECT_EQ(rig.screen->diagnosticsButton()->text(), "Diagnostics");
  EXPECT_EQ(rig.screen->licencesButton()->text(), "Licenses");
  rig.screen->diagnosticsButton()->activate();
  // The rig notes the location without going there, so the settings page stays open for the steps
  // below.
  EXPECT_EQ(rig.pushed, QStringList{"/diagnostics"});

  rig.screen->licencesButton()->activate();
  auto *layer = ui::ModalLayer::find(&rig.window);
  ASSERT_TRUE(layer && layer->top());
  // The list opens in the window's modal layer, not inside the page, so its tiles are looked up
  // from the layer's top entry.
  QWidget *view = layer->top()->content();
  QStringList titles;
  for (auto *tile : view->findChildren<settings::QuietTile *>("licence")) titles.append(tile->header()->title());
  // Names that must be there; further entries in the list are allowed.
  for (const char *name : {"Qt 6", "libcurl", "SQLite", "libsodium", "libqrencode", "ICU"}) {
    EXPECT_TRUE(titles.contains(name)) << name;
  }
  EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const QString &t) { return t.contains("nlohmann"); }));
  // Each notice is the real file, read when its tile opens.
  for (auto *tile : view->findChildren<settings::QuietTile *>("licence")) {
    // The text widget is looked up only after the tile is opened, since the notice is read at that
    // moment.
    tile->header()->activate();
    auto *text = qobject_cast<QPlainTextEdit *>(tile->child());
    ASSERT_TRUE(text);
    EXPECT_GT(text->toPlainText().size(), 200) << tile->header()->title().toStdString();
    EXPECT_TRUE(text->toPlainText().contains("Copyright", Qt::CaseInsensitive)) << tile->header()->title().toStdString();
  }
  auto *close = view->findChild<ui::TvButton *>("licencesClose");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->text(), "Close");
  close->activate();
  EXPECT_TRUE(waitUntil([&] { return !layer->top(); }));
  // Escape closes it from wherever focus is inside.
  rig.screen->licencesButton()->activate();
  ASSERT_TRUE(layer->top());
  QWidget *header = layer->top()->content()->findChild<settings::QuietTile *>("licence")->header();
  // Puts focus on a tile rather than the close button, to show that Escape works from there too.
  header->setFocus();
  ASSERT_TRUE(waitUntil([&] { return header->hasFocus(); }));
  press(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !layer->top(); }));
  // Focus is back on the button that opened the list.
  EXPECT_TRUE(waitUntil([&] { return rig.screen->licencesButton()->hasFocus(); }));
}

TEST_F(SettingsOnRealCore, SlotsStayEmptyAndTheStorePackageHasNoUpdateBlock) {
  // Counts the blocks made in both rigs. The lambda holds a reference to it, so it is declared
  // outside their scopes.
  int built = 0;
  auto block = [&built](SettingsScreen &) -> QWidget * {
    ++built;
    return new QLabel("block");
  };
  {
    SettingsRig rig([&](SettingsScreenOps &ops) {
      // In a store package the update block is not even built: of the two blocks given, only Sync
      // is made, so the count is 1.
      ops.storePackage = [] { return true; };
      // An empty host name falls back to the system's name, which gives "Tavro - linux".
      ops.hostName = [] { return QString(); };
      ops.blocks[SettingsSlot::Update] = block;
      ops.blocks[SettingsSlot::Sync] = block;
    });
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(rig.screen->slot(SettingsSlot::Update)->isVisible());
    EXPECT_TRUE(rig.screen->slot(SettingsSlot::Sync)->isVisible());
    // Leaving out the update block must not take the buttons of the About card with it.
    for (ui::TvButton *button : {rig.screen->copyDiagnosticsButton(), rig.screen->diagnosticsButton(),
                                 rig.screen->licencesButton()}) {
      EXPECT_TRUE(button->isVisible());
    }
    EXPECT_EQ(rig.screen->remoteDeviceName(), "Tavro - linux");
    // Empty slots show nothing at all.
    for (SettingsSlot slot : {SettingsSlot::Remote, SettingsSlot::Trakt, SettingsSlot::AudioLanguages,
                              SettingsSlot::SubtitleLanguages, SettingsSlot::HomeShelves, SettingsSlot::Storage}) {
      // The slot itself exists even when nothing fills it; it is only hidden.
      ASSERT_TRUE(rig.screen->slot(slot));
      EXPECT_FALSE(rig.screen->slot(slot)->isVisible());
    }
  }
  SettingsRig rig([&](SettingsScreenOps &ops) {
    ops.hostName = [] { return QStringLiteral("den-pc"); };
    ops.blocks[SettingsSlot::Update] = block;
  });
  // The rig's default is no store package, so Update is built this time and the count goes from 1
  // to 2.
  EXPECT_EQ(built, 2);
  EXPECT_TRUE(rig.screen->slot(SettingsSlot::Update)->isVisible());
  EXPECT_EQ(rig.screen->remoteDeviceName(), "Tavro - den-pc");
  // A name of blanks alone counts as empty.
  EXPECT_EQ(settings::settingsDeviceLabel(" "), "linux");
}

TEST_F(SettingsOnRealCore, TypingSurvivesNotifications) {
  SettingsRig rig;
  rig.screen->tmdbTile()->header()->activate();
  QLineEdit *field = rig.screen->tmdbField();
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  testing::typeText("abcdef");
  // In the middle of the text on purpose: if a notification set the text again, the cursor would
  // jump to the end.
  field->setCursorPosition(3);
  for (int i = 0; i < 5; ++i) {
    // A different number each round, 10 to 14, so the service has a real change to report every
    // time.
    rig.settings->setColdStartMs(10 + i);
    QApplication::processEvents();
  }
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->cursorPosition(), 3);
  EXPECT_EQ(field->text(), "abcdef");
  // Typed at position 3, between "abc" and "def", which shows that the field still takes keys
  // where the cursor was.
  testing::typeText("X");
  EXPECT_EQ(field->text(), "abcXdef");
}

// Gives each widget a readable name, so a wrong order shows as a list of names and not of
// pointers. The class name stands in where no object name is set.
QString nameOf(const QWidget *w) {
  if (!w) return "none";
  if (auto *chip = qobject_cast<const settings::ChoiceChip *>(w)) return "chip:" + chip->code();
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

TEST_F(SettingsOnRealCore, ArrowKeysReachEveryControlInOrder) {
  SettingsRig rig;
  SettingsScreen *screen = rig.screen;
  // The key field and its save button can be reached only while the tile is open.
  screen->tmdbTile()->setExpanded(true);
  QApplication::processEvents();
  // The page takes focus on the chosen language when it shows.
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == screen->languageChips()[1]; }));
  // From English one step left to "System", so the walk starts at the first chip.
  press(Qt::Key_Left);
  // Reading order by keys alone: Right along a row, Left back to its start
  // (Left at a row's start goes on to the rail: stop before it), Down.
  QList<QWidget *> visited{QApplication::focusWidget()};
  auto note = [&] {
    // Only the first visit counts: the way back along a row passes the same controls again.
    if (!visited.contains(QApplication::focusWidget())) visited.append(QApplication::focusWidget());
  };
  // The limits only stop a walk that runs in circles; normally the breaks below end each loop.
  for (int row = 0; row < 30; ++row) {
    for (int i = 0; i < 30; ++i) {
      QWidget *at = QApplication::focusWidget();
      press(Qt::Key_Right);
      note();
      // Focus that did not move means the end of the row.
      if (QApplication::focusWidget() == at) break;
    }
    for (int i = 0; i < 30; ++i) {
      QWidget *at = QApplication::focusWidget();
      press(Qt::Key_Left);
      // Left at the start of a row leaves the page for the rail. Focus is put back on the control
      // it came from, so the next check sees no movement and ends the loop.
      if (!screen->isAncestorOf(QApplication::focusWidget())) at->setFocus();
      note();
      if (QApplication::focusWidget() == at) break;
    }
    QWidget *rowStart = QApplication::focusWidget();
    press(Qt::Key_Down);
    note();
    // Down ends the walk when it finds nothing below or leaves the page.
    if (QApplication::focusWidget() == rowStart || !screen->isAncestorOf(QApplication::focusWidget())) break;
  }
  QList<QWidget *> expected;
  for (auto *chip : screen->languageChips()) expected.append(chip);
  // The last three run from right to left: Down reaches the licences button first, Right finds
  // nothing more, and Left then passes the other two.
  expected << screen->tmdbTile()->header() << screen->tmdbField() << screen->tmdbSaveButton()
           << screen->animeBridgeTile()->row() << screen->reduceEffectsRow() << screen->frameOverlayRow()
           // Down from a full-width row lands on the button nearest its centre.
           << screen->licencesButton() << screen->diagnosticsButton() << screen->copyDiagnosticsButton();
  QStringList got, want;
  for (QWidget *w : visited) got.append(nameOf(w));
  for (QWidget *w : expected) want.append(nameOf(w));
  // Compared as joined text, so a failure prints both orders in full.
  EXPECT_EQ(got.join(" ").toStdString(), want.join(" ").toStdString());
  // Each control scrolled into view as it took focus: the last one shows.
  const QRect shown = screen->copyDiagnosticsButton()->rect().translated(
      screen->copyDiagnosticsButton()->mapTo(screen->scrollView()->viewport(), QPoint()));
  // The button's rectangle is in the viewport's coordinates here, and it must lie wholly inside,
  // not just touch the edge.
  EXPECT_TRUE(screen->scrollView()->viewport()->rect().contains(shown));
  // And back up the page to the chips.
  for (int i = 0; i < 12 && !qobject_cast<settings::ChoiceChip *>(QApplication::focusWidget()); ++i) {
    // Stops at the first chip reached, whichever it is; the limit of 12 leaves room for the rows
    // between the last button and the chips.
    press(Qt::Key_Up);
  }
  EXPECT_TRUE(qobject_cast<settings::ChoiceChip *>(QApplication::focusWidget()));
}

}  // namespace
}  // namespace tavro
