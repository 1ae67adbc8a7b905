/*
 * Keeps link handlers in mimeapps.list and in the client's own desktop entry. A change edits the
 * parsed per-user list, replaces the file through a temporary one, reads it back and then rewrites
 * the desktop entry to list the schemes now held. A query walks the list files in order of
 * precedence and returns the first id whose desktop entry is installed and not hidden. The list is
 * parsed into lines that keep their bytes, so an edit leaves the user's other lines as they were.
 * File work runs on a worker, and whatever cannot be read or confirmed throws a LinkError.
 */
#include "features/links/xdg_link_handlers.h"

#include "async/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::links {
namespace {

const QString kDefaultGroup = QStringLiteral("Default Applications");
// heldSchemes follows this order, so the MimeType line comes out the same each time and an
// unchanged desktop entry compares equal.
const QStringList kSchemes{QStringLiteral("tavro"), QStringLiteral("stremio")};
const QByteArray kBom("\xEF\xBB\xBF");

QString schemeKey(const QString &scheme) { return QStringLiteral("x-scheme-handler/") + scheme; }

[[noreturn]] void fail(const QString &what) { throw LinkError(what.toStdString()); }

QString decodeStrict(const QByteArray &bytes, const QString &path) {
  QStringDecoder decoder(QStringConverter::Utf8);
  // The conversion happens on assignment, so the error flag means something only after this line.
  QString text = decoder(bytes);
  if (decoder.hasError()) fail(path + QStringLiteral(": not UTF-8"));
  return text;
}

// The file's bytes; none only when nothing is there. Anything that cannot be
// read fails: a handler that was not read is not "no handler".
std::optional<QByteArray> readIfPresent(const QString &path) {
  struct stat info {};
  // The plain system call is used for its errno: ENOENT means absent, while a refused permission,
  // for example, must fail. It follows symbolic links, so a link to nothing counts as absent.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISDIR(info.st_mode)) fail(path + QStringLiteral(": is a folder"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail(path + QStringLiteral(": ") + file.errorString());
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) fail(path + QStringLiteral(": ") + file.errorString());
  return bytes;
}

// A desktop id names a file in an applications folder; one that could step
// out of it is nobody's.
bool plausibleId(const QString &id) {
  // For example "org.app.desktop" passes, while "../x.desktop" is refused for its slash and
  // ".desktop" for its leading dot.
  return id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/')) && !id.startsWith(QLatin1Char('.'));
}

// "vendor-app.desktop" may live at "vendor/app.desktop".
std::optional<QString> findInFolder(const QString &folder, const QString &rest) {
  const QString direct = folder + QLatin1Char('/') + rest;
  if (QFileInfo(direct).exists() && !QFileInfo(direct).isDir()) return direct;
  // Tries each dash as a folder border, from the left. For "kde-foo-bar.desktop" it looks in "kde"
  // for "foo-bar.desktop", where the recursion may go on to "foo/bar.desktop", and then in
  // "kde-foo" for "bar.desktop". Folders that do not exist are skipped.
  for (qsizetype dash = rest.indexOf(QLatin1Char('-')); dash > 0; dash = rest.indexOf(QLatin1Char('-'), dash + 1)) {
    const QString sub = folder + QLatin1Char('/') + rest.left(dash);
    if (QFileInfo(sub).isDir()) {
      if (auto found = findInFolder(sub, rest.mid(dash + 1))) return found;
    }
  }
  return std::nullopt;
}

struct DesktopInfo {
  bool hidden = false;
  QString exec;
};

DesktopInfo readDesktopEntry(const QString &path) {
  const std::optional<QByteArray> bytes = readIfPresent(path);
  // The caller has just found this file, so its absence now is a failed reading and not a missing
  // handler.
  if (!bytes) fail(path + QStringLiteral(": gone while reading"));
  QByteArray body = *bytes;
  if (body.startsWith(kBom)) body.remove(0, kBom.size());
  const QString text = decodeStrict(body, path);
  DesktopInfo info;
  bool inEntry = false;
  bool seenEntry = false;
  for (QString line : text.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
      // Keys count only inside this group: the Exec of a group such as "[Desktop Action new]" must
      // not replace the main one.
      inEntry = trimmed == QLatin1String("[Desktop Entry]");
      seenEntry = seenEntry || inEntry;
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    // If a key is repeated, the last one wins; a localised key such as "Exec[de]" does not match.
    if (key == QLatin1String("Exec")) info.exec = desktopUnescape(value);
    if (key == QLatin1String("Hidden")) info.hidden = value == QLatin1String("true");
  }
  if (!seenEntry) fail(path + QStringLiteral(": no [Desktop Entry] group"));
  return info;
}

// The handler a desktop id stands for, when its entry is installed.
std::optional<LinkHandler> installed(const XdgDirs &dirs, const QString &id) {
  if (!plausibleId(id)) return std::nullopt;
  // The user's data folder comes first, so a personal entry overrides the system's entry of the
  // same id.
  QStringList roots{dirs.dataHome};
  roots << dirs.dataDirs;
  for (const QString &root : roots) {
    const std::optional<QString> path = findInFolder(root + QStringLiteral("/applications"), id);
    if (!path) continue;
    // The first entry of an id shadows the later ones, also when it hides it.
    const DesktopInfo info = readDesktopEntry(*path);
    // Stops the search instead of going on: a hidden entry means the id is deleted, even if a
    // later folder has a visible one.
    if (info.hidden) return std::nullopt;
    return LinkHandler{QStringLiteral("desktop"), id, info.exec};
  }
  return std::nullopt;
}

MimeAppsList readMimeApps(const QString &path, bool *present = nullptr) {
  // An absent file is parsed as empty bytes, giving a list that can be edited and written as a new
  // file. Callers that must tell absent from empty ask through `present`.
  const std::optional<QByteArray> bytes = readIfPresent(path);
  if (present) *present = bytes.has_value();
  try {
    return MimeAppsList::parse(bytes.value_or(QByteArray()));
  } catch (const LinkError &error) {
    // The parser knows only line numbers, so the path is added here.
    fail(path + QStringLiteral(": ") + QString::fromUtf8(error.what()));
  }
}

std::optional<LinkHandler> firstInstalled(const XdgDirs &dirs, const MimeAppsList &list, const QString &scheme) {
  const std::optional<QStringList> ids = list.defaults(schemeKey(scheme));
  if (!ids) return std::nullopt;
  // Ids whose entry is missing or hidden are passed over, so a leftover of a removed program does
  // not block the next choice.
  for (const QString &id : *ids) {
    if (auto handler = installed(dirs, id)) return handler;
  }
  return std::nullopt;
}

// A symbolic link (a managed dotfile) is followed, so the link itself stays.
QString writeTarget(const QString &path) {
  const QFileInfo info(path);
  if (info.isSymLink()) {
    // The canonical path is empty when the link points to nothing; the given path is then used.
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty()) return target;
  }
  return path;
}

void syncFolder(const QString &folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the file itself is already on disk; this makes the rename durable.
  (void)::fsync(fd);
  ::close(fd);
}

// Replaces the file by `bytes` through a synced temporary file and a rename.
void replaceFile(const QString &path, const QByteArray &bytes, const XdgLinkHandlers::Rename &rename) {
  const QString target = writeTarget(path);
  const QFileInfo info(target);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) fail(folder + QStringLiteral(": cannot be made"));
  // The temporary file is made in the target's own folder because a rename is atomic only within
  // one file system. Readers then see either the old file or the new one, never a half-written
  // one.
  QTemporaryFile temp(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
  if (!temp.open()) fail(folder + QStringLiteral(": ") + temp.errorString());
  // The order matters: flush hands Qt's buffer to the system, and fsync then brings it to the
  // disk. Renaming before that could leave an empty file after a crash.
  if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0) {
    fail(temp.fileName() + QStringLiteral(": ") + temp.errorString());
  }
  // A temporary file starts out readable by its owner alone. It gets the permissions of the file
  // it replaces, or owner read and write with read for the others when the file is new.
  const QFileDevice::Permissions keep =
      info.exists() ? info.permissions()
                    : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  temp.setPermissions(keep);
  const QString from = temp.fileName();
  temp.close();
  // A caller's `rename` takes the place of the system call; on failure it should leave errno set,
  // since the message below is built from it.
  const bool renamed = rename ? rename(from, target)
                              : ::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0;
  if (!renamed) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    fail(target + QStringLiteral(": not replaced: ") + why);
  }
  // Until here every throw lets the temporary file delete itself. Now its content lives under the
  // target name, and there is nothing left to remove.
  temp.setAutoRemove(false);
  syncFolder(folder);
}

QStringList heldSchemes(const MimeAppsList &list) {
  QStringList held;
  for (const QString &scheme : kSchemes) {
    const std::optional<QStringList> ids = list.defaults(schemeKey(scheme));
    // Only the first id counts: "tavro.desktop;other.desktop" is held by this client,
    // "other.desktop;tavro.desktop" is not.
    if (ids && !ids->isEmpty() && ids->first() == QLatin1String(kDesktopId)) held << scheme;
  }
  return held;
}

struct Edit {
  QString scheme;
  std::optional<QString> id;  // none: remove the entry
};

// Edits the per-user entry, reads it back, then brings the client's desktop
// entry in line with what it now holds.
void applyEdit(const XdgDirs &dirs, const QString &command, const Edit &edit, const XdgLinkHandlers::Rename &rename) {
  const QString path = dirs.userMimeApps();
  MimeAppsList list = readMimeApps(path);
  const QString key = schemeKey(edit.scheme);
  // False means the list already says what is wanted. The file is then left untouched, but the
  // desktop entry is still compared, which is how a moved executable gets its new Exec line.
  const bool changed = edit.id ? list.setDefault(key, *edit.id) : list.removeDefault(key);
  if (changed) {
    replaceFile(path, list.bytes(), rename);
    // Read again from the disk and not from the edited list, so that a write that was lost or
    // overwritten is noticed. A set must give back exactly the one id, and a removal must leave no
    // such key at all.
    const std::optional<QStringList> back = readMimeApps(path).defaults(key);
    const bool confirmed = edit.id ? back && back == QStringList{*edit.id} : !back.has_value();
    if (!confirmed) fail(path + QStringLiteral(": the entry for ") + key + QStringLiteral(" did not stick"));
  }
  // Built after the list was confirmed, so the entry names a scheme only once the user's list
  // gives it to this client.
  const QByteArray entry = XdgLinkHandlers::desktopEntry(command, heldSchemes(list));
  const QString desktop = dirs.ownDesktopFile();
  std::optional<QByteArray> current;
  try {
    current = readIfPresent(desktop);
  } catch (const LinkError &) {
    // Rewritten below: what matters is that the new one reads back.
  }
  // An absent or unreadable file leaves `current` empty, which never equals the new entry, so it
  // is written.
  if (current == entry) return;
  replaceFile(desktop, entry, rename);
  if (readIfPresent(desktop) != entry) fail(desktop + QStringLiteral(": did not read back"));
}

}  // namespace

// Quotes one argument for an Exec line. /opt/My App/tavro becomes "/opt/My App/tavro" in double
// quotes because of the space, and inside quotes a dollar sign, backtick, quote or backslash gets
// a backslash. An empty argument is quoted too, or it would vanish.
QString desktopExecArgument(const QString &argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar c) {
    return reserved.contains(c);
  });
  QString out;
  if (quote) {
    out += QLatin1Char('"');
    for (const QChar c : argument) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
        out += QLatin1Char('\\');
      }
      out += c;
    }
    out += QLatin1Char('"');
  } else {
    // Bare where the rules allow it: the generic opener of xdg-utils 1.1.3
    // runs an Exec's first word with its quotes and so cannot start a quoted one.
    out = argument;
  }
  // A single percent sign would start a field code such as %u, so /opt/100%/tavro is written
  // /opt/100%%/tavro.
  return out.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// A second layer on top of the argument quoting: it protects the value as a line of the file. An
// argument's \$ is written \\$, and desktopUnescape turns it back. The order cannot be swapped,
// since a reader undoes this layer first.
QString desktopEscape(const QString &value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == QLatin1Char('\\')) {
      out += QLatin1String("\\\\");
    } else if (c == QLatin1Char('\n')) {
      out += QLatin1String("\\n");
    } else if (c == QLatin1Char('\t')) {
      out += QLatin1String("\\t");
    } else if (c == QLatin1Char('\r')) {
      out += QLatin1String("\\r");
    } else if (c == QLatin1Char(' ') && i == 0) {
      out += QLatin1String("\\s");
    } else {
      out += c;
    }
  }
  return out;
}

QString desktopUnescape(const QString &written) {
  QString out;
  for (qsizetype i = 0; i < written.size(); ++i) {
    const QChar c = written[i];
    // A backslash at the very end has no partner and is kept as it is.
    if (c != QLatin1Char('\\') || i + 1 == written.size()) {
      out += c;
      continue;
    }
    // Consuming both characters at once keeps pairs together: two backslashes followed by an s
    // give a backslash and an s, not a space.
    const QChar next = written[++i];
    if (next == QLatin1Char('s')) {
      out += QLatin1Char(' ');
    } else if (next == QLatin1Char('n')) {
      out += QLatin1Char('\n');
    } else if (next == QLatin1Char('t')) {
      out += QLatin1Char('\t');
    } else if (next == QLatin1Char('r')) {
      out += QLatin1Char('\r');
    } else if (next == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
    } else {
      // An unknown escape keeps its backslash, so nothing of the entry's text is lost.
      out += c;
      out += next;
    }
  }
  return out;
}

// ---- MimeAppsList ----

MimeAppsList MimeAppsList::parse(const QByteArray &bytes) {
  // Splits by hand to keep each line's text and ending apart; bytes() joins them again, so a list
  // that was not edited comes out byte for byte as it went in.
  MimeAppsList list;
  QString group;
  qsizetype start = 0;
  int number = 0;
  while (start < bytes.size()) {
    ++number;
    const qsizetype end = bytes.indexOf('\n', start);
    Line line;
    // A last line without a line break gets an empty ending, which setDefault has to mend before
    // it adds a line after it.
    if (end < 0) {
      line.text = bytes.mid(start);
      start = bytes.size();
    } else {
      line.text = bytes.mid(start, end - start);
      line.ending = "\n";
      if (line.text.endsWith('\r')) {
        line.text.chop(1);
        line.ending = "\r\n";
      }
      start = end + 1;
    }
    QByteArray body = line.text;
    // The mark is taken off the copy that is examined, not off line.text, so it survives a
    // rewrite.
    if (number == 1 && body.startsWith(kBom)) body.remove(0, kBom.size());
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = QString(decoder(body)).trimmed();
    if (decoder.hasError()) fail(QStringLiteral("line %1 is not UTF-8").arg(number));
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) {
      group = text.mid(1, text.size() - 2);
      line.header = true;
    } else if (!text.isEmpty() && !text.startsWith(QLatin1Char('#'))) {
      const qsizetype eq = text.indexOf(QLatin1Char('='));
      // A line that is not understood fails the whole parse, so a damaged file is neither trusted
      // for an answer nor rewritten.
      if (eq <= 0) fail(QStringLiteral("line %1 is neither a group nor a key").arg(number));
      line.key = text.left(eq).trimmed();
    }
    // A header line carries the name of the group it opens, which is how setDefault finds the
    // place for a new key.
    line.group = group;
    list.lines_.push_back(std::move(line));
  }
  return list;
}

// The first matching line decides. None means the key is absent, while an empty list means it is
// there without ids; "a.desktop;;b.desktop;" gives the two ids a.desktop and b.desktop.
std::optional<QStringList> MimeAppsList::defaults(const QString &key) const {
  for (const Line &line : lines_) {
    if (line.header || line.group != kDefaultGroup || line.key != key) continue;
    QString text = QString::fromUtf8(line.text);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QStringList ids;
    for (const QString &id : text.mid(text.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(';'))) {
      if (!id.trimmed().isEmpty()) ids << id.trimmed();
    }
    return ids;
  }
  return std::nullopt;
}

QByteArray MimeAppsList::lineBreak() const {
  // Takes the first ending found, so lines added to a file with Windows line breaks get the same
  // ones.
  for (const Line &line : lines_) {
    if (!line.ending.isEmpty()) return line.ending;
  }
  return "\n";
}

// Puts the single id in place of the whole line, dropping other ids listed there. The result says
// whether the bytes changed, so "key = id" with blanks around the sign counts as a change.
bool MimeAppsList::setDefault(const QString &key, const QString &value) {
  const QByteArray text = (key + QLatin1Char('=') + value).toUtf8();
  for (Line &line : lines_) {
    if (line.header || line.group != kDefaultGroup || line.key != key) continue;
    if (line.text == text) return false;
    line.text = text;
    return true;
  }
  const QByteArray eol = lineBreak();
  Line added{text, eol, kDefaultGroup, key, false};
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].header || lines_[i].group != kDefaultGroup) continue;
    // After the group's last line that is not blank.
    std::size_t after = i;
    // With the header at 0, keys at 1 and 2, a blank line at 3 and the next header at 4, `after`
    // ends at 2 and the new line goes in at 3, ahead of the blank line.
    for (std::size_t k = i + 1; k < lines_.size() && !lines_[k].header; ++k) {
      if (!lines_[k].text.trimmed().isEmpty()) after = k;
    }
    // Without an ending here the new key would be glued to the end of this line.
    if (lines_[after].ending.isEmpty()) lines_[after].ending = eol;
    lines_.insert(lines_.begin() + std::ptrdiff_t(after + 1), std::move(added));
    return true;
  }
  // The group does not exist yet, so it is added at the end of the file with the key right below
  // it.
  if (!lines_.empty() && lines_.back().ending.isEmpty()) lines_.back().ending = eol;
  lines_.push_back(Line{"[" + kDefaultGroup.toUtf8() + "]", eol, kDefaultGroup, QString(), true});
  lines_.push_back(std::move(added));
  return true;
}

bool MimeAppsList::removeDefault(const QString &key) {
  const auto before = lines_.size();
  // Removes every copy of the key, not just the first: a second one would become the default and
  // fail the check in applyEdit.
  std::erase_if(lines_, [&](const Line &line) {
    return !line.header && line.group == kDefaultGroup && line.key == key;
  });
  return lines_.size() != before;
}

QByteArray MimeAppsList::bytes() const {
  QByteArray out;
  for (const Line &line : lines_) out += line.text + line.ending;
  return out;
}

// ---- XdgDirs ----

XdgDirs XdgDirs::from(const QProcessEnvironment &env) {
  const QString home = env.value(QStringLiteral("HOME"), QDir::homePath());
  // Relative paths are invalid in these variables and are ignored.
  const auto folder = [&](const char *name, const QString &fallback) {
    const QString value = env.value(QString::fromLatin1(name));
    // An unset variable reads as empty, which is not absolute, and so takes the fallback as well.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
  };
  const auto folders = [&](const char *name, const QStringList &fallback) {
    QStringList out;
    for (const QString &part : env.value(QString::fromLatin1(name)).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      // "rel:/opt/share" keeps /opt/share alone; the fallback is used only when no part is left.
      if (QDir::isAbsolutePath(part)) out << QDir::cleanPath(part);
    }
    return out.isEmpty() ? fallback : out;
  };
  XdgDirs dirs;
  dirs.configHome = folder("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
  dirs.dataHome = folder("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
  dirs.configDirs = folders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
  dirs.dataDirs = folders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
  for (const QString &desktop :
       env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // Lower case because the desktop-specific list files are named so: "ubuntu:GNOME" leads to
    // ubuntu-mimeapps.list and then gnome-mimeapps.list.
    dirs.desktops << desktop.toLower();
  }
  return dirs;
}

// The order is the precedence, since query stops at the first handler it finds: configuration
// folders before data folders, the user's before the system's, and in each folder the desktop's
// own file before the general one.
QStringList XdgDirs::mimeAppsFiles() const {
  QStringList files;
  const auto add = [&](const QString &folder) {
    for (const QString &desktop : desktops) files << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
    files << folder + QStringLiteral("/mimeapps.list");
  };
  add(configHome);
  for (const QString &dir : configDirs) add(dir);
  add(dataHome + QStringLiteral("/applications"));
  for (const QString &dir : dataDirs) add(dir + QStringLiteral("/applications"));
  return files;
}

// ---- XdgLinkHandlers ----

XdgLinkHandlers::XdgLinkHandlers(QString executable, XdgDirs dirs, Rename rename)
    : command_(desktopExecArgument(executable) + QStringLiteral(" %u")), dirs_(std::move(dirs)),
      rename_(std::move(rename)) {}

// The %u is appended after the executable was quoted; passed through desktopExecArgument it would
// become a literal %%u.
QString XdgLinkHandlers::ownCommand() const { return command_; }

bool XdgLinkHandlers::isOwnEntry(const LinkHandler &handler) const {
  return handler.kind == QLatin1String("desktop") && handler.value == QLatin1String(kDesktopId);
}

// For both schemes the last line reads MimeType=x-scheme-handler/tavro;x-scheme-handler/stremio;
// and with none held it is left out.
QByteArray XdgLinkHandlers::desktopEntry(const QString &command, const QStringList &schemes) {
  QString text = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tavro\n"
      "Exec=%1\n"
      "Terminal=false\n"
      "NoDisplay=true\n")
                     .arg(desktopEscape(command));
  if (!schemes.isEmpty()) {
    text += QStringLiteral("MimeType=");
    for (const QString &scheme : schemes) text += schemeKey(scheme) + QLatin1Char(';');
    text += QLatin1Char('\n');
  }
  return text.toUtf8();
}

Future<void> XdgLinkHandlers::registerScheme(QString scheme) {
  // Nothing of its own here: the per-user entry and the desktop entry that
  // lists the scheme are written together by setCommand, so the desktop entry
  // never claims a scheme the client does not hold.
  Q_UNUSED(scheme)
  return Future<void>::ready();
}

Future<void> XdgLinkHandlers::setCommand(QString scheme, LinkHandler handler) {
  // The worker gets copies of the members, so it does not depend on this object staying alive.
  return runOnWorker([dirs = dirs_, command = command_, rename = rename_, scheme, handler] {
    Edit edit{scheme, std::nullopt};
    // The own handler can arrive in two forms, as the desktop id or as a "String" holding the own
    // command; both end up as the desktop id in the list.
    const bool desktop = handler.kind == QLatin1String("desktop");
    if ((desktop && handler.value == QLatin1String(kDesktopId)) || (!desktop && handler.value == command)) {
      edit.id = QString::fromLatin1(kDesktopId);
    } else if (desktop && installed(dirs, handler.value)) {
      // Checked by `installed` first, because an id without a visible entry would be a default
      // that opens nothing.
      edit.id = handler.value;
    }
    // Anything else (another program's command, an id no longer installed)
    // is not written into the user's files: the entry goes, uncovering the
    // system's default.
    applyEdit(dirs, command, edit, rename);
  });
}

Future<void> XdgLinkHandlers::deleteStremio() {
  return runOnWorker([dirs = dirs_, command = command_, rename = rename_] {
    // Removing the default also takes stremio off the client's MimeType line, since heldSchemes no
    // longer finds it.
    applyEdit(dirs, command, Edit{QStringLiteral("stremio"), std::nullopt}, rename);
  });
}

Future<std::optional<LinkHandler>> XdgLinkHandlers::query(QString scheme, bool merged) {
  return runOnWorker([dirs = dirs_, scheme, merged]() -> std::optional<LinkHandler> {
    const QStringList files = merged ? dirs.mimeAppsFiles() : QStringList{dirs.userMimeApps()};
    for (const QString &file : files) {
      bool present = false;
      // A file that cannot be read or parsed throws and ends the search; skipping it could report
      // a handler the system does not apply.
      const MimeAppsList list = readMimeApps(file, &present);
      if (!present) continue;
      // A file that names no installed handler for the scheme does not end the search; the next
      // file in the order is asked.
      if (auto handler = firstInstalled(dirs, list, scheme)) return handler;
    }
    return std::nullopt;
  });
}

}  // namespace tavro::links
