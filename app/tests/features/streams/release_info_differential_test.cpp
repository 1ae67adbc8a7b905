// The scanner against a real ECMAScript engine: release_info_oracle.js runs
// the reference patterns in Node.js over the development corpus and over
// seeded generated texts; every fact must come out equal.
//
// Replay a generated failure with TAVRO_RELEASE_SEED=<seed> (printed with it).

#include "features/streams/release_info.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tavro {
namespace {

using Json = nlohmann::json;

struct Sample {
  std::string label;
  StreamEntry entry;
};

// Texts travel as arrays of UTF-16 code units, because lone surrogates have no valid UTF-8 form
// and could not pass through a JSON string. "4K" becomes [52,75], an empty text becomes [] and an
// absent one null, so the last two stay distinct.
Json unitsOf(const std::optional<QString> &s) {
  if (!s) {
    return nullptr;
  }
  Json a = Json::array();
  for (QChar c : *s) {
    a.push_back(int(c.unicode()));
  }
  return a;
}

// Inverse of unitsOf(): rebuilds the text unit by unit without checking that surrogates pair up.
std::optional<QString> textOf(const Json &j) {
  if (j.is_null()) {
    return std::nullopt;
  }
  QString s;
  s.reserve(qsizetype(j.size()));
  for (const Json &u : j) {
    s.append(QChar(char16_t(u.get<int>())));
  }
  return s;
}

// For the facts the oracle writes as ordinary JSON strings instead of unit arrays.
std::optional<QString> labelOf(const Json &j) {
  return j.is_null() ? std::nullopt : std::optional<QString>(QString::fromStdString(j.get<std::string>()));
}

// Code units as "U+XXXX" where they are not printable ASCII.
std::string shown(const std::optional<QString> &s) {
  if (!s) {
    return "absent";
  }
  std::ostringstream o;
  o << '"';
  for (QChar c : *s) {
    const char16_t u = c.unicode();
    if (u >= 0x20 && u < 0x7F) {
      o << char(u);
    } else {
      o << "\\u" << std::hex << int(u) << std::dec;
    }
  }
  o << '"';
  return o.str();
}

std::string describe(const ReleaseInfo &r) {
  std::ostringstream o;
  o << "title " << shown(r.title) << "\n  resolution " << shown(r.resolution) << ", hdr " << shown(r.hdr)
    << ", codec " << shown(r.codec) << ", audio " << shown(r.audio) << ", size " << shown(r.size) << ", seeders "
    << (r.seeders ? std::to_string(*r.seeders) : "absent") << "\n  provider " << shown(r.provider) << ", flags [";
  for (const QString &f : r.flags) {
    o << shown(f) << ' ';
  }
  o << "], cached " << r.cached << ", p2p " << r.p2p << ", group " << shown(r.group);
  return o.str();
}

// Reads the oracle's answer strictly: at() throws on a missing key, and the title must not be null
// because it is dereferenced unchecked.
ReleaseInfo expectedFrom(const Json &j) {
  ReleaseInfo r;
  r.title = *textOf(j.at("title"));
  r.resolution = labelOf(j.at("resolution"));
  r.hdr = labelOf(j.at("hdr"));
  r.codec = labelOf(j.at("codec"));
  r.audio = labelOf(j.at("audio"));
  r.size = textOf(j.at("size"));
  if (!j.at("seeders").is_null()) {
    // The count arrives as decimal text, since a JavaScript number is not exact above 2^53.
    // std::stoll throws if the value does not fit 64 bits.
    r.seeders = std::stoll(j.at("seeders").get<std::string>());
  }
  r.provider = textOf(j.at("provider"));
  for (const Json &f : j.at("flags")) {
    r.flags.append(*textOf(f));
  }
  r.cached = j.at("cached").get<bool>();
  r.p2p = j.at("p2p").get<bool>();
  r.group = textOf(j.at("group"));
  return r;
}

// Runs the oracle over all samples at once and compares every fact.
void compareWithOracle(const std::vector<Sample> &samples) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  ASSERT_FALSE(node.isEmpty()) << "Node.js is needed (scripts/setup installs it)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString in = dir.filePath(QStringLiteral("in.jsonl"));
  const QString out = dir.filePath(QStringLiteral("out.jsonl"));
  {
    // The stream closes at the end of this block, so the whole input is written out before the
    // oracle starts.
    std::ofstream f(in.toStdString());
    for (const Sample &s : samples) {
      const StreamEntry &e = s.entry;
      // dump() without an indent keeps each object on one line, and line feeds inside texts are
      // already numbers. Only the torrent flag is sent, not the info hash itself.
      f << Json{{"n", unitsOf(e.name)}, {"t", unitsOf(e.title)}, {"d", unitsOf(e.description)}, {"h", e.isTorrent()}}
               .dump()
        << '\n';
    }
  }
  QProcess p;
  // Input and output go through files, so neither process can block on a full pipe. Standard error
  // is left to QProcess for the message below.
  p.setStandardInputFile(in);
  p.setStandardOutputFile(out);
  p.start(node, {QStringLiteral(TAVRO_RELEASE_ORACLE)});
  // The limit is in milliseconds, so five minutes for all samples; it also returns false if the
  // process could not start.
  ASSERT_TRUE(p.waitForFinished(300'000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

  std::ifstream f(out.toStdString());
  std::string line;
  std::size_t index = 0;
  int failures = 0;
  // Answers carry no key: output line i belongs to sample i, so the oracle must write exactly one
  // line for each input line, in order.
  for (; std::getline(f, line); ++index) {
    ASSERT_LT(index, samples.size());
    const Sample &s = samples[index];
    const ReleaseInfo expected = expectedFrom(Json::parse(line));
    const ReleaseInfo actual = ReleaseInfo::parse(s.entry);
    // Every mismatch is counted but only the first 12 are printed; the check after the loop still
    // fails on the full count.
    if (!(actual == expected) && ++failures <= 12) {
      ADD_FAILURE() << s.label << "\n name " << shown(s.entry.name) << "\n title " << shown(s.entry.title)
                    << "\n description " << shown(s.entry.description) << "\n torrent " << s.entry.isTorrent()
                    << "\nexpected " << describe(expected) << "\nactual   " << describe(actual);
    }
  }
  // Catches an oracle that stopped early, which the loop alone would take for success.
  EXPECT_EQ(index, samples.size());
  EXPECT_EQ(failures, 0);
}

// A missing key and an explicit null both count as absent; a value that is not a string throws.
std::optional<QString> member(const Json &o, const char *key) {
  const auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

std::vector<Sample> corpus() {
  std::vector<Sample> samples;
  std::ifstream f(TAVRO_RELEASE_CORPUS);
  std::string line;
  // n also advances over blank lines, so the label gives the real line in the corpus file.
  for (int n = 1; std::getline(f, line); ++n) {
    if (line.empty()) {
      continue;
    }
    const Json o = Json::parse(line);
    Sample s{"corpus line " + std::to_string(n), {}};
    s.entry.name = member(o, "name");
    s.entry.title = member(o, "title");
    s.entry.description = member(o, "description");
    if (n % 3 == 0) {
      s.entry.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    }
    samples.push_back(std::move(s));
  }
  return samples;
}

// Texts glued from the vocabularies the patterns know, the characters where
// ECMAScript differs from other dialects, and hostile code units.
class Generator {
public:
  // One engine supplies all draws, so adding, removing or reordering a draw changes every text
  // after it. The standard distributions are not the same in all standard libraries, so a seed
  // replays reliably only with the same one.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  StreamEntry entry() {
    StreamEntry e;
    e.name = field(0.7);
    e.title = field(0.8);
    e.description = field(0.6);
    if (chance(0.5)) {
      // One hash in ten is present but empty, the edge case between a torrent and no hash at all.
      e.infoHash = chance(0.9) ? QStringLiteral("abcdef") : QString();
    }
    return e;
  }

private:
  std::mt19937_64 rng_;

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // Uniform over 0 to n - 1; n must be at least 1.
  int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
  template <class T, std::size_t N>
  const T &pick(const T (&xs)[N]) {
    return xs[below(int(N))];
  }

  // Copies the units as given, so the result may hold half a surrogate pair.
  static QString units(std::initializer_list<char16_t> u) {
    return QString(reinterpret_cast<const QChar *>(u.begin()), qsizetype(u.size()));
  }

  std::optional<QString> field(double present) {
    if (!chance(present)) {
      return std::nullopt;
    }
    QString s;
    // Chosen once per field, so that about two fields in five look like dotted release names while
    // the others mix their separators.
    const bool dotted = chance(0.4);
    // Gives 0 to 13 tokens. With zero the field is present but empty, unless an extension is
    // added.
    const int tokens = below(14);
    for (int i = 0; i < tokens; ++i) {
      s += token();
      s += dotted && chance(0.85) ? QStringLiteral(".") : separator();
    }
    // A separator follows the last token too, so the extension may come after a dot: "Movie." and
    // ".mkv" give "Movie..mkv".
    if (chance(0.15)) {
      s += pick(kExtensions);
    }
    return s;
  }

  QString separator() {
    // The empty separators glue tokens together, such as "1080px265", which tests the word
    // boundaries. Repeated items are drawn more often.
    static const QString seps[] = {".", " ", " ", "-", "_", "[", "]", "(", ")", "\n", "\r\n", "+", ":", ",", "/", "|",
                                   "", "", " \n ", ". ", "..", "\t"};
    if (chance(0.06)) {
      return special();
    }
    return pick(seps);
  }

  QString digits() {
    // Values at the edge of a signed 64-bit count: the largest one, the next one up, the largest
    // with leading zeros, and 2^64.
    static const QString fixed[] = {"9223372036854775807", "9223372036854775808", "00009223372036854775807",
                                    "18446744073709551616", "0", "007"};
    if (chance(0.1)) {
      return pick(fixed);
    }
    QString d;
    // Mostly 1 to 5 digits, otherwise 1 to 30, which can pass the 19 digits of the largest 64-bit
    // value.
    const int n = 1 + below(chance(0.9) ? 5 : 30);
    for (int i = 0; i < n; ++i) {
      d += QChar(char16_t('0' + below(10)));
    }
    return d;
  }

  QString regionalRun() {
    QString s;
    // An odd number of letters leaves one without a partner.
    const int n = 1 + below(7);
    for (int i = 0; i < n; ++i) {
      // Few letters so that flags repeat.
      s += units({0xD83C, char16_t(0xDDE6 + (chance(0.7) ? below(4) : below(26)))});
    }
    return s;
  }

  QString special() {
    // Blanks and near-blanks, letters with unusual case mappings, and surrogate halves. With an
    // empty separator, 0xD83C followed by 0xDDE6 joins into one regional indicator.
    static const char16_t singles[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF, 0x0085, 0x180E, 0x200B,
                                       0x212A, 0x017F, 0x0130, 0x0131, 0x00B7, 0x2699, 0xFE0F, 0x26A1, 0xD800,
                                       0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xD83C, 0xDDE6, 0x0000, 0x0001, 0x00DF};
    return QString(QChar(pick(singles)));
  }

  // The last three are near misses: a trailing blank, a trailing dot and no leading dot.
  static constexpr const char *kExtensions[] = {".mkv", ".MKV", ".mp4", ".avi", ".webm", ".m4v", ".ts",
                                                ".Ts",  ".mov", ".wmv", ".mkv ", ".mp4.", "mkv"};

  QString token() {
    static const char *words[] = {
        "2160p", "4k", "4K", "UHD", "uhd", "1080p", "1080P", "720p", "480p", "1080i", "2160", "4ks",
        "DV", "dv", "DoVi", "DOVI", "Dolby", "Vision", "DolbyVision", "dolby vision", "Dolby.Vision", "Dolby  Vision",
        "HDR", "hdr", "HDR10", "HDR10+", "hdr10+", "HDR10Plus", "xHDR10", "SDR",
        "x265", "X265", "HEVC", "hevc", "H.265", "h.265", "H 265", "h265", "H265", "H.2650", "AV1", "av1",
        "x264", "H.264", "h.264", "H 264", "h264", "AVC", "avc", "XviD", "h..264", "H_264",
        "Atmos", "ATMOS", "TrueHD", "truehd", "DTS", "dts", "DTS-HD", "DTS-X", "DDP", "DDP5.1", "ddp", "EAC3",
        "eac3", "E-AC-3", "e-ac3", "E-AC3", "E-AC-", "DD+", "dd+", "DD5.1", "DD2.0", "dd5", "AC3", "ac3",
        "Dolby Digital", "dolby digital", "Dolby  Digital", "AAC", "aac", "AAC2.0", "FLAC", "Opus",
        "GB", "MB", "GiB", "MiB", "TB", "TiB", "KB", "gb", "mib", "Gb", "GBx", "G B",
        "seeds", "seed", "Seeds:", "seed:", "SEEDS", "Seeders:", "seedss", "overseeds", "seed::",
        "[RD+]", "[rd+]", "[PM+]", "[AD+]", "[TB+]", "[DL+]", "[OC+]", "[ED+]", "[NF+]", "[DB+]", "[PK+]",
        "[EN+]", "[SB+]", "[XX+]", "[RD]", "[RD +]", "[Rd+]",
        "Movie", "The", "Name", "Show", "S01E02", "S01", "Season", "Complete", "WEB-DL", "BluRay", "REMUX",
        "-GRP", "-Group", "-a", "-ABCDEFGHIJKLM", "-x264", "-ABCDEFGHIJKL", "[Group]", "[ ]", "[]",
        "[A very long bracket group name]", "Provider", "Indexer One",
        "5.1", "7.1", "2.0", "10.10", "123.45", "1,5", "1.234,5", "12.3.4", "1.", ".5",
        "Фильм", "映画", "Ünïcode", "Película"};
    static const QString emoji[] = {QStringLiteral("👤"), QStringLiteral("💾"), QString(QChar(0x2699)),
                                    units({0x2699, 0xFE0F}), QStringLiteral("📡"), QStringLiteral("💬"),
                                    QStringLiteral("🎧"), QStringLiteral("🌐"), QStringLiteral("⚡"),
                                    QStringLiteral("🎬")};
    // Out of 20 draws, on average 11 are words, 3 numbers, 2 emoji, 1 a regional run and 3 special
    // characters.
    const int kind = below(20);
    if (kind < 11) {
      return QString::fromUtf8(pick(words));
    }
    if (kind < 14) {
      return digits();
    }
    if (kind < 16) {
      return pick(emoji);
    }
    if (kind < 17) {
      return regionalRun();
    }
    return special();
  }
};

TEST(ReleaseInfoDifferential, DevelopmentCorpus) {
  const std::vector<Sample> samples = corpus();
  // An unreadable corpus file yields an empty list, which would otherwise pass without comparing
  // anything.
  ASSERT_GE(samples.size(), 1000u);
  compareWithOracle(samples);
}

TEST(ReleaseInfoDifferential, GeneratedTexts) {
  std::uint64_t seed = 0x7A5E51D5ull;
  if (const char *env = std::getenv("TAVRO_RELEASE_SEED")) {
    // Base 0 accepts both decimal, as printed in the labels, and 0x hex. Text that is not a number
    // gives seed 0.
    seed = std::strtoull(env, nullptr, 0);
  }
  Generator gen(seed);
  std::vector<Sample> samples;
  // The cases share one generator, so case i depends on all the draws before it; a replay has to
  // start from case 0.
  for (int i = 0; i < 24000; ++i) {
    samples.push_back({"seed " + std::to_string(seed) + " case " + std::to_string(i), gen.entry()});
  }
  compareWithOracle(samples);
}

} // namespace
} // namespace tavro
