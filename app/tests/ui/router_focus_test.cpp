// Focus follows the router and the modal layer: a pushed page takes focus, a
// popped page or a closed dialog gives it back to the control that opened it,
// a covered page gets no keys, and arrows reach every control of a title page.
#include "app/hand_over.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/modal_layer.h"
#include "ui/router/router.h"
#include "ui/theme/styled_text.h"
#include "async/timer.h"
#include "testing/wait.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>

namespace tavro {
namespace {

using testing::waitUntil;

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::string focusName() {
  QWidget *focus = QApplication::focusWidget();
  return focus ? focus->objectName().toStdString() : std::string("(none)");
}

void press(int key) {
  QWidget *target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  if (QWidget *now = QApplication::focusWidget()) QApplication::sendEvent(now, &up);
  settle();
}

// A page with its controls placed by hand inside a focus group, as the shell's
// content area holds them.
struct PageSpec {
  std::vector<std::pair<QString, QRect>> controls;
};

class FocusRig {
 public:
  FocusRig() {
    window.resize(1000, 700);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The shell's content area: one focus group around the pages.
    auto *area = new ui::FocusGroup(&window);
    layout->addWidget(area);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(router.view());
    // The title page: a small back button, a row of small actions at the left,
    // then wide source rows, as the title page lays them out.
    specs["/"] = {{{"home-a", QRect(100, 40, 150, 220)}, {"home-b", QRect(270, 40, 150, 220)}}};
    specs["/title"] = {{{"back", QRect(24, 20, 40, 40)},
                        {"play", QRect(90, 300, 120, 44)},
                        {"trailer", QRect(220, 300, 120, 44)},
                        {"library", QRect(350, 300, 120, 44)},
                        {"row-1", QRect(24, 400, 900, 60)},
                        {"row-2", QRect(24, 470, 900, 60)}}};
    specs["/player"] = {{{"overlay", QRect(0, 0, 1000, 700)}}};
    for (const auto &[pattern, spec] : specs) {
      const auto level = pattern == "/player" ? ui::Router::Level::Root : ui::Router::Level::Shell;
      router.addRoute({pattern, level, [this, p = pattern](const ui::RouteArgs &) { return build(p); }});
    }
    router.go("/");
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
  }

  QWidget *build(const QString &pattern) {
    auto *page = new QWidget;
    page->setObjectName("page" + pattern);
    auto *group = new ui::FocusGroup(page);
    group->setGeometry(0, 0, 1000, 700);
    for (const auto &[name, rect] : specs[pattern].controls) {
      auto *control = new ui::TvButton(ui::TvButton::Kind::Filled, name, std::nullopt, group);
      control->setObjectName(name);
      control->setGeometry(rect);
      controls[name] = control;
      QObject::connect(control, &ui::TvControl::activated, control, [this, name] { activated << name; });
    }
    if (entries.count(pattern)) ui::setFocusEntry(page, entries[pattern]);
    return page;
  }

  QWidget *control(const QString &name) { return controls[name]; }

  QWidget window;
  ui::Router router;
  std::map<QString, PageSpec> specs;
  std::map<QString, std::function<QWidget *()>> entries;
  std::map<QString, QPointer<QWidget>> controls;
  QStringList activated;
};

TEST(RouterFocus, APushedPageTakesFocusAndItsPopGivesItBack) {
  FocusRig rig;
  rig.control("home-b")->setFocus();
  settle();
  ASSERT_EQ(focusName(), "home-b");

  // Without a named entry: the top-left control.
  rig.router.push("/title");
  settle();
  EXPECT_EQ(focusName(), "back");
  rig.router.pop();
  settle();
  EXPECT_EQ(focusName(), "home-b");

  // A named entry wins; the player, pushed from it at root level, gives it back.
  rig.entries["/title"] = [&rig] { return rig.control("play"); };
  rig.router.push("/title");
  settle();
  EXPECT_EQ(focusName(), "play");
  rig.control("library")->setFocus();
  rig.router.push("/player");
  settle();
  EXPECT_EQ(focusName(), "overlay");
  rig.router.pop();
  settle();
  EXPECT_EQ(focusName(), "library");
  rig.router.pop();
  settle();
  EXPECT_EQ(focusName(), "home-b");
}

TEST(RouterFocus, APageWhoseEntryIsNotBuiltHoldsFocusItselfAndTheOpenerGoneLandsOnTheEntry) {
  FocusRig rig;
  QPointer<QWidget> built;
  rig.entries["/title"] = [&built] { return built.data(); };
  rig.control("home-a")->setFocus();
  rig.router.push("/title");
  settle();
  // Nothing of the page's old focus is left on a hidden control.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), rig.router.currentPage());
  // The first arrow lands top-left.
  press(Qt::Key_Down);
  EXPECT_EQ(focusName(), "back");

  // The opener is gone when the page pops: the page beneath takes its entry.
  rig.router.pop();
  settle();
  EXPECT_EQ(focusName(), "home-a");
  rig.router.push("/title");
  settle();
  delete rig.control("home-a");
  rig.router.pop();
  settle();
  EXPECT_EQ(focusName(), "home-b");
}

TEST(RouterFocus, ACoveredPageGetsNoKeys) {
  FocusRig rig;
  rig.control("home-a")->setFocus();
  rig.router.push("/title");
  settle();
  // A key that still reaches a control of the covered page is dropped, and the
  // top page takes focus.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(rig.control("home-a"), &enter);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(rig.control("home-a"), &release);
  settle();
  EXPECT_TRUE(rig.activated.isEmpty()) << rig.activated.join(", ").toStdString();
  EXPECT_EQ(rig.router.shellDepth(), 2);
  EXPECT_TRUE(rig.router.currentPage()->isAncestorOf(QApplication::focusWidget()) ||
              QApplication::focusWidget() == rig.router.currentPage());
}

TEST(RouterFocus, ArrowsReachEveryControlOfTheTitlePage) {
  FocusRig rig;
  rig.router.push("/title");
  settle();
  ASSERT_EQ(focusName(), "back");
  struct Step {
    int key;
    const char *focus;
  } steps[] = {{Qt::Key_Down, "play"},  {Qt::Key_Right, "trailer"}, {Qt::Key_Right, "library"},
               {Qt::Key_Down, "row-1"}, {Qt::Key_Down, "row-2"},     {Qt::Key_Up, "row-1"},
               {Qt::Key_Up, "library"}, {Qt::Key_Left, "trailer"},   {Qt::Key_Left, "play"},
               {Qt::Key_Up, "back"},    {Qt::Key_Down, "play"}};
  for (const Step &step : steps) {
    press(step.key);
    EXPECT_EQ(focusName(), step.focus) << "after key " << step.key;
  }
}

TEST(ModalFocus, ClosingADialogGivesFocusBackToItsOpenerAndEscapeClosesIt) {
  FocusRig rig;
  installBackKeys(rig.router, &rig.window);
  rig.router.push("/title");
  settle();
  for (const char *how : {"escape", "back", "result"}) {
    SCOPED_TRACE(how);
    rig.control("row-2")->setFocus();
    QPointer<ui::TvButton> inside;
    std::shared_ptr<ui::DialogHandle<bool>> handle;
    auto closed = ui::showFocusedDialog<bool>(rig.control("row-2"), [&](const std::shared_ptr<ui::DialogHandle<bool>> &h) {
      handle = h;
      inside = new ui::TvButton(ui::TvButton::Kind::Filled, "ok");
      inside->setObjectName("ok");
      return new ui::DialogFrame("Dialog", nullptr, {inside.data()});
    });
    ASSERT_TRUE(waitUntil([&] { return focusName() == "ok"; }));
    if (std::string(how) == "escape") {
      press(Qt::Key_Escape);
    } else if (std::string(how) == "back") {
      press(Qt::Key_Back);
    } else {
      handle->close(true);
    }
    settle();
    EXPECT_TRUE(closed.isReady());
    EXPECT_EQ(ui::ModalLayer::find(&rig.window)->top(), nullptr);
    EXPECT_EQ(focusName(), "row-2");
    EXPECT_EQ(rig.router.shellDepth(), 2);  // Escape and Back closed the dialog only
  }
  // Without a dialog, Escape is not a back action: the page stays.
  press(Qt::Key_Escape);
  EXPECT_EQ(rig.router.shellDepth(), 2);
}

// A dialog 460 wide with one button, named `name`, that closes it with true; a
// long body wraps over several lines there.
Future<std::optional<bool>> showOneButton(QWidget *context, const QString &name, bool dismissible,
                                          QPointer<ui::TvButton> &button, const QString &body = {}) {
  return ui::showFocusedDialog<bool>(
      context,
      [&button, name, body](const std::shared_ptr<ui::DialogHandle<bool>> &h) {
        button = new ui::TvButton(ui::TvButton::Kind::Filled, name);
        button->setObjectName(name);
        QObject::connect(button, &ui::TvControl::activated, button, [h] { h->close(true); });
        auto *text = body.isEmpty() ? nullptr : new ui::StyledLabel(body, ui::TextRole::BodyMedium, 0);
        auto *frame = new ui::DialogFrame(name, text, {button.data()});
        frame->setFixedWidth(460);
        return frame;
      },
      dismissible);
}

// The second dialog opens from the first one's result, at once or after the
// wait of a core call, the way a confirmation leads to its outcome.
Future<void> dialogAfterDialog(QWidget *opener, bool wait, QPointer<ui::TvButton> &first,
                               QPointer<ui::TvButton> &second, Future<std::optional<bool>> &secondClosed) {
  const QPointer<QWidget> alive(opener);
  const std::optional<bool> answer = co_await showOneButton(opener, "first", true, first);
  if (!answer || !alive) co_return;
  if (wait) co_await delay(std::chrono::milliseconds(30));
  const QString body = QString("Everything will be replaced after a restart, and this line is long. ").repeated(10);
  secondClosed = showOneButton(alive, "second", false, second, body);
}

TEST(ModalFocus, ADialogOpenedFromAnotherOnesResultStandsDimmedWithItsActionsAndTheFocus) {
  FocusRig rig;
  rig.router.push("/title");
  settle();
  rig.control("row-2")->setFocus();
  settle();
  // A corner of the page, far from any dialog: its colour without a barrier.
  const QPoint corner(990, 10);
  const QColor bare = rig.window.grab().toImage().pixelColor(corner);
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "after a wait" : "at once");
    rig.control("row-2")->setFocus();
    settle();
    QPointer<ui::TvButton> first;
    QPointer<ui::TvButton> second;
    Future<std::optional<bool>> secondClosed;
    Future<void> flow = dialogAfterDialog(rig.control("row-2"), wait, first, second, secondClosed);
    ASSERT_TRUE(waitUntil([&] { return focusName() == "first"; }));
    // Between the two, focus goes back to the opener only, never along the tab chain.
    QStringList visited;
    const QMetaObject::Connection watch = QObject::connect(
        qApp, &QApplication::focusChanged, [&visited](QWidget *, QWidget *now) {
          if (now != nullptr) visited << now->objectName();
        });
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return flow.isReady(); }));
    ASSERT_TRUE(second);
    ui::ModalLayer *layer = ui::ModalLayer::find(&rig.window);
    ui::ModalEntry *entry = layer->top();
    ASSERT_NE(entry, nullptr);
    // Let every deferred step of the first dialog's close and the second's fade run.
    ASSERT_TRUE(waitUntil([&] { return entry->fade()->state() == QAbstractAnimation::Stopped; }));
    testing::detail::spinUntil([] { return false; }, std::chrono::milliseconds(60));
    settle();
    EXPECT_EQ(layer->count(), 1);
    EXPECT_EQ(entry->content()->findChild<ui::TvButton *>("second"), second.data());
    EXPECT_TRUE(layer->isVisible());
    EXPECT_TRUE(entry->isVisible());
    EXPECT_TRUE(second->isVisible());
    // Its wrapped body takes the height it needs, not the action's.
    EXPECT_GE(second->height(), second->sizeHint().height());
    EXPECT_TRUE(entry->rect().contains(QRect(second->mapTo(entry, QPoint(0, 0)), second->size())));
    EXPECT_EQ(focusName(), "second");
    QObject::disconnect(watch);
    visited.removeAll("row-2");
    EXPECT_EQ(visited.join(", ").toStdString(), "second");
    const QColor dimmed = rig.window.grab().toImage().pixelColor(corner);
    EXPECT_LT(dimmed.lightness(), bare.lightness() * 3 / 4)
        << "barrier not drawn: " << dimmed.name().toStdString() << " over " << bare.name().toStdString();
    // Keys reach the second dialog; its close gives focus back to the first opener.
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return secondClosed.isReady(); }));
    settle();
    EXPECT_EQ(layer->top(), nullptr);
    EXPECT_EQ(focusName(), "row-2");
  }
}

}  // namespace
}  // namespace tavro
