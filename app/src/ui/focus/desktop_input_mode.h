#pragma once
// Pointer mode (focus rings hidden) or keyboard mode (rings shown), from the
// last input used. One application-wide filter.
#include <QObject>
#include <QPointF>

namespace tavro::ui {

class DesktopInputMode : public QObject {
  Q_OBJECT
 public:
  enum class Mode { Pointer, Keyboard };

  // The process-wide instance, installed on first use (starts in pointer mode).
  static DesktopInputMode &instance();
  static bool isKeyboard() { return instance().mode() == Mode::Keyboard; }

  Mode mode() const { return mode_; }
  // Switching to the mode in force changes nothing and notifies nobody.
  void setMode(Mode mode);

 signals:
  void modeChanged(tavro::ui::DesktopInputMode::Mode mode);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit DesktopInputMode(QObject *parent);
  Mode mode_ = Mode::Pointer;
  QPointF lastGlobal_{-1e9, -1e9};
};

}  // namespace tavro::ui
