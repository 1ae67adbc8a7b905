/*
 * Checks which library a LibraryLoader picks, what it reports when none loads, and that looking
 * for a file is separate from loading it. An explicit path is tried before the candidate names.
 * Each test builds its own loader, and copies of the real library under other names let the
 * reported path show which choice was taken.
 */
#include "reelkit/native_library.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

// Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed copy is
// recorded and the test goes on.
QString copyOfLibmpv(const QTemporaryDir &dir, const QString &name) {
  const QString target = dir.filePath(name);
  EXPECT_TRUE(QFile::copy(QStringLiteral(TAVRO_TEST_LIBMPV), target));
  return target;
}

TEST(LibraryLoader, ExplicitPathWinsOverTheUsualNames) {
  QTemporaryDir dir;
  const QString elsewhere = copyOfLibmpv(dir, QStringLiteral("custom-mpv.so"));
  // The usual names are offered too, so the result shows the order of preference and not just a
  // lack of choice.
  LibraryLoader loader(elsewhere, NativeLibrary::candidateNames());
  loader.ensureLoaded();
  EXPECT_EQ(loader.path(), elsewhere);
}

TEST(LibraryLoader, ExplicitPathThatDoesNotLoadFallsBackQuietly) {
  LibraryLoader loader(QStringLiteral("/nonexistent/libmpv.so.2"), NativeLibrary::candidateNames());
  loader.ensureLoaded();
  // The path is the bare name that was loaded, not the place where the system found it. This needs
  // libmpv.so.2 on the system's library path.
  EXPECT_EQ(loader.path(), QStringLiteral("libmpv.so.2"));
}

TEST(LibraryLoader, NothingLoadsNamesTheMissingLibraryAndALaterCallRecovers) {
  QTemporaryDir dir;
  const QString later = dir.filePath(QStringLiteral("libmpv-later.so"));
  // The explicit path and the single candidate are both absent at first. The message names the
  // candidate.
  LibraryLoader loader(later, {QStringLiteral("libtavro-no-such-mpv.so.9")});
  try {
    loader.ensureLoaded();
    FAIL() << "expected a failure";
  } catch (const ReelkitError &e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
        QStringLiteral("Cannot find libtavro-no-such-mpv.so.9 in your system library path.")))
        << e.what();
  }
  // A failure leaves the loader unloaded and is not remembered, so the same object can try again.
  EXPECT_FALSE(loader.loaded());

  // The file now appears at the explicit path the loader was given at construction.
  copyOfLibmpv(dir, QStringLiteral("libmpv-later.so"));
  loader.ensureLoaded();
  ASSERT_TRUE(loader.loaded());
  void *first = loader.handle();
  loader.ensureLoaded();  // a second call after success does nothing
  EXPECT_EQ(loader.handle(), first);
  EXPECT_EQ(loader.path(), later);
}

// The start-up check looks for the file only; it never loads the library.
TEST(LibraryLoader, FoundLooksForALibraryFileWithoutLoadingIt) {
  QTemporaryDir dir;
  const QString copy = copyOfLibmpv(dir, QStringLiteral("custom-mpv.so"));
  const QString text = dir.filePath(QStringLiteral("not-a-library.so"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a library\n");
  file.close();
  const QString missing = dir.filePath(QStringLiteral("missing.so"));
  const QStringList none = {QStringLiteral("libtavro-no-such-mpv.so.9")};
  // A missing explicit path falls through to the candidates, as it does in ensureLoaded. A path
  // that exists is not enough: the text file and the folder both count as not found.
  const struct {
    std::optional<QString> explicitPath;
    QStringList candidates;
    bool found;
  } cases[] = {
      {copy, none, true},
      {text, none, false},  // a file that is no library
      {dir.path(), none, false},  // a folder
      {missing, none, false},
      {missing, NativeLibrary::candidateNames(), true},  // the system's libmpv by its bare name
      {std::nullopt, {copy}, true},  // a candidate given as a path
      {std::nullopt, none, false},
  };
  for (const auto &c : cases) {
    LibraryLoader loader(c.explicitPath, c.candidates);
    EXPECT_EQ(loader.found(), c.found) << c.explicitPath.value_or(QStringLiteral("-")).toStdString() << " "
                                       << c.candidates.join(',').toStdString();
    // This holds for the rows that find a library too.
    EXPECT_FALSE(loader.loaded());
  }
}

}  // namespace
}  // namespace tavro
