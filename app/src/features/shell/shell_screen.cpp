/*
 * Places the navigation around a page stack it is given and measures how fast a section change
 * becomes visible. Choices made on the rail, the bottom bar or with the slash key only call go_;
 * path_ changes solely when setLocationPath is called with the new location. That call updates the
 * marks and starts a clock, which eventFilter and keyPressEvent read to log the first frames and
 * the first key. The rail and the focus group read path_ through callbacks, so they need no update
 * of their own. The width alone decides between the rail and the bottom bar.
 */
#include "features/shell/shell_screen.h"

#include "app_localizations.h"
#include "l10n/l10n.h"
#include "ui/widgets/desktop_fullscreen_controller.h"
#include "trace/trace.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/icons.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/window_chrome.h"
#include "ui/widgets/window_ops.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {
namespace {

const QString kTarget = QStringLiteral("shell");

// The window operations of whatever window the shell sits in at the time.
class ShellWindowOps : public ui::WindowOps {
 public:
  explicit ShellWindowOps(QWidget *shell) : shell_(shell) {}
  void close() override { ops().close(); }
  void minimize() override { ops().minimize(); }
  void maximize() override { ops().maximize(); }
  void restore() override { ops().restore(); }
  bool isMaximized() const override { return ops().isMaximized(); }
  bool startDrag() override { return ops().startDrag(); }
  void moveBy(const QPoint &delta) override { ops().moveBy(delta); }

 private:
  // Built anew for each call because window() changes when the shell is moved to another parent.
  // Once the shell is gone the QPointer is null, and so is the window passed on.
  ui::QtWindowOps ops() const { return ui::QtWindowOps(shell_ ? shell_->window() : nullptr); }
  QPointer<QWidget> shell_;
};

// One icon of the compact bar; its label is for accessibility only.
class BarButton : public QToolButton {
 public:
  BarButton(const ui::RailDestination &destination, QWidget *parent)
      : QToolButton(parent), destination_(destination) {
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(true);
    setAutoRaise(true);
  }
  const ui::RailDestination &destination() const { return destination_; }

 protected:
  // Replaces the tool button's own painting, so neither text nor frame appears. The icon sits
  // centred in a 26 px square: on a 64 px high button it starts (64 - 26) / 2 = 19 px from the
  // top.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = isChecked() ? QColor::fromRgba(0xFFFFD97A) : QColor::fromRgba(0xFF7A8494);
    const qreal side = 26;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    ui::paintIcon(p, isChecked() ? destination_.selectedIcon : destination_.icon, box, color);
    if (hasFocus()) {
      p.setPen(QPen(QColor::fromRgba(0xFFF2C14E), 2));
      p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 10, 10);
    }
  }

 private:
  ui::RailDestination destination_;
};

}  // namespace

// A read-only field does not count, so the slash key still opens the search while one has focus.
// QTextEdit and QPlainTextEdit are unrelated classes and need a cast each. Null gives false.
bool isTextField(const QWidget *w) {
  if (!w) return false;
  if (const auto *line = qobject_cast<const QLineEdit *>(w)) return !line->isReadOnly();
  if (const auto *text = qobject_cast<const QTextEdit *>(w)) return !text->isReadOnly();
  if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w)) return !plain->isReadOnly();
  if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w)) return !spin->isReadOnly();
  return false;
}

ShellScreen::ShellScreen(QStackedWidget *pageArea, std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent), go_(std::move(go)), pageArea_(pageArea) {
  setObjectName(QStringLiteral("shell"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF06070B));
  setPalette(pal);

  // The edge callback reads the focus widget and path_ at the moment of the move, not at
  // construction.
  content_ = new ui::FocusGroup(
      [this](ui::TraversalDirection direction) {
        return ui::contentAreaEdge(QApplication::focusWidget(), direction, path_);
      },
      ui::SideRail::railWidth, this);
  content_->setObjectName(QStringLiteral("shell-content"));
  auto *contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  pageArea->setParent(content_);
  contentLayout->addWidget(pageArea);

  rail_ = new ui::SideRail([this] { return path_; }, [this] { return focusContentFallback(); }, this);
  connect(rail_, &ui::SideRail::selected, this, [this](const QString &path) {
    if (go_) go_(path);
  });

  // Without a fullscreen controller chrome_ stays null, which is why applyLayout tests it. The
  // strip gets a raw pointer; windowOps_ keeps the ownership, so it has to be filled first.
  if (DesktopFullscreenController *fullscreen = desktopFullscreen()) {
    windowOps_ = std::make_unique<ShellWindowOps>(this);
    chrome_ = new ui::WindowChrome(windowOps_.get(), fullscreen, this);
  }

  bottomBar_ = new QWidget(this);
  bottomBar_->setObjectName(QStringLiteral("shell-bottom-bar"));
  auto *barLayout = new QHBoxLayout(bottomBar_);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(0);
  const auto &destinations = ui::railDestinations();
  for (const ui::RailDestination &destination : destinations) {
    auto *button = new BarButton(destination, bottomBar_);
    button->setFixedHeight(kBottomBarHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QToolButton::clicked, this, [this, path = destination.path] {
      if (go_) go_(path);
    });
    barLayout->addWidget(button);
    barButtons_.append(button);
  }
  // If no localization scope is found at this point, the buttons carry their paths as names until
  // showEvent looks again.
  retranslate();
  applyLayout();
}

// Defined here because the header only forward-declares WindowOps, and the unique_ptr needs the
// complete type to delete it.
ShellScreen::~ShellScreen() = default;

// Labels come from the catalogue of the current language, for accessibility only.
void ShellScreen::retranslate() {
  LocalizationScope *scope = LocalizationScope::find(this);
  for (QToolButton *button : barButtons_) {
    // The cast holds because the constructor puts nothing but BarButton objects into barButtons_.
    const auto &destination = static_cast<BarButton *>(button)->destination();
    button->setAccessibleName(scope ? ui::railLabel(scope->localizations(), destination) : destination.path);
  }
}

// Looks up the scope again on each show, since the shell may have been given a parent since
// construction. An unchanged scope is skipped, so repeated shows do not stack connections.
void ShellScreen::showEvent(QShowEvent *event) {
  LocalizationScope *scope = LocalizationScope::find(this);
  if (scope != localization_) {
    if (localization_) disconnect(localization_, nullptr, this, nullptr);
    localization_ = scope;
    if (scope) connect(scope, &LocalizationScope::localeChanged, this, &ShellScreen::retranslate);
    retranslate();
  }
  QWidget::showEvent(event);
}

int ShellScreen::selectedIndex(const QString &path) {
  const auto &destinations = ui::railDestinations();
  for (size_t i = 0; i < destinations.size(); ++i) {
    const QString &p = destinations[i].path;
    // Every location starts with "/", so the root may match only by equality; as a prefix it would
    // claim any path.
    if (p == path || (p != QLatin1String("/") && path.startsWith(p))) return int(i);
  }
  return 0;
}

// Places the children by hand; no layout manages them. A width of 719 is compact, 720 is wide. In
// a compact shell 500 px high the content gets 436 px and the bar the lowest 64; the clamp keeps
// the content from a negative height in a shell lower than the bar.
void ShellScreen::applyLayout() {
  compact_ = width() < kCompactWidth;
  const int w = width();
  const int h = height();
  if (compact_) {
    rail_->hide();
    if (chrome_) chrome_->hide();
    bottomBar_->show();
    content_->setGeometry(0, 0, w, std::max(0, h - kBottomBarHeight));
    bottomBar_->setGeometry(0, std::max(0, h - kBottomBarHeight), w, kBottomBarHeight);
  } else {
    bottomBar_->hide();
    rail_->show();
    rail_->setGeometry(0, 0, ui::SideRail::railWidth, h);
    content_->setGeometry(ui::SideRail::railWidth, 0, std::max(0, w - ui::SideRail::railWidth), h);
    if (chrome_) {
      // A strip of its own over the top: the content keeps blit scrolling.
      chrome_->setGeometry(0, 0, w, ui::WindowChrome::barHeight);
      chrome_->show();
      // The strip overlaps both the rail and the content, so it must be the topmost sibling to be
      // seen.
      chrome_->raise();
    }
  }
}

void ShellScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyLayout();
}

// The marks on rail and bar are set even for an unchanged path; only the timing is skipped then.
// The page watched is the one current during this call, so the stack has to be switched beforehand
// for the new page to be measured.
void ShellScreen::setLocationPath(const QString &path) {
  rail_->setCurrentPath(path);
  const int selected = selectedIndex(path);
  for (int i = 0; i < barButtons_.size(); ++i) barButtons_[i]->setChecked(i == selected);
  if (path == path_) return;  // a query change alone is no swap
  path_ = path;
  swapClock_.start();
  swapped_ = true;
  swapPath_ = path;
  firstKeySeen_ = false;
  Trace::log(kTarget, QStringLiteral("swap \u2192 ") + path);
  // Arms the measurement in eventFilter: 0 waits for the first paint, 1 for the second, -1 is
  // idle.
  paintsSinceSwap_ = 0;
  if (pageArea_ && pageArea_->currentWidget()) {
    // Qt moves an already installed filter instead of adding it twice, so returning to a page does
    // not multiply its events.
    pageArea_->currentWidget()->installEventFilter(this);
    pageArea_->currentWidget()->update();
  }
}

// Whole milliseconds, rounded down; 0 before the first swap, when the clock has not been started.
qint64 ShellScreen::sinceSwap() const { return swapped_ ? swapClock_.nsecsElapsed() / 1'000'000 : 0; }

// Times two paints of the current page. With paints 18 and 35 ms after the swap, the first stores
// 18 and asks for another, the second logs "+18 ms" for the frame and "+35 ms" with the focus at
// that moment. Events are only observed and go on to the page.
bool ShellScreen::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Paint && paintsSinceSwap_ >= 0 && pageArea_ &&
      watched == pageArea_->currentWidget()) {
    if (path_ != swapPath_) {
      paintsSinceSwap_ = -1;
    } else if (paintsSinceSwap_ == 0) {
      paintsSinceSwap_ = 1;
      firstFrameMs_ = sinceSwap();
      QPointer<QWidget> page = static_cast<QWidget *>(watched);
      // Queued so that the repaint is requested after the running paint event has ended; the
      // QPointer covers a page deleted in between.
      QMetaObject::invokeMethod(this, [page] { if (page) page->update(); }, Qt::QueuedConnection);
    } else {
      paintsSinceSwap_ = -1;
      Trace::log(kTarget, QStringLiteral("swap %1: first frame +%2 ms, focus on %3 +%4 ms")
                              .arg(path_)
                              .arg(firstFrameMs_)
                              .arg(describeFocus())
                              .arg(sinceSwap()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

QString ShellScreen::describeFocus() {
  QWidget *focus = QApplication::focusWidget();
  if (!focus) return QStringLiteral("nothing");
  if (ui::isFocusScope(focus)) return QStringLiteral("bare scope");
  return ui::kindOf(focus);
}

// Qt passes a key up to here when the focused child ignores it. firstKeySeen_ starts as true, so
// nothing is logged before the first swap.
void ShellScreen::keyPressEvent(QKeyEvent *event) {
  if (!firstKeySeen_) {
    firstKeySeen_ = true;
    const QString name = QKeySequence(event->key()).toString();
    Trace::log(kTarget, QStringLiteral("first key after swap: %1 +%2 ms on %3")
                            .arg(name.isEmpty() ? QString::number(event->key()) : name)
                            .arg(sinceSwap())
                            .arg(describeFocus()));
  }
  if (event->key() == Qt::Key_Slash && !(event->modifiers() & Qt::KeypadModifier) &&
      !isTextField(QApplication::focusWidget())) {
    event->accept();
    if (go_) go_(QStringLiteral("/search"));
    return;
  }
  QWidget::keyPressEvent(event);
}

// Returns false when nothing on the page can take focus, leaving the focus where it was.
// Visibility is tested relative to the shell, so the search also works while the shell itself is
// hidden.
bool ShellScreen::focusContentFallback() {
  std::vector<QWidget *> targets;
  for (QWidget *w : content_->findChildren<QWidget *>()) {
    if (!ui::canTakeFocus(w) || ui::isFocusScope(w)) continue;
    if (w->width() <= 0 || w->height() <= 0 || !w->isVisibleTo(this)) continue;
    if (!ui::isOnCurrentRoute(w)) continue;
    targets.push_back(w);
  }
  if (targets.empty()) return false;
  // Of targets with left and top at (300, 80), (120, 80) and (50, 200), the second wins: top
  // decides first, left breaks the tie. Equal corners keep the order of findChildren.
  std::stable_sort(targets.begin(), targets.end(), [](QWidget *a, QWidget *b) {
    const QRectF ra = ui::windowRect(a);
    const QRectF rb = ui::windowRect(b);
    if (ra.top() != rb.top()) return ra.top() < rb.top();
    return ra.left() < rb.left();
  });
  targets.front()->setFocus(Qt::OtherFocusReason);
  return true;
}

}  // namespace tavro
