#pragma once
// The add-ons page's switch that gives stremio links to this client or back.
// It shows nothing until the first reading of the system's handler, then what
// the system applies; a change runs with the switch held (it takes no input and
// keeps its focus) and ends showing what the system holds, not what was asked.
#include <QWidget>

#include "async/future.h"
#include "features/links/protocol_links.h"

namespace tavro::settings {
class SwitchRow;
}

namespace tavro::links {

class StremioLinksSwitch : public QWidget {
  Q_OBJECT
 public:
  explicit StremioLinksSwitch(WindowsProtocolLinks links, QWidget *parent = nullptr);

  // None until the first load ends.
  std::optional<bool> value() const { return value_; }
  bool isBusy() const { return busy_; }
  settings::SwitchRow *row() const { return row_; }

  Future<void> load();
  Future<void> set(bool on);

 signals:
  // After each load, with what it found.
  void loaded(bool value);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void apply();
  void retranslate();

  WindowsProtocolLinks links_;
  settings::SwitchRow *row_ = nullptr;
  std::optional<bool> value_;
  bool busy_ = false;
};

}  // namespace tavro::links
