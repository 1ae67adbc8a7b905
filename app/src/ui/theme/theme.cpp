/*
 * Turns a constant table of text roles into ready fonts and styles, and installs them with the
 * colours as the application's defaults. TavroTheme::current() registers the embedded fonts, then
 * builds a single theme that later calls share. buildTavroTheme() takes that theme, sets the
 * application palette and makes BodyMedium the default font. Font registration also runs only
 * once, with its result remembered.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFile>
#include <QResource>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPalette>

#include "trace/trace.h"

namespace tavro::ui {

namespace {

struct RoleSpec {
  bool heading;  // Sora, else Inter
  qreal size;
  int weight;
  qreal letterSpacing;
  qreal lineHeight;
  QRgb color;
};

// Rows are in the order of TextRole, because the constructor and text() index by the role's
// number. A new role needs its row at the same position, its name in roleName() and a higher
// textRoleCount. A line height of 0 leaves the pitch to the font.
constexpr std::array<RoleSpec, textRoleCount> roleSpecs{{
    {true, 46, 700, -0.8, 1.05, palette::textPrimary},
    {true, 32, 700, -0.5, 1.1, palette::textPrimary},
    {true, 24, 600, 0, 1.15, palette::textPrimary},
    {true, 18, 600, 0, 0, palette::textPrimary},
    {false, 15, 600, 0, 0, palette::textPrimary},
    {false, 13, 600, 0, 0, palette::textSecondary},
    {false, 15.5, 400, 0, 1.55, palette::textPrimary},
    {false, 14, 400, 0, 1.5, palette::textSecondary},
    {false, 12.5, 400, 0, 1.4, palette::textTertiary},
    {false, 14, 600, 0.2, 0, palette::textPrimary},
    {false, 12, 600, 0.5, 0, palette::textSecondary},
    {false, 11, 600, 0.8, 0, palette::textTertiary},
}};

// Debian's Sora files carry wrong weight classes, so a weight alone picks the
// ExtraBold face; the style name selects the right one.
QString soraStyle(int weight) {
  if (weight >= 800) {
    return QStringLiteral("ExtraBold");
  }
  return weight >= 700 ? QStringLiteral("Bold") : QStringLiteral("SemiBold");
}

// Heading faces are chosen by style name and text faces by numeric weight. Going through
// setPixelSizeF() keeps sizes such as 15.5 or 12.5, which QFont's integer pixel size could not
// hold.
QFont makeFont(const RoleSpec &spec) {
  QFont font(spec.heading ? TavroTheme::headingFamily() : TavroTheme::textFamily());
  if (spec.heading) {
    font.setStyleName(soraStyle(spec.weight));
  } else {
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
  }
  setPixelSizeF(font, spec.size);
  if (spec.letterSpacing != 0) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
  }
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

const char *const embeddedFonts[] = {
    ":/assets/fonts/Sora-SemiBold.otf",  ":/assets/fonts/Sora-Bold.otf",
    ":/assets/fonts/Sora-ExtraBold.otf", ":/assets/fonts/Inter-Regular.otf",
    ":/assets/fonts/Inter-SemiBold.otf", ":/assets/fonts/MaterialIcons-Regular.ttf",
};

}  // namespace

// A point is 1/72 inch, so at 96 DPI one pixel is 72/96 = 0.75 points: 14 px becomes 10.5 pt.
void setPixelSizeF(QFont &font, qreal px) { font.setPointSizeF(px * 0.75); }

qreal TextStyle::linePitch() const {
  // DisplayLarge gives 46 * 1.05 = 48.3 pixels; TitleLarge has no multiple and takes the spacing
  // from the font's metrics.
  if (lineHeight > 0) {
    return size * lineHeight;
  }
  return QFontMetricsF(font).lineSpacing();
}

TavroTheme::TavroTheme() {
  for (int i = 0; i < textRoleCount; ++i) {
    const RoleSpec &spec = roleSpecs[static_cast<std::size_t>(i)];
    TextStyle &style = roles_[static_cast<std::size_t>(i)];
    style.font = makeFont(spec);
    style.color = argb(spec.color);
    style.size = spec.size;
    style.lineHeight = spec.lineHeight;
    style.letterSpacing = spec.letterSpacing;
  }
}

const TavroTheme &TavroTheme::current() {
  // Registration comes before the theme is built, so the embedded families are known by the time
  // its fonts are resolved.
  registerEmbeddedFonts();
  static const TavroTheme theme;
  return theme;
}

QString TavroTheme::roleName(TextRole role) {
  // Same order as TextRole, since the role's number is the index.
  static const char *const names[] = {"displayLarge", "displayMedium", "headlineMedium", "titleLarge",
                                      "titleMedium",  "titleSmall",    "bodyLarge",      "bodyMedium",
                                      "bodySmall",    "labelLarge",    "labelMedium",    "labelSmall"};
  return QString::fromLatin1(names[static_cast<int>(role)]);
}

bool registerEmbeddedFonts() {
  // The static initialiser runs the loop on the first call only. A failed font is therefore not
  // tried again, and later calls return the same false.
  static const bool ok = [] {
    bool all = true;
    for (const char *path : embeddedFonts) {
      // Stored uncompressed, a font is handed over where it lies in the
      // executable: a copy would read every page of it on each start.
      const QResource resource(QString::fromLatin1(path));
      QByteArray data;
      if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
        // fromRawData() does not copy, so the bytes must outlive the font's use of them; resource
        // data compiled into the executable does. Compressed entries take the other branch, where
        // QFile unpacks them into an owned buffer.
        data = QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
      } else {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
      }
      // Empty data covers a missing or unreadable resource. The loop goes on after a failure, so
      // the remaining fonts still get registered.
      if (data.isEmpty() || QFontDatabase::addApplicationFontFromData(data) < 0) {
        Trace::error(QStringLiteral("theme"), QStringLiteral("font failed to register: %1").arg(QString::fromLatin1(path)));
        all = false;
      }
    }
    return all;
  }();
  return ok;
}

const TavroTheme &buildTavroTheme() {
  const TavroTheme &theme = TavroTheme::current();
  QPalette pal;
  pal.setColor(QPalette::Window, argb(palette::background));
  pal.setColor(QPalette::Base, argb(palette::canvas));
  pal.setColor(QPalette::AlternateBase, argb(palette::surface));
  pal.setColor(QPalette::WindowText, argb(palette::textPrimary));
  pal.setColor(QPalette::Text, argb(palette::textPrimary));
  pal.setColor(QPalette::PlaceholderText, argb(palette::textTertiary));
  pal.setColor(QPalette::Button, argb(palette::surface));
  pal.setColor(QPalette::ButtonText, argb(palette::textPrimary));
  pal.setColor(QPalette::BrightText, argb(palette::error));
  pal.setColor(QPalette::Highlight, argb(palette::accent));
  pal.setColor(QPalette::HighlightedText, argb(palette::onAccent));
  pal.setColor(QPalette::Link, argb(palette::accentLight));
  pal.setColor(QPalette::ToolTipBase, argb(palette::raised));
  pal.setColor(QPalette::ToolTipText, argb(palette::textPrimary));
  pal.setColor(QPalette::Mid, argb(palette::hairline));
  // Palette and font are application-wide defaults; a widget that sets its own palette, as some
  // here do, overrides them for the roles it sets.
  QApplication::setPalette(pal);
  QApplication::setFont(theme.text(TextRole::BodyMedium).font);
  return theme;
}

}  // namespace tavro::ui
