/*
 * Decodes streams, subtitles, trailers and the events of a running stream search, and works out
 * how a stream can be opened. parseStreamsEvent is the entry for event text: it picks the event
 * type by "kind" and hands group events to StreamGroup::fromJson, which decodes each stream in
 * turn. Behaviour hints stay as raw JSON in the entry and are read on demand through hint(), where
 * a wrong kind counts as absent instead of failing the stream.
 */
#include "model/models_stream.h"

#include "model/models_meta.h"

namespace tavro {

using json::Json;

namespace {

// A fixed set, wider than Qt's own: U+FEFF is included, which QString::trimmed() would leave in
// place. The default branch covers the range U+2000 to U+200A.
bool isWhiteSpace(char16_t c) {
  switch (c) {
  case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
  case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
  case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
  case 0xFEFF:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

bool hasHttpScheme(const QString &s) {
  return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"));
}

// An absent, null, non-string or empty hint all give nullopt, so callers have a single case to
// handle.
std::optional<QString> nonEmptyTextHint(const StreamEntry &e, std::string_view key) {
  const Json *v = e.hint(key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string &>().empty()) {
    return std::nullopt;
  }
  return json::toText(*v);
}

// Strings are taken directly because dump() would add quotes and escapes; other values become
// their JSON text, such as 42 to "42" and true to "true".
QString scalarText(const Json &v) {
  if (v.is_string()) {
    return json::toText(v);
  }
  return QString::fromStdString(v.dump());
}

} // namespace

QString trimWhiteSpace(const QString &text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isWhiteSpace(text[begin].unicode())) {
    ++begin;
  }
  while (end > begin && isWhiteSpace(text[end - 1].unicode())) {
    --end;
  }
  // Untouched text is returned as it is, without building a new string. For all-blank text begin
  // has reached end, and mid() gives an empty string.
  return (begin == 0 && end == text.size()) ? text : text.mid(begin, end - begin);
}

StreamEntry StreamEntry::fromJson(const Json &o) {
  json::requireObject(o, "stream");
  StreamEntry e;
  e.url = json::optionalText(o, "url");
  e.ytId = json::optionalText(o, "ytId");
  e.infoHash = json::optionalText(o, "infoHash");
  e.fileIdx = json::optionalInt(o, "fileIdx");
  e.externalUrl = json::optionalText(o, "externalUrl");
  e.name = json::optionalText(o, "name");
  e.title = json::optionalText(o, "title");
  e.description = json::optionalText(o, "description");
  e.sources = json::stringListOf(o, "sources");
  // Null hints count as absent, while any other non-object fails the stream.
  if (const Json *hints = json::member(o, "behaviorHints")) {
    if (!hints->is_object()) {
      json::typeError("behaviorHints", "an object");
    }
    // Copies of the entry share this one object; it is const, so no copy can change the hints seen
    // by another.
    e.behaviorHints = std::make_shared<const Json>(*hints);
  }
  return e;
}

// The pointer leads into the shared hints and is valid only while some entry still holds them.
// Unlike json::member, it may point at a JSON null, so callers must check the kind.
const Json *StreamEntry::hint(std::string_view key) const {
  if (!behaviorHints) {
    return nullptr;
  }
  auto it = behaviorHints->find(key);
  return it == behaviorHints->end() ? nullptr : &*it;
}

bool StreamEntry::isPlayable() const { return url && hasHttpScheme(*url); }

bool StreamEntry::isTorrent() const { return infoHash && !infoHash->isEmpty(); }

// A missing or blank name gives "Stream"; title and description are not consulted.
QString StreamEntry::primaryLabel() const {
  if (name) {
    QString trimmed = trimWhiteSpace(*name);
    if (!trimmed.isEmpty()) {
      return trimmed;
    }
  }
  return QStringLiteral("Stream");
}

std::optional<QString> StreamEntry::filenameHint() const { return nonEmptyTextHint(*this, "filename"); }

std::optional<QString> StreamEntry::bingeGroup() const { return nonEmptyTextHint(*this, "bingeGroup"); }

// Reads the "request" object inside the "proxyHeaders" hint, keeping the headers in their JSON
// order. Any level that is missing or not an object gives nullopt.
std::optional<HeaderList> StreamEntry::requestHeaders() const {
  const Json *proxy = hint("proxyHeaders");
  if (proxy == nullptr || !proxy->is_object()) {
    return std::nullopt;
  }
  auto request = proxy->find("request");
  if (request == proxy->end() || !request->is_object()) {
    return std::nullopt;
  }
  HeaderList headers;
  for (auto it = request->begin(); it != request->end(); ++it) {
    // Skipped, as scalarText would otherwise send the word "null" as the header's value.
    if (it->is_null()) {
      continue;
    }
    headers.push_back({QString::fromStdString(it.key()), scalarText(*it)});
  }
  // If every header was null the result is nullopt, so a returned list has at least one entry.
  if (headers.isEmpty()) {
    return std::nullopt;
  }
  return headers;
}

QStringList StreamEntry::trackers() const {
  QStringList out;
  for (const QString &s : sources) {
    if (s.startsWith(QLatin1String("tracker:"))) {
      // 8 is the length of "tracker:", so "tracker:abc" gives "abc"; sources with other prefixes
      // are left out.
      out.push_back(s.mid(8));
    }
  }
  return out;
}

// The external url comes first; one without an http scheme is passed over and the YouTube id is
// tried next.
std::optional<QString> StreamEntry::openExternalUrl() const {
  if (externalUrl && hasHttpScheme(*externalUrl)) {
    return *externalUrl;
  }
  if (ytId && !ytId->isEmpty()) {
    return youTubeWatchUrl(*ytId);
  }
  return std::nullopt;
}

StreamGroup StreamGroup::fromJson(const Json &o) {
  json::requireObject(o, "stream group");
  StreamGroup g;
  g.addonName = json::textOr(o, "addonName", {});
  g.addonId = json::textOr(o, "addonId", {});
  g.transportUrl = json::textOr(o, "transportUrl", {});
  g.elapsedMs = json::intOr(o, "elapsedMs", 0);
  const Json *streams = json::member(o, "streams");
  // An empty array is accepted but a missing one is an error, which recordList would have hidden
  // by returning an empty list.
  if (streams == nullptr || !streams->is_array()) {
    json::typeError("streams", "an array");
  }
  g.streams = json::recordArray<StreamEntry>(*streams);
  g.bridged = json::flagOr(o, "bridged", false);
  g.bridgedId = json::optionalText(o, "bridgedId");
  return g;
}

// The suffix keeps the bridged and direct groups of one transport url apart, so both can be held
// under separate keys.
QString StreamGroup::key() const {
  return transportUrl + (bridged ? QStringLiteral("|bridged") : QStringLiteral("|direct"));
}

// Works on a copy, so this group keeps its streams; the copy has the same key() because that does
// not depend on them.
StreamGroup StreamGroup::withStreams(QList<StreamEntry> newStreams) const {
  StreamGroup g = *this;
  g.streams = std::move(newStreams);
  return g;
}

StreamsEvent parseStreamsEvent(std::string_view text) {
  const Json o = json::parse(text);
  json::requireObject(o, "streams event");
  auto kind = o.find("kind");
  // Points into o, which must outlive the comparisons below; nullptr stands for a missing or
  // non-string kind.
  const std::string *k = (kind != o.end() && kind->is_string())
                             ? &kind->get_ref<const std::string &>()
                             : nullptr;
  if (k != nullptr && *k == "group") {
    // The group's members sit beside "kind" in the same object, so the whole event is decoded as
    // the group.
    return StreamsGroupEvent{StreamGroup::fromJson(o)};
  }
  if (k != nullptr && *k == "groupError") {
    json::checkNumber(o, "elapsedMs");
    return StreamsGroupErrorEvent{json::textOr(o, "addonName", {}), json::textOr(o, "error", {})};
  }
  if (k != nullptr && *k == "skipped") {
    json::checkText(o, "transportUrl");
    return StreamsSkippedEvent{json::textOr(o, "addonName", {}), json::textOr(o, "reason", {})};
  }
  if (k != nullptr && *k == "providerDone") {
    return StreamsProviderDoneEvent{json::textOr(o, "transportUrl", {})};
  }
  // Reached for every kind not matched above, a missing one included; without "totalStreams" the
  // event reports 0.
  json::checkNumber(o, "groups");
  return StreamsDoneEvent{json::intOr(o, "totalStreams", 0)};
}

SubtitleEntry SubtitleEntry::fromJson(const Json &o) {
  json::requireObject(o, "subtitle");
  SubtitleEntry s;
  s.url = json::requiredText(o, "url");
  s.lang = json::optionalText(o, "lang");
  json::checkText(o, "id");
  return s;
}

SubtitleGroup SubtitleGroup::fromJson(const Json &o) {
  json::requireObject(o, "subtitle group");
  // The braces fill the fields by position, so this order must follow the declaration of
  // SubtitleGroup.
  return SubtitleGroup{json::textOr(o, "addonName", {}), json::recordList<SubtitleEntry>(o, "subtitles")};
}

TrailerStream TrailerStream::fromJson(const Json &o) {
  json::requireObject(o, "trailer stream");
  TrailerStream t;
  // The one member a trailer must have; quality and user agent fall back to empty text, and the
  // audio url stays unset when absent.
  t.videoUrl = json::requiredText(o, "videoUrl");
  t.audioUrl = json::optionalText(o, "audioUrl");
  t.quality = json::textOr(o, "quality", {});
  t.userAgent = json::textOr(o, "userAgent", {});
  json::checkText(o, "title");
  json::checkNumber(o, "durationSecs");
  return t;
}

} // namespace tavro
