'use strict';
// Reference reading of stream texts by a real ECMAScript engine, for the
// differential test of the client's release-name scanner.
//
// Input on stdin, one JSON object per line:
//   {"n": name, "t": title, "d": description, "h": torrent}
// where every text is an array of UTF-16 code units (so lone surrogates
// survive) or null. Output on stdout, one JSON object per line, texts again as
// code-unit arrays and the seeder count as a decimal string.

const fs = require('fs');

const RESOLUTION = /\b(2160p|4k|uhd|1080p|720p|480p)\b/i;
const DV = /\b(dv|dovi|dolby[ .]?vision)\b/i;
const HDR10P = /hdr10\+/i;
const HDR = /\bhdr\b/i;
const HEVC = /\b(x265|hevc|h[ .]?265)\b/i;
const AV1 = /\bav1\b/i;
const H264 = /\b(x264|h[ .]?264|avc)\b/i;
const SIZE = /(\d+(?:[.,]\d+)?)\s*(GB|MB|GiB|MiB|TB)\b/i;
const SEEDERS = /(?:👤|seeds?:?)\s*(\d+)/i;
const PROVIDER = /(?:\u2699\uFE0F|\u2699|📡)\s*([^/\u00B7\n|]+)/;
const FLAG = /[\u{1F1E6}-\u{1F1FF}]{2}/gu;
const BRACKET_GROUP = /^\[([^\]]{1,24})\]/;
const SUFFIX_GROUP = /-([A-Za-z0-9]{2,12})$/;
const CACHED_TAG = /\[(?:RD|PM|AD|TB|DL|OC|ED|NF|DB|PK|EN|SB)\+\]|\u26A1/i;
const EXTENSION = /\.(mkv|mp4|avi|webm|m4v|ts|mov|wmv)$/i;
const H26X = /\b([Hh])\.(26[45])\b/g;
const DECIMAL = /(\d{1,2})\.(\d{1,2})\b/g;
const DOT = /\.(?=\S)/g;
const MARKER = /^(?:👤|💾|\u2699\uFE0F|\u2699|📡|💬|🎧|🌐)/;

const AUDIO_DTS = /\bdts/;
const AUDIO_DDP = /\b(ddp|eac3|e-ac-?3|dd\+)/;
const AUDIO_DD = /\b(ac3|dd5|dd2|dolby digital)/;
const AUDIO_AAC = /\baac/;

const INT64_MAX = 2n ** 63n - 1n;

// The model's trim for the primary label: Unicode White_Space and U+FEFF.
const LABEL_TRIM = /^[\s\u0085]+|[\s\u0085]+$/g;

function primaryLabel(e) {
  if (e.name != null) {
    const trimmed = e.name.replace(LABEL_TRIM, '');
    if (trimmed.length > 0) return trimmed;
  }
  return 'Stream';
}

// A dotted name: the same passes as the placeholder scheme, but each dot is
// decided where it stands and every other character of the line is kept.
function undot(t) {
  const s1 = t.replace(H26X, (m, h, n) => h + '\u0000' + n);
  const s2 = s1.replace(DECIMAL, (m, a, b) => a + '\u0001' + b);
  const blank = new Set();
  s2.replace(DOT, (m, offset) => {
    blank.add(offset);
    return m;
  });
  const out = [];
  for (let i = 0; i < t.length; i++) out.push(blank.has(i) ? ' ' : t[i]);
  return out.join('');
}

function cleanTitle(line) {
  const t = line.replace(EXTENSION, '');
  const dots = (t.match(/\./g) || []).length;
  if (t.includes(' ') && dots < 3) return t;
  return undot(t);
}

function titleOf(e) {
  for (const field of [e.title, e.description, e.name]) {
    if (field == null) continue;
    for (const raw of field.split('\n')) {
      const line = raw.trim();
      if (line.length === 0 || MARKER.test(line) || line.length < 4) continue;
      return cleanTitle(line);
    }
  }
  return primaryLabel(e);
}

function resolutionOf(text) {
  const m = RESOLUTION.exec(text);
  if (!m) return null;
  const label = m[1].toLowerCase();
  return label === '2160p' || label === '4k' || label === 'uhd' ? '4K' : label;
}

function audioOf(text) {
  const t = text.toLowerCase();
  if (t.includes('atmos')) return 'Atmos';
  if (t.includes('truehd')) return 'TrueHD';
  if (AUDIO_DTS.test(t)) return 'DTS';
  if (AUDIO_DDP.test(t)) return 'DD+';
  if (AUDIO_DD.test(t)) return 'DD';
  if (AUDIO_AAC.test(t)) return 'AAC';
  return null;
}

function parse(e) {
  const joined = [e.name, e.title, e.description].filter((x) => x != null).join('\n');
  const name = e.name ?? '';
  const cached = CACHED_TAG.test(name) || name.includes('\u26A1');

  const hdr = DV.test(joined) ? 'DV' : HDR10P.test(joined) ? 'HDR10+' : HDR.test(joined) ? 'HDR' : null;
  const codec = HEVC.test(joined) ? 'HEVC' : AV1.test(joined) ? 'AV1' : H264.test(joined) ? 'H.264' : null;

  let size = null;
  const sm = SIZE.exec(joined);
  if (sm) size = sm[1].replace(/,/g, '.') + ' ' + sm[2].toUpperCase().replace('IB', 'B');

  let seeders = null;
  const dm = SEEDERS.exec(joined);
  if (dm) {
    const v = BigInt(dm[1]);
    if (v <= INT64_MAX) seeders = v.toString();
  }

  let provider = null;
  const pm = PROVIDER.exec(joined);
  if (pm) {
    const p = pm[1].trim();
    if (p.length > 0) provider = p;
  }

  const flags = [];
  for (const m of joined.matchAll(FLAG)) if (!flags.includes(m[0])) flags.push(m[0]);

  const title = titleOf(e);
  let group = null;
  const bm = BRACKET_GROUP.exec(title);
  if (bm) {
    group = bm[1].trim();
  } else {
    const gm = SUFFIX_GROUP.exec(title);
    if (gm) group = gm[1];
  }

  const resolution = resolutionOf(e.title ?? '') ?? resolutionOf(e.description ?? '') ?? resolutionOf(e.name ?? '');

  return {
    title,
    resolution,
    hdr,
    codec,
    audio: audioOf(joined),
    size,
    seeders,
    provider,
    flags,
    cached,
    p2p: e.torrent && !cached,
    group,
  };
}

function toUnits(s) {
  if (s == null) return null;
  const out = new Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// String.fromCharCode takes its units as arguments; long texts go in slices.
function textOf(u) {
  if (u == null) return null;
  const parts = [];
  for (let i = 0; i < u.length; i += 8192) parts.push(String.fromCharCode(...u.slice(i, i + 8192)));
  return parts.join('');
}

const input = fs.readFileSync(0, 'utf8');
const out = [];
for (const line of input.split('\n')) {
  if (line.length === 0) continue;
  const o = JSON.parse(line);
  const r = parse({ name: textOf(o.n), title: textOf(o.t), description: textOf(o.d), torrent: !!o.h });
  out.push(
    JSON.stringify({
      title: toUnits(r.title),
      resolution: r.resolution,
      hdr: r.hdr,
      codec: r.codec,
      audio: r.audio,
      size: toUnits(r.size),
      seeders: r.seeders,
      provider: toUnits(r.provider),
      flags: r.flags.map(toUnits),
      cached: r.cached,
      p2p: r.p2p,
      group: toUnits(r.group),
    }),
  );
}
process.stdout.write(out.join('\n') + '\n');
