/*
 * Builds two modal dialogs, a confirmation and a list of shelf switches, each as a frame that a
 * builder lambda hands to showFocusedDialog. The builder makes labels and buttons with empty
 * texts; TextsFrame fills them through a callback when the frame is polished, gets a parent or
 * sees a language change. Buttons answer by closing the shared dialog handle with a bool, which
 * comes back through the returned future. Builders and callbacks keep copies of what they were
 * given, since they can run after the calling function has returned.
 */
#include "features/addons/addon_dialogs.h"

#include "features/addons/clipboard_link.h"
#include "features/settings/settings_blocks.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavro::addons {
namespace {

// A filled button in the error colour.
class DangerButton : public ui::TvControl {
 public:
  explicit DangerButton(QWidget *parent = nullptr) : ui::TvControl(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  // The label is painted by hand, so the text is set as the accessible name too. The width follows
  // the text, hence updateGeometry() besides update() when a language change alters it.
  void setText(const QString &text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  QString text() const { return text_; }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Leaves 20 px at each side of the text, but never less than 96 in all: a 40 px text would
    // need 80 and gets 96, an 80 px text gets 120.
    return {std::max(96, metrics.horizontalAdvance(text_) + 40), 44};
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    QColor fill = ui::argb(ui::palette::error);
    if (hoverLevel() > 0) fill = fill.lighter(100 + int(10 * hoverLevel()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (focusLevel() > 0) {
      QColor ring = ui::argb(ui::palette::textPrimary);
      ring.setAlphaF(focusLevel());
      // The ring runs around the fill on the same centre: at 44 px height the fill is 38 high with
      // radius 19 and the ring 42 high with radius 21, so both have fully round ends.
      paintRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), box.height() / 2 + 2, 2, ring);
    }
    painter.setPen(ui::argb(0xFF1A0505));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.drawText(box, Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

// Reads its texts on polish and on every language change: the modal layer
// sits beside the page, and the catalogue may change while it is open.
class TextsFrame : public QWidget {
 public:
  explicit TextsFrame(std::function<void(const AppLocalizations &)> apply) : apply_(std::move(apply)) {}

 protected:
  bool event(QEvent *event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::LanguageChange || type == QEvent::ParentChange) {
      // Called without a check, so the callback must not be empty. It can run several times and
      // has to set the texts anew each time.
      apply_(AppLocalizations::of(this));
    }
    return QWidget::event(event);
  }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::DialogStyle &style = ui::TavroTheme::dialog;
    const qreal inset = style.borderWidth / 2;
    painter.setPen(QPen(ui::argb(style.border), style.borderWidth));
    painter.setBrush(ui::argb(style.background));
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), style.radius, style.radius);
  }

 private:
  std::function<void(const AppLocalizations &)> apply_;
};

}  // namespace

Future<std::optional<bool>> showConfirm(QWidget *context, ConfirmTexts texts) {
  return ui::showFocusedDialog<bool>(context, [texts](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
    auto *title = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 3);
    title->setObjectName(QStringLiteral("confirmTitle"));
    auto *body = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 6);
    body->setObjectName(QStringLiteral("confirmBody"));
    body->setColor(ui::argb(ui::palette::textSecondary));
    auto *cancel = new ui::TvButton(ui::TvButton::Kind::Text, QString());
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    QObject::connect(cancel, &ui::TvControl::activated, cancel, [handle] { handle->close(false); });
    QWidget *confirm = nullptr;
    // Each button class brings its own setText, which cannot be reached through the QWidget
    // pointer, so the branch that makes the button also stores how to set its text.
    std::function<void(const QString &)> setConfirm;
    if (texts.destructive) {
      auto *button = new DangerButton();
      QObject::connect(button, &ui::TvControl::activated, button, [handle] { handle->close(true); });
      setConfirm = [button](const QString &text) { button->setText(text); };
      confirm = button;
    } else {
      auto *button = new ui::TvButton(ui::TvButton::Kind::Filled, QString());
      QObject::connect(button, &ui::TvControl::activated, button, [handle] { handle->close(true); });
      setConfirm = [button](const QString &text) { button->setText(text); };
      confirm = button;
    }
    confirm->setObjectName(QStringLiteral("confirmAccept"));
    // Copies texts, setConfirm and the widget pointers into the frame, which outlives this
    // builder. The pointers stay valid because the layout below makes those widgets children of
    // the frame.
    auto *frame = new TextsFrame([=](const AppLocalizations &t) {
      title->setText(texts.title ? texts.title(t) : QString());
      body->setText(texts.body ? texts.body(t) : QString());
      // Hiding an empty body also takes its spacing out of the column. The body has its parent by
      // the time this runs; made visible without one, it would open as a window.
      body->setVisible(!body->text().isEmpty());
      cancel->setText(t.cancel());
      setConfirm(texts.confirm ? texts.confirm(t) : QString());
    });
    frame->setObjectName(texts.name.isEmpty() ? QStringLiteral("confirmDialog") : texts.name);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    column->addWidget(title);
    column->addWidget(body);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(cancel);
    row->addSpacing(8);
    row->addWidget(confirm);
    column->addLayout(row);
    frame->setFixedWidth(460);
    return frame;
  });
}

Future<std::optional<bool>> showShelvesDialog(QWidget *context, QList<HomeCatalogView> catalogs,
                                               QSet<QString> hidden,
                                               std::function<void(const QString &key, bool hidden)> toggle) {
  return ui::showFocusedDialog<bool>(context, [catalogs, hidden, toggle](
                                                  const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
    auto *title = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2);
    auto *close = new ui::TvButton(ui::TvButton::Kind::Text, QString());
    close->setObjectName(QStringLiteral("shelvesClose"));
    // The flips have been reported one by one by then, so this answer carries no choice.
    QObject::connect(close, &ui::TvControl::activated, close, [handle] { handle->close(true); });
    auto *frame = new TextsFrame([title, close](const AppLocalizations &t) {
      title->setText(t.homeShelves());
      close->setText(t.close());
    });
    frame->setObjectName(QStringLiteral("shelvesDialog"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    column->addWidget(title);
    // The dialog's own copy: a flip shows at once, whatever the store does.
    auto state = std::make_shared<QSet<QString>>(hidden);
    for (const HomeCatalogView &catalog : catalogs) {
      auto *row = new settings::SwitchRow(frame);
      row->setObjectName(QStringLiteral("shelf:") + catalog.key);
      row->setTitle(shelfRowTitle(catalog));
      row->setOn(!state->contains(catalog.key));
      // The rows share one set, and each keeps its own key. The switch means shown while toggle
      // reports hidden, hence the inversion: turning a hidden shelf on removes its key and calls
      // toggle(key, false).
      QObject::connect(row, &settings::SwitchRow::switched, row, [state, toggle, key = catalog.key](bool on) {
        if (on) {
          state->remove(key);
        } else {
          state->insert(key);
        }
        if (toggle) toggle(key, !on);
      });
      column->addWidget(row);
    }
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    actions->addWidget(close);
    column->addLayout(actions);
    frame->setFixedWidth(420 + 48);
    return frame;
  });
}

}  // namespace tavro::addons
