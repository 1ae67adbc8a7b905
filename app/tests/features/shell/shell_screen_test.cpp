#include "app/route_table.h"
#include "features/shell/shell_screen.h"
#include "l10n/l10n.h"
#include "trace/trace.h"
#include "ui/focus/tv_anchors.h"
#include "ui/theme/theme.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/window_chrome.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

// The router with the shell and pages that have a button, as real pages do.
struct ShellRig {
  QWidget window;
  ui::Router router;
  ShellScreen *shell = nullptr;
  ShellRig(QSize size = QSize(1500, 920)) {
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    RouteScreens screens;
    for (const QString &pattern : routePatterns()) {
      // The pattern is captured by value because the factory runs after this loop step has ended.
      // Object names come from it: "/library" gives "/library-button" and "/library-field", which
      // is how tests find the widgets.
      screens.factories[pattern] = [pattern](const ui::RouteArgs &) {
        auto *page = new QWidget;
        page->setObjectName(pattern);
        auto *layout = new QVBoxLayout(page);
        auto *button = new QPushButton(pattern, page);
        button->setObjectName(pattern + "-button");
        layout->addWidget(button);
        auto *field = new QLineEdit(page);
        field->setObjectName(pattern + "-field");
        layout->addWidget(field);
        return page;
      };
    }
    screens.shell = [this](QStackedWidget *area) {
      shell = new ShellScreen(area, [this](const QString &path) { router.go(path); });
      return shell;
    };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the view a child of the window, so the window deletes it; the router,
    // declared later, is destroyed first.
    layout->addWidget(router.view());
    window.resize(size);
    router.go("/");
    window.show();
    QApplication::processEvents();
  }
  // Gives null for a page that has not been built yet, so go to its route first.
  QWidget *page(const QString &name) const { return window.findChild<QWidget *>(name); }
};

TEST(ShellScreen, SelectedIndexTable) {
  struct Case {
    const char *path;
    int index;
  } cases[] = {{"/", 0},         {"/search", 1},   {"/discover", 2}, {"/library", 3},
               {"/addons", 4},   {"/addons/directory", 4}, {"/settings", 5},
               {"/catalog", 0},  {"/remote", 0},   {"/diagnostics", 0}, {"/details/movie/tt1", 0}};
  // A nested path keeps its section's index, as "/addons/directory" gives 4; a path with no
  // section of its own, such as "/remote", gives 0.
  for (const Case &c : cases) EXPECT_EQ(ShellScreen::selectedIndex(c.path), c.index) << c.path;
}

TEST(ShellScreen, CompactBarHasNoLabelsAndNoChrome) {
  ShellRig rig(QSize(600, 800));
  ASSERT_TRUE(rig.shell);
  EXPECT_TRUE(rig.shell->isCompactLayout());
  EXPECT_TRUE(rig.shell->bottomBar()->isVisible());
  EXPECT_FALSE(rig.shell->rail()->isVisible());
  EXPECT_TRUE(!rig.shell->chrome() || !rig.shell->chrome()->isVisible());
  for (auto *button : rig.shell->bottomBar()->findChildren<QToolButton *>()) {
    // With no text on the buttons, the accessible name is all a screen reader has to announce.
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_FALSE(button->accessibleName().isEmpty());
  }
  // The same shell crosses from compact to wide, so the switch is tested on a live window and not
  // only at construction.
  rig.window.resize(1500, 920);
  QApplication::processEvents();
  EXPECT_FALSE(rig.shell->isCompactLayout());
  EXPECT_TRUE(rig.shell->rail()->isVisible());
}

TEST(ShellScreen, SlashOpensSearchExceptInATextField) {
  ShellRig rig;
  auto *field = qobject_cast<QLineEdit *>(rig.page("/-field"));
  ASSERT_TRUE(field);
  field->setFocus();
  QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::NoModifier, "/");
  // The field takes the key as text, so the route must stay where it was.
  QApplication::sendEvent(field, &slash);
  EXPECT_EQ(field->text(), "/");
  EXPECT_EQ(rig.router.shellPath(), "/");

  rig.page("/-button")->setFocus();
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Slash, Qt::NoModifier, "/");
  QApplication::sendEvent(rig.page("/-button"), &again);
  EXPECT_EQ(rig.router.shellPath(), "/search");

  // The keypad slash differs from the one above only in its modifier, and it must leave the route
  // alone.
  QKeyEvent keypad(QEvent::KeyPress, Qt::Key_Slash, Qt::KeypadModifier, "/");
  rig.router.go("/library");
  QApplication::processEvents();
  rig.page("/library-button")->setFocus();
  QApplication::sendEvent(rig.page("/library-button"), &keypad);
  EXPECT_EQ(rig.router.shellPath(), "/library");
}

TEST(ShellScreen, SwapLinesOnPathChangesOnly) {
  Trace::resetForTesting();
  ShellRig rig;
  rig.router.go("/addons");
  const auto swaps = [] {
    int n = 0;
    for (const QString &line : Trace::local()) n += line.contains(QString::fromUtf8("swap \u2192 ")) ? 1 : 0;
    return n;
  };
  const int before = swaps();
  // Only the query differs, so the path is the same and no swap line may be added.
  rig.router.go("/addons?install=x");
  EXPECT_EQ(swaps(), before);
  rig.router.go("/library");
  EXPECT_EQ(swaps(), before + 1);

}

TEST(ShellScreen, ContentFallbackFocusesTheTopLeftTargetOfTheCurrentPage) {
  ShellRig rig;
  rig.router.go("/library");
  QApplication::processEvents();
  ASSERT_TRUE(rig.shell->focusContentFallback());
  // The button sits above the field in the page's layout, which makes it the top-left target.
  EXPECT_EQ(QApplication::focusWidget(), rig.page("/library-button"));
}

TEST(ShellScreen, Screenshot) {
  ShellRig rig;
  rig.router.go("/library");
  QApplication::processEvents();
  // Saving an image does not create folders, so the folder has to exist first.
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  EXPECT_TRUE(rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR) + "/shell-wide.png"));
}

}  // namespace
}  // namespace tavro
