#pragma once
// The page at "/settings": one scrolling column of nine titled cards in a fixed
// order. Every lasting setting lives in the core's store or in the app-wide
// services; the page keeps only what is being edited. The blocks of other areas
// (sync, remote, Trakt, language fields, home shelves, storage, update) plug
// into named slots; an empty slot shows nothing.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "features/settings/settings_blocks.h"
#include "model/models_addon.h"
#include "ui/router/router.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace tavro {

class AddonsService;
class BoardService;
class SettingsService;

namespace ui {
class ScrollView;
class StyledLabel;
class TvButton;
class TvKeyboardHost;
}  // namespace ui

class SettingsScreen;

enum class SettingsSlot { Sync, Remote, Trakt, AudioLanguages, SubtitleLanguages, HomeShelves, Storage, Update };

// Builds the block that fills a slot; null leaves the slot empty.
using SettingsBlock = std::function<QWidget *(SettingsScreen &screen)>;

// One open-source notice: the package names and its text, read when shown.
struct SettingsLicence {
  QString title;
  std::function<QString()> text;
};

// What the page reaches outside itself; core() binds the running client's.
struct SettingsScreenOps {
  settings::SettingGet settingsGet;
  settings::SettingSet settingsSet;
  SettingsService *settings = nullptr;
  AddonsService *addons = nullptr;
  BoardService *board = nullptr;
  std::function<void(const QString &location)> push;
  // Puts plain text on the clipboard; false when that failed.
  std::function<bool(const QString &text)> copyText;
  std::function<QString()> hostName;
  std::function<QString()> version;
  std::function<bool()> storePackage;
  std::function<std::vector<SettingsLicence>()> licences;
  std::map<SettingsSlot, SettingsBlock> blocks;

  static SettingsScreenOps core();
};

class SettingsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsScreen(SettingsScreenOps ops = SettingsScreenOps::core(), QWidget *parent = nullptr);
  ~SettingsScreen() override;

  static QWidget *fromRoute(const ui::RouteArgs &args);

  // The name this device offers as a remote-control host.
  QString remoteDeviceName() const;
  const SettingsScreenOps &ops() const { return ops_; }
  // The holder of a slot's block (hidden while empty).
  QWidget *slot(SettingsSlot slot) const;

  ui::StyledLabel *pageTitle() const { return title_; }
  ui::ScrollView *scrollView() const { return scroll_; }
  std::vector<settings::Section *> sections() const { return sections_; }
  const std::vector<settings::ChoiceChip *> &languageChips() const { return chips_; }
  settings::QuietTile *tmdbTile() const { return tmdbTile_; }
  QLineEdit *tmdbField() const { return tmdbField_; }
  ui::TvButton *tmdbSaveButton() const { return tmdbSave_; }
  settings::CoreSwitchTile *animeBridgeTile() const { return animeBridge_; }
  settings::SwitchRow *reduceEffectsRow() const { return reduceEffects_; }
  settings::SwitchRow *frameOverlayRow() const { return frameOverlay_; }
  settings::ValueRow *coldStartRow() const { return coldStart_; }
  settings::ValueRow *boardPaintRow() const { return boardPaint_; }
  settings::ValueRow *ttffRow() const { return ttff_; }
  ui::StyledLabel *versionRow() const { return versionRow_; }
  ui::TvButton *copyDiagnosticsButton() const { return copyButton_; }
  ui::TvButton *diagnosticsButton() const { return diagnosticsButton_; }
  ui::TvButton *licencesButton() const { return licencesButton_; }

  // The actions behind the page's buttons; their failures are the caller's.
  Future<void> saveTmdbKey();
  Future<void> copyDiagnostics();
  void openLicences();

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QWidget *buildLanguage();
  QWidget *buildTmdb();
  void buildPerformance(settings::Section *section);
  void buildAbout(settings::Section *section);
  // Adds the slot's holder to the section, with its block if the ops have one.
  bool fillSlot(SettingsSlot slot, settings::Section *section, bool dividerBefore);
  settings::Section *addSection(QVBoxLayout *column);

  // Shows the services' state in the existing widgets.
  void refresh();
  void retranslate();
  void readPerformance();
  Future<void> readPerfKey(QString key, settings::ValueRow *row, quint64 generation);
  Future<void> readTmdbKey();
  void takeFocus();
  void focusFirst();
  void applyMargins();

  SettingsScreenOps ops_;
  QString version_;
  QString textsLocale_;
  bool tmdbEdited_ = false;
  bool focusTaken_ = false;
  quint64 perfGeneration_ = 0;

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  std::vector<settings::Section *> sections_;
  std::map<SettingsSlot, QWidget *> slots_;
  std::vector<settings::ChoiceChip *> chips_;
  settings::QuietTile *tmdbTile_ = nullptr;
  ui::StyledLabel *tmdbBody_ = nullptr;
  QLineEdit *tmdbField_ = nullptr;
  ui::TvButton *tmdbSave_ = nullptr;
  settings::CoreSwitchTile *animeBridge_ = nullptr;
  settings::SwitchRow *reduceEffects_ = nullptr;
  settings::SwitchRow *frameOverlay_ = nullptr;
  settings::ValueRow *coldStart_ = nullptr;
  settings::ValueRow *boardPaint_ = nullptr;
  settings::ValueRow *ttff_ = nullptr;
  ui::StyledLabel *versionRow_ = nullptr;
  ui::TvButton *copyButton_ = nullptr;
  ui::TvButton *diagnosticsButton_ = nullptr;
  ui::TvButton *licencesButton_ = nullptr;
};

// The text "Copy diagnostics" puts on the clipboard. `stored` holds the three
// performance values in the order of the keys (none: missing or unreadable).
QString diagnosticsText(const QString &version, const QString &osLine,
                        const std::vector<std::optional<QString>> &stored, const QList<AddonView> &addons);

}  // namespace tavro
