/*
 * Shows who holds stremio links as a switch row and changes it on request. A flip of the row runs
 * set, which marks the widget busy, asks the link code for the change and then loads the real
 * state again, whether or not the change worked. The functions meet in apply, which draws the row
 * from value_ and busy_, while the event filter holds back input as long as a change is running.
 */
#include "features/links/stremio_links_switch.h"

#include "async/guard.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "trace/trace.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tavro::links {
namespace {

// Rethrowing is the way to get at the message of a stored exception; one that does not derive from
// std::exception gets a fixed text.
QString reason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

StremioLinksSwitch::StremioLinksSwitch(WindowsProtocolLinks links, QWidget *parent)
    : QWidget(parent), links_(std::move(links)) {
  setObjectName(QStringLiteral("stremioLinksSwitch"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  row_ = new settings::SwitchRow(this);
  row_->setObjectName(QStringLiteral("stremioLinksRow"));
  row_->installEventFilter(this);
  layout->addWidget(row_);
  connect(row_, &settings::SwitchRow::switched, this, [this](bool on) { (void)set(on); });
  retranslate();
  // Nothing shows, and nothing takes room, before the first load.
  hide();
  (void)load();
}

Future<void> StremioLinksSwitch::load() {
  const Guard alive = guardOf(this);
  bool value = false;
  try {
    Future<bool> opens = links_.stremioOpensTavro();
    value = co_await alive(std::move(opens));
  } catch (...) {
    // What could not be read shows as off.
    Trace::log(QStringLiteral("links"), QStringLiteral("stremio links unreadable: ") + reason(std::current_exception()));
  }
  value_ = value;
  apply();
  emit loaded(value);
}

Future<void> StremioLinksSwitch::set(bool on) {
  // A second request during a change is dropped, not queued.
  if (busy_) co_return;
  busy_ = true;
  apply();
  const Guard alive = guardOf(this);
  try {
    Future<void> change = links_.setStremio(on);
    co_await alive(std::move(change));
  } catch (...) {
    // The reload below shows what the system holds after the failure.
    Trace::log(QStringLiteral("links"), QStringLiteral("stremio links not changed: ") + reason(std::current_exception()));
  }
  // Reloading while still busy updates value_ without moving the row. The apply after busy_ is
  // cleared then sets the row once to what was read, so a refused change flips it back.
  Future<void> reload = load();
  co_await alive(std::move(reload));
  busy_ = false;
  apply();
}

void StremioLinksSwitch::apply() {
  // Without a first reading there is nothing true to show, so the widget stays hidden.
  if (!value_) return;
  // While busy the row keeps what the user asked for.
  if (!busy_) row_->setOn(*value_);
  // Held rather than disabled: a disabled control would hand its focus on.
  if (busy_) {
    // The row takes ownership of the effect, and setting another one or null deletes it.
    auto *dim = new QGraphicsOpacityEffect(row_);
    dim->setOpacity(0.5);
    row_->setGraphicsEffect(dim);
  } else {
    row_->setGraphicsEffect(nullptr);
  }
  show();
}

void StremioLinksSwitch::retranslate() {
  const AppLocalizations &t = L10nX::t(this);
  row_->setTitle(t.stremioLinksTitle());
  row_->setSubtitle(t.stremioLinksBody());
}

bool StremioLinksSwitch::event(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Polish) retranslate();
  return QWidget::event(event);
}

bool StremioLinksSwitch::eventFilter(QObject *watched, QEvent *event) {
  // Swallows just the keys and mouse events that would flip the row; others, such as Tab, still
  // pass so focus can move away.
  if (watched == row_ && busy_) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select) return true;
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro::links
