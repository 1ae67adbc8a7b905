// The receipt protocol of the video output, against a scripted native half.
#include "engine_test_support.h"
#include "reelkit/errors.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_output_plugin.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using testing::waitUntil;

// The only scripted peer: answers the client's calls with receipts a test
// can bend, and records every call.
class ScriptedPlugin {
 public:
  // The handler captures this, so it must not outlive the object. The handler that was there
  // before is kept and put back by the destructor.
  ScriptedPlugin() {
    previous_ = MethodChannel::named(kVideoChannelName).setPlatformHandler(
        [this](const QString &method, const QVariant &arguments) { return answer(method, arguments); });
  }
  ~ScriptedPlugin() { MethodChannel::named(kVideoChannelName).setPlatformHandler(previous_); }

  QStringList methods() const {
    QStringList out;
    for (const auto &[m, a] : calls) out << m;
    return out;
  }
  // Searches from the newest call backwards, so a repeated method gives its latest arguments. A
  // method that was not called gives an empty map, whose values are all invalid.
  QVariantMap lastArguments(const QString &method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->first == method) return it->second.toMap();
    }
    return {};
  }

  std::vector<std::pair<QString, QVariant>> calls;
  // Both values are 64-bit integers on purpose: the capabilities test shows that a bool true in
  // place of the 1 is refused.
  QVariantMap capabilities{{"acknowledgedDispose", QVariant::fromValue<qint64>(1)},
                           {"generationIdentity", QVariant::fromValue<qint64>(1)}};
  // Edits a well-formed receipt before it is sent.
  std::function<void(QVariantMap &)> bendCreate, bendDispose;
  std::optional<Completer<void>> holdCreate;  // Create answers once this completes

 private:
  // A coroutine, so both parameters are taken by value: references could dangle once it is
  // suspended on holdCreate.
  Future<QVariant> answer(QString method, QVariant arguments) {
    // Recorded before any wait, so a test can see that Create was sent while its reply is still
    // held back.
    calls.emplace_back(method, arguments);
    const QVariantMap args = arguments.toMap();
    // The request carries the handle as a string, while the receipt must repeat it as an integer,
    // hence the conversion. The generation is echoed with the type it came in.
    QVariantMap receipt{{"handle", QVariant::fromValue<qint64>(args.value("handle").toString().toLongLong())},
                        {"generation", args.value("generation")}};
    if (method == "VideoOutputManager.Capabilities") co_return capabilities;
    if (method == "VideoOutputManager.Create") {
      if (holdCreate) co_await holdCreate->future();
      receipt.insert("created", true);
      receipt.insert("textureId", QVariant::fromValue<qint64>(7));
      receipt.insert("width", QVariant::fromValue<qint64>(1));
      receipt.insert("height", QVariant::fromValue<qint64>(1));
      if (bendCreate) bendCreate(receipt);
      co_return receipt;
    }
    if (method == "VideoOutputManager.SetSize") {
      receipt.insert("textureId", QVariant::fromValue<qint64>(7));
      receipt.insert("width", QVariant::fromValue<qint64>(args.value("width").toString().toLongLong()));
      receipt.insert("height", QVariant::fromValue<qint64>(args.value("height").toString().toLongLong()));
      co_return receipt;
    }
    // Whatever is not one of the three methods above is answered as a Dispose that succeeded.
    receipt.insert("closed", true);
    receipt.insert("disposition", "closed");
    if (bendDispose) bendDispose(receipt);
    co_return receipt;
  }
  MethodChannel::Handler previous_;
};

// Turns the outcome into text that can be compared: the exception's message, or "no error" when
// the future completes with a value.
std::string errorOf(const Future<std::shared_ptr<WindowsVideoController>> &future) {
  try {
    waitFor(future, 10s);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "no error";
}

// Hands the player a video-params change as mpv would report it, a node map of integers. An empty
// optional leaves its key out altogether, which is not the same as sending 0.
void feedVideoParams(NativePlayer &player, std::optional<int64_t> dw, std::optional<int64_t> dh,
                     std::optional<int64_t> rotate) {
  std::vector<mpv_node> values;
  std::vector<char *> keys;
  auto add = [&](const char *key, int64_t v) {
    mpv_node n{};
    n.format = MPV_FORMAT_INT64;
    n.u.int64 = v;
    values.push_back(n);
    keys.push_back(const_cast<char *>(key));
  };
  if (dw) add("dw", *dw);
  if (dh) add("dh", *dh);
  if (rotate) add("rotate", *rotate);
  // Takes pointers into both vectors, so it has to come after the last add: another push_back
  // could move their storage.
  mpv_node_list list{static_cast<int>(values.size()), values.data(), keys.data()};
  mpv_node node{};
  node.format = MPV_FORMAT_NODE_MAP;
  node.u.list = &list;
  mpv_event_property property{"video-params", MPV_FORMAT_NODE, &node};
  mpv_event event{};
  event.event_id = MPV_EVENT_PROPERTY_CHANGE;
  event.data = &property;
  // The event points at locals of this function, so the handler must be finished before returning.
  waitFor(player._handler(&event));
}

class VideoProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }
  void SetUp() override { waitFor(player.platform()->waitForPlayerInitialization(), 10s); }
  // The player refuses to be disposed while an output is attached, so outputs are closed first. A
  // controller is closed here if its close never began or if the output is still attached, as
  // after a refused receipt. The bent Dispose answer is dropped first, or the retry would fail the
  // same way.
  void TearDown() override {
    for (auto &c : controllers) {
      if (!c->windows()->closing() || player.platform()->videoOutputAttached) {
        plugin.bendDispose = nullptr;
        try {
          waitFor(c->disposeAndDetach(), 10s);
        } catch (...) {
        }
      }
    }
    // Cleared by force in case a close above failed, so that the player itself can still be
    // disposed.
    player.platform()->videoOutputAttached = false;
    waitFor(player.dispose(), 15s);
  }
  // Held through unique_ptr, so the returned reference stays valid when a later call makes the
  // vector grow.
  VideoController &newController() {
    controllers.push_back(std::make_unique<VideoController>(player));
    return *controllers.back();
  }

  // Declared first and so destroyed last: the scripted handler is still installed while the
  // controllers and the player are destroyed.
  ScriptedPlugin plugin;
  Player player;
  std::vector<std::unique_ptr<VideoController>> controllers;
};

TEST_F(VideoProtocolTest, CapabilitiesMustPromiseAcknowledgedGenerations) {
  // The invalid variant stands for a missing key. The bool checks the type, since it would pass a
  // plain truth test.
  for (const QVariant &identity : {QVariant(), QVariant(true)}) {
    plugin.calls.clear();
    if (identity.isValid()) {
      plugin.capabilities["generationIdentity"] = identity;
    } else {
      plugin.capabilities.remove("generationIdentity");
    }
    Player other;
    VideoController controller(other);
    EXPECT_EQ(errorOf(controller.platformController()), "Acknowledged Windows video plugin required");
    EXPECT_EQ(plugin.methods(), QStringList{"VideoOutputManager.Capabilities"});
    // Completed on failure too, so code waiting for the video output is not left hanging.
    EXPECT_TRUE(other.platform()->videoOutputInitialized.isCompleted());
    waitFor(controller.disposeAndDetach(), 10s);
    EXPECT_EQ(plugin.methods(), QStringList{"VideoOutputManager.Capabilities"});  // Create was never sent
    waitFor(other.dispose(), 15s);
  }
}

TEST_F(VideoProtocolTest, ReceiptsMustRepeatTheHandleAsAnInteger) {
  // The same number as a string: the value matches and only the type is wrong, which is enough to
  // refuse the receipt.
  plugin.bendCreate = [](QVariantMap &r) { r["handle"] = r["handle"].toString(); };
  VideoController &controller = newController();
  EXPECT_EQ(errorOf(controller.platformController()), "Missing or mismatched Windows video creation receipt");
  const QVariantMap create = plugin.lastArguments("VideoOutputManager.Create");
  EXPECT_EQ(create.value("handle").typeId(), QMetaType::QString);
  EXPECT_EQ(create.value("generation").typeId(), QMetaType::LongLong);
  EXPECT_EQ(create.value("configuration").toMap().value("width"), QVariant("1"));

  // Close still disposes: Create had been sent.
  waitFor(controller.disposeAndDetach(), 10s);
  EXPECT_EQ(plugin.methods().back(), "VideoOutputManager.Dispose");
  EXPECT_FALSE(player.platform()->videoOutputAttached);
}

TEST_F(VideoProtocolTest, DisposeReceiptsAreCheckedAndAFailedCloseCanBeRepeated) {
  VideoController &controller = newController();
  waitFor(controller.platformController(), 10s);
  EXPECT_EQ(controller.id(), 7);

  plugin.bendDispose = [](QVariantMap &r) { r["disposition"] = "notCreated"; r["closed"] = false; };
  Future<void> first = controller.disposeAndDetach();
  // A second call while the close is running joins it and returns the same future. That is why
  // only two Dispose calls are counted at the end, one for each real attempt.
  EXPECT_EQ(first.state(), controller.disposeAndDetach().state());
  try {
    waitFor(first, 10s);
    ADD_FAILURE() << "a receipt with closed false was accepted";
  } catch (const StateError &e) {
    EXPECT_STREQ(e.what(), "Missing or mismatched acknowledged video close receipt");
  }
  EXPECT_TRUE(player.platform()->videoOutputAttached);
  try {
    waitFor(player.dispose(), 5s);
    ADD_FAILURE() << "disposed while attached";
  } catch (const UnsupportedError &e) {
    EXPECT_STREQ(e.what(), "Awaited native destruction requires an unattached native embedding");
  }

  // Only closed differs from the refused receipt above: "notCreated" is an accepted disposition as
  // long as closed is true.
  plugin.bendDispose = [](QVariantMap &r) { r["disposition"] = "notCreated"; };
  waitFor(controller.disposeAndDetach(), 10s);
  EXPECT_FALSE(player.platform()->videoOutputAttached);
  EXPECT_EQ(plugin.methods().count("VideoOutputManager.Dispose"), 2);
  EXPECT_FALSE(controller.id().has_value());
}

TEST_F(VideoProtocolTest, ClosingEarlyOrMidwaySendsOnlyWhatIsOwed) {
  {
    // In the constructing turn: nothing at all reaches the plug-in.
    VideoController controller(player);
    Future<void> closed = controller.disposeAndDetach();
    EXPECT_EQ(errorOf(controller.platformController()), "Video output closed during initialization");
    waitFor(closed, 10s);
    EXPECT_TRUE(plugin.calls.empty());
    EXPECT_FALSE(player.platform()->videoOutputAttached);
  }
  {
    // After Create was sent: Dispose follows the Create reply.
    plugin.holdCreate.emplace();
    VideoController controller(player);
    ASSERT_TRUE(waitUntil([&] { return plugin.methods().contains("VideoOutputManager.Create"); }, 10s));
    Future<void> closed = controller.disposeAndDetach();
    // The condition is never true, so this waits the full 100 ms, giving a Dispose sent too early
    // time to show up.
    testing::detail::spinUntil([] { return false; }, 100ms);
    EXPECT_FALSE(plugin.methods().contains("VideoOutputManager.Dispose"));
    plugin.holdCreate->complete();
    waitFor(closed, 10s);
    EXPECT_EQ(plugin.methods().back(), "VideoOutputManager.Dispose");
    plugin.holdCreate.reset();
  }
}

TEST_F(VideoProtocolTest, ResizesFollowTheVideoAndIncomingCallsAreChecked) {
  VideoController &controller = newController();
  auto windows = waitFor(controller.platformController(), 10s);
  VideoController &second = newController();
  EXPECT_EQ(waitFor(second.platformController(), 10s).get(), windows.get());  // one output per player

  struct Row {
    std::optional<int64_t> dw, dh, rotate;
    // The size SetSize must carry, or empty when the row must send nothing.
    std::optional<QSize> sent;
  };
  // The rows run in order, each against the size left by the one before. A rotation of 90 swaps
  // the sides, so 1920x1080 is sent as 1080x1920, while 180 keeps them. A zero or missing width
  // sends nothing.
  const Row rows[] = {
      {1920, 1080, 90, QSize(1080, 1920)},
      {1920, 1080, 90, std::nullopt},  // a repeat sends nothing
      {0, 1080, 0, std::nullopt},
      {std::nullopt, 1080, 0, std::nullopt},
      {1920, 1080, std::nullopt, QSize(1920, 1080)},  // no rotation is upright
      {1280, 720, 180, QSize(1280, 720)},
  };
  for (const Row &row : rows) {
    plugin.calls.clear();
    feedVideoParams(*player.platform(), row.dw, row.dh, row.rotate);
    // Gives an unwanted SetSize time to arrive before the rows that expect none are checked.
    testing::detail::spinUntil([] { return false; }, 50ms);
    if (row.sent) {
      ASSERT_TRUE(waitUntil([&] { return plugin.methods().contains("VideoOutputManager.SetSize"); }));
      const QVariantMap args = plugin.lastArguments("VideoOutputManager.SetSize");
      EXPECT_EQ(args.value("width"), QVariant(QString::number(row.sent->width())));
      EXPECT_EQ(args.value("height"), QVariant(QString::number(row.sent->height())));
      ASSERT_TRUE(waitUntil([&] { return controller.rect() == QRectF(QPointF(), QSizeF(*row.sent)); }));
    } else {
      EXPECT_FALSE(plugin.methods().contains("VideoOutputManager.SetSize"));
    }
  }

  // Calls from the native half.
  MethodChannel &channel = MethodChannel::named(kVideoChannelName);
  const qint64 handle = *windows->handle();
  // Returns the error message, or an empty string when the call is accepted or ignored. The two
  // look alike here, so the id has to be checked afterwards.
  auto resize = [&](QVariant h, QVariant generation, QVariant id, QVariant width, QVariant height) {
    QVariantMap args{{"handle", h}, {"generation", generation}, {"id", id},
                     {"rect", QVariantMap{{"width", width}, {"height", height}}}};
    Future<QVariant> reply = channel.invokeClientMethod("VideoOutput.Resize", args);
    try {
      waitFor(reply);
    } catch (const StateError &e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const QVariant h = QVariant::fromValue<qint64>(handle);
  const QVariant g = QVariant::fromValue<qint64>(windows->generation());
  const QVariant one = QVariant::fromValue<qint64>(1);
  // A wrong generation, a wrong handle and a handle of the wrong type, in turn. Calls meant for
  // another output are dropped without an error.
  EXPECT_EQ(resize(h, QVariant::fromValue<qint64>(windows->generation() + 1), QVariant::fromValue<qint64>(9), one, one), "");
  EXPECT_EQ(resize(QVariant::fromValue<qint64>(handle + 1), g, QVariant::fromValue<qint64>(9), one, one), "");
  EXPECT_EQ(resize(QString::number(handle), g, QVariant::fromValue<qint64>(9), one, one), "");
  EXPECT_EQ(controller.id(), 7);  // all ignored
  // Here handle and generation match, so bad values are an error: a negative or fractional id,
  // then a zero, negative, NaN or infinite side. The id staying at 7 shows that nothing is applied
  // from a refused call.
  for (const auto &[id, w, hgt] : std::vector<std::tuple<QVariant, QVariant, QVariant>>{
           {QVariant::fromValue<qint64>(-1), QVariant(640.0), QVariant(360.0)},
           {QVariant(2.5), QVariant(640.0), QVariant(360.0)},
           {QVariant::fromValue<qint64>(9), QVariant(0.0), QVariant(360.0)},
           {QVariant::fromValue<qint64>(9), QVariant(-5.0), QVariant(360.0)},
           {QVariant::fromValue<qint64>(9), QVariant(std::nan("")), QVariant(360.0)},
           {QVariant::fromValue<qint64>(9), QVariant(640.0), QVariant(std::numeric_limits<double>::infinity())}}) {
    EXPECT_EQ(resize(h, g, id, w, hgt), "Invalid Windows texture metadata");
    EXPECT_EQ(controller.id(), 7);
  }
  EXPECT_EQ(resize(h, g, QVariant::fromValue<qint64>(9), QVariant(640.0), QVariant(360.0)), "");
  EXPECT_EQ(controller.id(), 9);
  EXPECT_EQ(controller.rect(), QRectF(0, 0, 640, 360));

  // The surface failure marker reaches the player's error stream once.
  auto errors = std::make_shared<QStringList>();
  // The listener shares ownership of the list, so an error delivered after the test body ends
  // still has somewhere to go.
  player.stream().error.listen([errors](const QString &e) { *errors << e; });
  QVariantMap failure{{"handle", h}, {"generation", g}, {"reason", "render failed"}};
  waitFor(channel.invokeClientMethod("VideoOutput.SurfaceFailure", failure));
  ASSERT_TRUE(waitUntil([&] { return errors->size() == 1; }));
  EXPECT_EQ(errors->front(), "[native-surface-failure] render failed");
}

}  // namespace
}  // namespace tavro
