#pragma once
// The settings page's storage block: where the data lives, a backup into the
// Downloads folder, and a restore that the core applies at the next start, with
// the offer to restart now.
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "async/future.h"
#include "model/models_json.h"

#include <functional>
#include <optional>

namespace tavro {

class AppLocalizations;
class SettingsScreen;

namespace ui {
class StyledLabel;
class TvButton;
}  // namespace ui

// What the block reaches outside itself; core() binds the running client's.
struct StorageSectionOps {
  std::function<QString()> dataDir;
  // The profile's Downloads folder; empty when the platform names none.
  std::function<QString()> downloadsDir;
  std::function<Future<QString>(const QString &folder)> backup;
  std::function<Future<QList<json::Json>>(const QString &folder)> listBackups;
  std::function<Future<QString>(const QString &path)> stageRestore;
  // Shows the file selected in the file manager.
  std::function<void(const QString &file)> reveal;
  // Starts a process that outlives this one; false when it could not start.
  std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
  // Leaves the event loop with code 0, so the core shuts down before the new instance starts.
  std::function<void()> quit;
  std::function<QString()> programPath;
  std::function<void(const QWidget *page, const QString &text)> toast;

  static StorageSectionOps core();
};

// One backup as the picker shows it.
struct BackupEntry {
  QString path;
  QString title;
  qint64 modifiedUnix = 0;
  double sizeBytes = 0;
};

// The listed backups in the core's order; entries without a "path" are skipped,
// a number that is not one counts as 0.
QList<BackupEntry> backupEntries(const QList<json::Json> &listed);
// "<date> · <size> MB": the local date by the "yMd" skeleton of the language, the
// size in MiB with one decimal.
QString backupSubtitle(const QString &localeName, const BackupEntry &entry);

class StorageSection : public QWidget {
  Q_OBJECT
 public:
  explicit StorageSection(StorageSectionOps ops = StorageSectionOps::core(), QWidget *parent = nullptr);
  static QWidget *block(SettingsScreen &screen);

  ui::StyledLabel *dataDirTitle() const { return dataTitle_; }
  ui::StyledLabel *dataDirPath() const { return dataPath_; }
  ui::TvButton *showInFolderButton() const { return reveal_; }
  ui::TvButton *backupButton() const { return backup_; }
  ui::TvButton *restoreButton() const { return restore_; }

  // The actions behind the buttons; none fails.
  Future<void> backUp();
  Future<void> restoreFlow();
  void showInFolder();
  // Starts the client again and leaves; false when the new process did not start.
  bool relaunch();

 protected:
  bool event(QEvent *event) override;

 private:
  void retranslate();
  Future<std::optional<QString>> pickBackup(QList<BackupEntry> entries);
  Future<bool> confirmRestore(QString name);
  void showStaged();

  StorageSectionOps ops_;
  ui::StyledLabel *dataTitle_ = nullptr;
  ui::StyledLabel *dataPath_ = nullptr;
  ui::TvButton *reveal_ = nullptr;
  ui::TvButton *backup_ = nullptr;
  ui::TvButton *restore_ = nullptr;
  ui::StyledLabel *hint_ = nullptr;
};

}  // namespace tavro
