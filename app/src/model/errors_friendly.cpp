// The one-line messages of errors, read from the message catalogue.
#include "model/errors.h"

#include "app_localizations.h"

namespace tavro {

namespace {

// The type behind an exception_ptr is learnt by rethrowing it, and rethrowing null is undefined,
// hence the early exit.
bool isWrongPin(const std::exception_ptr &error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const WrongPinException &) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

// Codes with a catalogue entry get a translated line; any other code, including "unknown" for text
// without a marker, falls through to the message carried by the error.
QString friendlyErrorL(const AppLocalizations &l10n, const QString &text) {
  const CoreException e = CoreException::parse(text);
  const QString &code = e.code;
  if (code == QLatin1String("offline")) return l10n.errOffline();
  if (code == QLatin1String("timeout")) return l10n.errTimeout();
  if (code == QLatin1String("network")) return l10n.errNetwork();
  if (code == QLatin1String("http")) {
    return l10n.errHttp(e.status ? QString::number(*e.status) : QStringLiteral("?"));
  }
  if (code == QLatin1String("parse")) return l10n.errParse();
  if (code == QLatin1String("db")) return l10n.errDb();
  if (code == QLatin1String("disk")) return l10n.errDisk();
  if (code == QLatin1String("notFound")) return l10n.errNotFound();
  if (code == QLatin1String("remoteAuth")) return l10n.wrongPin();
  if (code == QLatin1String("remoteProtocol")) return l10n.remoteUpdateRequired();
  return e.msg;
}

QString friendlyErrorL(const AppLocalizations &l10n, const std::exception_ptr &error) {
  // The type must be tested before the error is flattened: errorText would yield
  // "WrongPinException", which has no marker, and that raw name would be shown. A null error goes
  // on and ends as empty text.
  if (isWrongPin(error)) {
    return l10n.wrongPin();
  }
  return friendlyErrorL(l10n, errorText(error));
}

QString friendlyError(const QWidget *context, const std::exception_ptr &error) {
  return friendlyErrorL(AppLocalizations::of(context), error);
}

} // namespace tavro
