// The playback language fields and the home shelves editor in their slots of
// the settings page, over the real core on a temporary data folder: parsing,
// chips, the Add menu and what is stored; the shelves' order, drags by the
// handle, switches flipped at once against the real board service and SDK
// add-ons on loopback, and an install while the section shows.
#include "bridge/core_lib.h"
#include "features/settings/home_shelves_list.h"
#include "features/settings/language_preference_field.h"
#include "l10n/languages.h"
#include "sdk_peer.h"
#include "services/board_service.h"
#include "settings_rig.h"
#include "testing/prerequisite.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/theme/styled_text.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// ---- parsing, no window ----

TEST(LanguageCodes, ParseTable) {
  // The first row traced: the commas cut it into " EN ", " fr", an empty piece and " en ".
  // Trimming and lower-casing give en, fr, nothing and en again; the empty piece and the repeat
  // drop out, so en and fr remain in order of first appearance. Codes are not checked against the
  // known languages, which is why "x<b>" comes through as it is.
  const struct {
    QString text;
    QStringList codes;
  } cases[] = {
      {" EN , fr,, en ", {"en", "fr"}},
      {QString::fromUtf8("\uFEFFen"), {"en"}},
      {QString::fromUtf8("\u00A0ja\u2003,\ten\r\n"), {"ja", "en"}},
      {"pt-br, ja-jp, x<b>", {"pt-br", "ja-jp", "x<b>"}},
      {",, , ,", {}},
      {"", {}},
      {"de,DE,De", {"de"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(parseLanguageCodes(c.text), c.codes) << c.text.toStdString();
  }
  // The joined form puts a comma and one space between codes, and an empty list gives an empty
  // text, the same text that stands for "nothing chosen" in the store.
  EXPECT_EQ(joinLanguageCodes({"en", "fr", "de"}), "en, fr, de");
  EXPECT_EQ(joinLanguageCodes({}), "");
}

TEST(LanguageCodes, ALongTextWithManyRepeatsParses) {
  // Quadratic work would show as a hang guard here, not as a timing.
  QString text;
  // This makes 400000 codes: "en" 200000 times and c0 to c4999 forty times each, so nearly every
  // lookup for a repeat finds one.
  for (int i = 0; i < 200000; ++i) text += QStringLiteral("en, c%1, ").arg(i % 5000);
  const QStringList codes = parseLanguageCodes(text);
  // 5000 different c-codes plus "en" make 5001. The size is asserted first because front() needs a
  // list that is not empty.
  ASSERT_EQ(codes.size(), 5001);
  EXPECT_EQ(codes.front(), "en");
}

// ---- shelves order, no window ----

HomeCatalogView catalog(const QString &key, const QString &name = {}) {
  HomeCatalogView view;
  view.key = key;
  // Without a name the key doubles as the name, so a test can expect a row's title to equal its
  // key, as with "b1" in the drag test.
  view.name = name.isEmpty() ? key : name;
  return view;
}

// The catalogues are appended in the order given. That order is the "add-on order" the tests below
// fall back to for keys without a saved place.
AddonView addonWith(const QString &name, const QStringList &keys) {
  AddonView addon = testing::addonNamed(name, true);
  for (const QString &key : keys) addon.homeCatalogs.append(catalog(key));
  return addon;
}

QStringList keysOf(const std::vector<ShelfEntry> &entries) {
  QStringList out;
  for (const ShelfEntry &entry : entries) out.append(entry.catalog.key);
  return out;
}

TEST(ShelvesOrder, Table) {
  const QList<AddonView> addons{addonWith("A", {"a1", "a2", "a3"}), addonWith("B", {"b1", "b2"})};
  const struct {
    const char *what;
    QStringList saved;
    QStringList shown;
  } cases[] = {
      {"nothing saved: add-on order", {}, {"a1", "a2", "a3", "b1", "b2"}},
      {"saved order first", {"b2", "a3", "b1", "a1", "a2"}, {"b2", "a3", "b1", "a1", "a2"}},
      {"keys of removed add-ons are ignored", {"gone1", "b1", "gone2", "a2"}, {"b1", "a2", "a1", "a3", "b2"}},
      {"unordered keys after the ordered, in add-on order", {"b2"}, {"b2", "a1", "a2", "a3", "b1"}},
      {"a key listed twice ranks by its first place", {"b1", "a1", "b1", "a2"}, {"b1", "a1", "a2", "a3", "b2"}},
  };
  // The row with removed add-ons traced: the saved keys are gone1, b1, gone2, a2. No shelf has the
  // gone keys, so b1 and a2 lead, and the unranked a1, a3 and b2 follow as the add-ons list them.
  for (const auto &c : cases) {
    EXPECT_EQ(keysOf(orderShelves(addons, shelfRanks(c.saved))), c.shown) << c.what;
  }
  // Equal ranks (two add-ons offering the same key) keep the add-on order.
  const QList<AddonView> twice{addonWith("A", {"x", "y"}), addonWith("B", {"x"})};
  const std::vector<ShelfEntry> entries = orderShelves(twice, shelfRanks({"x"}));
  // Shelves with the same key are not merged: both x entries stay, ahead of y, which has no rank.
  // Hence three entries for two different keys.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].addonName, "A");
  EXPECT_EQ(entries[1].addonName, "B");
  EXPECT_EQ(entries[2].catalog.key, "y");
}

// ---- on the real core ----

class SlotsOnRealCore : public ::testing::Test {
 protected:
  // Runs once for all tests of this fixture. The library folder is set before the library is
  // loaded, and the core starts on the temporary folder last. The tests share this one store, so
  // what one test writes is still there for the next; a test that depends on a starting value has
  // to store it itself.
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  // Deleting the QTemporaryDir also removes the folder from disk, so this has to wait until the
  // last test has finished with the store.
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  // The optional keeps a key that was never stored apart from one stored as empty text. Clearing
  // the languages must give the second, so the tests compare with an optional holding "".
  static std::optional<QString> stored(const QString &key) { return waitFor(TavroCore::settingsGet(key)); }
  static void store(const QString &key, const QString &value) { waitFor(TavroCore::settingsSet(key, value)); }

  static QTemporaryDir *dataDir_;
};
QTemporaryDir *SlotsOnRealCore::dataDir_ = nullptr;

template <class T>
T *blockIn(SettingsRig &rig, SettingsSlot slot) {
  // The search starts at the slot's holder and not at the window, so a block put into the wrong
  // slot is not found. The result is null if the slot has no holder or the holder has no such
  // child; callers assert on it.
  QWidget *holder = rig.screen->slot(slot);
  return holder ? holder->findChild<T *>() : nullptr;
}

// The returned function keeps the bare board pointer, so the board must outlive the rig; the tests
// declare it before the rig for that reason. With no board the shelves slot gets no block, which
// is enough for the language tests.
std::function<void(SettingsScreenOps &)> withBlocks(BoardService *board = nullptr) {
  return [board](SettingsScreenOps &ops) {
    ops.blocks[SettingsSlot::AudioLanguages] = AudioLanguageField::block;
    ops.blocks[SettingsSlot::SubtitleLanguages] = SubtitleLanguageField::block;
    if (board) {
      ops.board = board;
      ops.blocks[SettingsSlot::HomeShelves] = HomeShelvesList::block;
    }
  };
}

QStringList chipLabels(const LanguagePreferenceField *field) {
  QStringList out;
  for (const LanguageChip *chip : field->chips()) out.append(chip->label());
  return out;
}

// Gives an empty text for a code that is not in the list. Unlisted codes such as "pt-br" show the
// code itself on their chip, so tests write those out instead of calling this.
QString nativeName(const QString &code) {
  for (const LanguageName &name : languageNames()) {
    if (name.code == code) return name.name;
  }
  return {};
}

ui::OptionsSheet *openSheet(QWidget &window) {
  ui::OptionsSheet *sheet = nullptr;
  // The lookup is repeated on every poll because the sheet may not exist yet when the caller gets
  // here. The pointer stays null if none turns up, so callers assert on it.
  waitUntil([&] {
    sheet = window.findChild<ui::OptionsSheet *>();
    return sheet && sheet->isVisible();
  });
  return sheet;
}

TEST_F(SlotsOnRealCore, ChipsTheAddMenuAndTheStoredText) {
  // The steps of this test build on each other, from no languages to typed, added and removed
  // ones, so the store has to start out empty.
  store("audio.langs", "");
  SettingsRig rig(withBlocks());
  auto *field = blockIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  ASSERT_TRUE(field);
  ASSERT_TRUE(blockIn<SubtitleLanguageField>(rig, SettingsSlot::SubtitleLanguages));
  EXPECT_EQ(field->labelText()->text(), "Audio languages");
  EXPECT_EQ(field->rawField()->placeholderText(), "ja, en");
  // Nothing chosen: "System" instead of chips.
  EXPECT_TRUE(field->chips().empty());
  EXPECT_TRUE(field->systemText()->isVisible());
  EXPECT_EQ(field->systemText()->text(), "System");
  EXPECT_FALSE(field->advancedTile()->isExpanded());

  // Typed into the raw field: stored as typed, trimmed at both ends only.
  field->advancedTile()->setExpanded(true);
  // typeText takes no target, so the raw field must have the focus before the typing starts.
  field->rawField()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->rawField()->hasFocus(); }));
  testing::typeText(" EN , fr,, en ");
  // The chips follow the typing at once, while the store is written later; that is why chips are
  // compared directly and stored values are waited for.
  EXPECT_EQ(chipLabels(field), QStringList({nativeName("en"), nativeName("fr")}));
  EXPECT_FALSE(field->systemText()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return stored("audio.langs") == std::optional<QString>("EN , fr,, en"); }));

  // The Add menu: chosen languages are checked and disabled; Deutsch is added.
  (void)field->openAddMenu();
  ui::OptionsSheet *sheet = openSheet(rig.window);
  ASSERT_TRUE(sheet);
  const auto &rows = sheet->rows();
  // Row i is matched with language i below, so the two lists must be equally long before either is
  // indexed.
  ASSERT_EQ(rows.size(), std::size_t(languageNames().size()));
  int deutsch = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QString code = languageNames().at(qsizetype(i)).code;
    const bool chosen = code == "en" || code == "fr";
    EXPECT_EQ(rows[i]->spec().label, languageNames().at(qsizetype(i)).name);
    EXPECT_EQ(rows[i]->spec().selected, chosen) << code.toStdString();
    EXPECT_EQ(rows[i]->isEnabled(), !chosen) << code.toStdString();
    if (code == "de") deutsch = int(i);
  }
  // -1 means "de" was not among the languages; it must be caught before the cast to an unsigned
  // index.
  ASSERT_GE(deutsch, 0);
  rows[std::size_t(deutsch)]->activate();
  // Choosing from the menu rewrites the text from the parsed codes: "EN , fr,, en" counts as en
  // and fr, de goes to the end, and the tidy joined form replaces what was typed.
  ASSERT_TRUE(waitUntil([&] { return stored("audio.langs") == std::optional<QString>("en, fr, de"); }));
  EXPECT_EQ(field->rawField()->text(), "en, fr, de");
  EXPECT_EQ(chipLabels(field), QStringList({nativeName("en"), nativeName("fr"), nativeName("de")}));

  // Removing chips down to none stores the empty text and shows "System".
  field->chips()[1]->setFocus();
  // Index 1 is fr in en, fr, de. Once it is gone de moves up to index 1, so the chips are fetched
  // anew after each removal and no old pointer is kept.
  field->chips()[1]->activate();
  EXPECT_EQ(chipLabels(field), QStringList({nativeName("en"), nativeName("de")}));
  // Focus moved to the chip now in the removed one's place.
  EXPECT_TRUE(field->chips()[1]->hasFocus());
  ASSERT_TRUE(waitUntil([&] { return stored("audio.langs") == std::optional<QString>("en, de"); }));
  // The later chip goes first, so index 0 still names the remaining one. With no chip left to take
  // the focus, it goes to the Add button.
  field->chips()[1]->activate();
  field->chips()[0]->activate();
  EXPECT_TRUE(field->chips().empty());
  EXPECT_TRUE(field->systemText()->isVisible());
  EXPECT_TRUE(field->addButton()->hasFocus());
  ASSERT_TRUE(waitUntil([&] { return stored("audio.langs") == std::optional<QString>(""); }));
}

// A paste: the whole text at once, as the user's own edit.
void paste(QLineEdit *field, const QString &text) {
  field->setText(text);
  // QLineEdit sends textEdited for the user's edits but not for setText, so the signal is sent by
  // hand to make this count as an edit.
  emit field->textEdited(text);
}

TEST_F(SlotsOnRealCore, UnknownCodesBomAndEmptyLists) {
  SettingsRig rig(withBlocks());
  auto *field = blockIn<SubtitleLanguageField>(rig, SettingsSlot::SubtitleLanguages);
  ASSERT_TRUE(field);
  field->advancedTile()->setExpanded(true);
  field->rawField()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->rawField()->hasFocus(); }));
  // A text with codes is stored without the leading byte order mark. One made of separators alone
  // is stored as empty text and not as ", ,,", so it reads as "nothing chosen". That case comes
  // last, after a stored list, so the wait for "" proves that a write took place.
  const struct {
    QString typed;  // pasted
    QStringList chips;
    QString stored;
  } cases[] = {
      {QString::fromUtf8("\uFEFFen"), {nativeName("en")}, "en"},
      {"pt-br, ja-jp, x<b>", {"pt-br", "ja-jp", "x<b>"}, "pt-br, ja-jp, x<b>"},
      {" , ,, ", {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    paste(field->rawField(), c.typed);
    EXPECT_EQ(chipLabels(field), c.chips);
    EXPECT_EQ(field->systemText()->isVisible(), c.chips.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return stored("sub.langs") == std::optional<QString>(c.stored); }));
  }
}

TEST_F(SlotsOnRealCore, TheStoredListFillsTheFieldAtOpen) {
  // Both values must be in the store before the rig is built, since the fields read them as the
  // page opens. The reading finishes later, hence the wait for the chips.
  store("audio.langs", "ja, en");
  store("sub.langs", "pt-br");
  SettingsRig rig(withBlocks());
  auto *audio = blockIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  auto *subs = blockIn<SubtitleLanguageField>(rig, SettingsSlot::SubtitleLanguages);
  ASSERT_TRUE(audio && subs);
  ASSERT_TRUE(waitUntil([&] { return audio->chips().size() == 2 && subs->chips().size() == 1; }));
  EXPECT_EQ(chipLabels(audio), QStringList({nativeName("ja"), nativeName("en")}));
  EXPECT_EQ(chipLabels(subs), QStringList({"pt-br"}));
  EXPECT_EQ(audio->rawField()->text(), "ja, en");
  // Reading is not editing: nothing was stored.
  EXPECT_FALSE(audio->edited());
}

TEST_F(SlotsOnRealCore, FieldTextsFollowTheLanguage) {
  SettingsRig rig(withBlocks());
  auto *field = blockIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  ASSERT_TRUE(field);
  waitFor(rig.settings->setLocale("de"));
  ASSERT_TRUE(waitUntil([&] { return field->addButton()->text() == L10nX::t(field).add(); }));
  // The text checks compare the field with the catalogue looked up through the same field, which
  // would also agree in English. The locale name here and the "not equal" check below prove that
  // the language has changed.
  EXPECT_EQ(L10nX::t(field).localeName(), "de");
  EXPECT_EQ(field->labelText()->text(), L10nX::t(field).audioLangsLabel());
  EXPECT_NE(field->labelText()->text(), "Audio languages");
  // The core is shared by the whole suite and other tests expect English texts such as "System",
  // so the language is set back.
  waitFor(rig.settings->setLocale("en"));
}

// ---- the shelves editor ----

void sendMouse(QWidget *to, QEvent::Type type, const QPointF &global, Qt::MouseButtons buttons) {
  const QPointF local = to->mapFromGlobal(global);
  // Qt's convention for mouse events: a move names no button as its cause, while the held buttons
  // are passed separately. A release therefore names the left button but reports none as held.
  QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(to, &event);
}

// Presses the handle of row `from` and lets go over the middle of row `to`.
void dragRow(HomeShelvesList *list, int from, int to) {
  // All events go to the handle, even when the pointer is over other rows, as Qt does for a real
  // press until the button is released.
  QWidget *handle = list->tiles()[std::size_t(from)]->handle();
  const QPointF start = handle->mapToGlobal(QRectF(handle->rect()).center());
  const QWidget *target = list->tiles()[std::size_t(to)];
  // The end point is worked out before the press, because rows may shift during the drag and the
  // target's middle would move with them.
  const QPointF end = target->mapToGlobal(QRectF(target->rect()).center());
  sendMouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
  sendMouse(handle, QEvent::MouseMove, (start + end) / 2, Qt::LeftButton);
  sendMouse(handle, QEvent::MouseMove, end, Qt::LeftButton);
  sendMouse(handle, QEvent::MouseButtonRelease, end, Qt::NoButton);
  QApplication::processEvents();
}

// Writes the compact form the store is compared with character by character: a1 and b2 give
// ["a1","b2"], and no keys give []. Keys go in unescaped, so this suits keys without quotes or
// backslashes.
QString orderJson(const QStringList &keys) {
  QString out = "[";
  for (int i = 0; i < keys.size(); ++i) out += (i ? ",\"" : "\"") + keys[i] + "\"";
  return out + "]";
}

TEST_F(SlotsOnRealCore, DragsEndWhereDroppedAndStoreTheShownKeys) {
  // Of the four saved entries, "gone" matches no shelf and 7 is not a text. That leaves b1 and a2
  // in front and a1, a3, b2 behind them in add-on order.
  store("board.order", R"(["gone", "b1", 7, "a2"])");
  store("board.hiddenCatalogs", "[]");
  BoardService board;
  const QList<AddonView> addons{addonWith("A", {"a1", "a2", "a3"}), addonWith("B", {"b1", "b2"})};
  SettingsRig rig(withBlocks(&board), testing::coreSettingsOps(), addons);
  auto *list = blockIn<HomeShelvesList>(rig, SettingsSlot::HomeShelves);
  ASSERT_TRUE(list);
  // Before the first load completes: "…", though the add-ons are known.
  EXPECT_FALSE(list->loaded());
  EXPECT_EQ(list->message()->text(), QString::fromUtf8("\u2026"));
  EXPECT_TRUE(list->tiles().empty());
  ASSERT_TRUE(waitUntil([&] { return list->loaded(); }));
  EXPECT_FALSE(list->message()->isVisible());
  ASSERT_EQ(list->shownKeys(), QStringList({"b1", "a2", "a1", "a3", "b2"}));
  EXPECT_EQ(list->tiles()[0]->title(), "b1");
  EXPECT_EQ(list->tiles()[0]->subtitle(), QString::fromUtf8("B \u00B7 movie"));
  for (const ShelfTile *tile : list->tiles()) EXPECT_TRUE(tile->isOn());

  // The drags run one after another, each starting from the order the one before left. Dragging 0
  // to 4 takes b1 from the front to the end and 4 to 0 brings it back; 1 to 3 moves a2 behind a3
  // and 3 to 1 undoes that. The dropped row takes the target's index and the rows between move by
  // one.
  const struct {
    const char *what;
    int from;
    int to;
    QStringList shown;
  } drags[] = {
      {"first to last", 0, 4, {"a2", "a1", "a3", "b2", "b1"}},
      {"last to first", 4, 0, {"b1", "a2", "a1", "a3", "b2"}},
      {"middle down", 1, 3, {"b1", "a1", "a3", "a2", "b2"}},
      {"middle up", 3, 1, {"b1", "a2", "a1", "a3", "b2"}},
  };
  for (const auto &d : drags) {
    SCOPED_TRACE(d.what);
    ShelfTile *moved = list->tiles()[std::size_t(d.from)];
    moved->setFocus();
    dragRow(list, d.from, d.to);
    EXPECT_EQ(list->shownKeys(), d.shown);
    // The same row widget, still focused, now in its new place.
    EXPECT_EQ(list->tiles()[std::size_t(d.to)], moved);
    EXPECT_TRUE(moved->hasFocus());
    // Exactly the keys shown: the removed add-on's key and the number are gone.
    ASSERT_TRUE(waitUntil([&] { return stored("board.order") == std::optional<QString>(orderJson(d.shown)); }));
    // The board service must hold the new order as well, since the home board is built from it and
    // not from the editor.
    EXPECT_EQ(board.order(), d.shown);
  }
  // A drop in place changes nothing; the handle never flips the switch.
  dragRow(list, 2, 2);
  EXPECT_EQ(list->shownKeys(), drags[3].shown);
  for (const ShelfTile *tile : list->tiles()) EXPECT_TRUE(tile->isOn());
}

TEST_F(SlotsOnRealCore, WithoutHomeCataloguesTheSectionSaysSo) {
  BoardService board;
  SettingsRig rig(withBlocks(&board), testing::coreSettingsOps(), {testing::addonNamed("Streams", true)});
  auto *list = blockIn<HomeShelvesList>(rig, SettingsSlot::HomeShelves);
  ASSERT_TRUE(list);
  // Until loading is done the message is "…", so the text for an empty section can be checked only
  // after this wait.
  ASSERT_TRUE(waitUntil([&] { return list->loaded(); }));
  EXPECT_TRUE(list->tiles().empty());
  EXPECT_TRUE(list->message()->isVisible());
  EXPECT_EQ(list->message()->text(), L10nX::t(list).emptyBoardBody());
}

// These are the rows the home board shows now. A hidden shelf is missing here but keeps its row in
// the editor, so the tests check both lists.
QStringList boardKeys(const BoardService &board) {
  QStringList keys;
  for (const CatalogRow &row : board.rows()) keys.append(row.key);
  return keys;
}

TEST_F(SlotsOnRealCore, FiveSwitchesAtOnceAreAllKeptAndAnInstallShowsAtOnce) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  store("board.order", "[]");
  store("board.hiddenCatalogs", "[]");
  SdkPeer main("main");
  // The peers are all started in the same "many" mode; the variable, changed before each start, is
  // what gives them different names. It is unset afterwards so that later peers do not take over
  // the last name.
  qputenv("PEER_NAME", "alpha");
  SdkPeer alpha("many");
  qputenv("PEER_NAME", "beta");
  SdkPeer beta("many");
  qputenv("PEER_NAME", "gamma");
  SdkPeer gamma("many");
  qputenv("PEER_NAME", "delta");
  SdkPeer delta("many");
  qunsetenv("PEER_NAME");

  BoardService board;
  AddonsOps addonOps = AddonsOps::core();
  // An install makes the board load again through this hook. Both outcomes are ignored here, as
  // the test watches the board's status and rows instead. The board is declared before the
  // service, so the captured reference stays valid.
  addonOps.refreshBoard = [&board] { board.refresh().then([] {}, [](std::exception_ptr) {}); };
  AddonsService addons(addonOps);
  // The installs are waited for one by one, which fixes the add-on order. Delta is already running
  // but is left out until the end of the test.
  for (const SdkPeer *peer : {&main, &alpha, &beta, &gamma}) {
    waitFor(addons.install(QString::fromStdString(peer->manifestUrl())));
  }
  waitFor(board.start());
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready && board.rows().size() >= 5; }, 30s))
      << boardKeys(board).join(",").toStdString();

  SettingsRig rig(
      [&](SettingsScreenOps &ops) {
        withBlocks(&board)(ops);
        ops.addons = &addons;
      },
      testing::coreSettingsOps());
  auto *list = blockIn<HomeShelvesList>(rig, SettingsSlot::HomeShelves);
  ASSERT_TRUE(list);
  ASSERT_TRUE(waitUntil([&] { return list->loaded(); }));
  const QStringList keys = list->shownKeys();
  ASSERT_EQ(keys.size(), 5) << keys.join(",").toStdString();
  for (const QString &key : keys) EXPECT_TRUE(boardKeys(board).contains(key)) << key.toStdString();

  // All five within one turn of the event loop.
  for (ShelfTile *tile : list->tiles()) tile->activate();
  // The hidden keys are stored sorted, whatever order the switches were flipped in. If the five
  // changes had each started from the same stored list, the last write would hold one key instead
  // of five.
  QStringList sorted = keys;
  sorted.sort();
  ASSERT_TRUE(waitUntil([&] { return stored("board.hiddenCatalogs") == std::optional<QString>(orderJson(sorted)); },
                        20s))
      << stored("board.hiddenCatalogs").value_or("-").toStdString();
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready; }, 30s));
  for (const QString &key : keys) EXPECT_FALSE(boardKeys(board).contains(key)) << key.toStdString();
  // The rows stay in the editor, switched off.
  EXPECT_EQ(list->shownKeys(), keys);
  for (const ShelfTile *tile : list->tiles()) EXPECT_FALSE(tile->isOn());

  // One back on: the home board shows it again.
  list->tiles()[2]->activate();
  // Removing a key leaves the rest sorted, so the list can be compared with the store again as it
  // is.
  sorted.removeAll(keys[2]);
  ASSERT_TRUE(waitUntil([&] { return stored("board.hiddenCatalogs") == std::optional<QString>(orderJson(sorted)); },
                        20s));
  // Status and row are checked together, because the status alone may still be "ready" from before
  // the board loads again.
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready && boardKeys(board).contains(keys[2]); },
                        30s));

  // An install while the section shows adds its row at the end, switched on.
  waitFor(addons.install(QString::fromStdString(delta.manifestUrl())));
  ASSERT_TRUE(waitUntil([&] { return list->tiles().size() == 6; }));
  // The saved order is empty, so the new shelf has no rank and goes behind the rows already there.
  // Its key is not among the hidden ones either, so it starts switched on although four others are
  // off.
  EXPECT_EQ(list->shownKeys().mid(0, 5), keys);
  EXPECT_TRUE(list->tiles()[5]->isOn());
  EXPECT_TRUE(list->tiles()[5]->title().contains("delta")) << list->tiles()[5]->title().toStdString();
}

}  // namespace
}  // namespace tavro
