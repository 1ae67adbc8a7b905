/*
 * Lists the bundled libraries with their licence texts, pairing each title with a function that
 * loads its embedded resource on demand.
 */
#include "features/settings/settings_licences.h"

#include <QFile>

namespace tavro::settings {

std::vector<SettingsLicence> libraryLicences() {
  struct Row {
    const char *title;
    const char *resource;
  };
  static constexpr Row rows[] = {
      {"Qt 6", ":/licences/qt6.txt"},
      {"libcurl", ":/licences/curl.txt"},
      {"SQLite", ":/licences/sqlite.txt"},
      {"libsodium", ":/licences/sodium.txt"},
      {"JSON for Modern C++ (nlohmann-json)", ":/licences/nlohmann-json.txt"},
      {"libqrencode", ":/licences/qrencode.txt"},
      {"ICU", ":/licences/icu.txt"},
  };
  std::vector<SettingsLicence> out;
  for (const Row &row : rows) {
    const QString path = QString::fromLatin1(row.resource);
    // The lambda owns a copy of the path, so it can outlive this call. A resource that does not
    // open yields an empty string.
    out.push_back({QString::fromLatin1(row.title), [path] {
                     QFile file(path);
                     return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
                   }});
  }
  return out;
}

}  // namespace tavro::settings
