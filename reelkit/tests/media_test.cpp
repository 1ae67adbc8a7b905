/*
 * Checks how addresses become lookup keys, how request headers are shared by live Media objects,
 * what track equality compares, and where asset and temporary files may live. The header registry
 * is static state behind Media, so its test uses nested scopes to control when each object lets go
 * of the address. The file tests work on real folders and links, because the rules concern what is
 * on disk and not just the text of a path.
 */
#include "reelkit/media.h"
#include "reelkit/native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;

TEST(MediaAddress, NormalFormsAreStableAndShared) {
  struct Row {
    QString address;
    QString normalized;
  };
  // Network addresses keep their escapes: %2F stays encoded, since a plain slash would name
  // another path, while a space becomes %20 and ï becomes its UTF-8 bytes %C3%AF. File addresses
  // go the other way: %20 turns back into a space, because the result is a local path. Quotes,
  // outer spaces, doubled slashes and dot segments are removed.
  const Row rows[] = {
      {QStringLiteral("http://127.0.0.1:8080/clip.mp4?sig=a%2Fb&x=1"),
       QStringLiteral("http://127.0.0.1:8080/clip.mp4?sig=a%2Fb&x=1")},
      {QStringLiteral("HTTP://Example.COM/dir%2Fclip.mp4"), QStringLiteral("http://example.com/dir%2Fclip.mp4")},
      {QStringLiteral("https://example.com/my clip.mp4"), QStringLiteral("https://example.com/my%20clip.mp4")},
      {QStringLiteral(u"https://example.com/clïp.mp4"), QStringLiteral("https://example.com/cl%C3%AFp.mp4")},
      {QStringLiteral("  \"/videos//film.mkv\"  "), QStringLiteral("/videos/film.mkv")},
      {QStringLiteral("C:\\Videos\\film.mkv"), QStringLiteral("C:/Videos/film.mkv")},
      {QStringLiteral("file:///videos/./a/../film.mkv"), QStringLiteral("/videos/film.mkv")},
      {QStringLiteral("file:///videos/a%20b.mkv"), QStringLiteral("/videos/a b.mkv")},
      {QStringLiteral("/videos/folder/"), QStringLiteral("/videos/folder")},
      {QStringLiteral("C:/Videos"), QStringLiteral("C:/Videos")},
      {QStringLiteral("fd://3"), QStringLiteral("fd://3")},
      {QStringLiteral(""), QStringLiteral("")},
      {QStringLiteral("magnet:?xt=urn:btih:abc"), QStringLiteral("magnet:?xt=urn:btih:abc")},
  };
  for (const Row &row : rows) {
    const QString once = Media::normalizeURI(row.address);
    EXPECT_EQ(once, row.normalized) << row.address.toStdString();
    // The result serves as a registry key, so running it through again must not change it.
    EXPECT_EQ(Media::normalizeURI(once), once) << row.address.toStdString();
    // The engine reports the sanitised form as "path": it must find the same key.
    EXPECT_EQ(Media::normalizeURI(sanitizeUri(row.address)), once) << row.address.toStdString();
  }
}

// Both functions leave such an address untouched, which lets a later step still see the line break
// and refuse it, as opening a player with one does.
TEST(MediaAddress, ALineBreakKeepsTheAddressAsGiven) {
  const QString address = QStringLiteral("http://127.0.0.1/a\nb.mp4");
  EXPECT_EQ(Media::normalizeURI(address), address);
  EXPECT_EQ(sanitizeUri(address), address);
}

TEST(MediaRegistry, HeadersFollowTheLiveMediaOfAnAddress) {
  const QString url = QStringLiteral("http://127.0.0.1:1/registry.mp4");
  const HttpHeaders first{{QStringLiteral("X-Token"), QStringLiteral("abc")}};
  const HttpHeaders second{{QStringLiteral("X-Token"), QStringLiteral("def")}};
  {
    Media a(url, first);
    Media b(url);
    EXPECT_EQ(b.httpHeaders(), first);  // inherits the registered headers
    {
      // At the closing brace c is destroyed first and then the copy. Neither ends the
      // registration, because a and b still hold the address.
      Media copy = a;  // copies share the registration
      Media c(url, second);
      EXPECT_EQ(Media::registeredHeaders(Media::normalizeURI(url)), second);  // the newest wins
    }
    // Losing c does not bring the first headers back: its registration replaced the entry, which
    // then lasts as long as some Media of the address does.
    EXPECT_EQ(Media::registeredHeaders(Media::normalizeURI(url)), second);  // b and a still alive
  }
  // With a and b gone the entry is removed, so a later Media of the same address inherits nothing.
  EXPECT_FALSE(Media::registeredHeaders(Media::normalizeURI(url)).has_value());
  Media later(url);
  EXPECT_FALSE(later.httpHeaders().has_value());
}

TEST(Tracks, EqualityFollowsIdsAndKinds) {
  // The same id is not enough when one track is external and the other is not. For the audio
  // tracks below, a differing title is ignored.
  EXPECT_NE(SubtitleTrack::external(QStringLiteral("http://x/a.srt")),
            (SubtitleTrack{QStringLiteral("http://x/a.srt"), {}, {}, false}));
  EXPECT_EQ((AudioTrack{QStringLiteral("1"), QStringLiteral("A"), {}}), (AudioTrack{QStringLiteral("1"), {}, {}}));
  Tracks a;
  Tracks b;
  b.audio = {AudioTrack::noTrack(), AudioTrack::autoTrack()};
  EXPECT_NE(a, b);
  Track t1;
  Track t2;
  t2.video = VideoTrack::noTrack();
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(t1.copyWith(AudioTrack{QStringLiteral("2"), {}, {}}).audio.id, QStringLiteral("2"));
}

TEST(AssetLoader, StaysInsideTheAssetFolder) {
  const QString folder = AssetLoader::assetFolder();
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
  QTemporaryDir outside;
  QFile secret(outside.filePath(QStringLiteral("secret.txt")));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.close();
  // Asset files are stored under their encoded key.
  QFile inside(folder + QStringLiteral("/sub/intro%20clip.mp4"));
  ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  inside.close();
  const QString link = folder + QStringLiteral("/leak.txt");
  // QFile::link does not overwrite, so a link left by an interrupted run would make the next step
  // fail.
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(secret.fileName(), link));

  EXPECT_EQ(AssetLoader::encodeAssetKey(QStringLiteral("asset:///sub/intro clip.mp4")),
            QStringLiteral("sub/intro%20clip.mp4"));
  // The key is encoded before the lookup, which is how an address with a space finds the file
  // stored with %20.
  EXPECT_EQ(AssetLoader::load(QStringLiteral("asset:///sub/intro clip.mp4")), inside.fileName());
  EXPECT_EQ(Media(QStringLiteral("asset:///sub/intro clip.mp4")).uri(), inside.fileName());
  // The link itself lies inside the folder and its target exists, so the refusal has to come from
  // following the link to a place outside.
  EXPECT_THROW(AssetLoader::load(QStringLiteral("asset:///leak.txt")), ReelkitError);
  EXPECT_THROW(AssetLoader::load(QStringLiteral("asset:///../../secret.txt")), ReelkitError);
  EXPECT_THROW(AssetLoader::load(QStringLiteral("asset:///missing.mp4")), ReelkitError);
  QFile::remove(link);
}

TEST(TempFile, LivesInAPrivateFolder) {
  const QString path = TempFile::create();
  struct stat fileStat {};
  struct stat folderStat {};
  // lstat describes the entry itself. A symbolic link in place of the file or folder would report
  // its own mode and fail the checks below.
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &fileStat), 0);
  ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &folderStat), 0);
  // The mask drops the file type bits. What remains is read and write for the owner only, plus
  // search permission on the folder.
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
  EXPECT_EQ(QFileInfo(path).path(), qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tavro"));
  QFile::remove(path);

  // A link planted where the folder should be is refused.
  QTemporaryDir other;
  const QString planted = other.filePath(QStringLiteral("tavro"));
  // The link leads to an existing folder, so a check that followed links would take it for a
  // proper one.
  ASSERT_TRUE(QFile::link(other.path(), planted));
  EXPECT_FALSE(ensurePrivateFolder(planted));
}

}  // namespace
}  // namespace tavro
