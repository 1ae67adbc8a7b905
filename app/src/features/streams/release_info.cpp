#include "features/streams/release_info.h"

#include <array>
#include <bitset>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The facts follow ECMAScript regular expressions (UTF-16 code units, ASCII
// \b \d \w, ASCII-only case folding outside Unicode mode). A regex engine
// would need about twenty passes per entry; this scanner walks the fields once
// and recognises keywords at ASCII word boundaries. Every rule below keeps the
// leftmost-match and backtracking results of the pattern it stands for.

namespace tavro {
namespace {

using Unit = char16_t;
constexpr int kEnd = -1;

enum CharClass : std::uint8_t { CWord = 1, CDigit = 2, CAlnum = 4, CSpace = 8 };

constexpr std::array<std::uint8_t, 128> makeClasses() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    t[c] = std::uint8_t((digit || alpha || c == '_' ? CWord : 0) | (digit ? CDigit : 0) |
                        (digit || alpha ? CAlnum : 0) | (c == ' ' || (c >= 0x09 && c <= 0x0D) ? CSpace : 0));
  }
  return t;
}
constexpr std::array<std::uint8_t, 128> kClasses = makeClasses();

constexpr bool is(int c, CharClass k) { return c >= 0 && c < 128 && (kClasses[c] & k); }
constexpr bool isWord(int c) { return is(c, CWord); }
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(int c) { return is(c, CAlnum); }
constexpr int lowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// ECMAScript \s: WhiteSpace and LineTerminator.
constexpr bool isSpace(int c) {
  if (c < 0x80) {
    return is(c, CSpace);
  }
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

constexpr bool isHigh(int c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLow(int c) { return c >= 0xDC00 && c <= 0xDFFF; }

constexpr Unit kGear = 0x2699;
constexpr Unit kVariation16 = 0xFE0F;
constexpr Unit kZap = 0x26A1;
constexpr Unit kKelvin = 0x212A;
constexpr Unit kMiddleDot = 0x00B7;
// Emoji outside the Basic Multilingual Plane: high surrogate, then low.
constexpr Unit kHighD83D = 0xD83D;
constexpr Unit kHighD83C = 0xD83C;
constexpr Unit kBustLow = 0xDC64;          // U+1F464 after D83D
constexpr Unit kSatelliteLow = 0xDCE1;     // U+1F4E1 after D83D
constexpr Unit kFloppyLow = 0xDCBE;        // U+1F4BE after D83D
constexpr Unit kBalloonLow = 0xDCAC;       // U+1F4AC after D83D
constexpr Unit kHeadphoneLow = 0xDFA7;     // U+1F3A7 after D83C
constexpr Unit kGlobeLow = 0xDF10;         // U+1F310 after D83C
constexpr Unit kRegionalFirstLow = 0xDDE6; // U+1F1E6 after D83C
constexpr Unit kRegionalLastLow = 0xDDFF;  // U+1F1FF

// Up to eight units, ASCII lower-cased, one byte each; other units as 0x80.
// Equal keys of literals without 0x80 or 0 bytes mean equal texts.
inline std::uint64_t pack(const Unit *p, qsizetype len) {
  std::uint64_t key = 0;
  for (qsizetype i = 0; i < len; ++i) {
    const unsigned c = p[i];
    key |= std::uint64_t(c < 0x80 ? unsigned(lowerAscii(int(c))) : 0x80u) << (8 * i);
  }
  return key;
}

// pack() of the eight units at p, all readable.
inline std::uint64_t pack8(const Unit *p) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16('Z' + 1)));
  v = _mm_add_epi16(v, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
  // Units above 0x7F (signed: also those from 0x8000) become 0x80.
  const __m128i wide = _mm_or_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F)), _mm_cmplt_epi16(v, _mm_setzero_si128()));
  v = _mm_or_si128(_mm_andnot_si128(wide, v), _mm_and_si128(wide, _mm_set1_epi16(0x80)));
  return std::uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
#else
  return pack(p, 8);
#endif
}

// Up to eight units from p, fewer where the text ends.
inline std::uint64_t packAt(const Unit *p, qsizetype avail) { return avail >= 8 ? pack8(p) : pack(p, avail); }
constexpr std::uint64_t lit(const char *s) {
  std::uint64_t key = 0;
  for (int i = 0; s[i] != 0; ++i) {
    key |= std::uint64_t(std::uint8_t(s[i])) << (8 * i);
  }
  return key;
}
constexpr std::uint64_t low(int bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// A literal as a prefix test on a packed key.
struct Prefix {
  std::uint64_t key;
  std::uint64_t mask;
};
constexpr Prefix prefix(const char *s) {
  int len = 0;
  while (s[len] != 0) {
    ++len;
  }
  return {lit(s), low(len)};
}
// Word starts of the audio rules, in the lower-cased text.
constexpr Prefix kDts = prefix("dts");
constexpr Prefix kDdp = prefix("ddp");
constexpr Prefix kDdPlus = prefix("dd+");
constexpr Prefix kEac3 = prefix("eac3");
constexpr Prefix kEAc3 = prefix("e-ac3");
constexpr Prefix kEAcDash3 = prefix("e-ac-3");
constexpr Prefix kAc3 = prefix("ac3");
constexpr Prefix kDd5 = prefix("dd5");
constexpr Prefix kDd2 = prefix("dd2");
constexpr Prefix kDolbyDi = prefix("dolby di");  // + "gital"
constexpr Prefix kAac = prefix("aac");

struct Span {
  const Unit *p = nullptr;
  qsizetype n = 0;
};

Span spanOf(const QString &s) { return {reinterpret_cast<const Unit *>(s.constData()), s.size()}; }

QString toQString(const Unit *p, qsizetype n) { return QString(reinterpret_cast<const QChar *>(p), n); }

// s[0..len) equals the lower-case ASCII literal, ignoring ASCII case.
bool equalsFolded(const Unit *s, const char *lit, qsizetype len) {
  for (qsizetype i = 0; i < len; ++i) {
    if (lowerAscii(s[i]) != lit[i]) {
      return false;
    }
  }
  return true;
}

Span trimmed(Span s) {
  while (s.n > 0 && isSpace(s.p[0])) {
    ++s.p;
    --s.n;
  }
  while (s.n > 0 && isSpace(s.p[s.n - 1])) {
    --s.n;
  }
  return s;
}

// The three fields read as if joined with one line feed between them.
struct Joined {
  Span part[3];
  qsizetype offset[3] = {0, 0, 0};
  int count = 0;

  void add(Span s) {
    offset[count] = count == 0 ? 0 : offset[count - 1] + part[count - 1].n + 1;
    part[count++] = s;
  }

  // Unit at a joined index, kEnd past the end.
  int at(qsizetype g) const {
    for (int k = 0; k < count; ++k) {
      if (g < part[k].n) {
        return part[k].p[g];
      }
      if (g == part[k].n) {
        return k + 1 < count ? int('\n') : kEnd;
      }
      g -= part[k].n + 1;
    }
    return kEnd;
  }

  // Pointer to the unit at a joined index that lies inside a field.
  const Unit *ptr(qsizetype g) const {
    int k = 0;
    while (k + 1 < count && g >= offset[k + 1]) {
      ++k;
    }
    return part[k].p + (g - offset[k]);
  }
};

// Labels share static data: copies never allocate.
enum LabelId { L4K, L1080, L720, L480, LDV, LHDR10P, LHDR, LHEVC, LAV1, LH264, LAtmos, LTrueHD, LDTS, LDDP, LDD, LAAC };
const QString kLabels[] = {
    QStringLiteral("4K"),  QStringLiteral("1080p"), QStringLiteral("720p"),   QStringLiteral("480p"),
    QStringLiteral("DV"),  QStringLiteral("HDR10+"), QStringLiteral("HDR"),   QStringLiteral("HEVC"),
    QStringLiteral("AV1"), QStringLiteral("H.264"), QStringLiteral("Atmos"),  QStringLiteral("TrueHD"),
    QStringLiteral("DTS"), QStringLiteral("DD+"),   QStringLiteral("DD"),     QStringLiteral("AAC"),
};

// Facts found in the joined text.
enum Found : unsigned {
  FDv = 1u << 0,
  FHdr10p = 1u << 1,
  FHdr = 1u << 2,
  FHevc = 1u << 3,
  FAv1 = 1u << 4,
  FH264 = 1u << 5,
  FAtmos = 1u << 6,
  FTrueHD = 1u << 7,
  FDts = 1u << 8,
  FDdp = 1u << 9,
  FDd = 1u << 10,
  FAac = 1u << 11,
};

struct Scanner {
  const Joined &text;
  // The field being scanned, for quick reads near the current position.
  const Unit *cur = nullptr;
  qsizetype curBase = 0;
  qsizetype curN = 0;

  unsigned found = 0;
  // Leftmost resolution label per field role: 0 title, 1 description, 2 name.
  int resolution[3] = {-1, -1, -1};
  bool sizeDone = false;
  std::optional<QString> size;
  bool seedersDone = false;
  std::optional<qint64> seeders;
  bool providerDone = false;
  std::optional<QString> provider;
  QStringList flags;
  std::bitset<26 * 26> seenFlags;

  explicit Scanner(const Joined &t) : text(t) {}

  int at(qsizetype g) const {
    const qsizetype r = g - curBase;
    if (r >= 0 && r < curN) {
      return cur[r];
    }
    return text.at(g);
  }

  qsizetype skipSpace(qsizetype g) const {
    while (isSpace(at(g))) {
      ++g;
    }
    return g;
  }

  // (\d+(?:[.,]\d+)?)\s*(GB|MB|GiB|MiB|TB)\b from the first digit of a digit run.
  // A start inside the run reaches the same end, so one try covers the run.
  void trySize(qsizetype start) {
    qsizetype g = start;
    while (isDigit(at(g))) {
      ++g;
    }
    qsizetype numberEnd = g;
    const int sep = at(g);
    if ((sep == '.' || sep == ',') && isDigit(at(g + 1))) {
      qsizetype f = g + 1;
      while (isDigit(at(f))) {
        ++f;
      }
      // Without the fraction the next unit is "." or ",", which no unit follows.
      numberEnd = f;
    }
    const qsizetype u = skipSpace(numberEnd);
    const int c0 = lowerAscii(at(u));
    if (c0 != 'g' && c0 != 'm' && c0 != 't') {
      return;
    }
    qsizetype len = 0;
    const int c1 = lowerAscii(at(u + 1));
    if (c1 == 'b') {
      len = 2;
    } else if (c1 == 'i' && c0 != 't' && lowerAscii(at(u + 2)) == 'b') {
      len = 3;
    } else {
      return;
    }
    if (isWord(at(u + len))) {
      return;
    }
    const qsizetype digits = numberEnd - start;
    QString out(digits + 3, Qt::Uninitialized);
    Unit *o = reinterpret_cast<Unit *>(out.data());
    const Unit *p = text.ptr(start);
    for (qsizetype k = 0; k < digits; ++k) {
      o[k] = p[k] == ',' ? Unit('.') : p[k];
    }
    o[digits] = ' ';
    o[digits + 1] = Unit(c0 - ('a' - 'A'));
    o[digits + 2] = 'B';
    size = std::move(out);
    sizeDone = true;
  }

  // \s*(\d+) after "👤" or "seeds?:?"; the leftmost match decides even when its digits overflow.
  void trySeedersDigits(qsizetype g) {
    g = skipSpace(g);
    if (!isDigit(at(g))) {
      return;
    }
    while (at(g) == '0') {
      ++g;
    }
    quint64 value = 0;
    bool fits = true;
    for (int c = at(g); isDigit(c); c = at(++g)) {
      const quint64 d = quint64(c - '0');
      if (value > (quint64(INT64_MAX) - d) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + d;
    }
    seedersDone = true;
    if (fits) {
      seeders = qint64(value);
    }
  }

  void trySeedWord(qsizetype g) {
    g += 4;  // "seed"
    if (lowerAscii(at(g)) == 's') {
      ++g;
    }
    if (at(g) == ':') {
      ++g;
    }
    trySeedersDigits(g);
  }

  static bool providerChar(int c) { return c != kEnd && c != '/' && c != kMiddleDot && c != '\n' && c != '|'; }

  // \s*([^/·\n|]+) after a marker ending before e; false when the capture cannot start anywhere.
  bool tryProviderCapture(qsizetype e) {
    const qsizetype w = skipSpace(e);
    if (providerChar(at(w))) {
      qsizetype c = w;
      while (providerChar(at(c))) {
        ++c;
      }
      while (c > w && isSpace(at(c - 1))) {
        --c;
      }
      provider = toQString(text.ptr(w), c - w);  // no line feed inside: one field
      providerDone = true;
      return true;
    }
    // Backtracking hands white space back to the capture: any blank other than
    // a line feed starts a one-blank capture, which trims to nothing.
    for (qsizetype k = w; k > e; --k) {
      if (at(k - 1) != '\n') {
        providerDone = true;
        return true;
      }
    }
    return false;
  }

  void tryProviderGear(qsizetype g) {
    if (at(g + 1) == kVariation16 && tryProviderCapture(g + 2)) {
      return;
    }
    tryProviderCapture(g + 1);
  }

  void addFlag(int firstLow, int secondLow) {
    const std::size_t key = std::size_t((firstLow - kRegionalFirstLow) * 26 + (secondLow - kRegionalFirstLow));
    if (seenFlags.test(key)) {
      return;
    }
    seenFlags.set(key);
    const Unit units[4] = {kHighD83C, Unit(firstLow), kHighD83C, Unit(secondLow)};
    flags.append(toQString(units, 4));
  }

  // A one-letter "h" or "dolby" followed by a blank or dot and a whole second word.
  static bool nextWordIs(const Unit *s, qsizetype b, qsizetype n, const char *lit, qsizetype l) {
    if (b + 1 + l > n || (s[b] != ' ' && s[b] != '.')) {
      return false;
    }
    return equalsFolded(s + b + 1, lit, l) && (b + 1 + l == n || !isWord(s[b + 1 + l]));
  }

  // \b…\b keywords: a maximal word run equal to one of them.
  // k: the packed units from a on.
  void keyword(std::uint64_t k, const Unit *s, qsizetype a, qsizetype b, qsizetype n, int role) {
    const qsizetype len = b - a;
    int res = -1;
    if (len <= 8) {
      switch (k & low(int(len))) {
      case lit("h"):
        if (nextWordIs(s, b, n, "265", 3)) {
          found |= FHevc;
        } else if (nextWordIs(s, b, n, "264", 3)) {
          found |= FH264;
        }
        break;
      case lit("4k"):
      case lit("uhd"):
      case lit("2160p"):
        res = L4K;
        break;
      case lit("1080p"):
        res = L1080;
        break;
      case lit("720p"):
        res = L720;
        break;
      case lit("480p"):
        res = L480;
        break;
      case lit("dv"):
      case lit("dovi"):
        found |= FDv;
        break;
      case lit("dolby"):
        if (nextWordIs(s, b, n, "vision", 6)) {
          found |= FDv;
        }
        break;
      case lit("hdr"):
        found |= FHdr;
        break;
      case lit("av1"):
        found |= FAv1;
        break;
      case lit("x265"):
      case lit("hevc"):
      case lit("h265"):
        found |= FHevc;
        break;
      case lit("x264"):
      case lit("h264"):
      case lit("avc"):
        found |= FH264;
        break;
      default:
        break;
      }
    } else if (len == 11 && equalsFolded(s + a, "dolbyvision", 11)) {
      found |= FDv;
    }
    if (res >= 0 && resolution[role] < 0) {
      resolution[role] = res;
    }
  }

  // Audio rules that need a word start in the lower-cased text.
  void audioAtWordStart(std::uint64_t k, const Unit *s, qsizetype a, qsizetype n) {
    const auto has = [k](Prefix p) { return (k & p.mask) == p.key; };
    switch (k & 0xFF) {
    case 'd':
      if (has(kDts)) {
        found |= FDts;
      } else if (has(kDdp) || has(kDdPlus)) {
        found |= FDdp;
      } else if (has(kDd5) || has(kDd2) || (has(kDolbyDi) && n - a >= 13 && equalsFolded(s + a + 8, "gital", 5))) {
        found |= FDd;
      }
      break;
    case 'e':
      if (has(kEac3) || has(kEAc3) || has(kEAcDash3)) {
        found |= FDdp;
      }
      break;
    case 'a':
      if (has(kAc3)) {
        found |= FDd;
      } else if (has(kAac)) {
        found |= FAac;
      }
      break;
    default:
      break;
    }
  }

  // One maximal run of ASCII word characters s[a..b).
  void wordRun(const Unit *s, qsizetype a, qsizetype b, qsizetype n, qsizetype base, int role) {
    const std::uint64_t k = packAt(s + a, n - a);
    keyword(k, s, a, b, n, role);
    // U+212A lower-cases to "k", so a run right after it starts no word there.
    if (a == 0 || s[a - 1] != kKelvin) {
      audioAtWordStart(k, s, a, n);
    }
    const qsizetype len = b - a;
    if (len < 4) {
      return;
    }
    if (b < n && s[b] == '+' && len >= 5 && equalsFolded(s + b - 5, "hdr10", 5)) {
      found |= FHdr10p;
    }
    for (qsizetype i = a, last = b - 4; i <= last; ++i) {
      switch (s[i] | 0x20) {
      case 'a':
        if (i + 5 <= b && equalsFolded(s + i, "atmos", 5)) {
          found |= FAtmos;
        }
        break;
      case 't':
        if (i + 6 <= b && equalsFolded(s + i, "truehd", 6)) {
          found |= FTrueHD;
        }
        break;
      case 's':
        if (!seedersDone && equalsFolded(s + i, "seed", 4)) {
          trySeedWord(base + i);
        }
        break;
      default:
        break;
      }
    }
  }

  void field(Span f, qsizetype base, int role) {
    const Unit *s = f.p;
    const qsizetype n = f.n;
    cur = s;
    curBase = base;
    curN = n;
    int pendingRegional = -1;
    qsizetype i = 0;
    while (i < n) {
      const int c = s[i];
      if (c < 0x80) {
        if (kClasses[c] & CWord) {
          // The run, with a size try at the first digit of each digit run in it.
          qsizetype b = i;
          bool digit = false;
          while (b < n) {
            const unsigned u = s[b];
            const unsigned cls = u < 0x80 ? kClasses[u] : 0u;
            if (!(cls & CWord)) {
              break;
            }
            const bool d = (cls & CDigit) != 0;
            if (d && !digit && !sizeDone) {
              trySize(base + b);
            }
            digit = d;
            ++b;
          }
          wordRun(s, i, b, n, base, role);
          i = b;
        } else {
          ++i;
        }
        pendingRegional = -1;
        continue;
      }
      if (isHigh(c) && i + 1 < n && isLow(s[i + 1])) {
        const int lowUnit = s[i + 1];
        if (c == kHighD83C && lowUnit >= kRegionalFirstLow && lowUnit <= kRegionalLastLow) {
          if (pendingRegional >= 0) {
            addFlag(pendingRegional, lowUnit);
            pendingRegional = -1;
          } else {
            pendingRegional = lowUnit;
          }
          i += 2;
          continue;
        }
        pendingRegional = -1;
        if (c == kHighD83D) {
          if (lowUnit == kBustLow && !seedersDone) {
            trySeedersDigits(base + i + 2);
          } else if (lowUnit == kSatelliteLow && !providerDone) {
            tryProviderCapture(base + i + 2);
          }
        }
        i += 2;
        continue;
      }
      pendingRegional = -1;
      if (c == kGear && !providerDone) {
        tryProviderGear(base + i);
      }
      ++i;
    }
  }
};

bool startsWithMarker(Span line) {
  const int c = line.p[0];
  if (c == kGear) {
    return true;
  }
  if (line.n < 2) {
    return false;
  }
  const int lowUnit = line.p[1];
  if (c == kHighD83D) {
    return lowUnit == kBustLow || lowUnit == kFloppyLow || lowUnit == kSatelliteLow || lowUnit == kBalloonLow;
  }
  if (c == kHighD83C) {
    return lowUnit == kHeadphoneLow || lowUnit == kGlobeLow;
  }
  return false;
}

// \.(mkv|mp4|avi|webm|m4v|ts|mov|wmv)$, case-insensitive.
qsizetype withoutExtension(Span s) {
  const Unit *p = s.p;
  const qsizetype n = s.n;
  if (n >= 3 && p[n - 3] == '.' && pack(p + n - 2, 2) == lit("ts")) {
    return n - 3;
  }
  if (n >= 4 && p[n - 4] == '.') {
    switch (pack(p + n - 3, 3)) {
    case lit("mkv"):
    case lit("mp4"):
    case lit("avi"):
    case lit("m4v"):
    case lit("mov"):
    case lit("wmv"):
      return n - 4;
    default:
      break;
    }
  }
  if (n >= 5 && p[n - 5] == '.' && pack(p + n - 4, 4) == lit("webm")) {
    return n - 5;
  }
  return n;
}

// A dotted release name with its dots made blanks, except those of codec names
// ("H.264") and channel layouts ("5.1"), and a dot with nothing or a blank after it.
// Each dot is decided where it stands; no other character of the name changes.
QString undotted(const Unit *p, qsizetype n) {
  // \b([Hh])\.(26[45])\b keeps its dot, which the later rules then no longer see as a dot.
  auto codecDot = [&](qsizetype i) {
    return i >= 1 && i + 3 < n && (p[i - 1] == 'H' || p[i - 1] == 'h') && (i == 1 || !isWord(p[i - 2])) &&
           p[i + 1] == '2' && p[i + 2] == '6' && (p[i + 3] == '4' || p[i + 3] == '5') &&
           (i + 4 == n || !isWord(p[i + 4]));
  };
  QString out = toQString(p, n);
  Unit *o = reinterpret_cast<Unit *>(out.data());
  qsizetype i = 0;
  while (i < n) {
    const Unit c = p[i];
    if (isDigit(c)) {
      // (\d{1,2})\.(\d{1,2})\b, leftmost and without overlap, keeps its dot.
      const qsizetype d = (i + 1 < n && isDigit(p[i + 1])) ? i + 2 : i + 1;
      if (d + 1 < n && p[d] == '.' && isDigit(p[d + 1]) && !codecDot(d)) {
        qsizetype end = -1;
        if (d + 2 < n && isDigit(p[d + 2])) {
          if (d + 3 == n || !isWord(p[d + 3])) {
            end = d + 3;
          }
        } else if (d + 2 == n || !isWord(p[d + 2])) {
          end = d + 2;
        }
        if (end > 0) {
          i = end;
          continue;
        }
      }
    } else if (c == '.' && i + 1 < n && !isSpace(p[i + 1]) && !codecDot(i)) {
      // \.(?=\S) makes a blank of every other dot.
      o[i] = ' ';
    }
    ++i;
  }
  return out;
}

// `blank`: the line holds a " "; `dots`: its "." count.
QString cleanTitle(Span line, bool blank, int dots) {
  const qsizetype n = withoutExtension(line);
  if (n < line.n) {
    --dots;  // the extension's
  }
  if (blank && dots < 3) {
    return toQString(line.p, n);
  }
  return undotted(line.p, n);
}

// The first line of title, description or name that reads as a release title.
std::optional<QString> titleOf(const StreamEntry &e) {
  for (const std::optional<QString> *field : {&e.title, &e.description, &e.name}) {
    if (!*field) {
      continue;
    }
    const Span f = spanOf(**field);
    qsizetype start = 0;
    while (start <= f.n) {
      qsizetype end = start;
      int blanks = 0;
      int dots = 0;
      while (end < f.n) {
        const Unit c = f.p[end];
        if (c == '\n') {
          break;
        }
        blanks += c == ' ';
        dots += c == '.';
        ++end;
      }
      const Span raw{f.p + start, end - start};
      const Span line = trimmed(raw);
      if (line.n >= 4 && !startsWithMarker(line)) {
        // Trimming took only white space away: its blanks leave the count.
        for (const Unit *q = raw.p; q < line.p; ++q) {
          blanks -= *q == ' ';
        }
        for (const Unit *q = line.p + line.n; q < raw.p + raw.n; ++q) {
          blanks -= *q == ' ';
        }
        return cleanTitle(line, blanks > 0, dots);
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<QString> groupOf(const QString &title) {
  const Span t = spanOf(title);
  // ^\[([^\]]{1,24})\]
  if (t.n > 0 && t.p[0] == '[') {
    for (qsizetype j = 1; j < t.n && j <= 25; ++j) {
      if (t.p[j] == ']') {
        if (j >= 2) {
          const Span inner = trimmed({t.p + 1, j - 1});
          return toQString(inner.p, inner.n);
        }
        break;
      }
    }
  }
  // -([A-Za-z0-9]{2,12})$
  qsizetype run = 0;
  while (run < t.n && run <= 12 && isAlnum(t.p[t.n - 1 - run])) {
    ++run;
  }
  if (run >= 2 && run <= 12 && run < t.n && t.p[t.n - 1 - run] == '-') {
    return toQString(t.p + t.n - run, run);
  }
  return std::nullopt;
}

// \[(?:RD|PM|AD|TB|DL|OC|ED|NF|DB|PK|EN|SB)\+\]|⚡, case-insensitive.
bool cachedName(const std::optional<QString> &name) {
  if (!name) {
    return false;
  }
  const Span s = spanOf(*name);
  for (qsizetype i = 0; i < s.n; ++i) {
    if (s.p[i] == kZap) {
      return true;
    }
    if (s.p[i] == '[' && i + 4 < s.n && s.p[i + 3] == '+' && s.p[i + 4] == ']') {
      switch (pack(s.p + i + 1, 2)) {
      case lit("rd"):
      case lit("pm"):
      case lit("ad"):
      case lit("tb"):
      case lit("dl"):
      case lit("oc"):
      case lit("ed"):
      case lit("nf"):
      case lit("db"):
      case lit("pk"):
      case lit("en"):
      case lit("sb"):
        return true;
      default:
        break;
      }
    }
  }
  return false;
}

int resolutionRank(const std::optional<QString> &resolution) {
  if (!resolution) {
    return 4;
  }
  const QChar *d = resolution->constData();
  switch (resolution->size()) {
  case 2:
    return d[0] == u'4' && d[1] == u'K' ? 0 : 4;
  case 4:
    if (d[2] != u'0' || d[3] != u'p') {
      return 4;
    }
    if (d[0] == u'7' && d[1] == u'2') {
      return 2;
    }
    return d[0] == u'4' && d[1] == u'8' ? 3 : 4;
  case 5:
    return d[0] == u'1' && d[1] == u'0' && d[2] == u'8' && d[3] == u'0' && d[4] == u'p' ? 1 : 4;
  default:
    return 4;
  }
}

} // namespace

ReleaseInfo ReleaseInfo::parse(const StreamEntry &entry) {
  ReleaseInfo info;
  Joined joined;
  int roles[3];
  if (entry.name) {
    roles[joined.count] = 2;
    joined.add(spanOf(*entry.name));
  }
  if (entry.title) {
    roles[joined.count] = 0;
    joined.add(spanOf(*entry.title));
  }
  if (entry.description) {
    roles[joined.count] = 1;
    joined.add(spanOf(*entry.description));
  }
  Scanner scan(joined);
  for (int k = 0; k < joined.count; ++k) {
    scan.field(joined.part[k], joined.offset[k], roles[k]);
  }

  if (std::optional<QString> title = titleOf(entry)) {
    info.title = std::move(*title);
  } else {
    info.title = entry.primaryLabel();
  }
  info.cached = cachedName(entry.name);

  const unsigned f = scan.found;
  if (f & FDv) {
    info.hdr = kLabels[LDV];
  } else if (f & FHdr10p) {
    info.hdr = kLabels[LHDR10P];
  } else if (f & FHdr) {
    info.hdr = kLabels[LHDR];
  }
  if (f & FHevc) {
    info.codec = kLabels[LHEVC];
  } else if (f & FAv1) {
    info.codec = kLabels[LAV1];
  } else if (f & FH264) {
    info.codec = kLabels[LH264];
  }
  info.size = std::move(scan.size);
  info.seeders = scan.seeders;
  info.provider = std::move(scan.provider);
  info.flags = std::move(scan.flags);
  info.group = groupOf(info.title);
  for (int role : {0, 1, 2}) {
    if (scan.resolution[role] >= 0) {
      info.resolution = kLabels[scan.resolution[role]];
      break;
    }
  }
  static constexpr std::pair<unsigned, int> audio[] = {{FAtmos, LAtmos}, {FTrueHD, LTrueHD}, {FDts, LDTS},
                                                       {FDdp, LDDP},     {FDd, LDD},         {FAac, LAAC}};
  for (const auto &[bit, id] : audio) {
    if (f & bit) {
      info.audio = kLabels[id];
      break;
    }
  }
  info.p2p = entry.isTorrent() && !info.cached;
  return info;
}

std::array<qint64, 3> ReleaseInfo::rank() const {
  return {cached ? 0 : 1, resolutionRank(resolution), seeders ? -*seeders : 0};
}

int ReleaseInfo::compare(const ReleaseInfo &a, const ReleaseInfo &b) {
  if (a.cached != b.cached) {
    return a.cached ? -1 : 1;
  }
  const int ra = resolutionRank(a.resolution);
  const int rb = resolutionRank(b.resolution);
  if (ra != rb) {
    return ra < rb ? -1 : 1;
  }
  const qint64 sa = a.seeders ? *a.seeders : 0;
  const qint64 sb = b.seeders ? *b.seeders : 0;
  if (sa != sb) {
    return sa > sb ? -1 : 1;
  }
  return 0;
}

} // namespace tavro
