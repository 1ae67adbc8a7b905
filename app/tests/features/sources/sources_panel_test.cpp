// The sources panel's widgets over stand-in core functions (offscreen): empty
// states, sections and rows, show all, offline rows, row actions.
#include "features/sources/addons_help.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "sources_test_support.h"
#include "trace/trace.h"
#include "ui/overlay/external_link.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using sources_ui::SourceRow;
using testing::groupEvent;
using testing::httpStream;
using testing::StandInCore;
using testing::streamGroup;
using testing::torrentStream;

// A film with no season, episode or resume position. Media type and video id together give the
// "movie/tt1" that the last test expects the resolution to be asked for.
PlayRequest filmRequest() {
  PlayRequest r;
  r.mediaType = "movie";
  r.videoId = "tt1";
  r.metaId = "tt1";
  r.metaName = "Film";
  r.title = "Film";
  return r;
}

// One panel in a shown window, driven by events sent through the core. The order of the members
// matters: they are destroyed in reverse, so the window deletes its child panel while the core
// behind the panel's functions is still alive. The raw panel pointer owns nothing.
struct PanelRig {
  StandInCore core;
  QWidget window;
  SourcesPanel *panel = nullptr;
  explicit PanelRig(const QString &language = "en") {
    // The window owns the scope. It is created before the panel so that a language is already in
    // place when the panel builds its first texts.
    new LocalizationScope(&window, AppLocale::parse(language));
    auto *layout = new QVBoxLayout(&window);
    panel = new SourcesPanel(filmRequest(), {}, core.ops(), &window);
    layout->addWidget(panel);
    // The stretch takes the height the panel does not need, so the panel is not pulled out to the
    // window's full 1400 pixels.
    layout->addStretch(1);
    window.resize(900, 1400);
    window.show();
    settle();
  }
  void send(const StreamsEvent &event) {
    core.resolution.send(event);
    settle();
  }
  // Handling one event may post another, such as a layout after a rebuild, so the queue is worked
  // through three times before a test looks at the widgets.
  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // Every visible text of the panel's labels and painted lines.
  QStringList texts() const {
    QStringList out;
    for (QLabel *label : panel->findChildren<QLabel *>()) {
      // Visibility is judged relative to the panel, so a label hidden inside it is left out. The
      // checks for absent texts depend on this.
      if (label->isVisibleTo(panel)) out.append(label->text());
    }
    return out;
  }
  // The newline between labels keeps a single-line needle from matching across two of them. Within
  // a label any part matches, so "6 sources" would also be found in "16 sources".
  bool showsText(const QString &text) const { return texts().join('\n').contains(text); }
  QList<ui::TvButton *> buttons() const {
    QList<ui::TvButton *> out;
    for (auto *b : panel->findChildren<ui::TvButton *>()) {
      if (b->isVisibleTo(panel)) out.append(b);
    }
    return out;
  }
  // Matches the whole text, unlike showsText, and gives nullptr when no visible button has it.
  // Checks for a missing button rely on that null.
  ui::TvButton *button(const QString &text) const {
    for (auto *b : buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
};

// Each case gets a fresh panel, checks the waiting text, sends its earlier events and then the end
// with a total. With no rows shown, the total picks the headline: 0 gives "No sources from your
// addons", 4 gives "No playable sources".
TEST(SourcesPanel, EmptyStates) {
  struct Case {
    const char *name;
    qint64 total;
    bool hasStreamSource;
    QList<StreamsEvent> before;
    QStringList shown;
    QStringList absent;
    bool help;
  } cases[] = {
      {"nothing counted", 0, true, {}, {"No sources from your addons", "Install stream addons to see sources here."},
       {"No playable sources", "Not asked"}, false},
      {"streams counted but none shown", 4, true, {}, {"No playable sources"}, {"No sources from your addons"}, false},
      {"no stream add-on: help button", 0, false, {}, {"No sources from your addons"}, {}, true},
      {"skipped and failed add-ons",
       0,
       true,
       {StreamsSkippedEvent{"Anime Only", "id outside namespaces"}, StreamsGroupErrorEvent{"Broken", "HTTP 500"},
        groupEvent(streamGroup("http://e/m", {}))},
       {"Not asked — id outside the addon's namespaces:"},
       {},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PanelRig rig;
    // Set once the panel already exists, so the help button can follow this value only if the
    // panel asks for it after construction.
    rig.core.hasStreamSource = c.hasStreamSource;
    EXPECT_TRUE(rig.panel->showsEmptyState());
    EXPECT_TRUE(rig.showsText("Asking your addons…"));
    EXPECT_TRUE(rig.showsText("Results appear the moment each addon answers."));
    for (const StreamsEvent &e : c.before) rig.send(e);
    rig.send(StreamsDoneEvent{c.total});
    EXPECT_TRUE(rig.panel->showsEmptyState());
    for (const QString &text : c.shown) EXPECT_TRUE(rig.showsText(text)) << text.toStdString();
    for (const QString &text : c.absent) EXPECT_FALSE(rig.showsText(text)) << text.toStdString();
    EXPECT_TRUE(rig.button("Manage addons"));
    // Compares presence with the expected flag, so the three cases that have a stream source also
    // prove that the button is missing.
    EXPECT_EQ(rig.button("How addons work") != nullptr, c.help);
  }
}

TEST(SourcesPanel, EmptyStateLinesAndActions) {
  PanelRig rig;
  // Without a stream source the help button appears, and the last part of this test presses it.
  rig.core.hasStreamSource = false;
  rig.send(StreamsSkippedEvent{"Anime Only", "id outside namespaces"});
  // Long enough to overflow any line in a 900 pixel window, and with a line break inside, so both
  // the cutting and the single-line rule are put to work.
  rig.send(StreamsGroupErrorEvent{"Broken", QString(10000, 'x') + "\nsecond line"});
  rig.send(StreamsDoneEvent{0});
  // The error is one line, cut with an ellipsis inside the panel's width.
  bool sawSkipped = false;
  bool sawError = false;
  for (QWidget *line : rig.panel->findChildren<QWidget *>("emptyLine")) {
    if (!line->isVisibleTo(rig.panel)) continue;
    // These lines are found by object name and read through their accessible name, because texts()
    // collects QLabel widgets only.
    const QString text = line->accessibleName();
    if (text == QString::fromUtf8("Anime Only — id outside namespaces")) sawSkipped = true;
    if (text.startsWith(QString::fromUtf8("Broken — xxx"))) {
      sawError = true;
      EXPECT_TRUE(text.endsWith(QString::fromUtf8("…")));
      EXPECT_LT(text.size(), 400);
    }
  }
  EXPECT_TRUE(sawSkipped);
  EXPECT_TRUE(sawError);

  // Manage addons pushes "/addons"; the help button opens the guide page outside.
  ui::Router router;
  QStringList pages;
  router.addRoute({"/addons", ui::Router::Level::Root, [&](const ui::RouteArgs &) {
                     pages.append("/addons");
                     return new QWidget;
                   }});
  // The router instance is shared by the whole process. It is set just for this press and cleared
  // again before the local router goes out of scope.
  ui::Router::setInstance(&router);
  rig.button("Manage addons")->activate();
  EXPECT_EQ(pages, QStringList{"/addons"});
  ui::Router::setInstance(nullptr);
  delete router.view();

  QStringList opened;
  // A copy of the launcher, put back after the press. The replacement captures a local list by
  // reference and must not outlive this test.
  const auto keep = ui::externalLinkLauncher();
  ui::externalLinkLauncher() = [&](const QUrl &url) {
    opened.append(url.toString());
    return true;
  };
  rig.button("How addons work")->activate();
  ui::externalLinkLauncher() = keep;
  EXPECT_EQ(opened, QStringList{addonsHelpUrl()});
}

// Eight streams in one section show five rows, and the button counts the rest: 8 - 5 = 3.
TEST(SourcesPanel, SectionsShowFiveRowsUntilExpanded) {
  PanelRig rig;
  QList<StreamEntry> eight;
  for (int i = 0; i < 8; ++i) eight.append(torrentStream(QString("h%1").arg(i)));
  rig.send(groupEvent(streamGroup("http://a/Eight", eight)));
  EXPECT_FALSE(rig.panel->showsEmptyState());
  EXPECT_EQ(rig.panel->rows().size(), 5);
  EXPECT_TRUE(rig.showsText("8 sources"));
  ui::TvButton *showAll = rig.button("Show all (+3)");
  ASSERT_TRUE(showAll);
  showAll->activate();
  PanelRig::settle();
  EXPECT_EQ(rig.panel->rows().size(), 8);
  EXPECT_FALSE(rig.button("Show all (+3)"));
  // Still expanded after later changes.
  rig.send(groupEvent(streamGroup("http://b/Other", {torrentStream("x")})));
  // The expanded section keeps its 8 rows and the new one adds 1. Had the first collapsed again,
  // the count would be 5 + 1 = 6.
  EXPECT_EQ(rig.panel->rows().size(), 9);
  EXPECT_EQ(rig.panel->firstRow(), rig.panel->rows().first());
}

TEST(SourcesPanel, ADeadStreamSinksDimmedWithTheOfflineChip) {
  PanelRig rig;
  rig.send(groupEvent(streamGroup("http://a/A", {httpStream("http://h/best", "Film 2160p"),
                                                 httpStream("http://h/next", "Film 1080p")})));
  ASSERT_EQ(rig.panel->rows().size(), 2);
  EXPECT_EQ(rig.panel->rows()[0]->config().facts.title, "Film 2160p");
  // The better stream fails its probe and the weaker one passes, so the two rows must swap places.
  // The rows are fetched again after settling because their order has changed.
  rig.core.probes.answer("http://h/best", false);
  rig.core.probes.answer("http://h/next", true);
  PanelRig::settle();
  const auto rows = rig.panel->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(*rows[1]->config().entry.url, "http://h/best");
  EXPECT_TRUE(rows[1]->isOffline());
  auto *effect = qobject_cast<QGraphicsOpacityEffect *>(rows[1]->graphicsEffect());
  ASSERT_TRUE(effect);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.45);
  EXPECT_EQ(rows[1]->chips().last().text, "offline");
  EXPECT_FALSE(rows[0]->isOffline());
  // A live row carries no opacity effect at all, rather than one set to full opacity.
  EXPECT_FALSE(rows[0]->graphicsEffect());
}

TEST(SourcesPanel, RowActionsFollowTheAddress) {
  PanelRig rig;
  StreamEntry external;
  external.externalUrl = "https://site.example/watch";
  external.name = "Site";
  StreamEntry nothing;
  // The spaces around the name are deliberate: the row is looked up below as "Only a name", so the
  // title has to be trimmed.
  nothing.name = "  Only a name ";
  rig.send(groupEvent(streamGroup("http://a/A", {httpStream("https://h/direct", "Direct 1080p"),
                                                 torrentStream("ABC", 2, "Torrent 1080p"),
                                                 httpStream("magnet:?xt=urn:btih:zz", "Magnet 1080p"), external,
                                                 nothing})));
  // Looked up by title, so the test does not depend on how the rows are ranked. Two equal titles
  // would overwrite each other, which the size check of 5 would reveal.
  QHash<QString, SourceRow *> byTitle;
  for (SourceRow *row : rig.panel->rows()) byTitle.insert(row->config().facts.title, row);
  ASSERT_EQ(byTitle.size(), 5);

  SourceRow *direct = byTitle.value("Direct 1080p");
  EXPECT_TRUE(direct->isPlayable());
  EXPECT_TRUE(direct->config().onDownload && direct->config().onPlayOn);
  EXPECT_TRUE(direct->actionButtons().isEmpty());  // until hovered or focused
  // Focus is what brings the action buttons into being here; the list was empty a line earlier.
  direct->setFocus();
  PanelRig::settle();
  QStringList tips;
  for (auto *b : direct->actionButtons()) tips.append(b->toolTip());
  EXPECT_EQ(tips, (QStringList{"Download for offline", "Play on another Tavro device"}));

  SourceRow *torrent = byTitle.value("Torrent 1080p");
  EXPECT_TRUE(torrent->isPlayable());
  // Fails if either callback is set: a torrent row can be played but offers neither download nor
  // playing elsewhere.
  EXPECT_FALSE(torrent->config().onDownload || torrent->config().onPlayOn);

  SourceRow *magnet = byTitle.value("Magnet 1080p");
  EXPECT_FALSE(magnet->isPlayable());
  ASSERT_EQ(magnet->actionButtons().size(), 1);
  EXPECT_EQ(magnet->actionButtons()[0]->toolTip(), "Not directly playable. Copy link.");

  SourceRow *site = byTitle.value("Site");
  ASSERT_EQ(site->actionButtons().size(), 2);
  EXPECT_EQ(site->actionButtons()[0]->toolTip(), "Open in browser");

  // Copy: address, else external address, else magnet of the hash, else the primary label.
  magnet->actionButtons()[0]->activate();
  site->actionButtons()[1]->activate();
  byTitle.value("Only a name")->actionButtons()[0]->activate();
  EXPECT_EQ(rig.core.copied,
            (QStringList{"magnet:?xt=urn:btih:zz", "https://site.example/watch", "Only a name"}));
}

// Six streams leave one hidden, so the count, the "+1" button and the five visible rows can all be
// compared before and after the switch to German.
TEST(SourcesPanel, TextsFollowALanguageChange) {
  PanelRig rig;
  EXPECT_TRUE(rig.showsText("Asking your addons…"));
  QList<StreamEntry> six;
  for (int i = 0; i < 6; ++i) six.append(torrentStream(QString("h%1").arg(i), std::nullopt, "Film 1080p"));
  rig.send(groupEvent(streamGroup("http://a/A", six)));
  EXPECT_TRUE(rig.showsText("6 sources"));
  EXPECT_TRUE(rig.button("Show all (+1)"));
  LocalizationScope::find(&rig.window)->setLocale(AppLocale::parse(u"de"));
  // The event is delivered by hand to every widget below the window, so that each one renews its
  // texts after the scope's locale has changed.
  QEvent change(QEvent::LanguageChange);
  for (QWidget *w : rig.window.findChildren<QWidget *>()) QApplication::sendEvent(w, &change);
  PanelRig::settle();
  EXPECT_TRUE(rig.showsText("Quellen: 6"));
  EXPECT_FALSE(rig.showsText("6 sources"));
  EXPECT_TRUE(rig.button("Alle zeigen (+1)"));
  EXPECT_EQ(rig.panel->rows().size(), 5);
}

TEST(SourcesPanel, ANewRequestNeverResolvesAgainAndDisposalCancelsOnce) {
  // Cleared before the panel is built, since the resolve line checked at the end is written during
  // set-up.
  Trace::resetForTesting();
  auto rig = std::make_unique<PanelRig>();
  PlayRequest later = filmRequest();
  later.resumeAt = 321;
  later.videoId = "tt2";
  // The new request names another video, yet the single resolution for tt1 stays as it was. Only
  // the request used for playing changes, as the new resume position shows.
  rig->panel->setRequest(later);
  EXPECT_EQ(rig->core.resolution.listens, 1);
  EXPECT_EQ(rig->core.resolution.asked, QStringList{"movie/tt1"});
  EXPECT_EQ(rig->panel->request().resumeAt, 321);
  // Fetched while the panel still exists, so that its cancel count can be read after the deletion.
  auto control = rig->core.resolution.control;
  // Deleting a child widget removes it from its parent, so the window does not delete the panel a
  // second time when the rig goes.
  delete rig->panel;
  EXPECT_EQ(control->cancels, 1);
  EXPECT_TRUE(Trace::local().join('\n').contains("resolve start movie/tt1 inSheet=false autoPlay=false"));
}

}  // namespace
}  // namespace tavro
