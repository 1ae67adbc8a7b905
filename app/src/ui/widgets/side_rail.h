#pragma once
// The 76 px navigation rail of the wide layout: the brand mark and one button per
// section, taking part in directional focus; and the edge callback the shell
// gives its content area.
#include <QPointer>
#include <QString>

#include "app_localizations.h"
#include "l10n/l10n.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/tv_control.h"

#include <functional>
#include <vector>

namespace tavro::ui {

struct RailDestination {
  QString path;
  Icon icon;
  Icon selectedIcon;
};

// The six destinations in rail order.
const std::vector<RailDestination> &railDestinations();
QString railLabel(const AppLocalizations &t, const RailDestination &destination);
// Equal paths, or a prefix for paths other than "/".
bool isRailSelected(const QString &destinationPath, const QString &currentPath);

class RailButton : public TvControl {
  Q_OBJECT
 public:
  static constexpr int side = 46;
  RailButton(const RailDestination &destination, QWidget *parent = nullptr);
  const RailDestination &destination() const { return destination_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  RailDestination destination_;
  bool selected_ = false;
};

class SideRail : public FocusGroup {
  Q_OBJECT
 public:
  static constexpr int railWidth = 76;

  // `location` gives the shell's location (for the page-entry anchor);
  // `focusContent` focuses the content area's top-left element (true when one).
  SideRail(std::function<QString()> location, std::function<bool()> focusContent, QWidget *parent = nullptr);
  ~SideRail() override;

  void setCurrentPath(const QString &path);
  QString currentPath() const { return currentPath_; }
  RailButton *buttonFor(const QString &path) const;
  const std::vector<RailButton *> &buttons() const { return buttons_; }
  // Focuses the button whose path equals the current path, else Home; only
  // while the rail is on the current page.
  void focusSelected();

 signals:
  void selected(const QString &path);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  bool onEdge(TraversalDirection direction);
  void retranslate();
  std::function<QString()> location_;
  std::function<bool()> focusContent_;
  QString currentPath_;
  QWidget *markBox_ = nullptr;
  QPointer<LocalizationScope> localization_;
  std::vector<RailButton *> buttons_;
};

// The content area's edge callback: Left goes to a left neighbour or the rail,
// Up on "/" to the home page's top; nothing unless the focused element is on
// the current page.
bool contentAreaEdge(QWidget *focused, TraversalDirection direction, const QString &location);

// The round back button of detail pages.
class PageBackButton : public TvControl {
  Q_OBJECT
 public:
  static constexpr int side = 40;
  explicit PageBackButton(QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

}  // namespace tavro::ui
