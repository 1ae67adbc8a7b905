#pragma once
// The page at "/diagnostics": the torrent engine's figures, add-on health and
// the newest log lines, refreshed every 2 seconds; copies and saves a redacted
// report, opens the log folder, clears the log and switches verbose logging.
// A refresh applies each of its three answers on its own, and a tick that
// finds the last refresh still running is skipped.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "async/future.h"
#include "model/models_json.h"
#include "ui/artwork/scheduler.h"
#include "ui/router/router.h"

#include <array>
#include <functional>
#include <optional>

class QDBusConnection;
class QGridLayout;
class QListView;
class QStringListModel;
class QUrl;

namespace tavro {

class AddonsService;
class SettingsService;

namespace ui {
class PageBackButton;
class ScrollView;
class StyledLabel;
class TvButton;
class TvChip;
}  // namespace ui

struct DiagnosticsOps {
  std::function<Future<QStringList>(int count)> recent;
  std::function<Future<json::Json>()> torrentSessionInfo;
  std::function<Future<json::Json>()> tracePaths;
  std::function<Future<void>()> traceClear;
  // Not awaited.
  std::function<void(bool on)> traceSetVerbose;
  SettingsService *settings = nullptr;
  AddonsService *addons = nullptr;
  // Puts plain text on the clipboard; false when that failed.
  std::function<bool(const QString &text)> copyText;
  std::function<void(const QString &folder)> openFolder;
  std::function<QString()> osLine;
  std::function<void()> back;
  ui::Scheduler *scheduler = nullptr;

  static DiagnosticsOps core();
};

// The file manager's ShowFolders call for `folder` on `bus`; without the bus or
// the service (or on an error reply) `open` gets the folder's file address.
void showFolderOn(const QDBusConnection &bus, const QString &folder, std::function<bool(const QUrl &)> open);

class DiagnosticsScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int refreshMs = 2000;
  static constexpr int timelineCount = 300;

  explicit DiagnosticsScreen(DiagnosticsOps ops = DiagnosticsOps::core(), QWidget *parent = nullptr);
  ~DiagnosticsScreen() override;

  static QWidget *fromRoute(const ui::RouteArgs &args);

  // The report as it would be copied now.
  QString report() const;
  bool loading() const { return pendingParts_ > 0; }
  bool verbose() const { return verbose_; }
  const QStringList &lines() const { return lines_; }
  const json::Json &engine() const { return engine_; }
  const json::Json &paths() const { return paths_; }

  QStringListModel *timelineModel() const { return model_; }
  QListView *timeline() const { return timeline_; }
  ui::StyledLabel *traceFileLabel() const { return fileLabel_; }
  QWidget *engineCard() const { return engineCard_; }
  QWidget *addonsCard() const { return addonsCard_; }
  ui::TvButton *copyButton() const { return copy_; }
  ui::TvButton *saveButton() const { return save_; }
  ui::TvButton *openFolderButton() const { return openFolder_; }
  ui::TvButton *clearButton() const { return clear_; }
  ui::TvChip *verboseChip() const { return verboseChip_; }
  // The label and value texts of the engine card, in order.
  QList<QPair<QString, QString>> engineTexts() const;
  QList<QPair<QString, QString>> addonTexts() const;

  Future<void> load();
  void copyReport();
  // Completes when the report is written (or the failure was logged).
  Future<void> saveReportNow();
  void openLogFolder();
  Future<void> clearLog();
  void setVerbose(bool on);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  enum Part { Timeline, Engine, Paths, PartCount };
  Future<void> loadPart(Part part, quint64 generation);
  void noteFailure(Part part, std::exception_ptr error);
  void tick();
  void applyLines(QStringList lines);
  void applyEngine();
  void applyAddons();
  void applyPaths();
  void retranslate();
  void applyMargins();

  DiagnosticsOps ops_;
  QStringList lines_;
  QHash<QString, QString> shownLines_;
  json::Json engine_ = json::Json::object();
  json::Json paths_ = json::Json::object();
  bool verbose_ = false;
  int pendingParts_ = 0;
  bool reloadQueued_ = false;
  quint64 generation_ = 0;
  std::array<std::optional<QString>, PartCount> lastFailure_;
  ui::Scheduler::Token timer_ = 0;

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  ui::PageBackButton *back_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  ui::TvButton *copy_ = nullptr;
  ui::TvButton *save_ = nullptr;
  ui::TvButton *openFolder_ = nullptr;
  ui::TvButton *clear_ = nullptr;
  ui::TvChip *verboseChip_ = nullptr;
  ui::StyledLabel *engineTitle_ = nullptr;
  QWidget *engineCard_ = nullptr;
  QGridLayout *engineGrid_ = nullptr;
  ui::StyledLabel *addonsTitle_ = nullptr;
  QWidget *addonsCard_ = nullptr;
  QGridLayout *addonsGrid_ = nullptr;
  ui::StyledLabel *timelineTitle_ = nullptr;
  ui::StyledLabel *fileLabel_ = nullptr;
  QListView *timeline_ = nullptr;
  QStringListModel *model_ = nullptr;
};

}  // namespace tavro
