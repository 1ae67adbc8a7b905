/*
 * Builds the settings block that shows where the data is kept, writes a backup and restores one.
 * The core, the file manager, new processes and toasts are reached through a StorageSectionOps,
 * which core() binds to the running application. A restore is one coroutine: list the backups,
 * pick one, confirm it, stage it, then offer a restart. The section may be destroyed during a
 * wait, so the coroutines that call the core keep their own copies and check a QPointer before
 * they touch the widget again. A restart launches the new instance first and quits this one only
 * if that worked.
 */
#include "features/settings_backup/storage_section.h"

#include "bridge/core_lib.h"
#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "features/library/show_in_folder.h"
#include "features/settings_sync/section_dialog.h"
#include "l10n/date_labels.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "spine/launch_profile.h"
#include "trace/trace.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QVBoxLayout>

namespace tavro {

namespace {

constexpr ui::Icon kHistory = ui::Icon(0xE889);
constexpr ui::Icon kBackup = ui::Icon(0xE864);
constexpr ui::Icon kRestore = ui::Icon(0xE8B3);
constexpr ui::Icon kRestart = ui::Icon(0xE5D5);

// A number the core wrote, or 0 for anything else.
double numberOr0(const json::Json &object, const char *key) {
  // A missing key, a null or a string gives 0 here; calling get<double>() on such a value could
  // throw and lose the whole list.
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// One backup in the picker: the history icon, the file name and its date and size.
class BackupRow : public ui::TvControl {
 public:
  // The row keeps its own copy of the entry. The subtitle stays empty until the picker's text
  // callback sets it, because its date depends on the locale.
  BackupRow(const BackupEntry &entry, QWidget *parent) : ui::TvControl(parent), entry_(entry) {
    setObjectName(QStringLiteral("backupRow"));
    setFixedHeight(60);
    setMinimumWidth(360);
    // The accessible name holds the full title, while the painted one may be shortened.
    setAccessibleName(entry.title);
  }
  const BackupEntry &entry() const { return entry_; }
  QString subtitle() const { return subtitle_; }
  void setSubtitle(const QString &subtitle) {
    // The subtitle is painted by hand, so a change shows only after update() asks for a repaint.
    subtitle_ = subtitle;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight and the focus ring share this box, 2 px in from each edge, so their outlines
    // stay aligned.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    // The stronger of hover and focus wins; they are not added. Full hover alone gives 0.6, full
    // focus 1.0, and full hover with focus at 0.5 stays at 0.6. At 0 no fill is painted.
    const qreal lit = std::max(hoverLevel() * 0.6, showsFocusRing() ? focusLevel() : 0.0);
    if (lit > 0) {
      QColor fill = QColor::fromRgba(ui::palette::focusFill);
      fill.setAlphaF(fill.alphaF() * lit);
      painter.fillPath(shape, fill);
    }
    ui::paintIcon(painter, kHistory, QRectF(14, height() / 2.0 - 11, 22, 22), 22, ui::argb(ui::palette::textSecondary));
    // The left 50 px hold the icon and 14 px stay free on the right. With the fixed height of 60
    // the text area runs from 8 to 52, so the title gets 8 to 30 and the subtitle 30 to 52.
    const QRectF text(50, 8, width() - 64, height() - 16);
    QFont titleFont = ui::TavroTheme::current().text(ui::TextRole::TitleMedium).font;
    painter.setFont(titleFont);
    painter.setPen(ui::argb(ui::palette::textPrimary));
    // Cutting in the middle keeps both the start and the end of a long file name readable.
    const QString title = QFontMetrics(titleFont).elidedText(entry_.title, Qt::ElideMiddle, int(text.width()));
    painter.drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                     title);
    painter.setFont(ui::TavroTheme::current().text(ui::TextRole::BodySmall).font);
    painter.setPen(ui::argb(ui::palette::textSecondary));
    painter.drawText(QRectF(text.left(), text.center().y(), text.width(), text.height() / 2),
                     Qt::AlignLeft | Qt::AlignVCenter, subtitle_);
    if (showsFocusRing()) {
      QColor ring = QColor::fromRgba(ui::palette::accent);
      ring.setAlphaF(focusLevel());
      paintRing(painter, box, 10, 2, ring);
    }
  }

 private:
  BackupEntry entry_;
  QString subtitle_;
};

}  // namespace

// Turns the core's list into entries in the same order. An item that is not an object or has no
// text path is skipped, since nothing could be restored from it; a bad date or size only becomes 0
// and the entry stays.
QList<BackupEntry> backupEntries(const QList<json::Json> &listed) {
  QList<BackupEntry> out;
  for (const json::Json &item : listed) {
    if (!item.is_object()) continue;
    const auto path = item.find("path");
    if (path == item.end() || !path->is_string()) continue;
    BackupEntry entry;
    entry.path = QString::fromStdString(path->get<std::string>());
    // The file's own name; a path without a folder is its own title.
    entry.title = QFileInfo(entry.path).fileName();
    // fileName() is empty for a path that ends in a slash, such as "backups/old/"; the whole path
    // is then the title, so the row is not blank.
    if (entry.title.isEmpty()) entry.title = entry.path;
    const double modified = numberOr0(item, "modifiedUnix");
    // The range is checked before the cast because converting a double that does not fit into an
    // integer is undefined. 1e15 seconds are 1e18 milliseconds, which still fit the 64 bits
    // QDateTime counts in. Fractions are dropped: 1700000000.9 becomes 1700000000.
    entry.modifiedUnix = std::isfinite(modified) && std::abs(modified) < 1e15 ? qint64(modified) : 0;
    const double size = numberOr0(item, "sizeBytes");
    entry.sizeBytes = std::isfinite(size) ? size : 0;
    out.append(entry);
  }
  return out;
}

QString backupSubtitle(const QString &localeName, const BackupEntry &entry) {
  const QDate date = QDateTime::fromSecsSinceEpoch(entry.modifiedUnix).date();
  const QString size = QString::number(entry.sizeBytes / 1048576.0, 'f', 1);
  return formatShortDate(localeName, date) + QStringLiteral(" \u00B7 ") + size + QStringLiteral(" MB");
}

// The lambdas capture nothing and look up their service when called, so the struct can be copied
// freely and a copy used after the section is gone.
StorageSectionOps StorageSectionOps::core() {
  StorageSectionOps ops;
  ops.dataDir = [] { return Services::settings().dataDir(); };
  ops.downloadsDir = [] { return LaunchProfile::current().downloadsDirectory(); };
  ops.backup = [](const QString &folder) { return bridge::backupData(folder); };
  ops.listBackups = [](const QString &folder) { return TavroCore::listBackups(folder); };
  ops.stageRestore = [](const QString &path) { return bridge::stageRestore(path); };
  ops.reveal = [](const QString &file) { library::showInFolder(file); };
  ops.startDetached = [](const QString &program, const QStringList &arguments) {
    // Not on this process's standard channels: a pipe whose reader stops with
    // this process would end the new instance at its first log line.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means the new process was started. It is detached, so destroying the local QProcess on
    // return does not stop it.
    return process.startDetached();
  };
  // Through the event loop: the core's shutdown and the single-instance lock's release run before main returns.
  ops.quit = [] { QCoreApplication::exit(0); };
  ops.programPath = [] { return QCoreApplication::applicationFilePath(); };
  ops.toast = [](const QWidget *page, const QString &text) { settings::toast(page, text); };
  return ops;
}

QWidget *StorageSection::block(SettingsScreen &) { return new StorageSection(); }

StorageSection::StorageSection(StorageSectionOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("storageSection"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(12);

  auto *dataRow = new QHBoxLayout();
  dataRow->setSpacing(12);
  auto *dataText = new QVBoxLayout();
  dataText->setSpacing(2);
  dataTitle_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, this);
  dataTitle_->setColor(ui::argb(ui::palette::textPrimary));
  dataText->addWidget(dataTitle_);
  dataPath_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 2, this);
  dataPath_->setObjectName(QStringLiteral("dataDirectory"));
  dataPath_->setColor(ui::argb(ui::palette::textSecondary));
  dataText->addWidget(dataPath_);
  dataRow->addLayout(dataText, 1);
  reveal_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::FolderOpen, this);
  reveal_->setObjectName(QStringLiteral("showInFolder"));
  connect(reveal_, &ui::TvControl::activated, this, &StorageSection::showInFolder);
  dataRow->addWidget(reveal_, 0, Qt::AlignVCenter);
  column->addLayout(dataRow);

  auto *buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  backup_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), kBackup, this);
  backup_->setObjectName(QStringLiteral("backupData"));
  // Pressing again while a backup runs asks the core again, which writes a second file.
  connect(backup_, &ui::TvControl::activated, this, [this] { (void)backUp(); });
  buttons->addWidget(backup_);
  restore_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), kRestore, this);
  restore_->setObjectName(QStringLiteral("restoreData"));
  connect(restore_, &ui::TvControl::activated, this, [this] { (void)restoreFlow(); });
  buttons->addWidget(restore_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  hint_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 0, this);
  hint_->setColor(ui::argb(ui::palette::textTertiary));
  column->addWidget(hint_);
  // This has to come last: retranslate() writes to the labels and buttons without checking for
  // null.
  retranslate();
}

// Sets only texts, so it can run any number of times. The data path is read again on each call,
// and the native separators are for display only; showInFolder() asks for the raw path.
void StorageSection::retranslate() {
  const AppLocalizations &t = L10nX::t(this);
  dataTitle_->setText(t.dataDirectory());
  dataPath_->setText(ops_.dataDir ? QDir::toNativeSeparators(ops_.dataDir()) : QString());
  reveal_->setToolTip(t.showInFolder());
  reveal_->setAccessibleName(t.showInFolder());
  backup_->setText(t.backupData());
  restore_->setText(t.restoreData());
  hint_->setText(t.backupRestoreHint());
}

bool StorageSection::event(QEvent *event) {
  const QEvent::Type type = event->type();
  // The catalogue is looked up through this widget, so the texts are set again when its parent
  // changes. Doing it on Show also brings the displayed path up to date.
  if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Show) retranslate();
  return QWidget::event(event);
}

void StorageSection::showInFolder() {
  const QString dir = ops_.dataDir ? ops_.dataDir() : QString();
  // An empty path must stop here, because QDir would take it as the working directory and point at
  // the wrong place.
  if (dir.isEmpty() || !ops_.reveal) return;
  // Names the database file inside the folder, so "/data/x" becomes "/data/x/tavro.db".
  ops_.reveal(QDir(dir).filePath(QStringLiteral("tavro.db")));
}

Future<void> StorageSection::backUp() {
  // The section can be destroyed while the core works. After the wait only the locals are used,
  // and self turns null if the page has gone.
  const QPointer<StorageSection> self(this);
  const StorageSectionOps ops = ops_;
  // The catalogue of the moment the button was pressed.
  const std::shared_ptr<const AppLocalizations> texts = settings::textsNow(this);
  const AppLocalizations &t = *texts;
  std::exception_ptr failure;
  try {
    const QString folder = ops.downloadsDir ? ops.downloadsDir() : QString();
    // Errors thrown here land in the same catch as a failure from the core, so the user gets one
    // kind of message for both.
    if (folder.isEmpty()) throw std::runtime_error("no downloads directory");
    // The core writes only into a folder that exists; a named one is made first.
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create the downloads directory");
    const QString written = co_await ops.backup(folder);
    // If the page has closed meanwhile, only the toast is skipped; the backup is already written.
    if (self) ops.toast(self, t.backupSaved(written));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self) ops.toast(self, t.backupFailed(friendlyErrorL(t, failure)));
}

// Each step can end the flow early: no backups, no choice, no confirmation or a closed page. Every
// wait is followed by a check of self before the next method is called on it, and a new step added
// here needs the same check.
Future<void> StorageSection::restoreFlow() {
  const QPointer<StorageSection> self(this);
  const StorageSectionOps ops = ops_;
  const std::shared_ptr<const AppLocalizations> texts = settings::textsNow(this);
  const AppLocalizations &t = *texts;
  std::exception_ptr failure;
  try {
    const QString folder = ops.downloadsDir ? ops.downloadsDir() : QString();
    QList<json::Json> listed;
    // Unlike backUp(), this does not create the folder. A missing one leaves the list empty and
    // leads to the "no backups" toast, not to an error.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) listed = co_await ops.listBackups(folder);
    if (!self) co_return;
    const QList<BackupEntry> entries = backupEntries(listed);
    if (entries.isEmpty()) {
      ops.toast(self, t.restoreNoBackups());
      co_return;
    }
    Future<std::optional<QString>> picked = self->pickBackup(entries);
    const std::optional<QString> path = co_await picked;
    if (!path || !self) co_return;
    // The picker returns only the path, so the title for the question is looked up again among the
    // entries.
    QString name = *path;
    for (const BackupEntry &entry : entries) {
      if (entry.path == *path) name = entry.title;
    }
    Future<bool> confirmed = self->confirmRestore(name);
    const bool yes = co_await confirmed;
    if (!yes || !self) co_return;
    co_await ops.stageRestore(*path);
    // The restore is already staged at this point; a closed page only loses the offer to restart.
    if (!self) co_return;
    self->showStaged();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self) ops.toast(self, t.restoreFailed(friendlyErrorL(t, failure)));
}

// Gives the path of the activated row, or no value when the dialog is closed without a choice. The
// entries are captured by value, so the builder does not depend on the caller's list.
Future<std::optional<QString>> StorageSection::pickBackup(QList<BackupEntry> entries) {
  QWidget *page = this;
  return ui::showFocusedDialog<QString>(this, [page, entries](const std::shared_ptr<ui::DialogHandle<QString>> &handle) {
    auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(); });
    dialog->setObjectName(QStringLiteral("restorePicker"));
    dialog->body()->hide();
    auto *scroll = new ui::ScrollView(Qt::Vertical, dialog);
    scroll->setObjectName(QStringLiteral("backupList"));
    new ui::SmoothWheel(scroll, false, 4);
    auto *list = new QWidget();
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    QList<BackupRow *> made;
    for (const BackupEntry &entry : entries) {
      auto *row = new BackupRow(entry, list);
      const QString path = entry.path;
      QObject::connect(row, &ui::TvControl::activated, row, [handle, path] { handle->close(path); });
      rows->addWidget(row);
      made.append(row);
    }
    scroll->setContent(list);
    // A row takes 62 px, 60 plus 2 of spacing, and 4 px are spare. Three backups give 190 px; from
    // six on the height stays at 376 and the list scrolls.
    scroll->setFixedHeight(std::min<int>(int(entries.size()) * 62 + 4, 62 * 6 + 4));
    dialog->extra()->addWidget(scroll);
    // The raw row pointers stay usable here because the rows are children of the list shown in
    // this dialog.
    dialog->setTexts([dialog, made](const AppLocalizations &t) {
      dialog->title()->setText(t.restorePickTitle());
      for (BackupRow *row : made) row->setSubtitle(backupSubtitle(t.localeName(), row->entry()));
    });
    return dialog;
  });
}

// The name is taken by value because the coroutine still holds it while the dialog is open.
Future<bool> StorageSection::confirmRestore(QString name) {
  QWidget *page = this;
  Future<std::optional<bool>> shown =
      ui::showFocusedDialog<bool>(this, [page, name](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
        auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(false); });
        dialog->setObjectName(QStringLiteral("restoreConfirm"));
        ui::TvButton *cancel = dialog->addAction(ui::TvButton::Kind::Text, [handle] { handle->close(false); });
        cancel->setObjectName(QStringLiteral("dialogCancel"));
        ui::TvButton *restore = dialog->addAction(ui::TvButton::Kind::Filled, [handle] { handle->close(true); });
        restore->setObjectName(QStringLiteral("dialogConfirm"));
        dialog->setTexts([=](const AppLocalizations &t) {
          dialog->title()->setText(t.restoreConfirmTitle());
          dialog->body()->setText(t.restoreConfirmBody(name));
          cancel->setText(t.cancel());
          restore->setText(t.restoreData());
        });
        return dialog;
      });
  const std::optional<bool> answer = co_await shown;
  // Only the confirm button yields true. Cancelling, dismissing or closing without a value all
  // count as no.
  co_return answer.value_or(false);
}

void StorageSection::showStaged() {
  QWidget *page = this;
  // The restart button may be pressed long after this method has returned, so its handler reaches
  // the section through a QPointer and does nothing if it is gone.
  const QPointer<StorageSection> self(this);
  // A click beside it does not close it: the user chooses now or later.
  ui::showFocusedDialog<bool>(
      this,
      [page, self](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
        auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(false); });
        dialog->setObjectName(QStringLiteral("restoreStaged"));
        auto *syncNote = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, dialog);
        syncNote->setObjectName(QStringLiteral("restoreSyncOff"));
        syncNote->setColor(ui::argb(ui::palette::textSecondary));
        dialog->extra()->addWidget(syncNote);
        // Closes the dialog and nothing more: the staged restore is not withdrawn, and the
        // handlers at the end ignore the answer.
        ui::TvButton *later = dialog->addAction(ui::TvButton::Kind::Text, [handle] { handle->close(false); });
        later->setObjectName(QStringLiteral("restartLater"));
        ui::TvButton *now = dialog->addAction(ui::TvButton::Kind::Filled, [self] {
          // A failed start leaves the dialog open.
          if (self) self->relaunch();
        });
        now->setObjectName(QStringLiteral("restartNow"));
        dialog->setTexts([=](const AppLocalizations &t) {
          dialog->title()->setText(t.restoreStagedTitle());
          dialog->body()->setText(t.restoreStagedBody());
          syncNote->setText(t.restoreSyncOff());
          later->setText(t.restartLater());
          now->setText(t.restartNow());
        });
        return dialog;
      },
      false)
      .then([](const std::optional<bool> &) {}, [](std::exception_ptr) {});
}

// Starts the new instance before leaving, so a failed start keeps this one running and returns
// false. True means the quit was requested, not that the process has ended.
bool StorageSection::relaunch() {
  const QString program = ops_.programPath ? ops_.programPath() : QCoreApplication::applicationFilePath();
  // A fixed script and separate arguments: no path is ever read by a shell as a command.
  const RelaunchCommand command = LaunchProfile::current().relaunchCommand(program);
  // An unset startDetached counts as a failed start, so the application never quits without a
  // successor.
  if (!ops_.startDetached || !ops_.startDetached(command.program, command.arguments)) {
    Trace::warn(QStringLiteral("settings"), QStringLiteral("restart: the new instance did not start"));
    return false;
  }
  Trace::log(QStringLiteral("settings"), QStringLiteral("restart: leaving for the new instance"));
  // The standard quit only tells the event loop to end, so the code after it still runs.
  if (ops_.quit) ops_.quit();
  return true;
}

}  // namespace tavro
