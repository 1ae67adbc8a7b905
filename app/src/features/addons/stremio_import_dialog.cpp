/*
 * Runs a Stremio import in one dialog that shows a form, then a busy row, then a summary of the
 * reply. submit() turns the fields into a request, awaits the importer and ends with either reply_
 * or error_ set. Those two, with busy_, keyMode_ and options_, are the state behind the view: code
 * that changes them calls sync() for visibility and retranslate() where texts depend on them. The
 * free functions check the form and read the reply without needing the dialog. The result leaves
 * through close_, which showStremioImportDialog ties to the dialog handle.
 */
#include "features/addons/stremio_import_dialog.h"

#include "features/addons/addon_icons.h"
#include "features/addons/addon_tile.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "ui/widgets/busy_ring.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro {
namespace {

// Upper limit of a count taken from the reply; larger values are shown as this number.
constexpr qint64 kMaxCount = std::numeric_limits<qint32>::max();

// A compact check box with its label; activation flips it.
class CheckRow : public ui::TvControl {
 public:
  explicit CheckRow(QWidget *parent) : ui::TvControl(parent) { setCursor(Qt::PointingHandCursor); }
  void setText(const QString &text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  QString text() const { return text_; }
  // Stores and shows the state without changing the import options. The flip on activation happens
  // in the dialog's handler, which updates options_ first and then passes the new value here.
  void setChecked(bool checked) {
    checked_ = checked;
    setToggled(checked);
    update();
  }
  bool isChecked() const { return checked_; }
  // The label starts at 36 and its area ends 4 before the right edge, so 48 leaves 8 to spare: a
  // text 60 wide asks for 108 and gets an area of 68.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text_) + 48, 36}; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (focusLevel() > 0) {
      paintRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 8, 2,
                QColor::fromRgba(ui::palette::accent));
    }
    // Centred on the height: in a row 36 high the box runs from 9 to 27.
    const QRectF box(8, height() / 2.0 - 9, 18, 18);
    painter.setPen(QPen(ui::argb(checked_ ? ui::palette::accent : ui::palette::textSecondary), 2));
    painter.setBrush(checked_ ? ui::argb(ui::palette::accent) : QColor(Qt::transparent));
    painter.drawRoundedRect(box, 4, 4);
    if (checked_) ui::paintIcon(painter, ui::Icon::Check, box, 16, ui::argb(ui::palette::onAccent));
    painter.setPen(ui::argb(ui::palette::textPrimary));
    painter.drawText(QRectF(36, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  }

 private:
  QString text_;
  bool checked_ = false;
};

// Builds a masked field for the password or the key. It has no parent yet; the constructor passes
// it to a TvKeyboardHost.
QLineEdit *secretField(const QString &name) {
  auto *field = new QLineEdit();
  settings::decorateField(field, ui::Icon::VpnKey);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  // Appended to the present style sheet, since setting it alone would throw away what
  // decorateField may have put there.
  field->setStyleSheet(field->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  // No completion and no input method memory for secrets.
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  return field;
}

// A section of the reply, only when it is an object.
const json::Json *section(const json::Json &reply, const char *name) {
  // The returned pointer refers into the reply, so it must not outlive it. A member of another
  // type, such as null or a list, is treated like a missing one.
  const auto it = reply.find(name);
  if (it == reply.end() || !it->is_object()) return nullptr;
  return &*it;
}

// A missing section or member counts as 0, so a reply with gaps still gives a complete line.
qint64 countIn(const json::Json *object, const char *name) {
  if (!object) return 0;
  const auto it = object->find(name);
  return it == object->end() ? 0 : stremioCount(*it);
}

QString number(qint64 value) { return QString::number(value); }

}  // namespace

json::Json StremioImportRequest::options() const {
  json::Json out = json::Json::object();
  out["addons"] = addons;
  out["library"] = library;
  out["progress"] = progress;
  return out;
}

// The presence of a key decides the way in: with one, email and password are ignored. submit()
// fills either the key or the other two.
Future<json::Json> coreStremioImporter(const StremioImportRequest &request) {
  if (request.authKey) return TavroCore::stremioImport(*request.authKey, request.options());
  return TavroCore::stremioSignInImport(request.email.value_or(QString()), request.password.value_or(QString()),
                                        request.options());
}

// At least one option must be chosen, and busy blocks a second start. Email and key are trimmed
// here just as submit() trims them, so blanks alone do not pass; the password is taken as typed
// because blanks may belong to it.
bool stremioReady(const StremioForm &form) {
  if (form.busy || !(form.addons || form.library || form.progress)) return false;
  if (form.keyMode) return !form.authKey.trimmed().isEmpty();
  return !form.email.trimmed().isEmpty() && !form.password.isEmpty();
}

// Reads a count leniently and always returns 0 to kMaxCount. Whole numbers, fractions and strings
// of digits are understood; null, booleans, lists and objects give 0.
qint64 stremioCount(const json::Json &value) {
  if (value.is_number_integer()) {
    // Unsigned values are capped before the cast, because one beyond the signed 64-bit range would
    // turn negative. For example, 3000000000 becomes 2147483647.
    if (value.is_number_unsigned()) return qint64(std::min<quint64>(value.get<quint64>(), quint64(kMaxCount)));
    return std::clamp<qint64>(value.get<qint64>(), 0, kMaxCount);
  }
  if (value.is_number_float()) {
    // The fraction is cut off, so 2.9 gives 2 and -0.5 gives 0. Infinity and NaN also give 0. The
    // cap is compared as a double first, since casting a double outside the integer range is
    // undefined.
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || d <= 0) return 0;
    return d >= double(kMaxCount) ? kMaxCount : qint64(d);
  }
  if (value.is_string()) {
    const std::string &text = value.get_ref<const std::string &>();
    // A sign, blank or decimal point makes the whole string count as 0: "-5" and "1.5" are both
    // refused.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    // Skips leading zeros so that they do not use up the digit limit: "0012" is read as "12". For
    // "000" nothing is found, the position becomes the length 3, and the empty rest is read as
    // "0".
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    // More than ten digits is past the cap whatever they are.
    if (text.size() - first > 10) return kMaxCount;
    // At most ten digits remain, which fit in 64 bits, so the conversion cannot throw; values
    // above the cap, such as "9999999999", are cut to it.
    return std::min<qint64>(kMaxCount, qint64(std::stoull(text.substr(first).empty() ? "0" : text.substr(first))));
  }
  return 0;
}

// Builds one line per section present, in a fixed order, followed by the skipped and sign-out
// lines where they apply. A reply that is not an object gives an empty list.
QStringList stremioSummaryLines(const AppLocalizations &t, const json::Json &reply) {
  QStringList lines;
  if (!reply.is_object()) return lines;
  const json::Json *addons = section(reply, "addons");
  const json::Json *library = section(reply, "library");
  const json::Json *progress = section(reply, "progress");
  // Takes the larger of the two counts, not their sum: 3 skipped in the library and 5 in the
  // progress are reported as 5.
  const qint64 skipped = std::max(countIn(library, "skipped"), countIn(progress, "skipped"));
  if (addons) {
    qint64 failed = 0;
    // The failures may come as a list or as a plain count. A list is measured by its length, so
    // two entries give 2; countIn would turn it into 0.
    if (const auto it = addons->find("failed"); it != addons->end()) {
      failed = it->is_array() ? qint64(std::min<std::size_t>(it->size(), kMaxCount)) : stremioCount(*it);
    }
    lines << t.importStremioResult(number(countIn(addons, "installed")), number(countIn(addons, "skipped")),
                                   number(failed));
  }
  if (library) lines << t.stremioResultLibrary(number(countIn(library, "added")), number(countIn(library, "already")));
  if (progress) {
    lines << t.stremioResultProgress(number(countIn(progress, "resumed")), number(countIn(progress, "watched")));
  }
  if (skipped > 0) lines << t.stremioResultSkipped(number(skipped));
  // Without a boolean here nothing is said about signing out; false is reported as a failed
  // sign-out.
  if (const auto it = reply.find("signedOut"); it != reply.end() && it->is_boolean()) {
    lines << (it->get<bool>() ? t.stremioSignedOut() : t.stremioSignOutFailed());
  }
  return lines;
}

// Two error codes have texts of their own, one for a refused password and one for a refused key.
// Other errors go on unchanged to the general wording.
QString stremioErrorText(const AppLocalizations &t, const std::exception_ptr &error) {
  const CoreException parsed = CoreException::parse(error);
  if (parsed.code == QLatin1String("stremio_auth")) return t.stremioWrongPassword();
  if (parsed.code == QLatin1String("stremio_session")) return t.stremioKeyRejected();
  return friendlyErrorL(t, error);
}

// ---- the dialog ----

StremioImportDialog::StremioImportDialog(StremioImporter importer, std::function<void()> afterImport,
                                         std::function<void(std::optional<json::Json>)> close, QWidget *parent)
    : QWidget(parent), importer_(std::move(importer)), afterImport_(std::move(afterImport)), close_(std::move(close)) {
  setObjectName(QStringLiteral("stremioImport"));
  // The content is 460 wide; the rest is the left and right margin of 24 each.
  setFixedWidth(460 + 48);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(14);
  title_ = ui::styledLabel(this, QStringLiteral("stremioTitle"), ui::TextRole::TitleLarge, 2, ui::palette::textPrimary);
  column->addWidget(title_);

  form_ = new QWidget(this);
  form_->setObjectName(QStringLiteral("stremioForm"));
  auto *formColumn = new QVBoxLayout(form_);
  formColumn->setContentsMargins(0, 0, 0, 0);
  formColumn->setSpacing(10);
  intro_ =
      ui::styledLabel(form_, QStringLiteral("stremioIntro"), ui::TextRole::BodyMedium, 0, ui::palette::textSecondary);
  formColumn->addWidget(intro_);
  signIn_ = new QWidget(form_);
  auto *signInColumn = new QVBoxLayout(signIn_);
  signInColumn->setContentsMargins(0, 0, 0, 0);
  signInColumn->setSpacing(8);
  email_ = new QLineEdit();
  settings::decorateField(email_, addons::kLinkIcon);
  email_->setObjectName(QStringLiteral("stremioEmail"));
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // password_ is created further down, but the handler reads the member when Enter is pressed,
  // after construction.
  connect(email_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(Qt::TabFocusReason); });
  signInColumn->addWidget(new ui::TvKeyboardHost(email_, email_, signIn_));
  password_ = secretField(QStringLiteral("stremioPassword"));
  connect(password_, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
  signInColumn->addWidget(new ui::TvKeyboardHost(password_, password_, signIn_));
  formColumn->addWidget(signIn_);
  keyHost_ = new QWidget(form_);
  auto *keyColumn = new QVBoxLayout(keyHost_);
  keyColumn->setContentsMargins(0, 0, 0, 0);
  key_ = secretField(QStringLiteral("stremioKey"));
  connect(key_, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
  keyColumn->addWidget(new ui::TvKeyboardHost(key_, key_, keyHost_));
  keyHost_->hide();
  formColumn->addWidget(keyHost_);
  for (QLineEdit *field : {email_, password_, key_}) {
    // Each edit runs sync(), which is how the import button follows what has been typed.
    connect(field, &QLineEdit::textChanged, this, &StremioImportDialog::sync);
  }
  auto *options = new QHBoxLayout();
  options->setSpacing(6);
  for (int i = 0; i < 3; ++i) {
    auto *row = new CheckRow(form_);
    row->setObjectName(QStringLiteral("stremioOption%1").arg(i));
    // The handler below flips options_[i] and copies it to the row, so options_ has to start as
    // true too, or the first activation would leave the box unchanged.
    row->setChecked(true);
    connect(row, &ui::TvControl::activated, this, [this, i, row] {
      options_[i] = !options_[i];
      row->setChecked(options_[i]);
      sync();
    });
    options->addWidget(row);
    optionRows_.append(row);
  }
  options->addStretch(1);
  formColumn->addLayout(options);
  note_ = new QWidget(form_);
  auto *noteRow = new QHBoxLayout(note_);
  noteRow->setContentsMargins(0, 0, 0, 0);
  noteRow->setSpacing(8);
  auto *lock = new QWidget(note_);
  lock->setObjectName(QStringLiteral("lockIcon"));
  lock->setFixedSize(20, 20);
  // The lock is a plain widget without painting of its own; eventFilter() finds it by its object
  // name and draws the icon.
  lock->installEventFilter(this);
  noteRow->addWidget(lock, 0, Qt::AlignTop);
  noteText_ =
      ui::styledLabel(note_, QStringLiteral("stremioNote"), ui::TextRole::BodySmall, 0, ui::palette::textSecondary);
  noteRow->addWidget(noteText_, 1);
  formColumn->addWidget(note_);
  errorLabel_ = ui::styledLabel(form_, QStringLiteral("stremioError"), ui::TextRole::BodySmall, 4, ui::palette::error);
  errorLabel_->hide();
  formColumn->addWidget(errorLabel_);
  // Buttons, like the titles, start without text; retranslate() fills them in.
  mode_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, form_);
  mode_->setObjectName(QStringLiteral("stremioMode"));
  connect(mode_, &ui::TvControl::activated, this, [this] { setKeyMode(!keyMode_); });
  formColumn->addWidget(mode_, 0, Qt::AlignLeft);
  column->addWidget(form_);

  progress_ = new QWidget(this);
  progress_->setObjectName(QStringLiteral("stremioProgress"));
  auto *progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 12, 0, 12);
  progressRow->setSpacing(12);
  progressRow->addWidget(new ui::BusyRing(20, ui::palette::accent, progress_));
  progressText_ = ui::styledLabel(progress_, QStringLiteral("stremioImporting"), ui::TextRole::BodyMedium, 2,
                                  ui::palette::textPrimary);
  progressRow->addWidget(progressText_, 1);
  progress_->hide();
  column->addWidget(progress_);

  summary_ = new QWidget(this);
  summary_->setObjectName(QStringLiteral("stremioSummary"));
  // The layout stays empty until retranslate() finds a reply and adds its lines.
  new QVBoxLayout(summary_);
  summary_->layout()->setContentsMargins(0, 0, 0, 0);
  summary_->hide();
  column->addWidget(summary_);

  actions_ = new QWidget(this);
  auto *actionRow = new QHBoxLayout(actions_);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->addStretch(1);
  cancel_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, actions_);
  cancel_->setObjectName(QStringLiteral("stremioCancel"));
  connect(cancel_, &ui::TvControl::activated, this, [this] {
    if (!busy_ && close_) close_(std::nullopt);
  });
  actionRow->addWidget(cancel_);
  import_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, actions_);
  import_->setObjectName(QStringLiteral("stremioImportAction"));
  connect(import_, &ui::TvControl::activated, this, [this] { (void)submit(); });
  actionRow->addWidget(import_);
  closeButton_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, actions_);
  closeButton_->setObjectName(QStringLiteral("stremioClose"));
  connect(closeButton_, &ui::TvControl::activated, this, [this] {
    // This is the dialog's one way to hand the reply to its opener; cancelling passes none.
    if (reply_ && close_) close_(reply_);
  });
  closeButton_->hide();
  actionRow->addWidget(closeButton_);
  column->addWidget(actions_);
  // Sets the first visibility. It has to come last, because sync() touches widgets from the whole
  // constructor.
  sync();
}

// The dialog can be destroyed during an import, while its closer and the application-wide filter
// are still in place, so both are taken out here.
StremioImportDialog::~StremioImportDialog() {
  ui::TvBackModes::unregisterCloser(this);
  qApp->removeEventFilter(this);
}

StremioForm StremioImportDialog::form() const {
  StremioForm f;
  f.busy = busy_;
  f.keyMode = keyMode_;
  f.addons = options_[0];
  f.library = options_[1];
  f.progress = options_[2];
  f.email = email_->text();
  f.password = password_->text();
  f.authKey = key_->text();
  return f;
}

bool StremioImportDialog::ready() const { return stremioReady(form()); }

// Index 0 is add-ons, 1 library and 2 watch progress, as in options_. An index outside the list
// gives null.
ui::TvControl *StremioImportDialog::option(int index) const { return optionRows_.value(index); }

QStringList StremioImportDialog::summaryLines() const {
  QStringList out;
  for (const ui::StyledLabel *line : summaryLabels_) out << line->text();
  return out;
}

// Switches between password and key sign-in. It is refused during an import and once a reply is
// shown. The introduction and the switch button read differently in each mode, hence the call to
// retranslate().
void StremioImportDialog::setKeyMode(bool keyMode) {
  if (busy_ || reply_) return;
  keyMode_ = keyMode;
  // The texts typed stay; only the error goes.
  error_.reset();
  sync();
  retranslate();
  (keyMode_ ? key_ : email_)->setFocus(Qt::OtherFocusReason);
}

// Sets the flag together with the two guards that keep the dialog open. It does not touch the
// view, so a call to sync() must follow.
void StremioImportDialog::setBusy(bool busy) {
  busy_ = busy;
  // While busy the back action and Escape are declined, ahead of the modal layer.
  if (busy_) {
    const QPointer<StremioImportDialog> self(this);
    ui::TvBackModes::registerCloser(this, [self] { return self && self->busy_; });
    // Installed on the application, the filter sees events of widgets outside this dialog too;
    // eventFilter() narrows them to the dialog's own window.
    qApp->installEventFilter(this);
  } else {
    ui::TvBackModes::unregisterCloser(this);
    qApp->removeEventFilter(this);
  }
}

Future<void> StremioImportDialog::submit() {
  // Enter in a field lands here even when the import button is disabled, so an incomplete form or
  // a second start during an import ends here without effect.
  if (!ready()) co_return;
  StremioImportRequest request;
  request.addons = options_[0];
  request.library = options_[1];
  request.progress = options_[2];
  if (keyMode_) {
    request.authKey = key_->text().trimmed();
  } else {
    request.email = email_->text().trimmed();
    request.password = password_->text();
  }
  // The secrets leave the fields before the call.
  password_->clear();
  key_->clear();
  error_.reset();
  // Busy is set before the await, so a second submit() fails the ready() test while the first is
  // still running.
  setBusy(true);
  sync();
  // Not through a guard: a finished import refreshes the pages even when the
  // dialog went with its page meanwhile.
  const QPointer<StremioImportDialog> self(this);
  // The importer and the callback are copied into this coroutine, because the dialog and its
  // members may be gone when the await returns.
  const StremioImporter importer = importer_;
  const auto afterImport = afterImport_;
  std::exception_ptr failure;
  json::Json reply;
  try {
    reply = co_await importer(request);
  } catch (...) {
    // Kept and not handled at once, so that success and failure share the clean-up below.
    failure = std::current_exception();
  }
  // Drops the key or password held by this coroutine as soon as the importer has finished with it.
  request = StremioImportRequest{};
  if (!failure && afterImport) afterImport();
  // The code below uses members, so it must not run once the dialog is gone.
  if (!self) co_return;
  if (failure) {
    error_ = stremioErrorText(AppLocalizations::of(this), failure);
  } else {
    reply_ = std::move(reply);
  }
  setBusy(false);
  sync();
  // Creates the summary lines, which needs reply_ to be set already.
  retranslate();
  // Focus moves after sync() has made the target visible. On failure it goes to the key or
  // password field, which was emptied before the call and has to be typed again.
  if (reply_) closeButton_->setFocus(Qt::OtherFocusReason);
  else (keyMode_ ? key_ : password_)->setFocus(Qt::OtherFocusReason);
}

// Works out visibility and enabling from the state alone, so it can be called at any time and
// repeatedly. A reply takes precedence over busy: with reply_ set the summary shows, otherwise
// busy_ chooses between the progress row and the form.
void StremioImportDialog::sync() {
  const bool summary = reply_.has_value();
  form_->setVisible(!summary && !busy_);
  progress_->setVisible(!summary && busy_);
  summary_->setVisible(summary);
  signIn_->setVisible(!keyMode_);
  keyHost_->setVisible(keyMode_);
  note_->setVisible(!keyMode_);
  errorLabel_->setVisible(error_.has_value());
  if (error_) errorLabel_->setText(*error_);
  cancel_->setVisible(!summary);
  cancel_->setEnabled(!busy_);
  import_->setVisible(!summary);
  // ready() also tests busy_, so the button is disabled during an import even if the fields were
  // complete.
  import_->setEnabled(ready());
  closeButton_->setVisible(summary);
}

// Sets the texts for the current language and state. It runs on language and parent changes as
// well as after a mode switch or a finished import, so it must be repeatable.
void StremioImportDialog::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  title_->setText(t.importFromStremio());
  intro_->setText(keyMode_ ? t.importStremioHint() : t.stremioSignInIntro());
  email_->setPlaceholderText(t.stremioEmail());
  password_->setPlaceholderText(t.stremioPassword());
  key_->setPlaceholderText(t.importStremioKeyHint());
  // The cast relies on the constructor filling optionRows_ with CheckRow objects, in this same
  // order.
  static_cast<CheckRow *>(optionRows_[0])->setText(t.addons());
  static_cast<CheckRow *>(optionRows_[1])->setText(t.library());
  static_cast<CheckRow *>(optionRows_[2])->setText(t.stremioWatchProgress());
  noteText_->setText(t.stremioPasswordNote());
  mode_->setText(keyMode_ ? t.stremioUsePassword() : t.stremioUseAuthKey());
  progressText_->setText(t.stremioImporting());
  cancel_->setText(t.cancel());
  import_->setText(t.importAction());
  closeButton_->setText(t.close());
  // The old lines are deleted and built anew, so they follow a language change and do not pile up.
  // Deleting a label also takes it out of the layout; the list must then be cleared, or
  // summaryLines() would read dead pointers.
  qDeleteAll(summaryLabels_);
  summaryLabels_.clear();
  if (reply_) {
    for (const QString &line : stremioSummaryLines(t, *reply_)) {
      auto *text = ui::styledLabel(summary_, QStringLiteral("stremioLine"), ui::TextRole::BodyMedium, 0,
                                   ui::palette::textPrimary);
      text->setText(line);
      summary_->layout()->addWidget(text);
      summaryLabels_.append(text);
    }
  }
}

bool StremioImportDialog::event(QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Polish || type == QEvent::LanguageChange || type == QEvent::ParentChange) retranslate();
  if (type == QEvent::Show && !reply_ && !busy_) {
    QWidget *entry = keyMode_ ? key_ : email_;
    // The field itself is the timer's context, so the call is dropped if the field is destroyed
    // within the 50 milliseconds.
    QTimer::singleShot(50, entry, [entry] { entry->setFocus(Qt::OtherFocusReason); });
  }
  return QWidget::event(event);
}

// Does two jobs: it paints the lock icon and, during an import, swallows the keys and the mouse
// button that would leave the dialog.
bool StremioImportDialog::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("lockIcon")) {
    auto *widget = static_cast<QWidget *>(watched);
    QPainter painter(widget);
    ui::paintIcon(painter, ui::Icon::VpnKey, QRectF(widget->rect()), 18, ui::argb(ui::palette::textSecondary));
    // Returning true ends the paint event here, so the widget's own handler does not run.
    return true;
  }
  // Other windows keep their keys, as only widgets in the dialog's window are held back. The type
  // is tested before the cast because the application filter also receives events for objects that
  // are not widgets.
  if (busy_ && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window()) {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent *>(event)->key();
      if (key == Qt::Key_Escape || key == Qt::Key_Back) return true;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void StremioImportDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::DialogStyle &style = ui::TavroTheme::dialog;
  // A border is drawn centred on its path, so moving the path in by half its width keeps it inside
  // the widget: a width of 2 gives an inset of 1.
  const qreal inset = style.borderWidth / 2;
  painter.setPen(QPen(ui::argb(style.border), style.borderWidth));
  painter.setBrush(ui::argb(style.background));
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), style.radius, style.radius);
}

// Completes with the reply after the summary is closed, or with none after a cancel. The close
// callback holds a share of the handle, so the handle lives at least as long as the dialog keeps
// that callback.
Future<std::optional<json::Json>> showStremioImportDialog(QWidget *context, std::function<void()> afterImport,
                                                          StremioImporter importer) {
  return ui::showFocusedDialog<json::Json>(
      context,
      [importer, afterImport](const std::shared_ptr<ui::DialogHandle<json::Json>> &handle) {
        return new StremioImportDialog(importer, afterImport, [handle](std::optional<json::Json> reply) {
          handle->close(std::move(reply));
        });
      },
      false);
}

// Waits for the dialog to close and discards the reply; a caller learns of a successful import
// through afterImport.
Future<void> openStremioImport(QWidget *context, std::function<void()> afterImport) {
  (void)co_await showStremioImportDialog(context, std::move(afterImport));
}

}  // namespace tavro
