// Placeholder entry until the start-up sequence lands: an empty window.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavro");
  QWidget window;
  window.setWindowTitle("Tavro");
  window.resize(1500, 920);
  window.setMinimumSize(1100, 700);
  window.show();
  return app.exec();
}
