/*
 * Builds the page's widgets once, then refills them from three asynchronous answers: log lines,
 * engine figures and log paths. The constructor starts the first load and a timer that tick() arms
 * again each time; load() starts one loadPart() per answer, which stores its result in a member
 * and redraws its own section. pendingParts_ counts the parts still running and holds back
 * overlapping loads, while generation_ ties each answer to the load that asked for it. Copying and
 * saving build the report from those stored members, so they reflect the last refresh instead of
 * asking the core again. The core, clipboard, file manager and scheduler are reached through
 * DiagnosticsOps, which core() fills in.
 */
#include "features/diagnostics/diagnostics_screen.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app_localizations.h"
#include "async/guard.h"
#include "async/worker.h"
#include "bridge/core_lib.h"
#include "features/diagnostics/diagnostics_report.h"
#include "features/settings/settings_blocks.h"
#include "features/settings_remote/remote_widgets.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "spine/startup_recovery.h"
#include "trace/trace.h"
#include "ui/scroll/page_column.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/surface_card.h"

#include <chrono>

namespace tavro {

namespace {

using ui::argb;

const QString kTag = QStringLiteral("diagnostics");
constexpr const char *kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char *kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager that has not replied within 5 seconds makes the pending call finish with an
// error, which runs the fallback in showFolderOn().
constexpr int kCallTimeoutMs = 5000;

// An exception_ptr can only be read by rethrowing and catching it. The pointer must not be null;
// the callers here pass current_exception() from inside a catch block.
QString errorMessage(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Colours a timeline line by its level.
class LineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    // Has to come first: the base class fills option->text from the model, and the level is read
    // from that text.
    QStyledItemDelegate::initStyleOption(option, index);
    QRgb color = ui::palette::textSecondary;
    switch (diagnostics::lineTone(option->text)) {
      case diagnostics::LineTone::Error: color = ui::palette::error; break;
      case diagnostics::LineTone::Warn: color = remote::warnAmber; break;
      case diagnostics::LineTone::Plain: break;
    }
    option->palette.setColor(QPalette::Text, argb(color));
    // A selected row is painted with HighlightedText, so it needs the same colour or the selection
    // would hide the line's level.
    option->palette.setColor(QPalette::HighlightedText, argb(color));
  }
};

// Values the user may select and copy: plain text, never markup.
QLabel *valueLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  label->setFont(ui::TavroTheme::current().text(ui::TextRole::BodyMedium).font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, argb(ui::palette::textPrimary));
  label->setPalette(p);
  return label;
}

QLabel *keyLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  // One fixed width lines the values up below each other; applyAddons() widens it to 220 for
  // add-on names.
  label->setFixedWidth(170);
  label->setFont(ui::TavroTheme::current().text(ui::TextRole::BodyMedium).font);
  // Keeps the key beside the first line of a value that wraps over several lines.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, argb(ui::palette::textSecondary));
  label->setPalette(p);
  return label;
}

// A layout does not own the widgets it places, so the label and its layout item are deleted
// separately. Deleting the item alone would leave the old label on the card beneath the new one.
void clearGrid(QGridLayout *grid) {
  while (QLayoutItem *item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// QGridLayout keeps its row count after its items are taken out. If a card shrinks from five rows
// to two, rowCount() still says 5 and rows 2 to 4 have no item, so the null checks leave them out.
QList<QPair<QString, QString>> gridTexts(QGridLayout *grid) {
  QList<QPair<QString, QString>> out;
  for (int row = 0; row < grid->rowCount(); ++row) {
    auto *key = grid->itemAtPosition(row, 0) ? qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget()) : nullptr;
    auto *value =
        grid->itemAtPosition(row, 1) ? qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget()) : nullptr;
    if (key && value) out.append({key->text(), value->text()});
  }
  return out;
}

}  // namespace

// Returns before the file manager has answered. `open` may therefore run later, from the event
// loop, and whatever it captures must still be valid then.
void showFolderOn(const QDBusConnection &bus, const QString &folder, std::function<bool(const QUrl &)> open) {
  const QUrl url = QUrl::fromLocalFile(folder);
  // Captures by value because it can outlive this call by up to the whole timeout. An empty `open`
  // counts as a refusal and is logged like one.
  auto fallback = [url, open] {
    const bool opened = open ? open(url) : false;
    if (!opened) Trace::warn(kTag, QStringLiteral("open folder failed: no opener took ") + url.toString());
  };
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                     QString::fromLatin1(kFileManagerPath),
                                                     QString::fromLatin1(kFileManagerService),
                                                     QStringLiteral("ShowFolders"));
  // The folder goes out as one file address, never as words of a command.
  call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
  // The watcher has no parent and frees itself once finished. It uses deleteLater() because the
  // handler runs inside the watcher's own signal.
  auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback] {
    if (watcher->isError()) fallback();
    watcher->deleteLater();
  });
}

DiagnosticsOps DiagnosticsOps::core() {
  DiagnosticsOps ops;
  ops.recent = [](int count) { return Trace::recent(count); };
  ops.torrentSessionInfo = [] { return TavroCore::torrentSessionInfo(); };
  ops.tracePaths = [] { return TavroCore::tracePaths(); };
  ops.traceClear = [] { return bridge::traceClear(); };
  ops.traceSetVerbose = [](bool on) {
    try {
      // The switch can fail in two ways, by throwing at once or later through its future; both are
      // dropped.
      bridge::traceSetVerbose(on).then([] {}, [](std::exception_ptr) {});
    } catch (...) {
      // The switch is advisory: the core keeps its level.
    }
  };
  // Borrowed pointers: the page uses both services but never deletes them.
  ops.settings = &Services::settings();
  ops.addons = &Services::addons();
  ops.copyText = systemClipboardWriter();
  ops.openFolder = [](const QString &folder) {
    // The launcher is looked up when the fallback runs, not when the operations are put together.
    showFolderOn(QDBusConnection::sessionBus(), folder, [](const QUrl &url) { return ui::externalLinkLauncher()(url); });
  };
  ops.osLine = [] { return settings::operatingSystemLine(); };
  ops.back = [] {
    ui::Router *router = ui::Router::instance();
    if (!router) return;
    // When this page is the first route there is nothing to pop, so Back leads to the settings
    // page instead of doing nothing.
    if (router->canPop()) {
      router->pop();
    } else {
      router->go(QStringLiteral("/settings"));
    }
  };
  ops.scheduler = &ui::systemScheduler();
  return ops;
}

// The screen is made without a parent, so the caller has to take ownership of it.
QWidget *DiagnosticsScreen::fromRoute(const ui::RouteArgs &) { return new DiagnosticsScreen(); }

// The widgets start without texts; retranslate() supplies them on the Polish event. The apply
// methods and load() come last because they write into grids, labels and a model that must exist
// by then.
DiagnosticsScreen::DiagnosticsScreen(DiagnosticsOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("diagnosticsScreen"));
  // tick() and the destructor use the scheduler without a null check, so one is set here even if
  // the caller gave none.
  if (!ops_.scheduler) ops_.scheduler = &ui::systemScheduler();
  verbose_ = SettingsService::traceNav;

  // The side margins follow the window's width (applyMargins).
  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("diagnostics"), QMargins(), 16);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  auto *header = new QHBoxLayout;
  header->setSpacing(16);
  back_ = new ui::PageBackButton(content_);
  back_->setObjectName(QStringLiteral("back"));
  connect(back_, &ui::TvControl::activated, this, [this] {
    if (ops_.back) ops_.back();
  });
  header->addWidget(back_, 0, Qt::AlignVCenter);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::DisplayMedium, 1, content_);
  title_->setObjectName(QStringLiteral("diagnosticsTitle"));
  header->addWidget(title_, 1, Qt::AlignVCenter);
  column->addLayout(header);

  auto *actions = new QWidget(content_);
  auto *actionRow = new settings::FlowLayout(10, 10, actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  copy_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, actions);
  copy_->setObjectName(QStringLiteral("copyReport"));
  save_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, actions);
  save_->setObjectName(QStringLiteral("saveReport"));
  openFolder_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::FolderOpen, actions);
  openFolder_->setObjectName(QStringLiteral("openLogFolder"));
  clear_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Delete, actions);
  clear_->setObjectName(QStringLiteral("clearLog"));
  verboseChip_ = new ui::TvChip(QString(), actions);
  verboseChip_->setObjectName(QStringLiteral("verboseLogs"));
  verboseChip_->setSelected(verbose_);
  for (QWidget *w : std::initializer_list<QWidget *>{copy_, save_, openFolder_, clear_, verboseChip_}) {
    actionRow->addWidget(w);
  }
  connect(copy_, &ui::TvControl::activated, this, [this] { copyReport(); });
  connect(save_, &ui::TvControl::activated, this, [this] { (void)saveReportNow(); });
  connect(openFolder_, &ui::TvControl::activated, this, [this] { openLogFolder(); });
  connect(clear_, &ui::TvControl::activated, this, [this] { (void)clearLog(); });
  // The next state comes from verbose_, not from the chip; setVerbose() then brings the chip into
  // line.
  connect(verboseChip_, &ui::TvControl::activated, this, [this] { setVerbose(!verbose_); });
  column->addWidget(actions);

  // Takes the three members by reference so one lambda can create the title, card and grid of both
  // sections. `name` is only the object name; the visible title comes from retranslate().
  auto addCard = [this, column](ui::StyledLabel *&titleLabel, QWidget *&card, QGridLayout *&grid, const char *name) {
    titleLabel = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, content_);
    titleLabel->setColor(argb(ui::palette::accent));
    column->addWidget(titleLabel);
    card = new ui::SurfaceCard(content_, 12);
    card->setObjectName(QLatin1String(name));
    grid = new QGridLayout(card);
    grid->setContentsMargins(18, 14, 18, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // Gives all spare width to the value column, since the keys have a fixed width.
    grid->setColumnStretch(1, 1);
    column->addWidget(card);
  };
  addCard(engineTitle_, engineCard_, engineGrid_, "engineCard");
  addCard(addonsTitle_, addonsCard_, addonsGrid_, "addonsCard");

  timelineTitle_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 2, content_);
  timelineTitle_->setColor(argb(ui::palette::accent));
  column->addWidget(timelineTitle_);
  fileLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 2, content_);
  fileLabel_->setObjectName(QStringLiteral("traceFile"));
  fileLabel_->setColor(argb(ui::palette::textTertiary));
  column->addWidget(fileLabel_);

  model_ = new QStringListModel(this);
  timeline_ = new QListView(content_);
  timeline_->setObjectName(QStringLiteral("timeline"));
  timeline_->setModel(model_);
  // Lets the view measure one row instead of all of them. This holds only while every row uses the
  // same font and long lines are elided, not wrapped.
  timeline_->setUniformItemSizes(true);
  timeline_->setTextElideMode(Qt::ElideRight);
  timeline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  timeline_->setSelectionMode(QAbstractItemView::SingleSelection);
  timeline_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // setItemDelegate() does not take ownership, so the view is also passed as the delegate's
  // parent.
  timeline_->setItemDelegate(new LineDelegate(timeline_));
  timeline_->setFixedHeight(420);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  timeline_->setFont(mono);
  // The border colour is written with its alpha part; a plain name() would drop it and draw the
  // line opaque.
  timeline_->setStyleSheet(QStringLiteral("QListView { background: %1; border: 1px solid %2; border-radius: 10px;"
                                          " padding: 6px; } QListView::item { padding: 2px 0; }"
                                          " QListView::item:selected { background: %3; }")
                               .arg(argb(ui::palette::canvas).name(), argb(ui::palette::hairline).name(QColor::HexArgb),
                                    argb(ui::palette::raised).name()));
  // The filter sees key presses before the list does, which lets eventFilter() handle Copy itself.
  timeline_->installEventFilter(this);
  column->addWidget(timeline_);
  column->addStretch(1);
  scroll_->setContent(content_);

  ui::setFocusEntry(this, [this] { return copy_; });
  if (ops_.addons) connect(ops_.addons, &AddonsService::changed, this, &DiagnosticsScreen::applyAddons);
  // Draws the page from its empty starting values, so the layout is in place before the first
  // answer arrives.
  applyMargins();
  applyEngine();
  applyAddons();
  applyPaths();

  Trace::log(kTag, QStringLiteral("opened"));
  (void)load();
  timer_ = ops_.scheduler->after(std::chrono::milliseconds(refreshMs), [this] { tick(); });
}

// The timer callback holds a bare `this`, so it must be cancelled before the object goes. Token 0
// means that no timer was set.
DiagnosticsScreen::~DiagnosticsScreen() {
  ++generation_;
  if (timer_ != 0) ops_.scheduler->cancel(timer_);
}

void DiagnosticsScreen::tick() {
  // Armed before anything else, so the 2-second beat goes on even when this tick skips its load.
  timer_ = ops_.scheduler->after(std::chrono::milliseconds(refreshMs), [this] { tick(); });
  // A stuck core must not collect a pile of calls: skip while the last one runs.
  if (pendingParts_ == 0) (void)load();
}

// While a load is running, a further call only sets a flag; several such calls lead to one reload,
// and their futures are ready before it happens. Otherwise the returned future is that of the
// Paths part, so it does not tell whether the other two have finished.
Future<void> DiagnosticsScreen::load() {
  if (pendingParts_ > 0) {
    reloadQueued_ = true;
    return Future<void>::ready();
  }
  const quint64 generation = ++generation_;
  // Set to the full 3 before the first part starts: a part could finish within its own call, and
  // counting down from a smaller number would end the load too early.
  pendingParts_ = PartCount;
  // Each answer is applied as it comes; one failing part leaves the others alone.
  (void)loadPart(Timeline, generation);
  (void)loadPart(Engine, generation);
  return loadPart(Paths, generation);
}

// Fetches one answer, applies it, and then counts itself as done whether it succeeded or failed.
// The generation is passed by value so it can be compared with the current one after the wait.
Future<void> DiagnosticsScreen::loadPart(Part part, quint64 generation) {
  const Guard alive = guardOf(this);
  try {
    switch (part) {
      case Timeline: {
        QStringList lines = co_await alive(ops_.recent(timelineCount));
        if (generation == generation_) applyLines(std::move(lines));
        break;
      }
      case Engine: {
        json::Json engine = co_await alive(ops_.torrentSessionInfo());
        if (generation == generation_) {
          // Anything but an object becomes an empty object, so engineRows() and buildReport() can
          // rely on the type.
          engine_ = engine.is_object() ? std::move(engine) : json::Json::object();
          applyEngine();
        }
        break;
      }
      case Paths: {
        json::Json paths = co_await alive(ops_.tracePaths());
        if (generation == generation_) {
          paths_ = paths.is_object() ? std::move(paths) : json::Json::object();
          applyPaths();
        }
        break;
      }
      case PartCount: break;
    }
    // Success forgets the last failure, so the same error is logged again after a recovery.
    // Failing twice, succeeding once and failing again gives two log lines, not three.
    lastFailure_[part].reset();
  } catch (...) {
    noteFailure(part, std::current_exception());
  }
  // A part from an earlier load must not count down the parts of the current one.
  if (generation != generation_) co_return;
  // Failed parts get here too; if they did not, the count would stay above 0 and every later tick
  // would skip its load. Only the part that brings it from 1 to 0 starts the queued reload, and
  // the flag is cleared first so that requests made during the reload count anew.
  if (--pendingParts_ == 0 && reloadQueued_) {
    reloadQueued_ = false;
    co_await alive(load());
  }
}

// Logged once per distinct failure: the timeline shows the log, and a part that
// fails on every refresh would otherwise fill it.
void DiagnosticsScreen::noteFailure(Part part, std::exception_ptr error) {
  const QString text = errorMessage(error);
  // Each part has its own slot, and an empty slot equals no text, so a part's first failure is
  // always logged.
  if (lastFailure_[part] == text) return;
  lastFailure_[part] = text;
  Trace::warn(kTag, QStringLiteral("refresh failed: ") + text);
}

void DiagnosticsScreen::applyLines(QStringList lines) {
  // Setting the model's list resets the view, which would lose the selection and scroll position;
  // an unchanged window leaves both alone. The comparison uses the raw lines, which are also what
  // the report is built from.
  if (lines == lines_) return;
  lines_ = std::move(lines);
  // Between two refreshes the window mostly slides: lines seen last time keep
  // their redacted form.
  QHash<QString, QString> known;
  // The cache is built anew from the current lines, so lines that left the window drop out and it
  // cannot grow without end. If 5 of 300 lines are new, 295 are looked up and 5 redacted.
  known.reserve(lines_.size());
  QStringList shown;
  shown.reserve(lines_.size());
  for (const QString &line : lines_) {
    auto it = shownLines_.constFind(line);
    const QString text = it != shownLines_.constEnd() ? it.value() : Trace::redact(Trace::escapeControls(line));
    known.insert(line, text);
    shown.append(text);
  }
  shownLines_ = std::move(known);
  model_->setStringList(shown);
  // After the rows are laid out, the newest line shows.
  const QPointer<QListView> view(timeline_);
  QTimer::singleShot(0, timeline_, [view] {
    if (view) view->scrollToBottom();
  });
}

// Rebuilds every row, because the number of rows changes with the active torrents.
void DiagnosticsScreen::applyEngine() {
  clearGrid(engineGrid_);
  int row = 0;
  for (const diagnostics::EngineRow &r : diagnostics::engineRows(engine_)) {
    engineGrid_->addWidget(keyLabel(r.label, engineCard_), row, 0);
    engineGrid_->addWidget(valueLabel(r.value, engineCard_), row, 1);
    ++row;
  }
}

// Runs at construction and when the add-ons service reports a change; it is not part of the timed
// refresh.
void DiagnosticsScreen::applyAddons() {
  clearGrid(addonsGrid_);
  if (!ops_.addons) return;
  int row = 0;
  for (const AddonView &addon : ops_.addons->addons()) {
    // The name comes straight from the service, so it is escaped and redacted here.
    auto *name = keyLabel(Trace::redact(Trace::escapeControls(addon.name)), addonsCard_);
    name->setFixedWidth(220);
    addonsGrid_->addWidget(name, row, 0);
    addonsGrid_->addWidget(valueLabel(diagnostics::addonHealth(addon), addonsCard_), row, 1);
    ++row;
  }
  // An empty list hides the card instead of showing a bare frame; the next change that brings an
  // add-on shows it again.
  addonsCard_->setVisible(row > 0);
}

void DiagnosticsScreen::applyPaths() {
  fileLabel_->setText(Trace::redact(Trace::escapeControls(diagnostics::traceFile(paths_))));
}

QList<QPair<QString, QString>> DiagnosticsScreen::engineTexts() const { return gridTexts(engineGrid_); }
QList<QPair<QString, QString>> DiagnosticsScreen::addonTexts() const { return gridTexts(addonsGrid_); }

// Engine figures, paths and lines are those of the last refresh, while the add-ons, the time and
// the system line are read now. The lines go in raw because buildReport() does the redacting.
QString DiagnosticsScreen::report() const {
  diagnostics::ReportInput input;
  input.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  input.osLine = ops_.osLine ? ops_.osLine() : settings::operatingSystemLine();
  input.dataDir = ops_.settings ? ops_.settings->dataDir() : QString();
  input.paths = paths_;
  input.engine = engine_;
  if (ops_.addons) input.addons = ops_.addons->addons();
  input.lines = lines_;
  return diagnostics::buildReport(input);
}

void DiagnosticsScreen::copyReport() {
  // Without a clipboard writer the report is not even built, and the toast appears only when the
  // writer reports success.
  const bool copied = ops_.copyText && ops_.copyText(report());
  if (copied) settings::toast(this, AppLocalizations::of(this).copied());
}

Future<void> DiagnosticsScreen::saveReportNow() {
  // The page may be closed while the worker writes. The job therefore uses copies taken before the
  // wait, and the page itself is reached only through this pointer.
  const QPointer<DiagnosticsScreen> self(this);
  const QString dataDir = ops_.settings ? ops_.settings->dataDir() : QString();
  const QString text = report();
  const QString logFile = diagnostics::traceFile(paths_);
  const QString folder = dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(QStringLiteral("diagnostics"));
  try {
    // Thrown inside the try so that a missing data folder is logged in the same way as a failed
    // write.
    if (folder.isEmpty()) throw std::runtime_error("the data folder is not known yet");
    // Up to three 4 MiB logs are read, redacted and written: never on this thread.
    // The job is built before the await: GCC 12 may destroy a temporary of
    // an awaited expression twice.
    Future<void> job = runOnWorker([folder, text, logFile] { diagnostics::saveReport(folder, text, logFile); });
    co_await job;
  } catch (...) {
    Trace::warn(kTag, QStringLiteral("save report failed: ") + errorMessage(std::current_exception()));
    co_return;
  }
  Trace::log(kTag, QStringLiteral("report saved to ") + folder);
  // The log line above is written either way; the toast needs a page that still exists.
  if (self) settings::toast(self, AppLocalizations::of(self).reportSaved(folder));
}

void DiagnosticsScreen::openLogFolder() {
  const QString dir = diagnostics::traceDir(paths_);
  // Until the paths have been answered the folder is empty and the button does nothing.
  if (dir.isEmpty() || !ops_.openFolder) return;
  try {
    ops_.openFolder(dir);
  } catch (...) {
    Trace::warn(kTag, QStringLiteral("open folder failed: ") + errorMessage(std::current_exception()));
  }
}

Future<void> DiagnosticsScreen::clearLog() {
  const Guard alive = guardOf(this);
  co_await alive(ops_.traceClear());
  // Written after the clear, or it would be wiped along with the old lines.
  Trace::log(kTag, QStringLiteral("log cleared by user"));
  // A refresh already under way may have read the lines from before the clear. In that case load()
  // queues another one, which replaces them.
  co_await alive(load());
}

// The chip changes at once; neither the core's switch nor the stored setting is waited for. If
// storing fails, the choice still holds for this page.
void DiagnosticsScreen::setVerbose(bool on) {
  verbose_ = on;
  verboseChip_->setSelected(on);
  if (ops_.traceSetVerbose) ops_.traceSetVerbose(on);
  if (ops_.settings) ops_.settings->setTraceNav(on).then([] {}, [](std::exception_ptr) {});
  Trace::log(kTag, QStringLiteral("verbose engine logs ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
}

bool DiagnosticsScreen::eventFilter(QObject *watched, QEvent *event) {
  // Handles only the Copy shortcut on the timeline, and only with a current row and a clipboard
  // writer; everything else takes the normal path.
  if (watched == timeline_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
    const QModelIndex index = timeline_->currentIndex();
    if (index.isValid() && ops_.copyText) {
      // Copies the model's text, which is the redacted form on screen, not the raw entry in
      // lines_.
      ops_.copyText(index.data().toString());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool DiagnosticsScreen::event(QEvent *event) {
  switch (event->type()) {
    // Qt sends Polish before the widget is first shown, so the texts are set in time and follow
    // later language changes. Every event still goes on to the base class.
    case QEvent::Polish:
    case QEvent::LanguageChange:
      retranslate();
      break;
    case QEvent::Resize:
      applyMargins();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// Needs content_ and its layout, so it can only run once the constructor has made them. Just the
// side margins vary; 24 above and 40 below are fixed.
void DiagnosticsScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  content_->layout()->setContentsMargins(margin, 24, margin, 40);
}

void DiagnosticsScreen::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  title_->setText(t.diagnosticsTitle());
  copy_->setText(t.copyReport());
  save_->setText(t.saveReport());
  openFolder_->setText(t.openLogFolder());
  clear_->setText(t.clearLog());
  verboseChip_->setText(t.verboseLogs());
  // The size hint depends on the text, so this must follow the setText() calls; otherwise a button
  // would keep the minimum width of the previous language.
  for (ui::TvControl *c : std::initializer_list<ui::TvControl *>{copy_, save_, openFolder_, clear_, verboseChip_}) {
    c->setMinimumSize(c->sizeHint());
  }
  engineTitle_->setText(t.engineLabel());
  addonsTitle_->setText(t.addonsLabel());
  timelineTitle_->setText(t.timelineLabel());
}

}  // namespace tavro
