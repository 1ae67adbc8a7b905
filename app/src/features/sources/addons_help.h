#pragma once
// The add-on guide page that "How addons work" opens, on the sources panel and
// on the home page's guide card alike. TAVRO_ADDONS_HELP_URL overrides it.
#include <QString>
#include <QtGlobal>

namespace tavro {

inline constexpr char kDefaultAddonsHelpUrl[] = "https://tavro.app/help/addons";

inline QString addonsHelpUrl() {
  const QString configured = qEnvironmentVariable("TAVRO_ADDONS_HELP_URL");
  return configured.isEmpty() ? QString::fromLatin1(kDefaultAddonsHelpUrl) : configured;
}

}  // namespace tavro
