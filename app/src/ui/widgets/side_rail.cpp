/*
 * Builds the navigation rail and the round back button, and routes directional focus between the
 * rail and the page. Activating a button only emits the rail's signal; the highlight moves when
 * setCurrentPath is called with the new path. Each rail registers itself in TvAnchors::railFocus,
 * which contentAreaEdge calls when Left has no neighbour, while onEdge sends Right back through
 * the page-entry anchor or the focusContent callback. Labels come from a LocalizationScope found
 * from the widget, so they are looked up again on show.
 */
#include "ui/widgets/side_rail.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "l10n/l10n.h"
#include "ui/theme/alpha.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/overlay/tooltip_layer.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/tavro_mark.h"

namespace tavro::ui {

namespace {

// The brand mark on a box with radius 9 and a soft gold glow.
class MarkBox : public QWidget {
 public:
  // The widget is 40 + 2 * 18 = 76 px wide, exactly the rail's width, so the glow has room inside
  // the widget's own clip.
  explicit MarkBox(QWidget *parent = nullptr) : QWidget(parent) {
    setFixedSize(40 + 2 * glow, 40 + 2 * glow);
    setToolTip(QStringLiteral("Tavro"));
  }
  static constexpr int glow = 18;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    const QRectF box(glow, glow, 40, 40);
    ShadowCache::paint(painter, box, ShadowSpec{9, 18, 0x33F2C14E, {}});
    // The mark is painted from the origin, so the origin moves to the box's corner first.
    painter.translate(box.topLeft());
    TavroMark::paint(painter, 40);
  }
};

}  // namespace

// Built on the first call and kept, so references to the entries stay valid. The paths are also
// the keys that railLabel compares.
const std::vector<RailDestination> &railDestinations() {
  static const std::vector<RailDestination> all = {
      {QStringLiteral("/"), Icon::Explore, Icon::Explore},
      {QStringLiteral("/search"), Icon::Search, Icon::Search},
      {QStringLiteral("/discover"), Icon::TravelExplore, Icon::TravelExplore},
      {QStringLiteral("/library"), Icon::BookmarkBorder, Icon::Bookmark},
      {QStringLiteral("/addons"), Icon::Extension, Icon::Extension},
      {QStringLiteral("/settings"), Icon::Tune, Icon::Tune},
  };
  return all;
}

// Any path without a branch gets the settings label, so a new destination needs its own branch
// here.
QString railLabel(const AppLocalizations &t, const RailDestination &destination) {
  const QString &path = destination.path;
  if (path == QLatin1String("/")) {
    return t.navHome();
  }
  if (path == QLatin1String("/search")) {
    return t.navSearch();
  }
  if (path == QLatin1String("/discover")) {
    return t.navDiscover();
  }
  if (path == QLatin1String("/library")) {
    return t.library();
  }
  if (path == QLatin1String("/addons")) {
    return t.addons();
  }
  return t.settings();
}

// "/" must match exactly because other absolute paths begin with it too: "/library/42" selects
// "/library" but not "/".
bool isRailSelected(const QString &destinationPath, const QString &currentPath) {
  return currentPath == destinationPath ||
         (destinationPath != QLatin1String("/") && currentPath.startsWith(destinationPath));
}

RailButton::RailButton(const RailDestination &destination, QWidget *parent)
    : TvControl(parent), destination_(destination) {
  setFixedSize(side, side);
}

// Repaints only on a real change, so setCurrentPath can call it on the whole row cheaply.
void RailButton::setSelected(bool selected) {
  if (selected != selected_) {
    selected_ = selected;
    update();
  }
}

void RailButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 14, 14);
  // Focus counts only while the ring may show; otherwise hover alone lights the button.
  const qreal focus = showsFocusRing() ? focusLevel() : 0.0;
  const qreal lit = qMax(hoverLevel(), focus);
  if (selected_) {
    painter.fillPath(shape, QColor::fromRgba(0x26F2C14E));
  } else if (lit > 0) {
    painter.fillPath(shape, mixColours(0x0012161F, palette::surface, lit));
  }
  paintRipple(painter, shape, QColor::fromRgba(0x1FF2C14E));
  if (focus > 0) {
    // On a selected button the ring starts from the same translucent gold as its resting outline;
    // on others it starts with zero alpha, so it fades in from nothing.
    paintRing(painter, box, 14, 2, mixColours(selected_ ? 0x59F2C14E : 0x00F2C14E, palette::accent, focus));
  } else if (selected_) {
    paintRing(painter, box, 14, 1, QColor::fromRgba(0x59F2C14E));
  }
  // The icon colour does not blend: it switches once the fade has passed one half.
  const bool on = selected_ || lit > 0.5;
  paintIcon(painter, selected_ ? destination_.selectedIcon : destination_.icon,
            QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22), 22,
            argb(on ? palette::accentLight : palette::textTertiary));
}

// The edge lambda captures this before the members below exist, so the base must not run it until
// construction is done.
SideRail::SideRail(std::function<QString()> location, std::function<bool()> focusContent, QWidget *parent)
    : FocusGroup([this](TraversalDirection d) { return onEdge(d); }, 0, parent),
      location_(std::move(location)),
      focusContent_(std::move(focusContent)) {
  setFixedWidth(railWidth);
  auto *column = new QVBoxLayout(this);
  // The glow margin is part of the mark's widget, so it is taken off both distances: the margin
  // becomes 0 and the spacing 8, leaving the visible mark 18 px from the top and 26 px above the
  // first button.
  column->setContentsMargins(0, 18 - MarkBox::glow, 0, 0);
  column->setSpacing(0);
  markBox_ = new MarkBox;
  column->addWidget(markBox_, 0, Qt::AlignHCenter);
  column->addSpacing(26 - MarkBox::glow);
  for (const RailDestination &destination : railDestinations()) {
    auto *button = new RailButton(destination);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    buttons_.push_back(button);
    connect(button, &TvControl::activated, this, [this, path = destination.path] { emit selected(path); });
    // The tooltip sits beside the button, clear of the rail, its bottom 14 px
    // below the button's centre.
    TooltipLayer::setPlacement(button, [](const QWidget *target, const QSize &box) {
      // Window coordinates: x is fixed at 82, which is 6 px past the 76 px rail when the rail
      // stands at the window's left edge.
      const QPoint centre = target->mapTo(target->window(), target->rect().center());
      return QPoint(74 + 8, centre.y() + 14 - box.height());
    });
  }
  column->addStretch(1);
  // The rail is passed as owner so that the destructor can withdraw this registration and no
  // other.
  TvAnchors::railFocus.set(this, [this] { focusSelected(); });
  retranslate();
}

SideRail::~SideRail() { TvAnchors::railFocus.clearIfOwned(this); }

// The path is stored even if no button matches, since focusSelected reads it later.
void SideRail::setCurrentPath(const QString &path) {
  currentPath_ = path;
  for (RailButton *button : buttons_) {
    button->setSelected(isRailSelected(button->destination().path, path));
  }
}

// Compares whole paths, unlike isRailSelected, so "/library/42" finds no button here.
RailButton *SideRail::buttonFor(const QString &path) const {
  for (RailButton *button : buttons_) {
    if (button->destination().path == path) {
      return button;
    }
  }
  return nullptr;
}

void SideRail::focusSelected() {
  if (!isVisible() || !TvAnchors::isCurrentPage(this)) {
    return;
  }
  RailButton *button = buttonFor(currentPath_);
  if (button == nullptr) {
    button = buttonFor(QStringLiteral("/"));
  }
  if (button != nullptr) {
    button->setFocus(Qt::OtherFocusReason);
  }
}

// Returns true when the move was handled. Directions other than Right are declined at once.
bool SideRail::onEdge(TraversalDirection direction) {
  if (direction != TraversalDirection::Right) {
    return false;
  }
  QWidget *focused = QApplication::focusWidget();
  if (!TvAnchors::isCurrentPage(focused != nullptr ? focused : this)) {
    return false;
  }
  const QString location = location_ ? location_() : QString();
  // The entry anchor counts only if it was recorded for the present location, so Right cannot land
  // on an element registered for another route.
  if (TvAnchors::pageEntryRoute && *TvAnchors::pageEntryRoute == location && TvAnchors::pageEntry.isSet()) {
    TvAnchors::pageEntry.call();
    return true;
  }
  return focusContent_ && focusContent_();
}

// Without a scope the path itself serves as the label. The buttons paint only an icon, so the same
// text is also their accessible name.
void SideRail::retranslate() {
  LocalizationScope *scope = LocalizationScope::find(this);
  for (RailButton *button : buttons_) {
    const QString label = scope != nullptr ? railLabel(scope->localizations(), button->destination())
                                           : button->destination().path;
    button->setToolTip(label);
    button->setAccessibleName(label);
  }
}

// The rail may have been placed under another scope since the last show. The old connection is
// dropped before the new one is made, so one locale change does not retranslate twice.
void SideRail::showEvent(QShowEvent *event) {
  LocalizationScope *scope = LocalizationScope::find(this);
  if (scope != localization_) {
    if (localization_) {
      disconnect(localization_, nullptr, this, nullptr);
    }
    localization_ = scope;
    if (scope != nullptr) {
      connect(scope, &LocalizationScope::localeChanged, this, &SideRail::retranslate);
    }
    retranslate();
  }
  FocusGroup::showEvent(event);
}

void SideRail::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), argb(palette::background));
  painter.fillRect(QRect(width() - 1, 0, 1, height()), argb(palette::hairline));
}

bool contentAreaEdge(QWidget *focused, TraversalDirection direction, const QString &location) {
  if (focused == nullptr || !TvAnchors::isCurrentPage(focused)) {
    return false;
  }
  // The rail is tried only when nothing lies to the left of the focused element.
  if (direction == TraversalDirection::Left) {
    if (EdgeCallbackTraversalPolicy::hasLeftNeighbor(focused)) {
      return true;
    }
    return TvAnchors::railFocus.call();
  }
  if (direction == TraversalDirection::Up && location == QLatin1String("/")) {
    return TvAnchors::homeTop.call();
  }
  return false;
}

PageBackButton::PageBackButton(QWidget *parent) : TvControl(parent) { setFixedSize(side, side); }

void PageBackButton::showEvent(QShowEvent *event) {
  // Looked up on each show, when the button has its place in the widget tree; with no scope the
  // name is left as it was.
  if (LocalizationScope *scope = LocalizationScope::find(this)) {
    setAccessibleName(scope->localizations().back());
  }
  TvControl::showEvent(event);
}

void PageBackButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath circle;
  circle.addEllipse(box);
  const qreal focus = showsFocusRing() ? focusLevel() : 0.0;
  const qreal lit = qMax(hoverLevel(), focus);
  // Same dark colour at both ends; only the alpha rises, from 0x80 to 0xE0.
  painter.fillPath(circle, mixColours(0x8006070B, 0xE006070B, lit));
  paintRipple(painter, circle, QColor::fromRgba(0x1FFFFFFF));
  if (focus > 0) {
    QColor ring = argb(palette::accent);
    ring.setAlphaF(focus);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen straddles its outline, so the ellipse is inset by 1 px to keep the ring inside
    // the widget.
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
  }
  paintIcon(painter, Icon::ArrowBack, QRectF((width() - 22) / 2.0, (height() - 22) / 2.0, 22, 22), 22,
            lit > 0.5 ? argb(palette::accentLight) : argb(palette::textPrimary));
}

}  // namespace tavro::ui
