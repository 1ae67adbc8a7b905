// Directional focus on an offscreen 10 × 40 page: one move, a landing search over
// 400 members, and a key press until the ring is painted.
// Targets: inDirection p99 ≤ 0.5 ms; landing ≤ 0.2 ms; key to ring ≤ 4 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "bench_main.h"
#include "frame_probe.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/side_rail.h"

#include <vector>

using namespace tavro::ui;

namespace {

// A focusable tile of fixed size. The fill is inset by 4 pixels on each side, 144 × 220 of 152 ×
// 228, while the ring is given the full rectangle.
class Card : public TvControl {
 public:
  Card() { setFixedSize(152, 228); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect().adjusted(4, 4, -4, -4), QColor::fromRgba(0xFF1A2030));
    if (showsFocusRing()) {
      paintRing(painter, rect(), 12, 2.5, QColor::fromRgba(0xFFF2C14E));
    }
  }
};

// One window nests a focus group, a page with its route scope, a vertical list and ten horizontal
// shelves; cards[row][column] gives direct access to the tiles. A row needs 40 × 152 + 39 × 12 =
// 6,548 pixels in a window 1,500 wide, so most cards lie outside the view.
struct Page {
  tavro::bench::ProbedWindow window;
  FocusGroup *content = nullptr;
  QWidget *page = nullptr;
  std::vector<std::vector<Card *>> cards;

  Page() {
    window.resize(1500, 920);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new FocusGroup([](TraversalDirection) { return false; }, 76);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(76, 0, 0, 0);
    page = new QWidget;
    new RouteScope(page, RouteScope::Kind::Page);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto *list = new ScrollView(Qt::Vertical);
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    for (int r = 0; r < 10; ++r) {
      auto *shelf = new ScrollView(Qt::Horizontal);
      auto *strip = new QWidget;
      auto *row = new QHBoxLayout(strip);
      row->setSpacing(12);
      // Opens the row's own vector, which cards.back() refers to in the loop below.
      cards.emplace_back();
      for (int i = 0; i < 40; ++i) {
        auto *card = new Card;
        row->addWidget(card);
        cards.back().push_back(card);
      }
      shelf->setContent(strip);
      shelf->setFixedHeight(240);
      columnLayout->addWidget(shelf);
    }
    list->setContent(column);
    pageLayout->addWidget(list);
    contentLayout->addWidget(page);
    layout->addWidget(content);
    window.show();
    // Qt gives keyboard focus to widgets of the active window, so the window is activated before a
    // benchmark calls setFocus. Handling the events then lets showing and layout settle.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
};

Page &page() {
  // Built on first use, when main has already made the QApplication that widgets need, and shared
  // by the benchmarks after that. It is not deleted, so no widget is destroyed after the
  // application has gone.
  static Page *p = new Page;
  return *p;
}

void BM_InDirection(benchmark::State &state) {
  Page &p = page();
  Card *a = p.cards[1][2];
  Card *b = p.cards[1][3];
  a->setFocus();
  std::vector<double> ms;
  QElapsedTimer timer;
  bool right = true;
  for (auto _ : state) {
    // Right from column 2 and left from column 3 take turns, so the search keeps to the same two
    // neighbours however many iterations run, instead of walking to the end of the row.
    QWidget *from = right ? static_cast<QWidget *>(a) : b;
    timer.start();
    p.content->policy().inDirection(from, right ? TraversalDirection::Right : TraversalDirection::Left);
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    right = !right;
  }
  // The p99 target is for single moves, so each is timed alone and the percentiles are taken from
  // the samples.
  state.counters["p50_ms"] = tavro::bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = tavro::bench::percentile(ms, 0.99);
}
BENCHMARK(BM_InDirection)->Unit(benchmark::kMicrosecond);

void BM_Landing400(benchmark::State &state) {
  Page &p = page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.content->policy().landingOf(p.page));
  }
}
BENCHMARK(BM_Landing400)->Unit(benchmark::kMicrosecond);

void BM_KeyToRing(benchmark::State &state) {
  Page &p = page();
  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  p.cards[2][2]->setFocus();
  // Events from the mode change and the first focus are handled here, so they do not count towards
  // the first key press.
  QApplication::processEvents();
  bool right = true;
  std::vector<double> ms;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    QKeyEvent press(QEvent::KeyPress, right ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
    // The receiver is looked up on each pass because the press before it may have moved the focus.
    // sendEvent returns once the press has been handled.
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    // The focus fade runs over 140 ms; the first frame already shows the ring.
    QApplication::sendPostedEvents();
    // The timer is read after posted and pending events have run, so the sample holds the repaint
    // they bring as well as the key handling.
    QApplication::processEvents();
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    right = !right;
  }
  state.counters["p50_ms"] = tavro::bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = tavro::bench::percentile(ms, 0.99);
}
BENCHMARK(BM_KeyToRing)->Unit(benchmark::kMicrosecond);

// Target: 1 ms for a rail button's hover repaint.
void BM_RailHoverRepaint(benchmark::State &state) {
  QWidget window;
  // The rail is a child of the window on the stack and is deleted with it. Its first callback
  // answers "/", while the button measured belongs to "/library".
  auto *rail = new SideRail([] { return QStringLiteral("/"); }, [] { return false; }, &window);
  rail->resize(76, 700);
  window.resize(200, 700);
  window.show();
  QApplication::processEvents();
  RailButton *button = rail->buttonFor(QStringLiteral("/library"));
  bool in = true;
  for (auto _ : state) {
    QEvent hover(in ? QEvent::HoverEnter : QEvent::HoverLeave);
    QApplication::sendEvent(button, &hover);
    // repaint() paints at once, where update() would leave the painting to a later event outside
    // the measured iteration.
    button->repaint();
    in = !in;
  }
}
BENCHMARK(BM_RailHoverRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

TAVRO_UI_BENCH_MAIN()
