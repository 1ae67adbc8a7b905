// The settings store: text values by key. An absent key is distinct from an
// empty value.
#include "core/core_instance.h"
#include "core/schema.h"

namespace tavro::core {
namespace {

const SchemaComponent kSettingsSchema{"settings", {"CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)"}};

// No row gives nullopt, while a stored empty text comes back as an empty string; NOT NULL keeps a
// null value from blurring the two.
std::optional<std::string> settingsGet(Call& call, std::string key) {
  auto db = call.db();
  auto st = db->prepareCached("SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

// One statement inserts or overwrites: setting a key to "1" and then "2" leaves a single row
// holding "2", without a prior read.
void settingsSet(Call& call, std::string key, std::string value) {
  auto db = call.db();
  db->prepareCached(
        "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .run();
}

void registerSettingsOps(OpRegistry& r) {
  r.on<Op::settingsGet>(settingsGet, Lane::SerialRead);
  r.on<Op::settingsSet>(settingsSet);
}

const OpGroup kSettingsGroup{"settings", registerSettingsOps};

}  // namespace
}  // namespace tavro::core
