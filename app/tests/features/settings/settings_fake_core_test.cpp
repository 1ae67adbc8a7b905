// The settings page where reply order matters, on the scriptable fake core:
// reads that answer after the user acted, refused stores, failed reads.
#include "async/microtask.h"
#include "core_fake_test_support.h"
#include "settings_rig.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::FakeCoreControl;
using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using wire::Op;

// Encodes a settingsGet reply: a leading 0, a presence byte, then the length in four bytes and the
// characters. "321" becomes 0, 1, 3, 0, 0, 0, '3', '2', '1'; a missing value is just 0, 0, which
// differs from a stored empty text.
testing::Bytes optString(const std::optional<std::string> &text) {
  if (!text) return {0, 0};
  testing::Bytes out{0, 1};
  const auto len = static_cast<uint32_t>(text->size());
  // Low byte first: a length of 321 goes out as 65, 1, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(len >> shift));
  for (char c : *text) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// The page's own settings service keeps its state in memory: the core's calls
// seen here are the page's.
// With `syncs`, sync is on and each request for a sync counts there.
SettingsOps memoryOps(int *syncs = nullptr) {
  // Both lambdas share this map, so it outlives the function and a get sees what an earlier set
  // stored. Each call makes a new map, so rigs do not see each other's values.
  auto values = std::make_shared<QHash<QString, QString>>();
  SettingsOps ops;
  if (syncs) {
    ops.syncStatus = [] {
      SyncStatus status;
      status.enabled = true;
      return Future<SyncStatus>::ready(status);
    };
    ops.traktStatus = [] { return Future<TraktStatus>::ready(TraktStatus{}); };
    // Keeps the caller's pointer: the counter has to live as long as the service, so tests declare
    // it before the rig.
    ops.requestSync = [syncs] { ++*syncs; };
  }
  ops.get = [values](const QString &key) {
    const auto it = values->constFind(key);
    // An unknown key answers nullopt, not an empty text.
    return Future<std::optional<QString>>::ready(it == values->constEnd() ? std::nullopt
                                                                          : std::optional<QString>(*it));
  };
  ops.set = [values](const QString &key, const QString &value) {
    values->insert(key, value);
    return Future<void>::ready();
  };
  return ops;
}

// Collects the text of errors that nobody handled, so a test can check either that a failure got
// this far or that none did.
class SettingsOnFakeCore : public testing::OnFakeCore {
 protected:
  void SetUp() override {
    OnFakeCore::SetUp();
    // The handler captures this fixture, so TearDown puts the previous one back before the fixture
    // is gone.
    previous_ = setUnhandledErrorHandler([this](std::exception_ptr error) {
      try {
        // An exception_ptr can only be read by rethrowing it. Anything that is not a
        // std::exception is noted as "?", so the isEmpty() checks still notice it.
        std::rethrow_exception(error);
      } catch (const std::exception &e) {
        unhandled.append(QString::fromUtf8(e.what()));
      } catch (...) {
        unhandled.append("?");
      }
    });
  }
  void TearDown() override { setUnhandledErrorHandler(previous_); }

  // Holds the page's reads: settingsGet never answers until answer() posts.
  void holdReads(int count) {
    // One hold per expected read; the tests pass 4, for the four reads the page makes at open.
    for (int i = 0; i < count; ++i) fake.hold(Op::settingsGet);
  }
  // The held read of `key`, answered now.
  bool answer(const std::string &key, const std::optional<std::string> &value) {
    // Posts to the port of the first recorded read of the key. It returns false when the key was
    // not asked for yet, so callers wait for readAsked() first.
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::settingsGet) && firstStringArg(i) == key) {
        return fake.post(fake.callPort(i), optString(value));
      }
    }
    return false;
  }
  bool readAsked(const std::string &key) {
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::settingsGet) && firstStringArg(i) == key) return true;
    }
    return false;
  }
  // The value of the last settingsSet of `key`, if any.
  std::optional<std::string> lastSet(const std::string &key) {
    std::optional<std::string> out;
    // Runs through all the calls without stopping, so a later store of the same key replaces an
    // earlier one.
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) != int32_t(Op::settingsSet) || firstStringArg(i) != key) continue;
      const testing::Bytes args = fake.callArgs(i);
      uint32_t len = 0;
      // The arguments are key length, key, value length, value, with four bytes for each length.
      // For "tmdb.apiKey" (11 characters) the value length is at 15 and the value starts at 19.
      std::memcpy(&len, args.data(), 4);
      const std::size_t at = 4 + len;
      uint32_t valueLen = 0;
      std::memcpy(&valueLen, args.data() + at, 4);
      out = std::string(args.begin() + long(at) + 4, args.begin() + long(at) + 4 + valueLen);
    }
    return out;
  }

  QStringList unhandled;

 private:
  std::function<void(std::exception_ptr)> previous_;
};

TEST_F(SettingsOnFakeCore, ALateSwitchReadDoesNotUndoTheUsersToggle) {
  // The holds must be in place before the rig exists, because the page starts reading as soon as
  // it opens.
  holdReads(4);
  SettingsRig rig({}, memoryOps());
  settings::CoreSwitchTile *tile = rig.screen->animeBridgeTile();
  ASSERT_TRUE(waitUntil([&] { return readAsked("animeBridge.enabled"); }));
  // Until the read answers, the default shows.
  EXPECT_TRUE(tile->shown());
  // value() stays empty until a read answers or the user toggles; shown() falls back to the
  // default meanwhile.
  EXPECT_FALSE(tile->value().has_value());
  // The click flips the default shown, on, so the store gets "0" although the old value was never
  // read.
  testing::click(tile->row());
  EXPECT_FALSE(tile->shown());
  ASSERT_TRUE(waitUntil([&] { return lastSet("animeBridge.enabled") == std::optional<std::string>("0"); }));
  // The read started before the toggle answers with the old value.
  ASSERT_TRUE(answer("animeBridge.enabled", "1"));
  // Nothing should change here, so there is no condition to wait for; a few event rounds give the
  // late reply its chance to do harm.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_FALSE(tile->shown());
  EXPECT_EQ(tile->value(), false);
  // The late answer must not lead to a second store either.
  EXPECT_EQ(lastSet("animeBridge.enabled"), std::optional<std::string>("0"));
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
}

TEST_F(SettingsOnFakeCore, ALateTmdbReadDoesNotOverwriteTyping) {
  holdReads(4);
  int syncs = 0;
  SettingsRig rig({}, memoryOps(&syncs));
  // Loads the sync state into the service first, so the save below finds sync switched on and asks
  // for one sync.
  waitFor(rig.settings->refreshSyncTrakt());
  // A hidden field cannot take focus, so the tile opens before setFocus().
  rig.screen->tmdbTile()->setExpanded(true);
  QLineEdit *field = rig.screen->tmdbField();
  ASSERT_TRUE(waitUntil([&] { return readAsked("tmdb.apiKey"); }));
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  // Keys go to whatever has focus, hence the wait above.
  testing::typeText("new-key");
  ASSERT_TRUE(answer("tmdb.apiKey", "old-key"));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(field->text(), "new-key");
  rig.screen->tmdbSaveButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return lastSet("tmdb.apiKey") == std::optional<std::string>("new-key"); }));
  EXPECT_TRUE(waitUntil([&] { return rig.messenger->currentText() == "Saved"; }));
  EXPECT_EQ(syncs, 1);
}

TEST_F(SettingsOnFakeCore, WithoutTypingTheStoredKeyFillsTheFieldAndMissingReadsShowDefaults) {
  holdReads(4);
  SettingsRig rig({}, memoryOps());
  ASSERT_TRUE(waitUntil([&] { return readAsked("tmdb.apiKey") && readAsked("animeBridge.enabled"); }));
  ASSERT_TRUE(answer("tmdb.apiKey", "stored-key"));
  // A missing value is an answer too: the tile then has a value, the default on, unlike a tile
  // whose read is still pending.
  ASSERT_TRUE(answer("animeBridge.enabled", std::nullopt));
  ASSERT_TRUE(waitUntil([&] { return rig.screen->tmdbField()->text() == "stored-key"; }));
  ASSERT_TRUE(waitUntil([&] { return rig.screen->animeBridgeTile()->value().has_value(); }));
  EXPECT_TRUE(rig.screen->animeBridgeTile()->shown());
}

TEST_F(SettingsOnFakeCore, FailedReadsAtOpenLeaveTheDefaultsAndShowNothing) {
  for (int i = 0; i < 4; ++i) {
    // One error reply for each of the four reads at open.
    fake.script(Op::settingsGet, {FakeCoreControl::reply(testing::errorString(R"(tavro-err:{"code":"db","msg":"locked"})"))});
  }
  SettingsRig rig({}, memoryOps());
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::settingsGet) >= 4; }));
  // A counted call may not have had its reply handled yet, so events run before the checks.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(rig.screen->animeBridgeTile()->shown());
  EXPECT_TRUE(rig.screen->tmdbField()->text().isEmpty());
  EXPECT_EQ(rig.screen->boardPaintRow()->value(), QStringLiteral("\u2014"));
  EXPECT_TRUE(rig.messenger->currentText().isEmpty());
  // The page handles its own failed reads; they must not reach the hook.
  EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join("; ").toStdString();
}

TEST_F(SettingsOnFakeCore, ARefusedTmdbStoreToastsNothingAndReachesTheHook) {
  fake.script(Op::settingsSet, {FakeCoreControl::reply(testing::errorString(R"(tavro-err:{"code":"disk","msg":"full"})"))});
  int syncs = 0;
  SettingsRig rig({}, memoryOps(&syncs));
  waitFor(rig.settings->refreshSyncTrakt());
  rig.screen->tmdbField()->setText("k");
  rig.screen->tmdbSaveButton()->activate();
  // Waits for the error itself, so the checks for no toast and no sync run after the store has
  // failed.
  ASSERT_TRUE(waitUntil([&] { return !unhandled.isEmpty(); }));
  EXPECT_TRUE(unhandled.front().contains("full")) << unhandled.front().toStdString();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(rig.messenger->currentText().isEmpty());
  EXPECT_EQ(syncs, 0);
}

TEST_F(SettingsOnFakeCore, ARefusedSwitchStoreReachesTheHook) {
  fake.script(Op::settingsSet, {FakeCoreControl::reply(testing::errorString(R"(tavro-err:{"code":"db","msg":"readonly"})"))});
  SettingsRig rig({}, memoryOps());
  // Acts without waiting for the reads; only the store's reply is scripted to fail.
  rig.screen->animeBridgeTile()->row()->activate();
  ASSERT_TRUE(waitUntil([&] { return !unhandled.isEmpty(); }));
  EXPECT_TRUE(unhandled.front().contains("readonly")) << unhandled.front().toStdString();
  // The switch keeps what the user chose.
  EXPECT_FALSE(rig.screen->animeBridgeTile()->shown());
  EXPECT_TRUE(rig.messenger->currentText().isEmpty());
}

TEST_F(SettingsOnFakeCore, AFailedReadInCopyDiagnosticsWritesADash) {
  SettingsRig rig({}, memoryOps(), {testing::addonNamed("A", true)});
  // The page's own reads at open answer first.
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::settingsGet) >= 4; }));
  // Scripted only after the reads at open, which would otherwise use up these replies. They are
  // taken in the order of the lines: cold start, board paint, first frame.
  fake.script(Op::settingsGet, {FakeCoreControl::reply(optString("321"))});
  fake.script(Op::settingsGet, {FakeCoreControl::reply(testing::errorString(R"(tavro-err:{"code":"db","msg":"x"})"))});
  fake.script(Op::settingsGet, {FakeCoreControl::reply(optString(std::nullopt))});
  waitFor(rig.screen->copyDiagnostics());
  ASSERT_EQ(rig.copied.size(), 1);
  // The failed second read and the missing third value both give "-", and the lines after them are
  // still written.
  EXPECT_TRUE(rig.copied[0].contains("perf.lastColdStartMs: 321\nperf.lastBoardPaintMs: -\nperf.lastTtffMs: -\n"
                                     "addons: 1 installed\n"))
      << rig.copied[0].toStdString();
  EXPECT_TRUE(waitUntil([&] { return rig.messenger->currentText() == "Copied"; }));
}

}  // namespace
}  // namespace tavro
