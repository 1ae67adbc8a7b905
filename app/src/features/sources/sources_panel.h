#pragma once
// The sources panel of a film's details page or an episode page: every
// add-on's streams for the request's video, each add-on's answer as its own
// section the moment it arrives, in the user's add-on order, ranked by release
// facts, direct links checked for life in the background.
//
//   PlayRequest request{...};
//   auto *panel = new SourcesPanel(request, {.autoPlay = autoplayQuery,
//                                            .onPlaybackReturn = [this] { reload(); },
//                                            .onBusyChanged = [this](bool busy) { setBusy(busy); }},
//                                  page);
//   panel->setRequest(rebuiltRequest);  // on every rebuild; never asks again
//
// The gathering itself (SourcesGathering) has no widgets; the rows, chips and
// latency dots here are thin views over it.
#include "playback/play_request.h"
#include "features/sources/sources_gathering.h"
#include "playback/play_args.h"
#include "model/playback_source.h"
#include "ui/focus/tv_control.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tavro {

namespace sources_ui {

// A small rounded label: outlined, or filled with a tint of its colour.
struct Chip {
  QString text;
  QRgb color = ui::palette::textSecondary;
  std::optional<ui::Icon> icon;
  bool filled = false;

  QSizeF size() const;
  void paint(QPainter &painter, const QPointF &topLeft) const;
  static const QFont &font();
};

// The chips of a row's second line, in their order.
QList<Chip> chipsFor(const ReleaseInfo &facts, bool offline, const QString &cachedText, const QString &offlineText);

// A chip as a widget (the bridged badge, with its tooltip).
class ChipLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ChipLabel(Chip chip, QWidget *parent = nullptr);
  const Chip &chip() const { return chip_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Chip chip_;
};

// An 8-pixel dot coloured by a response time, with "{ms} ms" as its tooltip.
class LatencyDot : public QWidget {
  Q_OBJECT
 public:
  explicit LatencyDot(qint64 ms, QWidget *parent = nullptr);
  qint64 ms() const { return ms_; }
  QColor color() const;
  static QColor colorFor(qint64 ms);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  qint64 ms_;
};

struct SourceRowConfig {
  StreamEntry entry;
  ReleaseInfo facts;
  // True alive, false offline, none not probed (or pending).
  std::optional<bool> alive;
  quint64 id = 0;
  // Absent when the stream cannot be played.
  std::function<void()> onPlay;
  // Only for http and https addresses.
  std::function<void()> onDownload;
  std::function<void()> onPlayOn;
  // Rows that cannot be played: open (when the entry has an external address) and copy.
  std::function<void()> onOpen;
  std::function<void()> onCopy;
};

// One stream: leading icon, clean title, fact chips; trailing actions while
// hovered or focused; activation plays.
class SourceRow : public ui::TvControl {
  Q_OBJECT
 public:
  static constexpr int rowHeight = 64;
  static constexpr qreal offlineOpacity = 0.45;

  explicit SourceRow(SourceRowConfig config, QWidget *parent = nullptr);

  const SourceRowConfig &config() const { return config_; }
  quint64 id() const { return config_.id; }
  bool isPlayable() const { return bool(config_.onPlay); }
  bool isOffline() const { return config_.alive == false; }
  QList<Chip> chips() const;
  ui::Icon leadingIcon() const;
  // The trailing buttons now present (download, play on, open, copy), by their tooltips.
  QList<ui::TvControl *> actionButtons() const;
  // Focus on the row or on one of its buttons.
  bool hasFocusWithin() const;
  void refreshTexts();
  QSize sizeHint() const override;

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void updateTrailing();
  void layoutButtons();
  ui::TvControl *makeButton(ui::Icon icon, const std::function<void()> &action);

  SourceRowConfig config_;
  QPointer<ui::TvControl> download_;
  QPointer<ui::TvControl> playOn_;
  QPointer<ui::TvControl> open_;
  QPointer<ui::TvControl> copy_;
  bool trailingShown_ = false;
};

// The "Finding peers…" dialog's content; Cancel runs `cancel`.
QWidget *buildResolvingDialog(const AppLocalizations &t, std::function<void()> cancel);

class GroupSection;
class EmptyState;

}  // namespace sources_ui

class SourcesPanel : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    // Only for the start log line.
    bool inSheet = false;
    // Plays by itself at the first arrival that brings an eligible stream.
    bool autoPlay = false;
    // After a player route opened from this panel has returned.
    std::function<void()> onPlaybackReturn;
    // On every change of the busy state, and once after the first frame.
    std::function<void(bool busy)> onBusyChanged;
  };

  SourcesPanel(PlayRequest request, Options options, QWidget *parent = nullptr);
  // Tests pass their own core functions.
  SourcesPanel(PlayRequest request, Options options, SourcesOps ops, QWidget *parent = nullptr);
  ~SourcesPanel() override;

  // The page's rebuilt request: kept for playing, never asked for again.
  void setRequest(PlayRequest request);
  const PlayRequest &request() const { return request_; }
  bool resolutionDone() const { return gathering_->resolutionDone(); }
  SourcesGathering &gathering() const { return *gathering_; }

  // Asks the panel to play now: true when a playback started, is being prepared
  // or starts once the resume decision can be taken; false when nothing
  // eligible exists yet or the user must choose (the page then shows the list).
  bool playBest(bool fromStart = false);
  // A request waits, or a playback is prepared and its player not pushed yet.
  bool busy() const { return requested_ || (preparing_ && !playerShown_); }
  bool isPreparing() const { return preparing_; }
  bool awaitsChoice() const { return awaitingChoice_; }
  bool rememberedLoaded() const { return rememberedLoaded_; }

  // The first row of the first section (the panel's first-row focus), or null.
  QWidget *firstRow() const;
  // The rows shown now, in order.
  QList<sources_ui::SourceRow *> rows() const;
  bool showsEmptyState() const;
  bool showsChoiceBanner() const;

 protected:
  bool event(QEvent *event) override;

 private:
  void refresh();
  void rebuildTexts();
  sources_ui::SourceRowConfig rowConfig(int group, int row) const;
  // The place of the stream with this row id, if it is still shown.
  std::optional<SourceRef> refOf(quint64 id) const;
  void playRow(quint64 id);
  void downloadRow(quint64 id);
  void playOnRow(quint64 id);
  void copyRow(const StreamEntry &entry);

  // Playing.
  Future<void> loadRememberedSource();
  bool tryRequestedPlayback();
  void afterArrival();
  void reportBusy(bool force = false);
  std::optional<double> resumeAtInUse() const;
  void startCandidate(const StreamGroup &group, const StreamEntry &entry, const QString &mode);
  bool beginPlayback();
  void endPlayback();
  void setAwaitingChoice(bool awaiting);
  static bool mounted(const QPointer<SourcesPanel> &panel);
  static Future<void> playDirect(QPointer<SourcesPanel> panel, StreamGroup group, StreamEntry entry);
  static Future<void> playTorrent(QPointer<SourcesPanel> panel, StreamGroup group, StreamEntry entry);
  static Future<void> pushPlayer(QPointer<SourcesPanel> panel, PlayArgs args);
  PlayArgs playArgsFor(const StreamGroup &group, const StreamEntry &entry,
                              const PreparedPlaybackSource &prepared) const;
  static Future<void> downloadStream(QPointer<SourcesPanel> panel, StreamEntry entry);
  static Future<void> sendToDevice(QPointer<SourcesPanel> panel, StreamEntry entry);

  PlayRequest request_;
  Options options_;
  SourcesGathering *gathering_;
  QVBoxLayout *layout_;
  QLabel *banner_;
  sources_ui::EmptyState *empty_;
  QList<sources_ui::GroupSection *> sections_;
  SourcesOps ops_;
  bool forceTexts_ = false;
  bool disposing_ = false;

  // Playing state.
  bool fromStart_ = false;
  bool requested_ = false;
  bool started_ = false;
  bool preparing_ = false;
  bool playerShown_ = false;
  bool awaitingChoice_ = false;
  bool rememberedLoaded_ = false;
  std::optional<PlaybackSource> remembered_;
  std::optional<bool> lastBusy_;
  std::function<void()> cancelHook_;

  friend class sources_ui::GroupSection;
};

}  // namespace tavro
