/*
 * Paints a featured title as a wide banner: a shaded picture, a title or logo, a line of facts, a
 * description and two buttons. A new preview goes through build(), which recreates the artwork,
 * then refreshTexts(), which sets the button labels, and then relayout(), which computes the boxes
 * that painting reads. The picture takes a separate path: once the artwork has loaded, or the size
 * changes, compose() has a worker scale and shade it, and painting shows a plain shaded fill until
 * the first result arrives. A generation counter shared by build() and compose() discards results
 * that have been overtaken.
 */
#include "ui/widgets/hero_banner.h"

#include "async/guard.h"
#include "async/worker.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/services.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/theme/blur.h"
#include "ui/theme/space.h"
#include "ui/widgets/queued_artwork.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavro::ui {

namespace {

constexpr QRgb kGold = 0xFFF2C14E;
constexpr QRgb kOnGold = 0xFF1C1403;
constexpr QRgb kOutline = 0x33FFFFFF;      // faint outline of the details button
constexpr QRgb kOutlinedFill = 0x59000000;  // its translucent dark fill
constexpr QRgb kShadow = 0x8C000000;       // under the title
constexpr qreal kShadowSigma = 8;
constexpr QPointF kShadowOffset{0, 3};
constexpr qreal kTitleWidth = 640;
constexpr qreal kDescriptionWidth = 560;
constexpr QSizeF kLogoBox{400, 110};
constexpr qreal kMetaSpacing = 14, kMetaRunSpacing = 6;
constexpr qreal kButtonSpacing = 12, kButtonRunSpacing = 10;
constexpr qreal kStar = 18;
const QString kDot = QStringLiteral(" \u00B7 ");

// Positions of boxes laid out left to right, wrapping at `maxWidth`.
struct Flow {
  std::vector<QPointF> positions;
  qreal height = 0;
};
// Here `run` is the height of the current row. With boxes of 180x54 and 120x54, a spacing of 12
// and a run spacing of 10, a width of 300 is too small because 192 + 120 = 312; the second box
// goes to (0, 64) and the total height is 118.
Flow flow(const std::vector<QSizeF> &sizes, qreal maxWidth, qreal spacing, qreal runSpacing) {
  Flow out;
  qreal x = 0, y = 0, run = 0;
  for (const QSizeF &s : sizes) {
    // The test for x > 0 lets a box wider than the whole line stay at the start of its row instead
    // of leaving an empty row above it.
    if (x > 0 && x + s.width() > maxWidth) {
      y += run + runSpacing;
      x = 0;
      run = 0;
    }
    out.positions.emplace_back(x, y);
    x += s.width() + spacing;
    run = std::max(run, s.height());
  }
  out.height = sizes.empty() ? 0 : y + run;
  return out;
}

// One colour at varying opacity, so the gradients built from it change in strength but not in hue.
QColor pageShade(int alpha) { return QColor(6, 7, 11, alpha); }

TextStyle titleStyle(bool compact) {
  TextStyle style = TavroTheme::current().text(compact ? TextRole::DisplayMedium : TextRole::DisplayLarge);
  style.font.setStyleName(QStringLiteral("ExtraBold"));
  style.font.setWeight(QFont::ExtraBold);
  return style;
}

}  // namespace

// ---------------------------------------------------------------- HeroButton

HeroButton::HeroButton(bool filled, Icon icon, qreal iconSize, qreal fontSize, QSizeF padding, QWidget *parent)
    : TvControl(parent), filled_(filled), icon_(icon), iconSize_(iconSize), padding_(padding) {
  font_ = TavroTheme::current().text(TextRole::LabelLarge).font;
  setPixelSizeF(font_, fontSize);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void HeroButton::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  // The label is painted by hand, so assistive technology learns it from here.
  setAccessibleName(text);
  updateGeometry();
  update();
}

void HeroButton::setPadding(QSizeF padding) {
  if (padding == padding_) return;
  padding_ = padding;
  updateGeometry();
  update();
}

QSize HeroButton::sizeHint() const {
  const QFontMetricsF metrics(font_);
  // The 8 is the gap between icon and label. paintEvent() repeats this sum to centre the content,
  // so both must change together.
  const qreal content = iconSize_ + 8 + metrics.horizontalAdvance(text_);
  const qreal inner = std::max(iconSize_, metrics.height());
  return QSize(qCeil(content + 2 * padding_.width()), qCeil(inner + 2 * padding_.height()));
}

// Layers go from back to front: fill, hover tint, focus overlay, ripple, outline, focus ring, then
// icon and label. The content comes last so that no tint dulls it.
void HeroButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  const RingStyle ring = filled_ ? TavroTheme::filledRing : TavroTheme::outlinedRing;
  if (filled_) {
    painter.fillPath(shape, argb(kGold));
  } else {
    painter.fillPath(shape, argb(kOutlinedFill));
  }
  if (hoverLevel() > 0) {
    QColor hover = filled_ ? QColor(255, 255, 255) : QColor(255, 255, 255);
    hover.setAlphaF(static_cast<float>(0.08 * hoverLevel()));
    painter.fillPath(shape, hover);
  }
  const qreal focus = showsFocusRing() ? focusLevel() : 0.0;
  if (focus > 0) {
    QColor overlay = argb(ring.overlay);
    // Scales the overlay's own alpha instead of replacing it, so full focus gives exactly the ring
    // style's strength.
    overlay.setAlphaF(overlay.alphaF() * static_cast<float>(focus));
    painter.fillPath(shape, overlay);
  }
  paintRipple(painter, shape, filled_ ? QColor(0, 0, 0, 0x30) : QColor(255, 255, 255, 0x30));
  // The outline fades out as the focus ring fades in: at a focus level of 0.25 the line keeps 0.75
  // of its alpha while the ring has 0.25. At full focus only the ring remains.
  if (!filled_ && focus < 1) {
    QColor line = argb(kOutline);
    line.setAlphaF(line.alphaF() * static_cast<float>(1 - focus));
    paintRing(painter, box, radius, 1, line);
  }
  if (focus > 0) {
    QColor ringColour = argb(ring.color);
    ringColour.setAlphaF(static_cast<float>(focus));
    paintRing(painter, box, radius, ring.width, ringColour);
  }
  const QColor ink = filled_ ? argb(kOnGold) : argb(palette::textPrimary);
  const QFontMetricsF metrics(font_);
  const qreal contentWidth = iconSize_ + 8 + metrics.horizontalAdvance(text_);
  const qreal left = (box.width() - contentWidth) / 2;
  paintIcon(painter, icon_, QRectF(left, (box.height() - iconSize_) / 2, iconSize_, iconSize_), iconSize_, ink);
  painter.setFont(font_);
  painter.setPen(ink);
  // The rectangle is as wide as the whole button, more than the label needs, so rounding in the
  // text width cannot clip its last letter.
  painter.drawText(QRectF(left + iconSize_ + 8, 0, box.width(), box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text_);
}

// ---------------------------------------------------------------- HeroBanner

QImage HeroBanner::composeBackdrop(const QImage &image, const QSize &device) {
  // Works on its arguments alone and on QImage, not QPixmap, which lets compose() run it on a
  // worker thread. A null image yields the shaded fill used as a placeholder. The format has no
  // alpha because the result covers the whole banner.
  QImage out(device, QImage::Format_RGB32);
  out.fill(argb(kDarkFill));
  if (device.isEmpty()) return out;
  QPainter painter(&out);
  const qreal w = device.width(), h = device.height();
  if (!image.isNull()) {
    // Cover, aligned to the top centre.
    const qreal scale = std::max(w / image.width(), h / image.height());
    // The larger of the two ratios fills both sides. A 1280x720 image on a 1200x600 device gets
    // max(0.9375, 0.833) = 0.9375 and is drawn at 1200x675; the 75 rows too many fall off the
    // bottom, since the top is pinned to 0.
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF((w - drawn.width()) / 2, 0), drawn), image);
  }
  // From the left: the page background behind the texts.
  QLinearGradient across(0, 0, w, 0);
  // Nearly opaque at the left edge, about half at 45 % of the width and gone from 80 % on, so the
  // right side of the picture keeps its own brightness.
  across.setColorAt(0, pageShade(0xF2));
  across.setColorAt(0.45, pageShade(0x80));
  across.setColorAt(0.8, pageShade(0));
  across.setColorAt(1, pageShade(0));
  painter.fillRect(QRectF(0, 0, w, h), across);
  // From the top down into the page.
  QLinearGradient down(0, 0, 0, h);
  down.setColorAt(0, pageShade(0));
  down.setColorAt(0.45, pageShade(0));
  down.setColorAt(0.72, pageShade(0x20));
  // Fully opaque at the lower edge, so the picture runs out into plain shade without a visible
  // border.
  down.setColorAt(1, pageShade(0xFF));
  painter.fillRect(QRectF(0, 0, w, h), down);
  // The vignette: centre (-0.2, -0.15) in alignment units, radius 1.15 of the
  // shorter side.
  const qreal radius = 1.15 * std::min(w, h);
  // Alignment units run from -1 to 1, so -0.2 becomes (1 - 0.2) / 2 = 0.4 of the width and -0.15
  // becomes 0.425 of the height. On 1200x600 the radius is 690, and darkening starts 0.55 * 690,
  // about 380 px, from the centre.
  QRadialGradient vignette(QPointF(0.4 * w, 0.425 * h), radius);
  vignette.setColorAt(0, QColor(0, 0, 0, 0));
  vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
  vignette.setColorAt(1, QColor(0, 0, 0, 0x59));
  painter.fillRect(QRectF(0, 0, w, h), vignette);
  return out;
}

HeroBanner::HeroBanner(MetaPreview preview, std::function<void()> onOpen, LibraryService *library, QWidget *parent)
    : QWidget(parent), preview_(std::move(preview)), onOpen_(std::move(onOpen)),
      library_(library ? library : &Services::library()), fade_(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Qt does not clear the area before painting, so paintEvent() has to cover every pixel itself;
  // the fill or the picture does so.
  setAttribute(Qt::WA_OpaquePaintEvent);
  main_ = new HeroButton(true, Icon::PlayArrow, 24, 15.5, QSizeF(26, 16), this);
  details_ = new HeroButton(false, Icon::Info, 20, TavroTheme::current().text(TextRole::LabelLarge).size,
                            QSizeF(22, 16), this);
  connect(main_, &TvControl::activated, this, [this] {
    if (onOpen_) onOpen_();
  });
  connect(details_, &TvControl::activated, this, [this] {
    if (onOpen_) onOpen_();
  });
  // Focus given to the banner lands on the main button.
  setFocusProxy(main_);
  fade_->setDuration(kFadeMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // The main label is read from the watch summary whenever the library changes.
  connect(library_, &LibraryService::changed, this, &HeroBanner::refreshTexts);
  // Must be known before build(), because the fixed height, the paddings and the choice between
  // logo and title depend on it.
  compact_ = isCompact(this);
  setFixedHeight(compact_ ? kCompactHeight : kHeight);
  build();
}

HeroBanner::~HeroBanner() = default;

void HeroBanner::setPreview(MetaPreview preview) {
  preview_ = std::move(preview);
  build();
}

QString HeroBanner::titleText() const {
  // A missing or empty name falls back to the id, so there is still something to paint and to
  // announce.
  return preview_.name && !preview_.name->isEmpty() ? *preview_.name : preview_.id;
}

// Compact banners use the text title even when a logo exists.
bool HeroBanner::showsLogo() const { return logo_ && !compact_ && !logoFailed_; }

std::optional<QString> HeroBanner::backdropUrl() const {
  // The wide background is preferred and the poster is the substitute; an empty string counts as
  // missing. With neither, the banner stays on the shaded fill.
  if (preview_.background && !preview_.background->isEmpty()) return preview_.background;
  if (preview_.poster && !preview_.poster->isEmpty()) return preview_.poster;
  return std::nullopt;
}

QStringList HeroBanner::metaTexts() const {
  QStringList out;
  for (const MetaItem &item : meta_) out << item.text;
  return out;
}

bool HeroBanner::showsDescription() const {
  return !compact_ && preview_.description && !preview_.description->isEmpty();
}

void HeroBanner::build() {
  // Makes a composite still being made for the previous preview stale, so the old picture cannot
  // appear under the new title.
  ++composeGeneration_;
  // A null composite also makes compose() treat the next picture as the first one and fade it in.
  imageComposite_ = QPixmap();
  imageCompositeFor_ = QSize();
  fade_->stop();
  delete backdrop_;
  backdrop_ = nullptr;
  delete logo_;
  logo_ = nullptr;
  logoFailed_ = false;
  if (const auto url = backdropUrl()) {
    ArtworkOptions options;
    options.alignment = Qt::AlignTop | Qt::AlignHCenter;
    options.fadeInDuration = std::chrono::milliseconds(kFadeMs);
    options.memCacheWidth = kDecodeWidth;
    backdrop_ = new QueuedArtwork(*url, ArtworkFit::Cover, std::move(options), this);
    backdrop_->setEmbedded(true);
    backdrop_->setGeometry(rect());
    // Keeps the artwork below the buttons, which were created earlier and would otherwise lie
    // under it.
    backdrop_->lower();
    backdrop_->show();
    connect(backdrop_, &QueuedArtwork::phaseChanged, this, [this](QueuedArtwork::Phase phase) {
      if (phase == QueuedArtwork::Phase::Loaded) compose();
    });
  }
  if (preview_.logo && !preview_.logo->isEmpty()) {
    ArtworkOptions options;
    options.alignment = Qt::AlignBottom | Qt::AlignLeft;
    // Gets no geometry here: the refreshTexts() call at the end of build() reaches relayout(),
    // which places and shows it or hides it.
    logo_ = new QueuedArtwork(*preview_.logo, ArtworkFit::Contain, std::move(options), this);
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(logo_, &QueuedArtwork::phaseChanged, this, [this](QueuedArtwork::Phase phase) {
      // The flag makes a repeated failure report do nothing, so the switch to the text title
      // happens once per logo.
      if (phase != QueuedArtwork::Phase::Failed || logoFailed_) return;
      // The name takes the logo's place.
      logoFailed_ = true;
      relayout();
    });
  }
  refreshTexts();
}

void HeroBanner::refreshTexts() {
  // Without a localization scope above the banner the labels stay as they are; showEvent() and a
  // change of parent try again.
  if (LocalizationScope::find(this)) {
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::optional<WatchSummary> summary = library_->summaryOf(preview_.id);
    // Watched wins over progress: a finished title that has been started again, say at a fraction
    // of 0.3, still offers to watch again.
    if (summary && summary->watched) {
      main_->setText(t.watchAgain());
    } else if (summary && summary->fraction > 0) {
      main_->setText(t.resume());
    } else {
      main_->setText(t.watchNow());
    }
    details_->setText(t.detailsBtn());
  }
  // The painted texts, for assistive technology.
  setAccessibleName(titleText());
  setAccessibleDescription(preview_.description.value_or(QString()));
  // Needed even when only a label changed, since the buttons are placed by hand from their size
  // hints.
  relayout();
}

// Here `y` is the top edge of what has been placed so far and moves upwards. In a wide banner 500
// high with one row of buttons 54 high, the buttons start at 500 - 44 - 54 = 402 and the next
// block ends at 384. A second row of buttons or a longer description therefore pushes the title
// up, while the lower margin stays fixed.
void HeroBanner::relayout() {
  const qreal page = PvSpace::pageOf(this);
  const qreal contentWidth = std::max<qreal>(0, width() - 2 * page);
  const qreal bottom = compact_ ? 26 : 44;
  // Paddings go first because the size hints read below include them.
  main_->setPadding(compact_ ? QSizeF(20, 13) : QSizeF(26, 16));
  details_->setPadding(compact_ ? QSizeF(16, 13) : QSizeF(22, 16));

  // Bottom up: buttons, description, meta line, title.
  const std::vector<QSizeF> buttons{QSizeF(main_->sizeHint()), QSizeF(details_->sizeHint())};
  const Flow buttonFlow = flow(buttons, contentWidth, kButtonSpacing, kButtonRunSpacing);
  qreal y = height() - bottom - buttonFlow.height;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    HeroButton *button = i == 0 ? main_ : details_;
    button->setGeometry(QRectF(QPointF(page, y) + buttonFlow.positions[i], buttons[i]).toRect());
  }
  y -= 18;

  // An empty box tells paintEvent() that there is no description to draw.
  descriptionBox_ = QRectF();
  if (showsDescription()) {
    TextStyle style = TavroTheme::current().text(TextRole::BodyLarge);
    style.color = argb(palette::textSecondary);
    description_ = StyledText(*preview_.description, style, 3);
    const qreal w = std::min(kDescriptionWidth, contentWidth);
    const qreal h = description_.heightForWidth(w);
    y -= h;
    descriptionBox_ = QRectF(page, y, w, h);
    y -= 12;
  }

  // The order is rating, release info, genres, and missing values leave no gap. The second field
  // marks the rating, which gets a star and its own colour.
  meta_.clear();
  if (preview_.imdbRating && !preview_.imdbRating->isEmpty()) meta_.push_back({*preview_.imdbRating, true, {}});
  if (preview_.releaseInfo && !preview_.releaseInfo->isEmpty()) meta_.push_back({*preview_.releaseInfo, false, {}});
  if (!preview_.genres.isEmpty()) {
    meta_.push_back({QStringList(preview_.genres.mid(0, compact_ ? 2 : 3)).join(kDot), false, {}});
  }
  const TextStyle &metaStyle = TavroTheme::current().text(TextRole::TitleMedium);
  const QFontMetricsF metrics(metaStyle.font);
  std::vector<QSizeF> metaSizes;
  for (const MetaItem &item : meta_) {
    const qreal textWidth = metrics.horizontalAdvance(item.text);
    // Room for the star and a gap of 4 before the text; paintMeta() shifts the text by the same
    // amount.
    metaSizes.emplace_back(item.rating ? kStar + 4 + textWidth : textWidth, std::max(kStar, metrics.height()));
  }
  const Flow metaFlow = flow(metaSizes, contentWidth, kMetaSpacing, kMetaRunSpacing);
  y -= metaFlow.height;
  for (std::size_t i = 0; i < meta_.size(); ++i) meta_[i].box = QRectF(QPointF(page, y) + metaFlow.positions[i], metaSizes[i]);
  y -= 12;

  // The title or its width may have changed, so the cached shadow is dropped and paintTitle()
  // makes a new one when next needed.
  titleShadow_ = QImage();
  if (showsLogo()) {
    const QSizeF box(std::min(kLogoBox.width(), contentWidth), kLogoBox.height());
    y -= box.height();
    logo_->setGeometry(QRectF(QPointF(page, y), box).toRect());
    logo_->show();
    // With the logo in place, an empty box makes paintTitle() draw nothing.
    titleBox_ = QRectF();
  } else {
    if (logo_) logo_->hide();
    // A failed logo gives way to the largest title style.
    title_ = StyledText(titleText(), titleStyle(compact_ && !logoFailed_), 2);
    const qreal w = std::min(kTitleWidth, contentWidth);
    const qreal h = title_.heightForWidth(w);
    y -= h;
    titleBox_ = QRectF(page, y, w, h);
  }
  update();
}

void HeroBanner::compose() {
  // Also reached from resizeEvent(), where the artwork may be absent or still loading; its Loaded
  // phase calls here again.
  if (!backdrop_ || backdrop_->phase() != QueuedArtwork::Phase::Loaded || size().isEmpty()) return;
  // The newest request wins: if a resize starts generation 5 while 4 is still on the worker, the
  // result of 4 is dropped on return.
  const int generation = ++composeGeneration_;
  const QImage image = backdrop_->image();
  const qreal dpr = devicePixelRatioF();
  const QSize device = (QSizeF(size()) * dpr).toSize();
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. Captures would live in `run` itself, which is gone once compose() returns.
  auto run = [](HeroBanner *self, int generation, QImage image, QSize device, qreal dpr) -> Future<void> {
    auto guard = guardOf(self);
    // Started outside the await: GCC 12 destroys a closure made inside a
    // co_await expression twice, and with it the copy of the image it holds.
    Future<QImage> composing = runOnWorker([image, device] { return composeBackdrop(image, device); });
    QImage composed = co_await guard(std::move(composing));
    if (generation != self->composeGeneration_) co_return;
    // Only the first picture of a preview fades in; a composite made after a resize replaces the
    // old one directly, without flashing back to the fill.
    const bool first = self->imageComposite_.isNull();
    self->imageComposite_ = QPixmap::fromImage(std::move(composed));
    self->imageComposite_.setDevicePixelRatio(dpr);
    // Lets paintEvent() tell an exact fit from a composite made for another size.
    self->imageCompositeFor_ = device;
    if (first) self->fade_->start();
    self->update();
    emit self->backdropComposed();
  };
  run(this, generation, image, device, dpr);
}

void HeroBanner::ensureFillComposite() {
  const qreal dpr = devicePixelRatioF();
  const QSize device = (QSizeF(size()) * dpr).toSize();
  // Composed once per device size, here in the paint path itself, so there is something to show
  // from the first paint.
  if (fillComposite_.size() == device && !fillComposite_.isNull()) return;
  fillComposite_ = QPixmap::fromImage(composeBackdrop({}, device));
  fillComposite_.setDevicePixelRatio(dpr);
}

void HeroBanner::paintTitle(QPainter &painter) {
  if (titleBox_.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // Three sigmas, 24 px, on each side give the blur room to run out before the edge of the image.
  const int margin = qCeil(3 * kShadowSigma);
  if (titleShadow_.isNull()) {
    // The soft shadow: the title's own shape, blurred and darkened, made once.
    QImage shape((titleBox_.size() + QSizeF(2 * margin, 2 * margin)).toSize() * dpr,
                 QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(dpr);
    shape.fill(Qt::transparent);
    {
      QPainter p(&shape);
      // A separate copy takes the shadow colour, which leaves the colour of title_ untouched.
      StyledText shade(title_.text(), title_.style(), 2);
      shade.setColor(argb(kShadow));
      shade.paint(p, QPointF(margin, margin), titleBox_.width());
    }
    // The image is in device pixels, so the sigma grows with the ratio: 8 becomes 16 at a ratio of
    // 2.
    blurImage(shape, kShadowSigma * dpr);
    titleShadow_ = std::move(shape);
  }
  // Subtracting the margin lines the blurred shape up with the title; the offset then moves it 3
  // px down.
  painter.drawImage(titleBox_.topLeft() + kShadowOffset - QPointF(margin, margin), titleShadow_);
  title_.paint(painter, titleBox_.topLeft(), titleBox_.width());
}

void HeroBanner::paintMeta(QPainter &painter) {
  const TextStyle &style = TavroTheme::current().text(TextRole::TitleMedium);
  painter.setFont(style.font);
  for (const MetaItem &item : meta_) {
    QRectF box = item.box;
    if (item.rating) {
      paintIcon(painter, Icon::Star, QRectF(box.left(), box.center().y() - kStar / 2, kStar, kStar), kStar,
                argb(kGold));
      box.setLeft(box.left() + kStar + 4);
      painter.setPen(argb(palette::accentLight));
    } else {
      painter.setPen(argb(palette::textSecondary));
    }
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, item.text);
  }
}

void HeroBanner::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  ensureFillComposite();
  const QRectF all(QPointF(0, 0), QSizeF(size()));
  // A fade that is not running counts as finished; its current value could otherwise be 0 and hide
  // the picture.
  const qreal fade = fade_->state() == QAbstractAnimation::Running ? fade_->currentValue().toReal() : 1.0;
  // The fill is needed underneath only while the picture is missing or partly transparent.
  if (imageComposite_.isNull() || fade < 1) painter.drawPixmap(0, 0, fillComposite_);
  if (!imageComposite_.isNull()) {
    painter.setOpacity(fade);
    const QSize device = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (imageCompositeFor_ == device) {
      painter.drawPixmap(0, 0, imageComposite_);
    } else {
      // A resize waits for its own composite; meanwhile the last one stretches.
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawPixmap(all, imageComposite_, QRectF(QPointF(0, 0), QSizeF(imageComposite_.size())));
    }
    // Texts painted after this must not take part in the fade.
    painter.setOpacity(1);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  paintTitle(painter);
  paintMeta(painter);
  if (!descriptionBox_.isEmpty()) description_.paint(painter, descriptionBox_.topLeft(), descriptionBox_.width());
}

// Compactness follows the window's width.
void HeroBanner::updateCompact() {
  const bool compact = isCompact(this);
  // Setting the fixed height can bring on another resize event, which calls this again; storing
  // the new value first makes that inner call return here.
  if (compact == compact_) return;
  compact_ = compact;
  setFixedHeight(compact_ ? kCompactHeight : kHeight);
}

void HeroBanner::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Compactness comes first because relayout() reads it. compose() then starts a picture for the
  // new size while painting stretches the old one.
  updateCompact();
  if (backdrop_) backdrop_->setGeometry(rect());
  relayout();
  compose();
}

void HeroBanner::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  updateCompact();
  // Texts too: the banner may have been built before it reached its window's
  // localization scope.
  refreshTexts();
}

bool HeroBanner::event(QEvent *event) {
  // A change of parent can bring the banner under another localization scope, so the labels are
  // read again just as after a change of language.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refreshTexts();
  return QWidget::event(event);
}

// The width of 1200 is just a preference, since the policy expands sideways; the height is the
// fixed one of the present mode.
QSize HeroBanner::sizeHint() const { return QSize(1200, compact_ ? kCompactHeight : kHeight); }

QSize HeroBanner::minimumSizeHint() const { return QSize(0, compact_ ? kCompactHeight : kHeight); }

}  // namespace tavro::ui
