/*
 * Builds and places the top of a details page: backdrop, shade, poster, and a column with title,
 * facts, buttons, description and people. The constructor makes the lasting widgets once; apply()
 * then pours a state into them, and the facts and people are made anew only when their keys
 * change. The header has no layout of its own, so placeChildren() sets positions and stacking by
 * hand, and an event filter on the content reports when it wants another height. A compact flag,
 * read again on resize and show, picks the heights, the title size and whether the poster may
 * appear. User actions leave through the callbacks in actions_.
 */
#include "features/details/details_header.h"

#include "app_localizations.h"
#include "features/details/details_logic.h"
#include "features/details/wrap_layout.h"
#include "ui/focus/route_scope.h"
#include "ui/router/catalog_args.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/expandable_text.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/side_rail.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace tavro::details {
namespace {

using ui::argb;
using ui::TavroTheme;
using ui::TextRole;

// Add-ons write the running time in English ("101 min"); the number is shown
// in the interface's language, any other wording as the add-on wrote it.
QString runtimeText(const QString &runtime, const AppLocalizations &t) {
  // The anchors demand that the whole text is a number and a unit: "101 min" and "101 Minutes."
  // give 101, while "1h 41min" does not match and is shown trimmed. Four digits at most keep
  // toInt() far from overflow.
  static const QRegularExpression minutes(QStringLiteral("^\\s*(\\d{1,4})\\s*(?:min|mins|minutes?)\\.?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = minutes.match(runtime);
  return match.hasMatch() ? t.runtimeMinutes(match.captured(1).toInt()) : runtime.trimmed();
}

constexpr QRgb kFlatFill = 0xFF10131B;
constexpr QRgb kWatchedGreen = 0xFF5BD69A;
// Width and height keep the 2:3 shape of a film poster.
constexpr int kPosterWidth = 190;
constexpr int kPosterHeight = 285;
constexpr int kPosterGap = 30;
constexpr int kBackX = 20;
constexpr int kBackY = 50;
constexpr int kMaxGenres = 4;
constexpr int kDescriptionMaxWidth = 720;
constexpr int kShadeMs = 420;

// The flat dark fill where artwork is missing or failed.
class FlatFill : public QWidget {
 public:
  explicit FlatFill(QWidget *parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), argb(kFlatFill)); }
};

// The gradient from the ambient colour at the top into the page colour at the bottom.
class Shade : public QWidget {
 public:
  // Takes a function instead of a colour, so each repaint asks for the current mix and a running
  // fade only has to call update().
  explicit Shade(std::function<QColor()> colour, QWidget *parent = nullptr)
      : QWidget(parent), colour_(std::move(colour)) {
    // The shade covers the whole backdrop, so without this it would take the mouse events meant
    // for what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QColor top = colour_();
    // The tint is 55% opaque at the top and gone at half height; from there the page colour grows
    // to full strength at the bottom. On a 480 px shade the tint ends at 240 px, and the last row
    // meets the page without an edge.
    top.setAlphaF(0.55);
    QColor middle = top;
    middle.setAlphaF(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(0.5, middle);
    gradient.setColorAt(1, argb(ui::palette::background));
    p.fillRect(rect(), gradient);
  }

 private:
  std::function<QColor()> colour_;
};

// The poster with a faint border and a drop shadow around it.
class PosterFrame : public QWidget {
 public:
  // Free room on every side for the shadow, which a widget cannot paint outside its own rectangle.
  // The frame is therefore 214 by 309 px around a poster of 190 by 285.
  static constexpr int kPad = 12;
  explicit PosterFrame(QWidget *parent = nullptr) : QWidget(parent) {
    setFixedSize(kPosterWidth + 2 * kPad, kPosterHeight + 2 * kPad);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kPad, kPad, kPosterWidth, kPosterHeight);
    // Six faint rounded boxes, for i = 1, 3, 5, 7, 9 and 11, each larger than the last and all
    // moved down by 4 px. Where they overlap their darkness adds up, so the shadow is strongest
    // next to the poster and thins outwards.
    for (int i = 1; i <= kPad; i += 2) {
      QPainterPath path;
      path.addRoundedRect(box.adjusted(-i, -i + 4, i, i + 4), 12 + i, 12 + i);
      p.fillPath(path, QColor(0, 0, 0, 18));
    }
    // The border is a filled shape 1 px larger than the poster; the fill painted next covers its
    // middle and leaves just the rim. Swapping the two would hide the fill.
    QPainterPath border;
    border.addRoundedRect(box.adjusted(-1, -1, 1, 1), 13, 13);
    p.fillPath(border, argb(ui::palette::hairline));
    QPainterPath fill;
    fill.addRoundedRect(box, 12, 12);
    p.fillPath(fill, argb(kFlatFill));
  }
};

// The title: extra bold, a soft shadow, at most two lines.
class TitleText : public QWidget {
 public:
  explicit TitleText(QWidget *parent = nullptr) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // Sets text and size class together, because the font role depends on both being known when the
  // styled text is built. Calling it with the same text and another compact value is how the title
  // changes size.
  void set(QString text, bool compact) {
    ui::TextStyle style = TavroTheme::current().text(compact ? TextRole::DisplayMedium : TextRole::DisplayLarge);
    style.font.setWeight(QFont::ExtraBold);
    text_ = ui::StyledText(text, style, 2);
    // A second copy, since the shadow passes recolour it on each paint; the title's own colour in
    // text_ stays untouched.
    shadow_ = ui::StyledText(text, style, 2);
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  QString text() const { return text_.text(); }
  bool hasHeightForWidth() const override { return true; }
  // The extra 4 px hold the shadow, which reaches 3 px below the text.
  int heightForWidth(int width) const override { return qCeil(text_.heightForWidth(width)) + 4; }
  QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }
  QSize minimumSizeHint() const override { return QSize(40, 20); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Two offset passes in black, one straight below and a fainter one further down and to the
    // right, give a soft edge. The title itself must come last to lie on top.
    for (const auto &[dx, dy, alpha] : {std::tuple{0, 2, 90}, std::tuple{1, 3, 50}}) {
      shadow_.setColor(QColor(0, 0, 0, alpha));
      shadow_.paint(p, QPointF(dx, dy), width());
    }
    text_.paint(p, QPointF(0, 0), width());
  }

 private:
  ui::StyledText text_;
  ui::StyledText shadow_;
};

// A fixed vertical gap.
QWidget *gap(int height, QWidget *parent) {
  // A widget and not layout spacing, so that a gap can be hidden together with the block it
  // belongs to.
  auto *w = new QWidget(parent);
  w->setFixedHeight(height);
  return w;
}

}  // namespace

// --- ActionButton -----------------------------------------------------------

ActionButton::ActionButton(bool filled, ui::Icon icon, QWidget *parent)
    : TvControl(parent), filled_(filled), icon_(icon) {
  setFont(roleFont(TextRole::LabelLarge));
}

void ActionButton::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  // While busy the accessible name is the busy label and must stay so; setBusy(false) later puts
  // the newest text in its place.
  if (!busy_) setAccessibleName(text);
  updateGeometry();
  update();
}

void ActionButton::setIcon(ui::Icon icon) {
  icon_ = icon;
  update();
}

// An empty ink goes back to the default text colour. A filled button ignores the ink, as its label
// colour is fixed in paintEvent().
void ActionButton::setInk(std::optional<QColor> ink) {
  ink_ = ink;
  update();
}

// The label only becomes the accessible name; the drawn text and the width do not change, so the
// row does not shift when work begins. The spinner is made on first use and kept for later.
void ActionButton::setBusy(bool busy, const QString &label) {
  if (busy && !spin_) {
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    // Runs without end until stop(), one turn a second.
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  busy_ = busy;
  if (busy) {
    setAccessibleName(label);
    // Starting an animation that already runs does nothing, so repeated calls with busy set do not
    // make the spinner jump back.
    spin_->start();
  } else {
    setAccessibleName(text_);
    if (spin_) spin_->stop();
  }
  update();
}

// The 48 is 24 px of padding on each side, and the 30 is the 20 px icon plus a gap of 10. A text
// 80 px wide gives 158. paintEvent() uses the same numbers, so change them together.
QSize ActionButton::sizeHint() const {
  const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text_);
  return QSize(qCeil(textWidth + 48 + 30), 48);
}

void ActionButton::changeEvent(QEvent *event) {
  if (event->type() == QEvent::EnabledChange) update();
  TvControl::changeEvent(event);
}

void ActionButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so it dims the fill, icon, text and ring alike.
  if (!isEnabled()) painter.setOpacity(0.45);
  const QRectF box = rect();
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  const ui::RingStyle ring = filled_ ? TavroTheme::filledRing : TavroTheme::outlinedRing;
  // Hover counts for half of focus, and the larger one wins instead of their sum: full hover with
  // focus at 0.3 gives 0.5.
  const qreal lit = qMax(hoverLevel() * 0.5, showsFocusRing() ? focusLevel() : 0.0);
  const QColor ink = filled_ ? argb(ui::palette::onAccent) : ink_.value_or(argb(ui::palette::textPrimary));
  if (filled_) {
    painter.fillPath(shape, argb(ui::palette::accent));
  } else {
    // With an ink set the outline takes the same hue at alpha 110 of 255; otherwise it is a faint
    // white.
    paintRing(painter, box, radius, 1, ink_ ? QColor(ink.red(), ink.green(), ink.blue(), 110)
                                           : argb(0x33FFFFFF));
  }
  if (lit > 0) {
    QColor overlay = QColor::fromRgba(ring.overlay);
    // Scales the overlay's own alpha, so at full focus it reaches the strength given by the ring
    // style and no more.
    overlay.setAlphaF(overlay.alphaF() * lit);
    painter.fillPath(shape, overlay);
  }
  // The OR sets a bit in the alpha byte, which keeps the ripple at an alpha of 32 or more even if
  // the overlay is fully transparent.
  paintRipple(painter, shape, QColor::fromRgba(ring.overlay | 0x20000000));
  QRectF textBox = box.adjusted(24, 0, -24, 0);
  const QRectF iconBox(textBox.left(), box.center().y() - 10, 20, 20);
  if (busy_) {
    // The spinner is 24 px wide and shares its centre with the 20 px icon it replaces. Drawing the
    // arc 1 px inside makes room for half of the 2 px pen.
    const QRectF ringBox(textBox.left() - 2, box.center().y() - 12, 24, 24);
    QPen pen(ink, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise. An animation value of 90
    // becomes 1440, and the minus sign turns the arc clockwise; the span of 270 degrees leaves a
    // quarter open so the turning can be seen.
    const int start = spin_ ? int(spin_->currentValue().toReal() * 16) : 0;
    painter.drawArc(ringBox.adjusted(1, 1, -1, -1), -start, 270 * 16);
  } else {
    ui::paintIcon(painter, icon_, iconBox, 20, ink);
  }
  textBox.setLeft(textBox.left() + 30);
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text_);
  if (showsFocusRing()) {
    QColor color = QColor::fromRgba(ring.color);
    color.setAlphaF(focusLevel());
    paintRing(painter, box, radius, ring.width, color);
  }
}

// --- GenreLink ----------------------------------------------------------------

GenreLink::GenreLink(const QString &text, QWidget *parent) : TvControl(parent), text_(text) {
  setAccessibleName(text);
  QFont font = roleFont(TextRole::BodyLarge);
  font.setUnderline(true);
  setFont(font);
}

QSize GenreLink::sizeHint() const {
  // The 12 leaves 6 px on each side of the centred text, room for the focus ring.
  return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_)) + 12, 28);
}

void GenreLink::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Ring and colour follow the focus directly, with no fade levels as on the buttons.
  const bool focused = hasFocus();
  if (focused) paintRing(p, rect(), 6, 2, argb(ui::palette::accent));
  p.setPen(focused || isHovered() ? argb(ui::palette::accentLight) : argb(ui::palette::textSecondary));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text_);
}

// --- RatingLabel ----------------------------------------------------------------

RatingLabel::RatingLabel(const QString &rating, bool linked, QWidget *parent)
    : TvControl(parent), text_(rating), linked_(linked) {
  setAccessibleName(rating);
  setFont(roleFont(TextRole::TitleMedium));
  // Without a link the label is plain information: it must not be a stop for the keyboard or
  // remote, and the mouse passes through it.
  if (!linked) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
}

// The 34 is the 26 px before the text, where the star sits, plus 8 px after it.
QSize RatingLabel::sizeHint() const {
  return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_)) + 34, 28);
}

void RatingLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor yellow = argb(ui::palette::accentLight);
  // The star spans x from 2 to 22, which leaves 4 px before the text at 26.
  ui::paintIcon(p, ui::Icon::Star, QRectF(2, (height() - 20) / 2.0, 20, 20), 20, yellow);
  p.setPen(yellow);
  p.setFont(font());
  p.drawText(rect().adjusted(26, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
  if (linked_ && showsFocusRing()) paintRing(p, rect(), 6, 2, argb(ui::palette::accent));
}

// --- DetailsHeader ----------------------------------------------------------------

DetailsHeader::DetailsHeader(HeaderActions actions, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions)) {
  shade_ = new Shade(
      [this] {
        // Both ends are invalid until a colour has been set and then count as the page colour, so
        // the first fade starts from the page. With a channel going from 0.2 to 0.6, a progress of
        // 0.25 gives 0.3.
        const QColor to = shadeTo_.isValid() ? shadeTo_ : argb(ui::palette::background);
        const QColor from = shadeFrom_.isValid() ? shadeFrom_ : argb(ui::palette::background);
        const qreal t = shadeT_;
        return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                                from.greenF() + (to.greenF() - from.greenF()) * t,
                                from.blueF() + (to.blueF() - from.blueF()) * t);
      },
      this);
  shadeAnimation_ = new QVariantAnimation(this);
  shadeAnimation_->setDuration(kShadeMs);
  shadeAnimation_->setStartValue(0.0);
  shadeAnimation_->setEndValue(1.0);
  // Only the shade repaints during the fade; the artwork and the content need no new layout.
  connect(shadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    shadeT_ = v.toReal();
    shade_->update();
  });

  content_ = new QWidget(this);
  auto *row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  posterFrame_ = new PosterFrame(content_);
  row->addWidget(posterFrame_, 0, Qt::AlignBottom);
  row->addSpacing(kPosterGap - 2 * PosterFrame::kPad);

  auto *column = new QWidget(content_);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Beside a taller poster the column sits at the bottom.
  col->addStretch(1);
  auto *title = new TitleText(column);
  title->setObjectName(QStringLiteral("title"));
  // This is the only place that sets title_, and the static casts to TitleText in applyCompact()
  // and apply() rely on it.
  title_ = title;
  col->addWidget(title_);
  col->addSpacing(10);

  metaLine_ = new QWidget(column);
  metaLine_->setObjectName(QStringLiteral("meta-line"));
  metaLayout_ = new WrapLayout(14, 8, metaLine_);
  col->addWidget(metaLine_);
  col->addSpacing(20);

  auto *actionsRow = new QWidget(column);
  actionsRow->setObjectName(QStringLiteral("actions"));
  auto *actionsLayout = new WrapLayout(12, 10, actionsRow);
  // Each button keeps its own copy of the callback, taken at construction, so a later change to
  // actions_ would not reach it. An empty callback is allowed and makes the button do nothing.
  const auto button = [&](const char *key, bool filled, ui::Icon icon, const std::function<void()> &action) {
    auto *b = new ActionButton(filled, icon, actionsRow);
    b->setObjectName(QString::fromLatin1(key));
    connect(b, &ui::TvControl::activated, this, [action] {
      if (action) action();
    });
    actionsLayout->addWidget(b);
    return b;
  };
  // The order here is the order in the row. All seven exist from the start; apply() shows or hides
  // them by state, except play and library, which stay.
  play_ = button("play", true, ui::Icon::PlayArrow, actions_.play);
  startOver_ = button("startover", false, ui::Icon::Refresh, actions_.startOver);
  watched_ = button("watched", false, ui::Icon::Check, actions_.watched);
  seriesWatched_ = button("series-watched", false, ui::Icon::Check, actions_.seriesWatched);
  dismiss_ = button("dismiss", false, ui::Icon::Close, actions_.dismiss);
  library_ = button("library", false, ui::Icon::BookmarkBorder, actions_.library);
  trailer_ = button("trailer", false, ui::Icon::Movie, actions_.trailer);
  col->addWidget(actionsRow);

  descriptionGap_ = gap(16, column);
  col->addWidget(descriptionGap_);
  description_ = new ui::ExpandableText(QString(), 3, column);
  description_->setObjectName(QStringLiteral("description"));
  description_->setMaximumWidth(kDescriptionMaxWidth);
  col->addWidget(description_);

  peopleGap_ = gap(12, column);
  col->addWidget(peopleGap_);
  people_ = new QWidget(column);
  people_->setObjectName(QStringLiteral("people"));
  peopleLayout_ = new WrapLayout(8, 6, people_);
  col->addWidget(people_);

  // The column takes all the width the poster leaves, and the full row when the poster is hidden.
  row->addWidget(column, 1);

  // The content sits outside any layout of the header: when it wants another
  // height (the description opening, a new text), the header follows.
  content_->installEventFilter(this);

  // A child of the header and not of the content, so its fixed place in the corner does not depend
  // on the column.
  backButton_ = new ui::PageBackButton(this);
  backButton_->setObjectName(QStringLiteral("back"));
  connect(backButton_, &ui::TvControl::activated, this, [this] {
    if (actions_.back) actions_.back();
  });
  // Must come after the poster frame and the title exist, since it uses both.
  applyCompact();
}

// The content starts above the lower edge of the artwork and overlaps it by 330 px, or 280 when
// compact.
int DetailsHeader::backdropHeight() const { return compact_ ? 400 : 480; }
int DetailsHeader::topInset() const { return compact_ ? 120 : 150; }

// The artwork sets the least height. In the wide form a content of 400 px gives 150 + 400 = 550,
// while one of 200 px gives 350 and is raised to 480. The lower bound of 1 keeps the width
// positive in a very narrow window.
int DetailsHeader::heightForWidth(int width) const {
  const int margin = int(ui::PvSpace::pageOf(this));
  const int inner = qMax(width - 2 * margin, 1);
  const int contentHeight = content_->layout()->hasHeightForWidth() ? content_->layout()->heightForWidth(inner)
                                                                    : content_->sizeHint().height();
  return qMax(backdropHeight(), topInset() + contentHeight);
}

QSize DetailsHeader::sizeHint() const { return QSize(960, heightForWidth(960)); }

void DetailsHeader::paintEvent(QPaintEvent *) {
  // Under the artwork (and in its place when there is none).
  QPainter(this).fillRect(QRect(0, 0, width(), backdropHeight()), argb(kFlatFill));
}

void DetailsHeader::resizeEvent(QResizeEvent *) {
  // The compact form is settled first, because placeChildren() takes its heights from it.
  if (ui::isCompact(this) != compact_) applyCompact();
  placeChildren();
}

bool DetailsHeader::eventFilter(QObject *watched, QEvent *event) {
  // The content posts this request when something inside it wants another size. The event is
  // watched and passed on, so the content's own layout still handles it.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    placeChildren();
  }
  return QWidget::eventFilter(watched, event);
}

void DetailsHeader::showEvent(QShowEvent *event) {
  // A hidden widget counts as compact; the real width is known once shown.
  if (ui::isCompact(this) != compact_) {
    applyCompact();
    placeChildren();
  }
  QWidget::showEvent(event);
}

// Sets the title again with its own text, which picks the font for the new form. The header's
// height depends on compact_ too, hence the call to updateGeometry().
void DetailsHeader::applyCompact() {
  compact_ = ui::isCompact(this);
  posterFrame_->setVisible(poster_.has_value() && !compact_);
  if (auto *title = static_cast<TitleText *>(title_)) title->set(title->text(), compact_);
  updateGeometry();
}

void DetailsHeader::placeChildren() {
  const int w = width();
  const int margin = int(ui::PvSpace::pageOf(this));
  if (backdrop_) backdrop_->setGeometry(0, 0, w, backdropHeight());
  shade_->setGeometry(0, 0, w, backdropHeight());
  // The poster's shadow room hangs into the margin so the poster itself lines up.
  const int pad = posterFrame_->isVisibleTo(this) ? PosterFrame::kPad : 0;
  // The content begins further left by the shadow room and is wider by the same amount, so its
  // right edge stays put. With a width of 1000, a margin of 40 and a pad of 12 it runs from 28 to
  // 960.
  const int inner = qMax(w - 2 * margin + pad, 1);
  const int contentHeight = content_->layout()->heightForWidth(inner);
  // Stretches the content down to the header's bottom when the header is taller than needed; the
  // stretch at the top of the column takes up the rest.
  content_->setGeometry(margin - pad, topInset(), inner, qMax(contentHeight, height() - topInset()));
  backButton_->move(kBackX, kBackY);
  // Raising in this order leaves the backdrop lowest, then the shade, the content and the back
  // button. It is repeated on each call because a backdrop made later enters on top of its
  // siblings.
  shade_->raise();
  content_->raise();
  backButton_->raise();
}

// Each picture is replaced only when its address differs from the last one, so applying a new
// state with the same artwork neither loads nor fades it again. A missing address and an empty one
// both leave the flat fill.
void DetailsHeader::setArtwork(const std::optional<QString> &background, const std::optional<QString> &poster) {
  if (background != background_) {
    background_ = background;
    if (backdrop_) {
      // Deletion waits for the event loop, so the old picture is hidden at once, and the cleared
      // pointer keeps placeChildren() from touching it.
      backdrop_->hide();
      backdrop_->deleteLater();
      backdrop_ = nullptr;
    }
    if (background && !background->isEmpty()) {
      ui::ArtworkOptions options;
      // Where covering the area means cropping, the top of the picture is kept.
      options.alignment = Qt::AlignTop | Qt::AlignHCenter;
      options.fadeInDuration = std::chrono::milliseconds(kArtworkFadeMs);
      options.memCacheWidth = kBackdropDecodeWidth;
      options.placeholder = [] { return new FlatFill(); };
      options.error = [] { return new FlatFill(); };
      backdrop_ = ui::appImage(*background, ui::ArtworkFit::Cover, options);
      backdrop_->setObjectName(QStringLiteral("backdrop"));
      backdrop_->setParent(this);
      // A child added to a parent that is already visible stays hidden until it is shown.
      backdrop_->show();
    }
  }
  if (poster != poster_) {
    poster_ = poster;
    if (posterArt_) {
      posterArt_->hide();
      posterArt_->deleteLater();
      posterArt_ = nullptr;
    }
    if (poster && !poster->isEmpty()) {
      ui::ArtworkOptions options;
      options.memCacheWidth = kPosterDecodeWidth;
      // Equal to the radius of the frame's own fill, so no corner of the fill shows past the
      // picture.
      options.cornerRadius = 12;
      options.error = [] { return new FlatFill(); };
      posterArt_ = ui::appImage(*poster, ui::ArtworkFit::Cover, options);
      posterArt_->setObjectName(QStringLiteral("poster"));
      posterArt_->setParent(posterFrame_);
      // Placed once, since the frame has a fixed size and no layout.
      posterArt_->setGeometry(PosterFrame::kPad, PosterFrame::kPad, kPosterWidth, kPosterHeight);
      posterArt_->show();
    }
    posterFrame_->setVisible(poster_.has_value() && !poster_->isEmpty() && !compact_);
  }
  // Also needed when the size is unchanged: a new backdrop has no geometry yet and lies above the
  // content until the stacking is restored.
  placeChildren();
}

void DetailsHeader::setShadeColour(const QColor &colour) {
  // The same colour again leaves a running fade alone; apply() passes the colour each time.
  if (colour == shadeTo_) return;
  // From wherever the shade is now.
  const QColor current = shadeTo_.isValid() ? shadeTo_ : argb(ui::palette::background);
  shadeFrom_ = shadeT_ >= 1 ? current : shadeFrom_;
  shadeTo_ = colour;
  shadeT_ = 0;
  // start() has no effect on a running animation, so it is stopped first to make the fade begin at
  // 0.
  shadeAnimation_->stop();
  shadeAnimation_->start();
}

void DetailsHeader::rebuildMetaLine(const HeaderState &state, const AppLocalizations &t) {
  const MetaDetail &meta = state.meta;
  const std::optional<QString> imdb = meta.imdbUrl();
  // The rating becomes a link only if there is an address and it passes the check for openable
  // links; otherwise it is a plain label.
  const bool ratingLinked = imdb && isOpenableLink(*imdb);
  // The year stands in only when the release text is absent.
  const QString release = meta.releaseInfo ? *meta.releaseInfo : meta.year.value_or(QString());
  const QStringList genres = meta.genres.mid(0, kMaxGenres);
  const QList<std::pair<QString, QString>> links = meta.genreLinks();
  // What the row shows; rebuilt only when that changes, so focus stays put.
  const QString runtime = runtimeText(meta.runtime.value_or(QString()), t);
  // The key must contain everything the row shows or links to. A value left out of it could change
  // without the row being rebuilt.
  QStringList key{meta.imdbRating.value_or(QStringLiteral("\x01")), ratingLinked ? *imdb : QString(), release,
                  runtime};
  std::vector<std::optional<ui::CatalogArgs>> genreArgs;
  for (const QString &genre : genres) {
    std::optional<ui::CatalogArgs> args;
    for (const auto &[name, url] : links) {
      if (name == genre) {
        // A genre whose link cannot be read as catalogue arguments gets no arguments here and ends
        // up as plain text.
        args = ui::CatalogArgs::fromDiscoverLink(url, genre);
        if (args) key.append(url);
        break;
      }
    }
    // One entry for each genre, empty or not, because the loop below looks them up by the same
    // index.
    genreArgs.push_back(args);
    // The mark tells a linked genre from the same name as plain text, so a link that appears later
    // changes the key.
    key.append(genre + (args ? QStringLiteral("\x02") : QString()));
  }
  if (key == metaKey_) return;
  metaKey_ = key;
  // From here the old labels go, and any focus on them with them; this is why the comparison comes
  // first.
  metaLayout_->clear();
  const QColor grey = argb(ui::palette::textSecondary);
  const auto text = [&](const QString &value, const char *name) {
    auto *label = new ui::StyledLabel(value, TextRole::BodyLarge, 1, metaLine_);
    label->setObjectName(QString::fromLatin1(name));
    label->setColor(grey);
    metaLayout_->addWidget(label);
  };
  if (meta.imdbRating && !meta.imdbRating->isEmpty()) {
    auto *rating = new RatingLabel(*meta.imdbRating, ratingLinked, metaLine_);
    rating->setObjectName(QStringLiteral("rating"));
    if (ratingLinked) {
      // Copied because the handler runs long after this call, when the state it came from may be
      // gone.
      const QString address = *imdb;
      connect(rating, &ui::TvControl::activated, this, [this, address] {
        if (actions_.rating) actions_.rating(address);
      });
    }
    metaLayout_->addWidget(rating);
  }
  if (!release.isEmpty()) text(release, "release");
  if (!runtime.isEmpty()) text(runtime, "runtime");
  for (qsizetype i = 0; i < genres.size(); ++i) {
    if (genreArgs[size_t(i)]) {
      auto *link = new GenreLink(genres[i], metaLine_);
      link->setObjectName(QStringLiteral("genre-link"));
      QString address;
      for (const auto &[name, url] : links) {
        if (name == genres[i]) address = url;
      }
      const QString genre = genres[i];
      connect(link, &ui::TvControl::activated, this, [this, address, genre] {
        if (actions_.genre) actions_.genre(address, genre);
      });
      metaLayout_->addWidget(link);
    } else {
      text(genres[i], "genre");
    }
  }
  metaLine_->setVisible(metaLayout_->count() > 0);
  // The labels were created under a row that may already be visible, so each has to be shown
  // explicitly.
  for (int i = 0; i < metaLayout_->count(); ++i) metaLayout_->itemAt(i)->widget()->show();
}

void DetailsHeader::rebuildPeople(const QStringList &people) {
  // The comparison includes the order of the names. Equal lists keep the existing chips and with
  // them the focus.
  if (people == peopleKey_) return;
  peopleKey_ = people;
  peopleLayout_->clear();
  for (const QString &name : people) {
    auto *chip = new ui::TvChip(name, people_);
    chip->setObjectName(QStringLiteral("person"));
    // The name is captured by value; the loop variable refers into a list that does not outlive
    // the call for certain.
    connect(chip, &ui::TvControl::activated, this, [this, name] {
      if (actions_.person) actions_.person(name);
    });
    peopleLayout_->addWidget(chip);
    chip->show();
  }
  peopleGap_->setVisible(!people.isEmpty());
  people_->setVisible(!people.isEmpty());
}

// May be called for each change of state, however small: artwork, shade, facts and people compare
// with what they hold before doing work. Texts come from t on every call, so a change of language
// reaches the buttons the same way.
void DetailsHeader::apply(const HeaderState &state, const AppLocalizations &t) {
  const MetaDetail &meta = state.meta;
  setArtwork(meta.background, meta.poster);
  // Without an ambient colour the shade fades to the page colour and not to black.
  setShadeColour(state.ambient.value_or(argb(ui::palette::background)));
  static_cast<TitleText *>(title_)->set(state.title, compact_);
  rebuildMetaLine(state, t);

  // The text goes in before the busy flag, so when the work ends setBusy() restores the current
  // label as the accessible name.
  play_->setText(state.playLabel);
  play_->setBusy(state.panelBusy, t.askingAddons());

  startOver_->setVisible(state.showStartOver);
  startOver_->setText(t.startOver());

  // The film button and the series button exclude each other; one of them is visible at any time.
  watched_->setVisible(!state.isSeries);
  watched_->setText(state.filmWatched ? t.markUnwatched() : t.markWatched());
  watched_->setIcon(state.filmWatched ? ui::Icon::CheckCircle : ui::Icon::Check);
  // The empty value matters: it takes the green away again once the film is marked unwatched.
  watched_->setInk(state.filmWatched ? std::optional<QColor>(argb(kWatchedGreen)) : std::nullopt);

  seriesWatched_->setVisible(state.isSeries);
  seriesWatched_->setText(state.seriesAllWatched ? t.markSeriesUnwatched() : t.markSeriesWatched());
  seriesWatched_->setIcon(state.seriesAllWatched ? ui::Icon::CheckCircle : ui::Icon::Check);
  seriesWatched_->setInk(state.seriesAllWatched ? std::optional<QColor>(argb(kWatchedGreen)) : std::nullopt);
  // A series with nothing released keeps the button in the row, dimmed and out of use.
  seriesWatched_->setEnabled(state.seriesHasReleased);

  dismiss_->setVisible(state.showDismiss);
  dismiss_->setText(t.removeFromCw());

  library_->setText(state.inLibrary ? t.inLibrary() : t.addToLibrary());
  library_->setIcon(state.inLibrary ? ui::Icon::Bookmark : ui::Icon::BookmarkBorder);
  library_->setInk(state.inLibrary ? std::optional<QColor>(argb(ui::palette::accent)) : std::nullopt);

  trailer_->setVisible(!meta.trailerUrls.isEmpty());
  trailer_->setText(t.trailer());
  // While the trailer is being opened the button stays visible but cannot be pressed again.
  trailer_->setEnabled(!state.trailerBusy);

  const bool hasDescription = meta.description && !meta.description->isEmpty();
  descriptionGap_->setVisible(hasDescription);
  description_->setVisible(hasDescription);
  // An unchanged description is not set again, so a state change elsewhere leaves the text widget
  // alone.
  if (description_->text() != meta.description.value_or(QString())) {
    description_->setText(meta.description.value_or(QString()));
  }

  rebuildPeople(peopleOf(meta));
  updateGeometry();
  // Placed at once, because new content may need other positions even when the header keeps its
  // size and gets no resize event.
  placeChildren();
}

}  // namespace tavro::details
