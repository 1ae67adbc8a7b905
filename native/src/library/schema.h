#pragma once

#include "library/sqlite_pool.h"

#include <functional>
#include <string>
#include <vector>

namespace tavro::library {


// Creates or upgrades one component's tables. steps[i] upgrades from version i to i + 1;
// all pending steps run in one write transaction together with the version bump.
// A database written by a newer build (stored version above steps.size()) is refused.
void upgradeSchema(SqlitePool& db, const std::string& component,
                   const std::vector<std::function<void(SqliteConnection&)>>& steps);

// The stored version of a component, 0 when it has none (also when the table is missing).
int schemaVersion(SqliteConnection& conn, const std::string& component);

}  // namespace tavro::library
