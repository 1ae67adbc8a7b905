/*
 * Builds the settings page as nine titled cards in a fixed order and keeps them in step with the
 * settings service. The constructor creates every widget without its texts; refresh() then fills
 * in states and retranslate() fills in wording, and both run again when settings, language or
 * placement change. User actions go out through the functions and services in ops_, and features
 * supply their own blocks for named slots. Stored values arrive asynchronously, so perfGeneration_
 * and tmdbEdited_ decide whether a late answer may still touch a widget. The licence dialog and
 * the diagnostics text live here too.
 */
#include "features/settings/settings_screen.h"

#include "features/settings/settings_licences.h"

#include "async/guard.h"
#include "l10n/l10n.h"
#include "l10n/languages.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/services.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"
#include "services/settings_service.h"
#include "spine/distribution.h"
#include "spine/startup_recovery.h"
#include "trace/trace.h"
#include "ui/scroll/page_column.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSet>
#include <QSysInfo>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace tavro {

namespace {

const QString kRoute = QStringLiteral("/settings");
const QString kDash = QStringLiteral("\u2014");

QString slotName(SettingsSlot slot) {
  switch (slot) {
    case SettingsSlot::Sync: return QStringLiteral("slot:sync");
    case SettingsSlot::Remote: return QStringLiteral("slot:remote");
    case SettingsSlot::Trakt: return QStringLiteral("slot:trakt");
    case SettingsSlot::AudioLanguages: return QStringLiteral("slot:audioLanguages");
    case SettingsSlot::SubtitleLanguages: return QStringLiteral("slot:subtitleLanguages");
    case SettingsSlot::HomeShelves: return QStringLiteral("slot:homeShelves");
    case SettingsSlot::Storage: return QStringLiteral("slot:storage");
    case SettingsSlot::Update: return QStringLiteral("slot:update");
  }
  return {};
}

// The interface languages as chips: the codes of languageNames() that name a
// supported interface language once read through the alias table.
QList<LanguageName> chipLanguages() {
  // Both sides go through langKey before they are compared, so two spellings of one language still
  // match. A code without an entry in the table stands for itself. The chips keep the order of
  // languageNames(), not that of supportedLocales().
  QSet<QString> supported;
  for (const AppLocale &locale : supportedLocales()) {
    supported.insert(langKey(locale.languageCode).value_or(locale.languageCode));
  }
  QList<LanguageName> out;
  for (const LanguageName &name : languageNames()) {
    if (supported.contains(langKey(name.code).value_or(name.code))) out.append(name);
  }
  return out;
}

// One line of copied text: line breaks inside outside text become spaces.
QString oneLine(QString text) {
  // The pair has to go first: "a\r\nb" becomes "a b" here, while the single-character loop alone
  // would leave two spaces.
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(u'\f'), QChar(u'\u0085'),
                        QChar(u'\u2028'), QChar(u'\u2029')}) {
    text.replace(c, QLatin1Char(' '));
  }
  return text;
}

// The order matters: copyDiagnostics() reads the values in this order and diagnosticsText() pairs
// them with the keys by index.
const QLatin1StringView kPerfKeys[] = {keys::perfLastColdStartMs, keys::perfLastBoardPaintMs, keys::perfLastTtffMs};

// The open-source notices in a modal list; each text is read when its tile opens.
class LicencesView : public QWidget {
 public:
  // The view gets no parent here, so `page` is kept separately as the place to look up the
  // language until the modal layer has adopted the view.
  LicencesView(const QString &version, const std::vector<SettingsLicence> &licences, QWidget *page,
               std::function<void()> close)
      : version_(version), page_(page) {
    setObjectName(QStringLiteral("licences"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2, this);
    title_->setColor(ui::argb(ui::palette::textPrimary));
    column->addWidget(title_);
    versionLabel_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 1, this);
    versionLabel_->setColor(ui::argb(ui::palette::textSecondary));
    column->addWidget(versionLabel_);
    auto *scroll = new ui::ScrollView(Qt::Vertical, this);
    scroll->setObjectName(QStringLiteral("licenceList"));
    new ui::SmoothWheel(scroll, false, 4);
    auto *list = new QWidget();
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const SettingsLicence &licence : licences) {
      auto *text = new QPlainTextEdit();
      text->setObjectName(QStringLiteral("licenceText"));
      text->setReadOnly(true);
      text->setFixedHeight(300);
      text->setStyleSheet(QStringLiteral(
          "QPlainTextEdit { background: #0E121A; color: #C9D0DC; border: 1px solid rgba(255,255,255,20);"
          " border-radius: 8px; font-size: 12px; }"));
      auto *tile = new settings::QuietTile(text, list);
      tile->setObjectName(QStringLiteral("licence"));
      tile->setTitle(licence.title);
      // Copied out of the list, because the handler below runs long after the constructor's
      // reference to `licences` has ended.
      const auto read = licence.text;
      // The text widget is the connection's context, so the handler goes away with it. The
      // emptiness check makes later openings reuse the loaded text; a read that returned nothing
      // is tried again at the next activation.
      connect(tile->header(), &ui::TvControl::activated, text, [text, read] {
        if (text->document()->isEmpty() && read) text->setPlainText(read());
      });
      rows->addWidget(tile);
    }
    rows->addStretch(1);
    scroll->setContent(list);
    column->addWidget(scroll, 1);
    close_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, this);
    close_->setObjectName(QStringLiteral("licencesClose"));
    close_->setMinimumWidth(120);
    // The callback closes the dialog from outside, as the view does not know its modal layer. The
    // button and Escape both end up in it.
    closeDialog_ = std::move(close);
    connect(close_, &ui::TvControl::activated, this, [this] { closeDialog_(); });
    column->addWidget(close_, 0, Qt::AlignHCenter);
    setMinimumSize(640, 520);
    retranslate();
  }

 protected:
  bool event(QEvent *event) override {
    // Built before the modal layer places it: the texts come once it shows.
    const QEvent::Type type = event->type();
    if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Show) retranslate();
    return QWidget::event(event);
  }
  void keyPressEvent(QKeyEvent *event) override {
    if (event->key() == Qt::Key_Escape) {
      closeDialog_();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::argb(ui::palette::hairline), 1));
    painter.setBrush(ui::argb(ui::palette::canvas));
    // The half-pixel inset centres the one-pixel pen inside the widget, so the border is not cut
    // off at the edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  }

 private:
  void retranslate() {
    // A modal layer outside the scope's widget asks the page that opened it.
    const QWidget *context = LocalizationScope::find(this) ? static_cast<const QWidget *>(this) : page_.data();
    // Without a language scope the labels stay as they are; the next parent change or show event
    // tries again.
    if (!context || !LocalizationScope::find(context)) return;
    const AppLocalizations &t = L10nX::t(context);
    title_->setText(t.openLicenses());
    versionLabel_->setText(t.aboutTitle(version_));
    close_->setText(t.close());
  }
  QString version_;
  QPointer<QWidget> page_;
  std::function<void()> closeDialog_;
  ui::StyledLabel *title_;
  ui::StyledLabel *versionLabel_;
  ui::TvButton *close_;
};

}  // namespace

// Builds the report line by line from values handed in, without reading anything itself. `stored`
// is matched to kPerfKeys by position and may be shorter: with one entry, the second and third
// keys are written with "-". Outside text passes through oneLine(), so one value cannot spread
// over several lines.
QString diagnosticsText(const QString &version, const QString &osLine,
                        const std::vector<std::optional<QString>> &stored, const QList<AddonView> &addons) {
  QString text = QStringLiteral("Tavro ") + version + QLatin1Char('\n');
  text += QStringLiteral("OS: ") + osLine + QLatin1Char('\n');
  for (std::size_t i = 0; i < std::size(kPerfKeys); ++i) {
    const std::optional<QString> value = i < stored.size() ? stored[i] : std::nullopt;
    text += QString(kPerfKeys[i]) + QStringLiteral(": ") + (value ? oneLine(*value) : QStringLiteral("-")) + QLatin1Char('\n');
  }
  // The count covers the whole list, while only addons whose last result compares equal to false
  // get an indented line below it.
  text += QStringLiteral("addons: %1 installed\n").arg(addons.size());
  for (const AddonView &addon : addons) {
    if (addon.lastOk == false) text += QStringLiteral("  failing: ") + oneLine(addon.name) + QLatin1Char('\n');
  }
  return text;
}

// Wires the page to the running application. `blocks` is not filled here, so with these operations
// alone each slot stays empty and hidden. Host name, version, package kind and licences are
// functions and are asked for only when the page needs them.
SettingsScreenOps SettingsScreenOps::core() {
  SettingsScreenOps ops;
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  ops.settings = &Services::settings();
  ops.addons = &Services::addons();
  ops.board = &Services::board();
  ops.push = [](const QString &location) {
    if (ui::Router *router = ui::Router::instance()) router->push(location);
  };
  ops.copyText = systemClipboardWriter();
  ops.hostName = [] { return QSysInfo::machineHostName(); };
  ops.version = [] { return QCoreApplication::applicationVersion(); };
  ops.storePackage = [] { return isStorePackage(); };
  ops.licences = [] { return settings::libraryLicences(); };
  return ops;
}

QWidget *SettingsScreen::fromRoute(const ui::RouteArgs &) { return new SettingsScreen(); }

// The build order is binding: sections are numbered and titled by position, and refresh() and
// retranslate() dereference widgets from every card, so both may run only after the last one is
// built.
SettingsScreen::SettingsScreen(SettingsScreenOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("settingsScreen"));
  // A caller may leave the service out; the shared one then steps in, since refresh() and the
  // switches use this pointer without checking it.
  if (!ops_.settings) ops_.settings = &Services::settings();
  version_ = ops_.version ? ops_.version() : QString();

  // The side margins follow the window's width (applyMargins).
  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("settings"), QMargins(), 28);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  title_ = new ui::StyledLabel(QString(), ui::TextRole::HeadlineMedium, 1, content_);
  title_->setObjectName(QStringLiteral("settingsTitle"));
  title_->setColor(ui::argb(ui::palette::textPrimary));
  column->addWidget(title_);

  // 1 Language
  addSection(column)->body()->addWidget(buildLanguage());
  // 2 Sync
  fillSlot(SettingsSlot::Sync, addSection(column), false);
  // 3 Remote & handoff
  fillSlot(SettingsSlot::Remote, addSection(column), false);
  // 4 Integrations: Trakt, a divider, TMDB
  {
    settings::Section *section = addSection(column);
    // The divider depends on the Trakt block being there; otherwise the card would begin with a
    // line above TMDB.
    if (fillSlot(SettingsSlot::Trakt, section, false)) section->addDivider();
    section->body()->addWidget(buildTmdb());
  }
  // 5 Playback: the anime bridge switch, then the two language fields
  {
    settings::Section *section = addSection(column);
    // The tile reads and writes its key by itself through the two functions, so refresh() does not
    // touch this switch. It shows on until a stored value arrives.
    animeBridge_ = new settings::CoreSwitchTile(QString(keys::animeBridgeEnabled), true, ops_.settingsGet,
                                                ops_.settingsSet, section->card());
    section->body()->addWidget(animeBridge_);
    fillSlot(SettingsSlot::AudioLanguages, section, true);
    fillSlot(SettingsSlot::SubtitleLanguages, section, true);
  }
  // 6 Home shelves
  fillSlot(SettingsSlot::HomeShelves, addSection(column), false);
  // 7 Performance
  buildPerformance(addSection(column));
  // 8 Storage
  fillSlot(SettingsSlot::Storage, addSection(column), false);
  // 9 About
  buildAbout(addSection(column));
  column->addStretch(1);
  scroll_->setContent(content_);
  // A card holding only empty slots keeps its title and shows no card.
  for (settings::Section *section : sections_) {
    bool shows = false;
    for (int i = 0; i < section->body()->count(); ++i) {
      // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for
      // all of them here, because the page itself is not on screen yet.
      if (QWidget *w = section->body()->itemAt(i)->widget(); w && !w->isHidden()) shows = true;
    }
    section->card()->setVisible(shows);
  }

  const QPointer<SettingsScreen> self(this);
  // The entry may be called after the page has gone, hence the guarded pointer. Setting
  // focusTaken_ first keeps a takeFocus() still waiting in the event loop from moving focus a
  // second time.
  ui::TvAnchors::setPageEntry(this, kRoute, [self] {
    if (!self) return;
    self->focusTaken_ = true;
    self->focusFirst();
  });
  connect(ops_.settings, &SettingsService::changed, this, &SettingsScreen::refresh);
  applyMargins();
  // refresh() comes before retranslate(), which may return at once if the page has no language
  // scope yet; the states are then already in place when the texts follow on show.
  refresh();
  retranslate();
  (void)readTmdbKey();
}

SettingsScreen::~SettingsScreen() {
  ++perfGeneration_;
  ui::TvAnchors::clearPageEntry(this);
}

// Position gives a section both its object name and its title. The fourth call makes "section4",
// which retranslate() labels with the entry at index 3, the integrations title. Inserting a
// section therefore means inserting a title at the same index.
settings::Section *SettingsScreen::addSection(QVBoxLayout *column) {
  auto *section = new settings::Section(QString(), content_);
  section->setObjectName(QStringLiteral("section%1").arg(sections_.size() + 1));
  column->addWidget(section);
  sections_.push_back(section);
  return section;
}

// Asks the slot's builder for a block and puts it into a holder widget, returning whether there
// was one. The holder is created even without a block, but hidden, so slot() can still find it.
// Builders run inside the page's constructor and must not rely on widgets of later sections.
bool SettingsScreen::fillSlot(SettingsSlot slot, settings::Section *section, bool dividerBefore) {
  QWidget *block = nullptr;
  const auto it = ops_.blocks.find(slot);
  // The update block is withheld when the app runs from a store package. With no storePackage
  // function set, it counts as not being one.
  const bool allowed = slot != SettingsSlot::Update || !(ops_.storePackage && ops_.storePackage());
  if (allowed && it != ops_.blocks.end() && it->second) block = it->second(*this);
  // The block is built before the divider is added, so a slot that stays empty leaves no stray
  // line in the card.
  if (block && dividerBefore) section->addDivider();
  auto *holder = new QWidget(section->card());
  holder->setObjectName(slotName(slot));
  auto *holderColumn = new QVBoxLayout(holder);
  holderColumn->setContentsMargins(0, 0, 0, 0);
  holderColumn->setSpacing(0);
  slots_[slot] = holder;
  section->body()->addWidget(holder);
  if (block) holderColumn->addWidget(block);
  holder->setVisible(block != nullptr);
  return block != nullptr;
}

// Returns the holder, not the block inside it, and null for a slot that fillSlot() has not
// handled.
QWidget *SettingsScreen::slot(SettingsSlot slot) const {
  const auto it = slots_.find(slot);
  return it == slots_.end() ? nullptr : it->second;
}

// With no hostName function an empty name is passed on, which leaves the choice of a fallback to
// settingsDeviceLabel().
QString SettingsScreen::remoteDeviceName() const {
  return QStringLiteral("Tavro - ") + settings::settingsDeviceLabel(ops_.hostName ? ops_.hostName() : QString());
}

QWidget *SettingsScreen::buildLanguage() {
  auto *strip = new QWidget();
  strip->setObjectName(QStringLiteral("languageChips"));
  auto *flow = new settings::FlowLayout(8, 8, strip);
  flow->setContentsMargins(16, 12, 16, 12);
  auto addChip = [this, strip, flow](const QString &code, const QString &label) {
    auto *chip = new settings::ChoiceChip(code, label, strip);
    chip->setObjectName(QStringLiteral("chip:") + code);
    // A chip does not mark itself as selected. It only asks for the locale, and refresh() sets the
    // selection of all chips from what the service then reports.
    connect(chip, &ui::TvControl::activated, this, [this, code] {
      // Not awaited: a refused store reaches the handler of uncaught asynchronous errors.
      (void)ops_.settings->setLocale(code);
    });
    flow->addWidget(chip);
    chips_.push_back(chip);
  };
  // "system" has to stay first: retranslate() gives its wording to the front chip, and
  // focusFirst() falls back to it when no chip is selected. The other chips show fixed names and
  // are not translated.
  addChip(QStringLiteral("system"), QString());
  for (const LanguageName &name : chipLanguages()) addChip(name.code, name.name);
  return strip;
}

QWidget *SettingsScreen::buildTmdb() {
  auto *body = new QWidget();
  auto *column = new QVBoxLayout(body);
  column->setSpacing(12);
  tmdbBody_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, body);
  tmdbBody_->setColor(ui::argb(ui::palette::textSecondary));
  column->addWidget(tmdbBody_);
  auto *row = new QHBoxLayout();
  row->setSpacing(12);
  tmdbField_ = new QLineEdit();
  tmdbField_->setObjectName(QStringLiteral("tmdbKey"));
  tmdbField_->setEchoMode(QLineEdit::Password);
  settings::decorateField(tmdbField_, ui::Icon::VpnKey);
  // Obscured with bullets on every platform.
  tmdbField_->setStyleSheet(tmdbField_->styleSheet() +
                            QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  // textEdited fires for typing but not for setText(), so filling in the stored key does not count
  // as an edit by the user.
  connect(tmdbField_, &QLineEdit::textEdited, this, [this] { tmdbEdited_ = true; });
  connect(tmdbField_, &QLineEdit::returnPressed, this, [this] { (void)saveTmdbKey(); });
  tmdbField_->installEventFilter(this);
  auto *host = new ui::TvKeyboardHost(tmdbField_, tmdbField_, body);
  row->addWidget(host, 1);
  tmdbSave_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, body);
  tmdbSave_->setObjectName(QStringLiteral("tmdbSave"));
  connect(tmdbSave_, &ui::TvControl::activated, this, [this] { (void)saveTmdbKey(); });
  row->addWidget(tmdbSave_, 0, Qt::AlignVCenter);
  column->addLayout(row);
  // The whole form becomes the tile's child, so text, field and button stay out of sight until the
  // tile is expanded.
  tmdbTile_ = new settings::QuietTile(body);
  tmdbTile_->setObjectName(QStringLiteral("tmdbTile"));
  tmdbTile_->setTitle(QStringLiteral("TMDB"));
  return tmdbTile_;
}

// The switches write through the service and take their state back from refresh(). This does not
// loop, because setOn() shows a value without reporting it.
void SettingsScreen::buildPerformance(settings::Section *section) {
  QWidget *card = section->card();
  reduceEffects_ = new settings::SwitchRow(card);
  reduceEffects_->setObjectName(QStringLiteral("switch:reduceEffects"));
  connect(reduceEffects_, &settings::SwitchRow::switched, this, [this](bool on) {
    (void)ops_.settings->setReduceEffects(on);
  });
  section->body()->addWidget(reduceEffects_);
  section->addDivider();
  frameOverlay_ = new settings::SwitchRow(card);
  frameOverlay_->setObjectName(QStringLiteral("switch:frameOverlay"));
  connect(frameOverlay_, &settings::SwitchRow::switched, this, [this](bool on) {
    (void)ops_.settings->setPerfOverlay(on);
  });
  section->body()->addWidget(frameOverlay_);
  section->addDivider();
  coldStart_ = new settings::ValueRow(card);
  coldStart_->setObjectName(QStringLiteral("coldStart"));
  boardPaint_ = new settings::ValueRow(card);
  boardPaint_->setObjectName(QStringLiteral("boardPaint"));
  ttff_ = new settings::ValueRow(card);
  ttff_->setObjectName(QStringLiteral("ttff"));
  // The dash stands until a time is known. The cold start comes straight from the service in
  // refresh(), the other two from asynchronous reads.
  for (settings::ValueRow *row : {coldStart_, boardPaint_, ttff_}) {
    row->setValue(kDash);
    section->body()->addWidget(row);
  }
}

void SettingsScreen::buildAbout(settings::Section *section) {
  QWidget *card = section->card();
  versionRow_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, card);
  versionRow_->setObjectName(QStringLiteral("version"));
  versionRow_->setColor(ui::argb(ui::palette::textPrimary));
  versionRow_->setContentsMargins(16, 14, 16, 10);
  section->body()->addWidget(versionRow_);
  // The update slot sits between version and buttons. In the usual empty case its hidden holder
  // takes no space.
  fillSlot(SettingsSlot::Update, section, false);
  auto *buttons = new QWidget(card);
  auto *row = new QHBoxLayout(buttons);
  row->setContentsMargins(16, 8, 16, 12);
  row->setSpacing(12);
  copyButton_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, buttons);
  copyButton_->setObjectName(QStringLiteral("copyDiagnostics"));
  connect(copyButton_, &ui::TvControl::activated, this, [this] { (void)copyDiagnostics(); });
  diagnosticsButton_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, buttons);
  diagnosticsButton_->setObjectName(QStringLiteral("openDiagnostics"));
  connect(diagnosticsButton_, &ui::TvControl::activated, this, [this] {
    if (ops_.push) ops_.push(QStringLiteral("/diagnostics"));
  });
  licencesButton_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, buttons);
  licencesButton_->setObjectName(QStringLiteral("openLicenses"));
  connect(licencesButton_, &ui::TvControl::activated, this, &SettingsScreen::openLicences);
  row->addWidget(copyButton_);
  row->addWidget(diagnosticsButton_);
  row->addWidget(licencesButton_);
  row->addStretch(1);
  section->body()->addWidget(buttons);
}

// Copies the service's current state into the widgets in place. It runs once from the constructor
// and again on each change signal, and does not touch the TMDB field, so typing there is not lost.
void SettingsScreen::refresh() {
  const SettingsService &s = *ops_.settings;
  for (settings::ChoiceChip *chip : chips_) chip->setSelected(chip->code() == s.locale());
  reduceEffects_->setOn(SettingsService::reduceEffects);
  frameOverlay_->setOn(s.perfOverlay());
  const std::optional<qint64> cold = s.coldStartMs();
  coldStart_->setValue(cold && *cold >= 1 ? QStringLiteral("%1 ms").arg(*cold) : kDash);
  readPerformance();
}

void SettingsScreen::readPerformance() {
  // Both reads share one new number. If a second refresh raises it from 1 to 2 while the first
  // reads are pending, their answers still carry 1 and are dropped, even when they arrive last.
  const quint64 generation = ++perfGeneration_;
  (void)readPerfKey(QString(keys::perfLastBoardPaintMs), boardPaint_, generation);
  (void)readPerfKey(QString(keys::perfLastTtffMs), ttff_, generation);
}

// `key` is taken by value because the coroutine outlives the caller's temporary string while it
// waits.
Future<void> SettingsScreen::readPerfKey(QString key, settings::ValueRow *row, quint64 generation) {
  if (!ops_.settingsGet) co_return;
  const Guard alive = guardOf(this);
  std::optional<QString> stored;
  try {
    Future<std::optional<QString>> pending = ops_.settingsGet(key);
    stored = co_await alive(std::move(pending));
  } catch (...) {
    // An unreadable time shows as none.
  }
  // A later refresh asked again; its answer is the one to show.
  if (generation != perfGeneration_) co_return;
  // The stored text is shown as it is, not parsed: " 412 " becomes "412 ms", and a missing or
  // blank value becomes the dash.
  const QString text = stored ? stored->trimmed() : QString();
  row->setValue(text.isEmpty() ? kDash : text + QStringLiteral(" ms"));
}

Future<void> SettingsScreen::readTmdbKey() {
  if (!ops_.settingsGet) co_return;
  const Guard alive = guardOf(this);
  std::optional<QString> stored;
  try {
    Future<std::optional<QString>> pending = ops_.settingsGet(QString(keys::tmdbApiKey));
    stored = co_await alive(std::move(pending));
  } catch (...) {
    // The field stays empty.
    co_return;
  }
  // What the user typed or saved on this visit is newer than the stored key.
  if (!stored || tmdbEdited_) co_return;
  tmdbField_->setText(*stored);
}

// Stores the trimmed field and confirms it with a toast. An empty field is stored as an empty
// string. If the store fails, the exception leaves the coroutine, so neither the sync nor the
// toast happens.
Future<void> SettingsScreen::saveTmdbKey() {
  const QString key = trimScriptSpace(tmdbField_->text());
  // Set before the wait, so a stored key that is still being read cannot replace the text being
  // saved.
  tmdbEdited_ = true;
  // The function and the service pointer are copied now, because ops_ belongs to the page and may
  // be gone once the wait below ends.
  const settings::SettingSet set = ops_.settingsSet;
  SettingsService *service = ops_.settings;
  const QPointer<SettingsScreen> self(this);
  // Awaited without the page's guard: a refused store must reach the caller
  // even when the page has gone meanwhile.
  co_await set(QString(keys::tmdbApiKey), key);
  service->syncSoon();
  if (!self) co_return;
  settings::toast(self, L10nX::t(self).savedToast());
}

// Reads the three times one after another, then composes and copies the report.
Future<void> SettingsScreen::copyDiagnostics() {
  const Guard alive = guardOf(this);
  std::vector<std::optional<QString>> stored;
  for (const QLatin1StringView key : kPerfKeys) {
    std::optional<QString> value;
    try {
      if (ops_.settingsGet) {
        Future<std::optional<QString>> pending = ops_.settingsGet(QString(key));
        value = co_await alive(std::move(pending));
      }
    } catch (...) {
      // Copied as "-", like a missing value.
    }
    // Pushed for failed reads as well; skipping one would shift the later values onto the wrong
    // keys.
    stored.push_back(value);
  }
  const QList<AddonView> addons = ops_.addons ? ops_.addons->addons() : QList<AddonView>();
  const QString text = diagnosticsText(version_, settings::operatingSystemLine(), stored, addons);
  // "Copied" only when the clipboard took the text.
  if (!ops_.copyText || !ops_.copyText(text)) co_return;
  settings::toast(this, L10nX::t(this).copied());
}

// The view receives this page as its source for the language and a function that closes its
// handle. The version is captured by value with the licences, so the builder needs no page members
// for them.
void SettingsScreen::openLicences() {
  const std::vector<SettingsLicence> licences = ops_.licences ? ops_.licences() : std::vector<SettingsLicence>();
  const QString version = version_;
  const Future<std::optional<bool>> shown =
      ui::showFocusedDialog<bool>(this, [this, version, licences](const auto &handle) {
        return new LicencesView(version, licences, this, [handle] { handle->close(); });
      });
  // Focus goes back to the button that opened the list.
  const QPointer<ui::TvButton> opener(licencesButton_);
  // The button is held weakly, since the page may be destroyed while the dialog is open. A failed
  // dialog future is ignored and leaves focus where it is.
  shown.then(
      [opener](const std::optional<bool> &) {
        if (opener && opener->isVisible()) opener->setFocus(Qt::OtherFocusReason);
      },
      [](std::exception_ptr) {});
}

// Sets every translatable text anew and can be run any number of times. Before the page has a
// language scope it does nothing.
void SettingsScreen::retranslate() {
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  // This runs on each show too, so the log line is written only when the language differs from the
  // last one used.
  if (t.localeName() != textsLocale_) {
    textsLocale_ = t.localeName();
    Trace::log(QStringLiteral("settings"), QStringLiteral("page texts in %1").arg(textsLocale_));
  }
  title_->setText(t.settings());
  const QString titles[] = {t.language(),        t.sectionSync(),        t.sectionRemote(),
                            t.sectionIntegrations(), t.sectionPlayback(), t.homeShelves(),
                            t.sectionPerformance(),  t.sectionStorage(),  t.sectionAbout()};
  // Titles are matched to sections by index, with both lengths checked, so this list must follow
  // the order of the addSection() calls.
  for (std::size_t i = 0; i < sections_.size() && i < std::size(titles); ++i) sections_[i]->setTitle(titles[i]);
  if (!chips_.empty()) chips_.front()->setText(t.languageSystem());
  tmdbBody_->setText(t.tmdbBody());
  tmdbField_->setPlaceholderText(t.tmdbKeyHint());
  tmdbSave_->setText(t.save());
  animeBridge_->setTexts(t.animeBridgeTitle(), t.animeBridgeBody());
  reduceEffects_->setTitle(t.reduceEffects());
  reduceEffects_->setSubtitle(t.reduceEffectsBody());
  frameOverlay_->setTitle(t.frameOverlay());
  frameOverlay_->setSubtitle(t.frameOverlayBody());
  coldStart_->setTitle(t.coldStartLabel());
  boardPaint_->setTitle(t.boardPaintLabel());
  ttff_->setTitle(t.ttffLabel());
  versionRow_->setText(t.aboutTitle(version_));
  copyButton_->setText(t.copyDiagnostics());
  diagnosticsButton_->setText(t.openDiagnostics());
  licencesButton_->setText(t.openLicenses());
}

void SettingsScreen::takeFocus() {
  // Once, and never away from where the user is: only while focus sits
  // nowhere, on a scope or on something no longer shown.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  // Marked as used even if focus turns out to be taken, so a later show does not pull the user
  // back to the top.
  focusTaken_ = true;
  const QWidget *focused = QApplication::focusWidget();
  const bool free = !focused || !focused->isVisible() || ui::isFocusScope(focused) || focused == this;
  if (free) focusFirst();
}

void SettingsScreen::focusFirst() {
  // The chosen language: the page's first row, and where a choice is changed.
  QWidget *target = nullptr;
  for (settings::ChoiceChip *chip : chips_) {
    // There is no early exit, so the last selected chip would win if several were marked.
    if (chip->isSelected()) target = chip;
  }
  if (!target && !chips_.empty()) target = chips_.front();
  if (ui::canFocusNow(target)) target->setFocus(Qt::OtherFocusReason);
}

// The side margins come from the page's current surroundings, top and bottom are fixed. The
// content's layout must exist, which holds because the constructor creates it before its first
// call.
void SettingsScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  content_->layout()->setContentsMargins(margin, 24, margin, 40);
}

bool SettingsScreen::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      // Texts need the window's catalogue, which a routed page has only once placed.
      retranslate();
      // Deferred to the next turn of the event loop, when the page's visibility and the router's
      // current page have had time to settle. With `this` as context, the call is dropped if the
      // page is destroyed first.
      QTimer::singleShot(0, this, [this] { takeFocus(); });
      break;
    case QEvent::LanguageChange:
      retranslate();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event) {
  // The field keeps Left and Right for its caret; past its end, Right goes on
  // to Save, so the keys alone reach it.
  if (watched == tmdbField_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Right && !tmdbField_->hasSelectedText() &&
      tmdbField_->cursorPosition() == tmdbField_->text().size()) {
    // With "abc" in the field, Right moves the caret from 2 to 3 as usual, and only the next press
    // lands here. An empty field has its caret at 0 of 0, so the first press does. A selection
    // keeps the key in the field.
    tmdbSave_->setFocus(Qt::OtherFocusReason);
    // Consumes the key, so the field does not handle the same press as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // A new width can call for different side margins, so they are worked out again after each
  // resize.
  applyMargins();
}

}  // namespace tavro
