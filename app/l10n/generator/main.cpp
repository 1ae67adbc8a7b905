// tavro_l10n_gen DATA_DIR OUT_DIR
// Checks the message data and writes the catalogue sources into OUT_DIR,
// removing generated files that no longer belong there.

#include "catalogue.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavro_l10n_gen DATA_DIR OUT_DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    const auto catalogue = tavro::l10n::loadCatalogue(argv[1]);
    const auto problems = tavro::l10n::validateCatalogue(catalogue);
    if (!problems.empty()) {
      for (const auto& p : problems) std::cerr << p << '\n';
      return 1;
    }
    const fs::path out = argv[2];
    fs::create_directories(out);
    const auto files = tavro::l10n::generateSources(catalogue);
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("app_localizations", 0) == 0 && !files.count(name)) fs::remove(entry.path());
    }
    for (const auto& [name, content] : files) {
      const fs::path path = out / name;
      // Unchanged files keep their time stamps, so the build recompiles only what changed.
      std::ifstream existing(path, std::ios::binary);
      std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
      if (existing && old == content) continue;
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << content;
      if (!file) {
        std::cerr << path.string() << ": cannot be written\n";
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
