/*
 * Looks for devices, lets the viewer pick one and type a PIN, and then sends that device a command
 * to open the stream. showPlayOnDialog() puts the dialog into the modal layer and starts the first
 * scan. choose(), scan() and send() change the fields, and refresh() carries them over to the
 * widgets. The two coroutines await through a guard tied to the widget, and attempt_ tells send()
 * that the dialog was closed while it waited. Closing goes through cancelPending(), which may run
 * more than once for the same dialog.
 */
#include "features/play_on/play_on_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_localizations.h"
#include "async/guard.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "services/remote_client.h"
#include "services/remote_messages.h"
#include "ui/widgets/busy_ring.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/messenger.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

namespace tavro {

namespace {

using ui::argb;

// One found device: a radio mark, its name and "host:port" below it.
class DeviceRow : public ui::TvControl {
 public:
  static constexpr int height = 58;

  DeviceRow(const DiscoveredDevice &device, QWidget *parent = nullptr) : TvControl(parent), device_(device) {
    setAccessibleName(device.name);
    setObjectName(QStringLiteral("play-on-device"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
    // The toggle state has to be set here: chosen_ starts as false, so a first setChosen(false)
    // returns without touching it.
    setToggled(false);
  }

  void setChosen(bool chosen) {
    if (chosen_ != chosen) {
      chosen_ = chosen;
      setToggled(chosen);
      update();
    }
  }
  bool chosen() const { return chosen_; }
  QString address() const { return QStringLiteral("%1:%2").arg(device_.host).arg(device_.port); }
  // Uses the same 48 that the dialog's own size hint takes off its width.
  QSize sizeHint() const override { return QSize(PlayOnDialog::width - 48, height); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
    // Hover and focus share one fill, and the stronger wins: 0.3 and 0.8 give an alpha of 0.8. A
    // disabled row does not light up.
    const qreal lit = isEnabled() ? qMax(hoverLevel(), focused) : 0.0;
    if (lit > 0) {
      QColor fill = argb(ui::palette::raised);
      fill.setAlphaF(lit);
      painter.fillPath(shape, fill);
    }
    paintRipple(painter, shape, QColor::fromRgba(0x1AFFFFFF));
    if (focused > 0) {
      QColor ring = argb(ui::palette::accent);
      ring.setAlphaF(focused);
      paintRing(painter, box, 10, 2, ring);
    }
    // Set only after the fill and the ring, so a disabled row dims its mark and texts alone.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // The radio mark.
    const QRectF mark(12, (box.height() - 18) / 2, 18, 18);
    const QColor markColor = argb(chosen_ ? ui::palette::accent : ui::palette::textSecondary);
    painter.setPen(QPen(markColor, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
    if (chosen_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(markColor);
      // Cutting 5 from each side of the 18-wide mark leaves a dot 8 wide in the middle of the
      // circle.
      painter.drawEllipse(mark.adjusted(5, 5, -5, -5));
    }
    const qreal x = mark.right() + 14;
    // The text starts at 12 + 18 + 14 = 44 and stops 12 before the right edge, so a row 332 wide
    // leaves 276. The floor of 0 covers a row narrower than its own margins.
    const qreal w = qMax<qreal>(0, box.width() - x - 12);
    const ui::TextStyle &nameStyle = ui::TavroTheme::current().text(ui::TextRole::TitleSmall);
    painter.setFont(nameStyle.font);
    painter.setPen(argb(ui::palette::textPrimary));
    // At a height of 58 this box spans 8 to 31 and the address box below spans 31 to 50. Aligning
    // one to its bottom and the other to its top keeps the two lines together whatever the font
    // heights.
    const QRectF nameBox(x, 8, w, box.height() / 2 - 6);
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignBottom,
                     painter.fontMetrics().elidedText(device_.name, Qt::ElideRight, qRound(w)));
    const ui::TextStyle &addressStyle = ui::TavroTheme::current().text(ui::TextRole::BodySmall);
    painter.setFont(addressStyle.font);
    painter.setPen(argb(ui::palette::textSecondary));
    const QRectF addressBox(x, box.height() / 2 + 2, w, box.height() / 2 - 10);
    painter.drawText(addressBox, Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(address(), Qt::ElideRight, qRound(w)));
  }

 private:
  DiscoveredDevice device_;
  bool chosen_ = false;
};

// The name is not compared, so a device that was renamed between two scans still counts as the
// same one.
bool sameAddress(const DiscoveredDevice &a, const DiscoveredDevice &b) { return a.host == b.host && a.port == b.port; }

}  // namespace

// Discovery is wrapped in a lambda, so it runs anew at each scan and not when the operations are
// put together.
PlayOnOps PlayOnOps::core() { return {[] { return TavroCore::remoteDiscover(); }, TavroCore::remoteClientApi()}; }

// Takes only the "payload" part of the command; openCommand() wraps it again when it is sent. A
// stream without a URL gives an empty url here.
json::Json playOnPayload(const StreamEntry &stream, const PlayRequest &request) {
  RemoteOpenRequest open;
  open.url = stream.url.value_or(QString());
  open.title = request.title;
  open.streamName = stream.primaryLabel();
  open.videoId = request.videoId;
  open.metaId = request.metaId;
  open.metaName = request.metaName;
  open.mediaType = request.mediaType;
  open.poster = request.poster;
  open.season = request.season;
  open.episode = request.episode;
  if (std::optional<HeaderList> headers = stream.requestHeaders()) {
    open.httpHeaders = *headers;
  }
  return remoteOpenCommand(open)["payload"];
}

PlayOnDialog::PlayOnDialog(json::Json payload, PlayOnOps ops, std::function<void()> close, QWidget *parent)
    : QWidget(parent), payload_(std::move(payload)), ops_(std::move(ops)), close_(std::move(close)) {
  setObjectName(QStringLiteral("play-on-dialog"));
  // Built from the member, because the ops parameter has already been moved from. It gets no
  // parent, which is why the destructor has to release it.
  client_ = new RemoteClientLifecycle(ops_.client);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2);
  column->addWidget(title_);

  busy_ = new QWidget;
  auto *busyRow = new QHBoxLayout(busy_);
  busyRow->setContentsMargins(0, 12, 0, 12);
  busyRow->addWidget(new ui::BusyRing(24, ui::palette::accent), 0, Qt::AlignHCenter);
  column->addWidget(busy_);

  noDevices_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0);
  noDevices_->setColor(argb(ui::palette::textSecondary));
  column->addWidget(noDevices_);

  rowsBox_ = new QWidget;
  auto *rows = new QVBoxLayout(rowsBox_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  pin_ = new QLineEdit;
  pin_->setObjectName(QStringLiteral("play-on-pin"));
  pin_->setInputMethodHints(Qt::ImhDigitsOnly);
  pin_->setMinimumHeight(44);
  pin_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                                     " padding: 0 12px; } QLineEdit:focus { border: 2px solid %4; }")
                          .arg(argb(ui::palette::raised).name(), argb(ui::palette::textPrimary).name(),
                               argb(ui::palette::hairline).name(QColor::HexArgb), argb(ui::palette::accent).name()));
  QPalette fieldPalette = pin_->palette();
  fieldPalette.setColor(QPalette::PlaceholderText, argb(ui::palette::textTertiary));
  pin_->setPalette(fieldPalette);
  pinHost_ = new ui::TvKeyboardHost(pin_, pin_);
  column->addWidget(rowsBox_);
  column->addWidget(pinHost_);

  errorLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0);
  errorLabel_->setObjectName(QStringLiteral("play-on-error"));
  errorLabel_->setColor(argb(ui::palette::error));
  column->addWidget(errorLabel_);

  scanAgain_ = new ui::TvButton(ui::TvButton::Kind::Text, QString());
  cancel_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString());
  playThere_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString());
  // The ring is a child of the button but in no layout, so refresh() centres it by hand.
  playThereBusy_ = new ui::BusyRing(18, ui::palette::onAccent, playThere_);
  playThereBusy_->hide();
  connect(scanAgain_, &ui::TvControl::activated, this, [this] { scan(); });
  connect(cancel_, &ui::TvControl::activated, this, [this] { dismiss(); });
  connect(playThere_, &ui::TvControl::activated, this, [this] { send(); });
  // "Scan again" sits under the list: three buttons do not fit side by side in 380.
  column->addWidget(scanAgain_, 0, Qt::AlignLeft);
  auto *actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch();
  actions->addWidget(cancel_);
  actions->addWidget(playThere_);
  column->addLayout(actions);

  // Needs all widgets above to exist. The texts are still empty at this point and arrive with the
  // Polish event.
  refresh();
}

PlayOnDialog::~PlayOnDialog() {
  // Closing the dialog has often called this already, so dispose() has to put up with repeated
  // calls.
  cancelPending();
  // The lifecycle finishes its disposal on its own; it is not a child of a dying widget.
  client_->deleteLater();
}

// The height the texts take at the dialog's width: the modal layer sizes
// its content by the size hint.
QSize PlayOnDialog::sizeHint() const {
  const int inner = width - 48;
  return QSize(inner, layout()->totalHeightForWidth(inner));
}

QWidget *PlayOnDialog::rowAt(int index) const {
  // The sign is tested before the cast, since -1 as a size_t would become a huge index.
  return index >= 0 && std::size_t(index) < rows_.size() ? rows_[std::size_t(index)].data() : nullptr;
}

bool PlayOnDialog::event(QEvent *event) {
  // Texts are read once the dialog sits in its window (the window's catalogue
  // serves the modal layer), and again on every language change.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::Polish) {
    retranslate();
  }
  return QWidget::event(event);
}

void PlayOnDialog::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  title_->setText(t.playOnTitle());
  noDevices_->setText(t.noDevicesFound());
  pin_->setPlaceholderText(t.pinHint());
  pin_->setAccessibleName(t.pinHint());
  scanAgain_->setText(t.scanAgain());
  cancel_->setText(t.cancel());
  playThere_->setText(t.playThere());
  playThere_->setAccessibleName(t.playThere());
  for (ui::TvButton *button : {scanAgain_, cancel_, playThere_}) {
    // Measured while the button still has its text, so that it keeps its width when the ring
    // replaces the text during sending.
    button->setMinimumSize(button->sizeHint());
  }
  if (sending_) {
    playThere_->setText(QString());  // the ring stands in for the text
  }
  updateGeometry();
}

void PlayOnDialog::rebuildRows() {
  for (const QPointer<QWidget> &row : rows_) {
    // A row that is already gone reads as null through its QPointer, and deleting null does
    // nothing.
    delete row.data();
  }
  rows_.clear();
  for (int i = 0; i < devices_.size(); ++i) {
    auto *row = new DeviceRow(devices_[i], rowsBox_);
    // The handler keeps an index, not a device. That holds only while rows_ and devices_ match, so
    // whoever replaces devices_ must rebuild the rows at once, as scan() does.
    connect(row, &ui::TvControl::activated, this, [this, i] { choose(i); });
    rowsBox_->layout()->addWidget(row);
    rows_.emplace_back(row);
  }
}

// The device is stored as a copy next to its row number, so scan() can look for it again after the
// list has been replaced.
void PlayOnDialog::choose(int row) {
  if (sending_ || connected_ || row < 0 || row >= devices_.size()) {
    return;
  }
  chosen_ = devices_[row];
  chosenRow_ = row;
  refresh();
}

void PlayOnDialog::refresh() {
  // The list, the PIN and the buttons that act on them stay locked while sending and also once a
  // connection has been made.
  const bool locked = sending_ || connected_;
  busy_->setVisible(scanning_);
  noDevices_->setVisible(!scanning_ && devices_.isEmpty());
  const bool list = !scanning_ && !devices_.isEmpty();
  rowsBox_->setVisible(list);
  pinHost_->setVisible(list);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The cast is valid because rebuildRows() puts nothing but DeviceRow objects into rows_.
    if (auto *row = static_cast<DeviceRow *>(rows_[i].data())) {
      row->setChosen(int(i) == chosenRow_);
      row->setEnabled(!locked);
    }
  }
  pin_->setEnabled(!locked);
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  scanAgain_->setEnabled(!scanning_ && !locked);
  playThere_->setEnabled(chosen_.has_value() && !locked);
  // While sending the button shows the ring in place of its text.
  if (sending_) {
    playThere_->setText(QString());
    playThereBusy_->move((playThere_->width() - playThereBusy_->width()) / 2,
                         (playThere_->height() - playThereBusy_->height()) / 2);
    playThereBusy_->show();
  } else if (playThereBusy_->isVisibleTo(playThere_)) {
    // isVisibleTo() reports the ring's own state even while the dialog is not on screen, so the
    // text is restored only after a ring was really put up.
    playThereBusy_->hide();
    playThere_->setText(AppLocalizations::of(this).playThere());
  }
  updateGeometry();
}

// A failed scan leaves the earlier devices and the choice as they were and shows the error beside
// them.
Future<void> PlayOnDialog::scan() {
  const Guard alive = guardOf(this);
  scanning_ = true;
  refresh();
  std::optional<QList<DiscoveredDevice>> found;
  std::exception_ptr failure;
  try {
    found = co_await alive(ops_.discover());
  } catch (...) {
    failure = std::current_exception();
  }
  if (found) {
    devices_ = std::move(*found);
    rebuildRows();
    // The chosen device follows to the row of the same address, so the mark and
    // the target of "Play there" agree; an empty list shows no other choice.
    if (!devices_.isEmpty()) {
      int match = -1;
      if (chosen_) {
        // The old row is tried first, which matters when two rows have the same address: the mark
        // then stays where it was. Otherwise the first match wins, so a device that moved from row
        // 0 to row 2 takes the mark along, and one that is missing clears the choice.
        if (chosenRow_ >= 0 && chosenRow_ < devices_.size() && sameAddress(devices_[chosenRow_], *chosen_)) {
          match = chosenRow_;
        }
        for (int i = 0; match < 0 && i < devices_.size(); ++i) {
          if (sameAddress(devices_[i], *chosen_)) {
            match = i;
          }
        }
      }
      chosenRow_ = match;
      chosen_ = match >= 0 ? std::optional<DiscoveredDevice>(devices_[match]) : std::nullopt;
    } else {
      // Only the mark goes. chosen_ stays, so a later scan that finds the address again marks its
      // row.
      chosenRow_ = -1;
    }
  } else {
    error_ = friendlyError(this, failure);
  }
  scanning_ = false;
  refresh();
}

json::Json PlayOnDialog::openCommand() const {
  json::Json command = json::Json::object();
  command["cmd"] = "open";
  command["payload"] = payload_;
  return command;
}

// Connects, sends the command and disconnects, in that order, and reports the first failure among
// the three. A repeated press, a missing device or a blank PIN returns before any field is
// changed.
Future<void> PlayOnDialog::send() {
  const Guard alive = guardOf(this);
  const QString pin = trimWhiteSpace(pin_->text());
  if (sending_ || connected_ || !chosen_ || pin.isEmpty()) {
    co_return;
  }
  // A copy, because a scan that is still running could replace chosen_ during the waits below.
  const DiscoveredDevice device = *chosen_;
  // Each attempt remembers its own number. If this one is 1 and the dialog is closed,
  // cancelPending() raises attempt_ to 2, and the checks after the waits see the difference.
  const quint64 attempt = ++attempt_;
  sending_ = true;
  error_.reset();
  refresh();

  std::exception_ptr failure;
  try {
    co_await alive(client_->connect(device.host, pin, device.port));
  } catch (...) {
    failure = std::current_exception();
  }
  if (attempt_ != attempt) {
    co_return;  // closed meanwhile: the disposed lifecycle ended the connection
  }
  if (!failure) {
    // Set before the command goes out and not taken back in this function. From here on the device
    // may have received the command, so this dialog does not send a second one.
    connected_ = true;
    try {
      co_await alive(client_->send(openCommand()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Runs after a failed connect or send as well. An error from disconnecting is kept only when
  // nothing failed earlier, so it cannot hide the first cause.
  try {
    co_await alive(client_->disconnect());
  } catch (...) {
    if (!failure) {
      failure = std::current_exception();
    }
  }
  // The dialog can also be closed during the send or the disconnect, so the number is compared
  // again before any widget is touched.
  if (attempt_ != attempt) {
    co_return;
  }
  const AppLocalizations &t = AppLocalizations::of(this);
  if (!failure) {
    // The message is built before close_() because closing may take the dialog away; nothing after
    // that call uses its members.
    const QString done = t.remoteRequestSent(device.name);
    if (close_) {
      close_();
    }
    ui::showSnack(done);
    co_return;
  }
  sending_ = false;
  // After a connection the command may have arrived despite the failure, so the text says
  // unconfirmed instead of showing the error itself.
  error_ = connected_ ? t.remoteRequestUnconfirmed() : friendlyError(this, failure);
  refresh();
}

// Raising attempt_ makes a waiting send() stop at its next check, and disposing the client ends
// its connection.
void PlayOnDialog::cancelPending() {
  ++attempt_;
  client_->dispose();
}

void PlayOnDialog::dismiss() {
  // Comes before close_(), so a pending send can no longer report into a dialog that is closing.
  cancelPending();
  if (close_) {
    close_();
  }
}

// The returned future completes when the dialog has closed, however that happened, or at once when
// there is no context widget.
Future<void> showPlayOnDialog(QWidget *context, json::Json payload, PlayOnOps ops) {
  Completer<void> done;
  if (context == nullptr) {
    done.complete();
    return done.future();
  }
  // The closing handler may run after the content is destroyed. The QPointer then reads null, and
  // the shared pointer keeps the QPointer itself alive until that time.
  auto dialog = std::make_shared<QPointer<PlayOnDialog>>();
  // The builder captures locals by reference and moves payload and ops out of them, so it must run
  // once and before this function returns.
  ui::showFocusedDialog<bool>(context, [&](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
    auto *content = new PlayOnDialog(std::move(payload), std::move(ops), [handle] { handle->close(); });
    *dialog = content;
    auto *frame = new ui::DialogFrame(QString(), content, {});
    frame->setFixedWidth(PlayOnDialog::width);
    return frame;
  }).then(
      [dialog, done](const std::optional<bool> &) mutable {
        // However it closed (Cancel, back, barrier, success), nothing may follow.
        if (*dialog) {
          (*dialog)->cancelPending();
        }
        done.complete();
      },
      [done](std::exception_ptr error) mutable { done.completeError(error); });
  // The first scan starts only now, outside the constructor, and only if the builder has made a
  // dialog.
  if (*dialog) {
    (*dialog)->scan();
  }
  return done.future();
}

Future<void> showPlayOnDialog(QWidget *context, const StreamEntry &stream, const PlayRequest &request) {
  // The payload is fixed at this moment, so later changes to the stream or the request do not
  // reach the open dialog.
  return showPlayOnDialog(context, playOnPayload(stream, request));
}

}  // namespace tavro
