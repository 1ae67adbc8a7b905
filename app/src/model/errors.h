#pragma once
// Errors of the core's JSON and of failed core calls.

#include <QString>

class QWidget;

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavro {

class AppLocalizations;

// A decoded JSON value had the wrong kind, or a required member was missing.
class TypeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text was not valid JSON (syntax or UTF-8).
class FormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The parsed form of a failed core call: `tavro-err:{"code","msg","status"}`.
class CoreException {
public:
  QString code;
  QString msg;
  std::optional<qint64> status;

  // Never fails: anything unreadable gives code "unknown" and the whole text.
  static CoreException parse(const QString &text);
  static CoreException parse(const std::exception &error);
  static CoreException parse(const std::exception_ptr &error);
};

// A remote-control host refused the PIN. Tested by type.
class WrongPinException : public std::exception {
public:
  const char *what() const noexcept override { return "WrongPinException"; }
  // The shared error value.
  static std::exception_ptr instance();
};

// The text form of any error value, as CoreException::parse reads it.
QString errorText(const std::exception_ptr &error);

// The one-line message for an error in the catalogue's language.
QString friendlyErrorL(const AppLocalizations &l10n, const std::exception_ptr &error);
QString friendlyErrorL(const AppLocalizations &l10n, const QString &errorText);
// The same in the catalogue of the element's localization scope.
QString friendlyError(const QWidget *context, const std::exception_ptr &error);

} // namespace tavro
