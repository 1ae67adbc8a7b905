// The home page's decisions without a window.
#include "features/home/home_logic.h"
#include "l10n/l10n.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro::home {
namespace {

using testing::waitFor;

MetaPreview item(const QString &id, bool background) {
  MetaPreview m;
  m.id = id;
  m.poster = "http://127.0.0.1:1/p/" + id + ".jpg";
  if (background) m.background = "http://127.0.0.1:1/b/" + id + ".jpg";
  return m;
}

// `backgrounds` lists, per item, whether it has a background.
CatalogRow row(const QString &key, const QList<bool> &backgrounds) {
  CatalogRow r;
  r.key = key;
  r.title = key;
  // Ids are the key plus the index, so row "a" holds a0, a1 and so on, and the addresses built
  // from them are just as predictable.
  for (int i = 0; i < backgrounds.size(); ++i) r.items.append(item(key + QString::number(i), backgrounds[i]));
  return r;
}

QStringList ids(const QList<MetaPreview> &items) {
  QStringList out;
  for (const auto &m : items) out.append(m.id);
  return out;
}

// The catalogue is static because callers get a reference: it has to stay alive after this
// function returns.
const AppLocalizations &english() {
  static const auto catalogue = lookupAppLocalizations(AppLocale::parse(u"en"));
  return *catalogue;
}

// Items with a background are taken row by row, from the first ten of each row, up to six in
// total. If no row yields one, the first item of the first row is the fallback. That fallback does
// not move on to a later row: with "a" empty and b0 lacking a background the result is empty.
TEST(HomeLogic, HeroCandidateTable) {
  const QList<bool> none(12, false);
  QList<bool> lateBackground(12, false);
  // Index 10 lies just past the limit of ten, so this row must behave as if it had no background
  // at all.
  lateBackground[10] = true;  // the eleventh item is never looked at
  const struct {
    const char *name;
    QList<CatalogRow> rows;
    QStringList expected;
  } cases[] = {
      {"no rows", {}, {}},
      {"first row empty, no backgrounds anywhere", {row("a", {}), row("b", {false})}, {}},
      {"no background in the first ten of any row", {row("a", lateBackground), row("b", none)}, {"a0"}},
      {"backgrounds across rows, in order", {row("a", {false, true, true}), row("b", {true})}, {"a1", "a2", "b0"}},
      {"at most six",
       {row("a", {true, true, true, true}), row("b", {true, true, true, true})},
       {"a0", "a1", "a2", "a3", "b0", "b1"}},
      {"only the first ten items of a row", {row("a", lateBackground), row("b", {true})}, {"b0"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ids(heroCandidates(c.rows)), c.expected) << c.name;
  }
}

TEST(HomeLogic, NextHeroImageWrapsAndSkipsASingleCandidate) {
  const QList<CatalogRow> six{row("a", {true, true, true, true, true, true})};
  EXPECT_EQ(nextHeroImage(six, 0), "http://127.0.0.1:1/b/a1.jpg");
  // The seventh step is the first again: the one after index 5 is index 0.
  EXPECT_EQ(nextHeroImage(six, 5), "http://127.0.0.1:1/b/a0.jpg");
  // The index may be larger than the number of candidates: 11 + 1 = 12, and 12 modulo 6 is 0, so
  // a0 comes next.
  EXPECT_EQ(nextHeroImage(six, 11), "http://127.0.0.1:1/b/a0.jpg");

  // A lone candidate never loads ahead, with or without a background.
  EXPECT_EQ(nextHeroImage({row("a", {false, false})}, 0), std::nullopt);
  // The second item has no background and is no candidate, which leaves a0 alone. Its next image
  // would be the one already in use.
  EXPECT_EQ(nextHeroImage({row("a", {true, false})}, 0), std::nullopt);

  // Without a background the poster is loaded.
  MetaPreview posterOnly = item("p", false);
  EXPECT_EQ(heroImage(posterOnly), posterOnly.poster);
  posterOnly.poster = QString();
  EXPECT_EQ(heroImage(posterOnly), std::nullopt);
}

// 3600 - 3000 = 600 seconds gives 10 min. A duration of 0 means the time left is unknown, so only
// the season and episode remain, or no line at all without them. At or past the end the time is
// dropped, unlike the episode page's play button, which still shows 1 minute.
TEST(HomeLogic, ContinueWatchingLineTable) {
  const struct {
    std::optional<qint64> season;
    std::optional<qint64> episode;
    double position;
    double duration;
    std::optional<QString> expected;
  } cases[] = {
      {{}, {}, 3000, 3600, "10 min left"},
      {{}, {}, 3000, 0, std::nullopt},
      {1, 4, 3000, 3600, QString::fromUtf8("S1 \u00B7 E4 \u00B7 10 min left")},
      {1, 4, 0, 0, QString::fromUtf8("S1 \u00B7 E4")},
      {{}, {}, 3599.5, 3600, "1 min left"},  // a part of a minute counts as one
      {{}, {}, 3600, 3600, std::nullopt},     // nothing left
      {{}, {}, 4000, 3600, std::nullopt},     // past the end
  };
  for (const auto &c : cases) {
    WatchProgress p;
    p.videoId = "v";
    p.metaId = "m";
    p.season = c.season;
    p.episode = c.episode;
    p.positionSecs = c.position;
    p.durationSecs = c.duration;
    EXPECT_EQ(continueWatchingLine(p, english()), c.expected) << c.position << "/" << c.duration;
  }
}

// Text appears only when the board is ready; refreshing and loading suppress it even with errors.
// When the board is degraded the offline text wins over the error count, as the row with 2 errors
// shows.
TEST(HomeLogic, StatusStripTable) {
  const struct {
    BoardStatus status;
    int errors;
    bool degraded;
    std::optional<QString> expected;
  } cases[] = {
      {BoardStatus::ready, 3, false, "3 catalogs did not answer"},
      {BoardStatus::ready, 2, true, QString::fromUtf8("Offline \u2014 showing cached shelves")},
      {BoardStatus::ready, 0, false, std::nullopt},
      {BoardStatus::refreshing, 3, false, std::nullopt},
      {BoardStatus::loading, 1, true, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(statusStripText(c.status, c.errors, c.degraded, english()), c.expected) << c.errors;
  }
}

// Only the exact stored value "1" counts as dismissed; "true" and "1 " do not. The card also needs
// loading to have finished and no stream to be available, so it does not flash up before the
// answer is known.
TEST(HomeLogic, GuideCardTable) {
  const struct {
    std::optional<QString> stored;
    bool loaded;
    bool hasStream;
    bool shown;
  } cases[] = {
      {std::nullopt, true, false, true}, {QString("0"), true, false, true}, {QString("true"), true, false, true},
      {QString("1"), true, false, false}, {QString("1 "), true, false, true}, {std::nullopt, false, false, false},
      {std::nullopt, true, true, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(showsGuideCard(guideDismissedValue(c.stored), c.loaded, c.hasStream), c.shown)
        << c.stored.value_or("(none)").toStdString() << " loaded " << c.loaded << " stream " << c.hasStream;
  }
}

// The offered build must be strictly greater than the dismissed one: 121 against 120 shows, 120
// against 120 does not. An unusable address removes only its own link and leaves the strip
// visible.
TEST(HomeLogic, UpdateStripTable) {
  auto offer = [](qint64 build, std::optional<QString> notes, QString url) {
    return std::optional<UpdateInfo>(UpdateInfo{"2.0", build, std::move(notes), std::move(url)});
  };
  const QString web = "https://dl.example/tavro.exe";
  const struct {
    const char *name;
    bool enabled;
    std::optional<UpdateInfo> offered;
    qint64 dismissed;
    bool shown;
    bool notes;
    bool download;
  } cases[] = {
      {"newer build", true, offer(121, "https://notes.example/2.0", web), 120, true, true, true},
      {"equal to the dismissed build", true, offer(120, std::nullopt, web), 120, false, false, false},
      {"older than the dismissed build", true, offer(100, std::nullopt, web), 120, false, false, false},
      {"check switched off", false, offer(121, std::nullopt, web), 0, false, false, false},
      {"nothing offered", true, std::nullopt, 0, false, false, false},
      {"no notes address", true, offer(5, std::nullopt, web), 0, true, false, true},
      {"empty download address", true, offer(5, std::nullopt, ""), 0, true, false, false},
      {"non-web addresses", true, offer(5, "file:///etc/passwd", "javascript:alert(1)"), 0, true, false, false},
      {"a link without a host", true, offer(5, "https:///x", "http:relative"), 0, true, false, false},
  };
  for (const auto &c : cases) {
    const auto model = updateStripModel(c.enabled, c.offered, c.dismissed);
    EXPECT_EQ(model.has_value(), c.shown) << c.name;
    // A hidden strip has no model, so there is nothing further to read for that case.
    if (!model) continue;
    EXPECT_EQ(model->version, "2.0") << c.name;
    EXPECT_EQ(model->notesUrl.has_value(), c.notes) << c.name;
    EXPECT_EQ(model->downloadUrl.has_value(), c.download) << c.name;
  }
}

// The target is 700 less than the position, and exists only above 900: 901 gives 201, while 900
// itself gives none.
TEST(HomeLogic, UpPastTheTop) {
  EXPECT_EQ(upTarget(2000), 1300);
  EXPECT_EQ(upTarget(901), 201);
  EXPECT_EQ(upTarget(900), std::nullopt);
  EXPECT_EQ(upTarget(0), std::nullopt);
}

TEST(HomeLogic, RestoreInstallsInOrderThenRefreshesAndStopsAtAFailure) {
  QStringList log;
  RestoreOps ops;
  ops.install = [&log](const QString &url) -> Future<AddonView> {
    log.append("install " + url);
    // The failure comes back inside the future rather than being thrown from the call, so the
    // chain has to notice it and stop.
    if (url.contains("bad")) return Future<AddonView>::failed(std::make_exception_ptr(std::runtime_error("offline")));
    AddonView view;
    view.transportUrl = url;
    return Future<AddonView>::ready(view);
  };
  ops.refreshAddons = [&log] {
    log.append("addons");
    return Future<void>::ready();
  };
  ops.refreshBoard = [&log] { log.append("board"); };

  waitFor(restoreDefaultAddons(ops, {"http://127.0.0.1:1/a", "http://127.0.0.1:2/b"}));
  // The refreshes come after the last install, and the board after the add-ons, so each step works
  // with the result of the one before.
  EXPECT_EQ(log, QStringList({"install http://127.0.0.1:1/a", "install http://127.0.0.1:2/b", "addons", "board"}));

  log.clear();
  EXPECT_THROW(waitFor(restoreDefaultAddons(ops, {"http://127.0.0.1:1/bad", "http://127.0.0.1:2/b"})),
               std::runtime_error);
  // The second address is never tried and neither refresh runs. The error reaches the caller
  // through the returned future.
  EXPECT_EQ(log, QStringList({"install http://127.0.0.1:1/bad"}));
}

// The variables are read on each call and not cached, since every change here shows in the next
// result. The order of the list is fixed, with the Cinemeta address first.
TEST(HomeLogic, DefaultAddonsFollowTheEnvironment) {
  qputenv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/c/manifest.json");
  qputenv("TAVRO_OPENSUBTITLES_URL", "");
  EXPECT_EQ(defaultAddonUrls(), QStringList{"http://127.0.0.1:9/c/manifest.json"});
  qputenv("TAVRO_OPENSUBTITLES_URL", "http://127.0.0.1:9/o/manifest.json");
  EXPECT_EQ(defaultAddonUrls(),
            QStringList({"http://127.0.0.1:9/c/manifest.json", "http://127.0.0.1:9/o/manifest.json"}));
  // qputenv changes the whole process, so the values set here stay in place for tests that run
  // later in it.
  qputenv("TAVRO_CINEMETA_URL", "");
  qputenv("TAVRO_OPENSUBTITLES_URL", "");
  EXPECT_TRUE(defaultAddonUrls().isEmpty());
}

}  // namespace
}  // namespace tavro::home
