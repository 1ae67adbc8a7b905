// Scene "type": palette, the twelve text roles, icons, brand marks, shadows and
// multi-line text with an ellipsis.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "gallery.h"
#include "ui/theme/icons.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/tavro_mark.h"
#include "ui/theme/theme.h"

using namespace tavro::ui;

namespace {

// Paints a specimen sheet of the theme: custom widgets draw colours, icons and shadowed cards by
// hand, while labels and marks show the ready-made widgets. The scene puts the text roles in a
// left column and everything else in a right one. The painting widgets hold no state and lay out
// their items by stepping x, so a new entry in a table needs no other change than enough width.
class Swatches : public QWidget {
 public:
  Swatches() { setMinimumHeight(64); }

 protected:
  void paintEvent(QPaintEvent *) override {
    static const QRgb colors[] = {palette::background, palette::canvas,  palette::surface,   palette::raised,
                                  palette::hairline,   palette::textPrimary, palette::textSecondary,
                                  palette::textTertiary, palette::accent, palette::accentLight, palette::onAccent,
                                  palette::secondary,  palette::error};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal x = 0;
    for (QRgb color : colors) {
      painter.setPen(QPen(argb(palette::hairline), 1));
      painter.setBrush(argb(color));
      // The half pixel puts the 1 px outline on pixel centres, so it stays sharp. Swatches are 56
      // px wide in steps of 66, which leaves gaps of 10; the thirteenth starts at 792.
      painter.drawRoundedRect(QRectF(x + 0.5, 0.5, 56, 56), 10, 10);
      x += 66;
    }
  }
};

class Icons : public QWidget {
 public:
  Icons() { setMinimumHeight(40); }

 protected:
  void paintEvent(QPaintEvent *) override {
    static const Icon icons[] = {Icon::Explore,        Icon::Search,       Icon::TravelExplore, Icon::BookmarkBorder,
                                 Icon::Bookmark,       Icon::Extension,    Icon::Tune,          Icon::Fullscreen,
                                 Icon::FullscreenExit, Icon::Remove,       Icon::CropSquare,    Icon::Close,
                                 Icon::ArrowBack,      Icon::Check,        Icon::BookmarkAdd,   Icon::BookmarkRemove,
                                 Icon::VisibilityOff,  Icon::PlayArrow,    Icon::ChevronLeft,   Icon::ChevronRight};
    QPainter painter(this);
    qreal x = 0;
    int i = 0;
    for (Icon icon : icons) {
      paintIcon(painter, icon, QRectF(x, 4, 30, 30), 24,
                argb(i++ % 2 == 0 ? palette::accentLight : palette::textTertiary));
      x += 40;
    }
  }
};

class Cards : public QWidget {
 public:
  Cards() { setMinimumSize(560, 300); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ShadowSpec shadow{12, 24, 0x99000000, QPointF(0, 8)};
    for (int i = 0; i < 3; ++i) {
      // Cards start at x 20, 200 and 380, so 28 px stay free between them for the blurred shadows.
      const QRectF card(20 + i * 180, 20, 152, 228);
      // The shadow goes first, because the card's fill must cover its middle.
      ShadowCache::paint(painter, card, shadow);
      painter.setPen(Qt::NoPen);
      painter.setBrush(argb(i == 1 ? palette::surface : palette::raised));
      painter.drawRoundedRect(card, 12, 12);
      if (i == 1) {
        painter.setPen(QPen(argb(palette::accent), 2.5));
        painter.setBrush(Qt::NoBrush);
        // Pulled in by half the 2.5 px pen, so the whole stroke lies inside the card's edge. The
        // radius shrinks with it to follow the corner.
        painter.drawRoundedRect(card.adjusted(1.25, 1.25, -1.25, -1.25), 11, 11);
      }
    }
    // The rail mark's glow.
    const QRectF mark(600 - 60, 100, 40, 40);
    ShadowCache::paint(painter, mark, ShadowSpec{9, 18, 0x33F2C14E, {}});
    // The mark is painted from the origin, so the painter is moved to its place. Nothing restores
    // the transform, so anything drawn after this would be shifted too.
    painter.translate(mark.topLeft());
    TavroMark::paint(painter, 40);
  }
};

QWidget *buildTypeScene(QWidget *) {
  auto *scene = new QWidget;
  auto *outer = new QHBoxLayout(scene);
  outer->setContentsMargins(48, 56, 48, 40);
  outer->setSpacing(48);

  auto *left = new QVBoxLayout;
  left->setSpacing(6);
  for (int i = 0; i < textRoleCount; ++i) {
    // The cast relies on the roles being numbered from 0 without gaps, up to textRoleCount.
    const auto role = static_cast<TextRole>(i);
    left->addWidget(new StyledLabel(TavroTheme::roleName(role) + QStringLiteral(" · The quick brown fox 0123"), role, 1));
  }
  left->addStretch();
  // Both columns get stretch 1, so they share the spare width equally.
  outer->addLayout(left, 1);

  auto *right = new QVBoxLayout;
  right->setSpacing(20);
  right->addWidget(new Swatches);
  right->addWidget(new Icons);
  auto *marks = new QHBoxLayout;
  marks->setSpacing(24);
  marks->addWidget(new TavroMark(40));
  marks->addWidget(new TavroMark(80));
  marks->addWidget(new TavroMark(120));
  marks->addStretch();
  right->addLayout(marks);
  auto *description = new StyledLabel(
      QStringLiteral("A description in body large, three lines at most: a long evening drive through a city that "
                     "never sleeps turns into a chase when two strangers find the same lost key, and every door it "
                     "opens leads further from home and closer to the truth about the night they met."),
      TextRole::BodyLarge, 3);
  // The fixed width makes the text too long for its three lines, which brings out the ellipsis.
  description->setFixedWidth(560);
  right->addWidget(description);
  right->addWidget(new Cards);
  right->addStretch();
  outer->addLayout(right, 1);
  return scene;
}

const tavro::gallery::SceneRegistration kTypeScene(QStringLiteral("type"), buildTypeScene);

}  // namespace
