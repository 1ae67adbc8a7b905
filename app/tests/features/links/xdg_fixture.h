#pragma once
// A private XDG tree for the link tests: the user's config and data folders, a
// system config folder and a system data folder, all under one temporary
// folder, and an environment that points every XDG_* variable at them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "async/future.h"
#include "features/links/protocol_links.h"
#include "features/links/xdg_link_handlers.h"

#include <map>
#include <memory>

namespace tavro::links::fixture {

class XdgTree {
 public:
  XdgTree() {
    root = QDir(dir_.path()).canonicalPath();
    env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/home/config");
    env.insert("XDG_DATA_HOME", root + "/home/data");
    env.insert("XDG_CONFIG_DIRS", root + "/etc/xdg");
    env.insert("XDG_DATA_DIRS", root + "/usr/share");
    env.remove("XDG_CURRENT_DESKTOP");
    for (const char *folder : {"/home/config", "/home/data/applications", "/etc/xdg", "/usr/share/applications"}) {
      QDir().mkpath(root + folder);
    }
  }
  XdgDirs dirs() const { return XdgDirs::from(env); }
  QString userList() const { return root + "/home/config/mimeapps.list"; }
  QString ownDesktop() const { return root + "/home/data/applications/tavro.desktop"; }
  QString systemList() const { return root + "/usr/share/applications/mimeapps.list"; }

  static void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
  }
  static QByteArray read(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  // Another program's desktop entry, in the user's or the system's data folder.
  void installApp(const QString &id, bool system = false) const {
    write(root + (system ? "/usr/share/applications/" : "/home/data/applications/") + id,
          "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=/opt/" + id.toUtf8() + "/run %u\n");
  }
  // A tool of the desktop run against this tree; its standard output, trimmed.
  QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    tool.waitForFinished(30000);
    if (exitCode) *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
  }

  QString root;
  QProcessEnvironment env;

 private:
  QTemporaryDir dir_;
};

// The settings store, as texts by key.
struct SettingsMap {
  std::map<QString, QString> values;
  int writes = 0;
  SettingsRead reader() {
    return [this](const QString &key) -> Future<std::optional<QString>> {
      const auto found = values.find(key);
      if (found == values.end()) return Future<std::optional<QString>>::ready(std::nullopt);
      return Future<std::optional<QString>>::ready(found->second);
    };
  }
  SettingsWrite writer() {
    return [this](const QString &key, const QString &value) {
      values[key] = value;
      ++writes;
      return Future<void>::ready();
    };
  }
  std::optional<QString> get(const QString &key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
  }
};

}  // namespace tavro::links::fixture
