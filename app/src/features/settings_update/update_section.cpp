/*
 * Shows the update service's state as a status row with its buttons and a switch that turns the
 * checks on or off. The service holds the state; its changed signal runs refresh(), which rewrites
 * texts, colours and visibility from it each time. The buttons and the switch only pass requests
 * on, so what they cause is seen when the service signals again.
 */
#include "features/settings_update/update_section.h"

#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "l10n/l10n.h"
#include "services/services.h"
#include "services/update_service.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace tavro {

namespace {

// Only an absolute web address goes to the opener.
bool isWebAddress(const QString &url) {
  // QUrl gives the scheme in lower case, so "HTTPS" passes too. A relative path fails for want of
  // a scheme, a "file" address by its scheme, and "https:" alone by its empty host.
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme();
  return parsed.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !parsed.host().isEmpty();
}

}  // namespace

// The order of the tests is the rule: a running check hides everything else, and an offer outranks
// a failure. Before the first check the text is empty, which refresh() takes as the sign to hide
// the label.
QString updateStatusText(const AppLocalizations &t, const UpdateService &service) {
  if (service.checking()) return t.updateChecking();
  // An offer found earlier still shows after a later check failed.
  if (service.available()) return t.updateAvailable(service.available()->version);
  if (service.failed()) return t.updateCheckFailed();
  if (!service.lastCheckAt()) return {};
  return t.updateUpToDate();
}

QWidget *UpdateSection::block(SettingsScreen &) { return new UpdateSection(&Services::updates()); }

UpdateSection::UpdateSection(UpdateService *service, LinkOpener open, QWidget *parent)
    : QWidget(parent), service_(service), open_(std::move(open)) {
  setObjectName(QStringLiteral("updateSection"));
  // openDownload() calls the opener without a test, so one has to be set. A failure to open is
  // dropped here.
  if (!open_) {
    open_ = [](QWidget *context, const QString &url) {
      ui::openExternalLink(context, url).then([] {}, [](std::exception_ptr) {});
    };
  }
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  statusRow_ = new QWidget(this);
  statusRow_->setObjectName(QStringLiteral("updateStatusRow"));
  auto *row = new QHBoxLayout(statusRow_);
  row->setContentsMargins(16, 6, 16, 6);
  row->setSpacing(12);
  status_ = new ui::StyledLabel(QString(), ui::TextRole::BodyLarge, 2, statusRow_);
  status_->setObjectName(QStringLiteral("updateStatus"));
  row->addWidget(status_, 1, Qt::AlignVCenter);
  download_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), ui::Icon::Download, statusRow_);
  download_->setObjectName(QStringLiteral("updateDownload"));
  connect(download_, &ui::TvControl::activated, this, &UpdateSection::openDownload);
  row->addWidget(download_, 0, Qt::AlignVCenter);
  checkNow_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Refresh, statusRow_);
  checkNow_->setObjectName(QStringLiteral("updateCheckNow"));
  connect(checkNow_, &ui::TvControl::activated, this, [this] {
    // Single flight in the service; a press while a check runs joins it.
    if (!service_->checking()) (void)service_->checkNow();
  });
  row->addWidget(checkNow_, 0, Qt::AlignVCenter);
  column->addWidget(statusRow_);

  switch_ = new settings::SwitchRow(this);
  switch_->setObjectName(QStringLiteral("switch:update.check"));
  // Not awaited: a refused store reaches the handler of uncaught asynchronous errors.
  connect(switch_, &settings::SwitchRow::switched, this, [this](bool on) { (void)service_->setEnabled(on); });
  column->addWidget(switch_);

  connect(service_, &UpdateService::changed, this, &UpdateSection::refresh);
  refresh();
}

void UpdateSection::refresh() {
  const AppLocalizations &t = L10nX::t(this);
  const UpdateService &s = *service_;
  // Noted before anything changes, because hiding or disabling the focused control can move or
  // clear the focus.
  QWidget *focused = QApplication::focusWidget();
  const bool hadFocus = focused && isAncestorOf(focused);

  const QString text = updateStatusText(t, s);
  status_->setText(text);
  status_->setVisible(!text.isEmpty());
  // The accent marks an offer only while the line names it; during a new check the line says so
  // instead and keeps the plain colour.
  status_->setColor(ui::argb(!s.checking() && s.available() ? ui::palette::accent : ui::palette::textSecondary));
  download_->setText(t.updateDownload());
  download_->setVisible(s.available().has_value());
  checkNow_->setText(t.updateCheckNow());
  checkNow_->setEnabled(!s.checking());
  // With checks turned off the whole row goes, even with an offer in it. The switch lies outside
  // the row, so it stays reachable to turn them on again.
  statusRow_->setVisible(s.enabled());
  switch_->setTitle(t.updateCheckToggle());
  switch_->setSubtitle(t.updateCheckToggleNote());
  switch_->setOn(s.enabled());
  // A control that was hidden or disabled under the focus hands it to the switch.
  if (hadFocus) {
    // Read again, since Qt may already have moved the focus. A usable control inside the block
    // keeps it; otherwise the switch takes it, being the one control this method neither hides nor
    // disables.
    QWidget *now = QApplication::focusWidget();
    if (!now || !isAncestorOf(now) || !now->isVisible() || !now->isEnabled()) {
      switch_->setFocus(Qt::OtherFocusReason);
    }
  }
}

void UpdateSection::openDownload() {
  const std::optional<UpdateInfo> &offer = service_->available();
  // The offer is read at the press and may have gone since the button was drawn.
  if (!offer || !isWebAddress(offer->url)) return;
  open_(this, offer->url);
}

// The texts are looked up through this widget, so they are written again when its language or
// parent changes and when it is shown.
bool UpdateSection::event(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Show) refresh();
  return QWidget::event(event);
}

}  // namespace tavro
