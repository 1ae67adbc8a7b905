/*
 * Builds and paints the two notices of the home page, each of which follows a service's change
 * signal and shows or hides itself. The guide card starts hidden and appears only after its stored
 * choice has been read and the add-on list has loaded without a stream source. The update strip
 * takes its version and addresses from updateStripModel and places its children by hand in
 * arrange, which also answers the parent layout's questions about height. Both fill in their texts
 * again when the language or the parent changes, since texts are available only inside a
 * localization scope.
 */
#include "features/home/home_notices.h"

#include "features/home/home_logic.h"
#include "features/home/home_widgets.h"
#include "async/guard.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/update_service.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavro::home {
namespace {

constexpr int kCardPadding = 20;
constexpr int kStripPadding = 12;
constexpr int kGap = 12;

// The margin of the page holding `widget`, plus the top and bottom gap.
QMargins pageMargins(const QWidget *widget, int vertical) {
  // The side margin depends on the page around the widget, so it is worked out anew at each layout
  // and paint instead of being stored.
  const int side = int(ui::PvSpace::pageOf(widget));
  return QMargins(side, vertical, side, vertical);
}

}  // namespace

QString addonGuideUrl() {
  const QByteArray configured = qgetenv("TAVRO_ADDON_GUIDE_URL");
  // A variable that is set but empty counts as unset and falls through to the default address.
  if (!configured.isEmpty()) return QString::fromUtf8(configured);
  return QStringLiteral("https://stremio.github.io/stremio-addon-guide/");
}

// ---- SourcesGuideCard ----

SourcesGuideCard::SourcesGuideCard(AddonsService *addons, GuideCardOps ops, QWidget *parent)
    : QWidget(parent), addons_(addons), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("sourcesGuideCard"));
  auto *outer = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  top->setSpacing(kGap);
  top->addWidget(new IconGlyph(ui::Icon::Extension, 28, ui::palette::accent, this), 0, Qt::AlignTop);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2, this);
  top->addWidget(title_, 1);
  close_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, this);
  close_->setObjectName(QStringLiteral("guideClose"));
  top->addWidget(close_, 0, Qt::AlignTop);
  outer->addLayout(top);
  body_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  body_->setColor(ui::argb(ui::palette::textSecondary));
  outer->addWidget(body_);
  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(kGap);
  add_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, this);
  add_->setObjectName(QStringLiteral("guideAdd"));
  how_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, this);
  how_->setObjectName(QStringLiteral("guideHow"));
  buttons->addWidget(add_);
  buttons->addWidget(how_);
  buttons->addStretch(1);
  outer->addLayout(buttons);

  connect(add_, &ui::TvControl::activated, this, [this] {
    if (ops_.push) ops_.push(QStringLiteral("/addons"));
  });
  connect(how_, &ui::TvControl::activated, this, [this] { ui::openExternalLink(this, ops_.guideUrl); });
  connect(close_, &ui::TvControl::activated, this, [this] { dismiss(); });
  if (addons_) connect(addons_, &AddonsService::changed, this, &SourcesGuideCard::refresh);

  // Without a localization scope yet, this leaves the texts empty; the later parent change fills
  // them in.
  retranslate();
  setVisible(false);
  // The card stays hidden until the add-on list is loaded, so a list nobody has asked for yet is
  // requested here.
  if (addons_ && !addons_->loaded()) addons_->refresh();
  readStored();
}

Future<void> SourcesGuideCard::readStored() {
  // The card can be deleted while the read is pending, and the lines after the wait write to its
  // members, so the wait goes through the guard.
  const Guard alive = guardOf(this);
  try {
    const auto stored = co_await alive(ops_.settingsGet(kDismissedKey));
    dismissed_ = guideDismissedValue(stored);
  } catch (...) {
    // Unreadable: the card stays hidden for this visit.
    co_return;
  }
  refresh();
}

Future<void> SourcesGuideCard::dismiss() {
  const Guard alive = guardOf(this);
  // Set in memory before the store starts, so a change of the add-on list in the meantime cannot
  // bring the card back.
  dismissed_ = true;
  refresh();
  co_await alive(ops_.settingsSet(kDismissedKey, keys::flagText(true)));
}

void SourcesGuideCard::refresh() {
  // A service that has been destroyed leaves the QPointer null, which hides the card.
  const bool show = addons_ && showsGuideCard(dismissed_, addons_->loaded(), addons_->hasStreamSource());
  // Acts only on a real change: show is true while the card is hidden, or false while it is not.
  if (show == isHidden()) setVisible(show);
}

void SourcesGuideCard::retranslate() {
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  title_->setText(t.sourcesGuideTitle());
  body_->setText(t.sourcesGuideBody());
  add_->setText(t.sourcesGuideAdd());
  how_->setText(t.sourcesHowItWorks());
  close_->setToolTip(t.close());
  close_->setAccessibleName(t.close());
}

void SourcesGuideCard::changeEvent(QEvent *event) {
  // A parent change matters because the card may be created outside a localization scope and
  // placed into one later.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
  QWidget::changeEvent(event);
}

void SourcesGuideCard::resizeEvent(QResizeEvent *event) {
  const QMargins page = pageMargins(this, 8);
  // The page margin keeps the painted box off the page's edges, and the padding keeps the content
  // off the box: 8 + 20 = 28 above and below. The 8 has to match the one in paintEvent, or box and
  // content drift apart.
  layout()->setContentsMargins(page + QMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding));
  QWidget::resizeEvent(event);
}

void SourcesGuideCard::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half pixel on each side centres the one-pixel border on whole pixels, so it is drawn sharp
  // and stays inside the box.
  const QRectF box = QRectF(rect()).marginsRemoved(pageMargins(this, 8).toMarginsF()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(ui::argb(0x33FFFFFF), 1));
  painter.setBrush(ui::argb(ui::palette::canvas));
  painter.drawRoundedRect(box, 16, 16);
}

// ---- UpdateStrip ----

UpdateStrip::UpdateStrip(UpdateService *updates, QWidget *parent) : QWidget(parent), updates_(updates) {
  setObjectName(QStringLiteral("updateStrip"));
  label_ = new ui::StyledLabel(QString(), ui::TextRole::TitleSmall, 2, this);
  notes_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, this);
  notes_->setObjectName(QStringLiteral("updateNotes"));
  download_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, this);
  download_->setObjectName(QStringLiteral("updateDownload"));
  dismiss_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, this);
  dismiss_->setObjectName(QStringLiteral("updateDismiss"));
  // No member holds the glyph; arrange finds it again as the strip's IconGlyph child.
  new IconGlyph(ui::Icon::Update, 24, ui::palette::accent, this);
  // The strip has no layout object: its height comes from sizeHint and heightForWidth, and arrange
  // places the children.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  connect(notes_, &ui::TvControl::activated, this, [this] {
    // The address is checked again at the press; an empty one, left when there is no offer, opens
    // nothing.
    if (isWebAddress(notesUrl_)) ui::openExternalLink(this, notesUrl_);
  });
  connect(download_, &ui::TvControl::activated, this, [this] {
    if (isWebAddress(downloadUrl_)) ui::openExternalLink(this, downloadUrl_);
  });
  connect(dismiss_, &ui::TvControl::activated, this, [this] {
    if (updates_) updates_->dismiss();
  });
  if (updates_) connect(updates_, &UpdateService::changed, this, &UpdateStrip::refresh);
  refresh();
}

QString UpdateStrip::text() const { return label_->text(); }

void UpdateStrip::refresh() {
  const auto model = updates_ ? updateStripModel(updates_->enabled(), updates_->available(), updates_->dismissedBuild())
                              : std::nullopt;
  // Cleared when there is no model, so an address from an earlier offer cannot outlive it.
  notesUrl_ = model && model->notesUrl ? *model->notesUrl : QString();
  downloadUrl_ = model && model->downloadUrl ? *model->downloadUrl : QString();
  if (model && LocalizationScope::find(this)) {
    const AppLocalizations &t = L10nX::t(this);
    label_->setText(t.updateAvailable(model->version));
    notes_->setText(t.updateWhatsNew());
    download_->setText(t.updateDownload());
    dismiss_->setToolTip(t.updateDismiss());
    dismiss_->setAccessibleName(t.updateDismiss());
  }
  // The order matters from here: arrange skips hidden buttons, so their visibility has to be
  // settled before the height is asked for and the parts are placed.
  notes_->setVisible(!notesUrl_.isEmpty());
  download_->setVisible(!downloadUrl_.isEmpty());
  setVisible(model.has_value());
  updateGeometry();
  // Placed directly because a strip that keeps its size gets no resize event, even though its text
  // or buttons have changed.
  arrange(width(), true);
}

int UpdateStrip::arrange(int width, bool apply) {
  const QMargins page = pageMargins(this, 8);
  const int left = page.left() + kStripPadding;
  const int right = width - page.right() - kStripPadding;
  const int top = page.top() + kStripPadding;
  constexpr int icon = 24;
  constexpr int row = 40;
  int buttonsWidth = 0;
  QList<ui::TvButton *> buttons;
  for (ui::TvButton *button : {notes_, download_, dismiss_}) {
    // Tests isHidden, not isVisible: while the strip itself is not on screen its buttons are not
    // visible either, yet they must count in the measured height.
    if (!button->isHidden()) {
      buttons.append(button);
      buttonsWidth += button->sizeHint().width() + kGap;
    }
  }
  const int textLeft = left + icon + kGap;
  // For a width of 1000, a page margin of 40 and buttons of 300 with their gaps: left is 52, right
  // 948, the text starts at 88, and 948 - 88 - 300 leaves 560.
  const int textWidthOneRow = right - textLeft - buttonsWidth;
  // The huge limit gives the width of the text without wrapping; the added pixel makes up for
  // cutting off the fraction.
  const int naturalText = int(label_->styledText().naturalWidth(1e6)) + 1;
  // A short text must fit whole beside the buttons; a longer one is content with 240 pixels and
  // wraps there.
  const bool oneRow = textWidthOneRow >= qMin(naturalText, 240);
  // The floor of 40 keeps the width positive on a very narrow strip.
  const int textWidth = std::max(40, oneRow ? textWidthOneRow : right - textLeft);
  const int textHeight = std::max(row, label_->heightForWidth(textWidth));
  // With a text no taller than 40 this gives 16 + 24 + 40 = 80 in one row, and 12 + 40 more, 132,
  // when the buttons wrap.
  const int height = page.top() + page.bottom() + 2 * kStripPadding + textHeight + (oneRow ? 0 : kGap + row);
  if (apply) {
    if (auto *glyph = findChild<IconGlyph *>()) glyph->setGeometry(left, top + (row - icon) / 2, icon, icon);
    label_->setGeometry(textLeft, top + std::max(0, (row - label_->heightForWidth(textWidth)) / 2), textWidth,
                        label_->heightForWidth(textWidth));
    int x = oneRow ? textLeft + textWidth + kGap : textLeft;
    const int y = oneRow ? top + (textHeight - row) / 2 : top + textHeight + kGap;
    for (ui::TvButton *button : buttons) {
      const int w = button->sizeHint().width();
      button->setGeometry(x, y, w, row);
      x += w + kGap;
    }
  }
  return height;
}

// The const_cast changes nothing on the widget: with apply false, arrange only measures.
int UpdateStrip::heightForWidth(int width) const { return const_cast<UpdateStrip *>(this)->arrange(width, false); }

// The floor of 320 stands in for a strip not laid out yet, whose tiny width would wrap the text
// into a very tall hint.
QSize UpdateStrip::sizeHint() const { return QSize(720, heightForWidth(std::max(width(), 320))); }

void UpdateStrip::resizeEvent(QResizeEvent *event) {
  arrange(width(), true);
  QWidget::resizeEvent(event);
}

void UpdateStrip::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
  QWidget::changeEvent(event);
}

void UpdateStrip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).marginsRemoved(pageMargins(this, 8).toMarginsF());
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::argb(0x1FF2C14E));
  painter.drawRoundedRect(box, 14, 14);
}

}  // namespace tavro::home
