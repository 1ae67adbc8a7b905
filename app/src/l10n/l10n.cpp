/*
 * Turns a language setting or the platform's locale name into one of the supported interface
 * languages and serves its message catalogue to widgets. requestedLocale() produces a preference,
 * resolveAppLocale() matches it against the supported list, and lookupAppLocalizations() builds
 * the catalogue, which a LocalizationScope owns. AppLocalizations::of() then finds the scope for a
 * widget or falls back to English. The resolver and the scope registry are process-wide and
 * unlocked, so their calls belong on one thread.
 */
#include "l10n/l10n.h"

#include <QHash>
#include <QLocale>
#include <QWidget>

#include <algorithm>

namespace tavro {
namespace {

// Deprecated subtags of the IANA Language Subtag Registry that have a
// preferred value. Only two-letter language subtags are listed: the deprecated
// three-letter ones all point at languages outside the interface languages,
// so they resolve to English with or without replacement.
QString replaceDeprecatedLanguage(const QString& code) {
  static const QHash<QString, QString> table{
      {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
      {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
      {QStringLiteral("mo"), QStringLiteral("ro")},
  };
  return table.value(code, code);
}

QString replaceDeprecatedRegion(const QString& code) {
  static const QHash<QString, QString> table{
      {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
      {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
      {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
  };
  return table.value(code, code);
}

// Accepts ASCII letters only. The empty check matters because all_of is true for an empty range.
bool isAlpha(QStringView s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  });
}

bool isDigits(QStringView s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

AppLocale englishLocale() { return AppLocale{QStringLiteral("en"), {}, {}}; }

}  // namespace

AppLocale AppLocale::parse(QStringView tag) {
  // POSIX names carry ".codeset" and "@modifier" after the country.
  qsizetype end = tag.size();
  // Cuts at whichever mark comes first. This precedes the splitting, since the hyphen in
  // "en_US.UTF-8" would otherwise count as a separator.
  for (QChar stop : {u'.', u'@'}) {
    const qsizetype at = tag.indexOf(stop);
    if (at >= 0 && at < end) end = at;
  }
  tag = tag.left(end);
  AppLocale locale;
  int index = 0;
  for (QStringView part : tag.tokenize(u'-')) {
    for (QStringView sub : part.tokenize(u'_')) {
      if (index == 0) {
        locale.languageCode = sub.toString().toLower();
      } else if (index == 1 && sub.size() == 4 && isAlpha(sub)) {
        // A script is accepted only right after the language. Case is normalised so that the
        // defaulted comparison works: "HANT" and "hant" both become "Hant".
        locale.scriptCode = sub.left(1).toString().toUpper() + sub.mid(1).toString().toLower();
      } else if (locale.countryCode.isEmpty() &&
                 ((sub.size() == 2 && isAlpha(sub)) || (sub.size() == 3 && isDigits(sub)))) {
        // A country ends the scan: "es-419" gives es and 419, "zh_Hant_TW" gives all three parts,
        // while "de-1996" stops at the variant and keeps only de.
        locale.countryCode = sub.toString().toUpper();
        return locale;
      } else if (index > 0) {
        return locale;  // a variant or extension: nothing more to compare
      }
      ++index;
    }
  }
  return locale;
}

QString AppLocale::toString() const {
  QString s = languageCode;
  if (!scriptCode.isEmpty()) s += u'_' + scriptCode;
  if (!countryCode.isEmpty()) s += u'_' + countryCode;
  return s;
}

QString canonicalLanguageCode(QStringView language) {
  return replaceDeprecatedLanguage(language.toString().toLower());
}

QString canonicalCountryCode(QStringView country) {
  return replaceDeprecatedRegion(country.toString().toUpper());
}

const QList<AppLocale>& supportedLocales() {
  // The order matters to resolve(), which takes the first match. The codes are already canonical,
  // and isSupported() relies on that.
  static const QList<AppLocale> locales = [] {
    QList<AppLocale> list;
    for (const char* code : {"cs", "da", "de", "el", "en", "es", "fi", "fr", "hi", "hu", "id", "it", "ja",
                             "ko", "nb", "nl", "pl", "pt", "ro", "ru", "sk", "sv", "tr", "uk", "vi", "zh"})
      list.append(AppLocale{QString::fromLatin1(code), {}, {}});
    return list;
  }();
  return locales;
}

LocaleResolver::LocaleResolver(SettingWriter writer) : writer_(std::move(writer)) {}

void LocaleResolver::setWriter(SettingWriter writer) { writer_ = std::move(writer); }

AppLocale LocaleResolver::resolve(const std::optional<AppLocale>& preferred,
                                  const QList<AppLocale>& supported) {
  // English is the answer for no preference or no match, even if `supported` does not list it.
  AppLocale choice = englishLocale();
  if (preferred) {
    const QString language = canonicalLanguageCode(preferred->languageCode);
    const QString country = canonicalCountryCode(preferred->countryCode);
    // Scripts are not compared. Against the default list "pt_BR" misses here, as the entries have
    // no country, and the next search yields pt; "mo" becomes ro and matches here at once.
    auto exact = std::find_if(supported.begin(), supported.end(), [&](const AppLocale& s) {
      return canonicalLanguageCode(s.languageCode) == language &&
             canonicalCountryCode(s.countryCode) == country;
    });
    auto sameLanguage = std::find_if(supported.begin(), supported.end(), [&](const AppLocale& s) {
      return canonicalLanguageCode(s.languageCode) == language;
    });
    if (exact != supported.end())
      choice = *exact;
    else if (sameLanguage != supported.end())
      choice = *sameLanguage;
  }
  const QString code = canonicalLanguageCode(choice.languageCode);
  // Without a writer nothing is recorded yet, so the first resolution after
  // one is installed still writes.
  if (!writer_ || lastRecorded_ == code) return choice;
  // Set before the write, so a failed one is not repeated until a different language is resolved.
  lastRecorded_ = code;
  // Not awaited, and a failure is dropped: the record is informational, and a
  // store that is not ready must not stop the interface from choosing its language.
  try {
    // The second callback takes a later failure, the surrounding catch one thrown by the call
    // itself. An escaping exception would cost the caller the language already chosen.
    writer_(QStringLiteral("ui.localeResolved"), code).then({}, [](std::exception_ptr) {});
  } catch (...) {
  }
  return choice;
}

LocaleResolver& appLocaleResolver() {
  static LocaleResolver resolver;
  return resolver;
}

AppLocale resolveAppLocale(const std::optional<AppLocale>& preferred, const QList<AppLocale>& supported) {
  return appLocaleResolver().resolve(preferred, supported);
}

std::optional<AppLocale> platformPreferredLocale() {
  QString tag;
#ifdef Q_OS_UNIX
  // POSIX precedence, read directly so that Qt's own locale mapping does not
  // change the language the user named.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    // LANGUAGE may hold a list: "cs:en" gives cs. An empty first entry moves on to the next
    // variable.
    const QString value = qEnvironmentVariable(name).section(u':', 0, 0);
    if (!value.isEmpty()) {
      tag = value;
      break;
    }
  }
#endif
  if (tag.isEmpty()) {
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty()) tag = languages.first();
  }
  const AppLocale locale = AppLocale::parse(tag);
  // "C.UTF-8" parses to c, which names no language; the caller gets nullopt, for which resolve()
  // picks English.
  if (locale.languageCode.isEmpty() || locale.languageCode == u"c" || locale.languageCode == u"posix")
    return std::nullopt;
  return locale;
}

std::optional<AppLocale> requestedLocale(const QString& uiLocaleSetting) {
  if (uiLocaleSetting == u"system") return platformPreferredLocale();
  // The value is taken as a bare language code and not parsed: "pt" works, "pt-BR" would match no
  // supported language.
  return AppLocale{uiLocaleSetting, {}, {}};
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale& locale) {
  if (auto catalogue = createAppLocalizations(canonicalLanguageCode(locale.languageCode))) return catalogue;
  throw UnsupportedLocaleError(
      "AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString().toStdString() +
      "\". This is likely a fault of the tool that generated the catalogue; please report it with a "
      "reproducible sample and the generator's configuration.");
}

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) {
  const QString code = canonicalLanguageCode(locale.languageCode);
  return std::any_of(supportedLocales().begin(), supportedLocales().end(),
                     [&](const AppLocale& s) { return s.languageCode == code; });
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale& locale) {
  return lookupAppLocalizations(locale);
}

namespace {
// Live scopes, oldest first; a handful at most.
QList<LocalizationScope*>& liveScopes() {
  static QList<LocalizationScope*> all;
  return all;
}
LocalizationScope*& applicationScope() {
  static LocalizationScope* scope = nullptr;
  return scope;
}
}  // namespace

// An unsupported locale throws while the members are initialised, so a scope enters the registry
// only once it has a catalogue.
LocalizationScope::LocalizationScope(QWidget* host, const AppLocale& locale)
    : QObject(host), locale_(locale), localizations_(lookupAppLocalizations(locale)) {
  liveScopes().append(this);
}

// find() hands out raw pointers from both places, so they have to be cleared here.
LocalizationScope::~LocalizationScope() {
  liveScopes().removeAll(this);
  if (applicationScope() == this) applicationScope() = nullptr;
}

// The latest caller with true wins; false from a scope that does not hold the role changes
// nothing.
void LocalizationScope::setApplicationWide(bool applicationWide) {
  if (applicationWide) {
    applicationScope() = this;
  } else if (applicationScope() == this) {
    applicationScope() = nullptr;
  }
}

void LocalizationScope::setLocale(const AppLocale& locale) {
  if (locale == locale_) return;
  // Loaded first: if this throws, the old locale and catalogue stay. The assignment below frees
  // the old catalogue, so references taken from localizations() end there, and the signal comes
  // last so that listeners read the new texts.
  auto next = lookupAppLocalizations(locale);
  locale_ = locale;
  localizations_ = std::move(next);
  emit localeChanged();
}

LocalizationScope* LocalizationScope::find(const QWidget* widget) {
  if (!widget) return applicationScope();
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    // Searches direct children only, so that a scope deeper in the tree does not serve a widget
    // above it.
    if (auto* scope = w->findChild<LocalizationScope*>(QString(), Qt::FindDirectChildrenOnly)) return scope;
  }
  const QWidget* window = widget->window();
  for (LocalizationScope* scope : liveScopes()) {
    const auto* host = qobject_cast<const QWidget*>(scope->parent());
    if (host && host->window() == window) return scope;
  }
  return applicationScope();
}

const AppLocalizations& fallbackLocalizations() {
  static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
  return *english;
}

// The reference from a scope lasts only until that scope changes its locale or is destroyed, so
// fetch it again rather than storing it.
const AppLocalizations& AppLocalizations::of(const QWidget* context) {
  LocalizationScope* scope = LocalizationScope::find(context);
  return scope ? scope->localizations() : fallbackLocalizations();
}

}  // namespace tavro
