/*
 * Lets the program run on a separate folder named on the command line, with its own instance id
 * and its own data, temp and downloads folders. parse judges only the option's text; prepare then
 * works on the disk, creating the folder if needed, refusing links and claiming it with a marker
 * file. initialize runs both and stores an isolated result, so it has to come before current is
 * used. For an isolated profile the folder getters check the path again on each call. Failures are
 * thrown as LaunchProfileError.
 */
#include "spine/launch_profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

const QString kOptionPrefix = QStringLiteral("--isolated-profile");

const char kUseOnce[] = "Use --isolated-profile=<absolute directory> once.";
const char kNotAbsolute[] =
    "An isolated profile must use an absolute directory, not the file system root or a network path.";
const char kUnsafeComponent[] = "The isolated profile contains an unsafe Windows path component.";
const char kLinks[] = "Isolated paths must not contain links or redirected directories.";
const char kNotDirectory[] = "Isolated profile must be an ordinary directory.";
const char kNonEmpty[] = "Refusing an existing nonempty unmarked profile. Choose a fresh directory.";
const char kBadMarker[] = "Invalid isolated-profile marker.";
const char kRedirectedInside[] = "An isolated profile must not contain redirected files or directories.";

LaunchProfile &currentProfile() {
  static LaunchProfile profile;
  return profile;
}

[[noreturn]] void fail(const char *message) { throw LaunchProfileError(QString::fromUtf8(message)); }

[[noreturn]] void failSystem(const QString &what, const QString &path) {
  throw LaunchProfileError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
}

bool isReservedDeviceName(const QString &component) {
  // Only the part before the first dot counts, in either case: "nul.txt" is refused as NUL, while
  // "com10" has five characters and passes.
  const QString base = component.section(QLatin1Char('.'), 0, 0).toUpper();
  static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                    QStringLiteral("NUL")};
  if (plain.contains(base)) {
    return true;
  }
  if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
    const QChar d = base.at(3);
    // The superscript digits one to three count too, as they do in Windows device names.
    return (d >= QLatin1Char('1') && d <= QLatin1Char('9')) || d == QChar(0x00B9) || d == QChar(0x00B2) ||
           d == QChar(0x00B3);
  }
  return false;
}

bool isSafeComponent(const QString &c) {
  if (c.isEmpty() || c == QLatin1String(".") || c == QLatin1String("..")) {
    return false;
  }
  // Windows drops a trailing dot or space, so "data." and "data" would be one folder there.
  if (c.endsWith(QLatin1Char('.')) || c.endsWith(QLatin1Char(' '))) {
    return false;
  }
  for (const QChar ch : c) {
    if (ch.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(ch)) {
      return false;
    }
  }
  return !isReservedDeviceName(c);
}

// lstat: a dangling link still counts as something that exists.
bool pathExists(const QString &path, struct stat *st) {
  return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Gives an empty string for a missing path or a dangling link, so comparing it with the path then
// fails.
QString resolvedPath(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

QString LaunchProfile::instanceId() const {
  if (!isolatedPath_) {
    return QStringLiteral("tv.tavro.app");
  }
  // Paths are case-sensitive here: two folders differing in case are two profiles.
  const QByteArray digest = QCryptographicHash::hash(isolatedPath_->toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("tv.tavro.app.isolated.") + QString::fromLatin1(digest.toHex());
}

QStringList LaunchProfile::relaunchArguments() const {
  if (!isolatedPath_) {
    return {};
  }
  return {kOptionPrefix + QLatin1Char('=') + *isolatedPath_};
}

RelaunchCommand LaunchProfile::relaunchCommand(const QString &executable) const {
  // After -c, sh takes the next argument as $0 and the rest as $@, so a path with spaces needs no
  // quoting. The pause gives the caller time to exit, and exec replaces the shell with the
  // program.
  QStringList args = {QStringLiteral("-c"), QStringLiteral("sleep 1.5; exec \"$0\" \"$@\""), executable};
  args += relaunchArguments();
  return {QStringLiteral("/bin/sh"), args};
}

LaunchProfile LaunchProfile::parse(const QStringList &arguments) {
  QStringList options;
  for (const QString &arg : arguments) {
    // Matching the bare prefix also catches "--isolated-profiles=/x", which is refused below;
    // ignoring it would start the program on the ordinary data.
    if (arg.startsWith(kOptionPrefix)) {
      options << arg;
    }
  }
  if (options.isEmpty()) {
    return LaunchProfile();
  }
  if (options.size() != 1 || !options.front().startsWith(kOptionPrefix + QLatin1Char('='))) {
    fail(kUseOnce);
  }
  const QString path = options.front().mid(kOptionPrefix.size() + 1);
  // "/" and "//server/share" fail here, "/p" passes.
  if (path.size() < 2 || path.at(0) != QLatin1Char('/') || path.at(1) == QLatin1Char('/')) {
    fail(kNotAbsolute);
  }
  // The split keeps empty parts, so a doubled or trailing slash is refused: "/srv/p/" gives "srv",
  // "p" and an empty part.
  for (const QString &component : path.mid(1).split(QLatin1Char('/'))) {
    if (!isSafeComponent(component)) {
      fail(kUnsafeComponent);
    }
  }
  return LaunchProfile(path);
}

// Walks up to the root, because a link at any level would redirect everything below it. For /srv/p
// it checks /srv/p, /srv and /, and stops there since the root is its own parent.
void LaunchProfile::checkDirectory(const QString &folder) {
  QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  while (true) {
    struct stat st {};
    if (!pathExists(current, &st) || !S_ISDIR(st.st_mode) || resolvedPath(current) != current) {
      fail(kLinks);
    }
    const QString parent = QFileInfo(current).path();
    if (parent == current) {
      return;
    }
    current = parent;
  }
}

LaunchProfile LaunchProfile::prepare() const {
  if (!isolatedPath_) {
    return *this;
  }
  const QString folder = QDir::cleanPath(*isolatedPath_);
  // The parent is checked first, so that mkdir does not create the folder through a link. It must
  // exist already, as mkdir makes one level only.
  checkDirectory(QFileInfo(folder).path());

  struct stat st {};
  if (!pathExists(folder, &st)) {
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
      failSystem(QStringLiteral("Cannot create"), folder);
    }
  } else if (!QFileInfo(folder).isDir()) {  // a link to a folder fails the link check below
    fail(kNotDirectory);
  }
  // Needed again for the folder itself, which may have existed as a link.
  checkDirectory(folder);

  const QString resolved = resolvedPath(folder);
  const QString marker = resolved + QLatin1Char('/') + QLatin1String(kMarkerName);
  const QByteArray markerText(kMarkerText);
  struct stat markerStat {};
  if (!pathExists(marker, &markerStat)) {
    // Hidden and System make dot files and broken links count as contents; only a truly empty
    // folder is claimed.
    const QStringList entries =
        QDir(resolved).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!entries.isEmpty()) {
      fail(kNonEmpty);
    }
    // O_EXCL makes the call fail if something has taken the name since the lstat, instead of
    // opening it.
    const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
      failSystem(QStringLiteral("Cannot create"), marker);
    }
    // A short write counts as failure. fsync puts the marker's content on disk before the profile
    // fills up, since a nonempty folder without a valid marker is refused at the next start.
    const bool written = ::write(fd, markerText.constData(), markerText.size()) == markerText.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      failSystem(QStringLiteral("Cannot write"), marker);
    }
  } else {
    // The size is compared before reading, so a large foreign file is not loaded.
    if (!S_ISREG(markerStat.st_mode) || resolvedPath(marker) != marker || markerStat.st_size != markerText.size()) {
      fail(kBadMarker);
    }
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != markerText) {
      fail(kBadMarker);
    }
  }

  QDirIterator it(resolved, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString entry = it.next();
    const QFileInfo info(entry);
    // A dangling link is caught by isSymLink; an entry that has vanished since it was listed is
    // passed over.
    if (info.isSymLink() || (info.exists() && info.canonicalFilePath() != QDir::cleanPath(entry))) {
      fail(kRedirectedInside);
    }
  }
  return LaunchProfile(resolved);
}

LaunchProfile LaunchProfile::initialize(const QStringList &arguments) {
  LaunchProfile profile = parse(arguments);
  if (!profile.isIsolated()) {
    return profile;
  }
  profile = profile.prepare();
  // Stored only once prepare has succeeded, so a throw leaves the current profile as it was.
  currentProfile() = profile;
  return profile;
}

const LaunchProfile &LaunchProfile::current() { return currentProfile(); }

// Must be called on an isolated profile only, as the path is dereferenced unchecked; the getters
// below test it first.
QString LaunchProfile::profileSubfolder(const QString &name) const {
  checkDirectory(*isolatedPath_);
  const QString path = *isolatedPath_ + QLatin1Char('/') + name;
  struct stat st {};
  if (!pathExists(path, &st) && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
    failSystem(QStringLiteral("Cannot create"), path);
  }
  // An existing entry is accepted without mkdir, so this is where a link or an ordinary file under
  // that name is refused.
  checkDirectory(path);
  return path;
}

QString LaunchProfile::applicationSupportDirectory() const {
  if (isolatedPath_) {
    return profileSubfolder(QStringLiteral("data"));
  }
  const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Qt returns an empty path when it cannot determine the location.
  if (path.isEmpty() || !QDir().mkpath(path)) {
    throw LaunchProfileError(QStringLiteral("Cannot create the application data folder %1").arg(path));
  }
  return path;
}

QString LaunchProfile::temporaryDirectory() const {
  return isolatedPath_ ? profileSubfolder(QStringLiteral("temp")) : QDir::tempPath();
}

QString LaunchProfile::downloadsDirectory() const {
  return isolatedPath_ ? profileSubfolder(QStringLiteral("downloads"))
                       : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

}  // namespace tavro
