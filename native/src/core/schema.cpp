/*
 * Keeps a name-sorted list of the components that register themselves and brings their tables up
 * to date. The constructor adds a component to the shared list, and upgradeAllSchemas walks that
 * list. For each one, upgradeSchema compares the recorded version with the number of steps and
 * runs what is missing.
 */
#include "schema.h"

#include <algorithm>
#include <mutex>

#include "core_error.h"

namespace tavro::core {

namespace {

std::vector<const SchemaComponent*>& registry() {
  // Created on first call, so file-level constants in other files can register whatever order they
  // are initialised in.
  static std::vector<const SchemaComponent*> components;
  return components;
}

void ensureVersionTable(Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS schema_versions(component TEXT PRIMARY KEY, version INTEGER NOT NULL)");
}

}  // namespace

SchemaComponent::SchemaComponent(std::string name, std::vector<SchemaStep> steps)
    : name_(std::move(name)), steps_(std::move(steps)) {
  auto& all = registry();
  // The list holds the address only, so the component must stay alive and in place.
  all.push_back(this);
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
}

const std::vector<const SchemaComponent*>& SchemaComponent::all() { return registry(); }

int schemaVersion(Database& db, const std::string& component) {
  ensureVersionTable(db);
  auto st = db.prepare("SELECT version FROM schema_versions WHERE component = ?1");
  st.bind(1, component);
  return st.step() ? static_cast<int>(st.int64(0)) : 0;
}

void upgradeSchema(Database& db, const std::string& component, const std::vector<SchemaStep>& steps) {
  const int current = schemaVersion(db, component);
  const int target = static_cast<int>(steps.size());
  if (current > target) {
    throw CoreError(errc::db, "the data of '" + component + "' is at version " + std::to_string(current) +
                                  ", newer than this build knows (" + std::to_string(target) + ")");
  }
  // Version n is reached by steps[n - 1]: from version 1 with three steps, steps[1] and steps[2]
  // run.
  for (int version = current + 1; version <= target; ++version) {
    const auto& step = steps[static_cast<size_t>(version - 1)];
    db.transaction([&] {
      if (step.run) {
        step.run(db);
      } else {
        db.exec(step.sql);
      }
      // Written inside the step's transaction; recorded afterwards, a failure in between would
      // make a finished step run again.
      auto st = db.prepare(
          "INSERT INTO schema_versions(component, version) VALUES (?1, ?2) "
          "ON CONFLICT(component) DO UPDATE SET version = excluded.version");
      st.bind(1, component).bind(2, static_cast<int64_t>(version)).run();
    });
  }
}

void upgradeAllSchemas(Database& db) {
  for (const auto* component : SchemaComponent::all()) upgradeSchema(db, component->name(), component->steps());
}

}  // namespace tavro::core
