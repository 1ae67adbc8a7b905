#!/usr/bin/env python3
"""Writes release_names_dev.jsonl: release names and add-on stream texts in the
shapes add-ons send (scene films and episodes, season packs, WEB releases with
service tags, fansub anime, bracket-heavy and non-English names), each line an
object with "title" and, for decorated entries, "name" and "description".
Deterministic; run it again after changing the vocabularies."""
import json
import random
import sys
from pathlib import Path

rng = random.Random(20261217)

films = [
    "The Silent Harbor", "Paper Lanterns", "Iron Meadow", "A Quiet Descent", "Northbound", "The Glass Orchard",
    "Midnight Ferry", "Copper Sky", "The Last Cartographer", "Salt and Ember", "Low Tide", "Hollow Crown Road",
    "The Ninth Winter", "Brightwater", "Echoes of Varn", "The Lighthouse Keeper's Son", "Dust Runners",
    "Blue Hour", "The Orchid Thief Returns", "Kingdom of Ash", "Starfall", "The Weight of Rain", "Quarry",
    "Velvet Underground Station", "The Long Goodbye Tour", "Harvest Moon Rising", "Black Lagoon Drive",
    "Signal Lost", "Parallel Lines", "The Clockmaker", "Ghosts of Alder Street", "Open Water 3",
    "Fast Lane 7", "Apex", "Zero Hour", "The Burrow", "Red Canyon", "Winter's Edge", "Neon Saints",
    "The Understudy", "Moth and Flame", "Atlas Falling", "Thirteen Doors", "Sundown", "The Heist at Marlow",
    "Shepherd", "Little Fires", "The Pale Tower", "Riverbend", "Iron Lotus", "After the Storm",
    "Glasshouse", "The Cellist", "Monsoon", "Polar", "Halcyon Days", "Cold Front", "Wildflower",
    "The Tenant Upstairs", "Blindspot Protocol", "Ferris", "Catacomb", "The 4th Kind of Silence",
    "2 Guns and a Goat", "1917 Revisited", "Ocean's Eleven Sequel", "Mr. Nobody Knows", "Dr. Sleepwalker",
]
shows = [
    "Harbor Patrol", "The Crown Estate", "Night Shift Diaries", "Small Town Secrets", "Deep Space Relay",
    "Kitchen Wars", "The Archivists", "Borderlands Sheriff", "Ashes of Empire", "Code Ward",
    "Midwinter Murders", "Silicon Hollow", "The Expanse Beyond", "Frontier Medics", "Lost Signals",
    "Grey Harbour", "The Appraisers", "Station 9", "Dark Waters Inc", "The Fixers", "Marlow & Finch",
    "Under the Dome Light", "Wild Coast", "The Boarding House", "Quantum Leapers",
]
anime = [
    "Hoshi no Kanata", "Kimi to Boku no Sora", "Shinsekai Kids", "Yoru no Ressha", "Tensai Robot Hachi",
    "Kaze no Tani Gakuen", "Mahou Shoujo Lumina", "Sengoku Chef", "Ore no Imouto ga Boss", "Tokyo Ghost Mail",
    "Aoi Honoo Academy", "Hikari Spiral", "Kuroi Neko Detective", "Umi no Uta", "Isekai de Pan-ya",
]
foreign = [
    ("FRENCH", ["Le Dernier Voyage", "La Maison des Vents", "Les Enfants du Port", "Un Été à Nantes"]),
    ("GERMAN", ["Der Stille Hafen", "Die Letzte Fahrt", "Das Haus am See", "Über den Wolken"]),
    ("iTALiAN", ["Il Segreto del Faro", "La Strada Bianca", "Notte a Torino"]),
    ("SPANiSH", ["El Faro Silencioso", "La Casa del Mar", "Años de Niebla"]),
    ("RUS", ["Тихая гавань", "Последний рейс", "Дом у реки"]),
    ("JPN", ["静かな港", "夜の列車", "青い炎"]),
    ("KOR", ["조용한 항구", "마지막 기차"]),
    ("PL", ["Cicha Przystań", "Ostatni Rejs"]),
    ("TR", ["Sessiz Liman", "İstanbul Geceleri"]),
]
groups = ["SPARKS", "GECKOS", "RARBG", "FGT", "NTb", "FLUX", "CMRG", "EVO", "YIFY", "TEPES", "NOGRP", "KOGi",
          "DON", "W4NK3R", "HiQVE", "BLUTONiUM", "SiNNERS", "PSA", "MeGusta", "ION10", "EDITH", "GalaxyRG",
          "x0r", "Tigole", "QxR", "SARTRE", "ROVERS", "AMIABLE", "DEFLATE", "TOMMY", "Kitsune", "d3g", "ELiTE",
          "iON", "LAMA", "PTer", "HONE", "TayTO", "playWEB", "APEX", "NTG", "SMURF", "CAKES", "GGEZ", "GGWP"]
subgroups = ["SubsPlease", "Erai-raws", "HorribleSubs", "Judas", "ASW", "EMBER", "Commie", "GJM", "Kametsu",
             "Anime Time", "Yameii", "Moozzi2", "VARYG", "Cleo", "DKB", "Vodes", "sam", "LostYears", "Tsundere-Raws"]
services = ["AMZN", "NF", "DSNP", "HMAX", "ATVP", "HULU", "PCOK", "PMTP", "iT", "STAN", "CRAV", "MA", "CR", "ROKU"]
sources = ["BluRay", "WEB-DL", "WEBRip", "WEB", "HDTV", "BDRip", "BRRip", "DVDRip", "REMUX", "UHD.BluRay", "HDRip", "CAM", "TS"]
resolutions = ["2160p", "1080p", "720p", "480p", "4K", "UHD", "1080i", "576p", "4k"]
hdrs = ["", "", "", "HDR", "HDR10", "HDR10+", "DV", "DoVi", "DV.HDR", "Dolby.Vision", "HDR10Plus", "SDR", "10bit"]
codecs = ["x264", "x265", "H.264", "H.265", "H264", "H265", "HEVC", "AVC", "AV1", "XviD", "VP9", "h264", "hevc"]
audios = ["DDP5.1", "DD5.1", "DD+5.1", "EAC3", "E-AC-3", "AC3", "AAC", "AAC2.0", "AAC5.1", "DTS", "DTS-HD.MA.5.1",
          "DTS-X", "TrueHD.7.1.Atmos", "TrueHD.Atmos.7.1", "Atmos", "FLAC", "FLAC2.0", "Opus", "DD2.0", "LPCM",
          "DDP5.1.Atmos", "MP3", "2.0", "5.1"]
tags = ["", "", "", "REPACK", "PROPER", "EXTENDED", "IMAX", "UNRATED", "Directors.Cut", "REMASTERED", "LIMITED",
        "INTERNAL", "MULTi", "DUAL", "iNTERNAL", "HYBRID", "RERiP"]
extensions = ["", "", "", ".mkv", ".mp4", ".avi", ".MKV", ".m4v", ".ts", ".webm"]
flag_sets = ["🇬🇧", "🇺🇸", "🇬🇧 / 🇮🇹", "🇫🇷 🇬🇧", "🇩🇪 🇬🇧 🇫🇷", "🇪🇸 / 🇲🇽", "🇷🇺 / 🇺🇦", "🇯🇵", "🇰🇷", "🇧🇷 / 🇵🇹",
             "🇮🇳 / 🇬🇧", "🇳🇱", "🇵🇱 🇬🇧", "🇹🇷"]
indexers = ["SomeIndexer", "HarborIndex", "NorthTracker", "BitMeadow", "TorrentLoft", "MagnetRiver", "Kestrel",
            "OpenBay", "AnimeTide", "RuVault", "Seedbox One", "LatinoLinks", "Quarry Search", "Tracker Nine"]
addons = ["StreamHub", "Orbit", "Harbor", "Lantern", "Comet", "Relay", "Addon"]


def pick(xs):
    return rng.choice(xs)


def year():
    return str(rng.randint(1968, 2026))


def size_text():
    value = rng.choice([rng.uniform(0.3, 9.9), rng.uniform(10, 95), rng.uniform(100, 990)])
    unit = pick(["GB", "GB", "GB", "MB", "GiB", "MiB", "TB"])
    text = f"{value:.{rng.choice([1, 2, 0])}f}"
    if rng.random() < 0.15:
        text = text.replace(".", ",")
    return f"{text} {unit}" if rng.random() < 0.9 else f"{text}{unit}"


def dotted(title):
    t = title.replace(" & ", ".and.").replace("'", "").replace(": ", ".").replace(", ", ".")
    return ".".join(t.split(" "))


def join(parts, sep):
    return sep.join(p for p in parts if p)


def scene_film():
    sep = "." if rng.random() < 0.8 else " "
    title = dotted(pick(films)) if sep == "." else pick(films)
    parts = [title, year(), pick(tags), pick(resolutions), pick(hdrs) if rng.random() < 0.5 else "",
             pick(sources), pick(audios), pick(codecs)]
    rng.shuffle(parts[3:7]) if rng.random() < 0.2 else None
    return join(parts, sep) + "-" + pick(groups) + pick(extensions)


def episode():
    sep = "." if rng.random() < 0.85 else " "
    show = dotted(pick(shows)) if sep == "." else pick(shows)
    s, e = rng.randint(1, 12), rng.randint(1, 24)
    marker = pick([f"S{s:02d}E{e:02d}", f"S{s:02d}E{e:02d}E{e + 1:02d}", f"{s}x{e:02d}", f"S{s:02d}E{e:02d}"])
    name = pick(["", "", "Pilot", "The.Reckoning", "Part.2", "Homecoming", "Episode.5"])
    parts = [show, marker, name if sep == "." else name.replace(".", " "), pick(tags), pick(resolutions),
             pick(services) if rng.random() < 0.6 else "", pick(sources), pick(audios), pick(codecs)]
    return join(parts, sep) + "-" + pick(groups) + pick(extensions)


def season_pack():
    s = rng.randint(1, 9)
    show = pick(shows)
    shapes = [
        lambda: join([dotted(show), f"S{s:02d}", pick(["COMPLETE", "", "PACK"]), pick(resolutions), pick(services),
                      pick(sources), pick(audios), pick(codecs)], ".") + "-" + pick(groups),
        lambda: f"{show} ({year()}) Season {s} S{s:02d} ({pick(resolutions)} {pick(sources)} {pick(codecs)} "
                f"{pick(['10bit', '', 'HEVC'])} {pick(audios).replace('.', ' ')} {pick(groups)})",
        lambda: f"{show} - Complete Series S01-S{s:02d} {pick(resolutions)} {pick(sources)} {pick(codecs)} [{size_text()}]",
        lambda: join([dotted(show), f"S{s:02d}", f"{pick(resolutions)}", "WEB", pick(codecs)], ".") + "-" + pick(groups),
    ]
    return pick(shapes)()


def web_release():
    parts = [dotted(pick(films + shows)), year() if rng.random() < 0.6 else f"S{rng.randint(1, 5):02d}E{rng.randint(1, 12):02d}",
             pick(resolutions), pick(services), pick(["WEB-DL", "WEBRip", "WEB"]), pick(audios), pick(hdrs),
             pick(codecs)]
    return join(parts, ".") + "-" + pick(groups)


def fansub():
    g, t = pick(subgroups), pick(anime)
    ep = f"{rng.randint(1, 26):02d}" if rng.random() < 0.8 else f"{rng.randint(1, 1100)}"
    crc = "".join(rng.choice("0123456789ABCDEF") for _ in range(8))
    shapes = [
        lambda: f"[{g}] {t} - {ep} ({pick(['1080p', '720p', '480p'])}) [{crc}].mkv",
        lambda: f"[{g}] {t} - {ep} [{pick(['1080p', '720p'])}][{pick(['HEVC', 'x264', 'AV1', 'x265'])}][{crc}]",
        lambda: f"[{g}] {t} S{rng.randint(1, 3)} - {ep} ({pick(['1080p', '720p'])} WEB-DL {pick(['AAC', 'AAC2.0', 'E-AC-3', 'Opus'])} H.264)",
        lambda: f"[{g}] {t} (BD {pick(['1080p', '720p'])} {pick(['HEVC', 'x265', 'x264'])} 10bit {pick(['FLAC', 'AAC', 'FLAC 2.0'])}) [Dual Audio]",
        lambda: f"{t} - {ep} [{g}][{pick(['1080p', '720p'])}]",
        lambda: f"[{g}]{t}[{ep}][BIG5][{pick(['1080P', '720P'])}][MP4]",
        lambda: f"【{g}】{t}【第{ep}話】【{pick(['1080p', '720p'])}】",
    ]
    return pick(shapes)()


def bracket_heavy():
    t = pick(films + shows)
    shapes = [
        lambda: f"[{pick(groups)}] {t} ({year()}) [{pick(resolutions)}] [{pick(sources)}] [{pick(audios)}] [{pick(codecs)}]",
        lambda: f"{t} ({year()}) [{pick(resolutions)}] [{pick(['YTS.MX', 'YTS.AG', 'YTS.LT'])}]",
        lambda: f"{t} ({year()}) ({pick(resolutions)} {pick(sources)} {pick(codecs)} {pick(['SDR', 'HDR', '10bit'])} "
                f"{pick(audios).replace('.', ' ')} {pick(groups)})",
        lambda: f"{t} {year()} {pick(resolutions)} {pick(sources)} {pick(audios)} {pick(codecs)}-{pick(groups)} [{pick(['eztv', 'rarbg', 'TGx'])}]",
        lambda: f"{{{pick(groups)}}} {t} [{year()}] {{{pick(resolutions)}}}",
        lambda: f"[ ] {t} {year()}",
        lambda: f"[{t} {year()}] {pick(resolutions)}",
    ]
    return pick(shapes)()


def non_english():
    lang, titles = pick(foreign)
    t = pick(titles)
    shapes = [
        lambda: join([dotted(t), year(), lang, pick(resolutions), pick(sources), pick(codecs)], ".") + "-" + pick(groups),
        lambda: f"{t} ({year()}) [{pick(resolutions)}] [{pick(['Castellano', 'Latino', 'VOSTFR', 'Dublado', 'MVO', 'iTA-ENG'])}] [{pick(audios)}]",
        lambda: f"{t} / {pick(films)} ({year()}) {pick(['BDRip', 'WEB-DL', 'HDTVRip'])} {pick(resolutions)} | {pick(['D', 'P', 'L1', 'A'])}",
        lambda: f"{t} {year()} {pick(resolutions)} {pick(['TRUEFRENCH', 'MULTi', 'German.DL', 'VFF'])} {pick(sources)} {pick(codecs)}",
        lambda: join([dotted(t), year(), "German", "DL", pick(resolutions), pick(sources), pick(codecs)], ".") + "-" + pick(groups),
    ]
    return pick(shapes)()


def decorated(release):
    """An add-on's three fields around a release line."""
    res = pick(["4k", "1080p", "720p", "480p", "4K DV", "1080p HDR", "SD", ""])
    name = pick([f"{pick(addons)}\n{res}", f"[RD+] {pick(addons)}\n{res}", f"[RD download] {pick(addons)} {res}",
                 f"{pick(addons)} ⚡ {res}", f"[PM+] {pick(addons)}", f"{pick(addons)} {res}", pick(addons)])
    lines = [release]
    if rng.random() < 0.5:
        lines.append(pick(["", "S01E02.mkv", "Episode 3"]) or release.replace(".", " "))
    meta = []
    if rng.random() < 0.85:
        meta.append(f"👤 {rng.randint(0, 5000)}")
    meta.append(f"💾 {size_text()}")
    if rng.random() < 0.8:
        meta.append(f"{pick(['⚙️', '⚙'])} {pick(indexers)}")
    lines.append(" ".join(meta))
    if rng.random() < 0.6:
        lines.append(pick(flag_sets))
    title = "\n".join(lines)
    if rng.random() < 0.5:
        return {"name": name, "title": title}
    alt = [
        f"{release}\n💾 {size_text()} 📡 {pick(indexers)}",
        f"Seeds: {rng.randint(0, 900)} | Size: {size_text()}\n{release}",
        f"{release}\nseeders: {rng.randint(1, 99)} size {size_text()}",
        f"🎧 {pick(audios)} 🌐 {pick(flag_sets)}\n{release}",
    ]
    return {"name": name, "description": pick(alt)}


makers = [(scene_film, 300), (episode, 260), (season_pack, 110), (web_release, 140), (fansub, 140),
          (bracket_heavy, 90), (non_english, 110)]
seen = set()
rows = []
for make, count in makers:
    made = 0
    while made < count:
        release = make()
        if release in seen:
            continue
        seen.add(release)
        made += 1
        rows.append({"title": release})
        if rng.random() < 0.25:
            rows.append(decorated(release))

out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("release_names_dev.jsonl"))
with out.open("w", encoding="utf-8") as f:
    for row in rows:
        f.write(json.dumps(row, ensure_ascii=False) + "\n")
print(len(rows), "entries,", len(seen), "release names")
