#pragma once
// The one place that holds the app-wide services: each is created at its first
// read and lives until the process ends.
#include <functional>

namespace tavro {

class SettingsService;
struct SettingsOps;

class Services {
 public:
  static SettingsService &settings();
  // The core operations the settings service is built with (set before first use).
  static void setSettingsOpsFactory(std::function<SettingsOps()> factory);
};

}  // namespace tavro
