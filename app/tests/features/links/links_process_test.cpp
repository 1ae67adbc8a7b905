// The client as a process under Xvfb on its default profile, with every XDG
// folder private: its start registers the link schemes (the desktop's own
// reader agrees), then the desktop's opener hands a "tavro://" and a
// "stremio://" link through a second start to the running client, whose
// add-ons page asks to install them. In en, de and ja: the arrows reach the
// stremio links switch, Return gives the links back, a click takes them again,
// and the files say so each time. Screenshots stay in the build folder.
#include "app_process.h"
#include "process_helpers.h"
#include "testing/prerequisite.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::storeSetting;
using testing::Xvfb;
using testing::xdotool;

QString shot(const QString &name) {
  QDir().mkpath(QStringLiteral(TAVRO_SCREENSHOT_DIR));
  return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png";
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The environment the client and the desktop's tools share.
QProcessEnvironment desktopEnv(const QString &home, const QString &display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  env.insert("XDG_RUNTIME_DIR", home + "/runtime");
  env.insert("XDG_DATA_DIRS", home + "/system/share");
  env.insert("XDG_CONFIG_DIRS", home + "/system/xdg");
  env.remove("XDG_CURRENT_DESKTOP");
  env.remove("DESKTOP_SESSION");
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("TAVRO_TRACE_STDERR", "1");
  env.remove("APPDATA");
  return env;
}

// Runs a desktop tool; its exit code, and its output in `out`.
int runTool(const QProcessEnvironment &env, const QString &program, const QStringList &arguments,
            QString *out = nullptr) {
  QProcess tool;
  tool.setProcessEnvironment(env);
  tool.start(program, arguments);
  if (!tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(5000);
    return -1;
  }
  if (out) *out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
  return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

TEST(LinksProcess, TheDesktopsOpenerHandsLinksToTheRunningClientAndTheSwitchWorksInThreeLanguages) {
  const QString open = QStandardPaths::findExecutable("xdg-open");
  const QString mime = QStandardPaths::findExecutable("xdg-mime");
  TAVRO_REQUIRE(!open.isEmpty() && !mime.isEmpty(), "xdg-utils is not installed");
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir temp;
  const QString home = QDir(temp.path()).canonicalPath();
  const QProcessEnvironment env = desktopEnv(home, x.display());
  const QString userList = home + "/config/mimeapps.list";
  const QString desktopFile = home + "/data/applications/tavro.desktop";

  for (const char *locale : {"en", "de", "ja"}) {
    const QString name = QString::fromLatin1(locale);
    SCOPED_TRACE(locale);
    if (name != QLatin1String("en")) {
      QString database;
      for (QDirIterator it(home + "/data", {"tavro.db"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        database = it.next();
      }
      ASSERT_FALSE(database.isEmpty());
      ASSERT_TRUE(storeSetting(database, "ui.locale", locale));
    }
    AppProcess app(home, x.display());
    for (const QString &key : env.keys()) app.setEnv(key, env.value(key));
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    app.start({});
    ASSERT_TRUE(app.waitForLine(QString::fromUtf8("swap \u2192 /"), 30000)) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    window = window.section('\n', 0, 0);
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window}));

    // The start registered both schemes: nothing else holds stremio here.
    ASSERT_TRUE(app.waitUntil(
        [&] {
          const QByteArray list = readFile(userList);
          return list.contains("x-scheme-handler/tavro=tavro.desktop") &&
                 list.contains("x-scheme-handler/stremio=tavro.desktop") && QFile::exists(desktopFile);
        },
        20000))
        << readFile(userList).toStdString();
    QString answer;
    EXPECT_EQ(runTool(env, mime, {"query", "default", "x-scheme-handler/tavro"}, &answer), 0);
    EXPECT_EQ(answer, "tavro.desktop");

    // The main road: the desktop opens a link, a second start hands it over.
    const auto openLink = [&](const QString &link, const QString &shotName) {
      const qsizetype from = app.errText().size();
      QString said;
      EXPECT_EQ(runTool(env, open, {link}, &said), 0) << said.toStdString();
      EXPECT_TRUE(app.waitUntil([&] { return app.errText().mid(from).contains("later launch handed over"); }, 20000))
          << app.errText().mid(from).toStdString();
      EXPECT_TRUE(app.waitUntil(
          [&] {
            const QString lines = app.errText().mid(from);
            return lines.contains("dialog texts: ") && lines.section("dialog texts: ", -1).contains(link);
          },
          20000))
          << app.errText().mid(from).toStdString();
      app.waitForLine("\x01never", 1000);
      EXPECT_TRUE(x.screenshot(shot(shotName)));
      // Escape closes the question; the page stays.
      ASSERT_TRUE(xdotool(x, {"key", "Escape"}));
      app.waitForLine("\x01never", 600);
    };
    openLink("tavro://127.0.0.1:9/manifest.json", "links-1-tavro-link-" + name);
    EXPECT_TRUE(app.errText().contains(QString::fromUtf8("swap \u2192 /addons")));
    openLink("stremio://127.0.0.1:9/stremio/manifest.json", "links-2-stremio-link-" + name);

    // The arrows reach the switch.
    QString rowAt;
    for (int i = 0; i < 12 && rowAt.isEmpty(); ++i) {
      const qsizetype from = app.errText().size();
      ASSERT_TRUE(xdotool(x, {"key", "Down"}));
      app.waitForLine("\x01never", 300);
      const QString last = app.errText().mid(from).section("ui/focus: focus ", -1).section('\n', 0, 0);
      if (last.contains("name=\"stremioLinksRow\"")) rowAt = last;
    }
    ASSERT_FALSE(rowAt.isEmpty()) << app.errText().toStdString();
    app.waitForLine("\x01never", 500);
    EXPECT_TRUE(x.screenshot(shot("links-3-switch-focused-" + name)));

    // Return gives stremio links back: nobody else had them, so the entry goes.
    ASSERT_TRUE(xdotool(x, {"key", "Return"}));
    // The desktop entry follows the list.
    EXPECT_TRUE(app.waitUntil(
        [&] {
          return !readFile(userList).contains("x-scheme-handler/stremio=") &&
                 !readFile(desktopFile).contains("x-scheme-handler/stremio");
        },
        15000))
        << readFile(userList).toStdString();
    EXPECT_TRUE(readFile(userList).contains("x-scheme-handler/tavro=tavro.desktop"));
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("links-4-switch-off-" + name)));

    // A click takes them again.
    static const QRegularExpression where(QStringLiteral(R"(at=(-?\d+),(-?\d+) (\d+)x(\d+))"));
    const QRegularExpressionMatch box = where.match(rowAt);
    ASSERT_TRUE(box.hasMatch()) << rowAt.toStdString();
    const int cx = box.captured(1).toInt() + box.captured(3).toInt() / 2;
    const int cy = box.captured(2).toInt() + box.captured(4).toInt() / 2;
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(cx), QString::number(cy)}));
    ASSERT_TRUE(xdotool(x, {"click", "1"}));
    EXPECT_TRUE(app.waitUntil(
        [&] {
          return readFile(userList).contains("x-scheme-handler/stremio=tavro.desktop") &&
                 readFile(desktopFile).contains("x-scheme-handler/stremio");
        },
        15000))
        << readFile(userList).toStdString();
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("links-5-switch-on-by-mouse-" + name)));

    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    EXPECT_FALSE(app.errText().contains("stremio links not changed")) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
