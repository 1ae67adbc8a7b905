// Scene "home": rail, chrome, hero and 10 shelves × 40 posters from a loopback
// server; once the posters on screen have loaded, a key script walks through
// the shelves and the scene reports where focus ended.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include "gallery.h"
#include "home_page.h"
#include "ui/focus/desktop_input_mode.h"

#include <cstdio>
#include <memory>

using namespace tavro::ui;

namespace {

// Right ×5 along the first shelf, down, right ×2, down ×2, left.
const int keyScript[] = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                         Qt::Key_Down,  Qt::Key_Right, Qt::Key_Right, Qt::Key_Down,  Qt::Key_Down,
                         Qt::Key_Left};
constexpr int keyGapMs = 300;

// Only cards on screen can hold up the walk, and only while their artwork is in the Placeholder
// phase; cards without artwork are passed over.
bool visiblePostersLoaded(const tavro::gallery::HomeScene &scene) {
  for (PosterCard *card : scene.cards()) {
    QueuedArtwork *art = card->artwork();
    if (art != nullptr && art->isOnScreen() && art->phase() == QueuedArtwork::Phase::Placeholder) return false;
  }
  return true;
}

void press(int key) {
  QWidget *focus = QApplication::focusWidget();
  if (focus == nullptr) return;
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(focus, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  // The key press may have moved focus, so the release goes to the widget that has it now, as with
  // a real keyboard.
  QApplication::sendEvent(QApplication::focusWidget(), &up);
}

void report(const tavro::gallery::HomeScene &scene) {
  QWidget *focus = QApplication::focusWidget();
  for (std::size_t r = 0; r < scene.shelves.size(); ++r) {
    RowShelf *shelf = scene.shelves[r];
    for (int i = 0; i < shelf->entryCount(); ++i) {
      // Entries are compared by pointer, so focus on a child inside a card is reported as outside.
      // The printed shelf counts from 1 and the entry from 0: the fifth card of the second shelf
      // is shelf=2 entry=4.
      if (shelf->entry(i) == focus) {
        std::fprintf(stderr, "gallery: home focus shelf=%zu entry=%d offset=%d\n", r + 1, i,
                     qRound(shelf->list()->offset()));
        std::fflush(stderr);
        return;
      }
    }
  }
  std::fprintf(stderr, "gallery: home focus outside the shelves\n");
  std::fflush(stderr);
}

QWidget *buildHome(QWidget *) {
  // Static, so it outlives the scene, whose shelves keep a reference to it.
  static tavro::gallery::HomeArtwork artwork(QStringLiteral(TAVRO_ARTWORK_FIXTURES));
  auto *scene = new tavro::gallery::HomeScene(artwork);
  tavro::gallery::holdReady();
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  auto *poll = new QTimer(scene);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, scene, [scene, poll, waited] {
    // After 20 seconds the walk starts anyway, so a poster that never loads can't keep the gallery
    // waiting forever.
    if (!visiblePostersLoaded(*scene) && waited->elapsed() < 20000) return;
    // Stopped first, so the walk starts only once.
    poll->stop();
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    scene->shelves.front()->entry(0)->setFocus(Qt::TabFocusReason);
    auto step = std::make_shared<std::size_t>(0);
    auto *keys = new QTimer(scene);
    keys->setInterval(keyGapMs);
    QObject::connect(keys, &QTimer::timeout, scene, [scene, keys, step] {
      // One key goes out per tick. The eleventh is sent 3300 ms after the timer starts, the next
      // tick at 3600 reports the focus, and the hold ends 1200 ms later.
      if (*step < std::size(keyScript)) {
        press(keyScript[(*step)++]);
        return;
      }
      keys->stop();
      report(*scene);
      // The posters the walk brought on screen settle before the picture.
      QTimer::singleShot(1200, scene, [] { tavro::gallery::releaseReady(); });
    });
    keys->start();
  });
  poll->start();
  return scene;
}

const tavro::gallery::SceneRegistration kHomeScene(QStringLiteral("home"), buildHome);

}  // namespace
