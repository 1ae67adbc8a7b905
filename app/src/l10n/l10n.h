#pragma once

// Choosing the interface language and reaching its message catalogue.

#include "app_localizations.h"
#include "async/future.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QWidget;

namespace tavro {

// A locale as the interface compares it: language, optional script, optional
// country. Kept apart from QLocale on purpose: QLocale folds "no" into Bokmål
// and "tl" into Filipino and turns unknown languages into "C", which would
// change which interface language a preference resolves to.
struct AppLocale {
  QString languageCode;  // lower case, e.g. "pt"
  QString scriptCode;    // title case, e.g. "Hant"; empty when absent
  QString countryCode;   // upper case, e.g. "BR"; empty when absent

  // Reads "pt-BR", "zh_Hant_TW", "en_US.UTF-8@euro" and the like. Variants
  // and extensions are dropped.
  static AppLocale parse(QStringView tag);

  // Subtags joined by underscores: "xx_YY", "zh_Hant_TW".
  QString toString() const;

  bool operator==(const AppLocale&) const = default;
};

// A language subtag with deprecated forms replaced by their preferred value
// ("in" -> "id", "mo" -> "ro"), lower-cased.
QString canonicalLanguageCode(QStringView language);
// A region subtag with deprecated forms replaced ("BU" -> "MM"), upper-cased.
QString canonicalCountryCode(QStringView country);

// The 26 interface languages as locales without script or country, cs first.
const QList<AppLocale>& supportedLocales();

// Writes a setting; the start-up code passes the core's settingsSet.
using SettingWriter = std::function<Future<void>(const QString& key, const QString& value)>;

// The locale resolution with its memory of the language last recorded in the
// settings store ("ui.localeResolved").
class LocaleResolver {
 public:
  explicit LocaleResolver(SettingWriter writer = {});

  void setWriter(SettingWriter writer);

  // Exact language and country first, then language alone, else English.
  // Records the resolved language when it differs from the last recorded one.
  AppLocale resolve(const std::optional<AppLocale>& preferred, const QList<AppLocale>& supported);

 private:
  SettingWriter writer_;
  std::optional<QString> lastRecorded_;
};

// The process-wide resolver that the root application installs.
LocaleResolver& appLocaleResolver();
AppLocale resolveAppLocale(const std::optional<AppLocale>& preferred,
                           const QList<AppLocale>& supported = supportedLocales());

// The platform's first preferred interface language, if it names one.
std::optional<AppLocale> platformPreferredLocale();

// The locale to resolve for the "ui.locale" setting: the platform's preference
// for "system", else a locale whose language code is the setting's value.
std::optional<AppLocale> requestedLocale(const QString& uiLocaleSetting);

// Raised by lookupAppLocalizations for a language that has no catalogue.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new catalogue for the locale's canonical language; script and country are
// ignored. Throws UnsupportedLocaleError naming the locale for any other language.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale);

// How the root obtains a catalogue for a resolved locale.
class AppLocalizationsDelegate {
 public:
  static bool isSupported(const AppLocale& locale);
  // The catalogue at once: the interface can rebuild with it in the same frame.
  static std::unique_ptr<AppLocalizations> load(const AppLocale& locale);
  // Rebuilding the root never reloads by itself; only a new locale does.
  static bool shouldReload() { return false; }
};

// Holds the catalogue of the current interface language for every widget
// below its host (the root window). Screens connect to localeChanged() to
// rebuild their texts.
class LocalizationScope : public QObject {
  Q_OBJECT
 public:
  // Attaches to `host`, which owns the scope. `locale` must be supported.
  LocalizationScope(QWidget* host, const AppLocale& locale);
  ~LocalizationScope() override;

  const AppLocale& locale() const { return locale_; }
  const AppLocalizations& localizations() const { return *localizations_; }

  // Loads the new language's catalogue when the language changes.
  void setLocale(const AppLocale& locale);

  // Also serves widgets of other windows that have no scope of their own
  // (the root's scope does this).
  void setApplicationWide(bool applicationWide);

  // The nearest scope at `widget` or above it; else one anywhere in its window
  // (dialogs, overlays and tooltips sit beside the root, not under it); else
  // the application-wide one; else nullptr.
  static LocalizationScope* find(const QWidget* widget);

 signals:
  void localeChanged();

 private:
  AppLocale locale_;
  std::unique_ptr<AppLocalizations> localizations_;
};

// The English catalogue, for a widget that no scope serves: never empty text.
const AppLocalizations& fallbackLocalizations();

// Short form of AppLocalizations::of.
struct L10nX {
  static const AppLocalizations& t(const QWidget* context) { return AppLocalizations::of(context); }
};

}  // namespace tavro
