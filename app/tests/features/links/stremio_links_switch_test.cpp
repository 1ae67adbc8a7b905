// The stremio links switch on the add-ons page, offscreen, over real files in a
// private XDG tree: nothing before its first reading, then what the system
// applies; a change by keys holds the switch (input ignored, focus kept) and
// ends on what the system holds, also after a failed change; texts follow the
// window's language; a page closed mid-change takes the change down quietly.
#include "features/addons/addons_screen.h"
#include "features/links/stremio_links_switch.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/settings_keys.h"
#include "testing/wait.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/theme/styled_text.h"
#include "xdg_fixture.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdio>

namespace tavro::links {
namespace {

using fixture::SettingsMap;
using tavro::testing::waitFor;
using tavro::testing::waitUntil;
using fixture::XdgTree;

// Sends both events straight to the widget. They are handled before the function returns, so a
// test can check the busy state right afterwards.
void press(QWidget *target, int code) {
  QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
}

// Collects the text of the styled labels at any depth below the widget, whether or not they are
// visible.
QStringList texts(const QWidget *widget) {
  QStringList out;
  for (const auto *label : widget->findChildren<ui::StyledLabel *>()) out << label->text();
  return out;
}

// The page is real and its switch works on real files and a settings map, while the add-ons and
// board services get ready-made answers. What changes in a test is therefore the work of the
// switch.
class LinksSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::TvAnchors::resetForTesting();
    tree.installApp("other.desktop");
    // Another program holds the scheme at the start, so the first reading gives "off" and a later
    // switch-off has a handler to put back.
    XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=other.desktop\n");
    AddonsOps ops;
    ops.addonsList = [] { return Future<QList<AddonView>>::ready({}); };
    // These answers are separate from `settings`, which the switch alone reads and writes, so a
    // value found there came from the link code.
    ops.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
    ops.refreshBoard = [] {};
    service = std::make_unique<AddonsService>(ops);
    BoardOps boardOps;
    boardOps.settingsGet = ops.settingsGet;
    boardOps.settingsSet = ops.settingsSet;
    board = std::make_unique<BoardService>(boardOps);
    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1300, 900);
  }
  void TearDown() override {
    // The page goes while the window and the services it points to still exist. If a test has
    // deleted it already, the QPointer is null and this does nothing.
    delete page;
    window.reset();
  }

  // Builds the page, shows it and returns its switch, which may not have finished its first
  // reading; tests wait for value() before they use it.
  StremioLinksSwitch *open() {
    AddonsScreenOps ops;
    ops.addons = service.get();
    ops.board = board.get();
    ops.linksSwitch = [this] {
      // `rename` is taken over when the page builds its switch, so a test that wants failing
      // renames has to set it before open().
      auto handlers = std::make_shared<XdgLinkHandlers>("/opt/tavro/app", tree.dirs(), rename);
      return new StremioLinksSwitch(
          WindowsProtocolLinks("/opt/tavro/app", handlers, settings.reader(), settings.writer()));
    };
    page = new AddonsScreen(std::nullopt, ops);
    window->layout()->addWidget(page);
    window->show();
    // Focus checks need an active window, and offscreen there is no window manager to activate
    // one.
    QApplication::setActiveWindow(window.get());
    return qobject_cast<StremioLinksSwitch *>(page->linksSwitch());
  }

  XdgTree tree;
  SettingsMap settings;
  XdgLinkHandlers::Rename rename;
  std::unique_ptr<AddonsService> service;
  std::unique_ptr<BoardService> board;
  std::unique_ptr<QWidget> window;
  QPointer<AddonsScreen> page;
};

TEST_F(LinksSwitch, ShowsNothingUntilItsFirstReadingThenWhatTheSystemAppliesInTheWindowsLanguage) {
  StremioLinksSwitch *links = open();
  ASSERT_NE(links, nullptr);
  EXPECT_FALSE(links->value().has_value());
  // The window is already shown, so it is the switch itself that stays hidden until it has
  // something true to show.
  EXPECT_FALSE(links->isVisible());
  ASSERT_TRUE(waitUntil([&] { return links->value().has_value(); }));
  EXPECT_EQ(links->value(), false);
  EXPECT_TRUE(links->isVisible());
  EXPECT_FALSE(links->row()->isOn());
  EXPECT_TRUE(texts(links).contains("Open Stremio addon links with Tavro"));
  LocalizationScope::find(window.get())->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  // Delivered directly to the switch and handled before sendEvent returns, so the German text can
  // be checked without a wait.
  QApplication::sendEvent(links, &change);
  EXPECT_TRUE(texts(links).contains(QString::fromUtf8("Stremio-Addon-Links mit Tavro öffnen")));
}

TEST_F(LinksSwitch, AChangeByKeysHoldsTheSwitchKeepsFocusAndEndsOnWhatTheSystemHolds) {
  StremioLinksSwitch *links = open();
  ASSERT_TRUE(waitUntil([&] { return links->value().has_value(); }));
  settings::SwitchRow *row = links->row();
  row->setFocus(Qt::OtherFocusReason);
  press(row, Qt::Key_Return);
  // The press starts the change and returns; the files are edited later, while the test waits.
  EXPECT_TRUE(links->isBusy());
  // The effect on the row marks the hold; it has to be gone again once the change ends.
  EXPECT_NE(row->graphicsEffect(), nullptr);
  // Held: a second press does nothing, and focus stays on the row.
  press(row, Qt::Key_Return);
  // The row shows the wanted state at once. Had the second press counted, it would have flipped
  // back to off.
  EXPECT_TRUE(row->isOn());
  EXPECT_EQ(QApplication::focusWidget(), row);
  ASSERT_TRUE(waitUntil([&] { return !links->isBusy(); }));
  EXPECT_EQ(links->value(), true);
  EXPECT_TRUE(row->isOn());
  EXPECT_EQ(row->graphicsEffect(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), row);
  EXPECT_EQ(settings.get(keys::linksStremio), "1");
  EXPECT_TRUE(XdgTree::read(tree.userList()).contains("x-scheme-handler/stremio=tavro.desktop"));
  // Space works like Return. This second change also shows that the hold was released and that
  // other.desktop was recorded when it was displaced.
  press(row, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return !links->isBusy(); }));
  EXPECT_EQ(links->value(), false);
  EXPECT_FALSE(row->isOn());
  EXPECT_TRUE(XdgTree::read(tree.userList()).contains("x-scheme-handler/stremio=other.desktop"));
}

TEST_F(LinksSwitch, AFailedChangeShowsWhatTheSystemStillHolds) {
  // Reading needs no rename, so the first reading still succeeds and only the change fails.
  rename = [](const QString &, const QString &) { return false; };
  StremioLinksSwitch *links = open();
  ASSERT_TRUE(waitUntil([&] { return links->value().has_value(); }));
  links->row()->activate();
  // Shows the wanted state for as long as the change runs; after the failure the row goes back to
  // what the system holds.
  EXPECT_TRUE(links->row()->isOn());
  ASSERT_TRUE(waitUntil([&] { return !links->isBusy(); }));
  EXPECT_EQ(links->value(), false);
  EXPECT_FALSE(links->row()->isOn());
  // The choice is stored after the files have changed, so a failed change leaves it unset.
  EXPECT_FALSE(settings.get(keys::linksStremio).has_value());
}

TEST_F(LinksSwitch, APageClosedMidChangeEndsItQuietly) {
  StremioLinksSwitch *links = open();
  ASSERT_TRUE(waitUntil([&] { return links->value().has_value(); }));
  links->row()->activate();
  // Deleted while the change is still pending, which takes the switch with it and sets the
  // QPointer to null.
  delete page;
  // The change itself still completes; nothing touches the gone switch.
  ASSERT_TRUE(waitUntil([&] { return settings.get(keys::linksStremio).has_value(); }));
  // Lets events that are still queued run now, so a late answer aimed at the deleted switch would
  // show up inside this test.
  QApplication::processEvents();
  EXPECT_TRUE(XdgTree::read(tree.userList()).contains("x-scheme-handler/stremio=tavro.desktop"));
}

}  // namespace
}  // namespace tavro::links
