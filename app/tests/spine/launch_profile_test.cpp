/*
 * Checks how a launch argument becomes an isolated profile and how the profile's folder is
 * accepted or refused. Parsing looks at the text of the path alone, while prepare() works on the
 * real file system, creating the folder and its marker or throwing. Both report refusals as
 * LaunchProfileError, which two helpers turn into plain strings so that the exact wording can be
 * compared. The remaining tests cover the values derived from a profile: its instance id, its
 * relaunch command and its subfolders.
 */
#include "spine/launch_profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <unistd.h>

namespace tavro {
namespace {

// Expected texts are matched in full, so a change of wording in the profile code has to be
// repeated here.
const char kUseOnce[] = "Use --isolated-profile=<absolute directory> once.";
const char kNotAbsolute[] =
    "An isolated profile must use an absolute directory, not the file system root or a network path.";
const char kUnsafe[] = "The isolated profile contains an unsafe Windows path component.";

// An empty result means the arguments were accepted. Any other exception type is not caught and
// fails the test.
QString parseError(const QStringList &args) {
  try {
    LaunchProfile::parse(args);
  } catch (const LaunchProfileError &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Builds the profile straight from the path, without parse(), so the refusals seen come from
// outside the argument grammar. On success the folder is left prepared on disk.
QString prepareError(const QString &path) {
  try {
    LaunchProfile(path).prepare();
  } catch (const LaunchProfileError &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Unrelated arguments such as a link are passed over, but anything beginning with the option's
// name has to be the option itself, given once with a value. Windows component rules hold on this
// platform too: reserved names are refused in either case and with an extension (aux.txt, LPT9),
// as are trailing dots, trailing spaces and empty components (/a/ and /a//b). console and com10
// pass because they only start like reserved names.
TEST(LaunchProfileParse, Grammar) {
  const struct {
    QStringList args;
    const char *error;  // nullptr: accepted
  } cases[] = {
      {{"--isolated-profile=/srv/profiles/test"}, nullptr},
      {{"tavro://x", "--isolated-profile=/a/b c/d"}, nullptr},
      {{"--isolated-profile"}, kUseOnce},
      {{"--isolated-profile-x=/a"}, kUseOnce},
      {{"--isolated-profile=/a", "--isolated-profile=/b"}, kUseOnce},
      {{"--isolated-profile=relative/dir"}, kNotAbsolute},
      {{"--isolated-profile=/"}, kNotAbsolute},
      {{"--isolated-profile=//server/share"}, kNotAbsolute},
      {{"--isolated-profile="}, kNotAbsolute},
      {{"--isolated-profile=/a/"}, kUnsafe},
      {{"--isolated-profile=/a//b"}, kUnsafe},
      {{"--isolated-profile=/a/./b"}, kUnsafe},
      {{"--isolated-profile=/a/../b"}, kUnsafe},
      {{"--isolated-profile=/a/name."}, kUnsafe},
      {{"--isolated-profile=/a/name "}, kUnsafe},
      {{"--isolated-profile=/a/aux.txt"}, kUnsafe},
      {{"--isolated-profile=/a/com\u00b9"}, kUnsafe},
      {{"--isolated-profile=/a/LPT9"}, kUnsafe},
      {{"--isolated-profile=/a/nul"}, kUnsafe},
      {{"--isolated-profile=/a/wh?at"}, kUnsafe},
      {{"--isolated-profile=/a/x\u0001y"}, kUnsafe},
      {{"--isolated-profile=/a/console"}, nullptr},
      {{"--isolated-profile=/a/com10"}, nullptr},
  };
  for (const auto &c : cases) {
    // The joined arguments name the failing row, since all rows share this one line.
    EXPECT_EQ(parseError(c.args), c.error ? QString::fromUtf8(c.error) : QString()) << c.args.join(' ').toStdString();
  }
}

// Without the option the profile is the ordinary one: it keeps the plain instance id, may import
// legacy data and adds nothing to a relaunch.
TEST(LaunchProfileParse, DefaultProfileValues) {
  const LaunchProfile profile = LaunchProfile::parse({"tavro://addon"});
  EXPECT_FALSE(profile.isIsolated());
  EXPECT_EQ(profile.instanceId(), "tv.tavro.app");
  EXPECT_TRUE(profile.importLegacyData());
  EXPECT_TRUE(profile.relaunchArguments().isEmpty());
}

// The id is the fixed prefix plus the SHA-256 of the path in hex. Case is not folded, so Profile
// and profile differ.
TEST(LaunchProfile, InstanceIdHashesTheExactPath) {
  const LaunchProfile a(QStringLiteral("/srv/Profile"));
  const LaunchProfile b(QStringLiteral("/srv/profile"));
  EXPECT_EQ(a.instanceId(),
            "tv.tavro.app.isolated." +
                QString::fromLatin1(QCryptographicHash::hash("/srv/Profile", QCryptographicHash::Sha256).toHex()));
  EXPECT_NE(a.instanceId(), b.instanceId());  // two folders, two instances
  EXPECT_FALSE(a.importLegacyData());
}

// The shell script text is constant. The program arrives as $0 and its arguments as "$@", both
// quoted, so the quotes, spaces and semicolon in this path are never parsed as shell code.
TEST(LaunchProfile, RelaunchPassesAnArgumentListNeverACommandString) {
  const QString exe = QStringLiteral("/opt/it's \"tavro\"/app; rm -rf ~");
  const RelaunchCommand isolated = LaunchProfile(QStringLiteral("/p/o'brien")).relaunchCommand(exe);
  EXPECT_EQ(isolated.program, "/bin/sh");
  EXPECT_EQ(isolated.arguments,
            QStringList({"-c", "sleep 1.5; exec \"$0\" \"$@\"", exe, "--isolated-profile=/p/o'brien"}));
  // Without isolation the list is just -c, the script and the program.
  EXPECT_EQ(LaunchProfile().relaunchCommand(exe).arguments.size(), 3);
}

// prepare() refuses paths that run through links, so the tests build theirs from root() and not
// from tmp.path().
class PrepareTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  // The temp root itself may sit behind a link; use its resolved form.
  QString root() const { return QFileInfo(tmp.path()).canonicalFilePath(); }
};

// The folder does not exist beforehand; prepare() creates it together with the marker.
TEST_F(PrepareTest, EmptyFolderGetsTheMarkerAndIsAcceptedAgain) {
  const QString folder = root() + "/profile";
  const LaunchProfile first = LaunchProfile(folder).prepare();
  EXPECT_EQ(first.isolatedPath(), folder);
  QFile marker(folder + "/.tavro-isolated-profile");
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  EXPECT_EQ(marker.readAll(), QByteArray("Tavro isolated profile v1\n"));
  // 25 characters of text plus one newline.
  EXPECT_EQ(marker.size(), 26);

  // By now the folder holds the marker and data, so it is the marker that lets a nonempty folder
  // through.
  EXPECT_EQ(LaunchProfile(folder).prepare().isolatedPath(), folder);
  EXPECT_EQ(first.relaunchArguments(), QStringList{"--isolated-profile=" + folder});
  EXPECT_EQ(first.applicationSupportDirectory(), folder + "/data");
  EXPECT_TRUE(QFileInfo(folder + "/data").isDir());
  EXPECT_EQ(first.temporaryDirectory(), folder + "/temp");
  EXPECT_EQ(first.downloadsDirectory(), folder + "/downloads");
}

TEST_F(PrepareTest, RefusesUnsafeFolders) {
  // Opening for writing truncates, so each bad marker below fully replaces the one before.
  const auto write = [](const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  QDir(root()).mkpath("nonempty");
  write(root() + "/nonempty/stray.txt", "x");
  EXPECT_EQ(prepareError(root() + "/nonempty"),
            "Refusing an existing nonempty unmarked profile. Choose a fresh directory.");
  // A refusal changes nothing: the stray file stays and no marker is added that would let the next
  // attempt pass.
  EXPECT_TRUE(QFile::exists(root() + "/nonempty/stray.txt"));
  EXPECT_FALSE(QFile::exists(root() + "/nonempty/.tavro-isolated-profile"));

  // The marker has to match byte for byte. An extra line, a CRLF ending and another version number
  // are each refused.
  for (const QByteArray &bad : {QByteArray("Tavro isolated profile v1\nextra\n"),
                                QByteArray("Tavro isolated profile v1\r\n"), QByteArray("Tavro isolated profile v2\n")}) {
    QDir(root()).mkpath("badmarker");
    write(root() + "/badmarker/.tavro-isolated-profile", bad);
    EXPECT_EQ(prepareError(root() + "/badmarker"), "Invalid isolated-profile marker.") << bad.toStdString();
  }

  write(root() + "/afile", "x");
  EXPECT_EQ(prepareError(root() + "/afile"), "Isolated profile must be an ordinary directory.");

  const QString links = "Isolated paths must not contain links or redirected directories.";
  // Only the last component may be missing. A missing parent is refused with the same text as a
  // link.
  EXPECT_EQ(prepareError(root() + "/missing-parent/profile"), links);
  QDir(root()).mkpath("real");
  ASSERT_EQ(::symlink(QFile::encodeName(root() + "/real").constData(),
                      QFile::encodeName(root() + "/linked").constData()),
            0);
  // The link is refused both as the profile folder itself and as a parent of it.
  EXPECT_EQ(prepareError(root() + "/linked"), links);
  EXPECT_EQ(prepareError(root() + "/linked/profile"), links);

  // A marked profile with a link anywhere below is refused.
  const QString marked = root() + "/marked";
  // Prepared first so that the marker is valid and the refusal can only come from the link. The
  // link sits two folders down, so a look at the top level alone would miss it.
  LaunchProfile(marked).prepare();
  QDir(marked).mkpath("data/deep");
  ASSERT_EQ(::symlink("/etc", QFile::encodeName(marked + "/data/deep/escape").constData()), 0);
  EXPECT_EQ(prepareError(marked), "An isolated profile must not contain redirected files or directories.");
}

}  // namespace
}  // namespace tavro
