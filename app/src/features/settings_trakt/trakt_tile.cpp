/*
 * Links a Trakt account through one of three forms, which form() picks from the settings service's
 * Trakt status and the device code held in code_. connectTrakt() asks for that code, then
 * armPoll() and poll() take turns until an answer ends the wait or cancelPending() cuts it short.
 * They share linkGeneration_: raising it turns results still on their way stale. Each step writes
 * its members first and then calls refresh(), which redraws the existing widgets from them. Hiding
 * or disabling a focused widget would lose the focus, so park() moves it to the tile's header
 * before a form goes and settleFocus() hands it on afterwards.
 */
#include "features/settings_trakt/trakt_tile.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "async/guard.h"
#include "bridge/core_lib.h"
#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "features/settings_remote/remote_widgets.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "trace/trace.h"
#include "ui/widgets/busy_ring.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/external_link.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <chrono>

namespace tavro {

namespace {

using ui::argb;

constexpr ui::Icon kBadge = ui::Icon(0xE853);  // account circle

// A line in the link colour that wraps; activation opens its address.
class LinkLine : public ui::TvControl {
 public:
  explicit LinkLine(QWidget *parent = nullptr) : TvControl(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // New text may wrap to another number of lines, so the layout is asked to measure again as well
  // as to repaint.
  void setText(const QString &text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  QString text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  // The 16 and 12 are the insets paintEvent() draws with, 8 on the left and right and 6 above and
  // below; change both places together or the last line is cut. A width of 360 leaves 344 for the
  // text. qMax keeps the wrapping rectangle at least 1 wide, and its height of 100000 is only room
  // to measure in.
  int heightForWidth(int width) const override {
    const QFontMetrics metrics(font());
    return metrics.boundingRect(QRect(0, 0, qMax(1, width - 16), 100000), Qt::TextWrapAnywhere, text_).height() + 12;
  }
  QSize sizeHint() const override { return QSize(360, heightForWidth(360)); }
  QSize minimumSizeHint() const override { return QSize(120, heightForWidth(120)); }

 protected:
  // Hides QWidget::font(), so measuring and painting both use the theme's font and cannot drift
  // apart.
  QFont font() const { return ui::TavroTheme::current().text(ui::TextRole::BodyMedium).font; }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // Zero while the ring is not to be shown, which also keeps focus from underlining the text
    // below.
    const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
    if (focused > 0) {
      QColor ring = argb(ui::palette::accent);
      ring.setAlphaF(focused);
      paintRing(painter, box, 8, 2, ring);
    }
    QFont f = font();
    f.setUnderline(hoverLevel() > 0.5 || focused > 0.5);
    painter.setFont(f);
    painter.setPen(argb(ui::palette::secondary));
    // Plain text: the address comes from the core.
    painter.drawText(box.adjusted(8, 6, -8, -6), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere, text_);
  }

 private:
  QString text_;
};

class IconMark : public QWidget {
 public:
  IconMark(ui::Icon icon, int size, QRgb color, QWidget *parent = nullptr)
      : QWidget(parent), icon_(icon), color_(color) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    ui::paintIcon(painter, icon_, rect(), argb(color_));
  }

 private:
  ui::Icon icon_;
  QRgb color_;
};

// For display only: a port, query or fragment is dropped along with the scheme, so the result must
// not be used as the address to open.
QString withoutScheme(const QString &url) {
  const QUrl parsed(url);
  return parsed.host() + parsed.path();
}

// The ring stands in for a button's icon while it works.
void showRing(ui::TvButton *button, ui::BusyRing *ring, bool busy, std::optional<ui::Icon> icon) {
  button->setIcon(busy ? std::nullopt : icon);
  ring->setVisible(busy);
  // The ring is a child of the button, so this is relative to the button: a ring 18 high in a
  // button 40 high sits at y = 11. The place is worked out only here, from the button's height at
  // the time of the call.
  ring->move(14, (button->height() - ring->height()) / 2);
}

}  // namespace

// An interval of 0 or less would let polls follow each other without a pause: 0 becomes 5, while 1
// stays 1.
qint64 traktPollSeconds(const TraktDeviceCode &code) { return code.interval < 1 ? 5 : code.interval; }

QString traktApplicationsLine() {
  return withoutScheme(QString::fromLatin1(traktApplicationsUrl)) +
         QStringLiteral("  →  New application  →  redirect URI: urn:ietf:wg:oauth:2.0:oob");
}

TraktOps TraktOps::core() {
  TraktOps ops;
  ops.startDeviceAuth = [](const QString &id, const QString &secret) {
    return TavroCore::traktStartDeviceAuth(id, secret);
  };
  ops.pollDeviceToken = [](const QString &deviceCode) { return bridge::traktPollDeviceToken(deviceCode); };
  ops.disconnect = [] { return bridge::traktDisconnect(); };
  ops.importWatched = [] { return TavroCore::traktImportWatched(); };
  // Nobody waits for this refresh, so both handlers are empty and a failure ends here instead of
  // going unhandled.
  ops.refreshLibrary = [] { Services::library().refresh().then([] {}, [](std::exception_ptr) {}); };
  ops.openLink = [](QWidget *context, const QString &url) { return ui::openExternalLink(context, url); };
  ops.settings = &Services::settings();
  ops.scheduler = &ui::systemScheduler();
  return ops;
}

// Builds the three forms once; later changes only switch their visibility. The scheduler and
// openLink get defaults because they are used without a test, and settings and refreshLibrary may
// stay unset because each use tests them. The other four operations are called as they are, so
// whoever passes its own ops must fill them.
TraktTile::TraktTile(TraktOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("traktTile"));
  if (!ops_.scheduler) ops_.scheduler = &ui::systemScheduler();
  if (!ops_.openLink) ops_.openLink = [](QWidget *c, const QString &url) { return ui::openExternalLink(c, url); };

  auto *body = new QWidget();
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(12);

  // Linked.
  linked_ = new QWidget(body);
  {
    auto *l = new QVBoxLayout(linked_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new IconMark(ui::Icon::CheckCircle, 22, remote::successGreen, linked_), 0, Qt::AlignVCenter);
    linkedLabel_ = new ui::StyledLabel(QString(), ui::TextRole::TitleSmall, 1, linked_);
    linkedLabel_->setObjectName(QStringLiteral("traktLinked"));
    row->addWidget(linkedLabel_, 1, Qt::AlignVCenter);
    l->addLayout(row);
    scrobbleNote_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, linked_);
    scrobbleNote_->setColor(argb(ui::palette::textSecondary));
    l->addWidget(scrobbleNote_);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    import_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Download, linked_);
    import_->setObjectName(QStringLiteral("traktImport"));
    importRing_ = new ui::BusyRing(18, ui::palette::accent, import_);
    importRing_->hide();
    connect(import_, &ui::TvControl::activated, this, [this] { (void)importWatched(); });
    disconnect_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, linked_);
    disconnect_->setObjectName(QStringLiteral("traktDisconnect"));
    connect(disconnect_, &ui::TvControl::activated, this, [this] { (void)disconnectAccount(); });
    buttons->addWidget(import_);
    buttons->addWidget(disconnect_);
    buttons->addStretch();
    l->addLayout(buttons);
  }
  column->addWidget(linked_);

  // Credentials.
  credentials_ = new QWidget(body);
  {
    auto *l = new QVBoxLayout(credentials_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    body_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, credentials_);
    body_->setColor(argb(ui::palette::textSecondary));
    l->addWidget(body_);
    auto *apps = new LinkLine(credentials_);
    apps->setObjectName(QStringLiteral("traktApplications"));
    apps->setText(traktApplicationsLine());
    connect(apps, &ui::TvControl::activated, this, [this] {
      (void)ops_.openLink(this, QString::fromLatin1(traktApplicationsUrl));
    });
    appsLink_ = apps;
    l->addWidget(apps);
    clientId_ = new QLineEdit(credentials_);
    clientId_->setObjectName(QStringLiteral("traktClientId"));
    settings::decorateField(clientId_, kBadge);
    l->addWidget(new ui::TvKeyboardHost(clientId_, clientId_, credentials_));
    clientSecret_ = new QLineEdit(credentials_);
    clientSecret_->setObjectName(QStringLiteral("traktClientSecret"));
    clientSecret_->setEchoMode(QLineEdit::Password);
    settings::decorateField(clientSecret_, ui::Icon::VpnKey);
    // setStyleSheet() replaces the whole sheet, so the rule is added to what the field already
    // has. This has to come after decorateField().
    clientSecret_->setStyleSheet(clientSecret_->styleSheet() +
                                 QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // Return in the secret field does what the connect button does; a repeat during a running
    // attempt stops at the busy_ test.
    connect(clientSecret_, &QLineEdit::returnPressed, this, [this] { (void)connectTrakt(); });
    l->addWidget(new ui::TvKeyboardHost(clientSecret_, clientSecret_, credentials_));
    errorLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, credentials_);
    errorLabel_->setObjectName(QStringLiteral("traktError"));
    errorLabel_->setColor(argb(ui::palette::error));
    l->addWidget(errorLabel_);
    connect_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), ui::Icon::OpenInNew, credentials_);
    connect_->setObjectName(QStringLiteral("traktConnect"));
    connectRing_ = new ui::BusyRing(18, ui::palette::onAccent, connect_);
    connectRing_->hide();
    connect(connect_, &ui::TvControl::activated, this, [this] { (void)connectTrakt(); });
    l->addWidget(connect_, 0, Qt::AlignLeft);
  }
  column->addWidget(credentials_);

  // Pending.
  pending_ = new QWidget(body);
  {
    auto *l = new QVBoxLayout(pending_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    enterCode_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, pending_);
    enterCode_->setColor(argb(ui::palette::textSecondary));
    l->addWidget(enterCode_);
    auto *verify = new LinkLine(pending_);
    verify->setObjectName(QStringLiteral("traktVerification"));
    connect(verify, &ui::TvControl::activated, this, [this] {
      // The address is read from code_ at the press, and the test keeps an empty code_ from being
      // dereferenced.
      if (code_) (void)ops_.openLink(this, code_->verificationUrl);
    });
    verifyLink_ = verify;
    l->addWidget(verify);
    userCode_ = new remote::CodeBox(30, pending_);
    userCode_->setObjectName(QStringLiteral("traktUserCode"));
    l->addWidget(userCode_, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new ui::BusyRing(18, ui::palette::accent, pending_), 0, Qt::AlignVCenter);
    waiting_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 1, pending_);
    waiting_->setObjectName(QStringLiteral("traktWaiting"));
    row->addWidget(waiting_, 1, Qt::AlignVCenter);
    cancel_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, pending_);
    cancel_->setObjectName(QStringLiteral("traktCancel"));
    connect(cancel_, &ui::TvControl::activated, this, [this] { cancelPending(); });
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    l->addLayout(row);
  }
  column->addWidget(pending_);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  tile_ = new settings::QuietTile(body, this);
  tile_->setObjectName(QStringLiteral("traktQuietTile"));
  tile_->setTitle(QStringLiteral("Trakt"));
  outer->addWidget(tile_);

  if (ops_.settings) {
    // Connected before the status is asked for, so a change signalled by that call already reaches
    // refresh(). The direct refresh() below shows the state known so far, and is the first one
    // when there is no settings service.
    connect(ops_.settings, &SettingsService::changed, this, &TraktTile::refresh);
    // The linked state comes from the core; it never fails.
    (void)ops_.settings->refreshSyncTrakt();
  }
  refresh();
}

// A timer may still be armed, so the scheduler has to outlive the tile: stopPoll() calls cancel()
// on it here.
TraktTile::~TraktTile() {
  ++linkGeneration_;
  stopPoll();
}

// A connected status wins over a held code, so a link reported by the service shows at once even
// while code_ is set. Without a settings service the form is never Linked.
TraktTile::Form TraktTile::form() const {
  if (ops_.settings && ops_.settings->traktStatus().connected) return Form::Linked;
  return code_ ? Form::Pending : Form::Credentials;
}

// Worded afresh on each call from the stored kind and exception, so an error already on show
// follows a change of language.
std::optional<QString> TraktTile::errorText() const {
  const AppLocalizations &t = AppLocalizations::of(this);
  switch (errorKind_) {
    case ErrorKind::None: return std::nullopt;
    case ErrorKind::Failure: return friendlyError(this, error_);
    case ErrorKind::Denied: return t.traktDenied();
    case ErrorKind::Expired: return t.traktExpired();
  }
  return std::nullopt;
}

// The buttons and labels are built with empty texts; Polish, which Qt sends before a widget is
// first shown, fills them in.
bool TraktTile::event(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::Polish) retranslate();
  return QWidget::event(event);
}

// Once a code arrives, busy_ stays true for the whole wait for approval, which blocks a second
// attempt and an import. It is cleared by a failure here, by a final answer in poll() or by
// cancelPending().
Future<void> TraktTile::connectTrakt() {
  if (busy_) co_return;
  const Guard alive = guardOf(this);
  // Kept in the coroutine, so after the await it can tell whether this attempt is still the
  // current one.
  const quint64 generation = ++linkGeneration_;
  busy_ = true;
  errorKind_ = ErrorKind::None;
  error_ = nullptr;
  refresh();
  // Sent as typed: the core judges empty or padded credentials.
  const QString id = clientId_->text();
  const QString secret = clientSecret_->text();
  std::optional<TraktDeviceCode> code;
  try {
    code = co_await alive(ops_.startDeviceAuth(id, secret));
  } catch (...) {
    // A failure that comes after a cancel is dropped; otherwise it would show an error nobody
    // expects, or clear busy_ under a newer attempt.
    if (generation == linkGeneration_) {
      busy_ = false;
      errorKind_ = ErrorKind::Failure;
      error_ = std::current_exception();
      refresh();
      settleFocus(connect_);
    }
    co_return;
  }
  // A code that arrives after a cancel is not stored. cancelPending() has already cleared busy_,
  // so nothing is left to undo.
  if (generation != linkGeneration_) co_return;
  code_ = std::move(code);
  Trace::log(QStringLiteral("trakt"), QStringLiteral("waiting for approval"));
  refresh();
  // Must follow refresh(), since only a visible and enabled control is given focus. If Connect had
  // the focus, refresh() moved it to the header when busy_ was set, and from there it now goes to
  // Cancel.
  settleFocus(cancel_);
  armPoll();
}

// One poll at a time: the next is armed `interval` seconds after the last
// answer, so a slow core or network never has two in flight.
void TraktTile::armPoll() {
  // Drops a timer still armed, so calling this twice never leaves two running.
  stopPoll();
  if (!code_) return;
  // The callback is held by the scheduler and may run when the tile is gone, so it goes through a
  // QPointer. The generation and device code are copied, because both members may have changed by
  // the time it fires.
  const QPointer<TraktTile> self(this);
  const quint64 generation = linkGeneration_;
  const QString deviceCode = code_->deviceCode;
  timer_ = ops_.scheduler->after(std::chrono::seconds(traktPollSeconds(*code_)), [self, generation, deviceCode] {
    if (!self) return;
    // This timer has fired; with the token back at 0, meaning none, stopPoll() will not cancel a
    // spent one.
    self->timer_ = 0;
    (void)self->poll(generation, deviceCode);
  });
}

void TraktTile::stopPoll() {
  if (timer_ != 0) ops_.scheduler->cancel(timer_);
  timer_ = 0;
}

// deviceCode is taken by value so that it lives in the coroutine's frame across the await;
// current() refers to that copy.
Future<void> TraktTile::poll(quint64 generation, QString deviceCode) {
  const Guard alive = guardOf(this);
  auto current = [this, generation, &deviceCode] {
    return generation == linkGeneration_ && code_ && code_->deviceCode == deviceCode;
  };
  // Tested before the request as well, so a code that is no longer shown costs no call to the
  // core.
  if (!current()) co_return;
  // Stays empty when the request fails. An empty optional equals none of the strings below, so a
  // failure falls through to armPoll() just as a pending answer does.
  std::optional<QString> answer;
  try {
    answer = co_await alive(ops_.pollDeviceToken(deviceCode));
  } catch (...) {
    // A failed poll is retried at the next one.
  }
  // An answer for a code that was cancelled or replaced belongs to nobody.
  if (!current()) co_return;
  if (answer == QLatin1String("success")) {
    // Cancel, which may have the focus, is about to hide with its form. Import shows only once the
    // service reports the account as connected, so until then the focus waits on the header and
    // refresh() cannot hand it over yet.
    park(import_);
    code_.reset();
    busy_ = false;
    Trace::log(QStringLiteral("trakt"), QStringLiteral("linked"));
    settings::toast(this, AppLocalizations::of(this).traktConnected());
    refresh();
    if (ops_.settings) {
      // This await does not go through the guard, so the tile may be gone when it returns; only
      // self may be used to reach it from here on.
      QPointer<TraktTile> self(this);
      co_await ops_.settings->refreshSyncTrakt();
      if (self) self->settleFocus(self->import_);
    }
    co_return;
  }
  if (answer == QLatin1String("expired") || answer == QLatin1String("denied")) {
    park(connect_);
    code_.reset();
    busy_ = false;
    // Set before refresh(), which reads it through errorText(). The answer is known to hold a
    // value here, so the dereference is sound.
    errorKind_ = *answer == QLatin1String("denied") ? ErrorKind::Denied : ErrorKind::Expired;
    refresh();
    settleFocus(connect_);
    co_return;
  }
  // Reached by a pending answer, an unknown one or a failed request: the wait goes on with the
  // same code and generation.
  armPoll();
}

// Focus is parked while the pending form is still visible. Raising the generation discards a poll
// already in flight, and stopPoll() cancels one that has not started; both are needed, as only one
// of them can apply at a given moment.
void TraktTile::cancelPending() {
  park(connect_);
  ++linkGeneration_;
  stopPoll();
  code_.reset();
  busy_ = false;
  refresh();
  settleFocus(connect_);
}

Future<void> TraktTile::importWatched() {
  if (busy_) co_return;
  const Guard alive = guardOf(this);
  busy_ = true;
  // Separate from busy_, which is also set while linking: this one puts the ring on the import
  // button, while busy_ disables both buttons.
  importing_ = true;
  refresh();
  const AppLocalizations *t = &AppLocalizations::of(this);
  try {
    const TraktImportSummary summary = co_await alive(ops_.importWatched());
    // Looked up again because the language may have changed during the import; t is a pointer so
    // that it can be set anew.
    t = &AppLocalizations::of(this);
    settings::toast(this, t->importedSummary(QString::number(summary.movies), QString::number(summary.episodes)));
    // Only after a successful import: the library is reloaded to show the new history, and a sync
    // is requested.
    if (ops_.refreshLibrary) ops_.refreshLibrary();
    if (ops_.settings) ops_.settings->syncSoon();
  } catch (...) {
    settings::toast(this, AppLocalizations::of(this).importFailed(friendlyError(this, std::current_exception())));
  }
  // Success and failure both arrive here, so neither leaves the buttons disabled.
  busy_ = false;
  importing_ = false;
  refresh();
}

Future<void> TraktTile::disconnectAccount() {
  const Guard alive = guardOf(this);
  // Disconnect sits in the linked form, which hides as soon as the status changes, so its focus is
  // moved away beforehand.
  park(connect_);
  try {
    co_await alive(ops_.disconnect());
  } catch (...) {
    // Not shown: the status stays as it was.
    co_return;
  }
  // Awaited before settleFocus(): connect_ becomes visible only when the refreshed status takes
  // the tile back to the credentials form.
  if (ops_.settings) co_await alive(ops_.settings->refreshSyncTrakt());
  settleFocus(connect_);
}

// Before a form goes: focus inside it waits on the header for `next`.
void TraktTile::park(QWidget *next) {
  QWidget *focus = QApplication::focusWidget();
  // Focus outside the tile is left alone, so a change in the background never pulls it in. Focus
  // already on the header is not recorded either, because the user may have put it there.
  if (focus == nullptr || !isAncestorOf(focus) || focus == tile_->header()) return;
  parked_ = next;
  tile_->header()->setFocus(Qt::OtherFocusReason);
}

// Focus that sat on a control of a form that went away moves to `preferred`.
void TraktTile::settleFocus(QWidget *preferred) {
  QWidget *focus = QApplication::focusWidget();
  // Focus parked on the header moves on, and parked_ is dropped even when `preferred` cannot take
  // it. If the user has left the header meanwhile, this branch is skipped and their choice stands.
  if (parked_ && focus == tile_->header()) {
    parked_ = nullptr;
    if (preferred && preferred->isVisible() && preferred->isEnabled()) preferred->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Focus on a visible control needs no help; what remains is focus left on a control of this tile
  // that has been hidden.
  if (focus == nullptr || !isAncestorOf(focus) || focus->isVisible()) return;
  if (preferred && preferred->isVisible() && preferred->isEnabled()) {
    preferred->setFocus(Qt::OtherFocusReason);
  } else if (tile_->header()->isVisible()) {
    tile_->header()->setFocus(Qt::OtherFocusReason);
  }
}

// Runs on every change of the settings service as well as after each step here, so it must be
// harmless to repeat. It derives everything from the members and the service and starts no work of
// its own.
void TraktTile::refresh() {
  const AppLocalizations &t = AppLocalizations::of(this);
  const Form now = form();
  const TraktStatus status = ops_.settings ? ops_.settings->traktStatus() : TraktStatus();
  // Stands in when the status carries no user name.
  const QString name = status.username.value_or(QStringLiteral("trakt"));
  tile_->setSubtitle(now == Form::Linked ? t.connectedAs(name) : QString());
  linkedLabel_->setText(t.connectedAs(name));
  // Show the new form before the old one hides so focus has somewhere to go.
  linked_->setVisible(now == Form::Linked);
  credentials_->setVisible(now == Form::Credentials);
  pending_->setVisible(now == Form::Pending);

  // A button disabled while it has focus would hand focus to whatever follows;
  // the tile's header holds it until the button or the next form takes it.
  for (ui::TvButton *button : {connect_, import_}) {
    if (busy_ && button->hasFocus()) {
      parked_ = button;
      tile_->header()->setFocus(Qt::OtherFocusReason);
    }
  }
  const std::optional<QString> error = errorText();
  errorLabel_->setText(error.value_or(QString()));
  errorLabel_->setVisible(error.has_value());
  connect_->setEnabled(!busy_);
  // busy_ also holds during the wait for approval, so the form is tested too: this ring turns only
  // while the code is being requested.
  showRing(connect_, connectRing_, busy_ && now == Form::Credentials, ui::Icon::OpenInNew);
  import_->setEnabled(!busy_);
  showRing(import_, importRing_, importing_, ui::Icon::Download);
  // Returns the focus once its target can take it. An import started from its focused button goes
  // this way: the header takes the focus when busy_ is set, and the refresh() after busy_ is
  // cleared gives it back to Import.
  if (parked_ && !busy_ && tile_->header()->hasFocus() && parked_->isVisible() && parked_->isEnabled()) {
    parked_->setFocus(Qt::OtherFocusReason);
    parked_ = nullptr;
  }
  if (code_) {
    // The header knows this widget only as a TvControl, because LinkLine is local to this file.
    // The cast holds as long as the constructor stores a LinkLine here.
    static_cast<LinkLine *>(verifyLink_)->setText(code_->verificationUrl);
    userCode_->setText(code_->userCode);
  }
  updateGeometry();
}

// Sets the texts that depend on the language alone. Those that also depend on state, such as the
// account name and the error, are written by the refresh() at the end.
void TraktTile::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  scrobbleNote_->setText(t.scrobbleNote());
  import_->setText(t.importWatched());
  disconnect_->setText(t.disconnect());
  body_->setText(t.traktBody());
  clientId_->setPlaceholderText(t.clientId());
  clientId_->setAccessibleName(t.clientId());
  clientSecret_->setPlaceholderText(t.clientSecret());
  clientSecret_->setAccessibleName(t.clientSecret());
  connect_->setText(t.connectTrakt());
  enterCode_->setText(t.enterCodeAt());
  waiting_->setText(t.waitingApproval());
  cancel_->setText(t.cancel());
  refresh();
}

// Takes the page's own settings service in place of the shared one and leaves the other operations
// bound to the core. The tile is returned without a parent, so the caller has to place it.
QWidget *traktBlock(SettingsScreen &screen) {
  TraktOps ops = TraktOps::core();
  ops.settings = screen.ops().settings;
  return new TraktTile(std::move(ops));
}

}  // namespace tavro
