// Scene "shell": rail, window chrome and a page with its back button, the rail's
// Library button focused in keyboard mode.
#include <QTimer>

#include "gallery.h"
#include "shell_scene.h"
#include "ui/focus/desktop_input_mode.h"

namespace {

QWidget *buildShellScene(QWidget *) {
  auto *scene = new tavro::gallery::ShellScene;
  QTimer::singleShot(60, scene, [scene] {
    tavro::ui::DesktopInputMode::instance().setMode(tavro::ui::DesktopInputMode::Mode::Keyboard);
    scene->rail->buttonFor(QStringLiteral("/search"))->setFocus();
  });
  return scene;
}

const tavro::gallery::SceneRegistration kShellScene(QStringLiteral("shell"), buildShellScene);

}  // namespace
