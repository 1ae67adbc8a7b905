#pragma once
// Linux's scheme handlers: the desktop entry "tavro.desktop" in
// $XDG_DATA_HOME/applications names the client's open command and the schemes
// it holds; x-scheme-handler/<scheme> under [Default Applications] in
// $XDG_CONFIG_HOME/mimeapps.list is the per-user choice; the merged view
// follows the XDG lookup order of mimeapps.list files. Files are edited in
// place byte for byte (comments, other groups and keys stay), through a
// temporary file in the same folder that is synced, renamed and read back.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "features/links/protocol_links.h"

#include <functional>
#include <optional>
#include <vector>

namespace tavro::links {

inline constexpr char kDesktopId[] = "tavro.desktop";

// One argument of a desktop entry's Exec: quoted when it holds a reserved
// character (`"`, `` ` ``, `$` and `\` then escaped inside the quotes), `%`
// doubled.
QString desktopExecArgument(const QString &argument);
// A desktop entry's string value as written in the file, and back.
QString desktopEscape(const QString &value);
QString desktopUnescape(const QString &written);

// A mimeapps.list held as its bytes, line by line.
class MimeAppsList {
 public:
  // Throws LinkError for text that is not UTF-8 or a line that is neither a
  // group, a key, a comment nor blank.
  static MimeAppsList parse(const QByteArray &bytes);
  // The ids under [Default Applications] for `key` (the first such line in
  // the file); none when there is no such line.
  std::optional<QStringList> defaults(const QString &key) const;
  // Sets or removes the entry; false when nothing changed.
  bool setDefault(const QString &key, const QString &value);
  bool removeDefault(const QString &key);
  QByteArray bytes() const;

 private:
  struct Line {
    QByteArray text;     // without its line break (a BOM stays on the first)
    QByteArray ending;   // "\n", "\r\n" or empty on a last line without one
    QString group;       // the group the line belongs to (or heads)
    QString key;         // set on key lines
    bool header = false;
  };
  QByteArray lineBreak() const;
  std::vector<Line> lines_;
};

// Where the XDG folders are, read from an environment.
struct XdgDirs {
  QString configHome;
  QStringList configDirs;
  QString dataHome;
  QStringList dataDirs;
  // XDG_CURRENT_DESKTOP's names in lower case, for "<desktop>-mimeapps.list".
  QStringList desktops;

  static XdgDirs from(const QProcessEnvironment &env);
  // The mimeapps.list files in lookup order.
  QStringList mimeAppsFiles() const;
  QString userMimeApps() const { return configHome + QStringLiteral("/mimeapps.list"); }
  QString ownDesktopFile() const { return dataHome + QStringLiteral("/applications/") + QLatin1String(kDesktopId); }
};

class XdgLinkHandlers : public LinkHandlers {
 public:
  using Rename = std::function<bool(const QString &from, const QString &to)>;
  // `rename` replaces the renaming step (a test's failing one); the default
  // is rename(2).
  XdgLinkHandlers(QString executable, XdgDirs dirs, Rename rename = {});

  QString ownCommand() const override;
  bool isOwnEntry(const LinkHandler &handler) const override;
  Future<void> registerScheme(QString scheme) override;
  Future<void> setCommand(QString scheme, LinkHandler handler) override;
  Future<void> deleteStremio() override;
  Future<std::optional<LinkHandler>> query(QString scheme, bool merged) override;

  // The entry the client writes for the schemes it holds.
  static QByteArray desktopEntry(const QString &command, const QStringList &schemes);

 private:
  QString command_;
  XdgDirs dirs_;
  Rename rename_;
};

}  // namespace tavro::links
