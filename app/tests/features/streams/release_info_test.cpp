/*
 * Pins down what ReleaseInfo::parse reads from a stream's texts and how the results are ordered. A
 * table pairs small entries with the full result expected from them, so a fact that appears by
 * mistake fails as surely as a missing one. Separate tests feed very large inputs and check the
 * sort key and the comparison. The helpers build entries with absent fields and with code units
 * that cannot be typed as plain text, and PrintTo makes a failed comparison readable.
 */
#include "features/streams/release_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace tavro {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ReleaseInfo; inside the unnamed namespace below it would not be found.
void PrintTo(const ReleaseInfo &r, std::ostream *os) {
  // Quotes a present value, so an empty text prints as "" and cannot be mistaken for an absent
  // one.
  auto text = [](const std::optional<QString> &s) {
    return s ? "\"" + s->toStdString() + "\"" : std::string("absent");
  };
  *os << "{title \"" << r.title.toStdString() << "\", resolution " << text(r.resolution) << ", hdr " << text(r.hdr)
      << ", codec " << text(r.codec) << ", audio " << text(r.audio) << ", size " << text(r.size) << ", seeders "
      << (r.seeders ? std::to_string(*r.seeders) : "absent") << ", provider " << text(r.provider) << ", flags ["
      << r.flags.join(QLatin1Char(',')).toStdString() << "], cached " << r.cached << ", p2p " << r.p2p << ", group "
      << text(r.group) << "}";
}

namespace {

using Text = std::optional<QString>;

// An absent field and an empty one are different inputs: pass {} for absent and "" for empty. The
// last two arguments default to absent.
StreamEntry entry(Text name, Text title, Text description = std::nullopt, Text infoHash = std::nullopt) {
  StreamEntry e;
  e.name = std::move(name);
  e.title = std::move(title);
  e.description = std::move(description);
  e.infoHash = std::move(infoHash);
  return e;
}

// Builds a text from raw UTF-16 units, which allows lone surrogates that a literal cannot hold.
// The constructor copies the units, so the temporary list may end here.
QString units(std::initializer_list<char16_t> u) { return QString(reinterpret_cast<const QChar *>(u.begin()), qsizetype(u.size())); }

const QString kBust = QStringLiteral("👤");
const QString kFloppy = QStringLiteral("💾");
// The same gear without and with the variation selector 0xFE0F. Both must introduce a provider,
// and the selector must not end up in the name in ordinary use.
const QString kGear = QString(QChar(0x2699));
const QString kGearV = units({0x2699, 0xFE0F});
const QString kSatellite = QStringLiteral("📡");
// A flag is two regional indicators of two code units each, so flags written side by side form an
// unbroken run of 4 units per flag.
const QString kGermany = QStringLiteral("🇩🇪");
const QString kFrance = QStringLiteral("🇫🇷");
const QString kItaly = QStringLiteral("🇮🇹");

// `what` is the trace text shown when the row fails; `out` is compared as a whole.
struct Case {
  const char *what;
  StreamEntry in;
  ReleaseInfo out;
};

TEST(ReleaseInfoParse, Table) {
  // One text with nearly all facts. The first line gives the title, without ".mkv" and with dots
  // turned to blanks except in 7.1; the second gives 152 seeders, the size and the provider; the
  // third holds two adjoining flags. DV wins over HDR10+ and Atmos over TrueHD.
  const QString full = "Movie.Name.2019.2160p.UHD.BluRay.TrueHD.Atmos.7.1.DV.HDR10+.x265-GRP.mkv\n" + kBust + " 152 " +
                       kFloppy + " 58.3 GB " + kGearV + " SomeIndexer\n" + kGermany + kFrance;
  // Facts that a row leaves out keep their defaults, so it also demands that they stay absent or
  // false. Present but empty differs from absent: "[  ] Title-GRP" has the group "", while "[]
  // Title-GRP" falls back to "GRP". In "1,234.5 MB" no number starting at the 1 leads to a unit,
  // so the size is "234.5 MB". A name "Addon 12" before a title "GB Film" gives "12 GB", because
  // the size search runs across the fields. A gear followed only by blanks and a slash gives no
  // provider, and the satellite after it is not tried.
  const Case cases[] = {
      {"nothing at all", entry({}, {}), {.title = "Stream"}},
      {"nothing but an info hash", entry({}, {}, {}, "abc"), {.title = "Stream", .p2p = true}},
      {"an empty info hash is no torrent", entry({}, {}, {}, ""), {.title = "Stream"}},
      {"blank fields", entry(" \t", "\n\n", units({0xA0, 0x3000, 0xFEFF})), {.title = "Stream"}},
      {"decorated release",
       entry("Addon\n4K", full, {}, "hash"),
       {.title = "Movie Name 2019 2160p UHD BluRay TrueHD Atmos 7.1 DV HDR10+ x265-GRP",
        .resolution = "4K",
        .hdr = "DV",
        .codec = "HEVC",
        .audio = "Atmos",
        .size = "58.3 GB",
        .seeders = 152,
        .provider = "SomeIndexer",
        .flags = {kGermany, kFrance},
        .p2p = true,
        .group = "GRP"}},
      {"cached tag in the name", entry("[RD+] Addon", "Film.2020.720p"), {.title = "Film 2020 720p", .resolution = "720p", .cached = true}},
      {"cached tag in lower case", entry("[rd+]", "Film 2020"), {.title = "Film 2020", .cached = true}},
      {"zap in the name", entry(QStringLiteral("Addon ⚡"), "Film 2020", {}, "h"), {.title = "Film 2020", .cached = true}},
      {"cached tag in title and description does not count",
       entry("Addon", QStringLiteral("[RD+] Film 2020 ⚡"), "[PM+]", "h"),
       {.title = QStringLiteral("[RD+] Film 2020 ⚡"), .p2p = true, .group = "RD+"}},
      {"kelvin sign is no K", entry(units({'[', 'P', 0x212A, '+', ']'}), "Film 2020"), {.title = "Film 2020"}},
      {"blank title with few dots stays",
       entry({}, "Movie Name (2019) 1080p WEB-DL DDP5.1 H.264"),
       {.title = "Movie Name (2019) 1080p WEB-DL DDP5.1 H.264", .resolution = "1080p", .codec = "H.264", .audio = "DD+"}},
      {"comma size", entry({}, "Film 2020", "4,2 GiB"), {.title = "Film 2020", .size = "4.2 GB"}},
      {"dotted title keeps codec and channel dots",
       entry({}, "The.Movie.5.1.Surround.H.265.mp4"),
       {.title = "The Movie 5.1 Surround H.265", .codec = "HEVC"}},
      {"Seeders: is no seeder mark", entry({}, "Film 2020", "Seeders: 45"), {.title = "Film 2020"}},
      {"seed forms", entry({}, "Film 2020", "Seeds:\n\t45"), {.title = "Film 2020", .seeders = 45}},
      {"long s is no s", entry({}, "Film 2020", units({0x17F, 'e', 'e', 'd', 's', ' ', '5'})), {.title = "Film 2020"}},
      {"three units are never a title", entry("Abc", "4K"), {.title = "Abc", .resolution = "4K"}},
      {"four units are", entry("Abc", "Film"), {.title = "Film"}},
      {"a surrogate pair counts two units", entry("Abc", units({'A', 'b', 0xD83C, 0xDDEE})), {.title = units({'A', 'b', 0xD83C, 0xDDEE})}},
      {"so does a lone one", entry("Abc", units({'A', 0xD83C, 0xDDEE})), {.title = "Abc"}},
      {"bracket of blanks", entry({}, "[  ] Title-GRP"), {.title = "[  ] Title-GRP", .group = ""}},
      {"empty bracket falls back to the suffix", entry({}, "[] Title-GRP"), {.title = "[] Title-GRP", .group = "GRP"}},
      {"bracket group trimmed", entry({}, "[ SubsGroup ] Show - 01 [1080p]"),
       {.title = "[ SubsGroup ] Show - 01 [1080p]", .resolution = "1080p", .group = "SubsGroup"}},
      {"HDR10 alone is no HDR", entry({}, "Film 2020 HDR10 1080p"), {.title = "Film 2020 HDR10 1080p", .resolution = "1080p"}},
      {"x264.5.1", entry({}, "Film.x264.5.1"), {.title = "Film x264.5 1", .codec = "H.264"}},
      {"size is the leftmost match", entry({}, "Film 2020", "1,234.5 MB"), {.title = "Film 2020", .size = "234.5 MB"}},
      {"size across the field break", entry("Addon 12", "GB Film"), {.title = "GB Film", .size = "12 GB"}},
      {"TiB and KB are no sizes", entry({}, "Film 2020", "3 TiB 4 KB 5 tb"), {.title = "Film 2020", .size = "5 TB"}},
      {"provider blank crosses line feeds", entry({}, "Film 2020", kGear + "\n\n  Indexer | x"),
       {.title = "Film 2020", .provider = "Indexer"}},
      {"gear with selector before bare gear", entry({}, "Film 2020", kGearV + "\n\n/"),
       {.title = "Film 2020", .provider = QString(QChar(0xFE0F))}},
      {"provider with only a blank before a slash is absent and decides",
       entry({}, "Film 2020", kGear + " \n/ " + kSatellite + " Later"), {.title = "Film 2020"}},
      {"satellite provider", entry({}, "Film 2020", kSatellite + " Tracker" + QChar(0xB7) + "x"),
       {.title = "Film 2020", .provider = "Tracker"}},
      {"flags pair from the left without overlap",
       entry({}, "Film 2020", units({0xD83C, 0xDDE9, 0xD83C, 0xDDEA, 0xD83C, 0xDDEB}) + "x" + kFrance + kGermany + kFrance),
       {.title = "Film 2020", .flags = {kGermany, kFrance}}},
      {"regional indicators split by a line are no flag",
       entry(units({0xD83C, 0xDDE9}), units({0xD83C, 0xDDEA}) + "Film 2020"),
       {.title = units({0xD83C, 0xDDEA}) + "Film 2020"}},
      {"resolution reads title before description and name",
       entry("720p", "Some film", "1080p"), {.title = "Some film", .resolution = "1080p"}},
      {"resolution needs word boundaries", entry({}, "Film 2020", "x1080p 4ks UHD"), {.title = "Film 2020", .resolution = "4K"}},
      {"seeder count past 64 bits is absent",
       entry({}, "Film 2020", kBust + " 9223372036854775808 seeds 3"), {.title = "Film 2020"}},
      {"largest seeder count", entry({}, "Film 2020", kBust + " 0009223372036854775807"),
       {.title = "Film 2020", .seeders = 9223372036854775807LL}},
      {"kelvin sign lower-cases to k", entry({}, "Film 2020", units({0x212A, 'a', 'a', 'c'})), {.title = "Film 2020"}},
      {"dotted i keeps its own word start", entry({}, "Film 2020", units({'x', 0x130, 'd', 't', 's'})),
       {.title = "Film 2020", .audio = "DTS"}},
      {"dolby digital with a dotted capital I",
       entry({}, "Film 2020", units({'D', 'o', 'l', 'b', 'y', ' ', 'D', 0x130, 'g', 'i', 't', 'a', 'l'})), {.title = "Film 2020"}},
      {"audio order", entry({}, "Film DTS-HD MA TrueHD.7.1"), {.title = "Film DTS-HD MA TrueHD.7.1", .audio = "TrueHD"}},
      {"e-ac-3", entry({}, "Film 2020", "E-AC-3 h.264"), {.title = "Film 2020", .codec = "H.264", .audio = "DD+"}},
      {"input control characters stay",
       entry({}, QString("A.B.C") + QChar(0) + "D" + QChar(1) + ".E"),
       {.title = QString("A B C") + QChar(0) + "D" + QChar(1) + " E"}},
      {"CR LF lines", entry({}, "\r\n\r\nFilm.Name.2020.1080p\r\n" + kBust + " 7\r\n"),
       {.title = "Film Name 2020 1080p", .resolution = "1080p", .seeders = 7}},
      {"marker lines and the description's title", entry("Name line", kFloppy + " 1 GB\n" + kSatellite + " P", "Desc.Title.Here"),
       {.title = "Desc Title Here", .size = "1 GB", .provider = "P"}},
      {"lone surrogates", entry(units({0xDC00, 'x'}), units({'F', 'i', 'l', 'm', 0xD800})),
       {.title = units({'F', 'i', 'l', 'm', 0xD800})}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace names the
  // row.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReleaseInfo::parse(c.in), c.out);
  }
}

TEST(ReleaseInfoParse, DecoratedReleaseRanks) {
  const QString title = "Movie.Name.2019.2160p.UHD.BluRay.TrueHD.Atmos.7.1.DV.HDR10+.x265-GRP.mkv\n" + kBust + " 152";
  const ReleaseInfo info = ReleaseInfo::parse(entry({}, title, {}, "hash"));
  // The key sorts ascending, best first: 1 for not cached, 0 for 4K, and the seeder count negated
  // so that more seeders come earlier.
  EXPECT_EQ(info.rank(), (std::array<qint64, 3>{1, 0, -152}));
}

TEST(ReleaseInfoParse, BadInputStaysBounded) {
  // Large and hostile inputs: parse returns normally with the facts that hold.
  const QString megabyte = QString(1 << 20, QChar('a')) + " 5 GB";
  // The size stands behind 2^20 letters, so it must be found without giving up on the long word
  // before it.
  EXPECT_EQ(ReleaseInfo::parse(entry({}, {}, megabyte)).size, "5 GB");

  QString regional;
  // The letters run from A to Y and start over, giving 10000 letters or 5000 pairs. As 25 is odd,
  // the pairing shifts by one letter in the second round, and after 50 letters the same 25 pairs
  // return. The expected 25 therefore also shows that repeats are dropped.
  for (int i = 0; i < 10000; ++i) {
    regional += units({0xD83C, char16_t(0xDDE6 + (i % 25))});
  }
  const ReleaseInfo flags = ReleaseInfo::parse(entry({}, {}, regional));
  EXPECT_EQ(flags.flags.size(), 25);  // pairs (A,B) (C,D) … (Y,A) (B,C) …

  // 400 sevens exceed 64 bits, so the count is absent rather than wrapped or cut to the maximum.
  const ReleaseInfo digits = ReleaseInfo::parse(entry({}, {}, "seeds " + QString(400, QChar('7'))));
  EXPECT_FALSE(digits.seeders);
  const ReleaseInfo zeros = ReleaseInfo::parse(entry({}, {}, "seeds " + QString(400, QChar('0')) + "12"));
  // The limit applies to the value, not to the number of digits: 400 leading zeros change nothing.
  EXPECT_EQ(zeros.seeders, 12);

  QString dotted;
  // Makes 40000 units of "1.1.1.1." and so on. A dot kept between two digits uses up both of them,
  // so the next dot becomes a blank: "1.1.1.1." turns into "1.1 1.1.".
  for (int i = 0; i < 20000; ++i) {
    dotted += "1.";
  }
  const QString title = ReleaseInfo::parse(entry({}, dotted)).title;
  // Each dot is either kept or replaced by one blank, so the length must not change.
  EXPECT_EQ(title.size(), dotted.size());
  EXPECT_TRUE(title.startsWith("1.1 1.1 1.1 ") && title.endsWith("1.1 1.1.")) << title.left(20).toStdString();
}

TEST(ReleaseInfoCompare, Ranking) {
  // Sets only the three facts that count for the order; the others keep their defaults.
  auto make = [](bool cached, Text resolution, std::optional<qint64> seeders) {
    ReleaseInfo r;
    r.cached = cached;
    r.resolution = std::move(resolution);
    r.seeders = seeders;
    return r;
  };
  struct Pair {
    const char *what;
    ReleaseInfo first;
    ReleaseInfo second;
  };
  // Each pair differs so that an earlier criterion must beat a later one: a cached 720p without
  // seeders comes before an uncached 4K with 500, and 480p without a count before 9 seeders
  // without a resolution.
  const Pair before[] = {
      {"cached 720p before uncached 4K", make(true, "720p", {}), make(false, "4K", 500)},
      {"more seeders first", make(false, "1080p", 200), make(false, "1080p", 10)},
      {"any count before none", make(false, "1080p", 1), make(false, "1080p", {})},
      {"480p before no resolution", make(false, "480p", {}), make(false, {}, 9)},
  };
  for (const Pair &p : before) {
    SCOPED_TRACE(p.what);
    // Checked in both directions, since a comparison that gave the same sign both ways would break
    // std::sort.
    EXPECT_LT(ReleaseInfo::compare(p.first, p.second), 0);
    EXPECT_GT(ReleaseInfo::compare(p.second, p.first), 0);
  }
  ReleaseInfo a = make(false, "720p", 3);
  a.codec = "HEVC";
  a.size = "1 GB";
  // Codec and size differ here, yet the result is 0: they do not affect the order.
  EXPECT_EQ(ReleaseInfo::compare(a, make(false, "720p", 3)), 0);
  // Zero seeders rank the same as an unknown count, so "any count before none" holds from 1
  // upwards.
  EXPECT_EQ(ReleaseInfo::compare(make(false, {}, 0), make(false, {}, {})), 0);

  // The expected order is the cached entry, 4K with 9 seeders, 4K with 1, then 720p with 5. The
  // cached one leads although it has neither a resolution nor a count.
  std::vector<ReleaseInfo> list = {make(false, "720p", 5), make(true, {}, {}), make(false, "4K", 1), make(false, "4K", 9)};
  // std::sort needs a strict order, so equal entries must give false; hence < 0 and not <= 0.
  std::sort(list.begin(), list.end(), [](const ReleaseInfo &x, const ReleaseInfo &y) { return ReleaseInfo::compare(x, y) < 0; });
  EXPECT_TRUE(list[0].cached);
  EXPECT_EQ(list[1].seeders, 9);
  EXPECT_EQ(list[2].seeders, 1);
  EXPECT_EQ(list[3].resolution, "720p");
}

} // namespace
} // namespace tavro
