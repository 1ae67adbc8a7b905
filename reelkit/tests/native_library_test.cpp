#include "reelkit/native_library.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

QString copyOfLibmpv(const QTemporaryDir &dir, const QString &name) {
  const QString target = dir.filePath(name);
  EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRO_TEST_LIBMPV), target));
  return target;
}

TEST(LibraryLoader, ExplicitPathWinsOverTheUsualNames) {
  QTemporaryDir dir;
  const QString elsewhere = copyOfLibmpv(dir, QStringLiteral("custom-mpv.so"));
  LibraryLoader loader(elsewhere, NativeLibrary::candidateNames());
  loader.ensureLoaded();
  EXPECT_EQ(loader.path(), elsewhere);
}

TEST(LibraryLoader, ExplicitPathThatDoesNotLoadFallsBackQuietly) {
  LibraryLoader loader(QStringLiteral("/nonexistent/libmpv.so.2"), NativeLibrary::candidateNames());
  loader.ensureLoaded();
  EXPECT_EQ(loader.path(), QStringLiteral("libmpv.so.2"));
}

TEST(LibraryLoader, NothingLoadsNamesTheMissingLibraryAndALaterCallRecovers) {
  QTemporaryDir dir;
  const QString later = dir.filePath(QStringLiteral("libmpv-later.so"));
  LibraryLoader loader(later, {QStringLiteral("libtavro-no-such-mpv.so.9")});
  try {
    loader.ensureLoaded();
    FAIL() << "expected a failure";
  } catch (const ReelkitError &e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
        QStringLiteral("Cannot find libtavro-no-such-mpv.so.9 in your system library path.")))
        << e.what();
  }
  EXPECT_FALSE(loader.loaded());

  copyOfLibmpv(dir, QStringLiteral("libmpv-later.so"));
  loader.ensureLoaded();
  ASSERT_TRUE(loader.loaded());
  void *first = loader.handle();
  loader.ensureLoaded();  // a second call after success does nothing
  EXPECT_EQ(loader.handle(), first);
  EXPECT_EQ(loader.path(), later);
}

}  // namespace
}  // namespace tavro
