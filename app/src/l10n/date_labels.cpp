#include "l10n/date_labels.h"

#include "l10n/l10n.h"

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>
#include <memory>
#include <unordered_map>

namespace tavro {

namespace {

// Building the pattern generator costs about 0.4 ms, too much for every
// episode row of a long series, so each thread keeps one formatter per
// locale name. The result is the same as a fresh one: the locale is still
// read on every call and picks its own formatter.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const QString& localeName) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(localeName.toLatin1().constData());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMd"), status);
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  // The date is formatted at UTC midnight in UTC, so the fields come out as
  // given. A proleptic Gregorian calendar matches QDate for old dates too.
  auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), locale, status);
  calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
  if (U_FAILURE(status)) return nullptr;
  format->adoptCalendar(calendar.release());
  return format;
}

icu::SimpleDateFormat* cachedFormat(const QString& localeName) {
  thread_local std::unordered_map<QString, std::unique_ptr<icu::SimpleDateFormat>> formats;
  auto it = formats.find(localeName);
  if (it != formats.end()) return it->second.get();
  if (formats.size() >= 64) formats.clear();  // callers pass interface languages; bound anything else
  return formats.emplace(localeName, makeFormat(localeName)).first->second.get();
}

}  // namespace

QString formatShortDate(const QString& localeName, const QDate& date) {
  icu::SimpleDateFormat* format = cachedFormat(localeName);
  if (!format) return date.toString(Qt::ISODate);
  const UDate when = static_cast<UDate>(date.startOfDay(Qt::UTC).toMSecsSinceEpoch());
  icu::UnicodeString text;
  format->format(when, text);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formatShortDate(const QWidget* context, const QDateTime& dateTime) {
  const LocalizationScope* scope = LocalizationScope::find(context);
  if (!scope) throw std::logic_error("formatShortDate: no localization scope encloses this widget");
  return formatShortDate(scope->locale().toString(), dateTime.date());
}

QString relativeDayLabel(const AppLocalizations& l10n, qint64 days) {
  if (days == 0) return l10n.whenToday();
  if (days == -1) return l10n.whenYesterday();
  if (days == 1) return l10n.whenTomorrow();
  if (days < 0) return l10n.whenDaysAgo(-days);
  return l10n.whenInDays(days);
}

QString relativeDayLabel(const QWidget* context, qint64 days) {
  return relativeDayLabel(AppLocalizations::of(context), days);
}

}  // namespace tavro
