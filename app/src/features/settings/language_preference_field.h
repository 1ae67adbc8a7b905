#pragma once
// The playback section's language rows: the preferred audio or subtitle
// languages as removable chips, an Add menu of the interface languages, and the
// raw comma-separated text folded away under "Advanced". Every change is stored
// under the field's key; the stores of one field run strictly one after another
// and outlive the page, so the last text typed before Back is the one kept.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "async/future.h"
#include "async/lock.h"
#include "features/settings/settings_blocks.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;

namespace tavro {

class AppLocalizations;
class SettingsScreen;

namespace ui {
class StyledLabel;
class TvButton;
}  // namespace ui

// The codes of a comma-separated list: each piece trimmed by the ECMAScript
// white-space class, lower-cased, empty pieces and later repeats dropped.
QStringList parseLanguageCodes(const QString &text);
// The stored form of codes chosen with the chips or the menu.
QString joinLanguageCodes(const QStringList &codes);

// The stores of one field, one at a time in the order asked. Held by every
// queued store, not by the widget: a store still waiting when the page closes
// runs all the same.
class LanguageSaveChain {
 public:
  LanguageSaveChain(QString key, settings::SettingSet set);
  // Stores the text trimmed (the empty text when it names no code) after every
  // earlier store has ended; `failed` gets the error's own text when the store
  // is refused.
  static Future<void> save(std::shared_ptr<LanguageSaveChain> chain, QString text,
                           std::function<void(const QString &error)> failed);
  const QString &key() const { return key_; }

 private:
  QString key_;
  settings::SettingSet set_;
  AsyncLock lock_;
};

// A chosen language; activating it (Return, a click) removes it.
class LanguageChip : public ui::TvControl {
  Q_OBJECT
 public:
  LanguageChip(QString code, QString label, QWidget *parent = nullptr);
  QString code() const { return code_; }
  QString label() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString code_;
  QString label_;
};

struct LanguageFieldPreset {
  QString settingKey;
  ui::Icon icon;
  QString example;
  std::function<QString(const AppLocalizations &)> label;
  std::function<QString(const AppLocalizations &)> hint;
};

class LanguagePreferenceField : public QWidget {
  Q_OBJECT
 public:
  LanguagePreferenceField(LanguageFieldPreset preset, settings::SettingGet get, settings::SettingSet set,
                          QWidget *parent = nullptr);

  QStringList codes() const { return codes_; }
  QString text() const;
  // The user changed the field on this visit: the value read at open is older.
  bool edited() const { return edited_; }
  const QString &settingKey() const { return preset_.settingKey; }

  ui::StyledLabel *labelText() const { return label_; }
  ui::StyledLabel *systemText() const { return system_; }
  const std::vector<LanguageChip *> &chips() const { return chips_; }
  ui::TvButton *addButton() const { return add_; }
  settings::QuietTile *advancedTile() const { return advanced_; }
  QLineEdit *rawField() const { return raw_; }
  ui::StyledLabel *hintText() const { return hint_; }

  // Puts the codes into the field, normalised, and stores them.
  void setLanguages(const QStringList &codes);
  // The Add menu: every interface language, the chosen ones checked and disabled.
  Future<void> openAddMenu();

 protected:
  bool event(QEvent *event) override;

 private:
  void changed(const QString &text);
  void textShown(const QString &text);
  void rebuildChips();
  void removeChip(const QString &code);
  void retranslate();
  Future<void> readStored();

  LanguageFieldPreset preset_;
  settings::SettingGet get_;
  std::shared_ptr<LanguageSaveChain> chain_;
  QStringList codes_;
  bool edited_ = false;
  bool chipsBuilt_ = false;

  ui::StyledLabel *label_ = nullptr;
  QWidget *chipStrip_ = nullptr;
  settings::FlowLayout *flow_ = nullptr;
  ui::StyledLabel *system_ = nullptr;
  std::vector<LanguageChip *> chips_;
  ui::TvButton *add_ = nullptr;
  settings::QuietTile *advanced_ = nullptr;
  QLineEdit *raw_ = nullptr;
  ui::StyledLabel *hint_ = nullptr;
};

// Audio languages, stored under "audio.langs".
class AudioLanguageField : public LanguagePreferenceField {
  Q_OBJECT
 public:
  AudioLanguageField(settings::SettingGet get, settings::SettingSet set, QWidget *parent = nullptr);
  static QWidget *block(SettingsScreen &screen);
};

// Subtitle languages, stored under "sub.langs".
class SubtitleLanguageField : public LanguagePreferenceField {
  Q_OBJECT
 public:
  SubtitleLanguageField(settings::SettingGet get, settings::SettingSet set, QWidget *parent = nullptr);
  static QWidget *block(SettingsScreen &screen);
};

}  // namespace tavro
