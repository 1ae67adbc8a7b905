// End to end: the client's bridge over the real core in a temp folder.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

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
