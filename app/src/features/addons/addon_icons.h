#pragma once
// Glyphs of the icon font that only the add-on pages draw.
#include "ui/theme/icons.h"

namespace tavro::addons {

inline constexpr ui::Icon kDragIndicatorIcon = ui::Icon(0xE945);
inline constexpr ui::Icon kContentPasteIcon = ui::Icon(0xE14F);
inline constexpr ui::Icon kFolderIcon = ui::Icon(0xE2C7);
inline constexpr ui::Icon kLinkIcon = ui::Icon(0xE157);

}  // namespace tavro::addons
