// The settings page's sync block on the scriptable fake core: which core calls
// it makes, with which arguments and in which order; what it shows; what a
// failure, a cancelled question or a closed page leave behind.
#include "core_fake_test_support.h"
#include "features/settings_sync/sync_section.h"
#include "settings_rig.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QLabel>

#include <QLineEdit>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::Bytes;
using testing::FakeCoreControl;
using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using wire::Op;

// The string arguments of a recorded call, in wire order.
QStringList stringArgs(const Bytes &args) {
  // Each string is a four-byte length followed by that many UTF-8 bytes, with no terminator. The
  // arguments "", "CODE" and "merge" take 4 + 8 + 9 = 21 bytes, and the empty one still yields an
  // entry, so a position in the list matches a position in the call.
  QStringList out;
  std::size_t at = 0;
  while (at + 4 <= args.size()) {
    uint32_t len = 0;
    // A prefix can start at an offset that is not a multiple of four, such as 9 after a
    // five-letter string, so the length is copied out instead of being read through a cast
    // pointer. It is taken in the host's byte order.
    std::memcpy(&len, args.data() + at, 4);
    at += 4;
    // A length that runs past the buffer ends the walk and keeps the strings read so far. A call
    // with non-string arguments would have their bytes taken as lengths, so use this only where
    // the arguments are all strings.
    if (at + len > args.size()) break;
    out.append(QString::fromUtf8(reinterpret_cast<const char *>(args.data() + at), int(len)));
    at += len;
  }
  return out;
}

// `more` is raw JSON text, one or more members without a leading comma, spliced in before the
// closing brace. The default relay is in every reply because the section compares typed and stored
// addresses with it.
std::string statusJson(bool enabled, const std::string &more = {}) {
  std::string out = std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
                    R"(,"defaultRelay":"https://relay.example.test")";
  if (!more.empty()) out += "," + more;
  return out + "}";
}

// Puts a real SyncSection on a settings page whose sync calls go to the fake core, while
// refreshes, clipboard, toasts and clock are replaced by recorders in the fixture. A test scripts
// replies, calls open(), drives the section and then compares the call log with those lists.
// Replies and `askJoin` have to be in place before the step that uses them, and the rig has to go
// before the fixture, since its callbacks capture `this`.
class SyncSectionOnFakeCore : public testing::OnFakeCore {
 protected:
  void SetUp() override {
    OnFakeCore::SetUp();
    // Errors that no caller receives end up here, for example from a future started by a button
    // press. The handler captures this fixture, so TearDown has to put the previous one back.
    previous_ = setUnhandledErrorHandler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception &e) {
        unhandled.append(QString::fromUtf8(e.what()));
      } catch (...) {
        // Something other than a std::exception still leaves an entry, so a test that expects an
        // empty list fails on it too.
        unhandled.append("?");
      }
    });
  }
  void TearDown() override {
    // The page is destroyed while the recording handler is still installed, so an error raised on
    // the way down does not go to the previous handler.
    rig.reset();
    setUnhandledErrorHandler(previous_);
  }

  // The page under the router with the block in its slot; `status` answers the
  // block's first status read.
  void open(const std::string &status = statusJson(false)) {
    // The reply is scripted before the rig exists because opening the page already triggers the
    // first status read.
    replyText(Op::syncStatus, status);
    SettingsOps settingsOps;
    // The stored settings answer at once with "not set" and writes succeed without effect, so the
    // page around the block works without a database.
    settingsOps.get = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    settingsOps.set = [](const QString &, const QString &) { return Future<void>::ready(); };
    // This one goes through the core wrapper, unlike its neighbours, so that status reads show up
    // in the fake's call log and can be counted and scripted.
    settingsOps.syncStatus = [] { return TavroCore::syncStatus(); };
    settingsOps.traktStatus = [] { return Future<TraktStatus>::ready(TraktStatus{}); };
    settingsOps.requestSync = [] {};
    rig = std::make_unique<SettingsRig>(
        [this](SettingsScreenOps &ops) {
          // The factory runs when the page builds its blocks, and it is the place where `section`
          // gets its value. Before open() that pointer is null.
          ops.blocks[SettingsSlot::Sync] = [this](SettingsScreen &screen) {
            SyncSectionOps sectionOps = SyncSectionOps::core();
            sectionOps.syncNow = [] { return TavroCore::syncNow(); };
            sectionOps.refreshAddons = [this] {
              refreshes.append("addons");
              // The attempt is recorded before it fails, so a test can tell "addons was tried and
              // the rest was skipped" from "nothing was refreshed".
              if (failAddons) {
                return Future<void>::failed(std::make_exception_ptr(
                    std::runtime_error(R"(tavro-err:{"code":"offline","msg":"x"})")));
              }
              return Future<void>::ready();
            };
            sectionOps.refreshLibrary = [this] {
              refreshes.append("library");
              return Future<void>::ready();
            };
            sectionOps.refreshBoard = [this] {
              refreshes.append("board");
              return Future<void>::ready();
            };
            sectionOps.copyText = [this](const QString &text) {
              clipboard.append(text);
              return true;
            };
            sectionOps.toast = [this](const QWidget *, const QString &text) { toasts.append(text); };
            // The clock is read from the fixture at each call, so ages such as "1 min ago" do not
            // depend on when the test runs.
            sectionOps.now = [this] { return now; };
            // Read while the block is being built, so a test that wants its own answer sets
            // `askJoin` before open(). Left empty, the section's own dialog asks.
            if (askJoin) sectionOps.askJoinMode = askJoin;
            section = new SyncSection(screen.ops().settings, sectionOps);
            return section;
          };
        },
        settingsOps);
    // The call being recorded does not mean its reply has been handled, hence the settle() after
    // it, which lets the reply reach the form.
    ASSERT_TRUE(waitUntil([&] { return callsOf(Op::syncStatus) >= 1; }));
    settle();
  }

  // Handling one event can queue another, so a single pass is not enough. This is a fixed number
  // of passes and not a wait for a condition: use waitUntil for something that must happen, and
  // this before checking that nothing more did.
  void settle() {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  }

  // The sync operations the block asked of the core, by name, in order.
  QStringList syncCalls() {
    // The log covers the whole test, so the list starts with the "status" that open() caused.
    // Operations outside the switch are dropped and do not disturb the order.
    QStringList out;
    for (int i = 0; i < fake.callCount(); ++i) {
      switch (Op(fake.callFunc(i))) {
        case Op::syncGenerateCode: out << "generate"; break;
        case Op::syncLocalData: out << "local"; break;
        case Op::syncConfigure: out << "configure"; break;
        case Op::syncDisable: out << "disable"; break;
        case Op::syncFullResync: out << "resync"; break;
        case Op::syncNow: out << "now"; break;
        case Op::syncStatus: out << "status"; break;
        default: break;
      }
    }
    return out;
  }
  // An empty list means the operation was not called. A call with one empty string gives a list of
  // size one, so the two stay distinct in a comparison.
  QStringList argsOfLast(Op op) {
    const int i = lastCallOf(op);
    return i < 0 ? QStringList() : stringArgs(fake.callArgs(i));
  }
  ui::ModalEntry *topDialog() {
    ui::ModalLayer *layer = ui::ModalLayer::find(&rig->window);
    return layer ? layer->top() : nullptr;
  }
  // Looks only inside the topmost dialog and returns null when there is none, or no child of that
  // name and type, so it can be polled until the dialog appears. Buttons are the default type;
  // labels need the type spelled out.
  template <class W = ui::TvButton>
  W *inDialog(const char *name) {
    ui::ModalEntry *top = topDialog();
    return top ? top->findChild<W *>(QString::fromLatin1(name)) : nullptr;
  }
  // Goes through the button because the code field is hidden until the join form opens. setText
  // replaces the old content, so repeated calls do not add up. A failed ASSERT here leaves only
  // this helper, and the test goes on.
  void typeCode(const QString &code) {
    section->enterButton()->activate();
    ASSERT_TRUE(section->codeField()->isVisible());
    section->codeField()->setText(code);
  }

  std::unique_ptr<SettingsRig> rig;
  // Set by the page's factory and not owned here. A test that deletes the page must not use it
  // afterwards.
  SyncSection *section = nullptr;
  // One list for all three refreshes, so their order can be checked as well as their number.
  QStringList refreshes;
  QStringList clipboard;
  QStringList toasts;
  QStringList unhandled;
  // The same instant as in the table for lastSyncWhen. A stamp of 1699999910 is 90 seconds earlier
  // and reads as one minute.
  qint64 now = 1'700'000'000;
  bool failAddons = false;
  std::function<Future<std::optional<QString>>(QWidget *)> askJoin;

 private:
  std::function<void(std::exception_ptr)> previous_;
};

// An empty result stands for the built-in relay. Surrounding spaces are dropped before the
// comparison, which is otherwise exact: the built-in address with a slash added counts as a custom
// one. With the advanced form closed the field's text is ignored.
TEST(SyncSectionLogic, RelayChoiceTable) {
  const QString builtIn = "https://relay.example.test";
  const struct {
    bool open;
    QString field;
    QString expected;
  } cases[] = {
      {false, "http://127.0.0.1:9/", ""},
      {true, builtIn, ""},
      {true, "  " + builtIn + " ", ""},
      {true, "  http://127.0.0.1:9/  ", "http://127.0.0.1:9/"},
      {true, builtIn + "/", builtIn + "/"},
      {true, "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(chosenRelay(c.open, c.field, builtIn), c.expected) << c.field.toStdString();
  }
}

TEST(SyncSectionLogic, JoinModeTable) {
  const auto with = [](auto set) {
    // Starts from a default-constructed value, so each case shows just the fields that differ from
    // a device with no data.
    SyncLocalData d;
    set(d);
    return d;
  };
  // The same space wins over local data: four library items would otherwise lead to the question.
  EXPECT_EQ(joinModeFor(with([](SyncLocalData &d) { d.sameSpace = true, d.library = 4; })), "merge");
  EXPECT_EQ(joinModeFor(SyncLocalData{}), "replace");
  // Each entry sets a single field, so if the function stopped looking at one of them, exactly
  // that entry would fail. No value means the user has to be asked.
  const SyncLocalData asks[] = {
      with([](SyncLocalData &d) { d.customAddons = 1; }), with([](SyncLocalData &d) { d.library = 1; }),
      with([](SyncLocalData &d) { d.watch = 1; }),        with([](SyncLocalData &d) { d.pending = 1; }),
      with([](SyncLocalData &d) { d.pairedBefore = true; }),
  };
  for (const SyncLocalData &d : asks) EXPECT_EQ(joinModeFor(d), std::nullopt);
}

TEST(SyncSectionLogic, LastSyncWhenTable) {
  const AppLocalizations &t = AppLocalizations::of(nullptr);
  const qint64 now = 1'700'000'000;
  EXPECT_EQ(lastSyncWhen(t, std::nullopt, now), "never");
  // Ages are whole minutes rounded down: 90 / 60 gives 1 and 59 / 60 gives 0. There is no larger
  // unit, so an hour reads as 60 minutes.
  EXPECT_EQ(lastSyncWhen(t, now - 90, now), "1 min ago");
  EXPECT_EQ(lastSyncWhen(t, now - 59, now), "0 min ago");
  EXPECT_EQ(lastSyncWhen(t, now - 3600, now), "60 min ago");
  // A stamp ahead of this clock is never a negative age.
  EXPECT_EQ(lastSyncWhen(t, now + 120, now), "0 min ago");
}

TEST_F(SyncSectionOnFakeCore, CreatingGeneratesConfiguresWithMergeAndShowsTheCodeOnceTheStatusSaysOn) {
  open();
  EXPECT_TRUE(section->offForm()->isVisible());
  // A custom relay typed while the advanced form is closed is not used.
  section->relayField()->setText("http://127.0.0.1:9/");
  replyText(Op::syncGenerateCode, "ABCDE-FGHIJ-KLMNO-PQRST");
  replyText(Op::syncConfigure, R"({"pushed":2,"pulled":0,"applied":3})");
  // The status read after configure still says off: the form must not switch.
  replyText(Op::syncStatus, statusJson(false));
  section->createButton()->activate();
  // Three refreshes mark the end of a successful run, which makes them a better signal here than
  // the status, scripted to stay off.
  ASSERT_TRUE(waitUntil([&] { return refreshes.size() == 3; }));
  settle();
  // The first "status" comes from open(). There is no "local" between the others: creating a
  // household does not look at local data and goes straight to "merge".
  EXPECT_EQ(syncCalls(), QStringList({"status", "generate", "configure", "status"}));
  EXPECT_EQ(argsOfLast(Op::syncConfigure), QStringList({"", "ABCDE-FGHIJ-KLMNO-PQRST", "merge"}));
  EXPECT_EQ(refreshes, QStringList({"addons", "library", "board"}));
  EXPECT_EQ(toasts, QStringList({"Sync enabled \u2014 pushed 2, applied 3"}));
  // The form follows the status and not the success of configure, so it still shows off although
  // the toast has announced sync as enabled.
  EXPECT_FALSE(section->showsOn());
  EXPECT_FALSE(section->busy());
  // The next status says on: now the form switches, with the code in clear.
  replyText(Op::syncStatus, statusJson(true, R"("pairCode":"ABCDE-FGHIJ-KLMNO-PQRST","deviceId":"dev-a")"));
  waitFor(rig->settings->refreshSyncTrakt());
  settle();
  EXPECT_TRUE(section->showsOn());
  EXPECT_TRUE(section->onForm()->isVisible());
  EXPECT_EQ(section->headerText()->text(), "Sync is on");
  // The code is in clear because it was created in this section. After joining with a typed code
  // the same box starts masked.
  EXPECT_EQ(section->codeBox()->text(), "ABCDE-FGHIJ-KLMNO-PQRST");
  // The code never reaches a toast.
  for (const QString &toast : toasts) EXPECT_FALSE(toast.contains("ABCDE")) << toast.toStdString();
}

TEST_F(SyncSectionOnFakeCore, CreatingWithTheAdvancedFormOpenSendsTheTrimmedCustomRelay) {
  open();
  section->advancedButton()->activate();
  ASSERT_TRUE(section->relayField()->isVisible());
  section->relayField()->setText("  http://127.0.0.1:9/  ");
  replyText(Op::syncGenerateCode, "C0DE");
  replyText(Op::syncConfigure, R"({"pushed":0,"pulled":0,"applied":0})");
  // No code means create, as with the button. Calling the method directly gives a future to wait
  // on, so the arguments can be checked right after it.
  waitFor(section->enableSync(std::nullopt));
  EXPECT_EQ(argsOfLast(Op::syncConfigure), QStringList({"http://127.0.0.1:9/", "C0DE", "merge"}));
  // The built-in relay typed in the open form means the empty address.
  section->relayField()->setText("https://relay.example.test");
  replyText(Op::syncGenerateCode, "C0DE2");
  replyText(Op::syncConfigure, R"({"pushed":0,"pulled":0,"applied":0})");
  waitFor(section->enableSync(std::nullopt));
  EXPECT_EQ(argsOfLast(Op::syncConfigure), QStringList({"", "C0DE2", "merge"}));
}

TEST_F(SyncSectionOnFakeCore, JoiningWithLocalDataAsksAndPassesTheAnswerOnAndTheCodeStaysMasked) {
  open();
  typeCode("  abcde-fghij  ");
  // One library item without "sameSpace" is enough to make the section ask.
  replyText(Op::syncLocalData, R"({"customAddons":0,"library":1,"watch":0,"pending":0})");
  replyText(Op::syncConfigure, R"({"pushed":1,"pulled":5,"applied":5})");
  section->connectButton()->activate();
  // The question shows in the window's modal layer.
  ASSERT_TRUE(waitUntil([&] { return inDialog("syncJoinMerge") != nullptr; }));
  EXPECT_EQ(inDialog<ui::StyledLabel>("dialogTitle")->text(), "This device already has data");
  // The run counts as busy while the question is open, which keeps a second one from starting
  // behind the dialog.
  EXPECT_TRUE(section->busy());
  inDialog("syncJoinMerge")->activate();
  ASSERT_TRUE(waitUntil([&] { return refreshes.size() == 3; }));
  settle();
  // The code goes to the core as typed.
  EXPECT_EQ(argsOfLast(Op::syncLocalData), QStringList({"", "  abcde-fghij  "}));
  // The spaces and lower case arrive unchanged in both calls, so the section trims only to detect
  // a blank code and leaves the text itself alone.
  EXPECT_EQ(argsOfLast(Op::syncConfigure), QStringList({"", "  abcde-fghij  ", "merge"}));
  // Success empties the field and leaves the join form. Cancelling keeps both, as the test for the
  // cancelled question checks.
  EXPECT_TRUE(section->codeField()->text().isEmpty());
  EXPECT_FALSE(section->joining());
  replyText(Op::syncStatus, statusJson(true, R"("pairCode":"ABCDE-FGHIJ")"));
  waitFor(rig->settings->refreshSyncTrakt());
  settle();
  ASSERT_TRUE(section->showsOn());
  EXPECT_EQ(section->codeBox()->text(), QString::fromUtf8(SyncSection::kMask));
  section->showCodeButton()->activate();
  EXPECT_EQ(section->codeBox()->text(), "ABCDE-FGHIJ");
  EXPECT_EQ(section->showCodeButton()->text(), "Hide code");
}

TEST_F(SyncSectionOnFakeCore, JoinModeDecidedByTheLocalDataOrByTheAnswer) {
  int asked = 0;
  // The callback captures this by reference and reads it when asked, so the loop can change the
  // answer although the callback was handed over once, before open().
  std::optional<QString> answer;
  askJoin = [&](QWidget *) {
    ++asked;
    return Future<std::optional<QString>>::ready(answer);
  };
  open();
  const struct {
    const char *local;
    std::optional<QString> answer;
    bool asks;
    const char *mode;
  } cases[] = {
      {R"({"sameSpace":true,"library":3})", std::nullopt, false, "merge"},
      {R"({})", std::nullopt, false, "replace"},
      {R"({"customAddons":1})", QString("replace"), true, "replace"},
      {R"({"library":2})", QString("merge"), true, "merge"},
      {R"({"watch":1})", QString("replace"), true, "replace"},
      {R"({"pending":4})", QString("merge"), true, "merge"},
      {R"({"pairedBefore":true})", QString("replace"), true, "replace"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.local);
    asked = 0;
    answer = c.answer;
    replyText(Op::syncLocalData, c.local);
    replyText(Op::syncConfigure, R"({})");
    waitFor(section->enableSync(QString("CODE")));
    // The count matters besides the mode: a needless question answered with "replace" would pass
    // the mode check unnoticed.
    EXPECT_EQ(asked, c.asks ? 1 : 0);
    EXPECT_EQ(argsOfLast(Op::syncConfigure), QStringList({"", "CODE", c.mode}));
  }
}

TEST_F(SyncSectionOnFakeCore, CancellingTheQuestionConfiguresNothingAndKeepsTheForm) {
  open();
  typeCode("KEEP-ME");
  replyText(Op::syncLocalData, R"({"watch":3})");
  section->connectButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogCancel") != nullptr; }));
  inDialog("dialogCancel")->activate();
  // No further core call follows a cancel, so the end of the busy state is what shows that the run
  // is over.
  ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
  settle();
  EXPECT_EQ(callsOf(Op::syncConfigure), 0);
  EXPECT_EQ(section->codeField()->text(), "KEEP-ME");
  EXPECT_TRUE(section->joining());
  EXPECT_TRUE(section->codeField()->isVisible());
  // Cancelling is a choice and not an error, so it brings no message.
  EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(SyncSectionOnFakeCore, AnEmptyOrBlankCodeDoesNothing) {
  open();
  // Taken after open(), so the calls made by opening the page are not counted against the blank
  // codes.
  const int before = fake.callCount();
  // The last entry holds a tab and a no-break space, which QString's trimming also treats as white
  // space.
  for (const QString &typed : {QString(), QString("   "), QString("\t \u00A0")}) {
    typeCode(typed);
    section->connectButton()->activate();
    // Return in the field is a second way to submit, apart from the button, and it has to refuse a
    // blank code as well. The key goes to the focused widget, hence the focus first.
    section->codeField()->setFocus();
    testing::sendKey(Qt::Key_Return);
    settle();
  }
  EXPECT_EQ(fake.callCount(), before);
  EXPECT_TRUE(toasts.isEmpty());
  EXPECT_FALSE(section->busy());
}

TEST_F(SyncSectionOnFakeCore, WhileConfigureRunsTheStartersAreDisabledAndAClosedPageToastsNothing) {
  open();
  // A held call is recorded but gets no reply until the test posts one, which keeps the section
  // busy for as long as the checks need.
  fake.hold(Op::syncConfigure);
  replyText(Op::syncGenerateCode, "HELD");
  section->createButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::syncConfigure) == 1; }));
  EXPECT_TRUE(section->busy());
  EXPECT_FALSE(section->createButton()->isEnabled());
  EXPECT_FALSE(section->enterButton()->isEnabled());
  EXPECT_FALSE(section->connectButton()->isEnabled());
  EXPECT_FALSE(section->syncNowButton()->isEnabled());
  EXPECT_FALSE(section->rebuildButton()->isEnabled());
  // Turning off stays available during a run; the controls that start a sync or a rebuild do not.
  EXPECT_TRUE(section->turnOffButton()->isEnabled());
  // A second press while busy starts nothing.
  section->createButton()->activate();
  settle();
  EXPECT_EQ(callsOf(Op::syncGenerateCode), 1);
  // The page goes; then the core answers.
  rig->router.go("/");
  ASSERT_TRUE(waitUntil([&] { return rig->screen == nullptr || !rig->screen->isVisible(); }));
  // Deleting the page outright makes sure the reply arrives after its widgets are gone. The
  // pointer is cleared so the rig does not keep a dangling one.
  delete rig->screen;
  rig->screen = nullptr;
  settle();
  // The recorded call carries the port its caller listens on, so the late reply goes to exactly
  // the configure call that was held.
  const int port = int(fake.callPort(lastCallOf(Op::syncConfigure)));
  ASSERT_TRUE(fake.post(port, testing::okString(R"({"pushed":1,"pulled":0,"applied":1})")));
  // The refreshes still run, because the data has changed for the whole app. Only the toast is
  // dropped, since it needs the page that is gone.
  ASSERT_TRUE(waitUntil([&] { return refreshes.size() == 3; }));
  settle();
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
}

TEST_F(SyncSectionOnFakeCore, EveryFailureToastsTheFriendlyTextAndReloadsTheStatusOnce) {
  open();
  const std::string invalid = R"(tavro-err:{"code":"invalid","msg":"relay address must be http or https"})";
  const std::string offline = R"(tavro-err:{"code":"offline","msg":"x"})";
  const struct {
    const char *name;
    std::function<void()> script;
    // Returns the run's future. It completes normally even when the core refuses, because the
    // section turns the error into a toast.
    std::function<Future<void>(SyncSection &)> run;
    const char *toast;
  } cases[] = {
      {"code generation", [&] { replyError(Op::syncGenerateCode, offline); },
       [](SyncSection &s) { return s.enableSync(std::nullopt); }, "Sync failed: You appear to be offline."},
      {"local data", [&] { replyError(Op::syncLocalData, offline); },
       [](SyncSection &s) { return s.enableSync(QString("C")); }, "Sync failed: You appear to be offline."},
      {"configure", [&] {
         replyText(Op::syncGenerateCode, "C");
         replyError(Op::syncConfigure, invalid);
       },
       [](SyncSection &s) { return s.enableSync(std::nullopt); }, "Sync failed: relay address must be http or https"},
      {"sync now", [&] { replyError(Op::syncNow, offline); }, [](SyncSection &s) { return s.syncNow(); },
       "Sync failed: You appear to be offline."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    toasts.clear();
    c.script();
    // The log keeps growing across the cases, so each one compares with its own starting count.
    const int statusBefore = callsOf(Op::syncStatus);
    waitFor(c.run(*section));
    EXPECT_EQ(toasts.size(), 1);
    if (!toasts.isEmpty()) {
      EXPECT_EQ(toasts.front(), c.toast);
    }
    EXPECT_EQ(callsOf(Op::syncStatus) - statusBefore, 1);
    EXPECT_FALSE(section->busy());
    EXPECT_FALSE(section->showsOn());
  }
  // None of the four failures got as far as a result, so nothing was refreshed.
  EXPECT_EQ(refreshes, QStringList());
  // A reload after configure failing: the toast, and the status read once more after it.
  failAddons = true;
  toasts.clear();
  replyText(Op::syncGenerateCode, "C");
  replyText(Op::syncConfigure, R"({"pushed":1,"pulled":0,"applied":0})");
  const int statusBefore = callsOf(Op::syncStatus);
  waitFor(section->enableSync(std::nullopt));
  // Configure did succeed here, so its toast stays and the failed refresh adds a second one.
  EXPECT_EQ(toasts, QStringList({"Sync enabled \u2014 pushed 1, applied 0", "Sync failed: You appear to be offline."}));
  // One read follows configure and the other follows the failure. Library and board are not
  // refreshed, as the run stops at the first failed step.
  EXPECT_EQ(callsOf(Op::syncStatus) - statusBefore, 2);
  EXPECT_EQ(refreshes, QStringList({"addons"}));
  EXPECT_FALSE(section->busy());
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
}

TEST_F(SyncSectionOnFakeCore, TheSyncOnFormShowsTheStatusLines) {
  // 1700000000 - 1699999910 is 90 seconds, hence "1 min ago" below.
  open(statusJson(true, R"("pairCode":"P","deviceId":"dev-7","dirtyCount":4,"lastSyncAt":1699999910)"));
  ASSERT_TRUE(section->showsOn());
  EXPECT_EQ(section->lastSyncLabel()->text(), "Last sync: 1 min ago \u00B7 pending changes: 4 \u00B7 device dev-7");
  EXPECT_FALSE(section->relayLine()->isVisible());
  EXPECT_FALSE(section->errorLine()->isVisible());
  const struct {
    std::string more;
    QString lastSync;
    // No value here means the line has to be hidden, not shown empty.
    std::optional<QString> relayLine;
    std::optional<QString> errorLine;
  } cases[] = {
      {R"("lastSyncAt":1700000120)", "Last sync: 0 min ago \u00B7 pending changes: 0 \u00B7 device ?", {}, {}},
      {R"("relayUrl":"https://relay.example.test")", "Last sync: never \u00B7 pending changes: 0 \u00B7 device ?", {},
       {}},
      {R"("relayUrl":"https://relay.example.test/")", "Last sync: never \u00B7 pending changes: 0 \u00B7 device ?",
       QString("Relay: https://relay.example.test/"), {}},
      {R"("relayUrl":"")", "Last sync: never \u00B7 pending changes: 0 \u00B7 device ?", {}, {}},
      {R"("lastError":"tavro-err:{\"code\":\"offline\",\"msg\":\"x\"}")",
       "Last sync: never \u00B7 pending changes: 0 \u00B7 device ?", {}, QString("Last error: You appear to be offline.")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.more);
    replyText(Op::syncStatus, statusJson(true, c.more));
    waitFor(rig->settings->refreshSyncTrakt());
    settle();
    EXPECT_EQ(section->lastSyncLabel()->text(), c.lastSync);
    // The relay line appears only for an address that is not empty and not exactly the default.
    // The trailing slash in the third case is enough to show it.
    EXPECT_EQ(section->relayLine()->isVisible(), c.relayLine.has_value());
    if (c.relayLine) {
      EXPECT_EQ(section->relayLine()->text(), *c.relayLine);
    }
    // The stored error is itself a coded JSON message inside the status JSON, hence the doubled
    // escaping above. The line shows its friendly text and not the raw form.
    EXPECT_EQ(section->errorLine()->isVisible(), c.errorLine.has_value());
    if (c.errorLine) {
      EXPECT_EQ(section->errorLine()->text(), *c.errorLine);
    }
  }
}

TEST_F(SyncSectionOnFakeCore, CopyCodePutsTheCodeOrNothingOnTheClipboard) {
  open(statusJson(true, R"("pairCode":"SECRET-CODE")"));
  section->copyCodeButton()->activate();
  // This status has no code, so the second press copies an empty string and the first code is not
  // kept from the earlier status.
  replyText(Op::syncStatus, statusJson(true));
  waitFor(rig->settings->refreshSyncTrakt());
  section->copyCodeButton()->activate();
  EXPECT_EQ(clipboard, QStringList({"SECRET-CODE", ""}));
  EXPECT_EQ(toasts, QStringList({"Copied", "Copied"}));
}

TEST_F(SyncSectionOnFakeCore, TurnOffAsksOffersTheCodeAndKeepsTheSectionOnFailure) {
  open(statusJson(true, R"("pairCode":"SECRET-CODE")"));
  // Cancelled: nothing reaches the core.
  Future<void> first = section->turnOff();
  // The future stays pending until the dialog is answered, so the test presses a button first and
  // waits for it afterwards.
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogCancel") != nullptr; }));
  EXPECT_EQ(inDialog<ui::StyledLabel>("syncTurnOffCode")->text(), "SECRET-CODE");
  inDialog("syncTurnOffCopy")->activate();
  // Copying leaves the dialog open and shows no toast, unlike the copy button on the form itself.
  EXPECT_EQ(clipboard, QStringList({"SECRET-CODE"}));
  EXPECT_TRUE(toasts.isEmpty());
  inDialog("dialogCancel")->activate();
  waitFor(first);
  EXPECT_EQ(callsOf(Op::syncDisable), 0);
  // Confirmed but refused: the error goes to the caller (the uncaught-error hook from the button).
  replyError(Op::syncDisable, R"(tavro-err:{"code":"db","msg":"locked"})");
  // Pressed as a button and not called: nobody holds the resulting future, so the error reaches
  // the handler installed in SetUp.
  section->turnOffButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogConfirm") != nullptr; }));
  inDialog("dialogConfirm")->activate();
  ASSERT_TRUE(waitUntil([&] { return !unhandled.isEmpty(); }));
  EXPECT_TRUE(unhandled.front().contains("locked"));
  EXPECT_TRUE(section->showsOn());
  EXPECT_TRUE(toasts.isEmpty());
  // Confirmed: disabled, then the status shows sync off.
  replyText(Op::syncStatus, statusJson(false));
  Future<void> second = section->turnOff();
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogConfirm") != nullptr; }));
  inDialog("dialogConfirm")->activate();
  waitFor(second);
  // The refused attempt and this one make two. The cancelled one added none.
  EXPECT_EQ(callsOf(Op::syncDisable), 2);
  EXPECT_FALSE(section->showsOn());
}

TEST_F(SyncSectionOnFakeCore, RebuildAsksFirstThenRebuildsAndRefreshesEverything) {
  open(statusJson(true, R"("pairCode":"P")"));
  Future<void> cancelled = section->fullResync();
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogCancel") != nullptr; }));
  inDialog("dialogCancel")->activate();
  waitFor(cancelled);
  EXPECT_EQ(callsOf(Op::syncFullResync), 0);
  // Scripted after the cancelled round, which must not reach the core at all.
  replyText(Op::syncFullResync, R"({"pushed":0,"pulled":7,"applied":6})");
  Future<void> rebuilt = section->fullResync();
  ASSERT_TRUE(waitUntil([&] { return inDialog("dialogConfirm") != nullptr; }));
  inDialog("dialogConfirm")->activate();
  waitFor(rebuilt);
  EXPECT_EQ(callsOf(Op::syncFullResync), 1);
  // This toast also names the pulled count, which the one for enabling sync leaves out.
  EXPECT_EQ(toasts, QStringList({"Synced \u2014 pushed 0, pulled 7, applied 6"}));
  EXPECT_EQ(refreshes, QStringList({"addons", "library", "board"}));
  EXPECT_FALSE(section->busy());
}

TEST_F(SyncSectionOnFakeCore, TheBuiltInButtonComesAndGoesWhileTypingAndTheFieldKeepsFocus) {
  open();
  section->advancedButton()->activate();
  QLineEdit *field = section->relayField();
  ASSERT_EQ(field->text(), "https://relay.example.test");
  EXPECT_FALSE(section->useBuiltInButton()->isVisible());
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  // With the cursor at the end, Backspace removes the final "t" and typing "t" restores the exact
  // address, so the button appears and then hides again.
  field->setCursorPosition(field->text().size());
  testing::sendKey(Qt::Key_Backspace);
  EXPECT_TRUE(section->useBuiltInButton()->isVisible());
  EXPECT_TRUE(field->hasFocus());
  testing::typeText("t");
  EXPECT_FALSE(section->useBuiltInButton()->isVisible());
  EXPECT_TRUE(field->hasFocus());
  // The cursor is still at the end, so showing and hiding the button has neither rewritten the
  // text nor moved the user's place in it.
  EXPECT_EQ(field->cursorPosition(), field->text().size());
  field->setText("http://127.0.0.1:9/");
  section->useBuiltInButton()->activate();
  EXPECT_EQ(field->text(), "https://relay.example.test");
}

TEST_F(SyncSectionOnFakeCore, AStoredCustomRelayOpensTheAdvancedForm) {
  // Sync is off, but a relay other than the default is stored. The form opens by itself so that
  // the address in use is visible.
  open(statusJson(false, R"("relayUrl":"http://127.0.0.1:7345")"));
  EXPECT_TRUE(section->advancedOpen());
  EXPECT_EQ(section->relayField()->text(), "http://127.0.0.1:7345");
  EXPECT_TRUE(section->relayField()->isVisible());
}

TEST_F(SyncSectionOnFakeCore, TextsFollowTheLanguage) {
  open();
  EXPECT_EQ(section->createButton()->text(), "Create a code");
  waitFor(rig->settings->setLocale("de"));
  settle();
  // Compares with the English text and not with a German wording, so a translation can change
  // freely. An empty text would pass this check too, hence the next one.
  EXPECT_NE(section->createButton()->text(), "Create a code");
  EXPECT_FALSE(section->createButton()->text().isEmpty());
}

}  // namespace
}  // namespace tavro
