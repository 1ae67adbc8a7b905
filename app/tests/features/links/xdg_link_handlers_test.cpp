// The Linux handler store on real files in a private XDG tree: the desktop
// entry's Exec for awkward executable paths, byte-exact edits of mimeapps.list,
// the XDG lookup order, what counts as "no handler" and what is a failure, a
// failed rename, a folder that cannot be written, and the desktop's own tools
// reading what was written.
#include "features/links/xdg_link_handlers.h"
#include "testing/wait.h"
#include "xdg_fixture.h"

#include <QStandardPaths>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavro::links {
namespace {

using tavro::testing::waitFor;
using fixture::XdgTree;

// Writes handlers through setCommand, reads them back through query and compares the files on disk
// byte by byte. The flag given to query chooses between the merged lookup over all folders (true)
// and the user's own list alone (false). MimeAppsList is also tested by itself as a parser and
// editor of bytes. waitFor turns each future into its value or its exception, so a failure shows
// up as a thrown LinkError. Tests that change the tree's environment build a new XdgLinkHandlers
// from dirs(), because the existing one was given its folders earlier.
const QString kTavro = QStringLiteral("tavro");
const QString kStremio = QStringLiteral("stremio");

// Value and command both carry ownCommand(). That text is what lets setCommand tell this program
// from another one, whose command it does not write.
LinkHandler own(const LinkHandlers &handlers) {
  return {QStringLiteral("String"), handlers.ownCommand(), handlers.ownCommand()};
}

TEST(DesktopExec, AwkwardExecutablePathsRoundTripThroughTheEntryAndAreRecognised) {
  // The result is empty where the tool is not installed; the outside check is then left out and
  // the rest of the test still runs.
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  // Two layers of escaping apply, first the quoting of Exec and then the string escaping of the
  // file. One backslash in the path becomes two inside the quotes and four in the file; a dollar
  // sign becomes \$ and then \\$. A percent sign is doubled because a single one starts a field
  // code, and it needs no quotes by itself, whereas a space or an apostrophe does.
  const struct {
    const char *path;
    const char *exec;  // the Exec line as the file holds it
  } cases[] = {
      {"/opt/tavro/app", R"(Exec=/opt/tavro/app %u)"},
      {"/opt/my tavro/app", R"(Exec="/opt/my tavro/app" %u)"},
      {"/opt/100%/app", R"(Exec=/opt/100%%/app %u)"},
      {"/opt/100% sure/app", R"(Exec="/opt/100%% sure/app" %u)"},
      {"/opt/$HOME/app", R"(Exec="/opt/\\$HOME/app" %u)"},
      {"/opt/say \"hi\"/app", R"(Exec="/opt/say \\"hi\\"/app" %u)"},
      {"/opt/back\\slash/app", R"(Exec="/opt/back\\\\slash/app" %u)"},
      {"/opt/tick`/app", R"(Exec="/opt/tick\\`/app" %u)"},
      {"/opt/\u30c6\u30b9\u30c8/app", "Exec=/opt/\u30c6\u30b9\u30c8/app %u"},
      {"/opt/it's/app", R"(Exec="/opt/it's/app" %u)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // A new tree for each path keeps the entry written for one case from answering the query of
    // the next.
    XdgTree tree;
    const QString exe = QString::fromUtf8(c.path);
    auto handlers = std::make_shared<XdgLinkHandlers>(exe, tree.dirs());
    waitFor(handlers->setCommand(kTavro, own(*handlers)));
    const QString file = QString::fromUtf8(XdgTree::read(tree.ownDesktop()));
    // The text is split into lines so that the whole Exec line has to match; a search for a
    // substring would miss extra text around it.
    EXPECT_TRUE(file.split('\n').contains(QString::fromUtf8(c.exec))) << file.toStdString();
    const auto found = waitFor(handlers->query(kTavro, true));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value, QStringLiteral("tavro.desktop"));
    // The command read back has both escaping layers removed again, so it equals the text that was
    // given to setCommand.
    EXPECT_EQ(found->command, handlers->ownCommand());
    // The last two arguments stay empty because isTavro, which here needs just the executable path
    // and the command, is the only call made on this object.
    WindowsProtocolLinks links(exe, handlers, {}, {});
    EXPECT_TRUE(links.isTavro(found->command));
    if (!validate.isEmpty()) {
      int code = -1;
      // run() joins standard output and standard error, so the validator's complaint appears in
      // the failure message whichever stream it used.
      const QString said = tree.run(validate, {tree.ownDesktop()}, &code);
      EXPECT_EQ(code, 0) << said.toStdString();
    }
  }
}

// Only the round trip is checked, not the escaped form. The last text holds a real backslash
// followed by an s: if the backslash were not escaped itself, unescaping would turn the pair into
// a space.
TEST(DesktopExec, StringEscapesRoundTrip) {
  for (const QString &text : {QStringLiteral(" lead"), QStringLiteral("a\\b"), QStringLiteral("tab\there"),
                              QStringLiteral("line\nbreak"), QStringLiteral("\\s stays")}) {
    EXPECT_EQ(desktopUnescape(desktopEscape(text)), text) << text.toStdString();
  }
}

TEST(MimeApps, EditsKeepEveryOtherByte) {
  const QString key = QStringLiteral("x-scheme-handler/stremio");
  // A new line takes the line ending of the file and goes after the group's last entry, before any
  // blank lines. An existing entry is replaced where it stands, even in a second group of the same
  // name. Removal takes out the entry's line alone: a group header or a final line feed added by
  // the edit stays, which is why afterRemove can differ from before.
  const struct {
    const char *name;
    QByteArray before;
    QByteArray afterSet;     // with key=tavro.desktop
    QByteArray afterRemove;  // the entry removed again from afterSet
  } cases[] = {
      {"empty", "", "[Default Applications]\nx-scheme-handler/stremio=tavro.desktop\n", "[Default Applications]\n"},
      {"crlf and comments",
       "# mine\r\n[Added Associations]\r\ntext/plain=a.desktop;\r\n\r\n[Default Applications]\r\n# keep\r\n"
       "text/html=b.desktop\r\n\r\n",
       "# mine\r\n[Added Associations]\r\ntext/plain=a.desktop;\r\n\r\n[Default Applications]\r\n# keep\r\n"
       "text/html=b.desktop\r\nx-scheme-handler/stremio=tavro.desktop\r\n\r\n",
       "# mine\r\n[Added Associations]\r\ntext/plain=a.desktop;\r\n\r\n[Default Applications]\r\n# keep\r\n"
       "text/html=b.desktop\r\n\r\n"},
      {"bom and no final line feed", "\xEF\xBB\xBF[Default Applications]\ntext/html=b.desktop",
       "\xEF\xBB\xBF[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/stremio=tavro.desktop\n",
       "\xEF\xBB\xBF[Default Applications]\ntext/html=b.desktop\n"},
      {"existing multi-id value",
       "[Default Applications]\nx-scheme-handler/stremio=a.desktop;b.desktop;\ntext/html=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/stremio=tavro.desktop\ntext/html=b.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\n"},
      {"duplicate groups",
       "[Default Applications]\ntext/html=b.desktop\n[Removed Associations]\nx=y\n[Default Applications]\n"
       "x-scheme-handler/stremio=c.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\n[Removed Associations]\nx=y\n[Default Applications]\n"
       "x-scheme-handler/stremio=tavro.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\n[Removed Associations]\nx=y\n[Default Applications]\n"},
      {"no default group", "[Added Associations]\ntext/plain=a.desktop;",
       "[Added Associations]\ntext/plain=a.desktop;\n[Default Applications]\nx-scheme-handler/stremio=tavro.desktop\n",
       "[Added Associations]\ntext/plain=a.desktop;\n[Default Applications]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MimeAppsList list = MimeAppsList::parse(c.before);
    // Parsing and writing without an edit must give back the same bytes, including a byte order
    // mark, comments and a missing final line feed.
    EXPECT_EQ(list.bytes(), c.before);
    EXPECT_TRUE(list.setDefault(key, QStringLiteral("tavro.desktop")));
    EXPECT_EQ(list.bytes(), c.afterSet);
    // The return value tells whether anything changed, so setting the same id a second time gives
    // false.
    EXPECT_FALSE(list.setDefault(key, QStringLiteral("tavro.desktop")));
    EXPECT_EQ(list.defaults(key), QStringList{QStringLiteral("tavro.desktop")});
    EXPECT_TRUE(list.removeDefault(key));
    EXPECT_EQ(list.bytes(), c.afterRemove);
    // After removal the key has no value at all, which is distinct from a key with an empty list.
    EXPECT_FALSE(list.defaults(key).has_value());
  }
}

// Three faults are covered: a line without an equals sign, bytes that are not UTF-8, and an empty
// key. Parsing throws for the whole text instead of skipping the bad line.
TEST(MimeApps, MalformedTextIsRefused) {
  for (const QByteArray &bad : {QByteArray("[Default Applications]\nnot a key line\n"),
                                QByteArray("[Default Applications]\nx-scheme-handler/stremio=\xff\xfe.desktop\n"),
                                QByteArray("[Default Applications]\n=no key\n")}) {
    EXPECT_THROW(MimeAppsList::parse(bad), LinkError) << bad.toStdString();
  }
}

// The order of the members matters: handlers is initialised from tree.dirs(), so tree has to be
// declared first. Each test gets its own object and with it an empty tree.
class XdgStore : public ::testing::Test {
 protected:
  XdgTree tree;
  std::shared_ptr<XdgLinkHandlers> handlers = std::make_shared<XdgLinkHandlers>("/opt/tavro/app", tree.dirs());
};

TEST_F(XdgStore, MergedViewFollowsTheLookupOrderAndTakesTheFirstInstalledId) {
  tree.installApp("sys.desktop", true);
  tree.installApp("user.desktop");
  tree.installApp("desk.desktop");
  // Being installed is not enough. Until some list names one of these ids for the scheme, there is
  // no handler.
  EXPECT_FALSE(waitFor(handlers->query(kStremio, true)).has_value());
  // The system's data folder comes last.
  XdgTree::write(tree.systemList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n");
  EXPECT_EQ(waitFor(handlers->query(kStremio, true))->value, "sys.desktop");
  // The user's view does not see the system's list, although the merged view has just found an
  // entry there.
  EXPECT_FALSE(waitFor(handlers->query(kStremio, false)).has_value());
  // The command comes from the Exec line of the desktop entry that installApp wrote, not from the
  // list, which holds only the id.
  EXPECT_EQ(waitFor(handlers->query(kStremio, true))->command, "/opt/sys.desktop/run %u");
  // The system's config folder before it; an id not installed is passed over.
  XdgTree::write(tree.root + "/etc/xdg/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/stremio=gone.desktop;user.desktop;\n");
  // Within one value the ids are tried from left to right: gone.desktop has no entry file, so
  // user.desktop is taken.
  EXPECT_EQ(waitFor(handlers->query(kStremio, true))->value, "user.desktop");
  // The user's own list first; an entry naming nothing installed falls through.
  XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=gone.desktop\n");
  EXPECT_EQ(waitFor(handlers->query(kStremio, true))->value, "user.desktop");
  // The user's list does hold an entry for the scheme here, but an id with no installed program
  // counts as no handler in this view too.
  EXPECT_FALSE(waitFor(handlers->query(kStremio, false)).has_value());
  XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n");
  EXPECT_EQ(waitFor(handlers->query(kStremio, false))->value, "sys.desktop");
  // A desktop's own list comes before the plain one of the same folder.
  tree.env.insert("XDG_CURRENT_DESKTOP", "Test:Other");
  XdgTree::write(tree.root + "/home/config/other-mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/stremio=desk.desktop\n");
  // The new handler picks up the changed environment. The second desktop name, Other, leads to the
  // file other-mimeapps.list, written in lower case.
  auto desktop = std::make_shared<XdgLinkHandlers>("/opt/tavro/app", tree.dirs());
  EXPECT_EQ(waitFor(desktop->query(kStremio, true))->value, "desk.desktop");
  // An id that would step out of the applications folder is nobody's.
  XdgTree::write(tree.root + "/home/config/other-mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/stremio=../applications/user.desktop\n");
  // The path would lead to the installed user.desktop if it were followed. Instead the id is
  // passed over and the lookup goes on to the user's plain list, which still names sys.desktop.
  EXPECT_EQ(waitFor(desktop->query(kStremio, true))->value, "sys.desktop");
}

TEST_F(XdgStore, OnlyAnExplicitAbsenceIsNoHandler) {
  tree.installApp("sys.desktop", true);
  // A valid handler stands at the very end of the lookup order. If a broken file earlier in the
  // order were merely skipped, query would return this one and the expected exception would not
  // come.
  XdgTree::write(tree.systemList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n");
  const struct {
    const char *name;
    std::function<void()> spoil;
  } cases[] = {
      {"a folder where the user's list belongs", [&] { QDir().mkpath(tree.userList()); }},
      {"a user's list that is not UTF-8", [&] { XdgTree::write(tree.userList(), "[Default Applications]\n\xff\n"); }},
      {"a malformed system list",
       [&] { XdgTree::write(tree.root + "/etc/xdg/mimeapps.list", "[Default Applications]\ngarbage\n"); }},
      {"a named desktop entry without its group",
       [&] {
         // The id is named and its file exists, so this differs from an id that is not installed:
         // an entry that cannot be read is a failure, not a reason to look further.
         XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=broken.desktop\n");
         XdgTree::write(tree.root + "/home/data/applications/broken.desktop", "Exec=/x\n");
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left either a folder or a file at this path. Each of the two calls
    // removes one kind and leaves the other alone.
    QDir(tree.userList()).removeRecursively();
    QFile::remove(tree.userList());
    QFile::remove(tree.root + "/etc/xdg/mimeapps.list");
    c.spoil();
    EXPECT_THROW(waitFor(handlers->query(kStremio, true)), LinkError);
  }
}

TEST_F(XdgStore, SettingTheCommandWritesTheEntryAndADesktopFileListingExactlyTheHeldSchemes) {
  XdgTree::write(tree.userList(), "# user's\n[Default Applications]\ntext/html=b.desktop\n");
  waitFor(handlers->setCommand(kTavro, own(*handlers)));
  // The new line joins the existing group, and the user's comment and the other association keep
  // their bytes.
  EXPECT_EQ(XdgTree::read(tree.userList()),
            "# user's\n[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/tavro=tavro.desktop\n");
  // The line feeds at both ends make the whole line match, so a further scheme in MimeType would
  // fail the check.
  EXPECT_TRUE(XdgTree::read(tree.ownDesktop()).contains("\nMimeType=x-scheme-handler/tavro;\n"));
  EXPECT_TRUE(XdgTree::read(tree.ownDesktop()).contains("\nNoDisplay=true\n"));
  waitFor(handlers->setCommand(kStremio, own(*handlers)));
  EXPECT_TRUE(
      XdgTree::read(tree.ownDesktop()).contains("\nMimeType=x-scheme-handler/tavro;x-scheme-handler/stremio;\n"));
  // Another program's command is never written into the user's files.
  waitFor(handlers->setCommand(kStremio, {QStringLiteral("String"), "/usr/bin/other %u", "/usr/bin/other %u"}));
  // The stremio line that named this program is gone as well, so the scheme is given up rather
  // than left pointing here. The tavro line is untouched.
  EXPECT_EQ(XdgTree::read(tree.userList()),
            "# user's\n[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/tavro=tavro.desktop\n");
  EXPECT_TRUE(XdgTree::read(tree.ownDesktop()).contains("\nMimeType=x-scheme-handler/tavro;\n"));
  // An installed desktop id is.
  tree.installApp("other.desktop");
  // With the kind "desktop" the value is a desktop id and the command may stay empty; query finds
  // the command through the id.
  waitFor(handlers->setCommand(kStremio, {QStringLiteral("desktop"), "other.desktop", QString()}));
  EXPECT_EQ(waitFor(handlers->query(kStremio, false))->value, "other.desktop");
  waitFor(handlers->deleteStremio());
  EXPECT_FALSE(waitFor(handlers->query(kStremio, false)).has_value());
  // No temporary file is left behind.
  EXPECT_EQ(QDir(tree.root + "/home/config").entryList(QDir::Files | QDir::Hidden), QStringList{"mimeapps.list"});
}

TEST_F(XdgStore, TheDesktopsOwnReaderAgrees) {
  // The desktop's tool is optional, so the test is skipped where it is missing.
  const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (mime.isEmpty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  waitFor(handlers->setCommand(kTavro, own(*handlers)));
  int code = -1;
  // The tool runs with the tree's environment and so reads the files written here, not those of
  // the account that runs the test.
  EXPECT_EQ(tree.run(mime, {"query", "default", "x-scheme-handler/tavro"}, &code), "tavro.desktop");
  EXPECT_EQ(code, 0);
}

TEST_F(XdgStore, AFailedRenameChangesNothingAndLeavesNoTemporaryFile) {
  const QByteArray before = "[Default Applications]\ntext/html=b.desktop\n";
  XdgTree::write(tree.userList(), before);
  // The third argument replaces the rename step with one that reports failure each time, so the
  // code before it still works on real files.
  auto failing = std::make_shared<XdgLinkHandlers>("/opt/tavro/app", tree.dirs(),
                                                   [](const QString &, const QString &) { return false; });
  EXPECT_THROW(waitFor(failing->setCommand(kTavro, own(*failing))), LinkError);
  EXPECT_EQ(XdgTree::read(tree.userList()), before);
  EXPECT_FALSE(QFile::exists(tree.ownDesktop()));
  // Hidden files are listed too, since a temporary file with a leading dot would otherwise go
  // unnoticed.
  EXPECT_EQ(QDir(tree.root + "/home/config").entryList(QDir::Files | QDir::Hidden), QStringList{"mimeapps.list"});
  // A folder standing where the desktop file goes: the real rename fails.
  QDir().mkpath(tree.ownDesktop() + "/inside");
  // This uses the handler with its default rename. The inner folder keeps the target from being an
  // empty folder that could be cleared away easily.
  EXPECT_THROW(waitFor(handlers->setCommand(kTavro, own(*handlers))), LinkError);
}

TEST_F(XdgStore, AConfigurationFolderThatCannotBeWrittenFailsTheChange) {
  // Permissions do not stop root, a file where the folder should be does.
  XdgTree::write(tree.root + "/blocked", "not a folder");
  // The parent of this path is a plain file, so the folder cannot be created by anyone, root
  // included.
  tree.env.insert("XDG_CONFIG_HOME", tree.root + "/blocked/config");
  auto blocked = std::make_shared<XdgLinkHandlers>("/opt/tavro/app", tree.dirs());
  EXPECT_THROW(waitFor(blocked->setCommand(kTavro, own(*blocked))), LinkError);
  // The data folder is still writable, yet no desktop file may remain there when the list could
  // not be saved.
  EXPECT_FALSE(QFile::exists(tree.ownDesktop()));
  if (::geteuid() != 0) {
    XdgTree::write(tree.userList(), "[Default Applications]\n");
    // Without the write right no file can be created or renamed in the folder, while the list in
    // it stays readable.
    QFile::setPermissions(tree.root + "/home/config", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(waitFor(handlers->setCommand(kTavro, own(*handlers))), LinkError);
    // The right is given back so that the temporary tree can be deleted at the end. EXPECT_THROW
    // does not leave the test when it fails, so this line is reached in that case too.
    QFile::setPermissions(tree.root + "/home/config",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(XdgTree::read(tree.userList()), "[Default Applications]\n");
  }
}

}  // namespace
}  // namespace tavro::links
