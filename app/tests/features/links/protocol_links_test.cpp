// The link registration's steps over real files in a private XDG tree: first
// start, another program's handler, switching on and off, a system-wide handler
// uncovered by the give-back, a moved client, the user's "0", stored previous
// handlers of every form, and the mended failure rules (a handler that could
// not be read is not "no handler"; a setting is written only after the change
// it records).
#include "features/links/protocol_links.h"
#include "services/settings_keys.h"
#include "testing/wait.h"
#include "xdg_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tavro::links {
namespace {

using fixture::SettingsMap;
using tavro::testing::waitFor;
using fixture::XdgTree;

const QString kExe = QStringLiteral("/opt/tavro/app");
const QString kStremioScheme = QStringLiteral("stremio");

// Every instance a test builds through make() works on the same tree, settings map and lock. Two
// of them therefore behave like two parts of one running client, or like successive starts of it.
class Links : public ::testing::Test {
 protected:
  // A test passes another `exe` to play a moved client, or a `rename` to make file replacement
  // fail on demand.
  WindowsProtocolLinks make(const QString &exe = kExe, XdgLinkHandlers::Rename rename = {}) {
    handlers = std::make_shared<XdgLinkHandlers>(exe, tree.dirs(), std::move(rename));
    return WindowsProtocolLinks(exe, handlers, settings.reader(), settings.writer(), lock);
  }
  // The first id of the per-user stremio entry, "" without one.
  QString userStremio() {
    // The list is parsed from disk on each call, so the result shows what was really written and
    // not what an instance remembers.
    const auto list = MimeAppsList::parse(XdgTree::read(tree.userList()));
    const auto ids = list.defaults(QStringLiteral("x-scheme-handler/stremio"));
    // A missing entry and an entry with an empty list both come out as "", so a check against
    // QString() does not tell them apart.
    return ids && !ids->isEmpty() ? ids->first() : QString();
  }
  // Gives the schemes the client's own desktop entry announces: the text after the nine characters
  // of "MimeType=", for example "x-scheme-handler/tavro;". Without such a line, or without the
  // file, the result is empty.
  QString mimeTypes() {
    for (const QString &line : QString::fromUtf8(XdgTree::read(tree.ownDesktop())).split('\n')) {
      if (line.startsWith("MimeType=")) return line.mid(9);
    }
    return {};
  }
  // No value means the setting was not written at all, which differs from a stored empty string;
  // several tests depend on that difference.
  std::optional<QString> choice() const { return settings.get(keys::linksStremio); }
  std::optional<QString> previous() const { return settings.get(keys::linksStremioPrevious); }

  XdgTree tree;
  SettingsMap settings;
  std::shared_ptr<AsyncLock> lock = std::make_shared<AsyncLock>();
  std::shared_ptr<XdgLinkHandlers> handlers;
};

TEST_F(Links, FirstStartWithNothingAnywhereRegistersBothSchemes) {
  WindowsProtocolLinks links = make();
  waitFor(links.refresh());
  EXPECT_EQ(userStremio(), "tavro.desktop");
  EXPECT_EQ(mimeTypes(), "x-scheme-handler/tavro;x-scheme-handler/stremio;");
  // Start-up takes a free scheme without recording a choice, because "1" and "0" stand for what
  // the user switched.
  EXPECT_FALSE(choice().has_value());
  // This asks for a stored empty string: "there was no handler before" is recorded, while an unset
  // value would fail the comparison.
  EXPECT_EQ(previous(), QString());
  EXPECT_TRUE(waitFor(links.stremioOpensTavro()));
  EXPECT_EQ(waitFor(links.commandFor()), links.command());
  // A second start changes nothing.
  const QByteArray list = XdgTree::read(tree.userList());
  const int writes = settings.writes;
  waitFor(links.refresh());
  EXPECT_EQ(XdgTree::read(tree.userList()), list);
  // Counting writes also catches a refresh that stores the same values again, which comparing the
  // values would miss.
  EXPECT_EQ(settings.writes, writes);
}

TEST_F(Links, AnotherProgramsHandlerIsLeftAloneThenTakenAndGivenBack) {
  tree.installApp("other.desktop");
  XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=other.desktop;\n");
  WindowsProtocolLinks links = make();
  waitFor(links.refresh());
  EXPECT_EQ(userStremio(), "other.desktop");
  EXPECT_EQ(mimeTypes(), "x-scheme-handler/tavro;");
  EXPECT_FALSE(waitFor(links.stremioOpensTavro()));
  // Nothing was displaced yet, so the setting stays unset and not empty.
  EXPECT_FALSE(previous().has_value());

  waitFor(links.setStremio(true));
  EXPECT_EQ(userStremio(), "tavro.desktop");
  // The displaced handler is kept as JSON with its kind, so that switching off can tell a desktop
  // id from other stored forms.
  EXPECT_EQ(previous(), R"({"kind":"desktop","value":"other.desktop"})");
  EXPECT_EQ(choice(), "1");
  EXPECT_EQ(mimeTypes(), "x-scheme-handler/tavro;x-scheme-handler/stremio;");
  EXPECT_TRUE(waitFor(links.stremioOpensTavro()));
  // A start while the user wants them keeps them.
  waitFor(links.refresh());
  EXPECT_EQ(userStremio(), "tavro.desktop");

  waitFor(links.setStremio(false));
  EXPECT_EQ(userStremio(), "other.desktop");
  EXPECT_EQ(choice(), "0");
  // The desktop entry announces stremio just while the client holds it, so giving the scheme back
  // also shortens this list.
  EXPECT_EQ(mimeTypes(), "x-scheme-handler/tavro;");
  EXPECT_FALSE(waitFor(links.stremioOpensTavro()));
  // The previous handler stays recorded.
  EXPECT_EQ(previous(), R"({"kind":"desktop","value":"other.desktop"})");
  // Switching off while another program holds the scheme changes nothing there.
  const QByteArray list = XdgTree::read(tree.userList());
  waitFor(links.setStremio(false));
  EXPECT_EQ(XdgTree::read(tree.userList()), list);
}

TEST_F(Links, GivingBackUncoversASystemWideHandler) {
  tree.installApp("sys.desktop", true);
  XdgTree::write(tree.systemList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n");
  WindowsProtocolLinks links = make();
  waitFor(links.refresh());
  // The command comes from the installed application that the system's list names, since the
  // user's list has no stremio entry at this point.
  EXPECT_EQ(waitFor(links.commandFor()), "/opt/sys.desktop/run %u");
  waitFor(links.setStremio(true));
  // Nothing per-user was displaced, so nothing is recorded.
  EXPECT_EQ(previous(), QString());
  EXPECT_TRUE(waitFor(links.stremioOpensTavro()));
  waitFor(links.setStremio(false));
  // Giving back removes the per-user entry and does not copy sys.desktop into it; the system's
  // list then applies again by itself, as the next check shows.
  EXPECT_EQ(userStremio(), QString());
  EXPECT_EQ(waitFor(links.commandFor()), "/opt/sys.desktop/run %u");
  EXPECT_EQ(choice(), "0");
}

TEST_F(Links, AMovedClientRewritesItsCommandAndKeepsThePreviousHandler) {
  WindowsProtocolLinks before = make(QStringLiteral("/old/place/app"));
  waitFor(before.refresh());
  // Planted after the first start, which had found no handler. The moved client finds its own id
  // in the list and must not record that, or an empty value, over the kept one.
  settings.values[keys::linksStremioPrevious] = R"({"kind":"desktop","value":"kept.desktop"})";
  WindowsProtocolLinks moved = make(QStringLiteral("/new/place/app"));
  // Recognised by its desktop id, though the command is another one.
  EXPECT_NE(waitFor(moved.commandFor()), moved.command());
  EXPECT_TRUE(waitFor(moved.stremioOpensTavro()));
  waitFor(moved.refresh());
  // The refresh has rewritten the desktop entry with the new path, so the command read back
  // through the id now matches.
  EXPECT_EQ(waitFor(moved.commandFor()), moved.command());
  EXPECT_EQ(userStremio(), "tavro.desktop");
  EXPECT_EQ(previous(), R"({"kind":"desktop","value":"kept.desktop"})");
}

TEST_F(Links, TheUsersNoKeepsStartUpAwayFromStremio) {
  settings.values[keys::linksStremio] = "0";
  WindowsProtocolLinks links = make();
  waitFor(links.refresh());
  // The "0" holds back stremio alone: the tavro scheme is still registered, as the next line
  // shows.
  EXPECT_EQ(userStremio(), QString());
  EXPECT_EQ(mimeTypes(), "x-scheme-handler/tavro;");
  EXPECT_FALSE(waitFor(links.stremioOpensTavro()));
  EXPECT_FALSE(previous().has_value());
  // Holding it already (the user's files say so): shown as held, left as is.
  XdgTree::write(tree.userList(), XdgTree::read(tree.userList()) + "x-scheme-handler/stremio=tavro.desktop\n");
  waitFor(links.refresh());
  // A stored "0" keeps start-up from taking the scheme, but it does not make start-up remove an
  // entry that is already there.
  EXPECT_EQ(userStremio(), "tavro.desktop");
  EXPECT_TRUE(waitFor(links.stremioOpensTavro()));
}

TEST_F(Links, StoredPreviousHandlersOfEveryFormPutBackOnlyAnInstalledDesktopId) {
  tree.installApp("other.desktop");
  tree.installApp("sys.desktop", true);
  XdgTree::write(tree.systemList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n");
  // The stored value is put back when its kind is "desktop" and its id belongs to an installed
  // application other than the client. In the remaining cases the per-user entry is removed:
  // gone.desktop is not installed, tavro.desktop would hand the scheme to the client again, and
  // the others do not carry the kind "desktop".
  const struct {
    const char *stored;
    const char *userAfter;  // the per-user entry after switching off
  } cases[] = {
      {R"({"kind":"desktop","value":"other.desktop"})", "other.desktop"},
      {R"({"kind":"desktop","value":"gone.desktop"})", ""},
      {R"({"kind":"desktop","value":"tavro.desktop"})", ""},
      {"/usr/bin/other %u", ""},
      {R"({"kind":7,"value":"other.desktop"})", ""},
      {R"({"value":"other.desktop"})", ""},
      {"", ""},
  };
  // The client's desktop entry is installed.
  waitFor(make().refresh());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    // Each round starts again with the client as holder, so the result of one case cannot leak
    // into the next.
    XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=tavro.desktop\n");
    settings.values[keys::linksStremioPrevious] = QString::fromUtf8(c.stored);
    WindowsProtocolLinks links = make();
    waitFor(links.setStremio(false));
    EXPECT_EQ(userStremio(), QString::fromUtf8(c.userAfter));
    // Holds for the empty results too, because sys.desktop from the system's list answers once the
    // per-user entry is gone.
    EXPECT_FALSE(waitFor(links.stremioOpensTavro()));
    EXPECT_EQ(choice(), "0");
  }
}

TEST_F(Links, PreviousValuesAreReadAsStoredOrAsPlainText) {
  // An absent or empty value means no previous handler. A JSON object with a text "value" is
  // decoded, and a missing "kind" counts as "String". Anything else is kept whole as a "String":
  // {"kind":1,"value":"a"} comes back as that very text, not as "a", because its kind is not text.
  const struct {
    std::optional<QString> stored;
    std::optional<std::pair<QString, QString>> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {QString(), std::nullopt},
      {R"({"kind":"ExpandString","value":"%X%\\run.exe \"%1\""})",
       std::pair<QString, QString>{"ExpandString", R"(%X%\run.exe "%1")"}},
      {R"({"value":"a"})", std::pair<QString, QString>{"String", "a"}},
      {R"({"kind":1,"value":"a"})", std::pair<QString, QString>{"String", R"({"kind":1,"value":"a"})"}},
      {R"({"kind":"String"})", std::pair<QString, QString>{"String", R"({"kind":"String"})"}},
      {R"(["a"])", std::pair<QString, QString>{"String", R"(["a"])"}},
      {"C:\\Apps\\x.exe \"%1\"", std::pair<QString, QString>{"String", "C:\\Apps\\x.exe \"%1\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>").toStdString());
    const auto got = WindowsProtocolLinks::previous(c.stored);
    // Stops the test on a mismatch, so that `c.expected` can be dereferenced below whenever `got`
    // holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->kind, c.expected->first);
      EXPECT_EQ(got->value, c.expected->second);
    }
  }
  // The opposite direction: quotes and backslashes in the command are escaped, so "C:\x" in quotes
  // is stored as \"C:\\x\" and the result stays valid JSON.
  EXPECT_EQ(WindowsProtocolLinks::previousText({"ExpandString", "\"C:\\x\" %1", {}}),
            R"({"kind":"ExpandString","value":"\"C:\\x\" %1"})");
}

TEST_F(Links, TheClientIsRecognisedByItsQuotedFileNameOrByItsCommand) {
  WindowsProtocolLinks links = make(QStringLiteral("/opt/Tavro/App"));
  // A quoted program is judged by its file name alone, without regard to case and with either kind
  // of slash, so "/elsewhere/app" matches the client's "App"; tavro.exe is accepted as well. An
  // unquoted command has to name the client's full path: "/opt/Tavro/App %u" matches and
  // "/elsewhere/App %u" does not. Empty names and empty commands match nothing.
  const struct {
    QString command;
    bool tavro;
  } cases[] = {
      {links.command(), true},
      {R"("/elsewhere/app" %u)", true},
      {R"("C:\Program Files\Tavro\APP" "%1")", true},
      {R"("C:\x\tavro.exe" "%1")", true},
      {R"("/elsewhere/other" %u)", false},
      {"/elsewhere/App %u", false},
      {"/opt/Tavro/App %u", true},
      {R"("" %u)", false},
      {QString(), false},
  };
  for (const auto &c : cases) EXPECT_EQ(links.isTavro(c.command), c.tavro) << c.command.toStdString();
}

TEST_F(Links, AHandlerThatCouldNotBeReadIsNotTakenOver) {
  // The system's list is unreadable: start-up must not treat that as "nobody".
  tree.installApp("sys.desktop", true);
  // The byte 0xff cannot occur in UTF-8, and it spoils the whole list, even though the stremio
  // line before it is well formed.
  XdgTree::write(tree.systemList(), "[Default Applications]\nx-scheme-handler/stremio=sys.desktop\n\xff\n");
  WindowsProtocolLinks links = make();
  EXPECT_THROW(waitFor(links.refresh()), LinkError);
  EXPECT_EQ(userStremio(), QString());
  // Not even an empty previous handler may be stored here, since that would claim that nobody held
  // the scheme.
  EXPECT_TRUE(settings.values.empty());
  EXPECT_THROW(waitFor(links.setStremio(true)), LinkError);
  EXPECT_TRUE(settings.values.empty());
  // An unreadable per-user list: nothing is written at all.
  const QByteArray broken = "[Default Applications]\nx-scheme-handler/stremio=other.desktop\nnonsense\n";
  XdgTree::write(tree.userList(), broken);
  // With the system's list gone, the failures below can come only from the user's list.
  QFile::remove(tree.systemList());
  const QByteArray desktop = XdgTree::read(tree.ownDesktop());
  EXPECT_THROW(waitFor(links.refresh()), LinkError);
  EXPECT_THROW(waitFor(links.setStremio(false)), LinkError);
  EXPECT_EQ(XdgTree::read(tree.userList()), broken);
  // The desktop entry is compared as well, so a refresh that updates it before reading the broken
  // list would fail here.
  EXPECT_EQ(XdgTree::read(tree.ownDesktop()), desktop);
  EXPECT_TRUE(settings.values.empty());
}

TEST_F(Links, AFailedRenameLeavesTheSettingsUnwritten) {
  tree.installApp("other.desktop");
  const QByteArray before = "[Default Applications]\nx-scheme-handler/stremio=other.desktop\n";
  XdgTree::write(tree.userList(), before);
  bool failRename = false;
  // The flag is captured by reference, so the test can switch from real renames to failing ones
  // after the instance is built. When it fails, neither path is touched.
  WindowsProtocolLinks links = make(kExe, [&failRename](const QString &from, const QString &to) {
    return !failRename && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  });
  waitFor(links.refresh());
  // Taken after the first refresh because that one adds the tavro scheme; comparing with `before`
  // would fail even if nothing went wrong.
  const QByteArray registered = XdgTree::read(tree.userList());
  failRename = true;
  EXPECT_THROW(waitFor(links.setStremio(true)), LinkError);
  EXPECT_EQ(XdgTree::read(tree.userList()), registered);
  // The settings stay unset because they are written after the list has changed; a stored "1"
  // would contradict the files.
  EXPECT_FALSE(choice().has_value());
  EXPECT_FALSE(previous().has_value());
  // With nothing anywhere the registration fails before recording "nothing".
  XdgTree::write(tree.userList(), "");
  EXPECT_THROW(waitFor(links.refresh()), LinkError);
  // A successful first start stores an empty string here, so an unset value shows that the failure
  // came before that write.
  EXPECT_FALSE(previous().has_value());
}

TEST_F(Links, AToggleDuringTheStartUpRegistrationLosesNeitherEdit) {
  tree.installApp("other.desktop");
  XdgTree::write(tree.userList(), "[Default Applications]\nx-scheme-handler/stremio=other.desktop\n");
  // Two instances, as start-up and the add-ons page build them, on one lock.
  WindowsProtocolLinks startUp = make();
  WindowsProtocolLinks page = make();
  for (int round = 0; round < 5; ++round) {
    // Both operations are requested before either result is awaited, which gives them the chance
    // to overlap.
    Future<void> refresh = startUp.refresh();
    // Rounds 0, 2 and 4 switch on, rounds 1 and 3 switch off, so start-up meets a change in both
    // directions.
    Future<void> toggle = page.setStremio(round % 2 == 0);
    waitFor(refresh);
    waitFor(toggle);
    const auto list = MimeAppsList::parse(XdgTree::read(tree.userList()));
    // Both instances edit the same list by reading it and writing it back. Without the common
    // lock, one could write from an outdated copy and drop the other's entry; the tavro entry and
    // the stremio entry must both come out right.
    EXPECT_EQ(list.defaults("x-scheme-handler/tavro"), QStringList{"tavro.desktop"});
    EXPECT_EQ(userStremio(), round % 2 == 0 ? "tavro.desktop" : "other.desktop");
  }
}

}  // namespace
}  // namespace tavro::links
