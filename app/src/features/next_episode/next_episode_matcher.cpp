/*
 * Decides which stream or torrent file continues what is playing, from file names and release
 * traits. Episode::parse reads season and episode from a path, Release condenses a stream into
 * comparable facts, and NextEpisodeMatcher holds the playing state and compares others with it.
 * score rates one candidate and choose picks a winner from a list, while fromPack looks for the
 * next file inside the playing torrent. Ambiguity gives no result throughout: a name with two
 * episode markers, two fitting pack files or an unresolved tie all return nothing.
 */
#include "features/next_episode/next_episode_matcher.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace tavro::next_episode {
namespace {

// The white space of the patterns' dialect, which is wider than PCRE's \s.
#define JS_SPACE "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"

using RE = QRegularExpression;
constexpr RE::PatternOptions kInsensitive = RE::CaseInsensitiveOption;

// Each pattern is compiled once per process.
const RE &videoPattern() {
  static const RE re(QStringLiteral("\\.(mkv|mp4|avi|webm|m4v|ts|mov|wmv)\\z"), kInsensitive);
  return re;
}
// The word must stand between separators or at an end of the path, so a folder "Extras/" counts
// but "Sampler" does not.
const RE &samplePattern() {
  static const RE re(QStringLiteral("(^|[ /_.-])(sample|trailer|extras?)([ /_.-]|\\z)"), kInsensitive);
  return re;
}
// Groups 1 and 2 hold season and episode for "S01E02", groups 3 and 4 for "1x02". The word
// boundary and the digit lookahead keep a size such as 1920x1080 from matching.
const RE &explicitPattern() {
  static const RE re(QStringLiteral("\\bs(\\d{1,2})[ ._-]*e(\\d{1,3})(?!\\d)|\\b(\\d{1,2})x(\\d{1,3})(?!\\d)"),
                     kInsensitive);
  return re;
}
// Takes "E05", "Episode 5", " - 05" and "05v2". The lookahead wants a separator or the end after
// the number, so " - 1080p" is no episode.
const RE &loosePattern() {
  static const RE re(QStringLiteral("(?:\\b(?:ep?|episode)[ ._-]*| - )(\\d{1,3})(?:v\\d)?(?=[ ._\\[(-]|\\z)"),
                     kInsensitive);
  return re;
}
const RE &directorySeasonPattern() {
  static const RE re(QStringLiteral("\\b(?:season[ ._-]*|s)(\\d{1,2})\\b"), kInsensitive);
  return re;
}
// Matched against the text right after an explicit marker. At most three digits count, so "-1080p"
// is not taken for a second episode.
const RE &multiEpisodeTail() {
  static const RE re(QStringLiteral("^" JS_SPACE "*(?:e\\d{1,3}(?!\\d)|[-+]" JS_SPACE "*(?:e)?\\d{1,3}(?!\\d))"),
                     kInsensitive);
  return re;
}
const RE &leadingNumber() {
  static const RE re(QStringLiteral("^(\\d{1,3})(?=[ ._-])"));
  return re;
}
const RE &rangeTail() {
  static const RE re(QStringLiteral("^" JS_SPACE "*[-+]" JS_SPACE "*\\d"));
  return re;
}
// Words that can stand where a group name is expected but describe the encoding, the language or a
// service tag; anything starting with a digit is dropped too.
const RE &technicalGroup() {
  static const RE re(QStringLiteral("^(\\d+.*|hevc|av1|x26[45]|h26[45]|web.?dl|bluray|aac|dual.?audio|multi|eng|"
                                    "english|hdr.*|dv|(?:rd|pm|ad|tb|dl|oc|ed|nf|db|pk|en|sb)\\+)\\z"),
                     kInsensitive);
  return re;
}
const RE &groupSquash() {
  static const RE re(QStringLiteral("(?:" JS_SPACE "|[._-])+"));
  return re;
}
// This pattern, extension() and checksumTag() ignore no case: they run on text already in lower
// case.
const RE &dualAudio() {
  static const RE re(QStringLiteral("\\b(dual[ ._-]*audio|multi[ ._-]*audio)\\b"));
  return re;
}
const RE &extension() {
  static const RE re(QStringLiteral("\\.[a-z0-9]{2,4}\\z"));
  return re;
}
const RE &checksumTag() {
  static const RE re(QStringLiteral("\\[[a-f0-9]{8}\\]"));
  return re;
}
const RE &separators() {
  static const RE re(QStringLiteral("(?:[._]|" JS_SPACE ")+"));
  return re;
}
const RE &manifestTail() {
  static const RE re(QStringLiteral("/manifest\\.json/?\\z"));
  return re;
}
const RE &trailingSlashes() {
  static const RE re(QStringLiteral("/+\\z"));
  return re;
}

struct LanguageWords {
  const char *code;
  const char *words;
};
// The order is shared with languagePatterns(): Release uses one index for both, so a pattern at
// position i must belong to the code at position i.
constexpr LanguageWords kLanguages[] = {
    {"en", "english|eng"},  {"zh", "chinese|mandarin|cantonese|chi|zho"},
    {"ja", "japanese|jpn"}, {"ko", "korean|kor"},
    {"nl", "dutch|nld|dut"}, {"fr", "french|fra|fre"},
    {"de", "german|deu|ger"}, {"es", "spanish|spa"},
    {"ru", "russian|rus"},  {"hi", "hindi|hin"},
    {"it", "italian|ita"},  {"pt", "portuguese|por"},
};

const QList<RE> &languagePatterns() {
  static const QList<RE> patterns = [] {
    QList<RE> out;
    for (const LanguageWords &row : kLanguages) {
      out.append(RE(QStringLiteral("\\b(?:%1)\\b").arg(QLatin1String(row.words)), kInsensitive));
    }
    return out;
  }();
  return patterns;
}

// A flag is the pair of regional indicator symbols of its two letters.
QString flagOf(const char *letters) {
  // Both letters must be capitals from A to Z. "US" gives offsets 20 and 18, hence U+1F1FA and
  // U+1F1F8.
  const char32_t points[2] = {char32_t(0x1F1E6 + (letters[0] - 'A')), char32_t(0x1F1E6 + (letters[1] - 'A'))};
  return QString::fromUcs4(points, 2);
}

// Several flags may lead to one language, as US and GB do to "en", or PT and BR to "pt".
const QList<std::pair<QString, QString>> &flagTable() {
  static const QList<std::pair<QString, QString>> table = [] {
    const std::pair<const char *, const char *> rows[] = {
        {"US", "en"}, {"GB", "en"}, {"CN", "zh"}, {"HK", "zh"}, {"JP", "ja"}, {"KR", "ko"}, {"NL", "nl"}, {"FR", "fr"},
        {"DE", "de"}, {"ES", "es"}, {"RU", "ru"}, {"IN", "hi"}, {"IT", "it"}, {"PT", "pt"}, {"BR", "pt"},
    };
    QList<std::pair<QString, QString>> out;
    for (const auto &[letters, code] : rows) out.append({flagOf(letters), QString::fromLatin1(code)});
    return out;
  }();
  return table;
}

bool isHttp(const std::optional<QString> &url) {
  return url && (url->startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                 url->startsWith(QLatin1String("https://"), Qt::CaseInsensitive));
}

bool hasHash(const StreamEntry &stream) { return stream.infoHash && !stream.infoHash->isEmpty(); }

QString lastSegment(QString path) {
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path.section(QLatin1Char('/'), -1);
}

// Reduces an address to a form in which the manifest's address and its bare folder, with or
// without a slash, are equal. The manifest goes first, since removing it can uncover further
// slashes.
QString addonKey(const QString &address) {
  QString key = address.trimmed().toLower();
  key.remove(manifestTail());
  key.remove(trailingSlashes());
  return key;
}

// The key by which choose() sees duplicates. An http address wins over a hash, and its request
// headers are part of the key, so one address with different headers counts as two streams. A
// torrent is its hash plus file index, with "-" for no index.
QString identityOf(const StreamEntry &stream) {
  if (isHttp(stream.url) || !hasHash(stream)) {
    QString id = QStringLiteral("url:") + stream.url.value_or(QString());
    if (const std::optional<HeaderList> headers = stream.requestHeaders()) {
      for (const auto &[name, value] : *headers) id += QLatin1Char('\n') + name + QLatin1Char(':') + value;
    }
    return id;
  }
  return QStringLiteral("torrent:%1:%2")
      .arg(stream.infoHash->toLower())
      .arg(stream.fileIdx ? QString::number(*stream.fileIdx) : QStringLiteral("-"));
}

}  // namespace

// --- episode markers ---

std::optional<Episode> Episode::parse(const QString &path) {
  // Underscores must become spaces because a regex word boundary does not see one between "_" and
  // a letter. "Show/Season 2/05 Title.mkv" has no marker in its name, so the leading 05 is the
  // episode and the folder gives season 2.
  QString text = path;
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  text.replace(QLatin1Char('_'), QLatin1Char(' '));
  text.replace(QLatin1Char('.'), QLatin1Char(' '));
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? text : text.mid(slash + 1);
  const QString directories = slash < 0 ? QString() : text.left(slash);

  QList<QRegularExpressionMatch> explicitMatches;
  for (auto it = explicitPattern().globalMatch(name); it.hasNext();) explicitMatches.append(it.next());
  if (explicitMatches.size() == 1) {
    const QRegularExpressionMatch &m = explicitMatches.front();
    // A double episode (S01E01E02, S01E01-02) names no single episode.
    if (multiEpisodeTail().match(name.mid(m.capturedEnd())).hasMatch()) return std::nullopt;
    // A start of -1 means group 1 took no part, so the "1x02" form matched and its numbers are in
    // groups 3 and 4.
    const bool first = m.capturedStart(1) >= 0;
    Episode out;
    out.season = (first ? m.captured(1) : m.captured(3)).toLongLong();
    out.episode = (first ? m.captured(2) : m.captured(4)).toLongLong();
    return out;
  }
  // Several explicit markers are ambiguous; falling through to the loose patterns could pick one
  // of them by chance.
  if (explicitMatches.size() > 1) return std::nullopt;

  QList<QRegularExpressionMatch> looseMatches;
  for (auto it = loosePattern().globalMatch(name); it.hasNext();) looseMatches.append(it.next());
  if (looseMatches.size() > 1) return std::nullopt;
  // A loose marker outranks a number at the start of the name. Both patterns keep the episode in
  // group 1, so the code below serves either.
  QRegularExpressionMatch m = looseMatches.isEmpty() ? leadingNumber().match(name) : looseMatches.front();
  if (!m.hasMatch()) return std::nullopt;
  // A range (05-07, 05 + 06) names no single episode.
  if (rangeTail().match(name.mid(m.capturedEnd())).hasMatch()) return std::nullopt;
  Episode out;
  out.episode = m.captured(1).toLongLong();
  // The last match wins, which is the folder nearest the file: "Show S1/Season 2" gives 2. Without
  // one the season stays unset, and isNextEpisode() then treats the number as absolute.
  QRegularExpressionMatch last;
  for (auto it = directorySeasonPattern().globalMatch(directories); it.hasNext();) last = it.next();
  if (last.hasMatch()) out.season = last.captured(1).toLongLong();
  return out;
}

// --- release families ---

std::optional<QString> Release::normaliseGroup(const std::optional<QString> &group) {
  // The technical test runs on the raw text, before separators are removed. Afterwards "Sub-Team"
  // and "sub team" both become "subteam"; a group made of separators alone becomes none, so two
  // such groups cannot be equal.
  if (!group || technicalGroup().match(*group).hasMatch()) return std::nullopt;
  QString out = group->toLower();
  out.remove(groupSquash());
  if (out.isEmpty()) return std::nullopt;
  return out;
}

// The name comes from the caller's file name, else the stream's hint, else the first line of its
// title. Only its last path segment is kept.
Release::Release(const StreamEntry &stream, const std::optional<QString> &filename) {
  QString name;
  if (filename) {
    name = *filename;
  } else if (const std::optional<QString> hint = stream.filenameHint()) {
    name = *hint;
  } else if (stream.title) {
    name = stream.title->section(QLatin1Char('\n'), 0, 0);
  }
  filename_ = lastSegment(name);

  // The stream is parsed twice. The second parse puts the file name in the title's place and moves
  // the title into the description, and its facts are the ones kept; the first only supplies a
  // group when the second finds none usable.
  const ReleaseInfo first = ReleaseInfo::parse(stream);
  StreamEntry described;
  described.name = stream.name;
  described.title = filename_.isEmpty() ? stream.title : std::optional<QString>(filename_);
  QStringList description;
  if (stream.title) description.append(*stream.title);
  if (stream.description) description.append(*stream.description);
  if (!description.isEmpty()) described.description = description.join(QLatin1Char('\n'));
  info_ = ReleaseInfo::parse(described);

  group_ = normaliseGroup(info_.group);
  if (!group_) group_ = normaliseGroup(first.group);

  // Line breaks between the fields keep the end of one and the start of the next from forming a
  // word.
  const QString search = QStringList{filename_, stream.title.value_or(QString()), stream.description.value_or(QString()),
                                     stream.name.value_or(QString())}
                             .join(QLatin1Char('\n'))
                             .toLower();
  for (const QString &flag : info_.flags) languages_.insert(flag);
  for (qsizetype i = 0; i < languagePatterns().size(); ++i) {
    if (languagePatterns()[i].match(search).hasMatch()) languages_.insert(QString::fromLatin1(kLanguages[i].code));
  }
  // Known flags are swapped for their language code, so a Japanese flag and the word "japanese"
  // both leave just "ja". Flags outside the table stay as they are.
  for (const auto &[flag, code] : flagTable()) {
    if (languages_.remove(flag)) languages_.insert(code);
  }
  dual_ = dualAudio().match(search).hasMatch();

  if (!Episode::parse(filename_)) return;
  // Builds the name with its episode blanked, equal for files of one series release. "[Grp] Show -
  // 05 [1080p][ABCDEF12].mkv" becomes "[grp] show {episode} [1080p]"; the checksum goes because it
  // differs from file to file.
  QString pattern = filename_.toLower();
  const QRegularExpressionMatch ext = extension().match(pattern);
  if (ext.hasMatch()) pattern.remove(ext.capturedStart(), ext.capturedLength());
  pattern.remove(checksumTag());
  pattern.replace(explicitPattern(), QStringLiteral(" {episode} "));
  pattern.replace(loosePattern(), QStringLiteral(" {episode} "));
  pattern.replace(separators(), QStringLiteral(" "));
  pattern = pattern.trimmed();
  // A name whose episode was only a leading number has no placeholder and so gets no pattern, as
  // does a release without a group.
  if (group_ && pattern.contains(QLatin1String("{episode}"))) episodePattern_ = pattern;
}

Release Release::fromName(const QString &name) {
  StreamEntry stream;
  stream.title = name;
  return Release(stream);
}

// Not symmetric: call it on the playing release. Facts it lacks restrict nothing. If it is 1080p
// and the other states no resolution, the other passes only when requireKnown is false. The other
// must offer at least this release's languages, so English fits English plus Japanese but not the
// reverse.
bool Release::compatible(const Release &other, bool requireKnown) const {
  const std::optional<QString> ReleaseInfo::*facts[] = {&ReleaseInfo::resolution, &ReleaseInfo::codec,
                                                        &ReleaseInfo::hdr, &ReleaseInfo::audio};
  for (const auto fact : facts) {
    const std::optional<QString> &mine = info_.*fact;
    const std::optional<QString> &theirs = other.info_.*fact;
    if (mine && (requireKnown || theirs) && mine != theirs) return false;
  }
  if (requireKnown && dual_ != other.dual_) return false;
  if (languages_.isEmpty()) return true;
  if (!requireKnown && other.languages_.isEmpty()) return true;
  return other.languages_.contains(languages_);
}

// --- matcher ---

NextEpisodeMatcher::NextEpisodeMatcher(Playing playing) : playing_(std::move(playing)) {}

// Built on first use and kept, so playing_ must not change once this has been called.
const Release &NextEpisodeMatcher::previous() const {
  if (!previous_) previous_.emplace(playing_.current, playing_.filename);
  return *previous_;
}

std::optional<qint64> NextEpisodeMatcher::playingIndex() const {
  return playing_.fileIdx ? playing_.fileIdx : playing_.current.fileIdx;
}

bool NextEpisodeMatcher::isNextFile(const QString &name) const {
  return videoPattern().match(name).hasMatch() && !samplePattern().match(name).hasMatch() && isNextEpisode(name);
}

bool NextEpisodeMatcher::isNextEpisode(const QString &name) const {
  if (!playing_.nextSeason || !playing_.nextEpisode) return false;
  const std::optional<Episode> parsed = Episode::parse(name);
  if (!parsed) return false;
  // A season in the name, or in its folders, must match exactly; the absolute count below is for
  // names without one.
  if (parsed->season) return *parsed->season == *playing_.nextSeason && parsed->episode == *playing_.nextEpisode;
  // Absolute numbering: the same step from the playing file's number.
  const QString playingName =
      playing_.filename ? *playing_.filename : playing_.current.filenameHint().value_or(QString());
  const std::optional<Episode> playingFile = Episode::parse(playingName);
  // With S2E3 playing from "Show - 27" and S2E4 next, the file wanted is 27 + (4 - 3) = 28. A
  // change of season is refused, as the difference of episode numbers then says nothing about the
  // step.
  return playing_.season == playing_.nextSeason && playing_.episode && playingFile && !playingFile->season &&
         parsed->episode == playingFile->episode + (*playing_.nextEpisode - *playing_.episode);
}

bool NextEpisodeMatcher::sameAddon(const QString &transportUrl) const {
  // Without this, two empty addresses would count as the same addon.
  if (playing_.transportUrl.isEmpty()) return false;
  return addonKey(playing_.transportUrl) == addonKey(transportUrl);
}

// Zero rejects the candidate. 100 is the next file of the playing torrent, 60 the same name
// pattern, 40 the same group, and 20 a mere link by addon and binge group.
int NextEpisodeMatcher::score(const StreamGroup &group, const StreamEntry &stream) const {
  const bool http = isHttp(stream.url);
  if (!http && !hasHash(stream)) return 0;
  const Release candidate(stream);
  if (hasHash(playing_.current) && hasHash(stream) &&
      stream.infoHash->compare(*playing_.current.infoHash, Qt::CaseInsensitive) == 0) {
    const std::optional<qint64> playingIdx = playingIndex();
    // Inside the same torrent a stream must point at a definite file other than the playing one.
    if (!stream.fileIdx || *stream.fileIdx < 0 || stream.fileIdx == playingIdx) return 0;
    if (!playing_.files.isEmpty()) {
      // The torrent's own list decides by its file name, not the stream's text. An index that is
      // absent or listed twice proves nothing and scores 0.
      const TorrentFile *listed = nullptr;
      int count = 0;
      for (const TorrentFile &file : playing_.files) {
        if (file.index == *stream.fileIdx) {
          listed = &file;
          ++count;
        }
      }
      if (count != 1 || !isNextFile(listed->name)) return 0;
      return previous().compatible(Release::fromName(listed->name), false) ? 100 : 0;
    }
    const QString name = stream.filenameHint().value_or(stream.title.value_or(QString()));
    if (!isNextFile(name)) return 0;
    return previous().compatible(candidate, false) ? 100 : 0;
  }
  // Only a name that states a different episode is refused here; one that states none goes on to
  // the release checks.
  if (Episode::parse(candidate.filename()) && !isNextEpisode(candidate.filename())) return 0;
  const Release &now = previous();
  // Another source must state every fact the playing release has, unlike files of the same
  // torrent, whose names may leave facts out.
  if (!now.compatible(candidate, true)) return 0;
  const bool sameGroup = now.group() && candidate.group() && now.group() == candidate.group();
  const bool samePattern =
      now.episodePattern() && candidate.episodePattern() && now.episodePattern() == candidate.episodePattern();
  const bool addon = sameAddon(group.transportUrl);
  const std::optional<QString> binge = playing_.current.bingeGroup();
  const bool sameBinge = binge && binge == stream.bingeGroup();
  // The bonuses add at most 3, so they order equals without lifting a group match (43 at most) to
  // a pattern match (60).
  if (sameGroup || samePattern) return (samePattern ? 60 : 40) + (addon ? 2 : 0) + (sameBinge ? 1 : 0);
  // Without a shared group or pattern, only http streams may pass on addon and binge group;
  // torrents are refused.
  if (addon && sameBinge && http) return 20;
  return 0;
}

// Keeps the candidates with the best score so far, one per identity, and returns a copy of the
// winner. The kept pointers refer into the caller's list.
std::optional<StreamCandidate> NextEpisodeMatcher::choose(const QList<StreamCandidate> &candidates) const {
  struct Kept {
    QString identity;
    const StreamCandidate *candidate;
  };
  int best = 0;
  QList<Kept> kept;
  for (const StreamCandidate &candidate : candidates) {
    const int s = score(candidate.first, candidate.second);
    if (s == 0 || s < best) continue;
    // A better score makes all earlier finds irrelevant, so the list starts afresh.
    if (s > best) {
      kept.clear();
      best = s;
    }
    const QString identity = identityOf(candidate.second);
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) { return k.identity == identity; });
    // The later one takes the earlier one's place.
    if (same != kept.end()) {
      same->candidate = &candidate;
    } else {
      kept.append({identity, &candidate});
    }
  }
  if (kept.size() == 1) return *kept.front().candidate;
  // A tie below 100 is settled only if every candidate has the same known pattern; the first place
  // in the list then wins. At 100 the rivals are distinct streams from the playing torrent, and
  // none is preferred.
  if (kept.size() > 1 && best < 100) {
    QSet<QString> patterns;
    bool allKnown = true;
    for (const Kept &k : kept) {
      const std::optional<QString> pattern = Release(k.candidate->second).episodePattern();
      allKnown = allKnown && pattern.has_value();
      if (pattern) patterns.insert(*pattern);
    }
    if (allKnown && patterns.size() == 1) return *kept.front().candidate;
  }
  return std::nullopt;
}

// Describes a pack file as a stream of the playing torrent. The title stays the current one if
// there is one, so the file's name travels in the hints. Of the current hints only the binge group
// is carried over.
StreamEntry NextEpisodeMatcher::fileStream(const TorrentFile &file) const {
  const StreamEntry &current = playing_.current;
  StreamEntry stream;
  stream.infoHash = current.infoHash;
  stream.name = current.name;
  stream.description = current.description;
  stream.sources = current.sources;
  stream.fileIdx = file.index;
  stream.title = current.title ? current.title : std::optional<QString>(file.name);
  json::Json hints = json::Json::object();
  hints["filename"] = file.name.toStdString();
  if (const std::optional<QString> binge = current.bingeGroup()) hints["bingeGroup"] = binge->toStdString();
  stream.behaviorHints = std::make_shared<const json::Json>(std::move(hints));
  return stream;
}

std::optional<StreamCandidate> NextEpisodeMatcher::fromPack() const {
  if (!hasHash(playing_.current) || playing_.files.isEmpty()) return std::nullopt;
  const std::optional<qint64> playingIdx = playingIndex();
  const TorrentFile *found = nullptr;
  int count = 0;
  for (const TorrentFile &file : playing_.files) {
    // When the playing index is unknown this comparison skips nothing, and the episode test alone
    // keeps the playing file out.
    if (file.index == playingIdx || file.size <= 0 || !isNextFile(file.name)) continue;
    if (!previous().compatible(Release::fromName(file.name), false)) continue;
    found = &file;
    ++count;
  }
  // Two fitting files, such as two versions of one episode, give no answer rather than a guess.
  if (count != 1) return std::nullopt;
  StreamGroup group;
  group.addonName = playing_.addonName;
  group.transportUrl = playing_.transportUrl;
  const StreamEntry stream = fileStream(*found);
  group.streams = {stream};
  return StreamCandidate{group, stream};
}

// Puts a single name through the tests fromPack() uses, without its index and size checks. Facts
// missing from the name are tolerated, but contradicting ones are not.
bool NextEpisodeMatcher::acceptsPreparedFile(const QString &name) const {
  return isNextFile(name) && previous().compatible(Release::fromName(name), false);
}

}  // namespace tavro::next_episode
