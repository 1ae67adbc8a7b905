/*
 * Turns trace messages into single lines with secrets hidden, keeps the latest in a ring and
 * forwards them to the core's log. record() is the common path: it redacts, escapes, formats and
 * stores, then either calls the core sink or queues the entry until coreReady(). The sinks must be
 * set before coreReady(), because that call empties the queue whether or not a sink is there.
 * recent() asks the core first and falls back to the ring, and TraceNavObserver feeds route
 * changes into the same path.
 */
#include "trace/trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <array>
#include <cstdio>
#include <ctime>

namespace tavro {
namespace {

// The ring holds finished lines for reading back, while pending holds the separate parts, since
// the core's log takes level, target and message apart.
struct TraceState {
  std::deque<QString> ring;
  std::deque<Trace::Entry> pending;
  bool coreReady = false;
  bool echo = false;
  Trace::CoreLog coreLog;
  Trace::CoreRecent coreRecent;
};

// Built on first use, so tracing also works from code that runs during static initialisation.
TraceState &state() {
  static TraceState s;
  return s;
}

// Groups 1 to 3 are scheme, host (or bracketed IPv6 address) and port. The rest of the address is
// matched but not captured, so redact() drops it.
const QRegularExpression &urlPattern() {
  static const QRegularExpression re(
      QStringLiteral(R"(\b(https?|wss?)://(?:[^\s/?#]*@)?(\[[^\]]+\]|[^/:\s?#]+)(:\d+)?[^\s]*)"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The user name and password of an address of any scheme; the last '@' before
// the path ends them, as a password may hold an '@' of its own.
const QRegularExpression &userInfoPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\b([a-z][a-z0-9+.-]*://)[^\s/?#]*@)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The same in a protocol-relative address ("//me:pw@host").
const QRegularExpression &relativeUserInfoPattern() {
  static const QRegularExpression re(QStringLiteral(R"((^|[\s"'(<=,;])//[^\s/?#]*@)"));
  return re;
}

// A secret field: the key, a quote closing a JSON key, a separator, then the
// value. A quoted value is hidden up to its closing quote, spaces and all; an
// unquoted one ends where its kind of value ends.
QRegularExpression secretField(const char *keys, const char *separators, const char *unquoted) {
  // redact() relies on group 1 being the key and group 2 its closing quote, so the parts passed in
  // must use only non-capturing groups. The closing quote of a value stays in the text:
  // "token":"abc" becomes "token"=<redacted>". All three parts go into one arg() call, so a
  // percent sign inside one is not taken for a placeholder.
  return QRegularExpression(
      QStringLiteral(R"(\b(%1)(["']?)\s*[%2]\s*(?:"(?:[^"\\\r\n]|\\.)*|'(?:[^'\\\r\n]|\\.)*|%3))")
          .arg(QLatin1String(keys), QLatin1String(separators), QLatin1String(unquoted)),
      QRegularExpression::CaseInsensitiveOption);
}

// The long words match with any prefix. The short ones match alone or after a prefix ending in '_'
// or '-', so db_pass is caught and compass is not.
constexpr const char *passwordKeys =
    R"([a-z0-9_-]*(?:password|passphrase|passwd)|(?:[a-z0-9]+[_-])?(?:pass|pwd))";

// The patterns run one after another over the same text. For example, "password=a b, c&x=1" keeps
// "&x=1" because the value runs to the '&', whereas "password: one two, next" keeps ", next"
// because after a colon the comma ends it.
const std::array<QRegularExpression, 5> &secretPatterns() {
  static const std::array<QRegularExpression, 5> res{
      // Prefixed keys too (client_secret, auth_token); an authorization scheme word
      // before the credential. The value ends at a blank or a separator.
      secretField(R"([a-z0-9_-]*(?:token|secret|api[_-]?key|authorization|device[_-]?code))", ":=",
                  R"((?:(?:bearer|basic)\s+)?[^\s,;"'}&]+)"),
      // In key=value form a password may hold blanks and commas: it runs to the
      // end of the line or the next '&' or ';'. After a colon (a header, a
      // sentence) it may hold spaces up to the next separator.
      secretField(passwordKeys, "=", R"([^\s;"'}&](?:[^;&\r\n]*[^\s;&])?)"),
      secretField(passwordKeys, ":", R"([^\s,;"'}&](?:[^,;"'}&\r\n]*[^\s,;"'}&])?)"),
      // Cookie headers list several values separated by ';': the rest of the line.
      secretField(R"([a-z0-9_-]*cookie)", ":=", R"(\S(?:[^\r\n]*\S)?)"),
      // Remote-control pairing codes and PINs, account keys: a whole word "pin"
      // only, so "spin" or "pinned" stay.
      secretField(R"([a-z0-9_-]*pair[_-]?code|pin|[a-z0-9_-]*auth[_-]?key)", ":=", R"([^\s,;"'}&]+)"),
  };
  return res;
}

// Catches a credential that has no key in front. The minimum of eight characters leaves phrases
// such as "bearer of news" alone.
const QRegularExpression &bearerPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\b(bearer)\s+[A-Za-z0-9._~+/=-]{8,})"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Matches are searched in the original text and the result is built separately, so a replacement
// is never scanned again by the same pattern. The callback gets the match and returns the text to
// put in its place.
template <typename Fn>
QString replaceAll(const QString &text, const QRegularExpression &re, Fn replacement) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += replacement(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// Padded to five characters so that INFO and ERROR lines align.
QString lineLevel(const QString &level) { return level.toUpper().leftJustified(5, QLatin1Char(' ')); }

}  // namespace

QString Trace::redact(const QString &text) {
  QString out = replaceAll(text, userInfoPattern(), [](const QRegularExpressionMatch &m) { return m.captured(1); });
  out = replaceAll(out, relativeUserInfoPattern(),
                   [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("//"); });
  out = replaceAll(out, urlPattern(), [](const QRegularExpressionMatch &m) {
    return m.captured(1) + QStringLiteral("://") + m.captured(2) + m.captured(3) + QStringLiteral("/\u2026");
  });
  for (const auto &pattern : secretPatterns()) {
    out = replaceAll(out, pattern, [](const QRegularExpressionMatch &m) {
      // The separator is always written as '=', so "password: x" becomes "password=<redacted>".
      return m.captured(1) + m.captured(2) + QStringLiteral("=<redacted>");
    });
  }
  out = replaceAll(out, bearerPattern(),
                   [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral(" <redacted>"); });
  return out;
}

QString Trace::escapeControls(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c == u'\r') {
      out += QStringLiteral("\\r");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
    } else {
      out += ch;
    }
  }
  return out;
}

// Keeps the path and the parameter names but hides the values: "/watch?id=5&full#top" becomes
// "/watch?id=…&full#…". Text without a '?' comes back unchanged.
QString Trace::redactLocation(const QString &location) {
  const qsizetype q = location.indexOf(QLatin1Char('?'));
  if (q < 0) {
    return location;
  }
  QString out = location.left(q + 1);
  QString query = location.mid(q + 1);
  QString fragment;
  if (const qsizetype h = query.indexOf(QLatin1Char('#')); h >= 0) {
    fragment = QStringLiteral("#\u2026");
    query.truncate(h);
  }
  QStringList parts;
  for (const QString &pair : query.split(QLatin1Char('&'))) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    parts << (eq < 0 ? pair : pair.left(eq) + QStringLiteral("=\u2026"));
  }
  return out + parts.join(QLatin1Char('&')) + fragment;
}

QString Trace::formatLine(std::chrono::system_clock::time_point when, const QString &level, const QString &target,
                          const QString &redactedMessage) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long frac = static_cast<long>(micros % 1'000'000);
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch becomes second -1 with 999999 microseconds.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
  QString line = QString::fromLatin1(stamp);
  // Microseconds appear only when they are not zero: 1500 gives ".001500", 2000 gives ".002".
  if (frac % 1000 != 0) {
    line += QStringLiteral("%1").arg(frac % 1000, 3, 10, QLatin1Char('0'));
  }
  return line + QStringLiteral("Z ") + lineLevel(level) + QStringLiteral(" ui/") + target + QStringLiteral(": ") +
         redactedMessage;
}

void Trace::record(const QString &level, const QString &target, const QString &message) {
  auto &s = state();
  // Escaped here, so the ring, the echo and the core's log get one safe line.
  const QString redacted = escapeControls(redact(message));
  const QString line = formatLine(std::chrono::system_clock::now(), level, escapeControls(target), redacted);
  // Making room before the push keeps the ring within its limit, the oldest line going first.
  if (s.ring.size() >= static_cast<size_t>(ringLimit)) {
    s.ring.pop_front();
  }
  s.ring.push_back(line);
  if (s.echo) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
  }
  if (s.coreReady) {
    if (s.coreLog) {
      s.coreLog(level, target, redacted);
    }
    return;
  }
  // Queued already redacted, so the later replay can pass it on as it is. Past the limit the
  // oldest entry is lost.
  s.pending.push_back({level, target, redacted});
  if (s.pending.size() > static_cast<size_t>(pendingLimit)) {
    s.pending.pop_front();
  }
}

void Trace::debug(const QString &target, const QString &message) { record(QStringLiteral("debug"), target, message); }
void Trace::log(const QString &target, const QString &message) { record(QStringLiteral("info"), target, message); }
void Trace::warn(const QString &target, const QString &message) { record(QStringLiteral("warn"), target, message); }
void Trace::error(const QString &target, const QString &message) { record(QStringLiteral("error"), target, message); }

void Trace::setCoreSinks(CoreLog log, CoreRecent recent) {
  state().coreLog = std::move(log);
  state().coreRecent = std::move(recent);
}

void Trace::coreReady() {
  auto &s = state();
  // Set before the replay, so a message recorded by the sink itself goes straight to the core and
  // not back into the queue. The queue is moved out first, and a second call therefore replays
  // nothing.
  s.coreReady = true;
  auto queued = std::move(s.pending);
  s.pending.clear();
  if (s.coreLog) {
    for (const Entry &e : queued) {
      s.coreLog(e.level, e.target, e.message);
    }
  }
}

bool Trace::isCoreReady() { return state().coreReady; }

Future<QStringList> Trace::recent(int count) {
  // A copy, so replacing the sinks while the call below is suspended does not destroy the function
  // in use.
  const CoreRecent fetch = state().coreReady ? state().coreRecent : CoreRecent();
  if (!fetch) {
    co_return local();
  }
  std::optional<QStringList> lines;
  try {
    lines = co_await fetch(count);
  } catch (...) {
    // The local ring is the fallback.
  }
  // An empty list from the core counts as an answer; only a missing one leads to the ring. The
  // count is passed to the core alone, and the fallback returns the whole ring.
  co_return lines ? *lines : local();
}

// A copy, oldest line first.
QStringList Trace::local() {
  const auto &ring = state().ring;
  return QStringList(ring.begin(), ring.end());
}

std::deque<Trace::Entry> Trace::pending() { return state().pending; }

void Trace::setEcho(bool on) { state().echo = on; }

// Also clears the sinks, the echo setting and the ready flag, so entries queue again afterwards.
void Trace::resetForTesting() {
  auto &s = state();
  s = TraceState{};
}

// --- navigation trace ---

TraceNavObserver::TraceNavObserver(std::function<QString()> locationProvider)
    : locationProvider_(std::move(locationProvider)) {}

// A missing or throwing provider gives "?", so a trace line cannot make a navigation fail. The
// location is redacted here because an in-app path has no scheme for the address pattern to match.
QString TraceNavObserver::location() const {
  try {
    return locationProvider_ ? Trace::redactLocation(locationProvider_()) : QStringLiteral("?");
  } catch (...) {
    return QStringLiteral("?");
  }
}

// The three values go into one arg() call, so a "%2" inside a route name is not replaced by the
// next value.
void TraceNavObserver::didPush(const QString &route, const QString &previous) {
  Trace::log(QStringLiteral("nav"), QStringLiteral("push %1 over %2 @ %3").arg(route, previous, location()));
}

void TraceNavObserver::didPop(const QString &route, const QString &nowOnTop) {
  Trace::log(QStringLiteral("nav"), QStringLiteral("pop %1 back to %2 @ %3").arg(route, nowOnTop, location()));
}

void TraceNavObserver::didRemove(const QString &route) {
  Trace::log(QStringLiteral("nav"), QStringLiteral("remove %1 @ %2").arg(route, location()));
}

void TraceNavObserver::didReplace(const QString &oldRoute, const QString &newRoute) {
  Trace::log(QStringLiteral("nav"), QStringLiteral("replace %1 with %2 @ %3").arg(oldRoute, newRoute, location()));
}

}  // namespace tavro
