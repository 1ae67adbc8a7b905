/*
 * Tests the add-on service on in-memory operations: a list plays the installed add-ons and a fake
 * settings store keeps the directories. A successful action changes the core's list, loads it
 * again and then asks the board to refresh, which a counter records. Directories are stored as a
 * JSON list that must survive a read sent before a newer store.
 */
#include "services/addons_service.h"
#include "service_fakes.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::FakeSettings;
using testing::waitFor;
using testing::waitUntil;

AddonView addon(const QString &url, bool enabled, QStringList resources) {
  AddonView a;
  a.transportUrl = url;
  a.name = url;
  a.enabled = enabled;
  a.resources = std::move(resources);
  return a;
}

// The operations capture the fixture and work on its members. The service is declared last so that
// it is destroyed first, while the list, the settings and the counter still exist.
class Addons : public ::testing::Test {
 protected:
  Addons() {
    AddonsOps ops;
    ops.addonsList = [this] { return Future<QList<AddonView>>::ready(installed); };
    // An address that begins with "bad" is refused before the list changes. Others are appended as
    // enabled add-ons that offer streams.
    ops.addonInstall = [this](const QString &url) {
      if (url.startsWith("bad")) {
        return Future<AddonView>::failed(std::make_exception_ptr(std::runtime_error("refused")));
      }
      installed.append(addon(url, true, {"stream"}));
      return Future<AddonView>::ready(installed.back());
    };
    ops.addonRemove = [this](const QString &url) {
      installed.removeIf([&](const AddonView &a) { return a.transportUrl == url; });
      return Future<void>::ready();
    };
    // Fails on each call, so that a test can see what a refused action leaves undone.
    ops.addonSetEnabled = [](const QString &, bool) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("core said no")));
    };
    ops.addonsReorder = [](const QStringList &) { return Future<void>::ready(); };
    ops.directoryIndex = [](const QString &url) {
      DirectoryIndex index;
      index.transportUrl = url.startsWith("http://dir") ? QStringLiteral("https://dir.example/") : url;
      return Future<DirectoryIndex>::ready(index);
    };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    ops.refreshBoard = [this] { ++boardRefreshes; };
    service = std::make_unique<AddonsService>(ops);
  }
  QList<AddonView> installed;
  FakeSettings settings;
  int boardRefreshes = 0;
  std::unique_ptr<AddonsService> service;
};

TEST_F(Addons, InstallRefreshesListAndBoardOnceAndFailureChangesNothing) {
  EXPECT_FALSE(service->hasStreamSource());
  const AddonView view = waitFor(service->install("https://a.example/manifest.json"));
  EXPECT_EQ(view.transportUrl, "https://a.example/manifest.json");
  EXPECT_TRUE(service->loaded());
  EXPECT_FALSE(service->installing());
  EXPECT_TRUE(service->hasStreamSource());
  EXPECT_EQ(boardRefreshes, 1);

  EXPECT_THROW(waitFor(service->install("bad://x")), std::runtime_error);
  // The flag must be cleared on the error path too, or the service would look busy for good.
  EXPECT_FALSE(service->installing());
  EXPECT_EQ(service->addons().size(), 1);
  EXPECT_EQ(boardRefreshes, 1);
  EXPECT_EQ(settings.sets, 0);
}

TEST_F(Addons, ActionsRefreshTheBoardOnlyAfterTheReloadSucceeded) {
  waitFor(service->install("https://a.example/manifest.json"));
  EXPECT_THROW(waitFor(service->setEnabled("https://a.example/manifest.json", false)), std::runtime_error);
  // Still the 1 from the install, because the refused change never got as far as the board.
  EXPECT_EQ(boardRefreshes, 1);
  waitFor(service->remove("https://a.example/manifest.json"));
  EXPECT_TRUE(service->addons().isEmpty());
  EXPECT_EQ(boardRefreshes, 2);
}

TEST_F(Addons, DirectoriesKeepTheReportedAddressOnce) {
  waitFor(service->addDirectory("http://dir-one"));
  waitFor(service->addDirectory("http://dir-two"));
  // Both inputs report the same address, and it is the reported one that is kept, so the second
  // add brings no second entry.
  EXPECT_EQ(service->directories(), QStringList{"https://dir.example/"});
  EXPECT_EQ(settings.values["addon.directories"], R"(["https://dir.example/"])");
  waitFor(service->removeDirectory("https://dir.example/"));
  EXPECT_TRUE(service->directories().isEmpty());
}

TEST_F(Addons, AnAddDuringAHeldRefreshReadIsKept) {
  settings.values["addon.directories"] = "[]";
  // Holding the read fixes the order of the race: the refresh asks first, the add stores, and then
  // the old answer arrives.
  settings.holdGets = true;
  auto refresh = service->refresh();
  ASSERT_TRUE(waitUntil([&] { return settings.heldCount() == 1; }));
  auto added = service->addDirectory("https://other.example/");
  ASSERT_TRUE(waitUntil([&] { return added.isReady(); }));
  // The read was sent before the store: answer it with the old value.
  settings.values["addon.directories"] = "[]";
  // Taking this empty list as it comes would drop the directory that was added in the meantime.
  settings.releaseOne();
  waitFor(refresh);
  EXPECT_EQ(service->directories(), QStringList{"https://other.example/"});
  // The next remove stores the list with the added entry's neighbours intact.
  waitFor(service->addDirectory("https://third.example/"));
  EXPECT_EQ(settings.values["addon.directories"], R"(["https://other.example/","https://third.example/"])");
}

}  // namespace
}  // namespace tavro
