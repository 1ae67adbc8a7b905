/*
 * Edits a list of language codes kept as one comma-separated text in a settings store. The raw
 * line edit holds the working value: the chips and the Add menu change the list by rewriting its
 * text. Each change of that text reaches textShown(), which parses it and rebuilds the chips when
 * the codes differ, while user actions also reach changed(), which queues a store on the shared
 * save chain. The constructor starts readStored(), whose result is dropped once edited_ is set.
 * The audio and subtitle classes at the end only supply a preset of key, icon, example and texts.
 */
#include "features/settings/language_preference_field.h"

#include "ui/theme/alpha.h"
#include "async/guard.h"
#include "features/settings/settings_screen.h"
#include "l10n/l10n.h"
#include "l10n/languages.h"
#include "model/errors.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/options_sheet.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tavro {

namespace {

// Width of the content without its side padding: the column may grow to 560 + 2 * 16 = 592.
constexpr int kMaxWidth = 560;
constexpr int kPadH = 16;
// Glyphs of the embedded icon font that the toolkit's list does not name.
constexpr ui::Icon kAudiotrackIcon = ui::Icon(0xE3A1);
constexpr ui::Icon kSubtitlesIcon = ui::Icon(0xE048);

// Code to display name, built on the first call and kept for the life of the program. Chips look
// their label up here.
const QHash<QString, QString> &nativeNames() {
  static const QHash<QString, QString> names = [] {
    QHash<QString, QString> out;
    for (const LanguageName &name : languageNames()) out.insert(name.code, name.name);
    return out;
  }();
  return names;
}

using ui::withAlpha;

}  // namespace

// Keeps the order of first appearance, so " JA, en,,ja" gives "ja", "en": the empty piece and the
// second "ja" are dropped after trimming and lower-casing.
QStringList parseLanguageCodes(const QString &text) {
  QStringList codes;
  QSet<QString> seen;
  // One pass over the text: a set, not a list search, keeps long pastes linear.
  for (const QStringView piece : QStringView(text).split(QLatin1Char(','))) {
    const QString code = trimScriptSpace(piece.toString()).toLower();
    if (code.isEmpty() || seen.contains(code)) continue;
    seen.insert(code);
    codes.append(code);
  }
  return codes;
}

// The space after the comma is for reading only; parseLanguageCodes() trims it, so parsed codes
// survive being joined and parsed again.
QString joinLanguageCodes(const QStringList &codes) { return codes.join(QStringLiteral(", ")); }

// ---- LanguageSaveChain ----

LanguageSaveChain::LanguageSaveChain(QString key, settings::SettingSet set)
    : key_(std::move(key)), set_(std::move(set)) {}

// The chain and the text are taken by value because the coroutine outlives the call: references
// would dangle once the caller returns.
Future<void> LanguageSaveChain::save(std::shared_ptr<LanguageSaveChain> chain, QString text,
                                     std::function<void(const QString &error)> failed) {
  // The frame holds the chain, and with it the lock: no owner can end it early.
  auto held = co_await chain->lock_.acquire();
  // Set in the handler and reported after it, so a failing store and a missing one take the same
  // way out.
  std::optional<QString> error;
  try {
    // An empty setter would throw std::bad_function_call by itself; this gives the user a readable
    // message through the handler below.
    if (!chain->set_) throw std::runtime_error("no settings store");
    // A text without a single code is no preference: stored as the empty text.
    const QString trimmed = trimScriptSpace(text);
    // Only the ends are trimmed, the rest is stored as typed: " ja, EN " becomes "ja, EN", while "
    // , " holds no code and becomes the empty text.
    const QString value = parseLanguageCodes(trimmed).isEmpty() ? QString() : trimmed;
    Future<void> stored = chain->set_(chain->key_, value);
    co_await std::move(stored);
  } catch (...) {
    // The error's own text: the user sees what the store said.
    error = CoreException::parse(std::current_exception()).msg;
  }
  // The chain goes on with the next store either way.
  if (error && failed) failed(*error);
}

// ---- LanguageChip ----

LanguageChip::LanguageChip(QString code, QString label, QWidget *parent)
    : ui::TvControl(parent), code_(std::move(code)), label_(std::move(label)) {
  setObjectName(QStringLiteral("languageChip:") + code_);
  setAccessibleName(label_);
  setFont(ui::TavroTheme::current().text(ui::TextRole::LabelLarge).font);
}

// The numbers mirror paintEvent(): 14 before the label, 8 between label and glyph, 18 for the
// glyph, 10 after it. A label 40.2 wide is rounded up to 41 and gives 91; change both places
// together.
QSize LanguageChip::sizeHint() const {
  // The label, then the remove glyph.
  return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_))) + 14 + 8 + 18 + 10, 36);
}

void LanguageChip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  painter.fillPath(shape, ui::argb(ui::palette::raised));
  if (hoverLevel() > 0) painter.fillPath(shape, withAlpha(0x14FFFFFF, hoverLevel()));
  paintRipple(painter, shape, QColor::fromRgba(0x33F2C14E));
  // The focus ring takes the place of the hairline, so the two are not drawn over each other.
  if (showsFocusRing()) {
    paintRing(painter, box, 10, ui::TavroTheme::chipRing.width, withAlpha(ui::TavroTheme::chipRing.color, focusLevel()));
  } else {
    paintRing(painter, box, 10, 1, ui::argb(ui::palette::hairline));
  }
  // Placed from the right edge. In a chip 91 wide it starts at 63, which leaves the label 63 - 8 -
  // 14 = 41, just what sizeHint() reserved.
  const QRectF closeBox(box.right() - 10 - 18, box.center().y() - 9, 18, 18);
  ui::paintIcon(painter, ui::Icon::Close, closeBox, 18, ui::argb(ui::palette::textSecondary));
  painter.setPen(ui::argb(ui::palette::textPrimary));
  painter.setFont(font());
  // Plain text: an unknown code is shown as typed, never as markup.
  painter.drawText(QRectF(14, 0, closeBox.left() - 8 - 14, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// ---- LanguagePreferenceField ----

LanguagePreferenceField::LanguagePreferenceField(LanguageFieldPreset preset, settings::SettingGet get,
                                                 settings::SettingSet set, QWidget *parent)
    : QWidget(parent), preset_(std::move(preset)), get_(std::move(get)),
      chain_(std::make_shared<LanguageSaveChain>(preset_.settingKey, std::move(set))) {
  // The key in the name tells the audio field from the subtitle field when both are on one page.
  setObjectName(QStringLiteral("languageField:") + preset_.settingKey);
  // At most 560 wide, on the left; a stretch, not an alignment, takes the rest,
  // so the column's height follows its real width.
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *column = new QWidget(this);
  column->setMaximumWidth(kMaxWidth + 2 * kPadH);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  column->setSizePolicy(policy);
  // The column has the only stretch factor, so it takes the width up to its maximum and the empty
  // stretch gets what is left.
  outer->addWidget(column, 1);
  outer->addStretch(0);
  auto *rows = new QVBoxLayout(column);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  label_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 2, column);
  label_->setObjectName(QStringLiteral("languageFieldLabel"));
  label_->setColor(ui::argb(ui::palette::textPrimary));
  label_->setContentsMargins(kPadH, 12, kPadH, 8);
  rows->addWidget(label_);

  chipStrip_ = new QWidget(column);
  chipStrip_->setObjectName(QStringLiteral("languageChips"));
  // The "system" text, the chips and the Add button share this flow; rebuildChips() decides what
  // is in it and in which order.
  flow_ = new settings::FlowLayout(8, 8, chipStrip_);
  flow_->setContentsMargins(kPadH, 0, kPadH, 8);
  system_ = new ui::StyledLabel(QString(), ui::TextRole::BodyLarge, 1, chipStrip_);
  system_->setObjectName(QStringLiteral("languageSystem"));
  system_->setColor(ui::argb(ui::palette::textSecondary));
  system_->setMinimumHeight(36);
  system_->setContentsMargins(0, 8, 4, 0);
  add_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), ui::Icon::Add, chipStrip_);
  add_->setObjectName(QStringLiteral("languageAdd"));
  connect(add_, &ui::TvControl::activated, this, [this] { (void)openAddMenu(); });
  rows->addWidget(chipStrip_);

  // Created without a parent, since the QuietTile constructor below takes it over and hides it
  // until the tile is opened.
  auto *body = new QWidget();
  auto *bodyColumn = new QVBoxLayout(body);
  bodyColumn->setSpacing(8);
  raw_ = new QLineEdit();
  raw_->setObjectName(QStringLiteral("languageRaw"));
  settings::decorateField(raw_, preset_.icon);
  raw_->setPlaceholderText(preset_.example);
  bodyColumn->addWidget(new ui::TvKeyboardHost(raw_, raw_, body));
  hint_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 0, body);
  hint_->setObjectName(QStringLiteral("languageHint"));
  hint_->setColor(ui::argb(ui::palette::textSecondary));
  bodyColumn->addWidget(hint_);
  advanced_ = new settings::QuietTile(body, column);
  advanced_->setObjectName(QStringLiteral("languageAdvanced"));
  rows->addWidget(advanced_);

  // Every edit and every submit is stored as typed; the chips follow every change.
  connect(raw_, &QLineEdit::textEdited, this, &LanguagePreferenceField::changed);
  // Return stores the text again even when it has not changed since the last edit.
  connect(raw_, &QLineEdit::returnPressed, this, [this] { changed(raw_->text()); });
  // textEdited comes only from typing, textChanged also from setText(). Chips therefore follow
  // texts set by code, and those are not stored unless changed() is called as well.
  connect(raw_, &QLineEdit::textChanged, this, &LanguagePreferenceField::textShown);

  // The raw field is still empty and has sent no textChanged, so the strip has to be filled once
  // by hand; otherwise neither the "system" text nor Add would be laid out.
  rebuildChips();
  retranslate();
  (void)readStored();
}

QString LanguagePreferenceField::text() const { return raw_->text(); }

// edited_ is set before the store is queued, so a read still under way can no longer overwrite the
// new text. The callback holds a QPointer because the store may end after the widget is gone.
void LanguagePreferenceField::changed(const QString &text) {
  edited_ = true;
  const QPointer<LanguagePreferenceField> self(this);
  (void)LanguageSaveChain::save(chain_, text, [self](const QString &error) {
    // Shown only while the page is there; the stores go on regardless.
    if (self) settings::toast(self, L10nX::t(self).failedLabel(error));
  });
}

// Typing often leaves the codes as they were, for example from "ja" to "ja,"; the chips are then
// left alone.
void LanguagePreferenceField::textShown(const QString &text) {
  QStringList codes = parseLanguageCodes(text);
  if (chipsBuilt_ && codes == codes_) return;
  codes_ = std::move(codes);
  rebuildChips();
}

// setText() updates the chips through textShown() but does not emit textEdited, so the store has
// to be asked for here.
void LanguagePreferenceField::setLanguages(const QStringList &codes) {
  const QString text = joinLanguageCodes(codes);
  raw_->setText(text);
  changed(text);
}

// Works on a copy: codes_ itself is assigned only in textShown(), after the raw text has changed,
// which keeps text and chips in step.
void LanguagePreferenceField::removeChip(const QString &code) {
  QStringList codes = codes_;
  codes.removeAll(code);
  setLanguages(codes);
}

// Brings the strip in line with codes_. Emptying the flow deletes only the layout items; the
// widgets stay children of the strip, so kept chips can be added again in their new order.
void LanguagePreferenceField::rebuildChips() {
  chipsBuilt_ = true;
  // Chips are kept by code, so a chip that stays keeps its focus.
  QHash<QString, LanguageChip *> old;
  // Index of the focused chip in the old list, or -1 when no chip has focus.
  int focusedAt = -1;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    old.insert(chips_[i]->code(), chips_[i]);
    if (chips_[i]->hasFocus()) focusedAt = int(i);
  }
  while (flow_->count() > 0) delete flow_->takeAt(0);
  std::vector<LanguageChip *> chips;
  chips.reserve(std::size_t(codes_.size()));
  for (const QString &code : codes_) {
    // Taking the chip out of the old map leaves there, after the loop, just the chips whose codes
    // are gone.
    LanguageChip *chip = old.take(code);
    if (!chip) {
      // A code without a known name is labelled with the code itself.
      chip = new LanguageChip(code, nativeNames().value(code, code), chipStrip_);
      connect(chip, &ui::TvControl::activated, this, [this, code] { removeChip(code); });
    }
    chips.push_back(chip);
  }
  chips_ = std::move(chips);
  system_->setVisible(chips_.empty());
  if (chips_.empty()) flow_->addWidget(system_);
  for (LanguageChip *chip : chips_) {
    flow_->addWidget(chip);
    // A child created after its parent was shown starts hidden, and FlowLayout gives hidden items
    // no place.
    chip->show();
  }
  flow_->addWidget(add_);
  // A removed chip that held focus hands it to the chip now in its place, else to Add.
  const bool lost = std::any_of(old.cbegin(), old.cend(), [](const LanguageChip *chip) { return chip->hasFocus(); });
  // With ja, en, nl and the focus on en (index 1), removing en leaves ja, nl and index 1 is now
  // nl. Removing nl instead gives min(2, 1) = 1, the new last chip, en.
  if (lost && focusedAt >= 0) {
    QWidget *next = chips_.empty() ? static_cast<QWidget *>(add_)
                                   : chips_[std::size_t(std::min<int>(focusedAt, int(chips_.size()) - 1))];
    next->setFocus(Qt::OtherFocusReason);
  }
  // Deleted only after the focus has moved; otherwise Qt would choose the next focus widget
  // itself.
  for (LanguageChip *chip : old) delete chip;
  chipStrip_->updateGeometry();
}

// One row is built per language in the order of languageNames(), so the picked index leads
// straight back to the code.
Future<void> LanguagePreferenceField::openAddMenu() {
  const Guard alive = guardOf(this);
  std::vector<ui::OptionRowSpec> rows;
  const QList<LanguageName> &names = languageNames();
  rows.reserve(std::size_t(names.size()));
  for (const LanguageName &name : names) {
    const bool chosen = codes_.contains(name.code);
    ui::OptionRowSpec row{name.name, std::nullopt, chosen, false};
    row.disabled = chosen;
    row.height = 48;
    rows.push_back(row);
  }
  // A preset may leave out its label function; calling an empty one would throw.
  const QString title = preset_.label ? preset_.label(L10nX::t(this)) : QString();
  const std::optional<int> picked = co_await alive(ui::showOptionsIndex(this, title, rows));
  // Closing the menu without a choice gives no index; an index outside the list is treated the
  // same way.
  if (!picked || *picked < 0 || *picked >= names.size()) co_return;
  const QString code = names.at(*picked).code;
  // Chosen meanwhile (the raw field): nothing to add.
  if (codes_.contains(code)) co_return;
  // The new code goes to the end of the list. The raw text is rewritten in joined form, so "JA,en"
  // plus nl becomes "ja, en, nl".
  setLanguages(QStringList(codes_) << code);
}

Future<void> LanguagePreferenceField::readStored() {
  if (!get_) co_return;
  const Guard alive = guardOf(this);
  std::optional<QString> stored;
  try {
    Future<std::optional<QString>> pending = get_(preset_.settingKey);
    stored = co_await alive(std::move(pending));
  } catch (...) {
    // Unreadable: the field stays empty.
    co_return;
  }
  // What the user changed on this visit is newer than what was read.
  if (!stored || edited_) co_return;
  // Goes through setText() alone: the chips follow, but nothing is written back and edited_ stays
  // false.
  raw_->setText(*stored);
}

// Needs every child widget to exist, so the constructor calls it last before the read.
void LanguagePreferenceField::retranslate() {
  const AppLocalizations &t = L10nX::t(this);
  const QString label = preset_.label ? preset_.label(t) : QString();
  label_->setText(label);
  hint_->setText(preset_.hint ? preset_.hint(t) : QString());
  system_->setText(t.languageSystem());
  add_->setText(t.add());
  add_->setToolTip(label);
  // Joined with the field's label, so a screen reader can tell the Add buttons of two fields
  // apart.
  add_->setAccessibleName(t.add() + QStringLiteral(" \u00B7 ") + label);
  advanced_->setTitle(t.syncAdvanced());
  advanced_->header()->setAccessibleName(t.syncAdvanced() + QStringLiteral(" \u00B7 ") + label);
  raw_->setAccessibleName(label);
}

// The texts are looked up through this widget, so they are set again when its parent changes, not
// only when the language does. Each event still goes on to QWidget.
bool LanguagePreferenceField::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
      retranslate();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// ---- presets ----

AudioLanguageField::AudioLanguageField(settings::SettingGet get, settings::SettingSet set, QWidget *parent)
    : LanguagePreferenceField(
          LanguageFieldPreset{QString(keys::audioLangs), kAudiotrackIcon, QStringLiteral("ja, en"),
                              [](const AppLocalizations &t) { return t.audioLangsLabel(); },
                              [](const AppLocalizations &t) { return t.audioLangsHint(); }},
          std::move(get), std::move(set), parent) {}

// Made without a parent; the texts set in the constructor are refreshed by the ParentChange event
// once the field is put into the page.
QWidget *AudioLanguageField::block(SettingsScreen &screen) {
  return new AudioLanguageField(screen.ops().settingsGet, screen.ops().settingsSet);
}

SubtitleLanguageField::SubtitleLanguageField(settings::SettingGet get, settings::SettingSet set, QWidget *parent)
    : LanguagePreferenceField(
          LanguageFieldPreset{QString(keys::subLangs), kSubtitlesIcon, QStringLiteral("en, nl"),
                              [](const AppLocalizations &t) { return t.subLangsLabel(); },
                              [](const AppLocalizations &t) { return t.subLangsHint(); }},
          std::move(get), std::move(set), parent) {}

QWidget *SubtitleLanguageField::block(SettingsScreen &screen) {
  return new SubtitleLanguageField(screen.ops().settingsGet, screen.ops().settingsSet);
}

}  // namespace tavro
