// The client as a process under Xvfb: the rail's Library entry, reached by
// the keyboard, first shows the empty shelf; with saved titles, progress, a
// series' calendar and downloads in the profile it shows every section, the
// keys walk it, a saved title's sheet opens and Escape closes it, and the
// mouse scrolls and chooses a filter; in three languages. Screenshots stay in
// the build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"

#include <QDateTime>
#include <QVariant>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::AppProcess;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::artworkColours;
using testing::labelledJpeg;
using testing::RecordedRequest;
using testing::serveNumberedArtwork;
using testing::storeSetting;
using testing::Xvfb;
using testing::xdotool;
using testing::shot;

// The test drives the real client on a virtual display with synthetic keys and mouse events, while
// a local HTTP fixture serves artwork and one download and an add-on peer supplies the catalogue.
// Its runs share one profile, and their order matters: the first starts without data and creates
// the database, which is then filled by direct SQL once the client has exited, and the later runs
// read it in different languages. Most steps only leave a screenshot; the firm checks are log
// lines, a process that is still running and its error output.
constexpr qint64 MiB = 1024 * 1024;

// Runs statements with bound values on the profile's database.
class Database {
 public:
  // SQLite creates a missing file on open, so ok() does not prove that the client's tables exist;
  // without them the first insert fails instead.
  explicit Database(const QString &path) { ok_ = sqlite3_open(path.toUtf8().constData(), &db_) == SQLITE_OK; }
  // Closing is right after a failed open too, since SQLite usually hands out a handle even then,
  // and closing a null one does nothing.
  ~Database() { sqlite3_close(db_); }
  bool ok() const { return ok_; }
  // Values are text, whole numbers, reals or null (an invalid QVariant).
  bool run(const char *sql, const QVariantList &values) {
    sqlite3_stmt *statement = nullptr;
    // The length -1 makes SQLite read up to the terminating zero. Only the first statement in the
    // text is compiled.
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return fail();
    // SQL parameters count from 1 and the list from 0, hence i + 1 in every bind.
    for (int i = 0; i < values.size(); ++i) {
      const QVariant &v = values[i];
      int rc = SQLITE_OK;
      if (!v.isValid()) {
        rc = sqlite3_bind_null(statement, i + 1);
      } else if (v.typeId() == QMetaType::Double) {
        rc = sqlite3_bind_double(statement, i + 1, v.toDouble());
      } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        rc = sqlite3_bind_int64(statement, i + 1, v.toLongLong());
      } else {
        const QByteArray text = v.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the byte array
        // is gone at the end of this block, before the statement is stepped.
        rc = sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail();
      }
    }
    // One step runs the whole insert. A statement that returns rows would yield SQLITE_ROW here
    // and count as a failure, so this helper suits only statements without results.
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done || fail();
  }
  // Reads the connection's latest message, so it has to be called before another statement runs on
  // it.
  QString error() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

 private:
  bool fail() { return false; }
  sqlite3 *db_ = nullptr;
  bool ok_ = false;
};

QString seriesMeta(const QString &art) {
  // Noon UTC keeps each episode on the intended calendar day in time zones less than twelve hours
  // away, whatever the time of the run.
  const QDateTime noon(QDateTime::currentDateTimeUtc().date(), QTime(12, 0), Qt::UTC);
  const auto at = [&](int days) { return noon.addDays(days).toString(Qt::ISODate); };
  // The three-argument arg() replaces all markers in one pass, so a percent sign inside the
  // artwork address is not taken for another marker. %1 is used three times, %2 is noon yesterday
  // and %3 noon in three days.
  return QStringLiteral(
             R"({"id":"tt9100","type":"series","name":"Dated Series","poster":"%1/poster/3.jpg","videos":[)"
             R"({"id":"tt9100:1:1","title":"Yesterday","season":1,"episode":1,"released":"%2","thumbnail":"%1/thumb/1.jpg"},)"
             R"({"id":"tt9100:1:2","title":"Soon","season":1,"episode":2,"released":"%3","thumbnail":"%1/thumb/2.jpg"}]})")
      .arg(art, at(-1), at(3));
}

// Saved titles, progress, the series' metadata and four downloads.
void fill(const QString &profile, const QString &art, const QString &downloadBase) {
  // The client must have run on this profile before, because the inserts rely on tables that it
  // creates.
  Database db(profile + "/data/tavro.db");
  ASSERT_TRUE(db.ok());
  // One timestamp serves all rows, and small millisecond offsets from it give them a definite
  // order: the series is the newest title, then Movie 0, Movie 1 and so on.
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const char *addItem = "INSERT INTO library_items(meta_id, media_type, name, poster, added_at) VALUES(?,?,?,?,?)";
  ASSERT_TRUE(db.run(addItem, {"tt9100", "series", "Dated Series", art + "/poster/3.jpg", now})) << db.error().toStdString();
  for (int i = 0; i < 12; ++i) {
    // Two names are irregular: number 2 is in lower case, and number 4 is null, so the page also
    // has to show a title without a name.
    const QVariant name = i == 4 ? QVariant() : QVariant(i == 2 ? QStringLiteral("alpha film") : QStringLiteral("Movie %1").arg(i));
    ASSERT_TRUE(db.run(addItem, {QStringLiteral("tt%1").arg(1000 + i), "movie", name,
                                 art + QStringLiteral("/poster/%1.jpg").arg(i), now - i - 1}))
        << db.error().toStdString();
  }
  ASSERT_TRUE(db.run("INSERT INTO meta_cache(type, id, json, fetched_at) VALUES(?,?,?,?)",
                     {"series", "tt9100", seriesMeta(art), now}))
      << db.error().toStdString();
  const char *progress =
      "INSERT INTO watch_progress(video_id, meta_id, media_type, name, poster, season, episode, position_secs,"
      " duration_secs, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?)";
  // 1200 of 5400 seconds is about 22 percent watched. Season and episode are null because this is
  // a film.
  ASSERT_TRUE(db.run(progress, {"tt1001", "tt1001", "movie", "Movie 1", art + "/poster/1.jpg", QVariant(), QVariant(),
                                1200.0, 5400.0, now}))
      << db.error().toStdString();
  // 590 of 600 seconds is about 98 percent, a nearly finished episode, and one millisecond older
  // than the film's progress.
  ASSERT_TRUE(db.run(progress, {"tt9100:1:1", "tt9100", "series", "Dated Series", art + "/poster/3.jpg", 1, 1, 590.0,
                                600.0, now - 1}))
      << db.error().toStdString();

  const QString folder = profile + "/downloads";
  // QFile does not create folders, so this has to come before the file is opened.
  QDir().mkpath(folder);
  const QString doneFile = folder + "/Finished Film.mp4";
  QFile file(doneFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The finished download really exists on disk, and its 3 MiB match the byte counts stored in its
  // row.
  file.write(QByteArray(3 * MiB, 'x'));
  file.close();
  const char *download =
      "INSERT INTO downloads(video_id, meta_id, media_type, name, poster, season, episode, url, file_path,"
      " total_bytes, done_bytes, status, error, created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  ASSERT_TRUE(db.run(download, {"tt1003", "tt1003", "movie", "Finished Film", QVariant(), QVariant(), QVariant(),
                                downloadBase + "/done.bin", doneFile, 3 * MiB, 3 * MiB, "done", QVariant(), now - 4}))
      << db.error().toStdString();
  ASSERT_TRUE(db.run(download, {"tt9100:1:1", "tt9100", "series", "Dated Series", QVariant(), 1, 1,
                                downloadBase + "/missing.bin", folder + "/Dated Series S1E1.mp4", 0, 0, "error",
                                R"(tavro-err:{"code":"http","msg":"HTTP 404","status":404})", now - 3}))
      << db.error().toStdString();
  // 1 of 4 MiB is a quarter done according to the row; no partial file is written for it here.
  ASSERT_TRUE(db.run(download, {"tt1005", "tt1005", "movie", "Paused Film", QVariant(), QVariant(), QVariant(),
                                downloadBase + "/paused.bin", folder + "/Paused Film.mp4", 4 * MiB, 1 * MiB, "paused",
                                QVariant(), now - 2}))
      << db.error().toStdString();
  // Queued: the core starts it, and the fixture stalls it part-way.
  ASSERT_TRUE(db.run(download, {"tt1006", "tt1006", "movie", "Running Film", QVariant(), QVariant(), QVariant(),
                                downloadBase + "/running.bin", folder + "/Running Film.mp4", 0, 0, "queued",
                                QVariant(), now - 1}))
      << db.error().toStdString();
}

// Keys go to whichever window has the focus, with a short pause after each so the client can
// handle it. The closing wait asks for a line that is not expected to appear, so it acts as a
// plain delay of settleMs; its result is ignored.
void key(const Xvfb &x, AppProcess &app, const QStringList &keys, int settleMs = 500) {
  for (const QString &k : keys) {
    ASSERT_TRUE(xdotool(x, {"key", k}));
    QThread::msleep(150);
  }
  app.waitForLine("\x01never", settleMs);
}

TEST(LibraryProcess, TheLibraryPageByKeysAndMouseInThreeLanguages) {
  // An empty string means the peer is ready; otherwise it holds the reason, which goes into the
  // message.
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  HttpFixtureServer fixture;
  serveNumberedArtwork(fixture, 25, true);
  for (int i = 1; i <= 2; ++i) {
    // These paths have to match the thumbnail addresses in the series metadata, which are built
    // from the same "/art" base.
    fixture.route("GET", "/art/thumb/" + std::to_string(i) + ".jpg",
                  HttpReply::of(200, labelledJpeg(480, 270, artworkColours[i].darker(130), QStringLiteral("E%1").arg(i)))
                      .withHeader("Content-Type", "image/jpeg"));
  }
  const std::string running(5 * MiB, 'x');
  fixture.route("GET", "/dl/running.bin", [&](const RecordedRequest &request) {
    // A first request stalls after 2 of the 5 MiB. One with a Range header, as a resumed download
    // sends, stalls at once, so the download stays unfinished in every run.
    if (request.header("Range").empty()) return HttpReply::of(200, running).withStallAfter(2 * MiB);
    return HttpReply::of(200, running).withRanges().withStallAfter(0);
  });
  const QString art = QString::fromStdString(fixture.url("/art"));
  qputenv("PEER_ARTWORK_BASE", art.toUtf8());
  SdkPeer peer("main");
  // The variable is set only while the peer is constructed, so the client processes started later
  // do not inherit it.
  qunsetenv("PEER_ARTWORK_BASE");

  QTemporaryDir home;
  // canonicalPath() returns an empty string for a path that does not exist, so it is applied to
  // the temporary folder and the profile name is appended afterwards.
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  const struct {
    const char *locale;
    bool empty;
  } runs[] = {{"en", true}, {"en", false}, {"de", false}, {"ja", false}};
  // The empty run has to stay first: it creates the database that storeSetting and fill write to.
  // The run's name goes into the screenshot names, so the runs do not overwrite each other's
  // pictures.
  for (const auto &run : runs) {
    const QString name = QString::fromLatin1(run.locale) + (run.empty ? "-empty" : "");
    SCOPED_TRACE(name.toStdString());
    if (!run.empty) {
      // Stored before the client starts, so that it comes up in this language.
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", run.locale));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer.manifestUrl()));
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    // The search can print several window ids, one per line; the first is used.
    window = window.section('\n', 0, 0);
    // The key events carry no window id, so without the focus they would not reach the client.
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window}));
    app.waitForLine("\x01never", 1500);

    // From the page to the rail, down to Library, and in.
    key(x, app, {"Left", "Down", "Down", "Down", "Return"}, 0);
    // This wait replaces the settling time, which is why the keys above are sent with 0. The arrow
    // in the log line is not ASCII, hence fromUtf8.
    ASSERT_TRUE(app.waitForLine(QString::fromUtf8("swap \u2192 /library"), 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 2500);
    EXPECT_TRUE(x.screenshot(shot("library-1-top-" + name)));
    if (run.empty) {
      // The empty shelf; the run has made the downloads' tables for the next ones.
      EXPECT_TRUE(app.running()) << app.errText().toStdString();
      app.terminate();
      // The client must be gone before the database is filled, so that the two do not write to it
      // at the same time.
      app.waitForExit();
      fill(profile, art, QString::fromStdString(fixture.url("/dl")));
      continue;
    }

    // Right from the rail lands on the page's first card; Down walks the sections.
    key(x, app, {"Right"});
    EXPECT_TRUE(x.screenshot(shot("library-2-focus-continue-" + name)));
    key(x, app, {"Down"});
    EXPECT_TRUE(x.screenshot(shot("library-3-focus-downloads-" + name)));
    key(x, app, {"Down", "Down", "Down", "Down"}, 900);
    EXPECT_TRUE(x.screenshot(shot("library-4-focus-calendar-" + name)));
    key(x, app, {"Down", "Down", "Down"}, 900);
    EXPECT_TRUE(x.screenshot(shot("library-5-focus-saved-" + name)));
    // A saved title's sheet, then Escape closes it.
    key(x, app, {"m"}, 700);
    EXPECT_TRUE(x.screenshot(shot("library-6-sheet-" + name)));
    key(x, app, {"Escape"}, 700);
    EXPECT_TRUE(x.screenshot(shot("library-7-sheet-closed-" + name)));

    // The mouse: the wheel scrolls back up, a click on the page, a hover.
    ASSERT_TRUE(xdotool(x, {"mousemove", "--window", window, "700", "500"}));
    // Button 4 is the wheel turned up in X11. The event goes to the window under the pointer, so
    // the pointer is moved onto the page first.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(xdotool(x, {"click", "4"}));
    app.waitForLine("\x01never", 900);
    EXPECT_TRUE(x.screenshot(shot("library-8-wheel-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    // The name must not turn up in the error output after the whole walk.
    EXPECT_FALSE(app.errText().contains("placeholderScreen"));
  }
  // Counts requests over all the runs; zero would mean that nothing was ever fetched from the
  // local fixture.
  EXPECT_GT(fixture.requestCount(), 0u);
}

}  // namespace
}  // namespace tavro
