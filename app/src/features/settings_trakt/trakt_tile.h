#pragma once
// The Trakt tile of the settings page's integrations: links the user's own
// Trakt application by the device login, imports the watched history, unlinks.
// The core holds the tokens; the client never keeps the credentials. While a
// code waits for approval the tile asks the core one poll at a time, and an
// answer for a code that is no longer shown changes nothing.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "ui/artwork/scheduler.h"

#include <exception>
#include <functional>
#include <optional>

class QLineEdit;

namespace tavro {

class SettingsScreen;
class SettingsService;

namespace remote {
class CodeBox;
}  // namespace remote

namespace settings {
class QuietTile;
}

namespace ui {
class BusyRing;
class StyledLabel;
class TvButton;
class TvControl;
}  // namespace ui

// The page Trakt lists its API applications on.
inline constexpr const char *traktApplicationsUrl = "https://trakt.tv/oauth/applications";

struct TraktOps {
  std::function<Future<TraktDeviceCode>(const QString &clientId, const QString &clientSecret)> startDeviceAuth;
  // "success", "expired", "denied", or anything else while approval is pending.
  std::function<Future<QString>(const QString &deviceCode)> pollDeviceToken;
  std::function<Future<void>()> disconnect;
  std::function<Future<TraktImportSummary>()> importWatched;
  std::function<void()> refreshLibrary;
  std::function<Future<void>(QWidget *context, const QString &url)> openLink;
  SettingsService *settings = nullptr;
  ui::Scheduler *scheduler = nullptr;

  static TraktOps core();
};

// The seconds between polls: the core's interval, 5 below 1.
qint64 traktPollSeconds(const TraktDeviceCode &code);
// The link line of the credentials form.
QString traktApplicationsLine();

class TraktTile : public QWidget {
  Q_OBJECT
 public:
  enum class Form { Linked, Credentials, Pending };

  explicit TraktTile(TraktOps ops = TraktOps::core(), QWidget *parent = nullptr);
  ~TraktTile() override;

  Form form() const;
  bool busy() const { return busy_; }
  const std::optional<TraktDeviceCode> &pendingCode() const { return code_; }
  std::optional<QString> errorText() const;

  settings::QuietTile *tile() const { return tile_; }
  QLineEdit *clientIdField() const { return clientId_; }
  QLineEdit *clientSecretField() const { return clientSecret_; }
  ui::TvButton *connectButton() const { return connect_; }
  ui::TvControl *applicationsLink() const { return appsLink_; }
  ui::TvControl *verificationLink() const { return verifyLink_; }
  ui::StyledLabel *errorLabel() const { return errorLabel_; }
  remote::CodeBox *userCodeBox() const { return userCode_; }
  ui::TvButton *cancelButton() const { return cancel_; }
  ui::StyledLabel *linkedLabel() const { return linkedLabel_; }
  ui::TvButton *importButton() const { return import_; }
  ui::TvButton *disconnectButton() const { return disconnect_; }

  Future<void> connectTrakt();
  void cancelPending();
  Future<void> importWatched();
  Future<void> disconnectAccount();

 protected:
  bool event(QEvent *event) override;

 private:
  enum class ErrorKind { None, Failure, Denied, Expired };
  void armPoll();
  Future<void> poll(quint64 generation, QString deviceCode);
  void stopPoll();
  void refresh();
  void retranslate();
  void settleFocus(QWidget *preferred);
  void park(QWidget *next);

  TraktOps ops_;
  std::optional<TraktDeviceCode> code_;
  quint64 linkGeneration_ = 0;
  ui::Scheduler::Token timer_ = 0;
  bool busy_ = false;
  bool importing_ = false;
  ErrorKind errorKind_ = ErrorKind::None;
  std::exception_ptr error_;
  // The busy button whose focus the header holds meanwhile.
  QPointer<QWidget> parked_;

  settings::QuietTile *tile_ = nullptr;
  QWidget *linked_ = nullptr;
  QWidget *credentials_ = nullptr;
  QWidget *pending_ = nullptr;
  ui::StyledLabel *linkedLabel_ = nullptr;
  ui::StyledLabel *scrobbleNote_ = nullptr;
  ui::TvButton *import_ = nullptr;
  ui::BusyRing *importRing_ = nullptr;
  ui::TvButton *disconnect_ = nullptr;
  ui::StyledLabel *body_ = nullptr;
  ui::TvControl *appsLink_ = nullptr;
  QLineEdit *clientId_ = nullptr;
  QLineEdit *clientSecret_ = nullptr;
  ui::StyledLabel *errorLabel_ = nullptr;
  ui::TvButton *connect_ = nullptr;
  ui::BusyRing *connectRing_ = nullptr;
  ui::StyledLabel *enterCode_ = nullptr;
  ui::TvControl *verifyLink_ = nullptr;
  remote::CodeBox *userCode_ = nullptr;
  ui::StyledLabel *waiting_ = nullptr;
  ui::TvButton *cancel_ = nullptr;
};

// The block for the settings page's Trakt slot.
QWidget *traktBlock(SettingsScreen &screen);

}  // namespace tavro
