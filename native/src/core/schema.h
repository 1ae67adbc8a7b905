// Schema versions per component: each component (an operation group) owns its
// tables and upgrades them with its own numbered steps, recorded in
// schema_versions(component, version). Step n brings the component to version n.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database.h"

namespace tavro::core {

// One upgrade step: SQL text (may hold several statements) or code.
struct SchemaStep {
  SchemaStep(const char* sql) : sql(sql) {}  // NOLINT: steps read best as plain strings
  SchemaStep(std::function<void(Database&)> fn) : run(std::move(fn)) {}
  std::string sql;
  std::function<void(Database&)> run;
};

// Registers a component's steps at load time; initCore applies every
// registered component, in name order. Define one as a file-level constant:
//   const SchemaComponent schema{"library", {"CREATE TABLE …", "ALTER TABLE …"}};
class SchemaComponent {
 public:
  SchemaComponent(std::string name, std::vector<SchemaStep> steps);
  static const std::vector<const SchemaComponent*>& all();

  const std::string& name() const { return name_; }
  const std::vector<SchemaStep>& steps() const { return steps_; }

 private:
  std::string name_;
  std::vector<SchemaStep> steps_;
};

// Brings one component up to date: each missing step runs in its own
// transaction together with the version update. Fails with "db" when the file
// was written by a newer build (more steps than this build knows).
void upgradeSchema(Database& db, const std::string& component, const std::vector<SchemaStep>& steps);

// The recorded version of a component, 0 when it has none.
int schemaVersion(Database& db, const std::string& component);

// Upgrades every registered component.
void upgradeAllSchemas(Database& db);

}  // namespace tavro::core
