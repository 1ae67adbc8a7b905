#pragma once
// The page of one episode: loads the title in a fast form and then in full,
// shows the episode's header and below it the sources panel that plays it, by
// itself when the route asks for autoplay.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "features/details/details_logic.h"
#include "features/details/series_section.h"
#include "features/sources/sources_gathering.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "ui/router/router.h"

#include <exception>
#include <functional>
#include <optional>

namespace tavro::ui {
class ScrollView;
class StyledLabel;
class TvPageFocusGuard;
}  // namespace tavro::ui

namespace tavro {

class SourcesPanel;

namespace details {
class PageStates;
}

namespace episode {
class EpisodeHero;
}

struct EpisodeOps {
  std::function<Future<MetaDetail>(const QString &type, const QString &id, bool full)> getMeta;
  std::function<Future<QList<WatchProgress>>(const QString &metaId)> metaProgress;
  details::EpisodeArtworkOps artwork;
  // The sources panel's functions; none gives the panel its own.
  std::optional<SourcesOps> sources;

  static EpisodeOps core();
};

class EpisodeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kScrollToSourcesMs = 420;

  EpisodeScreen(QString type, QString id, QString vid, bool autoplay, QWidget *parent = nullptr);
  EpisodeScreen(QString type, QString id, QString vid, bool autoplay, EpisodeOps ops, QWidget *parent = nullptr);
  ~EpisodeScreen() override;

  // The route table's factory for "/details/:type/:id/episode/:vid".
  static QWidget *fromRoute(const ui::RouteArgs &args);

  const QString &type() const { return type_; }
  const QString &id() const { return id_; }
  const QString &vid() const { return vid_; }
  bool autoplay() const { return autoplay_; }
  const std::optional<MetaDetail> &meta() const { return meta_; }
  const std::optional<VideoEntry> &video() const { return video_; }
  const details::ProgressMap &progress() const { return progress_; }
  bool panelBusy() const { return panelBusy_; }
  // The error view's text, while it shows.
  std::optional<QString> errorText() const;
  bool showsContent() const;
  bool showsError() const;

  episode::EpisodeHero *hero() const { return hero_; }
  SourcesPanel *sourcesPanel() const;
  ui::ScrollView *scrollView() const { return scroll_; }
  QWidget *errorView() const;

  // The sources panel's callbacks.
  void setPanelBusy(bool busy);
  void onPlaybackReturn();

 protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  Future<void> load();
  void rebuild();
  void updatePanel();
  void applyMargins();
  void relandFocus(const QString &reason);
  const WatchProgress *row() const;
  bool inContinueWatching(const QString &videoId) const;

  void play(bool fromStart);
  Future<void> toggleWatched();
  Future<void> dismiss();
  void go(const VideoEntry &target);
  void openSeries();
  void back();

  const EpisodeOps ops_;
  const QString type_;
  const QString id_;
  const QString vid_;
  const bool autoplay_;

  std::optional<MetaDetail> meta_;
  std::optional<VideoEntry> video_;
  details::ProgressMap progress_;
  std::exception_ptr error_;
  // The video is in neither form of the metadata.
  bool missing_ = false;
  bool panelBusy_;

  ui::TvPageFocusGuard *guard_ = nullptr;
  details::PageStates *states_ = nullptr;
  ui::ScrollView *scroll_ = nullptr;
  episode::EpisodeHero *hero_ = nullptr;
  QWidget *sourcesSection_ = nullptr;
  ui::StyledLabel *sourcesHeading_ = nullptr;
  QPointer<SourcesPanel> panel_;
};

}  // namespace tavro
