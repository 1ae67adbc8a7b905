#pragma once

#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"

#include <QWidget>
#include <functional>

class QStackedWidget;

namespace tavro::ui {
class ScrollView;
class StyledLabel;
}  // namespace tavro::ui

namespace tavro::details {

// The error icon, a heading, the error's text and one action (Retry, Close).
class PageErrorView : public QWidget {
  Q_OBJECT
 public:
  PageErrorView(ui::Icon actionIcon, const QString &actionName, std::function<void()> action,
                QWidget *parent = nullptr);
  void set(const QString &heading, const QString &message, const QString &actionText);
  QString message() const;
  ui::TvButton *actionButton() const { return action_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *icon_;
  ui::StyledLabel *heading_;
  ui::StyledLabel *message_;
  ui::TvButton *action_;
};

// A title page's three states in one stack: placeholders while it loads, the
// error, and the content in a vertical scroll view. Starts on the placeholders.
class PageStates : public QWidget {
  Q_OBJECT
 public:
  PageStates(QWidget *loading, PageErrorView *error, bool pageScrollbar, QWidget *parent = nullptr);

  ui::ScrollView *scroll() const { return scroll_; }
  PageErrorView *errorView() const { return error_; }
  void showLoading();
  void showError();
  void showContent();
  bool showsContent() const;
  bool showsError() const;

 private:
  QStackedWidget *stack_;
  QWidget *loading_;
  PageErrorView *error_;
  ui::ScrollView *scroll_;
};

}  // namespace tavro::details
