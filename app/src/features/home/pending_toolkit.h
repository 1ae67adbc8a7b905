#pragma once
// TEMPORARY: stand-ins until the toolkit's shelf, hero and skeleton widgets land.
#include "model/models_meta.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace tavro {
class LibraryService;
}

namespace tavro::ui {

using ShelfItemBuilder = std::function<QWidget *(QWidget *context, int index)>;
struct RowShelfConfig {
  QString title{};
  std::optional<QString> trailing{};
  std::function<void()> onSeeAll{};
  std::function<void()> onHide{};
  int itemCount = 0;
  qreal itemWidth = 152;
  qreal height = 0;
  ShelfItemBuilder itemBuilder{};
};
class SeeAllCard : public TvControl {
 public:
  SeeAllCard(std::function<void()> tap, QWidget *parent) : TvControl(parent) {
    connect(this, &TvControl::activated, this, [tap] { tap(); });
  }
};
class RowShelf : public QWidget {
 public:
  static constexpr int rowTop = 12;
  explicit RowShelf(RowShelfConfig config, QWidget *parent = nullptr) : QWidget(parent), config_(std::move(config)) {
    setFixedHeight(int(config_.height) + rowTop + 40);
    for (int i = 0; i < config_.itemCount; ++i) {
      QWidget *w = config_.itemBuilder ? config_.itemBuilder(this, i) : nullptr;
      if (w) {
        w->setParent(this);
        w->move(int(i * (config_.itemWidth + 16)) + 32, 40 + rowTop);
        w->show();
      }
      entries_.push_back(w);
    }
    if (config_.onSeeAll) {
      seeAll_ = new SeeAllCard(config_.onSeeAll, this);
      entries_.push_back(seeAll_);
    }
  }
  const RowShelfConfig &config() const { return config_; }
  QWidget *entry(int i) const { return entries_.at(std::size_t(i)); }
  int entryCount() const { return int(entries_.size()); }
  SeeAllCard *seeAllCard() const { return seeAll_; }

 private:
  RowShelfConfig config_;
  std::vector<QPointer<QWidget>> entries_;
  SeeAllCard *seeAll_ = nullptr;
};
class EntranceReveal : public QWidget {
 public:
  EntranceReveal(QWidget *child, const QString &id, QSet<QString> &revealed, int, QWidget *parent = nullptr)
      : QWidget(parent) {
    revealed.insert(id);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
  }
};
class HeroBanner : public QWidget {
 public:
  HeroBanner(const MetaPreview &, std::function<void()> open, LibraryService *, QWidget *parent = nullptr)
      : QWidget(parent) {
    setMinimumHeight(430);
    watch_ = new TvButton(TvButton::Kind::Filled, QStringLiteral("Watch"), std::nullopt, this);
    watch_->setGeometry(40, 300, 120, 40);
    connect(watch_, &TvControl::activated, this, [open] { open(); });
  }
  QWidget *watchButton() const { return watch_; }
  QSize sizeHint() const override { return QSize(800, 430); }

 private:
  TvButton *watch_;
};
class BrowseLoadingIndicator : public QWidget {
 public:
  BrowseLoadingIndicator(bool, QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(40); }
};
class HeroSkeleton : public QWidget {
 public:
  explicit HeroSkeleton(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(430); }
};
class ShelfSkeleton : public QWidget {
 public:
  explicit ShelfSkeleton(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(300); }
};

}  // namespace tavro::ui
