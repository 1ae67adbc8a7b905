// The toolkit gallery: `toolkit_gallery --scene=<name>` shows one scene in a
// 1500 × 920 window and prints "gallery: ready <name>" once it has been painted.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QVBoxLayout>

#include "gallery.h"
#include "l10n/l10n.h"
#include "ui/theme/theme.h"

#include <cstdio>

namespace tavro::gallery {
// The map is built on the first call. SceneRegistration objects at namespace scope call this
// before main runs, in no fixed order between source files, so a plain global map might not exist
// yet.
std::map<QString, SceneBuilder> &scenes() {
  static std::map<QString, SceneBuilder> all;
  return all;
}

namespace {
QString readyScene;
// Holds nest: each holdReady needs its own releaseReady, and one left over keeps the ready line
// back for good.
int readyHolds = 0;
bool painted = false;
// Called from both releaseReady and the timer in main, so whichever comes last prints the line.
void printReadyWhenDue() {
  if (painted && readyHolds == 0) {
    std::fprintf(stderr, "gallery: ready %s\n", qPrintable(readyScene));
    std::fflush(stderr);
  }
}
}  // namespace

void holdReady() { ++readyHolds; }
void releaseReady() {
  --readyHolds;
  printReadyWhenDue();
}
}  // namespace tavro::gallery

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();

  QCommandLineParser parser;
  parser.addOption({"scene", "Scene to show.", "name", "type"});
  parser.addOption({"list", "List the scenes."});
  parser.process(app);
  auto &scenes = tavro::gallery::scenes();
  if (parser.isSet("list")) {
    for (const auto &[name, builder] : scenes) {
      std::printf("%s\n", qPrintable(name));
    }
    return 0;
  }
  const QString name = parser.value("scene");
  const auto it = scenes.find(name);
  if (it == scenes.end()) {
    std::fprintf(stderr, "gallery: no scene %s\n", qPrintable(name));
    return 2;
  }

  QWidget window;
  new tavro::LocalizationScope(&window, tavro::AppLocale{QStringLiteral("en"), {}, {}});
  window.setWindowTitle(QStringLiteral("Toolkit gallery: ") + name);
  window.setAutoFillBackground(true);
  window.resize(1500, 920);
  window.move(0, 0);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The builder runs here, before the timer below is set, so a hold it takes is counted before
  // painted can turn true.
  layout->addWidget(it->second(&window));
  window.show();
  window.activateWindow();
  tavro::gallery::readyScene = name;
  QTimer::singleShot(400, &window, [] {
    tavro::gallery::painted = true;
    tavro::gallery::printReadyWhenDue();
  });
  return app.exec();
}
