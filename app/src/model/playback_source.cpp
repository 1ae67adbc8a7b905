/*
 * Turns a chosen stream into a small record that can be stored as JSON, and later finds the same
 * stream again among the gathered groups. selectResumeSource decides whether enough providers have
 * answered, matchDecision walks the entries and keeps those with the top score, and matchScore
 * rates a single entry against the record. Filenames and hashes are normalized both when a record
 * is made from a stream and when it is compared, because fromJson takes stored text as it is. A
 * candidate comes out only when one distinct stream holds the top score.
 */
#include "model/playback_source.h"

#include <QCryptographicHash>

#include <cmath>

namespace tavro {

using json::Json;

namespace {

// Blank text counts as absent, so two entries with empty filenames do not match on them.
std::optional<QString> present(const std::optional<QString> &text) {
  if (!text) {
    return std::nullopt;
  }
  QString trimmed = trimWhiteSpace(*text);
  if (trimmed.isEmpty()) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<QString> normalized(const std::optional<QString> &text) {
  auto p = present(text);
  if (p) {
    return p->toLower();
  }
  return p;
}

// The address is trimmed before hashing, so white space around it does not change the fingerprint.
// The record keeps this digest in place of the stream address.
std::optional<QString> fingerprintOf(const std::optional<QString> &url) {
  auto p = present(url);
  if (!p) {
    return std::nullopt;
  }
  return QString::fromLatin1(QCryptographicHash::hash(p->toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> videoHashOf(const StreamEntry &e) {
  const Json *v = e.hint("videoHash");
  if (v == nullptr || !v->is_string()) {
    return std::nullopt;
  }
  return normalized(json::toText(*v));
}

// Gives a size only for a positive whole number that fits qint64: 1500 and 1500.0 both give 1500,
// while 0, -5 and 1500.5 give none.
std::optional<qint64> videoSizeOf(const StreamEntry &e) {
  const Json *v = e.hint("videoSize");
  if (v == nullptr || !v->is_number()) {
    return std::nullopt;
  }
  if (v->is_number_integer() || v->is_number_unsigned()) {
    // Checked before the signed read below, where a larger unsigned value would wrap to a negative
    // one.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      return std::nullopt;
    }
    const qint64 n = v->get<qint64>();
    return n > 0 ? std::optional<qint64>(n) : std::nullopt;
  }
  const double d = v->get<double>();
  // The bound is 2^63, the first double beyond qint64. INT64_MAX itself has no exact double, hence
  // >= against the power of two; converting a value outside the range would be undefined.
  if (!std::isfinite(d) || d <= 0 || d != std::round(d) || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return qint64(d);
}

// Deep comparison that looks object members up by key, so their order does not matter, while array
// order does: {"a":1,"b":2} equals {"b":2,"a":1.0}. Equal sizes plus every key of x found in y
// rule out extra members in y.
bool sameJson(const Json &x, const Json &y) {
  if (x.is_object() && y.is_object()) {
    if (x.size() != y.size()) {
      return false;
    }
    for (auto it = x.begin(); it != x.end(); ++it) {
      auto other = y.find(it.key());
      if (other == y.end() || !sameJson(*it, *other)) {
        return false;
      }
    }
    return true;
  }
  if (x.is_array() && y.is_array()) {
    if (x.size() != y.size()) {
      return false;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      if (!sameJson(x[i], y[i])) {
        return false;
      }
    }
    return true;
  }
  if (x.is_structured() || y.is_structured()) {
    return false;
  }
  // nlohmann compares numbers by value across integer and real kinds.
  return x == y;
}

bool sameHints(const std::shared_ptr<const Json> &a, const std::shared_ptr<const Json> &b) {
  // Two absent hint sets are equal; an absent one differs from an empty object.
  if (!a || !b) {
    return !a && !b;
  }
  return a == b || sameJson(*a, *b);
}

bool sameStream(const StreamEntry &a, const StreamEntry &b) {
  return a.url == b.url && a.ytId == b.ytId && a.infoHash == b.infoHash && a.fileIdx == b.fileIdx &&
         a.externalUrl == b.externalUrl && a.name == b.name && a.title == b.title &&
         a.description == b.description && a.sources == b.sources &&
         sameHints(a.behaviorHints, b.behaviorHints);
}

bool hasHttpScheme(const std::optional<QString> &url) {
  return url && (url->startsWith(QLatin1String("http://")) || url->startsWith(QLatin1String("https://")));
}

void putText(Json &o, const char *key, const std::optional<QString> &v) {
  if (v) {
    o[key] = v->toStdString();
  }
}

} // namespace

PlaybackSource PlaybackSource::fromStream(const StreamGroup &group, const StreamEntry &entry) {
  PlaybackSource s;
  s.transportUrl = group.transportUrl;
  s.bingeGroup = present(entry.bingeGroup());
  s.infoHash = normalized(entry.infoHash);
  s.fileIdx = entry.fileIdx;
  s.filename = present(entry.filenameHint());
  s.urlFingerprint = fingerprintOf(entry.url);
  s.videoHash = videoHashOf(entry);
  s.videoSize = videoSizeOf(entry);
  s.name = present(entry.name);
  s.title = present(entry.title ? entry.title : entry.description);
  return s;
}

PlaybackSource PlaybackSource::fromJson(const Json &o) {
  json::requireObject(o, "playback source");
  PlaybackSource s;
  s.transportUrl = json::textOr(o, "transportUrl", {});
  s.bingeGroup = json::optionalText(o, "bingeGroup");
  s.infoHash = json::optionalText(o, "infoHash");
  s.fileIdx = json::optionalInt(o, "fileIdx");
  s.filename = json::optionalText(o, "filename");
  s.urlIdentity = json::optionalText(o, "urlIdentity");
  s.urlFingerprint = json::optionalText(o, "urlFingerprint");
  s.videoHash = json::optionalText(o, "videoHash");
  s.videoSize = json::optionalInt(o, "videoSize");
  s.name = json::optionalText(o, "name");
  s.title = json::optionalText(o, "title");
  return s;
}

std::optional<PlaybackSource> PlaybackSource::decode(const std::optional<QString> &text) {
  if (!text || text->isEmpty()) {
    return std::nullopt;
  }
  try {
    const Json value = json::parse(*text);
    if (!value.is_object()) {
      return std::nullopt;
    }
    PlaybackSource s = fromJson(value);
    // fromJson turns a missing transportUrl into empty text, and without it matchScore could not
    // tie the record to a provider.
    if (s.transportUrl.isEmpty()) {
      return std::nullopt;
    }
    return s;
  } catch (const std::exception &) {
    // A stored value we cannot read is as good as none: the user chooses again.
    return std::nullopt;
  }
}

// URL-safe base64 keeps any characters of the id out of the key and gives different ids different
// keys: "tt1" ends up as "player.lastSource.dHQx". Changing the prefix or the encoding would
// orphan the values already stored.
QString PlaybackSource::settingsKey(const QString &videoId) {
  return QStringLiteral("player.lastSource.") +
         QString::fromLatin1(videoId.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                      QByteArray::OmitTrailingEquals));
}

Json PlaybackSource::toJson() const {
  Json o = Json::object();
  o["transportUrl"] = transportUrl.toStdString();
  putText(o, "bingeGroup", bingeGroup);
  putText(o, "infoHash", infoHash);
  if (fileIdx) {
    o["fileIdx"] = *fileIdx;
  }
  putText(o, "filename", filename);
  putText(o, "urlIdentity", urlIdentity);
  putText(o, "urlFingerprint", urlFingerprint);
  putText(o, "videoHash", videoHash);
  if (videoSize) {
    o["videoSize"] = *videoSize;
  }
  putText(o, "name", name);
  putText(o, "title", title);
  return o;
}

QString PlaybackSource::toJsonText() const { return QString::fromStdString(toJson().dump()); }

// Compares from strongest to weakest evidence: provider, then info hash, then hints and address.
// The numbers only rank entries against each other; matchDecision keeps the highest.
qint64 PlaybackSource::matchScore(const StreamGroup &group, const StreamEntry &entry) const {
  if (group.transportUrl != transportUrl) {
    return -1;
  }
  // With a remembered info hash the answer is final here. The file index must agree too, since one
  // torrent can hold many videos; two absent indexes count as equal.
  if (const auto hash = normalized(infoHash)) {
    return (normalized(entry.infoHash) == hash && entry.fileIdx == fileIdx) ? 1000 : -1;
  }
  if (entry.isTorrent()) {
    return -1;
  }
  const auto F = present(filename);
  const auto f = present(entry.filenameHint());
  const auto H = normalized(videoHash);
  const auto h = videoHashOf(entry);
  const auto &S = videoSize;
  const auto s = videoSizeOf(entry);
  // A hint known on both sides that differs rules the entry out, even if the address fingerprint
  // is the same. A hint missing on either side proves nothing and is passed over.
  if ((F && f && *F != *f) || (H && h && *H != *h) || (S && s && *S != *s)) {
    return -1;
  }
  // An entry without an address has no fingerprint, and a remembered text never equals an empty
  // optional.
  const bool U = urlFingerprint && *urlFingerprint == fingerprintOf(entry.url);
  // Hash and size must both be known and equal to score here; with only one of them the entry has
  // to qualify by fingerprint or filename below.
  if (H && h == H && S && s == S) {
    return U ? 1100 : 1000;
  }
  if (U) {
    return 900;
  }
  if (F && f == F) {
    return 800;
  }
  return -1;
}

// Collects the entries that share the highest score. With scores 800, 900, 900, where the last two
// are the same stream, the result is one candidate, three matching entries and one duplicate.
ResumeMatchDecision matchDecision(const PlaybackSource &remembered, const QList<StreamGroup> &groups,
                                  const StreamAvailability &isAvailable) {
  qint64 best = -1;
  QList<ResumeCandidate> bestList;
  ResumeMatchDecision d;
  for (const StreamGroup &group : groups) {
    for (const StreamEntry &entry : group.streams) {
      if (!hasHttpScheme(entry.url) && !entry.isTorrent()) {
        continue;
      }
      const qint64 score = remembered.matchScore(group, entry);
      if (score < 0) {
        continue;
      }
      ++d.matchingEntries;
      // Tested after scoring, so that a match that cannot be played is still counted and can be
      // reported as "unavailable" rather than "no-match".
      if (!isAvailable(entry)) {
        ++d.unavailableMatches;
        continue;
      }
      if (score > best) {
        // A better score makes the earlier list worthless, and the duplicates counted for it as
        // well.
        bestList.clear();
        bestList.push_back({group, entry});
        d.duplicateEntries = 0;
        best = score;
      } else if (score == best) {
        bool duplicate = false;
        for (const ResumeCandidate &c : bestList) {
          // The same stream listed twice by one provider must not make the choice ambiguous.
          if (c.group.transportUrl == group.transportUrl && sameStream(c.entry, entry)) {
            duplicate = true;
            break;
          }
        }
        if (duplicate) {
          ++d.duplicateEntries;
        } else {
          bestList.push_back({group, entry});
        }
      }
    }
  }
  d.distinctBestCandidates = int(bestList.size());
  if (bestList.size() == 1) {
    d.candidate = bestList.front();
    d.reason = QStringLiteral("matched");
  } else if (bestList.size() > 1) {
    d.reason = QStringLiteral("ambiguous");
  } else {
    d.reason = d.unavailableMatches > 0 ? QStringLiteral("unavailable") : QStringLiteral("no-match");
  }
  return d;
}

// Waits until the remembered source has been loaded and either its own provider or the whole
// resolution is done. A finished provider is enough because matchScore rejects entries of any
// other, so slower add-ons need not hold up the resume.
ResumeSourceSelection selectResumeSource(const QSet<QString> &doneProviders,
                                         const QList<StreamGroup> &groups,
                                         const StreamAvailability &isAvailable,
                                         const std::optional<PlaybackSource> &remembered,
                                         bool rememberedLoaded, bool resolveDone) {
  const bool providerDone = remembered && !remembered->transportUrl.isEmpty() &&
                            doneProviders.contains(remembered->transportUrl);
  ResumeSourceSelection out;
  // Without a remembered source providerDone is false, so that case waits for the whole
  // resolution. While waiting, the decision stays unset.
  if (!rememberedLoaded || (!resolveDone && !providerDone)) {
    out.status = ResumeSourceStatus::waiting;
    return out;
  }
  ResumeMatchDecision d;
  if (!remembered) {
    d.reason = QStringLiteral("missing-history");
  } else {
    d = matchDecision(*remembered, groups, isAvailable);
  }
  out.candidate = d.candidate;
  out.status = d.candidate ? ResumeSourceStatus::matched : ResumeSourceStatus::needsChoice;
  out.decision = std::move(d);
  return out;
}

} // namespace tavro
