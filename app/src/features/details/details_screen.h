#pragma once
// The page of one title: loads its metadata in a fast form and then in full,
// shows a header with artwork, facts, people and actions, and below it the
// sources panel (films, and series without videos) or the seasons section.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "features/details/details_logic.h"
#include "features/details/series_section.h"
#include "features/sources/sources_gathering.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "model/models_stream.h"
#include "ui/router/router.h"

#include <exception>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace tavro::ui {
class ScrollView;
class TvPageFocusGuard;
}  // namespace tavro::ui

namespace tavro {

class SourcesPanel;

namespace details {
class DetailsHeader;
class PageStates;
}  // namespace details

// The core functions the page calls itself (the library's go through its service).
struct DetailsOps {
  std::function<Future<MetaDetail>(const QString &type, const QString &id, bool full)> getMeta;
  std::function<Future<QList<WatchProgress>>(const QString &metaId)> metaProgress;
  std::function<Future<bool>(const QString &id, const QString &type)> libraryContains;
  std::function<Future<void>(const QString &videoId, bool watched)> setWatched;
  std::function<Future<TrailerStream>(const QString &trailerUrl)> trailerStream;
  // The episode tiles' artwork lookups.
  details::EpisodeArtworkOps episodeArtwork;
  // The sources panel's functions; none gives the panel its own.
  std::optional<SourcesOps> sources;

  static DetailsOps core();
};

class DetailsScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kScrollToSourcesMs = 420;

  DetailsScreen(QString type, QString id, std::optional<qint64> season, QWidget *parent = nullptr);
  DetailsScreen(QString type, QString id, std::optional<qint64> season, DetailsOps ops, QWidget *parent = nullptr);
  ~DetailsScreen() override;

  // The route table's factory for "/details/:type/:id".
  static QWidget *fromRoute(const ui::RouteArgs &args);

  const QString &type() const { return type_; }
  const QString &id() const { return id_; }
  const std::optional<MetaDetail> &meta() const { return meta_; }
  // The localized text of the last failed load, while the error view shows.
  std::optional<QString> errorText() const;
  const details::ProgressMap &progress() const { return progress_; }
  bool inLibrary() const { return inLibrary_; }
  std::optional<qint64> season() const { return season_; }
  qint64 rangeStart() const { return rangeStart_; }
  std::optional<QColor> ambient() const { return ambient_; }
  bool trailerBusy() const { return trailerBusy_; }
  bool panelBusy() const { return panelBusy_; }
  // True while the content (not the loading or the error view) shows.
  bool showsContent() const;

  // The section that holds the sources panel; shown for films and for series
  // without videos.
  QWidget *sourcesSection() const { return sourcesSection_; }
  SourcesPanel *sourcesPanel() const;
  ui::ScrollView *scrollView() const { return scroll_; }
  details::SeriesSection *seriesSection() const { return seriesSection_; }
  details::DetailsHeader *header() const { return header_; }

  // The sources panel's callbacks.
  void setPanelBusy(bool busy);
  void onPlaybackReturn();

 protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  // The page margin follows the width: compact below its breakpoint.
  void applyMargins();
  Future<void> load();
  Future<void> loadAmbient(MetaDetail meta);
  void rebuild();
  void updatePanel(const MetaDetail &meta);
  void relandFocus(const QString &reason);
  std::optional<VideoEntry> nextVideo() const;
  const WatchProgress *filmRow() const;
  std::optional<WatchProgress> continueWatchingRow() const;

  void playPressed();
  void playMovie(bool fromStart);
  void playSeries(const std::optional<VideoEntry> &next);
  void openEpisode(const VideoEntry &video, bool autoPlay);
  void selectSeason(qint64 season);
  Future<void> showSeasonActions();
  Future<void> markSeason(MetaDetail meta, qint64 season, bool watched);
  Future<void> toggleEpisodeWatched(VideoEntry video, bool watched);
  // The next episode's tile when it is built, else Play.
  QWidget *preferredFocus() const;
  Future<void> markFilmWatched();
  Future<void> markSeriesWatched();
  Future<void> dismissFromContinueWatching();
  Future<void> toggleLibrary();
  Future<void> playTrailer(MetaDetail meta);
  void openCatalog(const QString &address, const QString &genre);
  void searchPerson(const QString &name);
  void back();
  void retry();
  QString mediaTypeOf(const MetaDetail &meta) const;

  const DetailsOps ops_;
  const QString type_;
  const QString id_;
  const std::optional<qint64> linkSeason_;

  std::optional<MetaDetail> meta_;
  std::exception_ptr error_;
  details::ProgressMap progress_;
  bool inLibrary_ = false;
  bool panelBusy_ = false;
  std::optional<QColor> ambient_;
  std::optional<qint64> season_;
  qint64 rangeStart_ = 0;
  bool trailerBusy_ = false;
  // An episode page pushed from here is open; its pop reloads this page.
  bool episodeOpen_ = false;

  ui::TvPageFocusGuard *guard_ = nullptr;
  details::PageStates *states_ = nullptr;
  ui::ScrollView *scroll_ = nullptr;
  details::DetailsHeader *header_ = nullptr;
  QWidget *sourcesSection_ = nullptr;
  QPointer<SourcesPanel> panel_;
  details::SeriesSection *seriesSection_ = nullptr;
};

}  // namespace tavro
