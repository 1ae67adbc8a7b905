#pragma once
// The sort-order chips of the discover and catalogue pages, in a small wrapping
// layout (Qt has none).
#include <QLayout>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

namespace tavro {
class AppLocalizations;
}

namespace tavro::ui {

class StyledLabel;
class TvChip;

// The sort orders of the discover and catalogue pages, in the order shown.
enum class DiscoverSort { Curated, Rating, Newest, Oldest, Az };
inline constexpr std::array<DiscoverSort, 5> discoverSorts{DiscoverSort::Curated, DiscoverSort::Rating,
                                                          DiscoverSort::Newest, DiscoverSort::Oldest,
                                                          DiscoverSort::Az};
QString label(DiscoverSort sort, const AppLocalizations &t);

// Items left to right, wrapping into runs; each item centred vertically in its run.
class FlowLayout : public QLayout {
 public:
  FlowLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
  ~FlowLayout() override;

  int runSpacing() const { return runSpacing_; }

  void addItem(QLayoutItem *item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem *itemAt(int index) const override;
  QLayoutItem *takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect &rect) override;

 private:
  int arrange(const QRect &rect, bool apply) const;
  std::vector<QLayoutItem *> items_;
  int runSpacing_;
};

class SortChips : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb selectedFill = 0x33F2C14E;

  SortChips(DiscoverSort current, std::function<void(DiscoverSort)> onChanged, QWidget *parent = nullptr);

  DiscoverSort current() const { return current_; }
  // The page's new choice (the chips mark it; nothing is reported).
  void setCurrent(DiscoverSort current);
  TvChip *chip(DiscoverSort sort) const;
  StyledLabel *label() const { return label_; }

 protected:
  bool event(QEvent *event) override;

 private:
  void refreshTexts();
  DiscoverSort current_;
  std::function<void(DiscoverSort)> onChanged_;
  StyledLabel *label_;
  std::array<TvChip *, 5> chips_{};
};

}  // namespace tavro::ui
