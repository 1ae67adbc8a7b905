// End to end: the client's bridge over the real core in a temp folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include "bridge/bridge_errors.h"
#include "bridge/core_lib.h"
#include "bridge_test_support.h"

namespace tavro {
namespace {

using testing::errorOf;
using testing::waitFor;

class RealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  static QTemporaryDir* dataDir_;
};

QTemporaryDir* RealCore::dataDir_ = nullptr;

TEST_F(RealCore, SettingsRoundTrip) {
  EXPECT_EQ(waitFor(bridge::settingsGet("absent.key")), std::nullopt);
  waitFor(bridge::settingsSet("ui.locale", QString::fromUtf8("pt-BR \xE2\x80\xA6")));
  EXPECT_EQ(waitFor(bridge::settingsGet("ui.locale")), QString::fromUtf8("pt-BR \xE2\x80\xA6"));
  waitFor(bridge::settingsSet("empty", ""));
  const auto empty = waitFor(bridge::settingsGet("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_TRUE(QFile::exists(dataDir_->path() + "/tavro.db"));
}

TEST_F(RealCore, CallsReachTheCoreInCallOrder) {
  // Fired without waiting, as the trace does: the last write wins.
  std::vector<Future<void>> writes;
  for (int i = 0; i < 100; ++i) writes.push_back(bridge::settingsSet("order", QString::number(i)));
  EXPECT_EQ(waitFor(bridge::settingsGet("order")), "99");
  for (auto& w : writes) waitFor(w);
}

TEST_F(RealCore, AReadRightAfterAWriteSeesIt) {
  // Reads may be answered on this thread while writes go to the core's lane:
  // neither may overtake the other, and the write's reply comes first.
  QTimer tick;  // wakes the loop now and then, so a lost reply fails instead of hanging
  tick.start(50);
  for (int i = 0; i < 10'000; ++i) {
    const QString value = QString::number(i);
    auto write = bridge::settingsSet("fresh", value);
    auto read = bridge::settingsGet("fresh");
    bool writeFirst = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!read.isReady() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      writeFirst = write.isReady();
    }
    ASSERT_TRUE(read.isReady()) << "no reply at " << i;
    ASSERT_TRUE(writeFirst) << "the read's reply overtook the write's at " << i;
    ASSERT_EQ(waitFor(read), value) << "stale read at " << i;
    waitFor(write);
  }
}

TEST_F(RealCore, RepliesOfTheSerialLaneArriveInCallOrder) {
  // Writes, reads and id reservations fired without waiting, in bursts that
  // leave the lane idle, busy or draining when the next call comes.
  std::vector<int> arrived;
  int sent = 0;
  for (int round = 0; round < 200; ++round) {
    for (int k = 0; k <= round % 5; ++k) {
      const int n = sent++;
      const auto mark = [&arrived, n](const auto&...) { arrived.push_back(n); };
      switch ((round + k) % 4) {
        case 0: bridge::settingsSet("lane", QString::number(n)).then(mark); break;
        case 1: bridge::settingsGet("lane").then(mark); break;
        case 2: bridge::addonStreamReserve().then(mark); break;
        default: bridge::traceLog("debug", "order", QString::number(n)).then(mark); break;
      }
    }
    if (round % 7 == 0) QCoreApplication::processEvents();
  }
  ASSERT_TRUE(testing::detail::spinUntil([&] { return int(arrived.size()) == sent; }, std::chrono::seconds(30)));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(arrived[size_t(i)], i);
}

TEST_F(RealCore, TraceLogThenRecent) {
  waitFor(bridge::traceLog("warn", "app", "end to end"));
  const auto text = waitFor(bridge::traceRecent(1));
  const auto lines = QJsonDocument::fromJson(text.toUtf8()).array();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].toString().endsWith(" WARN  ui/app: end to end")) << lines[0].toString().toStdString();
  const auto paths = QJsonDocument::fromJson(waitFor(bridge::tracePaths()).toUtf8()).object();
  EXPECT_EQ(paths["file"].toString(), dataDir_->path() + "/tavro.log");
}

TEST_F(RealCore, ErrorsCarryTheCoreMarker) {
  // The core is open at another folder already.
  QTemporaryDir other;
  const auto error = errorOf(bridge::initCore(other.path()));
  EXPECT_EQ(error.rfind("CoreCallException(tavro-err:{\"code\":\"db\"", 0), 0u) << error;
  EXPECT_EQ(error.back(), ')');
}

}  // namespace
}  // namespace tavro
