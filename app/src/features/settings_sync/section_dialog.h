#pragma once
// A settings dialog in the window's modal layer: title, body, optional extra
// widgets and a row of actions, 460 wide. Its texts come from a function of the
// catalogue, read when it is polished and on every language change, so a
// dialog opened before a language switch follows it.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/focus/tv_control.h"

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace tavro {

class AppLocalizations;

namespace ui {
class StyledLabel;
}

namespace settings {

class SectionDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int width = 460;

  // `page` answers the catalogue while the dialog sits outside any scope.
  SectionDialog(QWidget *page, std::function<void()> escape, QWidget *parent = nullptr);

  ui::StyledLabel *title() const { return title_; }
  ui::StyledLabel *body() const { return body_; }
  // Widgets between the body and the actions.
  QVBoxLayout *extra() const { return extra_; }
  // An action button in the bottom row, in order.
  ui::TvButton *addAction(ui::TvButton::Kind kind, std::function<void()> onActivated);
  // Called with the current catalogue whenever the texts are (re)built.
  void setTexts(std::function<void(const AppLocalizations &)> texts);
  void retranslate();

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  QPointer<QWidget> page_;
  std::function<void()> escape_;
  std::function<void(const AppLocalizations &)> texts_;
  ui::StyledLabel *title_;
  ui::StyledLabel *body_;
  QVBoxLayout *extra_;
  QWidget *actions_;
};

// The catalogue that serves `widget`, else the one of `page`.
const AppLocalizations &textsFor(const QWidget *widget, const QWidget *page);
// A catalogue of its own in the language `widget` shows now, safe to keep
// across waits (a language change frees the scope's).
std::shared_ptr<const AppLocalizations> textsNow(const QWidget *widget);

// A button that shows a small spinning ring in place of its icon while busy,
// and looks dimmed while disabled.
class BusyButton : public ui::TvButton {
  Q_OBJECT
 public:
  BusyButton(Kind kind, std::optional<ui::Icon> icon, QWidget *parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }

 protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void timerEvent(QTimerEvent *event) override;

 private:
  std::optional<ui::Icon> icon_;
  bool busy_ = false;
  int timer_ = 0;
  int angle_ = 0;
};

}  // namespace settings
}  // namespace tavro
