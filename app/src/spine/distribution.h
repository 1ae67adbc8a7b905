#pragma once
// Whether the client runs as a store package (then it neither checks for updates
// itself nor registers link handlers).
#include <functional>

namespace tavro {

// Computed once per process.
bool isStorePackage();
// The detection itself, reading the environment through `env` (name -> value or null).
bool detectStorePackage(const std::function<const char *(const char *)> &env, bool flatpakInfoExists);

}  // namespace tavro
