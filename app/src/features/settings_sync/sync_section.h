#pragma once
// The settings page's sync block: create or enter a household code, pick the
// relay, and once sync is on show the code, the last sync and the actions.
// Which form shows follows only the settings service's sync status; the block
// keeps what is being typed and its busy flags, and updates its widgets in
// place so focus and caret survive every change.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace tavro {

class AppLocalizations;
class SettingsScreen;
class SettingsService;

namespace ui {
class StyledLabel;
class TvButton;
}  // namespace ui

namespace settings {
class BusyButton;
}

// What the block reaches outside itself; core() binds the running client's.
struct SyncSectionOps {
  std::function<Future<QString>()> generateCode;
  std::function<Future<SyncLocalData>(const QString &relay, const QString &code)> localData;
  std::function<Future<SyncSummary>(const QString &relay, const QString &code, const QString &mode)> configure;
  std::function<Future<void>()> disable;
  std::function<Future<SyncSummary>()> fullResync;
  // The sync service's single-flight sync.
  std::function<Future<SyncSummary>()> syncNow;
  std::function<Future<void>()> refreshAddons;
  std::function<Future<void>()> refreshLibrary;
  std::function<Future<void>()> refreshBoard;
  // Puts plain text on the clipboard; false when that failed.
  std::function<bool(const QString &text)> copyText;
  // A transient message on the page's window.
  std::function<void(const QWidget *page, const QString &text)> toast;
  // Seconds since 1970.
  std::function<qint64()> now;
  // Asks how to treat this device's data when joining: "merge", "replace" or none.
  // Unset: the block's own dialog.
  std::function<Future<std::optional<QString>>(QWidget *context)> askJoinMode;

  static SyncSectionOps core();
};

// The relay address to configure: empty (the core's built-in relay) unless the
// advanced form is open with a text other than the default one.
QString chosenRelay(bool advancedOpen, const QString &fieldText, const QString &defaultRelay);
// "merge" or "replace" when the local data decides it; none when the user must be asked.
std::optional<QString> joinModeFor(const SyncLocalData &local);
// The "when" of the last-sync line; a stamp in the future counts as now.
QString lastSyncWhen(const AppLocalizations &t, std::optional<qint64> lastSyncAt, qint64 now);

class SyncSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char *kMask = "\u2022\u2022\u2022\u2022\u2022-\u2022\u2022\u2022\u2022\u2022-"
                                       "\u2022\u2022\u2022\u2022\u2022-\u2022\u2022\u2022\u2022\u2022";

  SyncSection(SettingsService *settings, SyncSectionOps ops = SyncSectionOps::core(), QWidget *parent = nullptr);
  // The block of the settings page's sync slot.
  static QWidget *block(SettingsScreen &screen);

  bool busy() const { return busy_; }
  bool joining() const { return joining_; }
  bool advancedOpen() const { return advancedOpen_; }
  bool codeVisible() const { return codeVisible_; }
  // Which form shows.
  bool showsOn() const { return shownOn_; }

  QWidget *offForm() const { return offForm_; }
  QWidget *onForm() const { return onForm_; }
  ui::TvButton *createButton() const;
  ui::TvButton *enterButton() const { return enterButton_; }
  QLineEdit *codeField() const { return codeField_; }
  ui::TvButton *connectButton() const;
  ui::TvButton *cancelButton() const { return cancelButton_; }
  ui::TvButton *advancedButton() const { return advancedButton_; }
  QLineEdit *relayField() const { return relayField_; }
  ui::TvButton *useBuiltInButton() const { return useBuiltIn_; }
  ui::StyledLabel *headerText() const { return header_; }
  QLabel *codeBox() const { return codeBox_; }
  ui::TvButton *showCodeButton() const { return showCode_; }
  ui::TvButton *copyCodeButton() const { return copyCode_; }
  ui::StyledLabel *lastSyncLabel() const { return lastSync_; }
  ui::StyledLabel *relayLine() const { return relayLine_; }
  ui::StyledLabel *errorLine() const { return errorLine_; }
  ui::TvButton *syncNowButton() const;
  ui::TvButton *turnOffButton() const { return turnOff_; }
  ui::TvButton *rebuildButton() const { return rebuild_; }

  // The actions behind the buttons; none fails.
  Future<void> enableSync(std::optional<QString> code);
  Future<void> syncNow();
  Future<void> turnOff();
  Future<void> fullResync();
  void copyCode();

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *buildOff();
  QWidget *buildOn();
  void statusChanged();
  // Shows the current state in the existing widgets.
  void refresh();
  void retranslate();
  void submitCode();
  void setBusy(bool busy);
  void setJoining(bool joining);
  Future<void> fillRelayOnce();
  // The status, the add-ons, the library and the board, in that order, to show what a household brought.
  static Future<void> refreshAll(SyncSectionOps ops, SettingsService *settings);
  Future<std::optional<QString>> askJoinMode();
  Future<bool> confirmTurnOff(QString code);
  Future<bool> confirmRebuild();
  // Focus onto `target` when it can take it.
  void keepFocus(QWidget *target);
  // The form's first action, or a stand-in while busy disables it.
  QWidget *entry() const;
  void placeFocus();

  SettingsService *settings_;
  SyncSectionOps ops_;
  bool busy_ = false;
  bool joining_ = false;
  bool advancedOpen_ = false;
  bool codeVisible_ = false;
  bool shownOn_ = false;
  bool relayFilled_ = false;
  // Where focus waits while busy disables the form's first action.
  QPointer<QWidget> parking_;

  QWidget *offForm_ = nullptr;
  ui::StyledLabel *intro_ = nullptr;
  settings::BusyButton *create_ = nullptr;
  ui::TvButton *enterButton_ = nullptr;
  QWidget *joinRow_ = nullptr;
  QLineEdit *codeField_ = nullptr;
  settings::BusyButton *connect_ = nullptr;
  ui::TvButton *cancelButton_ = nullptr;
  ui::TvButton *advancedButton_ = nullptr;
  QWidget *advancedBox_ = nullptr;
  QLineEdit *relayField_ = nullptr;
  ui::StyledLabel *relayHint_ = nullptr;
  ui::TvButton *useBuiltIn_ = nullptr;

  QWidget *onForm_ = nullptr;
  ui::StyledLabel *header_ = nullptr;
  ui::StyledLabel *codeIntro_ = nullptr;
  QLabel *codeBox_ = nullptr;
  ui::TvButton *showCode_ = nullptr;
  ui::TvButton *copyCode_ = nullptr;
  ui::StyledLabel *lastSync_ = nullptr;
  ui::StyledLabel *relayLine_ = nullptr;
  ui::StyledLabel *errorLine_ = nullptr;
  settings::BusyButton *syncNow_ = nullptr;
  ui::TvButton *turnOff_ = nullptr;
  ui::TvButton *rebuild_ = nullptr;
  ui::StyledLabel *keepsData_ = nullptr;
};

}  // namespace tavro
