#pragma once
// The client's router: one route table, two page stacks (the root one with the
// shell page and the player, and the shell's own), a redirect for entered
// locations, and the back action. Covered pages stay alive; removed ones are
// deleted later, so their coroutines must hold guards.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "trace/trace.h"
#include "ui/router/location.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace tavro::ui {

struct RouteArgs {
  Location location;
  std::map<QString, QString> params;
  // The navigation's argument object, when the caller passed one.
  std::any argument;

  QString param(const QString &name) const;
};

using ScreenFactory = std::function<QWidget *(const RouteArgs &)>;

// The page that frames the shell's stack: told the location path (without query).
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual QWidget *widget() = 0;
  virtual void setLocationPath(const QString &path) = 0;
};

class Router : public QObject {
  Q_OBJECT
 public:
  enum class Level { Shell, Root };
  struct Route {
    QString pattern;
    Level level = Level::Shell;
    ScreenFactory factory;
    // Built only from a caller's argument object; without one the error screen shows.
    bool needsArgument = false;
  };

  explicit Router(QObject *parent = nullptr);
  ~Router() override;

  // The process's router, once the root has made it.
  static Router *instance();
  static void setInstance(Router *router);

  void addRoute(Route route);
  void setRedirect(std::function<std::optional<QString>(const Location &)> redirect);
  // Makes the shell page around `pageArea`, the shell's own stack.
  void setShellFactory(std::function<ShellHost *(QStackedWidget *pageArea)> factory);
  void setNotFoundFactory(ScreenFactory factory);
  void setErrorFactory(std::function<QWidget *(const QString &message)> factory);

  // The widget that shows the root stack.
  QWidget *view();

  void go(const QString &location);
  void push(const QString &location, std::any argument = {});
  void pushReplacement(const QString &location, std::any argument = {});
  // Pops the top page of the innermost stack that can pop; false when none can.
  bool pop();
  bool canPop() const;

  // Path and query of the current location.
  QString currentLocation() const;
  // Path of the current location.
  QString currentPath() const;
  // The path the shell shows (its own stack's top).
  QString shellPath() const;
  QWidget *currentPage() const;
  int rootDepth() const { return int(root_.size()); }
  int shellDepth() const { return int(shell_.size()); }

 signals:
  void locationChanged();

 private:
  struct Page {
    Location location;
    QString pattern;
    QPointer<QWidget> widget;
    // The control that had focus when this page was pushed; it gets focus back
    // when the page goes.
    QPointer<QWidget> opener;
  };
  struct Resolved {
    Location location;
    const Route *route = nullptr;
    RouteArgs args;
  };

  Resolved resolve(const QString &text, std::any argument) const;
  QWidget *build(const Resolved &resolved) const;
  Page makePage(const Resolved &resolved);
  void ensureShell();
  void showTops();
  void discard(Page &page);
  // Focus follows the top page: a page that shows takes it, a page that goes
  // gives it back to its opener.
  void enterTop(bool always);
  void returnFocus(const QPointer<QWidget> &opener);
  void strayKey();
  static QString describe(const Page &page);

  std::vector<Route> routes_;
  std::function<std::optional<QString>(const Location &)> redirect_;
  std::function<ShellHost *(QStackedWidget *)> shellFactory_;
  ScreenFactory notFound_;
  std::function<QWidget *(const QString &)> errorFactory_;

  QPointer<QStackedWidget> rootView_;
  QPointer<QStackedWidget> shellArea_;
  ShellHost *shell_host_ = nullptr;
  std::unique_ptr<ShellHost> plainShell_;
  QPointer<QWidget> shellWidget_;
  // root_ holds the shell page (pattern empty) and root-level pages.
  std::vector<Page> root_;
  std::vector<Page> shell_;
  TraceNavObserver rootObserver_;
  TraceNavObserver shellObserver_;
};

}  // namespace tavro::ui
