#pragma once
// The client's one dark palette (ARGB).
#include <QColor>
#include <QRgb>

namespace tavro::ui {

namespace palette {
inline constexpr QRgb background = 0xFF06070B;  // page, rail, fade underlay, chrome base
inline constexpr QRgb canvas = 0xFF0C0F16;      // dialogs, option sheet
inline constexpr QRgb surface = 0xFF12161F;     // rail button hover/focus
inline constexpr QRgb raised = 0xFF1A2030;      // tooltip, snack bar, option row hover
inline constexpr QRgb hairline = 0x14FFFFFF;
inline constexpr QRgb textPrimary = 0xFFEEF1F7;
inline constexpr QRgb textSecondary = 0xFF98A2B3;
inline constexpr QRgb textTertiary = 0xFF7A8494;
inline constexpr QRgb accent = 0xFFF2C14E;
inline constexpr QRgb accentLight = 0xFFFFD97A;
inline constexpr QRgb onAccent = 0xFF1C1403;
inline constexpr QRgb secondary = 0xFF6E8BFF;
inline constexpr QRgb error = 0xFFFF5C5C;
inline constexpr QRgb focusFill = 0x24F2C14E;
}  // namespace palette

// QColor from an ARGB value (QColor(QRgb) drops the alpha).
inline QColor argb(QRgb value) { return QColor::fromRgba(value); }

}  // namespace tavro::ui
