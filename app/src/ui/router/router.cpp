/*
 * Maps locations to pages and keeps them on two stacks, with the shell page as an entry of the
 * root stack and the shell's own pages inside it. A navigation resolves its text through the
 * redirect and the route table, builds a page, changes one or both stacks and tells the matching
 * trace observer. It then calls showTops and only afterwards moves focus, because the focus checks
 * depend on which pages are marked current. A root page above the shell hides the shell's stack,
 * so the current location is read from the root stack first.
 */
#include "ui/router/router.h"

#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QStackedWidget>

#include <stdexcept>

namespace tavro::ui {
namespace {

// The slot only points at the router and does not own it; it is null until setInstance is called.
Router *&instanceSlot() {
  static Router *router = nullptr;
  return router;
}

// Without a shell of the application's own, the shell's stack is shown as it is.
class PlainShell : public ShellHost {
 public:
  explicit PlainShell(QStackedWidget *area) : area_(area) {}
  QWidget *widget() override { return area_; }
  void setLocationPath(const QString &) override {}

 private:
  QStackedWidget *area_;
};

// Pattern and location must have the same number of segments. "/details/:type/:id" against
// "details", "movie", "tt1" gives type "movie" and id "tt1"; the other parts must be equal, case
// included.
std::optional<std::map<QString, QString>> match(const QString &pattern, const QStringList &segments) {
  const QStringList parts = pattern == QLatin1String("/") ? QStringList() : pattern.mid(1).split(QLatin1Char('/'));
  if (parts.size() != segments.size()) return std::nullopt;
  std::map<QString, QString> params;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString &part = parts.at(i);
    if (part.startsWith(QLatin1Char(':'))) {
      // An empty segment never fills a parameter, so "/details//tt1" does not match.
      if (segments.at(i).isEmpty()) return std::nullopt;
      params[part.mid(1)] = segments.at(i);
    } else if (part != segments.at(i)) {
      return std::nullopt;
    }
  }
  return params;
}

QLabel *plainPage(const QString &text) {
  auto *label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// The focused control, when it belongs to the router's window.
QWidget *focusIn(const QWidget *view) {
  QWidget *focus = QApplication::focusWidget();
  return focus != nullptr && view != nullptr && focus->window() == view->window() ? focus : nullptr;
}

// A control that can take focus back: alive, shown, on the current route.
bool canReturnTo(const QWidget *widget) {
  // The Tab bit leaves out widgets that take focus by click alone.
  return widget != nullptr && widget->isVisible() && widget->isEnabled() && isOnCurrentRoute(widget) &&
         (widget->focusPolicy() & Qt::TabFocus);
}

void setCurrent(QWidget *page, bool current) {
  if (!page) return;
  // The root check leaves alone a scope that belongs to some other widget than this page.
  if (auto *scope = RouteScope::of(page); scope && scope->root() == page) scope->setCurrent(current);
}

}  // namespace

QString RouteArgs::param(const QString &name) const {
  const auto it = params.find(name);
  return it == params.end() ? QString() : it->second;
}

Router::Router(QObject *parent)
    : QObject(parent),
      rootObserver_([this] { return currentLocation(); }),
      shellObserver_([this] { return currentLocation(); }) {
  // A key for a covered page (its control still holds focus) is dropped by the
  // focus engine; the top page takes focus instead.
  const QPointer<Router> self(this);
  // The engine keeps this handler beyond the router's life, so the handler holds a guard instead
  // of a bare pointer.
  TvFocusEngine::instance().setStrayKeyHandler([self] {
    if (self) self->strayKey();
  });
}

Router::~Router() {
  // Another router may have been set meanwhile; only the own entry is cleared.
  if (instanceSlot() == this) instanceSlot() = nullptr;
}

Router *Router::instance() { return instanceSlot(); }
void Router::setInstance(Router *router) { instanceSlot() = router; }

void Router::addRoute(Route route) { routes_.push_back(std::move(route)); }

void Router::setRedirect(std::function<std::optional<QString>(const Location &)> redirect) {
  redirect_ = std::move(redirect);
}

void Router::setShellFactory(std::function<ShellHost *(QStackedWidget *)> factory) {
  shellFactory_ = std::move(factory);
}

void Router::setNotFoundFactory(ScreenFactory factory) { notFound_ = std::move(factory); }

void Router::setErrorFactory(std::function<QWidget *(const QString &)> factory) {
  errorFactory_ = std::move(factory);
}

QWidget *Router::view() {
  // Made on first use and without a parent, so the caller places it in a window. The guarded
  // pointer turns null if that window deletes it.
  if (!rootView_) rootView_ = new QStackedWidget;
  return rootView_;
}

// The redirect is applied once, and its target is not redirected again. Routes are tried in the
// order they were added, so a fixed path must be added before a parameter pattern that would also
// match it. The result points into routes_, so no route may be added while it is in use.
Router::Resolved Router::resolve(const QString &text, std::any argument) const {
  Resolved r;
  r.location = Location::parse(text);
  if (redirect_) {
    if (const auto target = redirect_(r.location)) r.location = Location::parse(*target);
  }
  r.args.location = r.location;
  r.args.argument = std::move(argument);
  for (const Route &route : routes_) {
    if (auto params = match(route.pattern, r.location.segments)) {
      r.route = &route;
      r.args.params = std::move(*params);
      break;
    }
  }
  return r;
}

// Failures become pages instead of leaving the stack without one: an unknown path, a missing
// argument, a factory that returns null and a thrown std::exception each get a page of their own.
// What notFound_ and errorFactory_ return is used unchecked, so both must return a widget.
QWidget *Router::build(const Resolved &resolved) const {
  const auto error = [this](const QString &message) -> QWidget * {
    return errorFactory_ ? errorFactory_(message) : plainPage(message);
  };
  if (!resolved.route) {
    return notFound_ ? notFound_(resolved.args) : plainPage(QStringLiteral("Not found: ") + resolved.location.path);
  }
  if (resolved.route->needsArgument && !resolved.args.argument.has_value()) {
    return error(QStringLiteral("The page %1 needs its argument object").arg(resolved.location.path));
  }
  try {
    QWidget *page = resolved.route->factory ? resolved.route->factory(resolved.args) : nullptr;
    return page ? page : error(QStringLiteral("The page %1 could not be built").arg(resolved.location.path));
  } catch (const std::exception &e) {
    return error(QString::fromUtf8(e.what()));
  }
}

Router::Page Router::makePage(const Resolved &resolved) {
  QWidget *widget = build(resolved);
  new RouteScope(widget, RouteScope::Kind::Page, true);
  return Page{resolved.location, resolved.route ? resolved.route->pattern : QString(), widget, {}};
}

// Pages without a route have no pattern and are traced by their path.
QString Router::describe(const Page &page) { return page.pattern.isEmpty() ? page.location.path : page.pattern; }

void Router::ensureShell() {
  if (shellWidget_) return;
  view();
  shellArea_ = new QStackedWidget;
  if (shellFactory_) {
    // A host from the factory is not owned here; only the plain one is, through plainShell_.
    shell_host_ = shellFactory_(shellArea_);
  } else {
    plainShell_ = std::make_unique<PlainShell>(shellArea_);
    shell_host_ = plainShell_.get();
  }
  shellWidget_ = shell_host_->widget();
  new RouteScope(shellWidget_, RouteScope::Kind::Page, true);
  // The shell goes to the bottom of both the widget stack and root_, so a root page that was
  // opened before it stays on top.
  rootView_->insertWidget(0, shellWidget_);
  Page shellPage{Location::parse(QStringLiteral("/")), QString(), shellWidget_, {}};
  root_.insert(root_.begin(), shellPage);
}

// The page may be running the very handler that led here, such as a button that calls pop, so it
// is hidden now and deleted on a later turn of the event loop. Removing it from the stack that
// does not hold it does nothing, which spares a check of its level. Clearing the pointer makes a
// second call harmless.
void Router::discard(Page &page) {
  if (!page.widget) return;
  if (rootView_) rootView_->removeWidget(page.widget);
  if (shellArea_) shellArea_->removeWidget(page.widget);
  page.widget->hide();
  page.widget->deleteLater();
  page.widget = nullptr;
}

void Router::showTops() {
  // The shell's top page counts as current only while no root page covers the shell.
  const bool shellOnTop = !root_.empty() && root_.back().widget == shellWidget_ && shellWidget_;
  if (!shell_.empty() && shellArea_) {
    // Every page is unmarked before the top one is marked, so two pages of a stack are never
    // current together.
    for (const Page &p : shell_) setCurrent(p.widget, false);
    shellArea_->setCurrentWidget(shell_.back().widget);
    setCurrent(shell_.back().widget, shellOnTop);
    if (shell_host_ && shellWidget_) shell_host_->setLocationPath(shell_.back().location.path);
  }
  if (!root_.empty() && rootView_) {
    for (const Page &p : root_) setCurrent(p.widget, false);
    rootView_->setCurrentWidget(root_.back().widget);
    setCurrent(root_.back().widget, true);
  }
  // Sent once both stacks show their new tops, but before the callers move focus.
  emit locationChanged();
}

// With always set, as push and pushReplacement do, the page takes focus at once; go passes false
// and moves it only when it is stale. The page itself having focus does not count as inside, since
// that is just the fallback for a page without an entry.
void Router::enterTop(bool always) {
  QWidget *page = currentPage();
  if (page == nullptr) return;
  QWidget *focus = focusIn(rootView_);
  const bool inside = holdsFocus(page) && focus != page;
  // A section switch keeps focus where it is (the rail), and before the window
  // has any focus its activation chooses; only a stale focus (on a page that
  // went away or is covered) moves.
  if (!always && (focus == nullptr || inside || (focus->isVisible() && isOnCurrentRoute(focus)))) return;
  if (!focusPageEntry(page)) page->setFocus(Qt::OtherFocusReason);
  // Laid out on the next turn: a page whose controls had no size yet lands then;
  // one whose entry is not built yet focuses it itself once built.
  const QPointer<QWidget> guard(page);
  QTimer::singleShot(0, page, [this, guard] {
    // Another navigation may have changed the top page before this turn; that one has its own
    // timer.
    if (!guard || guard != currentPage()) return;
    QWidget *now = focusIn(rootView_);
    if (holdsFocus(guard) && now != guard) return;
    if (now != nullptr && now != guard && now->isVisible() && isOnCurrentRoute(now) && !guard->isAncestorOf(now) &&
        !isFocusScope(now)) {
      return;  // focus moved on to something current meanwhile (a dialog, the rail)
    }
    focusPageEntry(guard);
  });
}

// Call this only after showTops, since an opener qualifies only when its page is marked current
// again.
void Router::returnFocus(const QPointer<QWidget> &opener) {
  if (canReturnTo(opener)) {
    scrollIntoView(opener, 0.5);
    opener->setFocus(Qt::OtherFocusReason);
  } else {
    enterTop(true);
  }
  // The page beneath may rebuild on its first turn back; its opener, if still
  // there, is where focus belongs.
  QTimer::singleShot(0, this, [this, opener] {
    QWidget *page = currentPage();
    // Focus on a control inside the page is left alone; focus on the bare page is only the
    // fallback and may still move to the opener.
    if (page == nullptr || (holdsFocus(page) && QApplication::focusWidget() != page)) return;
    if (canReturnTo(opener)) {
      opener->setFocus(Qt::OtherFocusReason);
    } else {
      enterTop(true);
    }
  });
}

void Router::strayKey() {
  QWidget *page = currentPage();
  if (page == nullptr || holdsFocus(page)) return;
  if (!focusPageEntry(page)) page->setFocus(Qt::OtherFocusReason);
}

// Replaces the whole history: all pages go, from the top down, and only the shell page is kept so
// that its frame is not rebuilt.
void Router::go(const QString &text) {
  Resolved resolved = resolve(text, {});
  // Read before the stacks are emptied, because the trace needs the path that was left.
  const QString previous = root_.empty() ? QString() : currentPath();
  std::vector<Page> kept;
  for (auto it = root_.rbegin(); it != root_.rend(); ++it) {
    if (shellWidget_ && it->widget == shellWidget_) {
      kept.push_back(*it);
    } else {
      rootObserver_.didRemove(describe(*it));
      discard(*it);
    }
  }
  root_ = std::move(kept);
  for (auto it = shell_.rbegin(); it != shell_.rend(); ++it) {
    shellObserver_.didRemove(describe(*it));
    discard(*it);
  }
  shell_.clear();
  if (resolved.route && resolved.route->level == Level::Root) {
    Page page = makePage(resolved);
    view();
    rootView_->addWidget(page.widget);
    root_.push_back(page);
    rootObserver_.didPush(describe(page), previous);
  } else {
    ensureShell();
    // The old pages are already off the stacks here, so currentLocation would throw if the factory
    // called it.
    Page page = makePage(resolved);
    shellArea_->addWidget(page.widget);
    shell_.push_back(page);
    shellObserver_.didPush(describe(page), previous);
  }
  showTops();
  enterTop(false);
}

void Router::push(const QString &text, std::any argument) {
  Resolved resolved = resolve(text, std::move(argument));
  const QString previous = root_.empty() && shell_.empty() ? QString() : currentPath();
  // Taken before the page is built and shown, as either may move focus.
  QWidget *opener = focusIn(rootView_);
  Page page = makePage(resolved);
  page.opener = opener;
  if (resolved.route && resolved.route->level == Level::Root) {
    view();
    rootView_->addWidget(page.widget);
    root_.push_back(page);
    rootObserver_.didPush(describe(page), previous);
  } else {
    ensureShell();
    shellArea_->addWidget(page.widget);
    shell_.push_back(page);
    shellObserver_.didPush(describe(page), previous);
  }
  showTops();
  enterTop(true);
}

void Router::pushReplacement(const QString &text, std::any argument) {
  Resolved resolved = resolve(text, std::move(argument));
  const bool rootLevel = resolved.route && resolved.route->level == Level::Root;
  std::vector<Page> &stack = rootLevel ? root_ : shell_;
  // Only a page of the new page's own level can be replaced. Replacing a shell page with a root
  // one, while root_ holds just the shell, becomes a push and the shell page stays beneath.
  const bool replaceable = !stack.empty() && stack.back().widget != shellWidget_;
  if (!replaceable) {
    // resolve took the argument over, so it is moved back out for push to resolve again.
    push(text, std::move(resolved.args.argument));
    return;
  }
  Page old = stack.back();
  stack.pop_back();
  Page page = makePage(resolved);
  page.opener = old.opener;  // the replacement returns focus where the replaced page would have
  if (rootLevel) {
    rootView_->addWidget(page.widget);
    rootObserver_.didReplace(describe(old), describe(page));
  } else {
    shellArea_->addWidget(page.widget);
    shellObserver_.didReplace(describe(old), describe(page));
  }
  stack.push_back(page);
  discard(old);
  showTops();
  enterTop(true);
}

bool Router::canPop() const { return root_.size() > 1 || shell_.size() > 1; }

// Root pages go first because they cover the shell. With the shell and a player in root_ and two
// pages in shell_, the first call removes the player, the second the upper shell page, and the
// third returns false.
bool Router::pop() {
  QPointer<QWidget> opener;
  if (root_.size() > 1) {
    Page top = root_.back();
    opener = top.opener;
    // The page leaves the stack before the observer is told, so currentLocation already gives the
    // page beneath.
    root_.pop_back();
    rootObserver_.didPop(describe(top), describe(root_.back()));
    discard(top);
  } else if (shell_.size() > 1) {
    Page top = shell_.back();
    opener = top.opener;
    shell_.pop_back();
    shellObserver_.didPop(describe(top), describe(shell_.back()));
    discard(top);
  } else {
    return false;
  }
  showTops();
  returnFocus(opener);
  return true;
}

// Throws when neither stack has a page to show, whereas currentPath falls back to "/".
QString Router::currentLocation() const {
  if (!root_.empty() && root_.back().widget != shellWidget_) return root_.back().location.text;
  if (!shell_.empty()) return shell_.back().location.text;
  throw std::runtime_error("the router has no location");
}

QString Router::currentPath() const {
  if (!root_.empty() && root_.back().widget != shellWidget_) return root_.back().location.path;
  if (!shell_.empty()) return shell_.back().location.path;
  return QStringLiteral("/");
}

QString Router::shellPath() const { return shell_.empty() ? QStringLiteral("/") : shell_.back().location.path; }

QWidget *Router::currentPage() const {
  if (!root_.empty() && root_.back().widget != shellWidget_) return root_.back().widget;
  return shell_.empty() ? nullptr : shell_.back().widget.data();
}

}  // namespace tavro::ui
