// GoogleTest main for tests that need a QApplication: offscreen unless a platform
// is chosen, and a private runtime folder so tests never share sockets.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QTemporaryDir runtimeDir(QDir::tempPath() + "/tavro-test-runtime-XXXXXX");
  if (!runtimeDir.isValid()) {
    return 2;
  }
  ::chmod(QFile::encodeName(runtimeDir.path()).constData(), 0700);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
