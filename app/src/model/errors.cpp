/*
 * Turns a failed core call, in whichever form it arrives, into a CoreException. Exception values
 * are first flattened to text, and the text overload then looks for the marker and decodes the
 * JSON object behind it. What can't be decoded ends in fallback, which keeps the full input as the
 * message, so callers get a usable value instead of a second error.
 */
#include "model/errors.h"

#include "model/models_json.h"

namespace tavro {

namespace {

constexpr std::string_view kMarker = "tavro-err:";

CoreException fallback(const QString &text) { return CoreException{QStringLiteral("unknown"), text, std::nullopt}; }

} // namespace

CoreException CoreException::parse(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  const std::string_view view(utf8.constData(), size_t(utf8.size()));
  const size_t marker = view.find(kMarker);
  if (marker == std::string_view::npos) {
    return fallback(text);
  }
  // Searching from the end keeps nested braces and drops trailing text: in `x
  // tavro-err:{"code":"db"} y` the marker is at 2, so the slice starts at 12 and ends with the
  // brace.
  const size_t close = view.rfind('}');
  if (close == std::string_view::npos || close <= marker) {
    return fallback(text);
  }
  const size_t start = marker + kMarker.size();
  try {
    const json::Json o = json::parse(view.substr(start, close + 1 - start));
    if (!o.is_object()) {
      return fallback(text);
    }
    CoreException e;
    e.code = json::textOr(o, "code", QStringLiteral("unknown"));
    e.msg = json::textOr(o, "msg", text);
    e.status = json::optionalInt(o, "status");
    return e;
  } catch (const std::exception &) {
    // Any unreadable marker object means we know nothing more than the text.
    return fallback(text);
  }
}

CoreException CoreException::parse(const std::exception &error) {
  return parse(QString::fromUtf8(error.what()));
}

CoreException CoreException::parse(const std::exception_ptr &error) { return parse(errorText(error)); }

std::exception_ptr WrongPinException::instance() {
  static const std::exception_ptr shared = std::make_exception_ptr(WrongPinException{});
  return shared;
}

QString errorText(const std::exception_ptr &error) {
  // Rethrowing a null pointer is undefined, so no error gives empty text.
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (const QString &text) {
    return text;
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

} // namespace tavro
