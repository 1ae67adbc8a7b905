/*
 * Feeds one fixed table of patterns into the router, pairing each pattern with the screen factory
 * supplied for it or with a placeholder page. The same table produces the public pattern list, so
 * the two can't drift apart. Configuring also installs the link redirect, the optional shell and
 * the screen that shows routing errors.
 */
#include "app/route_table.h"

#include "spine/error_screen.h"

#include <QLabel>

namespace tavro {
namespace {

struct RouteRow {
  const char *pattern;
  bool root;
  bool needsArgument;
};

// Matching order.
constexpr RouteRow kRoutes[] = {
    {"/", false, false},
    {"/search", false, false},
    {"/discover", false, false},
    {"/library", false, false},
    {"/addons", false, false},
    {"/addons/directory", false, true},
    {"/settings", false, false},
    {"/diagnostics", false, false},
    {"/remote", false, false},
    {"/details/:type/:id/episode/:vid", false, false},
    {"/details/:type/:id", false, false},
    {"/catalog", false, true},
    {"/player", true, true},
};

}  // namespace

// The list is built on the first call and shared afterwards, so callers may keep the reference.
const QStringList &routePatterns() {
  static const QStringList patterns = [] {
    QStringList out;
    for (const RouteRow &row : kRoutes) out.append(QString::fromLatin1(row.pattern));
    return out;
  }();
  return patterns;
}

// Puts the path first, then one line per value: a type parameter of "movie" adds "type = movie".
// Install, season and autoplay lines appear only when the location carries them.
QWidget *placeholderScreen(const ui::RouteArgs &args) {
  QStringList lines{args.location.path};
  for (const auto &[name, value] : args.params) lines.append(name + QStringLiteral(" = ") + value);
  if (const auto install = ui::installValue(args.location)) lines.append(QStringLiteral("install = ") + *install);
  if (const auto season = ui::seasonValue(args.location)) lines.append(QStringLiteral("season = %1").arg(*season));
  if (ui::autoplayValue(args.location)) lines.append(QStringLiteral("autoplay"));
  auto *label = new QLabel(lines.join(QLatin1Char('\n')));
  label->setObjectName(QStringLiteral("placeholderScreen"));
  label->setAlignment(Qt::AlignCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setStyleSheet(QStringLiteral("color: #98A2B3; font-size: 18px;"));
  return label;
}

void configureRouter(ui::Router &router, const RouteScreens &screens) {
  router.setRedirect(ui::linkRedirect);
  for (const RouteRow &row : kRoutes) {
    const QString pattern = QString::fromLatin1(row.pattern);
    // The lookup needs the exact pattern text, parameter names included. A key that matches no row
    // is ignored without notice, and that row gets the placeholder.
    const auto it = screens.factories.find(pattern);
    router.addRoute(ui::Router::Route{pattern, row.root ? ui::Router::Level::Root : ui::Router::Level::Shell,
                                      it != screens.factories.end() ? it->second : placeholderScreen,
                                      row.needsArgument});
  }
  if (screens.shell) router.setShellFactory(screens.shell);
  router.setErrorFactory([](const QString &message) {
    ErrorDetails details;
    details.exception = message;
    details.library = QStringLiteral("router");
    return new TavroErrorScreen(details);
  });
}

}  // namespace tavro
