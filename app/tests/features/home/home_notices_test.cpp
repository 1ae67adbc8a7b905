// The guide card and the update strip over real add-on and update services.
#include "features/home/home_notices.h"
#include "home_rig.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"

#include <gtest/gtest.h>

namespace tavro::home {
namespace {

using tavro::testing::FakeSettings;
using tavro::testing::HomeRig;
using tavro::testing::waitFor;

// The name repeats the URL because no test here reads it; what a case varies is the resource list
// and the enabled flag.
AddonView addon(const QString &url, QStringList resources, bool enabled = true) {
  AddonView a;
  a.transportUrl = url;
  a.name = url;
  a.resources = std::move(resources);
  a.enabled = enabled;
  return a;
}

// Set addonList and the stored settings before make(), since that call shows the card and runs the
// event loop, so the first answers are already in when it returns.
struct GuideRig : HomeRig {
  SourcesGuideCard *card = nullptr;
  // The operations capture the rig, so the card must not outlive it. The card is a child of the
  // window, which HomeRig's destructor deletes while the scripted members still exist.
  SourcesGuideCard *make() {
    GuideCardOps ops;
    ops.settingsGet = [this](const QString &key) { return settings.get(key); };
    ops.settingsSet = [this](const QString &key, const QString &value) { return settings.set(key, value); };
    ops.push = [this](const QString &location) { pushes.append(location); };
    ops.guideUrl = "http://127.0.0.1:9/guide";
    card = new SourcesGuideCard(addons.get(), ops, window.get());
    window->layout()->addWidget(card);
    window->show();
    settle();
    return card;
  }
};

// Just the exact text "1" counts as dismissed. A missing key, "0" and even "true" leave the card
// showing.
TEST(SourcesGuideCard, StoredValueTable) {
  const struct {
    std::optional<QString> stored;
    bool shown;
  } cases[] = {{std::nullopt, true}, {QString("0"), true}, {QString("true"), true}, {QString("1"), false}};
  for (const auto &c : cases) {
    GuideRig rig;
    // The add-on offers no streams, so the card has a reason to show and the stored value alone
    // decides each case.
    rig.addonList = {addon("http://127.0.0.1:9/c", {"catalog", "meta"})};
    if (c.stored) rig.settings.values.insert("ui.sourcesGuideDismissed", *c.stored);
    auto *card = rig.make();
    EXPECT_EQ(card->isVisible(), c.shown) << c.stored.value_or("(none)").toStdString();
  }
}

TEST(SourcesGuideCard, HiddenUntilTheStoredValueArrivesAndFollowsStreamAddons) {
  GuideRig rig;
  // Must be set before make(), or the read would be answered while the card is being shown.
  rig.settings.holdGets = true;
  rig.addonList = {addon("http://127.0.0.1:9/s", {"stream"}, false)};
  auto *card = rig.make();
  // The add-on list was loaded by the card, the stored value is not there yet.
  EXPECT_TRUE(rig.addons->loaded());
  EXPECT_FALSE(card->isVisible());
  rig.settings.holdGets = false;
  // Runs until releaseOne() returns false, so a read queued behind another is answered as well.
  while (rig.settings.releaseOne()) {
  }
  HomeRig::settle();
  EXPECT_TRUE(card->isVisible());

  // Enabling the stream add-on hides it; disabling shows it again.
  rig.addonList = {addon("http://127.0.0.1:9/s", {"stream"}, true)};
  // Changing addonList alone reaches nobody: the service has to read its list again before the
  // card can react.
  waitFor(rig.addons->refresh());
  EXPECT_FALSE(card->isVisible());
  rig.addonList = {addon("http://127.0.0.1:9/s", {"stream"}, false)};
  waitFor(rig.addons->refresh());
  EXPECT_TRUE(card->isVisible());

  card->addButton()->activate();
  EXPECT_EQ(rig.pushes, QStringList{"/addons"});
}

// Two routes are covered: dismiss() with a failing store, then the close button with a working
// one.
TEST(SourcesGuideCard, ClosingHidesAtOnceAndStoresOne) {
  GuideRig rig;
  auto *card = rig.make();
  ASSERT_TRUE(card->isVisible());
  rig.settings.failSets = true;
  // The future is kept rather than waited for, so that the next check sees the card already hidden
  // before the outcome of the write is known.
  auto closing = card->dismiss();
  EXPECT_FALSE(card->isVisible());
  EXPECT_THROW(waitFor(closing), std::runtime_error);
  EXPECT_FALSE(card->isVisible());  // hidden for the life of the card even though the store failed

  rig.settings.failSets = false;
  // A new rig brings its own empty settings store, so the value found below can come from this
  // card's button and nowhere else.
  GuideRig again;
  auto *second = again.make();
  second->closeButton()->activate();
  HomeRig::settle();
  EXPECT_EQ(again.settings.values.value("ui.sourcesGuideDismissed"), "1");
  EXPECT_FALSE(second->isVisible());
}

TEST(SourcesGuideCard, AFailedReadKeepsItHidden) {
  GuideRig rig;
  // Built by hand because GuideRig::make() reads from the fake store, while this case needs each
  // read to fail. No button is pressed, so push and the guide address stay unset.
  GuideCardOps ops;
  ops.settingsGet = [](const QString &) {
    return Future<std::optional<QString>>::failed(std::make_exception_ptr(std::runtime_error("db")));
  };
  ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
  auto *card = new SourcesGuideCard(rig.addons.get(), ops, rig.window.get());
  rig.window->layout()->addWidget(card);
  rig.window->show();
  HomeRig::settle();
  EXPECT_FALSE(card->isVisible());
}

// The link launcher is shared by the whole process. The rig swaps in one that records addresses
// and puts the earlier one back at the end, so rigs that overlap must end in reverse order.
struct StripRig : HomeRig {
  UpdateStrip *strip = nullptr;
  QStringList opened;
  ui::ExternalLinkLauncher previous;
  StripRig() {
    previous = ui::externalLinkLauncher();
    ui::externalLinkLauncher() = [this](const QUrl &url) {
      opened.append(url.toString());
      return true;
    };
  }
  // Runs before HomeRig's destructor, so the launcher holding this rig is gone before the window
  // is torn down.
  ~StripRig() { ui::externalLinkLauncher() = previous; }
  UpdateStrip *make() {
    strip = new UpdateStrip(updates.get(), window.get());
    window->layout()->addWidget(strip);
    window->show();
    settle();
    return strip;
  }
};

// One strip lives through four offers in turn, which shows that it follows the service and does
// not depend on being built again.
TEST(UpdateStrip, FollowsTheServiceAndOffersOnlyWebAddresses) {
  StripRig rig;
  auto *strip = rig.make();
  EXPECT_FALSE(strip->isVisible());  // nothing offered yet

  // Build 101 is above the rig's own build 100, so it counts as an update. Without a notes address
  // the strip leaves out the notes button.
  rig.offered = UpdateInfo{"2.5", 101, std::nullopt, "https://dl.example/tavro-2.5.exe"};
  waitFor(rig.updates->checkNow());
  ASSERT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->text(), "Tavro 2.5 is available");
  EXPECT_FALSE(strip->notesButton()->isVisible());
  ASSERT_TRUE(strip->downloadButton()->isVisible());
  strip->downloadButton()->activate();
  HomeRig::settle();
  EXPECT_EQ(rig.opened, QStringList{"https://dl.example/tavro-2.5.exe"});

  // Each link is judged by itself: the https notes get a button, while the file address gets none,
  // though the strip as a whole still shows.
  rig.offered = UpdateInfo{"2.6", 102, QString("https://notes.example/2.6"), "file:///tmp/evil.exe"};
  waitFor(rig.updates->checkNow());
  EXPECT_TRUE(strip->notesButton()->isVisible());
  EXPECT_FALSE(strip->downloadButton()->isVisible());
  strip->notesButton()->activate();
  HomeRig::settle();
  EXPECT_EQ(rig.opened.last(), "https://notes.example/2.6");

  // Setting it aside records the build and hides the strip.
  strip->dismissButton()->activate();
  HomeRig::settle();
  EXPECT_FALSE(strip->isVisible());
  // The build number is what is stored, not the version text, so build 103 below is offered
  // although 102 was set aside.
  EXPECT_EQ(rig.settings.values.value("update.dismissedBuild"), "102");

  // A newer build shows again; switching the check off hides it whatever is offered.
  rig.offered = UpdateInfo{"2.7", 103, std::nullopt, "https://dl.example/2.7"};
  waitFor(rig.updates->checkNow());
  EXPECT_TRUE(strip->isVisible());
  waitFor(rig.updates->setEnabled(false));
  EXPECT_FALSE(strip->isVisible());
}

TEST(UpdateStrip, LanguageChangeReadsTheTextsAgain) {
  StripRig rig;
  rig.offered = UpdateInfo{"2.5", 101, QString("https://notes.example/2.5"), "https://dl.example/2.5"};
  waitFor(rig.updates->checkNow());
  auto *strip = rig.make();
  ASSERT_EQ(strip->text(), "Tavro 2.5 is available");
  // Setting the locale changes what a lookup returns. The strip reads its text again on the event,
  // which is sent straight to it here.
  LocalizationScope::find(rig.window.get())->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  QApplication::sendEvent(strip, &change);
  EXPECT_EQ(strip->text(), QString::fromUtf8("Tavro 2.5 ist verfügbar"));
}

}  // namespace
}  // namespace tavro::home
