#pragma once
// Frames every page of the shell route: the six sections, the page area with the
// shell's own page stack and, in wide windows, the window's caption strip. Moves
// focus between rail and page, answers the slash key, and times section swaps.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/router/router.h"

#include <functional>
#include <memory>

class QStackedWidget;
class QToolButton;

namespace tavro::ui {
class SideRail;
class WindowChrome;
class WindowOps;
class FocusGroup;
}  // namespace tavro::ui

namespace tavro {

class LocalizationScope;

// A widget that takes typed text (editable line, text or spin box).
bool isTextField(const QWidget *widget);

class ShellScreen : public QWidget, public ui::ShellHost {
  Q_OBJECT
 public:
  static constexpr int kCompactWidth = 720;
  static constexpr int kBottomBarHeight = 64;

  // `go` replaces the location (a section, "/search", "/").
  ShellScreen(QStackedWidget *pageArea, std::function<void(const QString &)> go, QWidget *parent = nullptr);
  ~ShellScreen() override;

  // ShellHost.
  QWidget *widget() override { return this; }
  void setLocationPath(const QString &path) override;

  QString locationPath() const { return path_; }
  bool isCompactLayout() const { return compact_; }
  // The first destination equal to the path, or (but "/") a prefix of it; else 0.
  static int selectedIndex(const QString &path);
  // Focuses the visible page target nearest the top, then the left.
  bool focusContentFallback();

  ui::SideRail *rail() const { return rail_; }
  ui::WindowChrome *chrome() const { return chrome_; }
  QWidget *bottomBar() const { return bottomBar_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void applyLayout();
  void retranslate();
  void afterPaint();
  qint64 sinceSwap() const;
  static QString describeFocus();

  std::function<void(const QString &)> go_;
  QPointer<QStackedWidget> pageArea_;
  QPointer<LocalizationScope> localization_;
  ui::FocusGroup *content_ = nullptr;
  ui::SideRail *rail_ = nullptr;
  ui::WindowChrome *chrome_ = nullptr;
  std::unique_ptr<ui::WindowOps> windowOps_;
  QWidget *bottomBar_ = nullptr;
  QList<QToolButton *> barButtons_;
  bool compact_ = false;
  QString path_;
  QElapsedTimer swapClock_;
  bool swapped_ = false;
  QString swapPath_;
  bool firstKeySeen_ = true;
  int paintsSinceSwap_ = -1;
  qint64 firstFrameMs_ = 0;
};

}  // namespace tavro
