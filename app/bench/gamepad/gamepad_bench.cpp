// What a game pad costs: a button press through SDL to the repaint of the widget
// that takes focus, and one poll with and without a controller attached (the poll
// runs 4 times a second without one and 125 times a second with one).
#include "gamepad/sdl_gamepad.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavro::ui {
namespace {

// A focusable tile: Right hands focus on, and taking focus repaints it.
class Tile : public QWidget {
 public:
  // Set by paintEvent and cleared by the benchmark before each press, so a wait loop can tell a
  // new paint from an old one.
  bool painted = false;
  Tile() {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(40, 40);
  }

 protected:
  void keyPressEvent(QKeyEvent *event) override {
    if (event->key() == Qt::Key_Right) focusNextPrevChild(true);
  }
  // update() only queues a repaint, so the tile is painted when the event loop next runs and not
  // inside the focus change.
  void focusInEvent(QFocusEvent *) override { update(); }
  void paintEvent(QPaintEvent *) override {
    QPainter(this).fillRect(rect(), hasFocus() ? Qt::white : Qt::gray);
    painted = true;
  }
};

struct VirtualPad {
  int index = -1;
  SDL_Joystick *joystick = nullptr;
  // index stays negative if attaching fails, and the destructor then has nothing to detach. Both
  // benchmarks declare the pad after the SdlGamepad, so it is destroyed first.
  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) joystick = SDL_JoystickOpen(index);
  }
  ~VirtualPad() {
    if (joystick) SDL_JoystickClose(joystick);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
};

void BM_ButtonToFocusedRepaint(benchmark::State &state) {
  std::unique_ptr<SdlGamepad> pad(SdlGamepad::start(nullptr));
  if (!pad) {
    state.SkipWithError("no SDL controller support");
    return;
  }
  QWidget window;
  auto *layout = new QHBoxLayout(&window);
  std::vector<Tile *> tiles;
  // The layout hands each tile to the window, which deletes it. The vector only borrows the
  // pointers.
  for (int i = 0; i < 8; ++i) layout->addWidget(tiles.emplace_back(new Tile));
  window.show();
  window.activateWindow();
  tiles.front()->setFocus();
  QApplication::processEvents();
  VirtualPad virtualPad;
  // Takes in the newly attached controller before timing starts.
  pad->poll();
  for (auto _ : state) {
    state.PauseTiming();
    // From the last tile, focus returns to the first, so the index plus one below stays in range:
    // focus on tile 7 goes to 0 and next is tile 1. The lookup needs one of the tiles to have
    // focus.
    if (QApplication::focusWidget() == tiles.back()) tiles.front()->setFocus();
    QApplication::processEvents();
    auto *next = tiles[(std::find(tiles.begin(), tiles.end(), QApplication::focusWidget()) - tiles.begin()) + 1];
    next->painted = false;
    state.ResumeTiming();
    SDL_JoystickSetVirtualButton(virtualPad.joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_PRESSED);
    pad->poll();
    while (!next->painted) QApplication::processEvents();
    state.PauseTiming();
    // The release is polled outside the timing. Without it the button would stay down and the next
    // press would be no change.
    SDL_JoystickSetVirtualButton(virtualPad.joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_RELEASED);
    pad->poll();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ButtonToFocusedRepaint)->Unit(benchmark::kMicrosecond);

void BM_Poll(benchmark::State &state) {
  std::unique_ptr<SdlGamepad> pad(SdlGamepad::start(nullptr));
  if (!pad) {
    state.SkipWithError("no SDL controller support");
    return;
  }
  std::unique_ptr<VirtualPad> virtualPad;
  if (state.range(0)) virtualPad = std::make_unique<VirtualPad>();
  pad->poll();
  for (auto _ : state) pad->poll();
  state.SetLabel(state.range(0) ? "one controller" : "no controller");
}
BENCHMARK(BM_Poll)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavro::ui

int main(int argc, char **argv) {
  // QApplication picks its platform plugin when constructed, so the default must be set before it.
  // A value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
