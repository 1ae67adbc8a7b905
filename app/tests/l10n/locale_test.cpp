// Choosing the interface language, loading its catalogue and reaching it from widgets.

#include "app_localizations_en.h"
#include "app_localizations_id.h"
#include "app_localizations_pt.h"
#include "app_localizations_ro.h"
#include "app_localizations_zh.h"
#include "async/microtask.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <map>
#include <typeinfo>

using tavro::AppLocale;
using tavro::LocaleResolver;

namespace {

std::optional<AppLocale> tag(const char* text) {
  // A null pointer stands for "no locale named", which the resolver cases below keep apart from an
  // empty tag that does get parsed.
  if (!text) return std::nullopt;
  return AppLocale::parse(QString::fromLatin1(text));
}

// The writer holds a pointer to its recorder, so the recorder must still exist, at the same
// address, whenever the resolver writes.
struct RecordingWriter {
  QStringList writes;
  tavro::SettingWriter writer() {
    return [this](const QString& key, const QString& value) {
      writes << key + u'=' + value;
      // The write succeeds at once, so tests that use this recorder need not drain microtasks
      // before they read the list.
      return tavro::Future<void>::ready();
    };
  }
};

}  // namespace

TEST(AppLocale, ParsesTagsAndPosixNames) {
  struct Case {
    const char* input;
    AppLocale expected;
    const char* text;
  };
  // Parsing normalises case by part: "ZH-hant-tw" gives language "zh", script "Hant" and region
  // "TW", equal to what "zh_Hant_TW" gives. An encoding after the point, a modifier after "@", a
  // variant such as "1996" and a private-use tail are dropped. A region may also be digits, as in
  // "es-419".
  const Case cases[] = {
      {"de", {"de", "", ""}, "de"},
      {"pt-BR", {"pt", "", "BR"}, "pt_BR"},
      {"zh_Hant_TW", {"zh", "Hant", "TW"}, "zh_Hant_TW"},
      {"ZH-hant-tw", {"zh", "Hant", "TW"}, "zh_Hant_TW"},
      {"en_US.UTF-8", {"en", "", "US"}, "en_US"},
      {"sr_RS@latin", {"sr", "", "RS"}, "sr_RS"},
      {"es-419", {"es", "", "419"}, "es_419"},
      {"de-DE-1996", {"de", "", "DE"}, "de_DE"},
      {"en-x-private", {"en", "", ""}, "en"},
      {"xx_YY", {"xx", "", "YY"}, "xx_YY"},
  };
  for (const Case& c : cases) {
    const AppLocale parsed = AppLocale::parse(QString::fromLatin1(c.input));
    EXPECT_EQ(parsed, c.expected) << c.input;
    // The text form joins the parts with underscores, whichever separator came in.
    EXPECT_EQ(parsed.toString(), QString::fromLatin1(c.text)) << c.input;
  }
}

TEST(LocaleResolver, ResolvesToASupportedLanguage) {
  struct Case {
    const char* preferred;  // nullptr: none named
    const char* expected;
  };
  // Deprecated codes are replaced before matching, so "in" finds "id" and "mo" finds "ro". "no" is
  // not folded into "nb" here, unlike in langKey, and falls back to English like an unsupported,
  // empty or missing language.
  const Case cases[] = {
      {nullptr, "en"},  {"de", "de"},         {"en-US", "en"},   {"pt-BR", "pt"}, {"zh-Hant-TW", "zh"},
      {"in", "id"},     {"in-ID", "id"},      {"mo", "ro"},      {"no", "en"},    {"no-NO", "en"},
      {"nb-NO", "nb"},  {"tl", "en"},         {"he", "en"},      {"iw", "en"},    {"ar", "en"},
      {"xx-YY", "en"},  {"", "en"},           {"DE", "de"},      {"fil", "en"},
  };
  // One resolver serves all the cases, so an answer must not depend on what was resolved before.
  LocaleResolver resolver;
  for (const Case& c : cases) {
    const AppLocale got = resolver.resolve(tag(c.preferred), tavro::supportedLocales());
    // The result is the entry of the supported list, not the request: "pt-BR" comes back as plain
    // "pt" without its region.
    EXPECT_EQ(got, (AppLocale{QString::fromLatin1(c.expected), {}, {}})) << (c.preferred ? c.preferred : "(none)");
  }
}

TEST(LocaleResolver, ExactCountryMatchWinsOverLanguageAlone) {
  // Only a list with countries shows steps 2 and 3 apart; the deprecated
  // region "BU" compares as "MM".
  const QList<AppLocale> supported{{"pt", "", ""}, {"pt", "", "BR"}, {"my", "", "MM"}, {"en", "", ""}};
  LocaleResolver resolver;
  // Plain "pt" stands first in the list, yet the entry with the matching country is taken. "pt-PT"
  // has no such entry and settles for the language alone.
  EXPECT_EQ(resolver.resolve(tag("pt-BR"), supported), (AppLocale{"pt", "", "BR"}));
  EXPECT_EQ(resolver.resolve(tag("pt-PT"), supported), (AppLocale{"pt", "", ""}));
  EXPECT_EQ(resolver.resolve(tag("pt"), supported), (AppLocale{"pt", "", ""}));
  EXPECT_EQ(resolver.resolve(tag("my-BU"), supported), (AppLocale{"my", "", "MM"}));
}

TEST(LocaleResolver, RecordsTheLanguageOncePerChange) {
  RecordingWriter rec;
  LocaleResolver resolver(rec.writer());
  const auto& supported = tavro::supportedLocales();
  // A write depends on the resolved language, compared with the last one recorded. "de-AT"
  // resolves to "de" and adds nothing, but "de" after "fr" is written again. "in" and "id" both
  // resolve to "id" and share one write; no preference at all records "en".
  resolver.resolve(tag("de"), supported);
  resolver.resolve(tag("de-AT"), supported);
  EXPECT_EQ(rec.writes, QStringList{"ui.localeResolved=de"});
  resolver.resolve(tag("fr"), supported);
  resolver.resolve(tag("de"), supported);
  resolver.resolve(tag("in"), supported);
  resolver.resolve(tag("id"), supported);
  resolver.resolve(std::nullopt, supported);
  EXPECT_EQ(rec.writes, (QStringList{"ui.localeResolved=de", "ui.localeResolved=fr", "ui.localeResolved=de",
                                     "ui.localeResolved=id", "ui.localeResolved=en"}));
}

TEST(LocaleResolver, AFailedWriteIsIgnoredAndNotRepeated) {
  int unhandled = 0;
  // Counts errors that nobody handled. The handler is global to the process, so the previous one
  // is put back at the end for the tests that follow.
  const auto previous = tavro::setUnhandledErrorHandler([&](std::exception_ptr) { ++unhandled; });
  {
    // Fails later, fails at once, throws before returning a future.
    tavro::Completer<void> pending;
    int calls = 0;
    // The language picks the way to fail: "fr" stays pending until the test fails it, "de" is
    // handed back already failed, and "ja" throws out of the call itself.
    LocaleResolver resolver([&](const QString&, const QString& value) -> tavro::Future<void> {
      ++calls;
      if (value == u"fr") return pending.future();
      if (value == u"de") return tavro::Future<void>::failed(std::make_exception_ptr(std::runtime_error("db")));
      throw std::runtime_error("core not ready");
    });
    // Each code is resolved twice in a row. The second time must not try the write again, although
    // the first one failed, hence 3 calls for 6 resolutions; the resolved language is right each
    // time regardless.
    for (const char* code : {"fr", "fr", "de", "de", "ja", "ja"})
      EXPECT_EQ(resolver.resolve(tag(code), tavro::supportedLocales()).languageCode, QString::fromLatin1(code));
    EXPECT_EQ(calls, 3);
    // Fails the "fr" write after the resolver has moved on to "ja", so a late failure meets newer
    // state.
    pending.completeError(std::make_exception_ptr(std::runtime_error("store error")));
    tavro::drainMicrotasks();
  }
  // Drains again once resolver and completer are gone, so that anything they left queued still
  // runs while the counting handler is installed.
  tavro::drainMicrotasks();
  tavro::setUnhandledErrorHandler(previous);
  EXPECT_EQ(unhandled, 0);
}

TEST(LocaleResolver, FirstResolutionAfterAWriterIsInstalledStillWrites) {
  LocaleResolver resolver;
  resolver.resolve(tag("de"), tavro::supportedLocales());
  RecordingWriter rec;
  // The resolution above ran without a writer. It must not count "de" as recorded, or the next one
  // would see no change and the setting would stay unwritten.
  resolver.setWriter(rec.writer());
  resolver.resolve(tag("de"), tavro::supportedLocales());
  EXPECT_EQ(rec.writes, QStringList{"ui.localeResolved=de"});
}

TEST(LookupAppLocalizations, GivesTheLanguageClassByCanonicalCode) {
  for (const AppLocale& locale : tavro::supportedLocales()) {
    EXPECT_TRUE(tavro::AppLocalizationsDelegate::isSupported(locale)) << locale.toString().toStdString();
    EXPECT_EQ(tavro::lookupAppLocalizations(locale)->localeName(), locale.languageCode);
  }
  struct Case {
    const char* locale;
    const std::type_info& type;
  };
  // Deprecated codes and tags with a script or region must reach the same class as the bare
  // language code.
  const Case cases[] = {
      {"in", typeid(tavro::AppLocalizationsId)},   {"mo", typeid(tavro::AppLocalizationsRo)},
      {"pt_BR", typeid(tavro::AppLocalizationsPt)}, {"zh_Hant_TW", typeid(tavro::AppLocalizationsZh)},
      {"en_GB", typeid(tavro::AppLocalizationsEn)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(tavro::AppLocalizationsDelegate::isSupported(*tag(c.locale))) << c.locale;
    const auto catalogue = tavro::AppLocalizationsDelegate::load(*tag(c.locale));
    // typeid on the dereferenced pointer gives the class of the object itself, not the base class
    // the pointer is declared with.
    EXPECT_EQ(typeid(*catalogue), c.type) << c.locale;
  }
  // "no" is refused here just as the resolver passes it over, so the two agree on which codes have
  // a catalogue.
  EXPECT_FALSE(tavro::AppLocalizationsDelegate::isSupported(*tag("no")));
  EXPECT_FALSE(tavro::AppLocalizationsDelegate::shouldReload());
}

TEST(LookupAppLocalizations, RejectsOtherLanguagesNamingTheLocale) {
  for (const char* locale : {"xx_YY", "no", "he_IL", "tl_PH"}) {
    try {
      tavro::lookupAppLocalizations(*tag(locale));
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test too.
      ADD_FAILURE() << locale << " was accepted";
    } catch (const tavro::UnsupportedLocaleError& e) {
      const std::string text = e.what();
      // rfind with position 0 can match only at the very start, so the message must begin with
      // this text, while whatever follows it is left open. The locale is named in its underscore
      // form.
      EXPECT_EQ(text.rfind("AppLocalizations.delegate failed to load unsupported locale \"" + std::string(locale) + "\"", 0), 0u)
          << text;
    }
  }
}

TEST(PlatformPreferredLocale, ReadsThePosixVariablesAsWrittenAndYieldsToTheSetting) {
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, QByteArray> saved;
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing. The restore at the end relies on that difference.
  for (const char* n : names) saved[n] = qgetenv(n);
  struct Case {
    const char* language;
    const char* lang;
    std::optional<AppLocale> expected;
  };
  // LANGUAGE is a colon-separated list that comes before LANG, and its first entry is used:
  // "pt_BR:pt:en" gives pt_BR despite the German LANG. "C" names no language, so the result is
  // none rather than English.
  const Case cases[] = {
      {"", "no_NO.UTF-8", AppLocale{"no", "", "NO"}},  // kept as "no", not folded into "nb"
      {"pt_BR:pt:en", "de_DE.UTF-8", AppLocale{"pt", "", "BR"}},
      {"", "C", std::nullopt},
  };
  const auto setPlatform = [&](const char* language, const char* lang) {
    // All four are cleared first, since a value inherited from the machine running the tests could
    // otherwise decide the result.
    for (const char* n : names) qunsetenv(n);
    if (*language) qputenv("LANGUAGE", language);
    qputenv("LANG", lang);
  };
  for (const Case& c : cases) {
    setPlatform(c.language, c.lang);
    EXPECT_EQ(tavro::platformPreferredLocale(), c.expected) << c.lang;
  }
  // The setting wins over the platform unless it says "system".
  setPlatform("", "de_DE.UTF-8");
  LocaleResolver resolver;
  const auto& supported = tavro::supportedLocales();
  EXPECT_EQ(resolver.resolve(tavro::requestedLocale("fr"), supported).languageCode, "fr");
  EXPECT_EQ(resolver.resolve(tavro::requestedLocale("system"), supported).languageCode, "de");
  // With no platform language either, "system" ends at the resolver's own fallback, English.
  setPlatform("", "C");
  EXPECT_EQ(resolver.resolve(tavro::requestedLocale("system"), supported).languageCode, "en");
  // The checks above are all EXPECT, which carries on after a failure, so this restore is still
  // reached. An ASSERT would return early and leave the changed environment to later tests.
  for (const char* n : names) {
    if (saved[n].isNull()) qunsetenv(n);
    else qputenv(n, saved[n]);
  }
}

TEST(LocalizationScope, WidgetsBelowTheHostReachItsCatalogue) {
  QWidget root;
  auto* page = new QWidget(&root);
  auto* card = new QWidget(page);
  // No scope anywhere: English, never empty text.
  EXPECT_EQ(tavro::LocalizationScope::find(card), nullptr);
  // Compares addresses: without a scope the shared fallback object itself is returned, not another
  // English catalogue.
  EXPECT_EQ(&tavro::AppLocalizations::of(card), &tavro::fallbackLocalizations());
  EXPECT_EQ(tavro::AppLocalizations::of(card).localeName(), "en");
  EXPECT_FALSE(tavro::AppLocalizations::of(card).close().isEmpty());

  auto* scope = new tavro::LocalizationScope(&root, AppLocale{"de", {}, {}});
  EXPECT_EQ(&tavro::AppLocalizations::of(card), &scope->localizations());
  // The short form and the long form must give the same object, from a widget deep down as well as
  // from the host itself.
  EXPECT_EQ(&tavro::L10nX::t(card), &tavro::AppLocalizations::of(&root));
  EXPECT_EQ(tavro::AppLocalizations::of(card).localeName(), "de");

  int changed = 0;
  QObject::connect(scope, &tavro::LocalizationScope::localeChanged, [&] { ++changed; });
  // Setting the language already in use sends no signal, so listeners do not rebuild for nothing.
  scope->setLocale(AppLocale{"de", {}, {}});
  EXPECT_EQ(changed, 0);
  scope->setLocale(AppLocale{"ja", {}, {}});
  EXPECT_EQ(changed, 1);
  // Asked through the same card widget as before: the new catalogue is found on lookup, with
  // nothing to update in the widgets.
  EXPECT_EQ(tavro::AppLocalizations::of(card).seasonN(2), "シーズン 2");

  // An unsupported locale leaves the current catalogue in place.
  EXPECT_THROW(scope->setLocale(AppLocale{"xx", {}, {}}), tavro::UnsupportedLocaleError);
  EXPECT_EQ(tavro::AppLocalizations::of(card).localeName(), "ja");

  // A window opened over a page finds the scope through its parent.
  QWidget dialog(page, Qt::Dialog);
  EXPECT_EQ(tavro::AppLocalizations::of(&dialog).localeName(), "ja");
}

TEST(LocalizationScope, WidgetsBesideTheHostInItsWindowReachItsCatalogue) {
  // The root's scope hangs off the content; overlays are the window's own children.
  QWidget window;
  auto* content = new QWidget(&window);
  auto* overlay = new QWidget(&window);
  // The parents of this label are the overlay and then the window, and the host "content" is
  // neither. Walking up the parents alone would miss the scope, so the lookup must also search the
  // window.
  auto* label = new QWidget(overlay);
  new tavro::LocalizationScope(content, AppLocale{"de", {}, {}});
  EXPECT_EQ(tavro::AppLocalizations::of(label).localeName(), "de");

  // Another window without a scope: the application-wide scope, once there is one.
  QWidget other;
  EXPECT_EQ(tavro::AppLocalizations::of(&other).localeName(), "en");
  // A second scope on a host that already has one. The first was not made application-wide, which
  // is why the other window still read English above.
  auto* appWide = new tavro::LocalizationScope(content, AppLocale{"ja", {}, {}});
  appWide->setApplicationWide(true);
  EXPECT_EQ(tavro::AppLocalizations::of(&other).localeName(), "ja");
  // Deleting the scope must also withdraw it as the application-wide one, or the next lookup would
  // use a destroyed object.
  delete appWide;
  EXPECT_EQ(tavro::AppLocalizations::of(&other).localeName(), "en");
}
