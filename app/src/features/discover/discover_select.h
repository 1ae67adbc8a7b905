#pragma once
// A drop-down of the discover page (catalogue, lower and upper year): a
// focusable box with its hint above the current choice; activation opens the
// choices as an options sheet in the window's modal layer and reports the one
// picked. Focus comes back to the box when the sheet closes.
#include "ui/focus/tv_control.h"

#include <QString>

#include <vector>

namespace tavro::discover {

struct SelectEntry {
  QString value;
  QString label;
};

class DiscoverSelect : public ui::TvControl {
  Q_OBJECT
 public:
  static constexpr int kHeight = 48;
  static constexpr int kMinWidth = 132;
  static constexpr int kMaxWidth = 340;

  explicit DiscoverSelect(QWidget *parent = nullptr);

  void setHint(const QString &hint);
  QString hint() const { return hint_; }
  // The entries and the current value; a value that no entry holds shows the first.
  void setEntries(std::vector<SelectEntry> entries, const QString &current);
  const std::vector<SelectEntry> &entries() const { return entries_; }
  void setCurrent(const QString &value);
  QString current() const { return current_; }
  QString currentLabel() const;
  // True while its sheet is open.
  bool isOpen() const { return open_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void chosen(const QString &value);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void openSheet();

  QString hint_;
  std::vector<SelectEntry> entries_;
  QString current_;
  bool open_ = false;
};

}  // namespace tavro::discover
