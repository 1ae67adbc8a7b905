#pragma once
// The remote-control block of the settings page: makes this device a host that
// others pair with by PIN, shows the PIN, the port and the paired count, renews
// the code, turns hosting off and leads to driving another device. While it is
// seen (foreground, its page current and on top) it refreshes the host's state,
// one refresh at a time, the next one a second after the last one ended.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "ui/artwork/scheduler.h"

#include <exception>
#include <functional>
#include <optional>

namespace tavro {

class RemoteHostService;
class SettingsScreen;

namespace ui {
class RouteScope;
class StyledLabel;
class TvButton;
}  // namespace ui

class RemoteHostSettings : public QWidget {
  Q_OBJECT
 public:
  RemoteHostSettings(RemoteHostService *service, QString deviceName, std::function<void()> controlAnother,
                     ui::Scheduler *scheduler = nullptr, QWidget *parent = nullptr);
  ~RemoteHostSettings() override;

  // Hands the panel another service: polling restarts, busy and error clear.
  void setService(RemoteHostService *service);

  bool polling() const { return polling_; }
  bool busy() const { return busy_; }
  // The last action's failure in the current language; none after a success.
  std::optional<QString> errorText() const;
  QString deviceName() const { return deviceName_; }

  ui::StyledLabel *introLabel() const { return intro_; }
  QWidget *pinBox() const { return pinBox_; }
  ui::StyledLabel *pinLabel() const { return pin_; }
  ui::StyledLabel *portLabel() const { return port_; }
  ui::StyledLabel *unavailableLabel() const { return unavailable_; }
  ui::StyledLabel *errorLabel() const { return errorLabel_; }
  ui::TvButton *allowButton() const { return allow_; }
  ui::TvButton *refreshButton() const { return renew_; }
  ui::TvButton *turnOffButton() const { return turnOff_; }
  ui::TvButton *controlAnotherButton() const { return controlAnother_; }

 protected:
  bool event(QEvent *event) override;

 private:
  void updateVisibility();
  void applyVisibility();
  bool seen() const;
  void bindRoute();
  Future<void> poll(quint64 generation);
  Future<void> run(std::function<Future<void>()> action);
  void stopTimer();
  void refresh();
  void retranslate();

  QPointer<RemoteHostService> service_;
  QString deviceName_;
  std::function<void()> controlAnotherAction_;
  ui::Scheduler *scheduler_;
  QPointer<ui::RouteScope> route_;
  bool routeCurrent_ = true;
  bool visibilityQueued_ = false;
  // The button focus goes to once it is enabled again.
  QPointer<QWidget> wanted_;

  ui::Scheduler::Token timer_ = 0;
  quint64 pollGeneration_ = 0;
  quint64 runGeneration_ = 0;
  bool polling_ = false;
  bool busy_ = false;
  std::exception_ptr error_;

  ui::StyledLabel *intro_ = nullptr;
  QWidget *pinBox_ = nullptr;
  ui::StyledLabel *pin_ = nullptr;
  ui::StyledLabel *port_ = nullptr;
  ui::StyledLabel *unavailable_ = nullptr;
  ui::StyledLabel *errorLabel_ = nullptr;
  ui::TvButton *allow_ = nullptr;
  ui::TvButton *renew_ = nullptr;
  ui::TvButton *turnOff_ = nullptr;
  ui::TvButton *controlAnother_ = nullptr;
};

// The block for the settings page's remote slot: the app-wide host service, the
// page's device name, and "/remote" pushed by "Control another device".
QWidget *remoteHostBlock(SettingsScreen &screen);

}  // namespace tavro
