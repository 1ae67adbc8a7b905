#pragma once
// Lays its items out left to right and starts a new run when the width is used
// up; items of one run are centred on the run's height.
#include <QLayout>
#include <QList>

namespace tavro::details {

class WrapLayout : public QLayout {
 public:
  WrapLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
  ~WrapLayout() override;

  void addItem(QLayoutItem *item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem *itemAt(int index) const override;
  QLayoutItem *takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect &rect) override;

  // Removes and deletes every item and its widget.
  void clear();

 private:
  int place(const QRect &rect, bool apply) const;
  QList<QLayoutItem *> items_;
  int spacing_;
  int runSpacing_;
};

}  // namespace tavro::details
