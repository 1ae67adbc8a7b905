#include "services/services.h"

#include "services/settings_service.h"

namespace tavro {
namespace {

std::function<SettingsOps()> &settingsOpsFactory() {
  static std::function<SettingsOps()> factory;
  return factory;
}

}  // namespace

void Services::setSettingsOpsFactory(std::function<SettingsOps()> factory) {
  settingsOpsFactory() = std::move(factory);
}

SettingsService &Services::settings() {
  // Never destroyed: screens may still observe it while the process ends.
  static SettingsService *service = new SettingsService(settingsOpsFactory() ? settingsOpsFactory()() : SettingsOps{});
  return *service;
}

}  // namespace tavro
