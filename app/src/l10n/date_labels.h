#pragma once

// Short numeric dates and relative day labels in the interface language.

#include <QDate>
#include <QDateTime>
#include <QString>

class QWidget;

namespace tavro {

class AppLocalizations;

// The date in the numeric year-month-day form of the language ("yMd"
// skeleton), e.g. "17. 12. 2026" in Czech and "12/17/2026" in English. Only
// the calendar date the value holds is written; no time-zone conversion.
QString formatShortDate(const QString& localeName, const QDate& date);
// The same in the language of the localization scope above `context`, read on
// every call so that a language change applies at once.
QString formatShortDate(const QWidget* context, const QDateTime& dateTime);

// "today", "yesterday", "tomorrow", "{n} d ago" or "in {n} d" for a day offset
// from today (negative for the past).
QString relativeDayLabel(const AppLocalizations& l10n, qint64 days);
QString relativeDayLabel(const QWidget* context, qint64 days);

}  // namespace tavro
