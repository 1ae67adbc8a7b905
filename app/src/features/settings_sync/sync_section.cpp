/*
 * Builds the settings block through which the user turns device sync on by making or entering a
 * code, turns it off, and runs or rebuilds it by hand. Both forms are built once; the service's
 * sync status decides which one shows, and refresh() writes that status and the local flags (busy,
 * joining, advanced, code visible) into the widgets. Buttons start coroutines that reach the core,
 * the clipboard and the toasts through a replaceable table of operations, then reload the status
 * from the service. A page can be destroyed while such a coroutine waits, so each one copies the
 * table and the service pointer first and checks a QPointer before it touches the widget again.
 */
#include "features/settings_sync/sync_section.h"

#include "bridge/core_lib.h"
#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "features/settings_sync/section_dialog.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_json.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "spine/startup_recovery.h"
#include "trace/trace.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {

namespace {

// Glyphs of the icon font this block alone uses.
constexpr ui::Icon kCloudDone = ui::Icon(0xE2BF);
constexpr ui::Icon kDns = ui::Icon(0xE875);
constexpr ui::Icon kSync = ui::Icon(0xE627);
constexpr ui::Icon kCopy = ui::Icon(0xE14D);
constexpr ui::Icon kExpandMore = ui::Icon(0xE5CF);
constexpr ui::Icon kExpandLess = ui::Icon(0xE5CE);
constexpr ui::Icon kLink = ui::Icon(0xE157);
constexpr QRgb kGreen = 0xFF4CC38A;

ui::StyledLabel *label(QWidget *parent, ui::TextRole role, QRgb color, int maxLines = 0) {
  auto *out = new ui::StyledLabel(QString(), role, maxLines, parent);
  out->setColor(ui::argb(color));
  return out;
}

// The cloud-with-tick icon beside the header text.
class CloudTick : public QWidget {
 public:
  explicit CloudTick(QWidget *parent) : QWidget(parent) { setFixedSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    ui::paintIcon(painter, kCloudDone, QRectF(rect()), 26, ui::argb(kGreen));
  }
};

// The full-width answers of the join question; the replacing one in red.
class ChoiceButton : public ui::TvButton {
 public:
  // The caption starts empty; askJoinMode() fills it through setTexts().
  ChoiceButton(Kind kind, bool danger, QWidget *parent) : ui::TvButton(kind, QString(), std::nullopt, parent), danger_(danger) {
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  // Only the dangerous choice is painted here, and it then ignores the look of the Kind given to
  // the base class. The other one keeps the normal button painting.
  void paintEvent(QPaintEvent *event) override {
    if (!danger_) return ui::TvButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Together with the later one-pixel inset the outline sits 1.5 pixels inside the widget, so
    // the thick 2.5 pen, which reaches 1.25 to each side, is not cut off at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Taken before the last inset, so it is never less than half the drawn height and the ends
    // stay round: a 44 high button gives a radius of 21.5 for a shape 41 high.
    const qreal radius = box.height() / 2;
    const QColor red = ui::argb(ui::palette::error);
    QColor veil = red;
    // The fill follows the stronger of hover and focus, and focus counts only while its ring
    // shows. Level 1 gives 14% opacity, 0.5 gives 7%, and at rest the button is only an outline.
    veil.setAlphaF(0.14 * std::max(hoverLevel(), showsFocusRing() ? focusLevel() : 0.0));
    painter.setPen(QPen(red, showsFocusRing() && focusLevel() > 0.5 ? 2.5 : 1.2));
    painter.setBrush(veil);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(red);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
  }

 private:
  bool danger_;
};

// Without a code the result is just an empty start value, which enableSync() replaces with a
// generated code.
QString chosenCode(const std::optional<QString> &code) { return code.value_or(QString()); }

}  // namespace

// Returns the relay the user chose, or an empty string when there is no choice to pass on. Text
// left in the field counts only while the advanced part is open, so closing that part drops a
// typed address without clearing it.
QString chosenRelay(bool advancedOpen, const QString &fieldText, const QString &defaultRelay) {
  if (!advancedOpen) return {};
  // Trimmed before the comparison, so the default relay with a stray space after it still counts
  // as the default. A field of blanks also ends up empty.
  const QString relay = trimScriptSpace(fieldText);
  return relay == defaultRelay ? QString() : relay;
}

// Decides how a device joins an existing code, or returns nullopt when the user has to be asked.
// The order matters: the same space merges even when local data exists. Otherwise anything local
// that could be lost forces the question, for example a library count of 3 with all else zero, or
// an earlier pairing alone. Only a device with none of these replaces without asking.
std::optional<QString> joinModeFor(const SyncLocalData &local) {
  if (local.sameSpace) return QStringLiteral("merge");
  if (local.customAddons > 0 || local.library > 0 || local.watch > 0 || local.pending > 0 || local.pairedBefore) {
    return std::nullopt;
  }
  return QStringLiteral("replace");
}

// Both times are in seconds and the minutes are rounded down: 59 seconds gives 0 minutes and 125
// seconds gives 2.
QString lastSyncWhen(const AppLocalizations &t, std::optional<qint64> lastSyncAt, qint64 now) {
  if (!lastSyncAt) return t.never();
  // A stamp ahead of this clock (moved back, or another device's) is "now", never negative.
  const qint64 seconds = std::max<qint64>(0, now - *lastSyncAt);
  return t.minutesAgo(seconds / 60);
}

// Fills the table with the real operations. The services are looked up when an operation runs, not
// when the table is made. askJoinMode is not assigned here, which leaves the section to show its
// own dialog.
SyncSectionOps SyncSectionOps::core() {
  SyncSectionOps ops;
  ops.generateCode = [] { return bridge::syncGenerateCode(); };
  ops.localData = [](const QString &relay, const QString &code) { return TavroCore::syncLocalData(relay, code); };
  ops.configure = [](const QString &relay, const QString &code, const QString &mode) {
    return TavroCore::syncConfigure(relay, code, mode);
  };
  ops.disable = [] { return bridge::syncDisable(); };
  ops.fullResync = [] { return TavroCore::syncFullResync(); };
  ops.syncNow = [] { return Services::sync().syncNow(); };
  ops.refreshAddons = [] { return Services::addons().refresh(); };
  ops.refreshLibrary = [] { return Services::library().refresh(); };
  ops.refreshBoard = [] { return Services::board().refreshAfterSync(); };
  ops.copyText = systemClipboardWriter();
  ops.toast = [](const QWidget *page, const QString &text) { settings::toast(page, text); };
  ops.now = [] { return QDateTime::currentSecsSinceEpoch(); };
  return ops;
}

// The screen may carry a null settings pointer: the constructor then takes the shared service.
QWidget *SyncSection::block(SettingsScreen &screen) { return new SyncSection(screen.ops().settings); }

// The order of steps matters. refresh() writes to widgets of both forms, so both must exist before
// the service's signal is connected and before retranslate() runs, which ends in refresh().
SyncSection::SyncSection(SettingsService *settings, SyncSectionOps ops, QWidget *parent)
    : QWidget(parent), settings_(settings ? settings : &Services::settings()), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("syncSection"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(0);
  offForm_ = buildOff();
  onForm_ = buildOn();
  column->addWidget(offForm_);
  column->addWidget(onForm_);
  // Set directly and not through statusChanged(), so the first display writes no trace line and
  // moves no focus.
  shownOn_ = settings_->syncStatus().enabled;
  offForm_->setVisible(!shownOn_);
  onForm_->setVisible(shownOn_);
  connect(settings_, &SettingsService::changed, this, &SyncSection::statusChanged);
  retranslate();
  (void)fillRelayOnce();
}

// Builds the form for sync turned off. The buttons get no captions here; retranslate() sets them,
// and refresh() decides which parts show.
QWidget *SyncSection::buildOff() {
  auto *form = new QWidget(this);
  form->setObjectName(QStringLiteral("syncOff"));
  auto *column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  intro_ = label(form, ui::TextRole::BodyMedium, ui::palette::textSecondary);
  column->addWidget(intro_);

  auto *buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  create_ = new settings::BusyButton(ui::TvButton::Kind::Filled, ui::Icon::Add, form);
  create_->setObjectName(QStringLiteral("syncCreateCode"));
  // nullopt asks enableSync() for a new code, while submitCode() passes the typed one. The busy
  // check keeps a second run from starting on top of the first.
  connect(create_, &ui::TvControl::activated, this, [this] {
    if (!busy_) (void)enableSync(std::nullopt);
  });
  buttons->addWidget(create_);
  enterButton_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::VpnKey, form);
  enterButton_->setObjectName(QStringLiteral("syncEnterCode"));
  connect(enterButton_, &ui::TvControl::activated, this, [this] {
    if (!busy_) setJoining(true);
  });
  buttons->addWidget(enterButton_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  joinRow_ = new QWidget(form);
  auto *join = new QHBoxLayout(joinRow_);
  join->setContentsMargins(0, 0, 0, 0);
  join->setSpacing(12);
  codeField_ = new QLineEdit();
  codeField_->setObjectName(QStringLiteral("syncCode"));
  settings::decorateField(codeField_, ui::Icon::VpnKey);
  // These are hints for on-screen keyboards only. A hardware keyboard can still enter lower case,
  // and submitCode() passes the text on unchanged.
  codeField_->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  {
    QFont wide = codeField_->font();
    wide.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    codeField_->setFont(wide);
  }
  // Lets eventFilter() see the Right key before the field does.
  codeField_->installEventFilter(this);
  connect(codeField_, &QLineEdit::returnPressed, this, &SyncSection::submitCode);
  join->addWidget(new ui::TvKeyboardHost(codeField_, codeField_, joinRow_), 1);
  connect_ = new settings::BusyButton(ui::TvButton::Kind::Filled, kLink, joinRow_);
  connect_->setObjectName(QStringLiteral("syncConnect"));
  connect(connect_, &ui::TvControl::activated, this, &SyncSection::submitCode);
  join->addWidget(connect_, 0, Qt::AlignVCenter);
  cancelButton_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, joinRow_);
  cancelButton_->setObjectName(QStringLiteral("syncCancelJoin"));
  connect(cancelButton_, &ui::TvControl::activated, this, [this] { setJoining(false); });
  join->addWidget(cancelButton_, 0, Qt::AlignVCenter);
  column->addWidget(joinRow_);

  // refresh() never disables this button, and placeFocus() depends on that: it is where focus
  // waits while the form is busy.
  advancedButton_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), kExpandMore, form);
  advancedButton_->setObjectName(QStringLiteral("syncAdvanced"));
  connect(advancedButton_, &ui::TvControl::activated, this, [this] {
    // The flag does more than show the box: chosenRelay() ignores the relay field while it is
    // false.
    advancedOpen_ = !advancedOpen_;
    refresh();
  });
  column->addWidget(advancedButton_, 0, Qt::AlignLeft);

  advancedBox_ = new QWidget(form);
  auto *advanced = new QVBoxLayout(advancedBox_);
  advanced->setContentsMargins(0, 0, 0, 0);
  advanced->setSpacing(8);
  auto *relayRow = new QHBoxLayout();
  relayRow->setSpacing(12);
  relayField_ = new QLineEdit();
  relayField_->setObjectName(QStringLiteral("syncRelay"));
  settings::decorateField(relayField_, kDns);
  relayField_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  relayField_->installEventFilter(this);
  // In place: the button comes and goes while the field keeps focus and caret.
  connect(relayField_, &QLineEdit::textChanged, this, [this] { refresh(); });
  relayRow->addWidget(new ui::TvKeyboardHost(relayField_, relayField_, advancedBox_), 1);
  useBuiltIn_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, advancedBox_);
  useBuiltIn_->setObjectName(QStringLiteral("syncUseBuiltIn"));
  connect(useBuiltIn_, &ui::TvControl::activated, this, [this] {
    // setText() fires textChanged at once, so refresh() has already run and hidden this button
    // when the next statement moves the focus.
    relayField_->setText(settings_->syncStatus().defaultRelay);
    // The button hides itself: the field takes the focus it held.
    keepFocus(relayField_);
  });
  relayRow->addWidget(useBuiltIn_, 0, Qt::AlignVCenter);
  advanced->addLayout(relayRow);
  relayHint_ = label(advancedBox_, ui::TextRole::BodySmall, ui::palette::textTertiary);
  advanced->addWidget(relayHint_);
  column->addWidget(advancedBox_);
  return form;
}

// Builds the form for sync turned on. Its relay and error lines are always created, and refresh()
// shows them only when there is something to say.
QWidget *SyncSection::buildOn() {
  auto *form = new QWidget(this);
  form->setObjectName(QStringLiteral("syncOn"));
  auto *column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto *headerRow = new QHBoxLayout();
  headerRow->setSpacing(10);
  headerRow->addWidget(new CloudTick(form), 0, Qt::AlignTop);
  header_ = label(form, ui::TextRole::TitleMedium, ui::palette::textPrimary, 2);
  header_->setObjectName(QStringLiteral("syncState"));
  headerRow->addWidget(header_, 1, Qt::AlignVCenter);
  column->addLayout(headerRow);

  codeIntro_ = label(form, ui::TextRole::BodyMedium, ui::palette::textSecondary);
  column->addWidget(codeIntro_);
  codeBox_ = new QLabel(form);
  codeBox_->setObjectName(QStringLiteral("syncCodeBox"));
  {
    // Tabular figures: every character of a monospaced face has the same advance.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(22);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    codeBox_->setFont(font);
  }
  // The code cannot be selected in the box; copying goes through the button below, which works
  // while the code is masked too.
  codeBox_->setTextInteractionFlags(Qt::NoTextInteraction);
  codeBox_->setStyleSheet(QStringLiteral("QLabel { background: #161B26; color: #FFD97A; border-radius: 10px;"
                                         " padding: 10px 14px; }"));
  column->addWidget(codeBox_);

  auto *codeButtons = new QHBoxLayout();
  codeButtons->setSpacing(12);
  showCode_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Visibility, form);
  showCode_->setObjectName(QStringLiteral("syncShowCode"));
  connect(showCode_, &ui::TvControl::activated, this, [this] {
    codeVisible_ = !codeVisible_;
    refresh();
  });
  codeButtons->addWidget(showCode_);
  copyCode_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), kCopy, form);
  copyCode_->setObjectName(QStringLiteral("syncCopyCode"));
  connect(copyCode_, &ui::TvControl::activated, this, &SyncSection::copyCode);
  codeButtons->addWidget(copyCode_);
  codeButtons->addStretch(1);
  column->addLayout(codeButtons);

  lastSync_ = label(form, ui::TextRole::BodyMedium, ui::palette::textSecondary);
  lastSync_->setObjectName(QStringLiteral("syncLastSync"));
  column->addWidget(lastSync_);
  relayLine_ = label(form, ui::TextRole::BodyMedium, ui::palette::textSecondary, 1);
  relayLine_->setObjectName(QStringLiteral("syncRelayLine"));
  column->addWidget(relayLine_);
  errorLine_ = label(form, ui::TextRole::BodyMedium, ui::palette::error);
  errorLine_->setObjectName(QStringLiteral("syncErrorLine"));
  column->addWidget(errorLine_);

  auto *actions = new QHBoxLayout();
  actions->setSpacing(12);
  syncNow_ = new settings::BusyButton(ui::TvButton::Kind::Filled, kSync, form);
  syncNow_->setObjectName(QStringLiteral("syncNow"));
  connect(syncNow_, &ui::TvControl::activated, this, [this] {
    if (!busy_) (void)syncNow();
  });
  actions->addWidget(syncNow_);
  // Stays enabled during work, both because a turn-off may be asked for then and because
  // placeFocus() parks the focus here.
  turnOff_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::CloudOff, form);
  turnOff_->setObjectName(QStringLiteral("syncTurnOff"));
  // Not awaited: a refused turn-off reaches the handler of uncaught asynchronous errors.
  connect(turnOff_, &ui::TvControl::activated, this, [this] { (void)turnOff(); });
  actions->addWidget(turnOff_);
  rebuild_ = new settings::BusyButton(ui::TvButton::Kind::Outlined, ui::Icon::Refresh, form);
  rebuild_->setObjectName(QStringLiteral("syncFullResync"));
  connect(rebuild_, &ui::TvControl::activated, this, [this] {
    if (!busy_) (void)fullResync();
  });
  actions->addWidget(rebuild_);
  actions->addStretch(1);
  column->addLayout(actions);

  keepsData_ = label(form, ui::TextRole::BodySmall, ui::palette::textTertiary);
  column->addWidget(keepsData_);
  return form;
}

ui::TvButton *SyncSection::createButton() const { return create_; }
ui::TvButton *SyncSection::connectButton() const { return connect_; }
ui::TvButton *SyncSection::syncNowButton() const { return syncNow_; }

// Runs on each change the service reports. The forms are swapped only when the enabled flag really
// flips; any other change just rewrites the widgets in place and leaves the focus alone.
void SyncSection::statusChanged() {
  const bool on = settings_->syncStatus().enabled;
  if (on != shownOn_) {
    // Read before anything is hidden, because hiding the form moves the focus and the answer would
    // be lost.
    QWidget *focused = QApplication::focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);
    // Must be set before placeFocus() runs, since entry() picks its button by this flag.
    shownOn_ = on;
    Trace::log(QStringLiteral("settings"), on ? QStringLiteral("sync section: on") : QStringLiteral("sync section: off"));
    offForm_->setVisible(!on);
    onForm_->setVisible(on);
    // Also needed before the focus is placed, so that the enabled states of the new form are up to
    // date.
    refresh();
    // Hiding the focused form moved focus on by itself; it belongs on the new form's first action.
    if (hadFocus) placeFocus();
    return;
  }
  refresh();
}

// Names the button that should hold the focus in the form now shown. It may be disabled, so
// callers have to check before focusing it.
QWidget *SyncSection::entry() const {
  if (shownOn_) return syncNow_;
  return joining_ ? static_cast<QWidget *>(connect_) : static_cast<QWidget *>(create_);
}

// Gives the focus to the entry button, or parks it when that button cannot take it. If sync comes
// on during enableSync(), for example, syncNow_ is still disabled, so the focus waits on turnOff_
// and setBusy(false) later brings it to syncNow_.
void SyncSection::placeFocus() {
  if (ui::canFocusNow(entry())) {
    parking_ = nullptr;
    entry()->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The entry is disabled while busy: wait on a control that stays enabled, and come back when busy ends.
  QWidget *park = shownOn_ ? static_cast<QWidget *>(turnOff_) : static_cast<QWidget *>(advancedButton_);
  // If the parking place cannot take the focus either, focus and parking_ stay as they are.
  if (ui::canFocusNow(park)) {
    park->setFocus(Qt::OtherFocusReason);
    parking_ = park;
  }
}

// Puts the relay in use into the field once the status has been loaded.
Future<void> SyncSection::fillRelayOnce() {
  const QPointer<SyncSection> self(this);
  SettingsService *settings = settings_;
  co_await settings->refreshSyncTrakt();
  // The section may be gone after the wait, and a second run must not fill the field again. The
  // flag is set even when typed text wins, so this counts as the one fill.
  if (!self || self->relayFilled_) co_return;
  self->relayFilled_ = true;
  // What the user typed meanwhile wins.
  if (!self->relayField_->text().isEmpty()) co_return;
  // The reference is taken after the wait, so it reads the reloaded status.
  const SyncStatus &status = settings->syncStatus();
  const bool custom = status.relayUrl.has_value();
  self->relayField_->setText(custom ? *status.relayUrl : status.defaultRelay);
  // A custom relay opens the advanced part so the user can see it; with the default one the part
  // is closed.
  self->advancedOpen_ = custom;
  // setText() above has already caused one refresh, but with the old advanced flag, so another is
  // needed to show or hide the box.
  self->refresh();
}

// Switches all buttons between idle and busy and looks after the focus, which Qt moves off a
// button as soon as it is disabled. Repeated calls with the same value do nothing.
void SyncSection::setBusy(bool busy) {
  if (busy_ == busy) return;
  // Remembered before refresh() disables buttons; afterwards focusWidget() may already name
  // another control.
  QWidget *focused = QApplication::focusWidget();
  const bool hadFocus = focused && isAncestorOf(focused);
  busy_ = busy;
  refresh();
  // Disabling the focused button moved focus on by itself: park it on a control the user can still use.
  if (busy && hadFocus && !focused->isEnabled()) placeFocus();
  // Busy ended with focus still parked: back to the form's first action.
  if (!busy && parking_ && QApplication::focusWidget() == parking_) placeFocus();
  // If the user moved off the parking place meanwhile, the focus stays where they put it and only
  // the marker is dropped.
  if (!busy) parking_ = nullptr;
}

// Opens or closes the row for typing a code. Opening it takes the focus to the field in any case;
// closing it moves the focus only if it was inside this section.
void SyncSection::setJoining(bool joining) {
  if (joining_ == joining) return;
  QWidget *focused = QApplication::focusWidget();
  const bool hadFocus = focused && isAncestorOf(focused);
  joining_ = joining;
  // Comes before the focus moves because it shows the row, or the enter button, that is about to
  // receive it.
  refresh();
  if (joining) {
    codeField_->setFocus(Qt::OtherFocusReason);
  } else if (hadFocus) {
    keepFocus(enterButton_);
  }
}

void SyncSection::keepFocus(QWidget *target) {
  if (ui::canFocusNow(target)) target->setFocus(Qt::OtherFocusReason);
}

// Shared by the Enter key in the code field and the connect button, so the busy check here covers
// both.
void SyncSection::submitCode() {
  if (busy_) return;
  const QString typed = codeField_->text();
  // Trimming serves only this test: a blank field does nothing, while a real code goes on exactly
  // as typed.
  if (trimScriptSpace(typed).isEmpty()) return;
  (void)enableSync(typed);
}

// Writes everything that depends on state into the widgets and can be called at any time once both
// forms exist. It must not set the text of relayField_: that field's textChanged signal calls this
// method, and the two would call each other. A hidden code is shown as the fixed mask, whatever
// its length.
void SyncSection::refresh() {
  const AppLocalizations &t = L10nX::t(this);
  const SyncStatus &status = settings_->syncStatus();
  // Sync off.
  create_->setEnabled(!busy_);
  // The busy sign goes to the button that fits the form: connect_ while the join row is open,
  // otherwise create_.
  create_->setBusy(busy_ && !joining_);
  enterButton_->setVisible(!joining_);
  enterButton_->setEnabled(!busy_);
  joinRow_->setVisible(joining_);
  connect_->setEnabled(!busy_);
  connect_->setBusy(busy_ && joining_);
  advancedButton_->setIcon(advancedOpen_ ? kExpandLess : kExpandMore);
  advancedButton_->setToggled(advancedOpen_);
  advancedBox_->setVisible(advancedOpen_);
  // Offered whenever the trimmed text differs from the default relay, which includes an empty
  // field.
  useBuiltIn_->setVisible(trimScriptSpace(relayField_->text()) != status.defaultRelay);
  // Sync on.
  codeBox_->setText(codeVisible_ ? status.pairCode.value_or(QString()) : QString::fromUtf8(kMask));
  showCode_->setText(codeVisible_ ? t.syncHideCode() : t.syncShowCode());
  showCode_->setIcon(codeVisible_ ? ui::Icon::VisibilityOff : ui::Icon::Visibility);
  // A table without a clock falls back to the system time, in seconds as well.
  const qint64 now = ops_.now ? ops_.now() : QDateTime::currentSecsSinceEpoch();
  // The age is worked out only when refresh() runs. No timer drives it, but showing the section
  // again does, through event().
  lastSync_->setText(t.lastSyncLine(lastSyncWhen(t, status.lastSyncAt, now), status.dirtyCount,
                                    status.deviceId.value_or(QStringLiteral("?"))));
  const bool custom = !status.usesDefaultRelay();
  relayLine_->setVisible(custom);
  relayLine_->setText(custom ? t.syncCustomRelayLine(status.relayUrl.value_or(QString())) : QString());
  errorLine_->setVisible(status.lastError.has_value());
  errorLine_->setText(status.lastError ? t.lastErrorLine(friendlyErrorL(t, *status.lastError)) : QString());
  syncNow_->setEnabled(!busy_);
  // Shows the busy sign for any running work, a full resync included; rebuild_ is merely disabled
  // meanwhile.
  syncNow_->setBusy(busy_);
  rebuild_->setEnabled(!busy_);
}

// Sets the texts that depend on the language alone. Those that also depend on state, such as show
// or hide code and the last sync line, are left to the refresh() at the end.
void SyncSection::retranslate() {
  const AppLocalizations &t = L10nX::t(this);
  intro_->setText(t.syncIntro());
  create_->setText(t.syncCreateCode());
  enterButton_->setText(t.syncEnterCode());
  codeField_->setPlaceholderText(t.syncCodeHint());
  connect_->setText(t.syncConnect());
  cancelButton_->setText(t.cancel());
  advancedButton_->setText(t.syncAdvanced());
  relayField_->setPlaceholderText(t.syncRelayLabel());
  relayHint_->setText(t.syncRelayHint());
  useBuiltIn_->setText(t.syncUseBuiltIn());
  header_->setText(t.syncOn());
  codeIntro_->setText(t.syncCodeIntro());
  copyCode_->setText(t.syncCopyCode());
  syncNow_->setText(t.syncNow());
  turnOff_->setText(t.turnOff());
  rebuild_->setText(t.fullResync());
  keepsData_->setText(t.syncTurnOffKeepsData());
  refresh();
}

bool SyncSection::event(QEvent *event) {
  const QEvent::Type type = event->type();
  // The texts are looked up through this widget, so they are read again when it gets a new parent
  // or is shown, not only when the language changes.
  if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Show) retranslate();
  return QWidget::event(event);
}

bool SyncSection::eventFilter(QObject *watched, QEvent *event) {
  // The fields keep Left and Right for their caret; past the end, Right goes on
  // to the button beside them, so the keys alone reach it.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Right) {
    // For any other watched object next stays null, and the test below stops there before field is
    // used.
    auto *field = qobject_cast<QLineEdit *>(watched);
    QWidget *next = field == codeField_ ? static_cast<QWidget *>(connect_)
                    : field == relayField_ ? static_cast<QWidget *>(useBuiltIn_)
                                           : nullptr;
    // Right leaves the field only with no selection and the caret at the end: in a four-character
    // code at position 4, not at 3. If the button is hidden or disabled, the key stays with the
    // field.
    if (next && ui::canFocusNow(next) && !field->hasSelectedText() && field->cursorPosition() == field->text().size()) {
      next->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- actions ----

Future<void> SyncSection::enableSync(std::optional<QString> code) {
  // Taken before the first wait. After any wait the section may be destroyed, so from there on
  // only these locals are used, and members only through self.
  const QPointer<SyncSection> self(this);
  const SyncSectionOps ops = ops_;
  SettingsService *settings = settings_;
  // No code means a new one is to be made; a given code means joining an existing one.
  const bool creating = !code.has_value();
  // Chosen now: what the form says when the user asked.
  const QString relay = chosenRelay(advancedOpen_, relayField_->text(), settings->syncStatus().defaultRelay);
  setBusy(true);
  std::exception_ptr failure;
  try {
    // Only a start value when creating: the next statement overwrites it.
    QString theCode = chosenCode(code);
    if (creating) theCode = co_await ops.generateCode();
    // A newly made code always merges. Only joining looks at the local data and may replace it.
    QString mode = QStringLiteral("merge");
    if (!creating) {
      // The answer depends on the relay and code as well as on this device, so it has to come
      // after both are known.
      const SyncLocalData local = co_await ops.localData(relay, theCode);
      // Nothing has been configured up to here, so leaving now changes nothing.
      if (!self) co_return;
      std::optional<QString> decided = joinModeFor(local);
      if (!decided) {
        // An empty answer means the user closed the question or cancelled it.
        decided = co_await self->askJoinMode();
        if (!decided) {
          // Unanswered: sync stays off, the typed code and the join form stay.
          if (self) self->setBusy(false);
          co_return;
        }
      }
      mode = *decided;
    }
    // Runs even when the page is gone by now: once the mode is settled the request is carried
    // through, and only the display steps are skipped.
    const SyncSummary summary = co_await ops.configure(relay, theCode, mode);
    if (self) {
      // Reached only on success. After a failure the typed code and the join row stay, so the user
      // can try again.
      self->codeField_->clear();
      self->setJoining(false);
      // A new household's code shows at once; a joined one stays masked.
      self->codeVisible_ = creating;
      const AppLocalizations &t = L10nX::t(self);
      ops.toast(self, t.syncEnabledSummary(QString::number(summary.pushed), QString::number(summary.applied)));
      self->refresh();
    }
    // Still inside the try, so a failed reload is reported like a failed setup. The forms are not
    // swapped here; statusChanged() does that when the service reports the new state.
    co_await refreshAll(ops, settings);
  } catch (...) {
    // C++ allows no co_await inside a catch handler, so the exception is kept and handled after
    // the block.
    failure = std::current_exception();
  }
  if (failure) {
    if (self) ops.toast(self, L10nX::t(self).syncFailed(friendlyError(self, failure)));
    // The error may have come after configure() had already succeeded, so the status is read again
    // rather than assumed unchanged.
    co_await settings->refreshSyncTrakt();
  }
  // Comes last, so the buttons stay disabled until the reloads are done.
  if (self) self->setBusy(false);
}

// Reloads what a sync may have changed, one after another with the status first. It uses no
// member, so it can go on after the section is destroyed. An empty operation is skipped, and an
// exception ends the rest and reaches the caller.
Future<void> SyncSection::refreshAll(SyncSectionOps ops, SettingsService *settings) {
  co_await settings->refreshSyncTrakt();
  if (ops.refreshAddons) co_await ops.refreshAddons();
  if (ops.refreshLibrary) co_await ops.refreshLibrary();
  if (ops.refreshBoard) co_await ops.refreshBoard();
}

// Runs one sync and reports the counts. Unlike enableSync(), it reloads the status on success and
// failure alike.
Future<void> SyncSection::syncNow() {
  const QPointer<SyncSection> self(this);
  const SyncSectionOps ops = ops_;
  SettingsService *settings = settings_;
  setBusy(true);
  std::exception_ptr failure;
  try {
    const SyncSummary summary = co_await ops.syncNow();
    if (self) {
      ops.toast(self, L10nX::t(self).syncedSummary(QString::number(summary.pushed), QString::number(summary.pulled),
                                                   QString::number(summary.applied)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled outside the catch block like the reload below it, which has to wait and could not do
  // so inside the handler.
  if (failure && self) ops.toast(self, L10nX::t(self).syncFailed(friendlyError(self, failure)));
  // The service reloads what the sync brought; the page reloads only the status.
  co_await settings->refreshSyncTrakt();
  if (self) self->setBusy(false);
}

// Asks first and turns sync off only on a clear yes. No section is needed after the answer: a
// confirmed turn-off goes ahead even if the page has closed meanwhile.
Future<void> SyncSection::turnOff() {
  const QPointer<SyncSection> self(this);
  const SyncSectionOps ops = ops_;
  SettingsService *settings = settings_;
  // In a variable: GCC 12 destroys temporaries inside an awaited operand twice.
  const QString code = settings->syncStatus().pairCode.value_or(QString());
  Future<bool> asked = confirmTurnOff(code);
  const bool yes = co_await asked;
  if (!yes) co_return;
  // Not guarded by busy: the core orders a turn-off against a sync in flight.
  co_await ops.disable();
  if (self) {
    // Masks the code again, so it does not appear in the open when the form is next shown.
    self->codeVisible_ = false;
    self->refresh();
  }
  // Reached only when the turn-off succeeded; an exception leaves the coroutine before this.
  co_await settings->refreshSyncTrakt();
}

// Asks first, and the section becomes busy only after a yes, so the buttons are not disabled while
// the question is open.
Future<void> SyncSection::fullResync() {
  const QPointer<SyncSection> self(this);
  const SyncSectionOps ops = ops_;
  SettingsService *settings = settings_;
  Future<bool> asked = confirmRebuild();
  const bool yes = co_await asked;
  // Unlike turnOff(), this also stops when the page has gone. That makes the direct call to
  // setBusy() below valid, as nothing waits in between.
  if (!yes || !self) co_return;
  setBusy(true);
  std::exception_ptr failure;
  try {
    const SyncSummary summary = co_await ops.fullResync();
    if (self) {
      ops.toast(self, L10nX::t(self).syncedSummary(QString::number(summary.pushed), QString::number(summary.pulled),
                                                   QString::number(summary.applied)));
    }
    // Reloads add-ons, library and board too, where syncNow() reloads only the status.
    co_await refreshAll(ops, settings);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self) ops.toast(self, L10nX::t(self).syncFailed(friendlyError(self, failure)));
    co_await settings->refreshSyncTrakt();
  }
  if (self) self->setBusy(false);
}

// Reads the code from the status and not from the box, so the real code is copied even while the
// mask shows.
void SyncSection::copyCode() {
  const QString code = settings_->syncStatus().pairCode.value_or(QString());
  // The toast appears only when the writer reports success.
  if (!ops_.copyText || !ops_.copyText(code)) return;
  ops_.toast(this, L10nX::t(this).copied());
}

// ---- dialogs ----

Future<std::optional<QString>> SyncSection::askJoinMode() {
  // An operation set in the table answers in place of the dialog.
  if (ops_.askJoinMode) return ops_.askJoinMode(this);
  QWidget *page = this;
  // Closing with a value gives that value, and closing without one gives nullopt, which
  // enableSync() takes as no decision. The two values are the same words joinModeFor() returns and
  // go on to configure() unchanged.
  return ui::showFocusedDialog<QString>(this, [page](const std::shared_ptr<ui::DialogHandle<QString>> &handle) {
    auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(); });
    dialog->setObjectName(QStringLiteral("syncJoinDialog"));
    auto *merge = new ChoiceButton(ui::TvButton::Kind::Filled, false, dialog);
    merge->setObjectName(QStringLiteral("syncJoinMerge"));
    QObject::connect(merge, &ui::TvControl::activated, dialog, [handle] { handle->close(QStringLiteral("merge")); });
    auto *mergeNote = label(dialog, ui::TextRole::BodySmall, ui::palette::textTertiary);
    auto *replace = new ChoiceButton(ui::TvButton::Kind::Outlined, true, dialog);
    replace->setObjectName(QStringLiteral("syncJoinReplace"));
    QObject::connect(replace, &ui::TvControl::activated, dialog,
                     [handle] { handle->close(QStringLiteral("replace")); });
    auto *replaceNote = label(dialog, ui::TextRole::BodySmall, ui::palette::textTertiary);
    dialog->extra()->addWidget(merge);
    dialog->extra()->addWidget(mergeNote);
    dialog->extra()->addSpacing(6);
    dialog->extra()->addWidget(replace);
    dialog->extra()->addWidget(replaceNote);
    ui::TvButton *cancel = dialog->addAction(ui::TvButton::Kind::Text, [handle] { handle->close(); });
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    // The captions are set only here. The lambda copies the widget pointers, which belong to the
    // same dialog that receives it.
    dialog->setTexts([=](const AppLocalizations &t) {
      dialog->title()->setText(t.syncJoinTitle());
      dialog->body()->setText(t.syncJoinBody());
      merge->setText(t.syncJoinMerge());
      mergeNote->setText(t.syncJoinMergeNote());
      replace->setText(t.syncJoinReplace());
      replaceNote->setText(t.syncJoinReplaceNote());
      cancel->setText(t.cancel());
    });
    return dialog;
  });
}

// Shows the code once more before sync goes off, so it can be noted or copied. It is passed by
// value, so it stays valid while the dialog is open.
Future<bool> SyncSection::confirmTurnOff(QString code) {
  QWidget *page = this;
  const SyncSectionOps ops = ops_;
  // Held in a variable before it is awaited, for the reason given in turnOff().
  Future<std::optional<bool>> shown =
      ui::showFocusedDialog<bool>(this, [page, code, ops](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
        auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(false); });
        dialog->setObjectName(QStringLiteral("syncTurnOffDialog"));
        // Both stay null when there is no code: the dialog then has neither the code nor a copy
        // button, and setTexts() checks for that.
        ui::StyledLabel *codeText = nullptr;
        ui::TvButton *copy = nullptr;
        if (!code.isEmpty()) {
          // Shown in full here, whether or not the section masks it.
          codeText = label(dialog, ui::TextRole::TitleMedium, ui::palette::accentLight);
          codeText->setObjectName(QStringLiteral("syncTurnOffCode"));
          codeText->setText(code);
          dialog->extra()->addWidget(codeText);
          copy = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), kCopy, dialog);
          copy->setObjectName(QStringLiteral("syncTurnOffCopy"));
          // Copies without a toast: the dialog stays in front.
          QObject::connect(copy, &ui::TvControl::activated, dialog, [ops, code] {
            if (ops.copyText) ops.copyText(code);
          });
          dialog->extra()->addWidget(copy, 0, Qt::AlignLeft);
        }
        ui::TvButton *cancel = dialog->addAction(ui::TvButton::Kind::Text, [handle] { handle->close(false); });
        cancel->setObjectName(QStringLiteral("dialogCancel"));
        ui::TvButton *off = dialog->addAction(ui::TvButton::Kind::Filled, [handle] { handle->close(true); });
        off->setObjectName(QStringLiteral("dialogConfirm"));
        dialog->setTexts([=](const AppLocalizations &t) {
          dialog->title()->setText(t.syncTurnOffTitle());
          dialog->body()->setText(t.syncTurnOffBody());
          if (copy) copy->setText(t.syncCopyCode());
          cancel->setText(t.cancel());
          off->setText(t.turnOff());
        });
        return dialog;
      });
  // A dialog that ends without any answer counts as no, the same as cancelling.
  const std::optional<bool> answer = co_await shown;
  co_return answer.value_or(false);
}

// The same question pattern as confirmTurnOff() without a code: only the confirm button gives
// true, while dismissing, cancelling or no answer at all gives false.
Future<bool> SyncSection::confirmRebuild() {
  QWidget *page = this;
  Future<std::optional<bool>> shown =
      ui::showFocusedDialog<bool>(this, [page](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
        auto *dialog = new settings::SectionDialog(page, [handle] { handle->close(false); });
        dialog->setObjectName(QStringLiteral("syncRebuildDialog"));
        ui::TvButton *cancel = dialog->addAction(ui::TvButton::Kind::Text, [handle] { handle->close(false); });
        cancel->setObjectName(QStringLiteral("dialogCancel"));
        ui::TvButton *rebuild = dialog->addAction(ui::TvButton::Kind::Filled, [handle] { handle->close(true); });
        rebuild->setObjectName(QStringLiteral("dialogConfirm"));
        dialog->setTexts([=](const AppLocalizations &t) {
          dialog->title()->setText(t.fullResync());
          dialog->body()->setText(t.fullResyncBody());
          cancel->setText(t.cancel());
          rebuild->setText(t.fullResyncAction());
        });
        return dialog;
      });
  const std::optional<bool> answer = co_await shown;
  co_return answer.value_or(false);
}

}  // namespace tavro
