/*
 * Opens modal overlays over a small real window and drives them with synthetic key and mouse
 * events, then checks focus, the returned futures, trace lines and widget geometry. The fixture
 * puts one focusable card on a page; most tests open an overlay from that card, let queued events
 * settle, send keys to the widget that holds focus and wait for the future. The link launcher and
 * the effects switch are process-wide, so they are set before a test and replaced after it. The QR
 * level test needs no window and checks byte limits alone.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "l10n/l10n.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "trace/trace.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/options_sheet.h"
#include "ui/overlay/qr_link_dialog.h"
#include "ui/overlay/tooltip_layer.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"

#include <stdexcept>

using namespace tavro;
using namespace tavro::ui;
using tavro::testing::waitFor;
using tavro::testing::waitUntil;

namespace {

// Sends a press without a release, so what the tests see happens on key down. The target gets the
// event directly, whether or not it holds focus, which lets a test offer a key to a widget behind
// an overlay.
void key(QWidget *target, int k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// The position is in the target's own coordinates. The release reports no buttons held because Qt
// gives the button state as it is after the event.
void click(QWidget *target, QPoint pos) {
  const QPointF global = target->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// A card on the page below that counts the keys it receives.
class KeyCounter : public TvControl {
 public:
  int keys = 0;

 protected:
  void keyPressEvent(QKeyEvent *event) override {
    // Counted before the base class sees the event, so a key that the base ignores still shows up
    // in the count.
    ++keys;
    TvControl::keyPressEvent(event);
  }
};

// Fixture with one window, one page scope and one card that starts with focus. A fresh window per
// test means that an overlay left open cannot leak into the next test.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::resetForTesting();
    SettingsService::reduceEffects = true;
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    window.resize(900, 500);
    auto *layout = new QVBoxLayout(&window);
    auto *group = new FocusGroup;
    auto *page = new QWidget;
    new RouteScope(page, RouteScope::Kind::Page);
    auto *pageLayout = new QVBoxLayout(page);
    card = new KeyCounter;
    card->setFixedSize(152, 228);
    pageLayout->addWidget(card);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(page);
    layout->addWidget(group);
    window.show();
    QApplication::setActiveWindow(&window);
    // Comes after show and setActiveWindow, because a widget gains real focus just in the active
    // window. The dialog tests compare against this starting point.
    card->setFocus();
    QApplication::processEvents();
    launcherCalls = 0;
    // The launcher is a global hook that now holds a pointer to this fixture, so it has to be
    // replaced before the fixture is destroyed.
    externalLinkLauncher() = [this](const QUrl &) {
      ++launcherCalls;
      return launcherResult;
    };
  }
  void TearDown() override {
    SettingsService::reduceEffects = false;
    // The replacement captures nothing, so no reference to the finished test, or to locals of a
    // test body that installed its own launcher, stays behind.
    externalLinkLauncher() = [](const QUrl &) { return false; };
  }

  // Null covers both a window without a modal layer and a layer with nothing open, so tests can
  // read null simply as no overlay.
  ModalEntry *top() {
    ModalLayer *layer = ModalLayer::find(&window);
    return layer != nullptr ? layer->top() : nullptr;
  }
  // Runs several rounds because handling one queued event can post more, as showing an overlay and
  // then moving focus into it does.
  void settleFocus() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
    }
    waitUntil([] { return true; }, std::chrono::milliseconds(40));
    QApplication::processEvents();
  }
  // Counts lines, not occurrences: a line that holds the needle twice adds one.
  int linesWith(const QString &needle) {
    int n = 0;
    for (const QString &line : Trace::local()) {
      n += line.contains(needle) ? 1 : 0;
    }
    return n;
  }

  // Held by value, so it is destroyed with the fixture, after TearDown, and takes its child
  // widgets along. The card pointer below is therefore not deleted by hand.
  QWidget window;
  KeyCounter *card = nullptr;
  int launcherCalls = 0;
  bool launcherResult = true;
};

// Values are ten times the index, so a result of 40 can come from row 4 but not from an index
// returned by mistake.
std::vector<OptionItem<int>> twelve() {
  std::vector<OptionItem<int>> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(OptionItem<int>{i * 10, QStringLiteral("Option %1").arg(i), Icon::Movie});
  }
  return items;
}

// Follows one sheet from opening to choice: size limits, blocking of the page, centring of the
// focused row, and the return of the page once the sheet is gone.
TEST_F(Overlay, OptionsSheetScrollsFocusedRowsToTheMiddleAndReturnsTheChoice) {
  Future<std::optional<int>> result = showOptions<int>(card, twelve(), QStringLiteral("Sort by"));
  settleFocus();
  ModalEntry *entry = top();
  ASSERT_NE(entry, nullptr);
  auto *sheet = entry->findChild<OptionsSheet *>();
  ASSERT_NE(sheet, nullptr);
  // The limit is 80% of the 500 pixel window, 400, with one pixel allowed for rounding.
  EXPECT_LE(sheet->height(), 500 * 0.8 + 1);
  EXPECT_LE(sheet->width(), OptionsSheet::maxWidth);
  ASSERT_GT(sheet->column()->maxExtent(), 0);  // 12 rows do not fit
  EXPECT_TRUE(sheet->rows()[0]->hasFocus());
  EXPECT_FALSE(TvAnchors::isCurrentPage(card));

  // The page below hears nothing.
  key(card, Qt::Key_M);
  // The key went straight to the card, so a count of zero shows that the event was stopped on its
  // way there and not merely sent elsewhere by the focus change.
  EXPECT_EQ(card->keys, 0);

  for (int i = 0; i < 6; ++i) {
    key(QApplication::focusWidget(), Qt::Key_Down);
    ScrollView *column = sheet->column();
    if (column->isAnimating()) {
      // Jumps a running scroll to its end, so the next Down starts from a settled position and the
      // row is finally measured at rest.
      column->animation()->setCurrentTime(column->animation()->duration());
    }
  }
  OptionRow *row = sheet->rows()[6];
  ASSERT_TRUE(row->hasFocus());
  // Row rectangle in viewport coordinates, which already include the scroll offset, so it can be
  // compared with the middle of the visible part.
  const QRect inColumn(row->mapTo(sheet->column()->viewport(), QPoint(0, 0)), row->size());
  // The tolerance absorbs integer rounding: a 40 pixel row with its top at 100 ends at 139, and
  // QRect puts its centre at 119, not 120.
  EXPECT_NEAR(inColumn.center().y(), sheet->column()->viewportExtent() / 2.0, 1.5);

  // Up twice to the fifth, Enter chooses it.
  key(QApplication::focusWidget(), Qt::Key_Up);
  key(QApplication::focusWidget(), Qt::Key_Up);
  key(QApplication::focusWidget(), Qt::Key_Return);
  // Six Downs from row 0 reach row 6 and two Ups lead back to row 4, whose value is 4 * 10 = 40.
  EXPECT_EQ(waitFor(result), std::optional<int>(40));
  settleFocus();
  EXPECT_EQ(top(), nullptr);
  EXPECT_TRUE(TvAnchors::isCurrentPage(card));
}

// Covers the two ways to get no value: a list with nothing to choose, and a click beside the
// sheet.
TEST_F(Overlay, OptionsSheetBarrierAndEmptyList) {
  Future<std::optional<int>> empty = showOptions<int>(card, {}, QStringLiteral("Nothing"));
  // Checked before any event is processed, so an empty list must be answered inside the call
  // itself, without opening an entry.
  EXPECT_TRUE(empty.isReady());
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(waitFor(empty), std::nullopt);

  Future<std::optional<int>> result = showOptions<int>(card, twelve(), QStringLiteral("Sort by"));
  settleFocus();
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->barrierColor(), 0x99000000u);
  // A point close to the entry's corner lies on the barrier, outside the sheet; clicking it
  // dismisses the sheet without a choice.
  click(top(), QPoint(5, 5));
  EXPECT_EQ(waitFor(result), std::nullopt);
}

// Two Downs from row 0 lead to row 2, value 20. This one uses Key_Enter, the keypad key, where the
// scrolling test uses Key_Return; both have to choose.
TEST_F(Overlay, EnterOnTheThirdRowGivesItsValue) {
  Future<std::optional<int>> result = showOptions<int>(card, twelve(), QStringLiteral("Sort by"));
  settleFocus();
  key(QApplication::focusWidget(), Qt::Key_Down);
  key(QApplication::focusWidget(), Qt::Key_Down);
  key(QApplication::focusWidget(), Qt::Key_Enter);
  EXPECT_EQ(waitFor(result), std::optional<int>(20));
}

// Paints a single row into an image and counts pixels by colour within the icon, label and check
// areas, so it does not depend on exact glyph shapes.
TEST_F(Overlay, DestructiveSelectedRowIsRedIconGoldLabelAndCheck) {
  OptionRow row(OptionRowSpec{QStringLiteral("Remove from library"), Icon::Delete, true, true});
  row.resize(340, OptionRow::rowHeight);
  QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the render call below leaves out the window
  // background. The dark fill matches neither colour test, so unpainted pixels are not counted.
  image.fill(QColor::fromRgba(0xFF0C0F16));
  row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  auto count = [&](QRect area, auto predicate) {
    int n = 0;
    // QRect's bottom and right are inclusive, hence the <=. An area at 12 with size 19 covers
    // pixels 12 to 30.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        n += predicate(QColor(image.pixel(x, y))) ? 1 : 0;
      }
    }
    return n;
  };
  // The two ranges cannot overlap, since red needs green below 130 and gold needs it above 170.
  // Blended edge pixels may fall into neither, which is why the checks ask for a minimum and not
  // an exact number.
  auto red = [](QColor c) { return c.red() > 200 && c.green() < 130 && c.blue() < 130; };
  auto gold = [](QColor c) { return c.red() > 200 && c.green() > 170 && c.blue() < 160; };
  EXPECT_GT(count(QRect(12, 12, 19, 19), red), 10);
  EXPECT_EQ(count(QRect(12, 12, 19, 19), gold), 0);
  EXPECT_GT(count(QRect(43, 10, 120, 23), gold), 10);
  EXPECT_EQ(count(QRect(43, 10, 120, 23), red), 0);
  // The check mark's area is 18 wide and ends 12 short of the 340 pixel row: it starts at 310 and
  // its last column is 327.
  EXPECT_GT(count(QRect(340 - 12 - 18, 12, 18, 19), gold), 5);
}

// First a dialog with nothing that can take focus, then one with two buttons, where focus must
// stay inside at both ends.
TEST_F(Overlay, FocusedDialogWithoutFocusableContentAndEdges) {
  Future<std::optional<bool>> plain = showFocusedDialog<bool>(card, [](const std::shared_ptr<DialogHandle<bool>> &) {
    auto *text = new StyledLabel(QStringLiteral("Nothing to focus here"), TextRole::BodyLarge, 2);
    text->setFixedSize(300, 80);
    return text;
  });
  settleFocus();
  EXPECT_TRUE(card->hasFocus());  // unchanged
  ModalEntry *entry = top();
  ASSERT_NE(entry, nullptr);
  // Closing the entry itself passes no result, so the future completes with nullopt.
  entry->close();
  EXPECT_EQ(waitFor(plain), std::nullopt);

  std::shared_ptr<DialogHandle<bool>> handle;
  TvButton *left = nullptr;
  TvButton *right = nullptr;
  Future<std::optional<bool>> twoButtons =
      showFocusedDialog<bool>(card, [&](const std::shared_ptr<DialogHandle<bool>> &h) {
        // The test keeps its own share of the handle, so the object is still alive for the second
        // close call after the dialog has ended.
        handle = h;
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        left = new TvButton(TvButton::Kind::Text, QStringLiteral("No"));
        right = new TvButton(TvButton::Kind::Filled, QStringLiteral("Yes"));
        layout->addWidget(left);
        layout->addWidget(right);
        return row;
      });
  settleFocus();
  ASSERT_TRUE(left->hasFocus());
  key(left, Qt::Key_Left);  // the dialog's edge: consumed, focus stays
  EXPECT_TRUE(left->hasFocus());
  key(left, Qt::Key_Right);
  EXPECT_TRUE(right->hasFocus());
  key(right, Qt::Key_Right);
  EXPECT_TRUE(right->hasFocus());
  // Neither of the presses at the dialog's edges may fall through to the card on the page below.
  EXPECT_EQ(card->keys, 0);
  handle->close(true);
  handle->close(false);  // closed twice: completes once
  EXPECT_EQ(waitFor(twoButtons), std::optional<bool>(true));
}

// The context is deleted straight after opening, before events are processed. The future still has
// to complete, without a value, or a caller waiting on it would be stuck.
TEST_F(Overlay, DialogEndsWithItsContext) {
  auto *context = new QWidget(&window);
  Future<std::optional<int>> result = showFocusedDialog<int>(context, [](const std::shared_ptr<DialogHandle<int>> &) {
    return new TvButton(TvButton::Kind::Filled, QStringLiteral("OK"));
  });
  delete context;
  EXPECT_EQ(waitFor(result), std::nullopt);
  settleFocus();
  EXPECT_EQ(top(), nullptr);
}

// Runs each link through the launcher hook and checks four things: whether the launcher was
// called, whether the fallback dialog opened, what it shows, and what was traced.
TEST_F(Overlay, ExternalLinks) {
  struct Case {
    const char *url;
    bool launcher;         // reaches the launcher
    bool result;           // what the launcher says
    bool throws;
    bool dialog;
    const char *warning;   // empty: no warn line
  };
  // A launcher that returns false leads to the dialog without a warning; one that throws adds a
  // warning. The links that are not https here are refused before the launcher is called, yet the
  // dialog still shows their address.
  const Case cases[] = {
      {"https://example.org/x", true, true, false, false, ""},
      {"https://example.org/y", true, false, false, true, ""},
      {"https://example.org/z", true, false, true, true, "launch failed for https://example.org/"},
      {"file:///etc/passwd", false, false, false, true, "refused link"},
      {"javascript:alert(1)", false, false, false, true, "refused link"},
      {"ms-msdt:/id x", false, false, false, true, "refused link"},
      {"//host/x", false, false, false, true, "refused link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    // Trace and call count start again for each case, because the checks below expect exact
    // numbers for a single link.
    Trace::resetForTesting();
    launcherCalls = 0;
    // Holds references to the loop's case and to the fixture. The next round replaces it, and
    // TearDown replaces the last one.
    externalLinkLauncher() = [&](const QUrl &) -> bool {
      ++launcherCalls;
      if (c.throws) {
        throw std::runtime_error("no browser");
      }
      return c.result;
    };
    Future<void> done = openExternalLink(card, QString::fromLatin1(c.url));
    settleFocus();
    EXPECT_EQ(launcherCalls, c.launcher ? 1 : 0);
    ModalEntry *entry = top();
    EXPECT_EQ(entry != nullptr, c.dialog);
    if (entry != nullptr) {
      // Looked up by object name. The text must equal the link exactly as it was passed in, for
      // refused links too.
      auto *address = entry->findChild<StyledLabel *>(QStringLiteral("qr-link-url"));
      ASSERT_NE(address, nullptr);
      EXPECT_EQ(address->text(), QString::fromLatin1(c.url));
      auto *close = qobject_cast<TvButton *>(QApplication::focusWidget());
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(close->text(), QStringLiteral("Close"));
      // The focused button must be Close; pressing it dismisses the dialog before the test waits
      // for the future.
      key(close, Qt::Key_Return);
    }
    waitFor(done);
    settleFocus();
    EXPECT_EQ(top(), nullptr);
    if (c.warning[0] == '\0') {
      EXPECT_EQ(linesWith(QStringLiteral("ui/link")), 0);
    } else {
      // Exactly one matching line is expected, so a warning written twice fails too. On failure
      // the whole trace is printed.
      EXPECT_EQ(linesWith(QStringLiteral("WARN  ui/link: ") + QString::fromLatin1(c.warning)), 1)
          << Trace::local().join("\n").toStdString();
      if (c.throws) {
        EXPECT_EQ(linesWith(QStringLiteral("no browser")), 1);
      }
    }
  }
}

// The launcher deletes the context and then returns false, which would normally open the dialog.
// After the launch the context has to be checked before it is used as a parent again.
TEST_F(Overlay, NoDialogWhenTheContextGoesWhileLaunching) {
  auto *context = new QWidget(&window);
  externalLinkLauncher() = [&](const QUrl &) {
    delete context;
    return false;
  };
  Future<void> done = openExternalLink(context, QStringLiteral("https://example.org/x"));
  waitFor(done);
  settleFocus();
  EXPECT_EQ(top(), nullptr);
}

// Picks values on both sides of each limit: 2,331 bytes is the last size for level M, 2,953 the
// last for L, and one byte more gives no code.
TEST(QrCodeFor, LevelsByByteLength) {
  struct Case {
    int bytes;
    std::optional<QrCode::Level> level;
    int version;  // 0: not checked
  };
  for (const Case &c : {Case{60, QrCode::Level::M, 0}, Case{2331, QrCode::Level::M, 40}, Case{2332, QrCode::Level::L, 0},
                        Case{2953, QrCode::Level::L, 40}, Case{2954, std::nullopt, 0}}) {
    SCOPED_TRACE(c.bytes);
    // The payload is all digits, yet the limits are those of byte mode; QR numeric mode would fit
    // the same digits into a smaller version.
    const std::optional<QrCode> code = QrLinkDialog::codeForBytes(QByteArray(c.bytes, '7'));
    ASSERT_EQ(code.has_value(), c.level.has_value());
    if (code) {
      EXPECT_EQ(code->level, *c.level);
      if (c.version != 0) {
        EXPECT_EQ(code->version, c.version);
      }
      // A QR symbol grows by 4 modules per version from 21 at version 1, so version 40 is 17 + 160
      // = 177 wide.
      EXPECT_EQ(code->width, 17 + 4 * code->version);
    }
  }
  // Non-ASCII text is encoded as its UTF-8 bytes.
  const std::optional<QrCode> accented = QrLinkDialog::codeFor(QString(1200, QChar(0xE9)));  // 2,400 bytes
  ASSERT_TRUE(accented);
  // Counted as 1,200 characters the text would fit level M. Its 2,400 bytes exceed 2,331 but stay
  // within 2,953, which gives L.
  EXPECT_EQ(accented->level, QrCode::Level::L);
}

// Order matters here: the first message is sent while no messenger exists and must be dropped, not
// kept for the one created later.
TEST_F(Overlay, MessengerShowsOneSnackBarAtATime) {
  showSnack(QStringLiteral("nobody listens"));  // no host: nothing
  EXPECT_EQ(Messenger::current(), nullptr);
  auto *messenger = new Messenger(&window);
  EXPECT_EQ(Messenger::current(), messenger);
  showSnack(QStringLiteral("Added to library"));
  showSnack(QStringLiteral("Removed from library"));
  EXPECT_TRUE(messenger->isVisible());
  EXPECT_EQ(messenger->currentText(), QStringLiteral("Added to library"));
  // The visible message is not part of the queue, so two messages leave one waiting.
  EXPECT_EQ(messenger->queued(), 1);
  EXPECT_EQ(messenger->timer()->interval(), 4000);
  messenger->next();  // what the timer does after 4 s
  EXPECT_EQ(messenger->currentText(), QStringLiteral("Removed from library"));
  // With nothing left in the queue, moving on hides the bar.
  messenger->next();
  EXPECT_FALSE(messenger->isVisible());
  // Deleted by hand, ahead of the window, to check that a destroyed messenger is no longer
  // reported as current.
  delete messenger;
  EXPECT_EQ(Messenger::current(), nullptr);
}

// Checks the delay separately from the placement: entering the card just starts the timer, and
// showFor then shows the box without waiting.
TEST_F(Overlay, TooltipsBelowOrAboveTheirTarget) {
  TooltipLayer &tips = TooltipLayer::instance();
  EXPECT_EQ(tips.timer()->interval(), 500);
  card->setToolTip(QStringLiteral("Details"));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(card, &enter);
  EXPECT_TRUE(tips.timer()->isActive());
  EXPECT_EQ(tips.box(), nullptr);
  tips.showFor(card);
  ASSERT_NE(tips.box(), nullptr);
  // Mapped to window coordinates, the same ones the box's geometry is compared in.
  const QRect target(card->mapTo(&window, QPoint(0, 0)), card->size());
  EXPECT_GT(tips.box()->y(), target.bottom());
  EXPECT_NEAR(tips.box()->geometry().center().x(), target.center().x(), 1);

  auto *low = new TvButton(TvButton::Kind::Text, QStringLiteral("Low"), std::nullopt, &window);
  // The button fills rows 480 to 499 of a 500 pixel window, so there is no space under it and the
  // box has to end above 480.
  low->setGeometry(300, 480, 80, 20);
  low->setToolTip(QStringLiteral("No room below"));
  low->show();
  tips.showFor(low);
  ASSERT_NE(tips.box(), nullptr);
  EXPECT_LT(tips.box()->geometry().bottom(), 480);
  QEvent leave(QEvent::Leave);
  // Leaving removes the box at once, within the event, so no event loop run is needed before the
  // check.
  QApplication::sendEvent(low, &leave);
  EXPECT_EQ(tips.box(), nullptr);
}

}  // namespace
