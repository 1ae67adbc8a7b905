#pragma once
// The client's real core for a whole suite, in a private data folder with the artwork
// cache beside it; each test leaves the core as it found it.
#include "bridge/core_lib.h"
#include "model/core_native.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro::testing {

class RealCoreSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
    ui::setArtworkCacheFolder(dataDir_->filePath(QStringLiteral("artwork")));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  static inline QTemporaryDir *dataDir_ = nullptr;
};

}  // namespace tavro::testing
