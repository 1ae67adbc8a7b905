#pragma once
// The installed add-ons as the core lists them, the user's add-on directories,
// and the add-on actions. Every change of the add-on set refreshes the board.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "model/models_addon.h"

#include <functional>
#include <optional>

namespace tavro {

struct AddonsOps {
  std::function<Future<QList<AddonView>>()> addonsList;
  std::function<Future<AddonView>(const QString &url)> addonInstall;
  std::function<Future<void>(const QString &transportUrl)> addonRemove;
  std::function<Future<void>(const QString &transportUrl, bool enabled)> addonSetEnabled;
  std::function<Future<void>(const QStringList &transportUrls)> addonsReorder;
  std::function<Future<DirectoryIndex>(const QString &url)> directoryIndex;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  // Asks the board for a refresh, without waiting.
  std::function<void()> refreshBoard;

  static AddonsOps core();
};

class AddonsService : public QObject {
  Q_OBJECT
 public:
  explicit AddonsService(AddonsOps ops = AddonsOps::core(), QObject *parent = nullptr);

  const QList<AddonView> &addons() const { return addons_; }
  bool loaded() const { return loaded_; }
  const QStringList &directories() const { return directories_; }
  bool installing() const { return installing_; }
  // Some enabled add-on serves streams.
  bool hasStreamSource() const;

  // A failure of the add-on list reaches the caller; the directory read's does not.
  Future<void> refresh();
  Future<AddonView> install(QString url);
  Future<void> remove(QString transportUrl);
  Future<void> setEnabled(QString transportUrl, bool enabled);
  Future<void> reorder(QStringList transportUrls);
  // Keeps the address the directory reports, once.
  Future<DirectoryIndex> addDirectory(QString url);
  Future<void> removeDirectory(QString url);

 signals:
  void changed();

 private:
  Future<void> afterChange(std::function<Future<void>()> coreCall);
  Future<void> storeDirectories();

  AddonsOps ops_;
  QList<AddonView> addons_;
  bool loaded_ = false;
  QStringList directories_;
  // Bumped by add and remove, so a refresh's older read never overwrites them.
  quint64 directoriesGeneration_ = 0;
  bool installing_ = false;
};

}  // namespace tavro
