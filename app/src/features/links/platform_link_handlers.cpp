/*
 * Chooses at compile time which handler store the link code edits: the registry on Windows,
 * desktop entries and mimeapps.list elsewhere.
 */
#include "features/links/platform_link_handlers.h"

#include <QDir>
#include <QProcessEnvironment>

#ifdef Q_OS_WIN
#include "features/links/windows_link_handlers.h"
#else
#include "features/links/xdg_link_handlers.h"
#endif

namespace tavro::links {

std::shared_ptr<LinkHandlers> platformLinkHandlers(const QString &executable) {
#ifdef Q_OS_WIN
  // Qt paths use forward slashes; the registry command gets backslashes.
  return std::make_shared<WindowsLinkHandlers>(QDir::toNativeSeparators(executable));
#else
  return std::make_shared<XdgLinkHandlers>(executable, XdgDirs::from(QProcessEnvironment::systemEnvironment()));
#endif
}

}  // namespace tavro::links
