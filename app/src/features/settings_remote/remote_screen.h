#pragma once
// The page at "/remote": finds the remote-control hosts on the network, pairs
// with one by its PIN, shows what it plays and sends it transport and volume
// commands. The page owns one connection, disposed when the page closes.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/core_native.h"
#include "model/models_addon.h"
#include "model/models_json.h"
#include "ui/router/router.h"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace tavro {

class RemoteClientLifecycle;

namespace remote {
class ThinBar;
}  // namespace remote

namespace ui {
class BusyRing;
class PageBackButton;
class StyledLabel;
class TvButton;
class TvControl;
}  // namespace ui

// A number of seconds from another device as a whole number: absent,
// non-numeric, negative and non-finite values count as 0, and values above 2^53
// are capped there before truncation.
qint64 remoteSeconds(const json::Json *value);
// "mm:ss", or "h:mm:ss" from an hour on.
QString remoteClock(qint64 seconds);
// The card's bar: position ÷ duration (the duration at least 1), clamped to 0..1.
qreal remoteProgress(const json::Json &state);

// The eight controls of the connected card.
enum class RemoteControl { Back30, Back10, Toggle, Forward10, Forward30, VolumeDown, VolumeUp, Stop };
// The command a control sends.
json::Json remoteCommand(RemoteControl control);

struct RemoteScreenOps {
  std::function<Future<QList<DiscoveredDevice>>()> discover;
  RemoteClientApi client;
  // Pops the page, or goes to the settings when there is nothing to pop to.
  std::function<void()> back;
  // Asks for a device's PIN; none when the user cancelled.
  std::function<Future<std::optional<QString>>(QWidget *context, const QString &deviceName)> askPin;

  static RemoteScreenOps core();
};

// The PIN question in a focused dialog: a numeric field, Cancel and Pair.
Future<std::optional<QString>> askRemotePin(QWidget *context, const QString &deviceName);

class RemoteScreen : public QWidget {
  Q_OBJECT
 public:
  explicit RemoteScreen(RemoteScreenOps ops = RemoteScreenOps::core(), QWidget *parent = nullptr);
  ~RemoteScreen() override;

  static QWidget *fromRoute(const ui::RouteArgs &args);

  const QList<DiscoveredDevice> &devices() const { return devices_; }
  bool scanning() const { return scanning_; }
  const std::optional<DiscoveredDevice> &connectedDevice() const { return connected_; }
  const json::Json &hostState() const { return state_; }
  std::optional<QString> errorText() const;
  RemoteClientLifecycle *client() const { return client_; }

  ui::StyledLabel *titleLabel() const { return title_; }
  ui::TvButton *scanButton() const { return scan_; }
  ui::StyledLabel *listLine() const { return listLine_; }
  ui::TvControl *deviceCard(int index) const;
  QWidget *connectingBar() const;
  ui::StyledLabel *errorLabel() const { return errorLabel_; }
  QWidget *connectedCard() const { return card_; }
  ui::StyledLabel *deviceNameLabel() const { return deviceName_; }
  ui::StyledLabel *playingTitle() const { return playing_; }
  QWidget *progressBar() const;
  ui::StyledLabel *timesLabel() const { return times_; }
  ui::TvButton *controlButton(RemoteControl control) const;
  ui::TvButton *disconnectButton() const { return disconnect_; }

  Future<void> scan();
  Future<void> connectTo(DiscoveredDevice device);
  Future<void> send(RemoteControl control);
  Future<void> disconnectHost();

 protected:
  bool event(QEvent *event) override;

 private:
  enum class ErrorKind { Plain, Connect };
  void clientChanged();
  void setError(std::exception_ptr error, ErrorKind kind);
  QString describe(std::exception_ptr error, ErrorKind kind) const;
  void rebuildCards();
  void refresh();
  void retranslate();
  void settleFocus();
  void applyMargins();

  RemoteScreenOps ops_;
  RemoteClientLifecycle *client_ = nullptr;
  QList<DiscoveredDevice> devices_;
  bool scanning_ = false;
  std::optional<DiscoveredDevice> connected_;
  json::Json state_ = json::Json::object();
  std::exception_ptr error_;
  ErrorKind errorKind_ = ErrorKind::Plain;
  bool asking_ = false;

  QWidget *content_ = nullptr;
  ui::PageBackButton *back_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  ui::TvButton *scan_ = nullptr;
  ui::BusyRing *scanRing_ = nullptr;
  remote::ThinBar *connecting_ = nullptr;
  ui::StyledLabel *errorLabel_ = nullptr;
  QWidget *listBox_ = nullptr;
  ui::StyledLabel *listLine_ = nullptr;
  QWidget *cardsBox_ = nullptr;
  std::vector<QPointer<ui::TvControl>> cards_;
  QWidget *card_ = nullptr;
  ui::StyledLabel *deviceName_ = nullptr;
  ui::TvButton *disconnect_ = nullptr;
  ui::StyledLabel *playing_ = nullptr;
  remote::ThinBar *progress_ = nullptr;
  ui::StyledLabel *times_ = nullptr;
  std::vector<ui::TvButton *> controls_;
};

}  // namespace tavro
