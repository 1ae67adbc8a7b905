/*
 * Drives the panel that lets other devices control this one and shows its pairing state. Button
 * presses go through run(), which lets one action run at a time; run(), service changes and
 * language changes all lead to refresh(), which redraws the labels and buttons from the service's
 * info plus busy_ and error_. Show, hide, route and foreground changes are gathered into one
 * queued check that starts or stops poll(), a loop of refresh and pause. pollGeneration_ and
 * runGeneration_ number the loops and actions, so a coroutine that resumes late can tell it has
 * been replaced.
 */
#include "features/settings_remote/remote_host_settings.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "async/guard.h"
#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "features/settings_remote/remote_widgets.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "services/remote_host_service.h"
#include "services/services.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <chrono>

namespace tavro {

namespace {

using ui::argb;

// Counted from the end of one refresh, so a slow answer stretches the cycle and requests do not
// pile up.
constexpr std::chrono::milliseconds kPollPause{1000};

// Moves focus off a control that is about to hide, so the keys keep working.
void keepFocus(QWidget *leaving, const std::initializer_list<ui::TvButton *> &candidates) {
  // A control without focus has nothing to hand over, so refresh() can call this for renew_ and
  // turnOff_ in turn.
  if (!leaving->hasFocus()) return;
  for (ui::TvButton *button : candidates) {
    // isHidden() tells whether the button itself was hidden, not whether it is on screen, so a
    // candidate still counts while the whole page is out of view. If no candidate fits, focus
    // stays where it is.
    if (!button->isHidden() && button->isEnabled()) {
      button->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

}  // namespace

// Builds the rows once; the button texts follow from retranslate() at polish. Polling does not
// start here but with the first show event. A null scheduler selects the system one.
RemoteHostSettings::RemoteHostSettings(RemoteHostService *service, QString deviceName,
                                       std::function<void()> controlAnother, ui::Scheduler *scheduler,
                                       QWidget *parent)
    : QWidget(parent),
      service_(service),
      deviceName_(std::move(deviceName)),
      controlAnotherAction_(std::move(controlAnother)),
      scheduler_(scheduler ? scheduler : &ui::systemScheduler()) {
  setObjectName(QStringLiteral("remoteHostSettings"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(12);

  intro_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  intro_->setObjectName(QStringLiteral("remoteIntro"));
  intro_->setColor(argb(ui::palette::textSecondary));
  column->addWidget(intro_);

  auto *facts = new QWidget(this);
  auto *factsLayout = new settings::FlowLayout(16, 8, facts);
  factsLayout->setContentsMargins(0, 0, 0, 0);
  pinBox_ = new remote::CodeBox(26, facts);
  pinBox_->setObjectName(QStringLiteral("remotePinBox"));
  factsLayout->addWidget(pinBox_);
  // The box draws the code; the label carries the same text for readers of the panel.
  pin_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 1, this);
  pin_->hide();
  port_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 1, facts);
  port_->setObjectName(QStringLiteral("remotePort"));
  port_->setColor(argb(ui::palette::textSecondary));
  port_->setMinimumHeight(40);
  factsLayout->addWidget(port_);
  column->addWidget(facts);

  unavailable_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  unavailable_->setObjectName(QStringLiteral("remotePairingUnavailable"));
  unavailable_->setColor(argb(ui::palette::textSecondary));
  column->addWidget(unavailable_);

  errorLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  errorLabel_->setObjectName(QStringLiteral("remoteError"));
  errorLabel_->setColor(argb(ui::palette::error));
  column->addWidget(errorLabel_);

  auto *buttons = new QWidget(this);
  auto *row = new settings::FlowLayout(12, 8, buttons);
  row->setContentsMargins(0, 0, 0, 0);
  allow_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, buttons);
  allow_->setObjectName(QStringLiteral("allowRemote"));
  renew_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Refresh, buttons);
  renew_->setObjectName(QStringLiteral("remoteRefreshPairing"));
  turnOff_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, buttons);
  turnOff_->setObjectName(QStringLiteral("remoteTurnOff"));
  controlAnother_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, buttons);
  controlAnother_->setObjectName(QStringLiteral("controlAnother"));
  for (ui::TvButton *button : {allow_, renew_, turnOff_, controlAnother_}) row->addWidget(button);
  column->addWidget(buttons);

  connect(allow_, &ui::TvControl::activated, this, [this] {
    // The action carries its own weak pointer and name rather than the panel; if the service is
    // gone, it yields a future that is already done.
    QPointer<RemoteHostService> service = service_;
    const QString name = deviceName_;
    (void)run([service, name] { return service ? service->start(name) : Future<void>::ready(); });
  });
  connect(renew_, &ui::TvControl::activated, this, [this] {
    QPointer<RemoteHostService> service = service_;
    (void)run([service] { return service ? service->renewPairing() : Future<void>::ready(); });
  });
  connect(turnOff_, &ui::TvControl::activated, this, [this] {
    QPointer<RemoteHostService> service = service_;
    (void)run([service] { return service ? service->stop() : Future<void>::ready(); });
  });
  connect(controlAnother_, &ui::TvControl::activated, this, [this] {
    if (controlAnotherAction_) controlAnotherAction_();
  });
  connect(&remote::Foreground::instance(), &remote::Foreground::resumedChanged, this,
          &RemoteHostSettings::updateVisibility);
  if (service_) connect(service_, &RemoteHostService::changed, this, &RemoteHostSettings::refresh);
  refresh();
}

// Cancels the waiting pause, so the scheduler is not left with a tick for a panel that is gone.
RemoteHostSettings::~RemoteHostSettings() {
  ++pollGeneration_;
  ++runGeneration_;
  stopTimer();
}

// The exception is kept rather than its text, so the message is worded anew on each call and
// follows a language change.
std::optional<QString> RemoteHostSettings::errorText() const {
  if (!error_) return std::nullopt;
  return friendlyError(this, error_);
}

void RemoteHostSettings::setService(RemoteHostService *service) {
  if (service == service_) return;
  if (service_) disconnect(service_, nullptr, this, nullptr);
  service_ = service;
  if (service_) connect(service_, &RemoteHostService::changed, this, &RemoteHostSettings::refresh);
  stopTimer();
  // An action or refresh still in flight on the former service finds its number out of date when
  // it resumes, and so leaves the busy flag, the error and the timer of the new service alone.
  ++pollGeneration_;
  ++runGeneration_;
  busy_ = false;
  error_ = nullptr;
  // With this false, the queued check sees a change if the panel is on view and starts a new loop.
  // Left true, applyVisibility() would find nothing to do and polling would stay stopped.
  polling_ = false;
  refresh();
  updateVisibility();
}

bool RemoteHostSettings::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Polish:
    case QEvent::LanguageChange:
      retranslate();
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange: {
      const bool result = QWidget::event(event);
      // A new parent can put the panel under another route scope, so the scope is looked up again
      // before visibility is judged.
      bindRoute();
      updateVisibility();
      return result;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

// The page's route scope exists once the router placed the page; it says
// whether the page is the current one with nothing pushed over it.
void RemoteHostSettings::bindRoute() {
  ui::RouteScope *scope = ui::RouteScope::of(this);
  // Show events repeat; without this return each one would add another connection to the same
  // scope.
  if (scope == route_) return;
  if (route_) disconnect(route_, nullptr, this, nullptr);
  route_ = scope;
  // A panel outside any route scope counts as current, so it can still poll.
  routeCurrent_ = scope == nullptr || scope->isCurrent();
  if (scope) {
    connect(scope, &ui::RouteScope::currentChanged, this, [this](bool current) {
      routeCurrent_ = current;
      updateVisibility();
    });
  }
}

bool RemoteHostSettings::seen() const {
  return remote::Foreground::instance().resumed() && isVisible() && routeCurrent_ && service_;
}

// The router flips a page's "current" off and on again while it rearranges its
// pages, and show events come in runs: the check waits until they have settled.
void RemoteHostSettings::updateVisibility() {
  // One queued check covers any number of calls, because applyVisibility() reads the state when it
  // runs. A route that goes off and on in one burst ends where it began, and the loop goes on
  // undisturbed.
  if (visibilityQueued_) return;
  visibilityQueued_ = true;
  QMetaObject::invokeMethod(this, [this] {
    // Cleared before the check, so a change that the check sets off can queue another.
    visibilityQueued_ = false;
    applyVisibility();
  }, Qt::QueuedConnection);
}

void RemoteHostSettings::applyVisibility() {
  const bool visible = seen();
  if (visible == polling_) return;
  polling_ = visible;
  stopTimer();
  // Raised on stopping as well as on starting. Say loop 1 is waiting for its refresh when the
  // panel hides (2) and shows again (3): polling_ is true once more, and only 1 != 3 tells the old
  // loop to end instead of running beside the new one.
  const quint64 generation = ++pollGeneration_;
  if (visible) (void)poll(generation);
}

void RemoteHostSettings::stopTimer() {
  // Zero means that no pause is pending.
  if (timer_ != 0) scheduler_->cancel(timer_);
  timer_ = 0;
}

Future<void> RemoteHostSettings::poll(quint64 generation) {
  const Guard alive = guardOf(this);
  QPointer<RemoteHostService> service = service_;
  if (!service) co_return;
  // The service's refresh never fails.
  co_await alive(service->refresh());
  if (!polling_ || generation != pollGeneration_) co_return;
  const QPointer<RemoteHostSettings> self(this);
  timer_ = scheduler_->after(kPollPause, [self, generation] {
    if (!self) return;
    // The token is spent once the callback runs; clearing it keeps stopTimer() from cancelling it
    // afterwards.
    self->timer_ = 0;
    (void)self->poll(generation);
  });
}

Future<void> RemoteHostSettings::run(std::function<Future<void>()> action) {
  // A press during a running action is dropped, not queued.
  if (busy_) co_return;
  const Guard alive = guardOf(this);
  const quint64 generation = ++runGeneration_;
  busy_ = true;
  error_ = nullptr;
  refresh();
  std::exception_ptr failure;
  try {
    co_await alive(action());
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before the outcome is used: after setService() this action may neither show its error
  // nor clear the busy flag of a newer one.
  if (generation != runGeneration_) co_return;
  if (failure) error_ = failure;
  busy_ = false;
  refresh();
}

void RemoteHostSettings::refresh() {
  const AppLocalizations &t = AppLocalizations::of(this);
  const RemoteInfo info = service_ ? service_->info() : RemoteInfo();
  const bool running = info.running;
  // While hosting runs, either the PIN or the "unavailable" line is on view: an empty PIN counts
  // the same as pairing that is not available.
  const bool showPin = running && info.pairingAvailable && !info.pin.isEmpty();
  intro_->setText(running ? t.remoteIntroOn() : t.remoteIntroOff());
  const QString pinText = showPin ? QStringLiteral("PIN  ") + info.pin : QString();
  static_cast<remote::CodeBox *>(pinBox_)->setText(pinText);
  pin_->setText(pinText);
  pinBox_->setVisible(showPin);
  port_->setText(t.portPaired(info.port, info.clients));
  // The parent is the row that holds both the code box and the port, so the whole strip goes when
  // hosting is off.
  port_->parentWidget()->setVisible(running);
  port_->setVisible(running);
  unavailable_->setText(t.remotePairingUnavailable());
  unavailable_->setVisible(running && !showPin);
  errorLabel_->setText(error_ ? friendlyError(this, error_) : QString());
  errorLabel_->setVisible(error_ != nullptr);

  // A disabled control loses focus; the one pressed gets it back when the
  // action ends (or the one that took its place).
  QWidget *focus = QApplication::focusWidget();
  // Has to happen before the buttons are disabled below. Later calls during the same action find
  // focus elsewhere and leave the remembered button as it is.
  if (busy_ && (focus == allow_ || focus == renew_ || focus == turnOff_)) wanted_ = focus;
  // Show the new buttons first so focus can move onto them before the old ones hide.
  if (running) {
    renew_->setVisible(true);
    turnOff_->setVisible(true);
    keepFocus(allow_, {renew_, turnOff_, controlAnother_});
    allow_->setVisible(false);
  } else {
    allow_->setVisible(true);
    keepFocus(renew_, {allow_, controlAnother_});
    keepFocus(turnOff_, {allow_, controlAnother_});
    renew_->setVisible(false);
    turnOff_->setVisible(false);
  }
  allow_->setEnabled(!busy_);
  renew_->setEnabled(!busy_);
  turnOff_->setEnabled(!busy_);
  if (wanted_ && !busy_) {
    // The pressed button may have been replaced meanwhile: once allow_ has started hosting it is
    // hidden and renew_ stands in for it; once turnOff_ has ended hosting, allow_ does.
    QWidget *target = wanted_->isHidden() ? (running ? renew_ : allow_) : wanted_.data();
    focus = QApplication::focusWidget();
    // Focus returns only if it is nowhere, inside the panel or on one of the panel's holders; a
    // user who has moved on to another control keeps that one.
    if (focus == nullptr || isAncestorOf(focus) || focus->isAncestorOf(this)) target->setFocus(Qt::OtherFocusReason);
    wanted_ = nullptr;
  }
  updateGeometry();
}

void RemoteHostSettings::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  allow_->setText(t.allowRemote());
  renew_->setText(t.remoteRefreshPairing());
  turnOff_->setText(t.turnOff());
  controlAnother_->setText(t.controlAnother());
  // The labels depend on the state as well as the language, so they are redone there.
  refresh();
}

QWidget *remoteHostBlock(SettingsScreen &screen) {
  SettingsScreenOps ops = screen.ops();
  // Copied into the callback, so the block keeps no reference to the screen.
  auto push = ops.push;
  return new RemoteHostSettings(&Services::remoteHost(), screen.remoteDeviceName(), [push] {
    if (push) push(QStringLiteral("/remote"));
  });
}

}  // namespace tavro
