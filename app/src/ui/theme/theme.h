#pragma once
// One dark look: colours, text roles and the component styles every screen reads.
#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>

#include "ui/theme/palette.h"

#include <array>

namespace tavro::ui {

enum class TextRole {
  DisplayLarge,
  DisplayMedium,
  HeadlineMedium,
  TitleLarge,
  TitleMedium,
  TitleSmall,
  BodyLarge,
  BodyMedium,
  BodySmall,
  LabelLarge,
  LabelMedium,
  LabelSmall,
};
inline constexpr int textRoleCount = 12;

struct TextStyle {
  QFont font;
  QColor color;
  qreal size = 14;           // logical pixels
  qreal lineHeight = 0;      // multiple of size; 0 keeps the font's own line spacing
  qreal letterSpacing = 0;   // logical pixels
  // Distance from one baseline to the next.
  qreal linePitch() const;
};

// Focus ring of a control: width inside the edge and colour; width 0 is none.
struct RingStyle {
  qreal width = 0;
  QRgb color = 0;
  QRgb overlay = 0;  // fill over the control while focused
};

struct ScrollbarStyle {
  qreal thickness;
  qreal radius;
  QRgb thumb;
};

struct TooltipStyle {
  QRgb background;
  QRgb border;
  qreal radius;
  TextRole text;
  QRgb textColor;
  int showDelayMs;
};

struct SnackBarStyle {
  QRgb background;
  qreal radius;
  TextRole text;
};

struct DialogStyle {
  QRgb background;
  qreal radius;
  QRgb border;
  qreal borderWidth;
};

struct DividerStyle {
  QRgb color;
  qreal thickness;
};

class TavroTheme {
 public:
  // The installed theme (built on first use).
  static const TavroTheme &current();

  const TextStyle &text(TextRole role) const { return roles_[static_cast<int>(role)]; }
  static QString roleName(TextRole role);

  // Focus rings: outlined, text and icon buttons; filled buttons; chips.
  static constexpr RingStyle outlinedRing{2.5, palette::accent, 0x33F2C14E};
  static constexpr RingStyle filledRing{2.5, 0xFFFFFFFF, 0x24000000};
  static constexpr RingStyle chipRing{2.5, palette::accent, 0};
  static constexpr RingStyle chipIdleBorder{1, palette::hairline, 0};

  static constexpr ScrollbarStyle scrollbar{6, 3, 0x33FFFFFF};
  static constexpr TooltipStyle tooltip{palette::raised, palette::hairline, 8, TextRole::BodySmall,
                                        palette::textPrimary, 500};
  static constexpr SnackBarStyle snackBar{palette::raised, 12, TextRole::BodyLarge};
  static constexpr DialogStyle dialog{palette::canvas, 18, palette::hairline, 1};
  static constexpr DividerStyle divider{palette::hairline, 1};

  // Page transitions: the route runs this long each way; the entering cover
  // clears over the first part of it.
  static constexpr int routeMs = 300;
  static constexpr int fadeInMs = 120;

  // Families of the embedded faces.
  static QString headingFamily() { return QStringLiteral("Sora"); }
  static QString textFamily() { return QStringLiteral("Inter"); }
  static QString iconFamily() { return QStringLiteral("Material Icons"); }

 private:
  TavroTheme();
  std::array<TextStyle, textRoleCount> roles_;
};

// The installed theme's font of `role`.
inline QFont roleFont(TextRole role) { return TavroTheme::current().text(role).font; }

// Registers the embedded fonts, sets the application palette and default font.
// Call once, after the QApplication exists and before the first widget.
const TavroTheme &buildTavroTheme();

// The fonts embedded in the executable, registered once; false when any failed
// (each failure is logged naming the file).
bool registerEmbeddedFonts();

// A font of `px` logical pixels (fractional sizes kept; Qt's logical DPI is 96).
void setPixelSizeF(QFont &font, qreal px);

}  // namespace tavro::ui
