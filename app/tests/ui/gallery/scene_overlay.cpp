// Scenes "options" and "qr": an options sheet and the QR link dialog over a page
// of shelves.
#include <QTimer>

#include "gallery.h"
#include "poster_page.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/options_sheet.h"

using namespace tavro::ui;

namespace {

// Builds a page of shelves, returns its root at once and opens an overlay on it from a timer 60 ms
// later, so the overlay finds a page that is already built. The root is also the timer's context,
// so the callback is dropped if the page is destroyed first. Keyboard mode is set before the
// overlay opens. Each scene is entered in the gallery by a namespace-level registration object.
QWidget *buildOptionsScene(QWidget *) {
  tavro::gallery::PosterPage page = tavro::gallery::makePosterPage(4, 12);
  QWidget *root = page.root;
  QTimer::singleShot(60, root, [root] {
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    std::vector<OptionItem<int>> items = {
        {1, QStringLiteral("Play"), Icon::PlayArrow},
        {2, QStringLiteral("Details"), Icon::Info},
        {3, QStringLiteral("In library"), Icon::Bookmark, true},
        {4, QStringLiteral("Mark as watched"), Icon::Visibility},
        {5, QStringLiteral("Hide from continue watching"), Icon::VisibilityOff},
        {6, QStringLiteral("Remove from library"), Icon::BookmarkRemove, true, true},
        {7, QStringLiteral("Delete download"), Icon::Delete, false, true},
    };
    showOptions<int>(root, items, QStringLiteral("The Long Evening Drive"));
  });
  return root;
}

QWidget *buildQrScene(QWidget *) {
  tavro::gallery::PosterPage page = tavro::gallery::makePosterPage(4, 12);
  QWidget *root = page.root;
  QTimer::singleShot(60, root, [root] {
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    // The replaced launcher opens nothing and reports failure, which leaves the dialog as the way
    // to hand over the link.
    externalLinkLauncher() = [](const QUrl &) { return false; };
    openExternalLink(root, QStringLiteral("https://example.org/watch/the-long-evening-drive?season=1&episode=4"));
  });
  return root;
}

const tavro::gallery::SceneRegistration options(QStringLiteral("options"), buildOptionsScene);
const tavro::gallery::SceneRegistration qr(QStringLiteral("qr"), buildQrScene);

}  // namespace
