#pragma once
// The copyright files of the libraries the client links, as Debian ships them,
// embedded at build time.
#include "features/settings/settings_screen.h"

#include <vector>

namespace tavro::settings {

std::vector<SettingsLicence> libraryLicences();

}  // namespace tavro::settings
