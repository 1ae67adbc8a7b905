// Test add-on for the core's add-on client. Usage: node addon.js <mode> [delayMs]
// Modes: "main" (catalogues, meta, streams, subtitles), "directory" (addon_catalog),
// "streams2" (a second stream source), "many" (one film catalogue of 300 titles with
// ratings, years and mixed-case genres; PEER_NAME names it, PEER_OFFSET shifts its ids
// so that several such peers share titles). Prints "PORT <n>" once listening on 127.0.0.1.
// GET /stats.json lists the catalogue requests served: their path and start and end times.
// Standard output carries only the port line; the SDK's own notes go to standard error.
console.log = (...args) => console.error(...args)
const http = require('http')
const { addonBuilder, getRouter } = require('stremio-addon-sdk')

const mode = process.argv[2] || 'main'
const delayMs = Number(process.argv[3] || 0)
const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), delayMs))
// PEER_STREAMS (a JSON list) replaces the stream answers of "main" and "streams2".
// PEER_IGNORE_SKIP=1 makes the film catalogue of "main" answer its first page to every skip.
const scriptedStreams = process.env.PEER_STREAMS ? JSON.parse(process.env.PEER_STREAMS) : null

const genres = ['Action', 'Drama', 'Comedy']
// PEER_ARTWORK_BASE points the artwork at a local server (tests that load it);
// by default it names a closed loopback port, so a client that loads it never leaves the machine.
const artwork = process.env.PEER_ARTWORK_BASE || 'http://127.0.0.1:9/art'
function movie(i) {
  return {
    id: 'tt' + String(1000 + i),
    type: 'movie',
    name: 'Movie ' + i,
    poster: artwork + '/poster/' + i + '.jpg',
    background: artwork + '/bg/' + i + '.jpg',
    genres: [genres[i % genres.length]],
    releaseInfo: String(2000 + (i % 20)),
    imdbRating: String(5 + (i % 5)),
  }
}
const movies = Array.from({ length: 25 }, (_, i) => movie(i))
const series = [
  { id: 'tt9000', type: 'series', name: 'Series Zero', genres: ['Drama'], poster: artwork + '/s0.jpg' },
  { id: 'tt9001', type: 'series', name: 'Series One', genres: ['Comedy'] },
]
const PAGE = 10

// Two films with trailers, only when a loopback fixture serves their artwork and
// clip: one names a video-site id, one the clip's address. Not in any catalogue.
const fixture = process.env.PEER_FIXTURE_URL
const trailerFilms = fixture
  ? [
      { id: 'tt7001', type: 'movie', name: 'Site Trailer Film', poster: fixture + '/art/poster.png', background: fixture + '/art/backdrop.png', releaseInfo: '2021', runtime: '101 min', trailers: [{ source: 'abc123', type: 'Trailer' }] },
      { id: 'tt7002', type: 'movie', name: 'Clip Trailer Film', poster: fixture + '/art/poster.png', background: fixture + '/art/backdrop.png', releaseInfo: '2022', runtime: '95 min', trailers: [{ source: fixture + '/clips/trailer.mp4', type: 'Trailer' }, { source: 'second', type: 'Trailer' }] },
    ]
  : []

function seriesMeta(id) {
  const base = series.find((s) => s.id === id)
  if (!base) return null
  const videos = []
  for (const season of [1, 2]) {
    for (let ep = 1; ep <= 3; ep++) {
      videos.push({
        id: `${id}:${season}:${ep}`,
        title: `Episode ${ep}`,
        season,
        episode: ep,
        released: '2020-0' + season + '-0' + ep + 'T00:00:00.000Z',
        thumbnail: `${artwork}/${id}/${season}/${ep}.jpg`,
      })
    }
  }
  return Object.assign({}, base, {
    description: 'A series for tests',
    videos,
    links: [{ name: 'Drama', category: 'Genres', url: 'stremio:///discover/drama' }],
  })
}

// A series whose episodes came out yesterday and come out in three days, for
// calendars relative to today. Served by id only, in no catalogue.
const datedSeriesId = 'tt9100'
function datedSeriesMeta() {
  const day = 24 * 60 * 60 * 1000
  const today = new Date()
  today.setUTCHours(12, 0, 0, 0)
  const at = (days) => new Date(today.getTime() + days * day).toISOString()
  return {
    id: datedSeriesId,
    type: 'series',
    name: 'Dated Series',
    poster: artwork + '/dated.jpg',
    videos: [
      { id: datedSeriesId + ':1:1', title: 'Yesterday', season: 1, episode: 1, released: at(-1) },
      { id: datedSeriesId + ':1:2', title: 'Soon', season: 1, episode: 2, released: at(3) },
    ],
  }
}

function mainAddon() {
  const builder = new addonBuilder({
    id: 'org.tavro.test.main',
    version: '1.2.3',
    name: 'Test Main',
    description: 'Catalogues, metadata, streams and subtitles for tests',
    logo: `${artwork}/logo.png`,
    resources: ['catalog', { name: 'meta', types: ['movie', 'series'], idPrefixes: ['tt'] }, { name: 'stream', types: ['movie', 'series'], idPrefixes: ['tt'] }, 'subtitles'],
    types: ['movie', 'series'],
    idPrefixes: ['tt'],
    catalogs: [
      { type: 'movie', id: 'top', name: 'Top', extra: [{ name: 'genre', options: genres }, { name: 'skip' }, { name: 'search' }] },
      { type: 'series', id: 'shows', name: 'Shows', extra: [{ name: 'search' }] },
    ],
    behaviorHints: { configurable: true },
  })
  builder.defineCatalogHandler(({ type, id, extra }) => {
    let list = type === 'movie' ? movies : series
    if (extra.search) {
      const q = extra.search.toLowerCase()
      list = list.filter((m) => m.name.toLowerCase().includes(q))
      return later({ metas: list })
    }
    if (extra.genre) list = list.filter((m) => (m.genres || []).includes(extra.genre))
    const skip = process.env.PEER_IGNORE_SKIP === '1' ? 0 : Number(extra.skip || 0)
    return later({ metas: type === 'movie' ? list.slice(skip, skip + PAGE) : list })
  })
  builder.defineMetaHandler(({ type, id }) => {
    if (type === 'series') return later({ meta: id === datedSeriesId ? datedSeriesMeta() : seriesMeta(id) })
    const film = trailerFilms.find((x) => x.id === id)
    if (film) return later({ meta: film })
    const m = movies.find((x) => x.id === id)
    return later({ meta: m ? Object.assign({}, m, { description: 'Full ' + m.name, trailers: [{ source: 'abc123', type: 'Trailer' }] }) : null })
  })
  builder.defineStreamHandler(({ type, id }) => {
    if (scriptedStreams) return later({ streams: scriptedStreams })
    return later({
      streams: [
        { url: 'http://127.0.0.1:9/video.mp4', name: 'Direct\n1080p', title: 'Movie.1080p.WEB', behaviorHints: { notWebReady: true, proxyHeaders: { request: { 'User-Agent': 'TestAgent', Referer: 'https://ref.example/' } }, filename: 'movie.mkv' } },
        { infoHash: '0123456789ABCDEF0123456789ABCDEF01234567', fileIdx: 1, name: 'Torrent', title: 'Movie.720p', sources: ['tracker:udp://tracker.example:80', 'dht:0123'] },
      ],
    })
  })
  builder.defineSubtitlesHandler(({ type, id, extra }) => {
    const subs = [{ id: 'sub1', url: 'http://127.0.0.1:9/sub1.srt', lang: 'eng' }]
    if (extra.videoHash) subs.push({ id: 'hash', url: `http://127.0.0.1:9/${extra.videoHash}-${extra.videoSize}.srt`, lang: 'ger' })
    if (extra.filename) subs.push({ id: 'sub2', url: 'http://127.0.0.1:9/' + encodeURIComponent(extra.filename) + '.srt', lang: 'fre' })
    return later({ subtitles: subs })
  })
  return builder.getInterface()
}

// Mixed-case genres, ratings that are missing, blank or "N/A", and year spans.
const manyGenres = ['Action', 'drama', 'Sci-Fi', 'COMEDY']
function manyTitle(i) {
  const rating = i % 17 === 0 ? 'N/A' : i % 19 === 0 ? ' ' : i % 29 === 0 ? undefined : String((i % 90) / 10)
  const year = i % 23 === 0 ? '2019\u20132021' : String(1950 + (i % 76))
  const genre = [['action'], ['Drama'], ['sci-fi', 'Action'], ['Comedy', 'drama']][i % 4]
  return { id: 'tm' + i, type: 'movie', name: 'Many ' + i, poster: artwork + '/poster/' + (i % 25) + '.jpg', genres: genre, releaseInfo: year, imdbRating: rating }
}

function manyAddon() {
  const name = process.env.PEER_NAME || 'many'
  const offset = Number(process.env.PEER_OFFSET || 0)
  const titles = Array.from({ length: 300 }, (_, i) => manyTitle(offset + i))
  const builder = new addonBuilder({
    id: 'org.tavro.test.' + name,
    version: '1.0.0',
    name: 'Many ' + name,
    resources: ['catalog'],
    types: ['movie'],
    catalogs: [{ type: 'movie', id: name, name: 'All ' + name, extra: [{ name: 'genre', options: manyGenres }, { name: 'skip' }] }],
  })
  builder.defineCatalogHandler(({ extra }) => {
    let list = titles
    if (extra.genre) list = list.filter((m) => m.genres.some((g) => g.toLowerCase() === extra.genre.toLowerCase()))
    const skip = process.env.PEER_IGNORE_SKIP === '1' ? 0 : Number(extra.skip || 0)
    return later({ metas: list.slice(skip, skip + 20) })
  })
  return builder.getInterface()
}

function streamsAddon() {
  const builder = new addonBuilder({
    id: 'org.tavro.test.streams2',
    version: '0.0.1',
    name: 'Second Streams',
    resources: ['stream'],
    types: ['movie', 'series'],
    idPrefixes: ['tt', 'kitsu:'],
    catalogs: [],
  })
  builder.defineStreamHandler(() => later({ streams: scriptedStreams || [{ url: 'https://cdn.example/a.mp4', name: 'Second' }] }))
  return builder.getInterface()
}

function directoryAddon(selfUrl) {
  const builder = new addonBuilder({
    id: 'org.tavro.test.directory',
    version: '0.1.0',
    name: 'Test Directory',
    resources: ['addon_catalog'],
    types: ['other'],
    catalogs: [],
    addonCatalogs: [{ type: 'other', id: 'all', name: 'All add-ons' }],
  })
  builder.defineResourceHandler('addon_catalog', ({ type, id }) => {
    return later({
      addons: [
        { transportName: 'http', transportUrl: process.env.PEER_LISTED_URL || 'http://127.0.0.1:9/manifest.json', manifest: { id: 'org.tavro.listed', name: 'Listed', version: '2.0.0', description: 'Listed add-on', resources: ['stream'], types: ['movie'] } },
        { transportName: 'http', transportUrl: 'http://127.0.0.1:9/other/manifest.json', manifest: { id: 'org.tavro.needs', name: 'Needs Setup', version: '1.0.0', resources: ['stream'], types: ['movie'], behaviorHints: { configurable: true, configurationRequired: true } } },
      ],
    })
  })
  return builder.getInterface()
}

const iface =
  mode === 'directory' ? directoryAddon() : mode === 'streams2' ? streamsAddon() : mode === 'many' ? manyAddon() : mainAddon()
const router = getRouter(iface)
const served = []
const server = http.createServer((req, res) => {
  if (req.url === '/stats.json') {
    res.setHeader('Content-Type', 'application/json')
    res.end(JSON.stringify({ catalog: served }))
    return
  }
  if (req.url.startsWith('/catalog/')) {
    const entry = { path: req.url, start: Date.now(), end: null }
    served.push(entry)
    res.on('finish', () => {
      entry.end = Date.now()
    })
  }
  router(req, res, () => {
    res.statusCode = 404
    res.end()
  })
})
// Loopback only: tests never expose the peer beyond this machine.
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n')
})
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
