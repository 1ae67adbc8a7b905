#pragma once
// The browse shell in small: side rail, a page of shelves, the window chrome over
// the top and a page back button. Shared by the gallery and the scroll benchmark.
#include <QResizeEvent>

#include "fake_fullscreen.h"
#include "poster_page.h"
#include "ui/focus/route_scope.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/window_chrome.h"

namespace tavro::gallery {

class ShellScene : public QWidget {
 public:
  ShellScene() {
    new ui::RouteScope(this, ui::RouteScope::Kind::Page);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail = new ui::SideRail([] { return QStringLiteral("/"); }, [] { return false; });
    rail->setCurrentPath(QStringLiteral("/library"));
    row->addWidget(rail);
    page = makePosterPage(10, 40);
    delete page.bar;  // the real chrome takes its place
    page.bar = nullptr;
    row->addWidget(page.root, 1);
    ops = std::make_unique<ui::QtWindowOps>(this);
    chrome = new ui::WindowChrome(ops.get(), &fullscreen, this);
    back = new ui::PageBackButton(page.root);
    back->move(16, 52);
  }
  // The chrome listens to the controller below: it goes first.
  ~ShellScene() override { delete chrome; }
  void resizeEvent(QResizeEvent *event) override {
    chrome->setGeometry(0, 0, event->size().width(), ui::WindowChrome::barHeight);
    chrome->raise();
    QWidget::resizeEvent(event);
  }

  testing::FakeFullscreen fullscreen;
  std::unique_ptr<ui::QtWindowOps> ops;
  ui::SideRail *rail = nullptr;
  PosterPage page;
  ui::WindowChrome *chrome = nullptr;
  ui::PageBackButton *back = nullptr;
};

}  // namespace tavro::gallery
