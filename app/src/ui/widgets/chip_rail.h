#pragma once
// A horizontal strip of chips (genres, seasons) that keeps the selected chip in
// view, with the shelves' edge chevrons (offered on compact windows too). The
// selected chip is named by a key: rebuilt chips are new widgets.
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/widgets/shelf_chevron.h"

#include <vector>

namespace tavro::ui {

class ScrollView;

struct ChipRailChip {
  QString key;
  QWidget *chip = nullptr;  // owned by the rail once given
};

struct ChipRailConfig {
  qreal height = 40;  // 40 for genre chips, 36 for the second rail
  qreal gap = 8;
  QMargins padding{};
  QString selectedKey{};
  qreal scrollStep = 360;
};

class ChipRail : public QWidget {
  Q_OBJECT
 public:
  static constexpr int revealMs = 220;
  static constexpr qreal revealAlignment = 0.5;

  ChipRail(ChipRailConfig config, std::vector<ChipRailChip> chips, QWidget *parent = nullptr);
  ~ChipRail() override;

  // A rebuild with new chips: when the selected key or the number of chips
  // changed, the selected chip is centred after the next layout (220 ms).
  void setChips(std::vector<ChipRailChip> chips, const QString &selectedKey);
  // The same rule with the chips kept.
  void setSelectedKey(const QString &key);

  const ChipRailConfig &config() const { return config_; }
  const QString &selectedKey() const { return config_.selectedKey; }
  int chipCount() const { return static_cast<int>(chips_.size()); }
  // The chip under `key`, or null.
  QWidget *chip(const QString &key) const;
  QWidget *chipAt(int index) const;
  ScrollView *list() const { return list_; }
  EdgeChevron *leftChevron() const { return left_; }
  EdgeChevron *rightChevron() const { return right_; }
  bool canLeft() const { return edges_.canLeft; }
  bool canRight() const { return edges_.canRight; }
  bool isHovering() const { return hovering_; }

  // Moves by one scroll step (direction −1 or +1).
  void nudgeBy(int direction);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  class Strip;
  struct Held {
    QString key;
    QPointer<QWidget> chip;
  };
  void adopt(std::vector<ChipRailChip> chips);
  void layoutChips();
  void updateEdges();
  void updateChevrons();
  void scheduleReveal(bool animated);
  void reveal(bool animated);

  ChipRailConfig config_;
  std::vector<Held> chips_;
  Strip *strip_;
  ScrollView *list_;
  EdgeChevron *left_;
  EdgeChevron *right_;
  EdgeState edges_;
  bool hovering_ = false;
  bool firstFrameDone_ = false;
  bool revealQueued_ = false;
  bool revealAnimated_ = false;
};

}  // namespace tavro::ui
