/*
 * Turns addresses into the text the engine is given, and keeps request headers findable under that
 * same text. A Media normalises its address first, then uses the result as its key in a registry
 * shared by the whole process; the entry lives as long as some Registration for that key. Asset
 * addresses take their own route through AssetLoader to a file on disk. The rest creates empty
 * files in a folder closed to other users.
 */
#include "reelkit/media.h"

#include "reelkit/errors.h"
#include "reelkit/native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

// `refs` counts Registration objects, not Media copies, since copies share one Registration.
struct RegistryEntry {
  std::optional<HttpHeaders> headers;
  quint32 refs = 0;
};

// Touched only on the interface thread, like every Media.
QHash<QString, RegistryEntry> &registry() {
  static QHash<QString, RegistryEntry> entries;
  return entries;
}

struct Classified {
  enum Kind { Network, File, Folder, Other } kind = Other;
  QUrl url;
  QString path;
};

bool isNetworkScheme(const QString &scheme) {
  static const QStringList schemes{QStringLiteral("ftp"),  QStringLiteral("http"), QStringLiteral("https"),
                                   QStringLiteral("nfs"),  QStringLiteral("rtmp"), QStringLiteral("rtsp"),
                                   QStringLiteral("sftp"), QStringLiteral("smb")};
  return schemes.contains(scheme.toLower());
}

QString rewriteFileScheme(const QString &text) {
  if (!text.startsWith(QStringLiteral("file:"))) {
    return text;  // only a lower-case "file:" is rewritten
  }
  qsizetype i = 5;
  while (i < text.size() && text.at(i) == u'/') {
    ++i;
  }
  if (i == 5) {
    return text;
  }
  const QString rest = text.mid(i);
  const qsizetype last = text.lastIndexOf(QStringLiteral("file://"), -1, Qt::CaseInsensitive);
  const QStringList pieces = text.mid(last + 7).split(u'/', Qt::SkipEmptyParts);
  static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]+$"));
  const bool numeric = !pieces.isEmpty() && wholeNumber.match(pieces.front()).hasMatch();
  return (numeric ? QStringLiteral("file://") : QStringLiteral("file:///")) + rest;
}

// Works on the text alone and never looks at the disk. Quotes and backslashes are dealt with
// before parsing, so a quoted C:\Videos\a.mkv arrives at the tests below as C:/Videos/a.mkv. A
// relative path matches none of them and ends up as Other.
Classified classify(const QString &address) {
  QString text = address.trimmed();
  // Not an address: kept as given, so the player refuses it before the playlist.
  if (text.isEmpty() || text.contains(u'\n') || text.contains(u'\r')) {
    return {};
  }
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (text.size() >= 2 && ((text.startsWith(u'"') && text.endsWith(u'"')) ||
                           (text.startsWith(u'\'') && text.endsWith(u'\'')))) {
    text = text.mid(1, text.size() - 2);
  }
  text.replace(u'\\', u'/');
  if (text.startsWith(QStringLiteral("file://"), Qt::CaseInsensitive)) {
    text = rewriteFileScheme(text);
  }
  Classified c;
  const QUrl url(text, QUrl::TolerantMode);
  if (url.isValid() && isNetworkScheme(url.scheme())) {
    c.kind = Classified::Network;
    c.url = url;
    return c;
  }
  if (url.isValid() && url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0) {
    c.path = url.toLocalFile();
  } else {
    // QUrl reads "C:/a.mkv" as having the scheme "c", so drive paths are recognised from the text.
    // Plain paths are also taken from the text, which leaves "?", "#" and "%" in file names
    // untouched.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    if (text.startsWith(u'/') || drive.match(text).hasMatch()) {
      c.path = text;
    } else {
      return {};
    }
  }
  c.path.replace(u'\\', u'/');
  if (c.path.isEmpty()) {
    return {};
  }
  // A guess from the name: "/videos/a.mkv" counts as a file, "/videos/show" as a folder.
  // SectionSkipEmpty makes a trailing slash irrelevant.
  const QString last = c.path.section(u'/', -1, -1, QString::SectionSkipEmpty);
  c.kind = last.contains(u'.') ? Classified::File : Classified::Folder;
  return c;
}

QString networkForm(const QUrl &url) {
  // Fully encoded and re-read once: the result reads back to itself, which the
  // load hook's lookup of the engine's "path" depends on.
  const QString once = url.toString(QUrl::FullyEncoded);
  return QUrl(once, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
}

// Repeated separators, "." and ".." resolved, no trailing separator.
QString cleanPath(const QString &path) { return QDir::cleanPath(path); }

}  // namespace

// One hold on a registry entry, released by the destructor; the last one removes the entry. It
// can't be copied, since a copy would release the same hold twice.
struct Media::Registration {
  explicit Registration(QString u) : uri(std::move(u)) {}
  Registration(const Registration &) = delete;
  Registration &operator=(const Registration &) = delete;
  ~Registration() {
    auto &entries = registry();
    auto it = entries.find(uri);
    if (it == entries.end()) {
      return;
    }
    if (it->refs > 0) {
      --it->refs;
    }
    if (it->refs == 0) {
      entries.erase(it);
    }
  }
  QString uri;
};

// Headers that are given, even an empty list, replace the registered ones for this address;
// without them the Media takes over what is registered. Normalising comes first, so an asset that
// fails to load throws before the registry is changed.
Media::Media(const QString &address, std::optional<HttpHeaders> httpHeaders,
             std::optional<std::chrono::microseconds> start)
    : uri_(normalizeURI(address)), start_(start) {
  auto &entries = registry();
  if (httpHeaders) {
    httpHeaders_ = std::move(httpHeaders);
  } else if (auto it = entries.constFind(uri_); it != entries.cend()) {
    httpHeaders_ = it->headers;
  }
  RegistryEntry &entry = entries[uri_];
  if (entry.refs < 0xFFFFFFFFu) {
    ++entry.refs;
  }
  entry.headers = httpHeaders_;
  registration_ = std::make_shared<Registration>(uri_);
}

// Gives nullopt both for an unknown address and for one registered without headers.
std::optional<HttpHeaders> Media::registeredHeaders(const QString &normalizedUri) {
  const auto &entries = registry();
  auto it = entries.constFind(normalizedUri);
  return it == entries.cend() ? std::nullopt : it->headers;
}

QString Media::normalizeURI(const QString &address) {
  if (address.startsWith(QStringLiteral("asset://"))) {
    return AssetLoader::load(address);
  }
  // The same form the engine gets, so the engine's "path" finds this key.
  return sanitizeUri(address);
}

// Hashes just the address, as operator== compares nothing else; headers and start must stay out of
// both.
size_t qHash(const Media &media, size_t seed) { return qHash(media.uri(), seed); }
size_t qHash(const VideoTrack &t, size_t seed) { return qHash(t.id, seed); }
size_t qHash(const AudioTrack &t, size_t seed) { return qHash(t.id, seed); }
// The `uri` flag takes part because operator== compares it too.
size_t qHash(const SubtitleTrack &t, size_t seed) { return qHashMulti(seed, t.id, t.uri); }

// For Other the untouched argument is returned, not the trimmed or unquoted text that classify
// worked on.
QString sanitizeUri(const QString &address) {
  const Classified c = classify(address);
  switch (c.kind) {
    case Classified::Network:
      return networkForm(c.url);
    case Classified::File:
    case Classified::Folder:
      return cleanPath(c.path);
    case Classified::Other:
      break;
  }
  return address;
}

QString AssetLoader::encodeAssetKey(const QString &address) {
  const qsizetype at = address.lastIndexOf(QStringLiteral("asset://"));
  QString key = at < 0 ? address : address.mid(at + 8);
  if (key.startsWith(u'/')) {
    key.remove(0, 1);
  }
  QStringList pieces = key.split(u'/');
  for (QString &piece : pieces) {
    piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
  }
  return pieces.join(u'/');
}

QString AssetLoader::assetFolder() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets"));
}

QString AssetLoader::load(const QString &address) {
  const QString folder = assetFolder();
  const QString path = QDir::cleanPath(folder + u'/' + encodeAssetKey(address));
  // Canonical on both sides, so neither ".." nor a link leads out of the folder.
  const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
  const QFileInfo file(path);
  const QString canonical = file.canonicalFilePath();
  // canonicalFilePath() is empty for something that doesn't exist. The slash added to the prefix
  // keeps a neighbour such as "assets-old" from matching "assets".
  if (canonicalFolder.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isFile() ||
      !canonical.startsWith(canonicalFolder + u'/')) {
    throw ReelkitError(QStringLiteral("Unable to load asset: ") + path);
  }
  return path;
}

// Creates the last level only; the parent has to exist. An existing entry is accepted at first and
// then judged by the checks that follow.
bool ensurePrivateFolder(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  // lstat reports on a link itself, so a link to a folder fails S_ISDIR.
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  // Any group or other permission bit triggers the chmod: 0755 & 077 is 055, so such a folder is
  // narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return false;
  }
  return true;
}

// XDG_RUNTIME_DIR counts only when it is an absolute path to an existing folder. The user id in
// the fallback name keeps users apart in a shared temp folder.
QString TempFile::privateFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()
                             ? runtime + QStringLiteral("/tavro")
                             : QDir::tempPath() + QStringLiteral("/tavro-") + QString::number(::getuid());
  if (!ensurePrivateFolder(folder)) {
    throw ReelkitError(QStringLiteral("Cannot use the private folder %1").arg(folder));
  }
  return folder;
}

QString TempFile::create() {
  const QString path =
      privateFolder() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
  // O_EXCL makes an existing name an error instead of opening what is there. The descriptor is
  // closed right away, so the caller reopens the file by path and is left to remove it.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    throw ReelkitError(QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
  ::close(fd);
  return path;
}

}  // namespace tavro
