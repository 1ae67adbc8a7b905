// Runs before main: the toolkit tests see no installed font, so only the
// embedded faces can satisfy the theme.
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool fontconfigSet = [] {
  qputenv("FONTCONFIG_FILE", QByteArray(TAVRO_EMPTY_FONTCONFIG));
  return true;
}();
}  // namespace
