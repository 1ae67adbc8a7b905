#pragma once
// The up-next card over the video: "UP NEXT · 9 s", the next episode's label,
// Play now and Cancel. It is a focus group of its own so the arrows move
// between its two buttons.
#include <QString>

class QBoxLayout;

#include "ui/focus/focus_group.h"

#include <optional>

namespace tavro {

class AppLocalizations;

namespace ui {
class StyledLabel;
class TvButton;
}  // namespace ui

namespace next_episode {

class UpNextCard : public ui::FocusGroup {
  Q_OBJECT
 public:
  static constexpr int kWidth = 330;
  static constexpr int kRight = 28;
  static constexpr int kBottom = 120;

  explicit UpNextCard(QWidget *parent = nullptr);

  void setNext(std::optional<qint64> season, std::optional<qint64> episode, const QString &title);
  void setSeconds(int seconds);
  int seconds() const { return seconds_; }
  // "S1 · E2  Title": the parts that exist.
  QString heading() const;
  QString countdownText() const;
  ui::TvButton *playNowButton() const { return playNow_; }
  ui::TvButton *cancelButton() const { return cancel_; }
  // Keeps the card at its corner of the parent.
  void place();

 signals:
  void playNow();
  void cancelled();

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  void retranslate();

  int seconds_ = 10;
  std::optional<qint64> season_;
  std::optional<qint64> episode_;
  QString title_;
  ui::StyledLabel *countdown_;
  ui::StyledLabel *heading_;
  ui::TvButton *playNow_;
  ui::TvButton *cancel_;
  QBoxLayout *row_;
};

}  // namespace next_episode
}  // namespace tavro
