// Episode tiles on their own, offscreen: what they show for each state.
#include "app_localizations.h"
#include "features/details/series_section.h"
#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tavro::details {
namespace {

// Builds single episode tiles in a small window and reads back the opacity, texts, watched button
// and progress bar they show. Each test fills an EpisodeTileData, and the fixture turns it into a
// laid-out tile with English texts. Whether a video is released reaches the tile as a flag in that
// data, so the test has to set it to agree with the date.
VideoEntry video(const QString &id, const QString &released) {
  VideoEntry v;
  v.id = id;
  v.season = 1;
  v.episode = 7;
  v.name = QStringLiteral("Harbour");
  v.released = released;
  return v;
}

WatchProgress progress(double position, double duration, bool watched) {
  WatchProgress p;
  p.videoId = QStringLiteral("v");
  p.positionSecs = position;
  p.durationSecs = duration;
  p.watched = watched;
  return p;
}

// The window is a member and is built with the fixture, so a QApplication must exist before any of
// these tests starts. SetUp installs the locale and the layout first because tile() relies on
// both.
class TileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new QVBoxLayout(&window);
    window.resize(900, 300);
    window.show();
  }
  // The data is needed twice, so it is moved only at its last use, in setData. Pending events are
  // then processed so that layout is up to date before the test looks. The window owns the tile,
  // though a test may delete it earlier.
  EpisodeTile *tile(EpisodeTileData data) {
    auto *tile = new EpisodeTile(data, EpisodeArtworkOps{}, &window);
    window.layout()->addWidget(tile);
    tile->setData(std::move(data), AppLocalizations::of(&window));
    QApplication::processEvents();
    return tile;
  }
  QWidget window;
};

TEST_F(TileTest, OpacityDateToggleAndProgressFollowTheState) {
  // The bar needs an unwatched row with both a position and a duration above zero: 300 of 600
  // shows it, while 0 of 600 and 50 of 0 don't. A finished, watched row has none either. An
  // unreleased episode is dimmed and its watched button is disabled.
  const struct Case {
    const char *name;
    QString released;
    std::optional<WatchProgress> row;
    bool isReleased;
    qreal opacity;
    bool toggleEnabled;
    bool bar;
    QString tooltip;
  } cases[] = {
      {"unreleased", "2999-03-04T00:00:00Z", std::nullopt, false, kUnreleasedOpacity, false, false, "Mark watched"},
      {"watched", "2020-03-04T00:00:00Z", progress(600, 600, true), true, kWatchedOpacity, true, false,
       "Mark unwatched"},
      {"half seen", "2020-03-04T00:00:00Z", progress(300, 600, false), true, 1.0, true, true, "Mark watched"},
      {"not started", "2020-03-04T00:00:00Z", progress(0, 600, false), true, 1.0, true, false, "Mark watched"},
      {"no duration", "2020-03-04T00:00:00Z", progress(50, 0, false), true, 1.0, true, false, "Mark watched"},
  };
  for (const Case &c : cases) {
    EpisodeTileData data;
    data.type = QStringLiteral("series");
    data.metaId = QStringLiteral("tt9");
    data.video = video(QStringLiteral("v"), c.released);
    data.progress = c.row;
    data.released = c.isReleased;
    EpisodeTile *t = tile(data);
    EXPECT_DOUBLE_EQ(t->contentOpacity(), c.opacity) << c.name;
    EXPECT_EQ(t->watchedButton()->isEnabled(), c.toggleEnabled) << c.name;
    EXPECT_EQ(t->showsProgress(), c.bar) << c.name;
    EXPECT_EQ(t->watchedButton()->toolTip(), c.tooltip) << c.name;
    EXPECT_EQ(t->titleText(), QStringLiteral("7.  Harbour")) << c.name;
    // Compares two truth values, so the prefix must be there for unreleased episodes and absent
    // for all others.
    EXPECT_EQ(t->dateText().startsWith(QStringLiteral("Coming ")), !c.isReleased) << c.name;
    EXPECT_FALSE(t->dateText().isEmpty()) << c.name;
    // Takes the tile out of the window and its layout, so the next case starts with an empty one.
    delete t;
  }
}

TEST_F(TileTest, AnUnreadableDateCountsAsReleasedAndShowsNoDate) {
  EpisodeTileData data;
  data.metaId = QStringLiteral("tt9");
  data.video = video(QStringLiteral("v"), QStringLiteral("someday"));
  // The flag comes from the video itself here, unlike in the table above, so this covers how an
  // unparsable date is judged as well as how the tile shows it.
  data.released = data.video.isReleased();
  EXPECT_TRUE(data.released);
  EpisodeTile *t = tile(data);
  EXPECT_TRUE(t->dateText().isEmpty());
  EXPECT_TRUE(t->watchedButton()->isEnabled());
  EXPECT_EQ(t->artwork(), nullptr);
}

}  // namespace
}  // namespace tavro::details
