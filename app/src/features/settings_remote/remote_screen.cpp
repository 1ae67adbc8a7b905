/*
 * Finds hosts on the network, pairs with one by PIN and then drives its playback, on a page that
 * shows either the list of found hosts or the card of the connected one. A scan fills devices_ and
 * the cards; activating a card runs connectTo(), which asks for the PIN and connects through
 * client_; the control buttons become JSON commands in remoteCommand() and leave through send().
 * The host's state comes back through clientChanged() into state_, and refresh() redraws the page
 * from connected_, devices_, state_, scanning_ and error_. Because controls are hidden, disabled
 * and rebuilt along the way, settleFocus() brings lost focus back to the page's entry.
 */
#include "features/settings_remote/remote_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "async/guard.h"
#include "features/settings_remote/remote_widgets.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "model/models_stream.h"
#include "services/remote_client.h"
#include "trace/trace.h"
#include "ui/widgets/busy_ring.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/surface_card.h"

#include <cmath>

namespace tavro {

namespace {

using ui::argb;

// Glyphs of the icon font the toolkit has no name for.
constexpr ui::Icon kReplay10 = ui::Icon(0xE059);
constexpr ui::Icon kReplay30 = ui::Icon(0xE05A);
constexpr ui::Icon kForward10 = ui::Icon(0xE056);
constexpr ui::Icon kForward30 = ui::Icon(0xE057);
constexpr ui::Icon kVolumeDown = ui::Icon(0xE04D);
constexpr ui::Icon kVolumeUp = ui::Icon(0xE050);
constexpr ui::Icon kTv = ui::Icon(0xE333);
constexpr ui::Icon kConnected = ui::Icon(0xE308);
constexpr ui::Icon kRadar = ui::Icon(0xE1E2);

// Up to this value every whole number has an exact double, so capping here keeps the conversion to
// qint64 exact and in range.
constexpr double kMaxExact = 9007199254740992.0;  // 2^53

// An exception_ptr cannot be asked for its type, so it is rethrown and caught by type. connectTo()
// and clientChanged() use the answer to keep a cancelled connection from being shown as an error.
bool isCancellation(const std::exception_ptr &error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const RemoteClientCancelled &) {
    return true;
  } catch (...) {
    return false;
  }
}

// Lets describe() give a wrong PIN its own message in place of the general one.
bool isWrongPin(const std::exception_ptr &error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const WrongPinException &) {
    return true;
  } catch (...) {
    return false;
  }
}

// An icon drawn in one colour.
class IconMark : public QWidget {
 public:
  IconMark(ui::Icon icon, int size, QRgb color, QWidget *parent = nullptr)
      : QWidget(parent), icon_(icon), color_(color) {
    setFixedSize(size, size);
    // Clicks pass through the mark to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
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

// One found host: a TV icon, its name over "host:port", an arrow.
class DeviceCard : public ui::TvControl {
 public:
  static constexpr int height = 68;

  DeviceCard(const DiscoveredDevice &device, QWidget *parent = nullptr) : TvControl(parent), device_(device) {
    setObjectName(QStringLiteral("remoteDevice"));
    setAccessibleName(device.name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
  }
  QString address() const { return QStringLiteral("%1:%2").arg(device_.host).arg(device_.port); }
  QSize sizeHint() const override { return QSize(420, height); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath shape;
    // The half-pixel inset keeps the smoothed edge inside the widget.
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, argb(ui::palette::surface));
    const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
    // The stronger of hover and focus sets how far the raised fill covers the surface: hover 0.3
    // with focus 0.8 gives 0.8. A disabled card does not light up.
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
      paintRing(painter, box, 12, 2, ring);
    }
    // Set after the box is painted, so a disabled card keeps its full background while its icons
    // and texts are drawn at half strength.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    ui::paintIcon(painter, kTv, QRectF(16, (box.height() - 28) / 2, 28, 28), argb(ui::palette::accent));
    ui::paintIcon(painter, ui::Icon::ChevronRight, QRectF(box.width() - 40, (box.height() - 24) / 2, 24, 24),
                  argb(ui::palette::textSecondary));
    const qreal x = 60;
    // The text starts at 60, past the icon that ends at 44, and stops 48 before the right edge,
    // clear of the arrow that begins 40 before it. At the hinted width of 420 this leaves 312; the
    // lower bound keeps a very narrow card from a negative width.
    const qreal w = qMax<qreal>(0, box.width() - x - 48);
    painter.setFont(ui::TavroTheme::current().text(ui::TextRole::TitleMedium).font);
    painter.setPen(argb(ui::palette::textPrimary));
    // Names come from other machines: drawn as plain text, elided.
    painter.drawText(QRectF(x, 8, w, box.height() / 2 - 6), Qt::AlignLeft | Qt::AlignBottom,
                     painter.fontMetrics().elidedText(device_.name, Qt::ElideRight, qRound(w)));
    painter.setFont(ui::TavroTheme::current().text(ui::TextRole::BodySmall).font);
    painter.setPen(argb(ui::palette::textSecondary));
    // At the fixed height of 68 the name's box runs from 8 to 36 and this one from 36 to 60. The
    // name sits at the bottom of its box and the address at the top of this one, so the two lines
    // stay together.
    painter.drawText(QRectF(x, box.height() / 2 + 2, w, box.height() / 2 - 10), Qt::AlignLeft | Qt::AlignTop,
                     painter.fontMetrics().elidedText(address(), Qt::ElideRight, qRound(w)));
  }

 private:
  DiscoveredDevice device_;
};

// The PIN question's content: title, field, Cancel and Pair.
class PinDialog : public QWidget {
 public:
  static constexpr int width = 400;

  // The callback gets the field's raw text for Pair and for Enter, and nullopt for Cancel; judging
  // the text is left to connectTo().
  PinDialog(QString deviceName, std::function<void(std::optional<QString>)> answer, QWidget *parent = nullptr)
      : QWidget(parent), deviceName_(std::move(deviceName)), answer_(std::move(answer)) {
    setObjectName(QStringLiteral("remotePinDialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2, this);
    column->addWidget(title_);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("remotePin"));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Spaces pass besides digits, and so does an empty field; connectTo() trims the ends and takes
    // an empty rest as no answer.
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), field_));
    field_->setMinimumHeight(44);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                       " padding: 0 12px; font-size: 18px; } QLineEdit:focus { border: 2px solid %4; }")
            .arg(argb(ui::palette::raised).name(), argb(ui::palette::textPrimary).name(),
                 argb(ui::palette::hairline).name(QColor::HexArgb), argb(ui::palette::accent).name()));
    QPalette fieldPalette = field_->palette();
    // The style sheet above sets the colour of typed text; the hint's colour goes through the
    // palette.
    fieldPalette.setColor(QPalette::PlaceholderText, argb(ui::palette::textTertiary));
    field_->setPalette(fieldPalette);
    connect(field_, &QLineEdit::returnPressed, this, [this] { answer_(field_->text()); });
    column->addWidget(new ui::TvKeyboardHost(field_, field_, this));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    cancel_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, this);
    cancel_->setObjectName(QStringLiteral("remotePinCancel"));
    pair_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, this);
    pair_->setObjectName(QStringLiteral("remotePinPair"));
    connect(cancel_, &ui::TvControl::activated, this, [this] { answer_(std::nullopt); });
    connect(pair_, &ui::TvControl::activated, this, [this] { answer_(field_->text()); });
    actions->addWidget(cancel_);
    actions->addWidget(pair_);
    column->addLayout(actions);
    // The field takes focus when the dialog shows.
    setFocusProxy(field_);
    ui::setFocusEntry(this, [this] { return field_; });
  }

  QSize sizeHint() const override {
    // Gives 352 out of the dialog's 400. The height is then worked out for exactly this width,
    // since wrapped text makes the one depend on the other.
    const int inner = width - 48;
    return QSize(inner, layout()->totalHeightForWidth(inner));
  }

 protected:
  bool event(QEvent *event) override {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::Polish) {
      const AppLocalizations &t = AppLocalizations::of(this);
      title_->setText(t.pairWith(deviceName_));
      field_->setPlaceholderText(t.pinHint());
      field_->setAccessibleName(t.pinHint());
      cancel_->setText(t.cancel());
      pair_->setText(t.pair());
      // Minimum sizes follow the new texts, so a longer translation is not squeezed by the row.
      for (ui::TvButton *button : {cancel_, pair_}) button->setMinimumSize(button->sizeHint());
      updateGeometry();
    }
    return QWidget::event(event);
  }

 private:
  QString deviceName_;
  std::function<void(std::optional<QString>)> answer_;
  ui::StyledLabel *title_;
  QLineEdit *field_;
  ui::TvButton *cancel_;
  ui::TvButton *pair_;
};

// There is no default label, so a compiler can warn about a control without a case; the return
// after the switch serves values that no case names.
ui::Icon controlIcon(RemoteControl control) {
  switch (control) {
    case RemoteControl::Back30: return kReplay30;
    case RemoteControl::Back10: return kReplay10;
    case RemoteControl::Toggle: return ui::Icon::PlayArrow;
    case RemoteControl::Forward10: return kForward10;
    case RemoteControl::Forward30: return kForward30;
    case RemoteControl::VolumeDown: return kVolumeDown;
    case RemoteControl::VolumeUp: return kVolumeUp;
    case RemoteControl::Stop: return ui::Icon::CropSquare;
  }
  return ui::Icon::PlayArrow;
}

// The results become the buttons' object names. They are string literals, so the pointers stay
// valid for the whole run.
const char *controlName(RemoteControl control) {
  switch (control) {
    case RemoteControl::Back30: return "remoteBack30";
    case RemoteControl::Back10: return "remoteBack10";
    case RemoteControl::Toggle: return "remoteToggle";
    case RemoteControl::Forward10: return "remoteForward10";
    case RemoteControl::Forward30: return "remoteForward30";
    case RemoteControl::VolumeDown: return "remoteVolumeDown";
    case RemoteControl::VolumeUp: return "remoteVolumeUp";
    case RemoteControl::Stop: return "remoteStop";
  }
  return "";
}

}  // namespace

// Makes a number from the host fit for the arithmetic that follows: a missing, non-numeric,
// infinite or negative value counts as 0 and a fraction is cut off. So 12.9 gives 12, -3 gives 0
// and 1e300 gives 2^53.
qint64 remoteSeconds(const json::Json *value) {
  if (value == nullptr || !value->is_number()) return 0;
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < 0) return 0;
  return qint64(std::trunc(std::min(number, kMaxExact)));
}

// Hours appear only when there are any, and without padding: 3725 gives "1:02:05", 65 gives
// "01:05", and a negative value gives "00:00".
QString remoteClock(qint64 seconds) {
  const qint64 s = std::max<qint64>(0, seconds);
  const qint64 hours = s / 3600;
  const qint64 minutes = (s % 3600) / 60;
  const qint64 secs = s % 60;
  const QString mmss =
      QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + mmss : mmss;
}

namespace {
// The pointer leads into the given JSON and is good only while that stays unchanged. A state that
// is no object or lacks the key gives nullptr, which remoteSeconds() accepts; a key holding JSON
// null still gives a pointer.
const json::Json *member(const json::Json &state, const char *name) {
  if (!state.is_object()) return nullptr;
  const auto it = state.find(name);
  return it == state.end() ? nullptr : &*it;
}
}  // namespace

qreal remoteProgress(const json::Json &state) {
  const double position = double(remoteSeconds(member(state, "position")));
  // At least 1, so a missing or zero duration does not divide by zero. Position 30 of 120 gives
  // 0.25; position 5 without a duration gives 5 / 1, which the clamp brings down to 1.
  const double duration = std::max<double>(1, double(remoteSeconds(member(state, "duration"))));
  return std::clamp(position / duration, 0.0, 1.0);
}

// Steps are signed and relative, so no current position or volume is needed to build them: Back30
// gives "seekBy" with -30. Toggle and Stop carry no "value".
json::Json remoteCommand(RemoteControl control) {
  json::Json command = json::Json::object();
  auto step = [&command](const char *cmd, int value) {
    command["cmd"] = cmd;
    command["value"] = value;
  };
  switch (control) {
    case RemoteControl::Back30: step("seekBy", -30); break;
    case RemoteControl::Back10: step("seekBy", -10); break;
    case RemoteControl::Toggle: command["cmd"] = "toggle"; break;
    case RemoteControl::Forward10: step("seekBy", 10); break;
    case RemoteControl::Forward30: step("seekBy", 30); break;
    case RemoteControl::VolumeDown: step("volumeBy", -10); break;
    case RemoteControl::VolumeUp: step("volumeBy", 10); break;
    case RemoteControl::Stop: command["cmd"] = "stop"; break;
  }
  return command;
}

Future<std::optional<QString>> askRemotePin(QWidget *context, const QString &deviceName) {
  return ui::showFocusedDialog<QString>(context, [&](const std::shared_ptr<ui::DialogHandle<QString>> &handle) {
    // The callback shares ownership of the handle, so the handle is there for as long as the
    // dialog's content can answer.
    auto *content = new PinDialog(deviceName, [handle](std::optional<QString> answer) {
      handle->close(std::move(answer));
    });
    auto *frame = new ui::DialogFrame(QString(), content, {});
    frame->setFixedWidth(PinDialog::width);
    return frame;
  });
}

RemoteScreenOps RemoteScreenOps::core() {
  RemoteScreenOps ops;
  ops.discover = [] { return TavroCore::remoteDiscover(); };
  ops.client = TavroCore::remoteClientApi();
  ops.back = [] {
    ui::Router *router = ui::Router::instance();
    if (!router) return;
    // With no page underneath there is nothing to pop, so Back leads to the settings page instead.
    if (router->canPop()) {
      router->pop();
    } else {
      router->go(QStringLiteral("/settings"));
    }
  };
  ops.askPin = askRemotePin;
  return ops;
}

QWidget *RemoteScreen::fromRoute(const ui::RouteArgs &) { return new RemoteScreen(); }

RemoteScreen::RemoteScreen(RemoteScreenOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("remoteScreen"));
  // Ops passed in without a PIN question get the standard dialog, so connectTo() can call askPin
  // without a check.
  if (!ops_.askPin) ops_.askPin = askRemotePin;
  client_ = new RemoteClientLifecycle(ops_.client);
  connect(client_, &RemoteClientLifecycle::changed, this, &RemoteScreen::clientChanged);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(this);
  outer->addWidget(content_);
  auto *column = new QVBoxLayout(content_);
  column->setSpacing(16);

  auto *header = new QHBoxLayout;
  header->setSpacing(16);
  back_ = new ui::PageBackButton(content_);
  back_->setObjectName(QStringLiteral("back"));
  connect(back_, &ui::TvControl::activated, this, [this] {
    if (ops_.back) ops_.back();
  });
  header->addWidget(back_, 0, Qt::AlignVCenter);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::DisplayMedium, 1, content_);
  title_->setObjectName(QStringLiteral("remoteTitle"));
  header->addWidget(title_, 1, Qt::AlignVCenter);
  scan_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), kRadar, content_);
  scan_->setObjectName(QStringLiteral("remoteScan"));
  connect(scan_, &ui::TvControl::activated, this, [this] { (void)scan(); });
  // A child of the button but in no layout: refresh() centres it and shows it in place of the icon
  // while a scan runs.
  scanRing_ = new ui::BusyRing(22, ui::palette::accent, scan_);
  scanRing_->hide();
  header->addWidget(scan_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  connecting_ = new remote::ThinBar(content_);
  connecting_->setObjectName(QStringLiteral("remoteConnecting"));
  column->addWidget(connecting_);

  errorLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, content_);
  errorLabel_->setObjectName(QStringLiteral("remoteError"));
  errorLabel_->setColor(argb(ui::palette::error));
  column->addWidget(errorLabel_);

  listBox_ = new QWidget(content_);
  auto *list = new QVBoxLayout(listBox_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);
  listLine_ = new ui::StyledLabel(QString(), ui::TextRole::BodyLarge, 0, listBox_);
  listLine_->setObjectName(QStringLiteral("remoteListLine"));
  listLine_->setColor(argb(ui::palette::textSecondary));
  list->addWidget(listLine_);
  cardsBox_ = new QWidget(listBox_);
  auto *cards = new QVBoxLayout(cardsBox_);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(8);
  list->addWidget(cardsBox_);
  column->addWidget(listBox_);

  card_ = new ui::SurfaceCard(content_, 14);
  card_->setObjectName(QStringLiteral("remoteConnectedCard"));
  auto *cardColumn = new QVBoxLayout(card_);
  cardColumn->setContentsMargins(20, 18, 20, 18);
  cardColumn->setSpacing(14);
  auto *top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(new IconMark(kConnected, 26, remote::successGreen, card_), 0, Qt::AlignVCenter);
  deviceName_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, card_);
  deviceName_->setObjectName(QStringLiteral("remoteDeviceName"));
  top->addWidget(deviceName_, 1, Qt::AlignVCenter);
  disconnect_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, card_);
  disconnect_->setObjectName(QStringLiteral("remoteDisconnect"));
  connect(disconnect_, &ui::TvControl::activated, this, [this] { (void)disconnectHost(); });
  top->addWidget(disconnect_, 0, Qt::AlignVCenter);
  cardColumn->addLayout(top);
  playing_ = new ui::StyledLabel(QString(), ui::TextRole::HeadlineMedium, 2, card_);
  playing_->setObjectName(QStringLiteral("remotePlaying"));
  cardColumn->addWidget(playing_);
  progress_ = new remote::ThinBar(card_);
  progress_->setObjectName(QStringLiteral("remoteProgress"));
  // The connecting bar above is never given a fraction; this one has a measured position to show,
  // starting at nothing.
  progress_->setFraction(0.0);
  cardColumn->addWidget(progress_);
  times_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 1, card_);
  times_->setObjectName(QStringLiteral("remoteTimes"));
  times_->setColor(argb(ui::palette::textSecondary));
  cardColumn->addWidget(times_);

  auto addControl = [this](RemoteControl control, ui::TvButton::Kind kind, QLayout *row) {
    auto *button = new ui::TvButton(kind, QString(), controlIcon(control), card_);
    button->setObjectName(QLatin1String(controlName(control)));
    connect(button, &ui::TvControl::activated, this, [this, control] { (void)send(control); });
    row->addWidget(button);
    // controlButton() uses the enum's value as the index into this list, so the calls below have
    // to follow the order of the enum without a gap. A control added in another place would make
    // the lookups return the wrong button.
    controls_.push_back(button);
  };
  auto *transport = new QHBoxLayout;
  transport->setSpacing(12);
  transport->addStretch();
  addControl(RemoteControl::Back30, ui::TvButton::Kind::Icon, transport);
  addControl(RemoteControl::Back10, ui::TvButton::Kind::Icon, transport);
  addControl(RemoteControl::Toggle, ui::TvButton::Kind::Filled, transport);
  addControl(RemoteControl::Forward10, ui::TvButton::Kind::Icon, transport);
  addControl(RemoteControl::Forward30, ui::TvButton::Kind::Icon, transport);
  transport->addStretch();
  cardColumn->addLayout(transport);
  auto *volume = new QHBoxLayout;
  volume->setSpacing(12);
  volume->addStretch();
  addControl(RemoteControl::VolumeDown, ui::TvButton::Kind::Icon, volume);
  addControl(RemoteControl::VolumeUp, ui::TvButton::Kind::Icon, volume);
  // Stop is a text button; its glyph goes.
  addControl(RemoteControl::Stop, ui::TvButton::Kind::Text, volume);
  // back() is the Stop button, added just before.
  controls_.back()->setIcon(std::nullopt);
  volume->addStretch();
  cardColumn->addLayout(volume);
  column->addWidget(card_);
  column->addStretch(1);

  ui::setFocusEntry(this, [this]() -> QWidget * {
    // client_ reports connected a moment before connectTo() sets connected_, so either one is
    // enough. Without a connection the entry is the first enabled card, and the scan button when
    // there is none.
    if (connected_ || client_->connected()) return controlButton(RemoteControl::Toggle);
    for (const QPointer<ui::TvControl> &card : cards_) {
      if (card && card->isEnabled()) return card.data();
    }
    return scan_;
  });
  applyMargins();
  // The widgets have to exist by now, since refresh() and scan() work on them; scan() then fills
  // the list without a press.
  refresh();
  (void)scan();
}

RemoteScreen::~RemoteScreen() {
  // Cut before dispose(), so that a change it signals does not reach a page that is being
  // destroyed.
  disconnect(client_, nullptr, this, nullptr);
  // Disconnects once; the lifecycle finishes on its own, it is no child of the page.
  client_->dispose();
  client_->deleteLater();
}

ui::TvControl *RemoteScreen::deviceCard(int index) const {
  // The list holds weak pointers, so a card that was deleted gives nullptr just as an index out of
  // range does.
  return index >= 0 && std::size_t(index) < cards_.size() ? cards_[std::size_t(index)].data() : nullptr;
}

QWidget *RemoteScreen::connectingBar() const { return connecting_; }
QWidget *RemoteScreen::progressBar() const { return progress_; }

ui::TvButton *RemoteScreen::controlButton(RemoteControl control) const {
  const std::size_t index = std::size_t(control);
  return index < controls_.size() ? controls_[index] : nullptr;
}

std::optional<QString> RemoteScreen::errorText() const {
  if (!error_) return std::nullopt;
  return describe(error_, errorKind_);
}

QString RemoteScreen::describe(std::exception_ptr error, ErrorKind kind) const {
  const AppLocalizations &t = AppLocalizations::of(this);
  // Tested before the kind, so a wrong PIN is shown without the "could not connect" wording around
  // it. Other errors get that wording for Connect and stand alone for Plain.
  if (isWrongPin(error)) return t.wrongPin();
  const QString text = friendlyError(this, error);
  return kind == ErrorKind::Connect ? t.couldNotConnect(text) : text;
}

// Stores the exception and its kind rather than a text, so refresh() can word it again in another
// language. The caller still has to call refresh() for it to appear.
void RemoteScreen::setError(std::exception_ptr error, ErrorKind kind) {
  error_ = std::move(error);
  errorKind_ = kind;
}

bool RemoteScreen::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Polish:
    case QEvent::LanguageChange:
      retranslate();
      break;
    case QEvent::Resize:
      applyMargins();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void RemoteScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  content_->layout()->setContentsMargins(margin, 24, margin, 40);
}

Future<void> RemoteScreen::scan() {
  // One scan at a time; a further press is ignored until the running one ends.
  if (scanning_) co_return;
  const Guard alive = guardOf(this);
  scanning_ = true;
  error_ = nullptr;
  refresh();
  std::optional<QList<DiscoveredDevice>> found;
  std::exception_ptr failure;
  try {
    found = co_await alive(ops_.discover());
  } catch (...) {
    failure = std::current_exception();
  }
  // Empty only when the search failed. In that case devices_ and its cards keep the result of the
  // last good scan, while an empty list from a search that worked replaces them.
  if (found) {
    devices_ = std::move(*found);
    Trace::log(QStringLiteral("remote"), QStringLiteral("scan found %1 device(s)").arg(devices_.size()));
    rebuildCards();
  } else {
    setError(failure, ErrorKind::Plain);
  }
  // Has to come before refresh(), which enables the scan button again by this flag; settleFocus()
  // may need that button as the entry.
  scanning_ = false;
  refresh();
  // The entry (the first device, else "Scan again") is built now.
  settleFocus();
}

// The device is taken by value because the coroutine outlasts the press: a scan that ends while
// the PIN is being asked replaces both devices_ and the card that started this.
Future<void> RemoteScreen::connectTo(DiscoveredDevice device) {
  // asking_ covers the time the question is open, connecting() the attempt itself and connected_
  // the time after it, so a second press at no stage opens a second question.
  if (asking_ || client_->connecting() || connected_) co_return;
  const Guard alive = guardOf(this);
  asking_ = true;
  std::optional<QString> answer;
  try {
    answer = co_await alive(ops_.askPin(this, device.name));
  } catch (...) {
    // A question that ends in an error is treated like Cancel.
    answer.reset();
  }
  asking_ = false;
  if (!answer) co_return;
  const QString pin = trimWhiteSpace(*answer);
  if (pin.isEmpty()) co_return;
  // An earlier error goes only now that there is a PIN to try; cancelling or leaving the field
  // blank keeps it on view.
  error_ = nullptr;
  refresh();
  std::exception_ptr failure;
  try {
    co_await alive(client_->connect(device.host, pin, device.port));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // The attempt can end without an error and the link be gone again by the time this resumes, so
    // the client is asked before the card is shown.
    if (client_->connected()) {
      connected_ = device;
      Trace::log(QStringLiteral("remote"), QStringLiteral("paired"));
      // Shows the card first; its play/pause button could not take focus while hidden.
      refresh();
      // The card that replaced the list takes focus on its play/pause.
      QWidget *focus = QApplication::focusWidget();
      // Focus moves if it is nowhere, on this page, or on a route that is no longer current. A
      // control elsewhere on the current route keeps it.
      if (isVisible() && (focus == nullptr || focus == this || isAncestorOf(focus) || !ui::isOnCurrentRoute(focus))) {
        controlButton(RemoteControl::Toggle)->setFocus(Qt::OtherFocusReason);
      }
    }
  } else if (!isCancellation(failure)) {
    // Reached for real failures only; a cancelled attempt just falls through to the redraw.
    setError(failure, ErrorKind::Connect);
  }
  refresh();
  settleFocus();
}

Future<void> RemoteScreen::send(RemoteControl control) {
  const Guard alive = guardOf(this);
  // Kept in the coroutine's frame, so the command stays valid for the whole wait.
  const json::Json command = remoteCommand(control);
  try {
    // A success changes nothing on the page here: the play/pause icon and the times follow when
    // the host's new state arrives in clientChanged(). A failure shows its error and leaves the
    // card in place.
    co_await alive(client_->send(command));
    Trace::debug(QStringLiteral("remote"), QStringLiteral("sent ") + QString::fromStdString(command.dump()));
  } catch (...) {
    setError(std::current_exception(), ErrorKind::Plain);
    refresh();
  }
}

Future<void> RemoteScreen::disconnectHost() {
  const Guard alive = guardOf(this);
  try {
    // connected_ is not touched here; clientChanged() drops it once the connection is gone or no
    // longer ready.
    co_await alive(client_->disconnect());
  } catch (...) {
    setError(std::current_exception(), ErrorKind::Plain);
    refresh();
  }
}

void RemoteScreen::clientChanged() {
  const std::shared_ptr<RemoteConnection> &connection = client_->connection();
  // Without a connection, or with a state that is no object, an empty object takes its place. The
  // member lookups in refresh() then find nothing, and the last title and times do not linger.
  state_ = connection && connection->state().is_object() ? connection->state() : json::Json::object();
  // The one place where connected_ is cleared; the refresh() below then brings the list back.
  if (!connection || !connection->ready()) connected_.reset();
  const std::exception_ptr last = client_->lastError();
  // With no last error the shown one stays, so a mere state change does not wipe the message of a
  // failed scan or command.
  if (last && !isCancellation(last)) setError(last, ErrorKind::Plain);
  refresh();
  settleFocus();
}

void RemoteScreen::rebuildCards() {
  // Asked before the cards are deleted, because a deleted widget loses focus. It is false when
  // nothing has focus.
  const bool hadFocus = cardsBox_->isAncestorOf(QApplication::focusWidget());
  for (const QPointer<ui::TvControl> &card : cards_) delete card.data();
  cards_.clear();
  for (const DiscoveredDevice &device : devices_) {
    auto *card = new DeviceCard(device, cardsBox_);
    // The callback holds its own copy of the device, since the next scan replaces devices_.
    connect(card, &ui::TvControl::activated, this, [this, device] { (void)connectTo(device); });
    cardsBox_->layout()->addWidget(card);
    // Shown now rather than by the layout's queued show, so focus can land on it.
    card->show();
    cards_.emplace_back(card);
  }
  if (hadFocus) settleFocus();
}

// Focus that sat on a control which went away lands on the page's entry.
void RemoteScreen::settleFocus() {
  // A page that is hidden or covered by another route must not pull focus to itself.
  if (!isVisible() || !ui::isOnCurrentRoute(this)) return;
  QWidget *focus = QApplication::focusWidget();
  // Lost: nowhere, on the page or its holders, on a control of the page that
  // went away or was disabled (the scan button while it scans), or still on
  // the page this one was pushed over.
  const bool lost = focus == nullptr || focus == this || focus->isAncestorOf(this) ||
                    (isAncestorOf(focus) && (!focus->isVisible() || !focus->isEnabled())) ||
                    (!isAncestorOf(focus) && (!focus->isVisible() || !ui::isOnCurrentRoute(focus)));
  if (!lost) return;
  ui::focusPageEntry(this);
}

void RemoteScreen::refresh() {
  const AppLocalizations &t = AppLocalizations::of(this);
  const bool connecting = client_->connecting();
  scan_->setEnabled(!scanning_);
  scan_->setIcon(scanning_ ? std::nullopt : std::optional<ui::Icon>(kRadar));
  // Centred by hand, as no layout holds the ring: in a button 44 wide a ring of 22 goes to 11. It
  // is worked out on each redraw because the button's size can have changed.
  scanRing_->move((scan_->width() - scanRing_->width()) / 2, (scan_->height() - scanRing_->height()) / 2);
  scanRing_->setVisible(scanning_);
  connecting_->setVisible(connecting);
  errorLabel_->setText(error_ ? describe(error_, errorKind_) : QString());
  errorLabel_->setVisible(error_ != nullptr);

  // List and card exclude each other; both follow connected_, here and further down.
  listBox_->setVisible(!connected_);
  // Only an empty list tells scanning from nothing found. During a further scan the earlier cards
  // stay, and so does the line that invites pairing.
  if (devices_.isEmpty()) {
    listLine_->setText(scanning_ ? t.scanningNetwork() : t.noDevicesFound());
  } else {
    listLine_->setText(t.tapToPair());
  }
  // A control that is disabled or hidden while it has focus would hand it to
  // the rail; the page keeps it until its entry is there again.
  QWidget *focus = QApplication::focusWidget();
  const bool listFocused = focus && listBox_->isAncestorOf(focus);
  const bool cardFocused = focus && card_->isAncestorOf(focus);
  // Has to come before the cards are disabled and card_ is hidden below. Focus rests on the page
  // itself for the moment, which settleFocus() counts as lost and moves on to the entry.
  if ((listFocused && (connecting || connected_)) || (cardFocused && !connected_)) setFocus(Qt::OtherFocusReason);
  for (const QPointer<ui::TvControl> &card : cards_) {
    if (card) card->setEnabled(!connecting);
  }

  card_->setVisible(connected_.has_value());
  deviceName_->setText(connected_ ? connected_->name : QString());
  const json::Json *title = member(state_, "title");
  // The type is checked first because get<std::string>() throws on anything but a string. A
  // missing, empty or non-text title reads as nothing playing.
  const bool hasTitle = title && title->is_string() && !title->get<std::string>().empty();
  playing_->setText(hasTitle ? QString::fromStdString(title->get<std::string>()) : t.nothingPlaying());
  const json::Json *duration = member(state_, "duration");
  // A missing or null duration hides the bar and the times, as there is no length to measure
  // against. A duration of 0 still shows them.
  const bool timed = duration != nullptr && !duration->is_null();
  progress_->setVisible(timed);
  times_->setVisible(timed);
  if (timed) {
    progress_->setFraction(remoteProgress(state_));
    // Position 65 of 3725 reads "01:05  /  1:02:05".
    times_->setText(remoteClock(remoteSeconds(member(state_, "position"))) + QStringLiteral("  /  ") +
                    remoteClock(remoteSeconds(duration)));
  }
  const json::Json *playing = member(state_, "playing");
  // Anything but a true boolean counts as not playing and shows the play arrow.
  const bool isPlaying = playing && playing->is_boolean() && playing->get<bool>();
  controlButton(RemoteControl::Toggle)->setIcon(isPlaying ? ui::Icon::Pause : ui::Icon::PlayArrow);
}

void RemoteScreen::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  title_->setText(t.remoteControl());
  scan_->setToolTip(t.scanAgain());
  scan_->setAccessibleName(t.scanAgain());
  disconnect_->setText(t.disconnect());
  controlButton(RemoteControl::Stop)->setText(t.stop());
  // The remaining texts depend on the state too, among them the error, which is worded again here
  // in the new language.
  refresh();
}

}  // namespace tavro
