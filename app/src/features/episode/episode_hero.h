/*
 * Declares the widget at the top of an episode's page, which takes what it shows from a HeroState
 * and hands presses back through HeroActions. EpisodeScreen builds it once, then calls apply()
 * with a complete new state whenever its data, the busy flag or the language changes. The widget
 * has no HeroState member, so a change in the model reaches it only through another apply().
 */
#pragma once
// The header of an episode's page: backdrop, thumbnail card, the link back to
// the series, title, facts, actions and the overview.
#include <QString>
#include <QWidget>

#include "features/details/series_section.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "ui/focus/tv_control.h"

#include <functional>
#include <optional>

namespace tavro {

class AppLocalizations;

namespace details {
class ActionButton;
class WrapLayout;
}  // namespace details

namespace ui {
class ExpandableText;
class PageBackButton;
class QueuedArtwork;
class StyledLabel;
class TvButton;
}  // namespace ui

namespace episode {

inline constexpr int kHeroDecodeWidth = 1600;
inline constexpr int kCardDecodeWidth = 900;
// A 16:9 box: 300 * 9 / 16 = 168.75, rounded up to 169. LoadingView draws its placeholder block at
// the same 300 by 169, so change both together.
inline constexpr int kCardWidth = 300;
inline constexpr int kCardHeight = 169;

// A focusable link: a left chevron and one line of text.
class SeriesLink : public ui::TvControl {
  Q_OBJECT
 public:
  explicit SeriesLink(QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString text_;
};

// EpisodeScreen fills these with lambdas over its own methods; previous and next look the
// neighbour up at the moment of the press, not when the state was applied.
struct HeroActions {
  std::function<void()> back;
  std::function<void()> series;
  std::function<void()> play;
  std::function<void()> watched;
  std::function<void()> startOver;
  std::function<void()> dismiss;
  std::function<void()> previous;
  std::function<void()> next;
};

// A snapshot made afresh by EpisodeScreen::rebuild(). It holds copies, so a later load that
// replaces the screen's metadata and rows can't change it.
struct HeroState {
  QString type;  // the screen's
  QString id;    // the screen's
  MetaDetail meta;
  VideoEntry video;
  // Empty when no progress row exists for this video.
  std::optional<WatchProgress> row;
  bool released = true;
  bool panelBusy = false;
  bool inContinueWatching = false;
  // Worked out by previousOf(), which ignores release dates, while hasNext depends on the current
  // time through nextOf().
  bool hasPrevious = false;
  bool hasNext = false;
};

class EpisodeHero : public QWidget {
  Q_OBJECT
 public:
  EpisodeHero(HeroActions actions, details::EpisodeArtworkOps artwork, QWidget *parent = nullptr);

  void apply(const HeroState &state, const AppLocalizations &t);

  details::ActionButton *playButton() const { return play_; }
  details::ActionButton *watchedButton() const { return watched_; }
  details::ActionButton *startOverButton() const { return startOver_; }
  details::ActionButton *dismissButton() const { return dismiss_; }
  ui::TvButton *previousButton() const { return previous_; }
  ui::TvButton *nextButton() const { return next_; }
  SeriesLink *seriesLink() const { return link_; }
  QString titleText() const;
  QString factsText() const;
  // The backdrop's and the card's artwork (null when absent).
  ui::QueuedArtwork *backdrop() const { return backdrop_; }
  ui::QueuedArtwork *card() const { return cardArt_; }
  int backdropHeight() const;

  // Makes a parent layout ask heightForWidth() for the height that fits the width it gives.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  void setArtwork(const HeroState &state);
  void placeChildren();
  int topInset() const;

  HeroActions actions_;
  details::EpisodeArtworkOps artwork_;
  bool compact_ = false;
  QString backdropKey_;
  QString cardKey_;
  ui::QueuedArtwork *backdrop_ = nullptr;
  QWidget *shade_;
  QWidget *content_;
  QWidget *cardFrame_;
  QWidget *cardGap_;
  ui::QueuedArtwork *cardArt_ = nullptr;
  QWidget *cardBar_;
  SeriesLink *link_;
  QWidget *title_;
  ui::StyledLabel *facts_;
  details::ActionButton *play_;
  details::ActionButton *watched_;
  details::ActionButton *startOver_;
  details::ActionButton *dismiss_;
  ui::TvButton *previous_;
  ui::TvButton *next_;
  QWidget *overviewGap_;
  ui::ExpandableText *overview_;
  ui::PageBackButton *backButton_;
  qreal fraction_ = 0;
};

}  // namespace episode
}  // namespace tavro
