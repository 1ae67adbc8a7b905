#pragma once
// The seasons and episodes of a series' page: the section head with its
// season and range chips, and the list of episode tiles, built only near the
// viewport.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "features/details/details_logic.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "ui/focus/tv_control.h"

#include <functional>
#include <optional>
#include <vector>

namespace tavro {

class AppLocalizations;

namespace ui {
class ChipRail;
class QueuedArtwork;
class ScrollView;
class StyledLabel;
class TvButton;
}  // namespace ui

namespace details {

inline constexpr int kThumbWidth = 150;
inline constexpr int kThumbHeight = 84;
inline constexpr int kThumbDecodeWidth = 480;
inline constexpr qreal kUnreleasedOpacity = 0.45;
inline constexpr qreal kWatchedOpacity = 0.62;
inline constexpr int kRevealMs = 220;

// The core's episode artwork lookups (media type, meta id, video id).
struct EpisodeArtworkOps {
  using Lookup = std::function<Future<std::optional<QString>>(const QString &type, const QString &metaId,
                                                              const QString &videoId)>;
  Lookup cachedEpisodeArtwork;
  Lookup episodeArtwork;

  static EpisodeArtworkOps core();
};

// What one tile shows.
struct EpisodeTileData {
  QString type;    // the screen's media type
  QString metaId;  // the screen's id
  VideoEntry video;
  std::optional<WatchProgress> progress;
  bool released = true;
  bool isNext = false;
};

// A season or range chip: filled when selected, framed while focused.
class SeasonChip : public ui::TvControl {
  Q_OBJECT
 public:
  SeasonChip(const QString &label, bool selected, qreal height, QWidget *parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString &text);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  QString text_;
  bool selected_;
  qreal height_;
};

// One episode: thumbnail, number and name, date, watched toggle and overview.
// The focusable body covers all but the toggle, which sits beside it, so the
// arrows reach both.
class EpisodeTile : public QWidget {
  Q_OBJECT
 public:
  EpisodeTile(EpisodeTileData data, const EpisodeArtworkOps &ops, QWidget *parent = nullptr);

  void setData(EpisodeTileData data, const AppLocalizations &t);
  void retranslate(const AppLocalizations &t);
  const EpisodeTileData &data() const { return data_; }
  bool isWatched() const { return data_.progress && data_.progress->watched; }
  // The opacity the content is drawn at.
  qreal contentOpacity() const;
  // The focusable part: its activation opens the episode.
  ui::TvControl *body() const { return body_; }
  void activate();
  bool isHovered() const;
  // The thumbnail's artwork, or null without a thumbnail.
  ui::QueuedArtwork *artwork() const { return art_; }
  ui::TvButton *watchedButton() const { return watched_; }
  QString titleText() const;
  QString dateText() const;
  // Shows the progress bar: above 0 and not watched.
  bool showsProgress() const;

 signals:
  void openRequested();
  void toggleWatched();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void applyTexts(const AppLocalizations &t);
  void place();

  EpisodeTileData data_;
  ui::TvControl *body_;
  QWidget *content_;
  ui::QueuedArtwork *art_ = nullptr;
  QWidget *thumbFill_ = nullptr;
  QWidget *overlay_ = nullptr;
  ui::StyledLabel *title_;
  ui::StyledLabel *date_;
  ui::TvButton *watched_;
  ui::StyledLabel *overview_;
};

// The tiles of one range at a fixed extent; a tile is a widget only while it
// lies within a screen of the viewport.
class EpisodeList : public QWidget {
  Q_OBJECT
 public:
  explicit EpisodeList(EpisodeArtworkOps ops, QWidget *parent = nullptr);

  // Same videos in the same order keep their tiles (and focus); others start anew.
  void setEpisodes(QList<EpisodeTileData> rows, const AppLocalizations &t);
  void retranslate(const AppLocalizations &t);
  qsizetype rowCount() const { return rows_.size(); }
  // The tiles built now, by row.
  QList<EpisodeTile *> builtTiles() const;
  EpisodeTile *tileFor(const QString &videoId) const;
  // Builds the rows near the viewport and drops the others.
  void updateWindow();

  QSize sizeHint() const override;

 signals:
  void open(const VideoEntry &video);
  void toggleWatched(const VideoEntry &video, bool watched);

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void moveEvent(QMoveEvent *event) override;

 private:
  EpisodeTile *build(qsizetype row);
  void attachScroll();

  EpisodeArtworkOps ops_;
  QList<EpisodeTileData> rows_;
  std::vector<QPointer<EpisodeTile>> tiles_;
  QPointer<ui::ScrollView> scroll_;
  const AppLocalizations *texts_ = nullptr;
};

struct SeriesSectionState {
  MetaDetail meta;
  QString type;  // the screen's
  QString id;    // the screen's
  std::optional<qint64> season;
  qint64 rangeStart = 0;
  QString nextId;
};

// The section head (heading, season actions, season and range rails) and the list.
class SeriesSection : public QWidget {
  Q_OBJECT
 public:
  explicit SeriesSection(EpisodeArtworkOps ops, QWidget *parent = nullptr);

  void apply(const SeriesSectionState &state, const ProgressMap &progress, const AppLocalizations &t);
  void setMargin(int margin);

  ui::ChipRail *seasonRail() const { return seasonRail_; }
  // Null while the season has 100 episodes or fewer.
  ui::ChipRail *rangeRail() const { return rangeRail_; }
  ui::TvButton *actionsButton() const { return actions_; }
  EpisodeList *list() const { return list_; }
  // The next episode's tile when it is built.
  EpisodeTile *nextTile() const;

 signals:
  void seasonActions();
  void selectSeason(qint64 season);
  void selectRange(qint64 start);
  void open(const VideoEntry &video);
  void toggleWatched(const VideoEntry &video, bool watched);

 private:
  void rebuildSeasons(const QList<qint64> &seasons, std::optional<qint64> selected, const AppLocalizations &t);
  void rebuildRanges(const QList<VideoEntry> &episodes, qint64 rangeStart);

  ui::StyledLabel *heading_;
  ui::TvButton *actions_;
  ui::ChipRail *seasonRail_;
  QWidget *rangeHolder_;
  ui::ChipRail *rangeRail_ = nullptr;
  EpisodeList *list_;
  QList<qint64> seasons_;
  QStringList seasonLabels_;
  QStringList rangeLabels_;
  QString nextId_;
};

}  // namespace details
}  // namespace tavro
