// The client's process entry; everything else lives in the libraries.
#include "app/hand_over.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
  QCoreApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
  return tavro::runTavroApp(argc, argv);
}
