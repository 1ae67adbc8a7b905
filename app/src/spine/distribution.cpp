/*
 * Recognises a Flatpak or Snap package by its sandbox marker file or its environment variables,
 * and keeps the answer for the process.
 */
#include "spine/distribution.h"

#include <cstdlib>
#include <unistd.h>

namespace tavro {

bool detectStorePackage(const std::function<const char *(const char *)> &env, bool flatpakInfoExists) {
  const auto set = [&env](const char *name) {
    const char *value = env(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
  };
  return flatpakInfoExists || set("FLATPAK_ID") || set("SNAP");
}

bool isStorePackage() {
  static const bool packaged = detectStorePackage([](const char *name) { return std::getenv(name); },
                                                  ::access("/.flatpak-info", F_OK) == 0);
  return packaged;
}

}  // namespace tavro
