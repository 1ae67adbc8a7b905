// The add-on client of a core instance, for other groups that install add-ons
// through the core's own installer (an account import, say).
#pragma once

#include "addon_service.h"

namespace tavro::core {
class CoreInstance;

addons::AddonService& addonService(CoreInstance& core);
}  // namespace tavro::core
