/*
 * Builds and reads the JSON messages that pass between a controller and a host. Commands are
 * objects with a "cmd" name plus a "value" or "payload" where needed, and decodeRemoteOpen
 * reverses remoteOpenCommand while checking what the peer sent. It refuses in two ways, so callers
 * must handle both: an empty result for a missing payload, a missing address or one that is not a
 * web address, and a TypeError for a member of the wrong type. parsePeerJson turns raw text into a
 * value and reports bad input as an empty result.
 */
#include "services/remote_messages.h"

#include "model/errors.h"
#include "trace/trace.h"

#include <QUrl>

#include <cmath>

namespace tavro {
namespace {

json::Json command(const char *name) {
  json::Json c = json::Json::object();
  c["cmd"] = name;
  return c;
}

// Writes an explicit null instead of leaving the member out; optionalText reads both as none.
json::Json textOrNull(const std::optional<QString> &value) {
  return value ? json::Json(value->toStdString()) : json::Json(nullptr);
}

// Absent or null: none. Another type: the command is dropped by a throw.
std::optional<QString> optionalText(const json::Json &payload, const char *name) {
  const auto it = payload.find(name);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw TypeError(std::string("open payload member \"") + name + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> optionalInteger(const json::Json &payload, const char *name) {
  const auto it = payload.find(name);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw TypeError(std::string("open payload member \"") + name + "\" is not a number");
  const double v = it->get<double>();
  // Checked before the cast, because converting a double that does not fit the integer type is
  // undefined behaviour. The bound lies below 2^53, up to which a double holds each whole number
  // exactly.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) throw TypeError(std::string("open payload member \"") + name + "\" is out of range");
  // Drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
  return static_cast<qint64>(std::trunc(v));
}

bool isHttpToken(const QString &name) {
  if (name.isEmpty()) return false;
  static const QString extra = QStringLiteral("!#$%&'*+-.^_`|~");
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    // The ranges are spelled out because QChar::isLetter would also accept letters outside ASCII.
    // "X-Id" passes, while "X Id" and "X:Id" fail on the space and the colon.
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || extra.contains(c);
    if (!ok) return false;
  }
  return true;
}

bool isSafeHeaderValue(const QString &value) {
  // A line break inside a value would end the header line and let the rest be read as another
  // header.
  return !value.contains(QChar('\r')) && !value.contains(QChar('\n')) && !value.contains(QChar(0));
}

bool isWebAddress(const QString &text) {
  // Strict mode rejects malformed text instead of repairing it. The host check matters too, since
  // a scheme alone names no server.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

}  // namespace

json::Json remoteToggleCommand() { return command("toggle"); }
json::Json remoteStopCommand() { return command("stop"); }

json::Json remoteSeekByCommand(double seconds) {
  json::Json c = command("seekBy");
  c["value"] = seconds;
  return c;
}

json::Json remoteVolumeByCommand(double points) {
  json::Json c = command("volumeBy");
  c["value"] = points;
  return c;
}

json::Json remoteOpenCommand(const RemoteOpenRequest &r) {
  json::Json payload = json::Json::object();
  payload["url"] = r.url.toStdString();
  payload["title"] = r.title.toStdString();
  payload["streamName"] = textOrNull(r.streamName);
  payload["videoId"] = r.videoId.toStdString();
  payload["metaId"] = r.metaId.toStdString();
  payload["metaName"] = r.metaName.toStdString();
  payload["mediaType"] = r.mediaType.toStdString();
  payload["poster"] = textOrNull(r.poster);
  payload["season"] = r.season ? json::Json(*r.season) : json::Json(nullptr);
  payload["episode"] = r.episode ? json::Json(*r.episode) : json::Json(nullptr);
  // Null and an empty list mean the same to the decoder, which reads headers only from an object.
  if (r.httpHeaders.isEmpty()) {
    payload["httpHeaders"] = nullptr;
  } else {
    json::Json headers = json::Json::object();
    // A JSON object holds one value per name, so if a name occurs twice in the list, the later
    // value replaces the earlier one.
    for (const auto &[name, value] : r.httpHeaders) headers[name.toStdString()] = value.toStdString();
    payload["httpHeaders"] = std::move(headers);
  }
  json::Json c = command("open");
  c["payload"] = std::move(payload);
  return c;
}

std::optional<RemoteOpenRequest> decodeRemoteOpen(const json::Json &commandObject) {
  if (!commandObject.is_object()) return std::nullopt;
  const auto payloadIt = commandObject.find("payload");
  if (payloadIt == commandObject.end() || !payloadIt->is_object()) return std::nullopt;
  const json::Json &payload = *payloadIt;
  const auto urlIt = payload.find("url");
  // No address means there is nothing to open and gives an empty result, whereas an address of
  // another type throws below.
  if (urlIt == payload.end() || urlIt->is_null()) return std::nullopt;
  if (!urlIt->is_string()) throw TypeError("open payload member \"url\" is not a text");
  RemoteOpenRequest r;
  r.url = QString::fromStdString(urlIt->get<std::string>());
  // Only web streams are ever sent: anything else could make the player open
  // local files or devices on this machine.
  if (!isWebAddress(r.url)) {
    Trace::warn(QStringLiteral("remote"), QStringLiteral("open dropped: the address is not http or https"));
    return std::nullopt;
  }
  // Without a title the request keeps the default of its struct, as it does for mediaType; the ids
  // and metaName become empty strings instead.
  if (auto title = optionalText(payload, "title")) r.title = *title;
  r.streamName = optionalText(payload, "streamName");
  r.videoId = optionalText(payload, "videoId").value_or(QString());
  r.metaId = optionalText(payload, "metaId").value_or(QString());
  r.metaName = optionalText(payload, "metaName").value_or(QString());
  if (auto type = optionalText(payload, "mediaType")) r.mediaType = *type;
  r.poster = optionalText(payload, "poster");
  r.season = optionalInteger(payload, "season");
  r.episode = optionalInteger(payload, "episode");
  const auto headersIt = payload.find("httpHeaders");
  if (headersIt != payload.end() && headersIt->is_object()) {
    int dropped = 0;
    for (auto it = headersIt->begin(); it != headersIt->end(); ++it) {
      const QString name = QString::fromStdString(it.key());
      // A value that is not text is kept in its JSON spelling, so the number 5 becomes "5" and
      // true becomes "true".
      const QString value = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
      // A bad header costs only itself; the rest of the request is still used.
      if (!isHttpToken(name) || !isSafeHeaderValue(value)) {
        ++dropped;
        continue;
      }
      r.httpHeaders.append({name, value});
    }
    if (dropped > 0) {
      Trace::warn(QStringLiteral("remote"), QStringLiteral("open: %1 invalid header(s) dropped").arg(dropped));
    }
  }
  return r;
}

json::Json remoteState(std::optional<QString> title, bool playing, double positionSecs, double durationSecs) {
  // Gives whole seconds that JSON can carry: 12.9 becomes 12, while negative values, NaN and
  // infinity become 0.
  const auto whole = [](double s) -> qint64 { return std::isfinite(s) && s > 0 ? qint64(std::trunc(s)) : 0; };
  json::Json s = json::Json::object();
  s["title"] = textOrNull(title);
  s["playing"] = playing;
  s["position"] = whole(positionSecs);
  s["duration"] = whole(durationSecs);
  return s;
}

std::optional<json::Json> parsePeerJson(std::string_view text) {
  constexpr int kMaxDepth = 64;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  // Measures nesting on the raw text, so input that is too deep is refused before any value is
  // built: 64 open levels pass, a 65th does not. Brackets inside strings do not count, so
  // {"a":"[["} has depth 1. A backslash protects the next character, which keeps an escaped quote
  // from ending the string too early.
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take the depth below zero; the parse below rejects such text.
      --depth;
    }
  }
  // The last argument turns exceptions off, so invalid text comes back as a discarded value.
  json::Json value = json::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tavro
