// Scene "scroll": a page of ten shelves of poster cards, scrolled a little way
// down and one shelf scrolled sideways, with the page scroll bar.
#include <QTimer>

#include "gallery.h"
#include "poster_page.h"

namespace {

QWidget *buildScrollScene(QWidget *) {
  tavro::gallery::PosterPage page = tavro::gallery::makePosterPage();
  QTimer::singleShot(100, page.page, [view = page.page] {
    view->jumpTo(180);
    if (auto *shelf = view->content()->findChild<tavro::ui::ScrollView *>()) {
      shelf->jumpTo(300);
    }
  });
  return page.root;
}

const tavro::gallery::SceneRegistration kScrollScene(QStringLiteral("scroll"), buildScrollScene);

}  // namespace
