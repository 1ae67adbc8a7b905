#pragma once
// Glyphs of the embedded Material icon font, by code point (not ligature).
#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;

namespace tavro::ui {

enum class Icon : char32_t {
  Add = 0xE145,
  ArrowBack = 0xE5C4,
  ArrowForward = 0xE5C8,
  AutoAwesome = 0xE65F,
  Bookmark = 0xE866,
  BookmarkAdd = 0xE598,
  BookmarkBorder = 0xE867,
  BookmarkRemove = 0xE59A,
  Check = 0xE5CA,
  CheckCircle = 0xE86C,
  CheckCircleOutline = 0xE92D,
  ChevronLeft = 0xE5CB,
  ChevronRight = 0xE5CC,
  Close = 0xE5CD,
  CloudOff = 0xE2C1,
  CropSquare = 0xE3C6,
  Delete = 0xE872,
  Download = 0xE2C4,
  ErrorOutline = 0xE001,
  Explore = 0xE87A,
  Extension = 0xE87B,
  FolderOpen = 0xE2C8,
  FormatListNumbered = 0xE242,
  Fullscreen = 0xE5D0,
  FullscreenExit = 0xE5D1,
  Info = 0xE88E,
  MoreHoriz = 0xE5D3,
  MoreVert = 0xE5D4,
  Movie = 0xE02C,
  OpenInNew = 0xE89E,
  Pause = 0xE034,
  PlayArrow = 0xE037,
  PlayCircle = 0xE038,
  QrCode = 0xEF6B,
  Refresh = 0xE5D5,
  Remove = 0xE15B,
  Schedule = 0xE8B5,
  Search = 0xE8B6,
  SearchOff = 0xEA76,
  SkipNext = 0xE044,
  SkipPrevious = 0xE045,
  SortByAlpha = 0xE053,
  Star = 0xE838,
  TravelExplore = 0xE2DB,
  Tune = 0xE429,
  Update = 0xE923,
  Visibility = 0xE8F4,
  VisibilityOff = 0xE8F5,
  VpnKey = 0xE0DA,
  WifiOff = 0xE648,
};

QString iconText(Icon icon);
// The icon font at `px` logical pixels (cached per size).
const QFont &iconFont(qreal px);
// Draws the glyph centred in `box` at the box's smaller side.
void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color);
void paintIcon(QPainter &painter, Icon icon, const QRectF &box, qreal px, const QColor &color);

}  // namespace tavro::ui
