#pragma once
// The open-source notices the settings page lists.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tavro {

struct LicenceNotice {
  QStringList packages;
  // Read when the page asks for it.
  std::function<QString()> text;
};

void registerLicenceNotice(LicenceNotice notice);
const std::vector<LicenceNotice> &licenceNotices();

// The notices of the playback library and the embedded fonts.
void registerTavroLicenceNotices();

}  // namespace tavro
