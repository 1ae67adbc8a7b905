// Loading and initialising the bridge, against the scriptable fake core.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bridge/bridge_errors.h"
#include "bridge/core_lib.h"
#include "bridge_test_support.h"
#include "fake_core_control.h"

namespace tavro {
namespace {

using testing::errorOf;
using testing::FakeCoreControl;
using testing::waitFor;

// Checks how the bridge picks the core library's file, loads it and runs its initialiser. The
// locate tests plant files in temporary folders and look only at the name and text that come back,
// so nothing is loaded there. The init tests hand a folder to a CoreLib, run init() and then ask
// FakeCoreControl which entries were called and how often. Those counts are compared exactly, so
// the fixture resets the fake before each test, and a scripted reply has to be in place before
// init(), which already makes the first call.
QString fakeDir() { return QString::fromStdString(FakeCoreControl::defaultDir()); }

// An empty file will do, because locate() is only asked whether the file exists. The folder is
// made first, since opening a QFile for writing creates the file but not its parents.
void plantLibrary(const QString& dir) {
  QDir().mkpath(dir);
  QFile(dir + "/" + CoreLib::libraryFileName()).open(QIODevice::WriteOnly);
}

TEST(CoreLibLocate, SearchOrder) {
  QTemporaryDir tmp;
  const QString exe = tmp.path() + "/exe";
  const QString exeWithLib = tmp.path() + "/exe2";
  const QString envDir = tmp.path() + "/env";
  const QString emptyEnv = tmp.path() + "/empty";
  plantLibrary(exeWithLib + "/native/release");
  plantLibrary(envDir);
  QDir().mkpath(emptyEnv);
  const QString name = CoreLib::libraryFileName();
  struct Case {
    const char* what;
    QString exeDir;
    // nullopt is a variable that is not set and QString() one that is set but empty; both must
    // lead to the folder beside the executable.
    std::optional<QString> env;
    QString opened;
    QString description;
  };
  const QString releasePath = exeWithLib + "/native/release/" + name;
  // Nothing is planted under exe, so this path appears only in the description, as the one that
  // was tried before the bare name.
  const QString missing = exe + "/native/release/" + name;
  const Case cases[] = {
      {"file next to the executable", exeWithLib, std::nullopt, releasePath, "by open(" + releasePath + ")"},
      {"nothing there: bare name", exe, std::nullopt, name,
       "by open(" + name + ")(after trying " + missing + " but it does not exist)"},
      {"environment folder wins", exeWithLib, envDir, envDir + "/" + name, "by open(" + envDir + "/" + name + ")"},
      // The default folder is not tried once the variable names another one.
      {"environment folder without the file", exeWithLib, emptyEnv, name,
       "by open(" + name + ")(after trying " + emptyEnv + "/" + name + " but it does not exist)"},
      {"empty variable counts as unset", exeWithLib, QString(), releasePath, "by open(" + releasePath + ")"},
  };
  for (const auto& c : cases) {
    const auto location = CoreLib::locate(c.exeDir, c.env);
    EXPECT_EQ(location.openName, c.opened) << c.what;
    EXPECT_EQ(location.description, c.description) << c.what;
  }
}

TEST(CoreLibLocate, WorkingDirectoryIsNotSearched) {
  QTemporaryDir cwd;
  plantLibrary(cwd.path() + "/native/release");
  const QString previous = QDir::currentPath();
  QDir::setCurrent(cwd.path());
  QTemporaryDir exe;
  const auto location = CoreLib::locate(exe.path(), std::nullopt);
  // The working directory belongs to the whole process, so it is put back before the check and
  // before cwd deletes its folder; later tests would otherwise run in a folder that is gone.
  QDir::setCurrent(previous);
  EXPECT_EQ(location.openName, CoreLib::libraryFileName());
}

class CoreLibInit : public ::testing::Test {
 protected:
  void SetUp() override { fake_.reset(); }
  FakeCoreControl fake_{FakeCoreControl::defaultDir()};
};

TEST_F(CoreLibInit, UnloadableLibraryLeavesItUninitialised) {
  QTemporaryDir tmp;
  // A file by the right name that is no library at all.
  QFile bogus(tmp.path() + "/" + CoreLib::libraryFileName());
  ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
  bogus.write("not a library");
  // Closing flushes the text, so the loader finds these bytes on disk rather than an empty file.
  bogus.close();
  // The second option plays the part of the environment folder: the file name is joined straight
  // to it, with no native/release between.
  CoreLib lib(CoreLib::Options{QString(), tmp.path()});
  EXPECT_NE(errorOf(lib.init()).find("Failed to load dynamic library"), std::string::npos);
  EXPECT_FALSE(lib.isInitialized());
  EXPECT_THROW(lib.api(), BridgeStateError);
  // A retry runs the whole sequence again.
  EXPECT_NE(errorOf(lib.init()).find("Failed to load dynamic library"), std::string::npos);
}

TEST_F(CoreLibInit, MissingEntryPointIsExplained) {
  // A real library, but not the core: the maths library.
  const QString libm = "/lib/x86_64-linux-gnu/libm.so.6";
  if (!QFile::exists(libm)) GTEST_SKIP() << "no " << libm.toStdString() << " on this machine";
  QTemporaryDir tmp;
  // The link gives the maths library the name CoreLib looks for, so loading succeeds and the
  // failure comes from the first symbol lookup.
  ASSERT_TRUE(QFile::link(libm, tmp.path() + "/" + CoreLib::libraryFileName()));
  CoreLib lib(CoreLib::Options{QString(), tmp.path()});
  const auto error = errorOf(lib.init());
  EXPECT_NE(error.find("Failed to lookup symbol 'core_content_hash'"), std::string::npos) << error;
  EXPECT_NE(error.find("not loaded correctly"), std::string::npos) << error;
  EXPECT_NE(error.find("by open("), std::string::npos) << error;
  EXPECT_FALSE(lib.isInitialized());
}

TEST_F(CoreLibInit, CoreFromAnotherTableIsRefusedBeforeAnythingElse) {
  FakeCoreControl skewed(FakeCoreControl::skewedDir());
  skewed.reset();
  // The test means nothing if both builds report the same hash, so that is ruled out first.
  ASSERT_NE(skewed.reportedHash(), CoreLib::kContentHash);
  CoreLib lib(CoreLib::Options{QString(), QString::fromStdString(FakeCoreControl::skewedDir())});
  const auto error = errorOf(lib.init());
  EXPECT_NE(error.find("out of sync"), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(CoreLib::kContentHash)), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(skewed.reportedHash())), std::string::npos) << error;
  EXPECT_FALSE(lib.isInitialized());
  EXPECT_THROW(lib.api(), BridgeStateError);
  // The hash is asked for once and the mismatch ends init() there: none of the entries below,
  // which set up the core or carry calls, may have run.
  EXPECT_EQ(skewed.entryCount("core_content_hash"), 1);
  for (const char* entry : {"core_store_post_message", "core_init_host_api", "core_create_shutdown_callback",
                            "core_vec_new", "core_vec_resize", "core_dispatch"}) {
    EXPECT_EQ(skewed.entryCount(entry), 0) << entry;
  }
}

TEST_F(CoreLibInit, InitialisesOnceAndRunsTheInitialiser) {
  CoreLib lib(CoreLib::Options{QString(), fakeDir()});
  waitFor(lib.init());
  EXPECT_TRUE(lib.isInitialized());
  EXPECT_EQ(lib.libraryDescription(), "by open(" + fakeDir() + "/" + CoreLib::libraryFileName() + ")");
  EXPECT_EQ(fake_.entryCount("core_store_post_message"), 1);
  EXPECT_EQ(fake_.entryCount("core_init_host_api"), 1);
  ASSERT_EQ(fake_.callCount(), 1);
  EXPECT_EQ(fake_.callFunc(0), 24);
  EXPECT_EQ(fake_.callVecLen(0), 8);  // no arguments: a fresh 8-byte vector, no data
  EXPECT_TRUE(fake_.callArgs(0).empty());

  // The second init() is refused before it sends anything, so the call count stays at 1.
  EXPECT_NE(errorOf(lib.init()).find("must not be initialised twice"), std::string::npos);
  EXPECT_EQ(fake_.callCount(), 1);
}

TEST_F(CoreLibInit, FailingInitialiserLeavesTheBridgeInitialised) {
  fake_.script(wire::Op::initApp, {FakeCoreControl::reply(testing::errorString("x"))});
  CoreLib lib(CoreLib::Options{QString(), fakeDir()});
  const auto error = errorOf(lib.init());
  EXPECT_NE(error.find("no error decoder"), std::string::npos) << error;
  // The reply appears undecoded: 1 for an error, then the length 1 in four bytes, low byte first,
  // then 120, the code of "x".
  EXPECT_NE(error.find("[1, 1, 0, 0, 0, 120]"), std::string::npos) << error;
  // Unlike a failed load, a failed initialiser cannot be retried: the library is in place, so the
  // next init() counts as a second one.
  EXPECT_TRUE(lib.isInitialized());
  EXPECT_NE(errorOf(lib.init()).find("must not be initialised twice"), std::string::npos);
  // Operations still reach the core.
  fake_.script(wire::Op::settingsGet, {FakeCoreControl::reply({0, 0})});
  // In the scripted reply the first 0 means success and the second an absent optional, hence
  // nullopt.
  EXPECT_EQ(waitFor(lib.api().coreApiSettingsGet("k")), std::nullopt);
}

TEST_F(CoreLibInit, FaultingInitialiser) {
  fake_.script(wire::Op::initApp, {FakeCoreControl::reply(testing::faultString("panic"))});
  CoreLib lib(CoreLib::Options{QString(), fakeDir()});
  // A fault's text is decoded and shown, where an ordinary error from the initialiser shows only
  // its bytes.
  EXPECT_EQ(errorOf(lib.init()), "CoreFaultException(panic)");
  EXPECT_TRUE(lib.isInitialized());
}

TEST_F(CoreLibInit, OperationBeforeInitFailsAtOnceWithoutTouchingTheLibrary) {
  // CoreLib::instance() is never initialised in this test binary.
  EXPECT_THROW(bridge::settingsGet("k"), BridgeStateError);
  // The exception leaves the call itself, not a future, so a caller meets it without running the
  // event loop.
  EXPECT_THROW(bridge::search("q", "1"), BridgeStateError);
  EXPECT_EQ(fake_.entryCount("core_vec_new"), 0);
  EXPECT_EQ(fake_.entryCount("core_dispatch"), 0);
}

}  // namespace
}  // namespace tavro
