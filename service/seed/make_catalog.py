#!/usr/bin/env python3
"""Writes catalog.json, the service's seed catalog: items, collections, sections and the list of
media files the service makes on first start. Run it after editing the tables below."""

import json
import os

LANGS = ["es", "en", "pt", "fr", "de", "it", "ja", "ko", "zh", "ru"]
CATEGORIES = ["nature", "backgrounds", "science", "places", "travel", "animals", "buildings", "music"]
COLORS = {"blue": "#3f8ae0", "green": "#35b45f", "red": "#e04b44", "orange": "#ef8a2c", "purple": "#9a5fe0",
          "pink": "#e05fa4", "black": "#20242b", "white": "#f4f5f7", "gray": "#8f97a3", "yellow": "#e6c02f"}
MOTIONS = ["static", "slow", "medium", "dynamic"]

# Subjects by category, each in the ten languages (es en pt fr de it ja ko zh ru).
SUBJECTS = {
    "nature": [["Bosque", "Forest", "Floresta", "Forêt", "Wald", "Foresta", "森", "숲", "森林", "Лес"],
               ["Montaña", "Mountain", "Montanha", "Montagne", "Berg", "Montagna", "山", "산", "山脉", "Гора"]],
    "backgrounds": [["Degradado", "Gradient", "Gradiente", "Dégradé", "Verlauf", "Sfumatura", "グラデーション", "그라데이션", "渐变", "Градиент"],
                    ["Ondas", "Waves", "Ondas", "Vagues", "Wellen", "Onde", "波", "물결", "波浪", "Волны"]],
    "science": [["Nebulosa", "Nebula", "Nebulosa", "Nébuleuse", "Nebel", "Nebulosa", "星雲", "성운", "星云", "Туманность"],
                ["Átomo", "Atom", "Átomo", "Atome", "Atom", "Atomo", "原子", "원자", "原子", "Атом"]],
    "places": [["Ciudad", "City", "Cidade", "Ville", "Stadt", "Città", "街", "도시", "城市", "Город"],
               ["Playa", "Beach", "Praia", "Plage", "Strand", "Spiaggia", "浜辺", "해변", "海滩", "Пляж"]],
    "travel": [["Carretera", "Road", "Estrada", "Route", "Straße", "Strada", "道", "도로", "公路", "Дорога"],
               ["Tren", "Train", "Trem", "Train", "Zug", "Treno", "列車", "기차", "火车", "Поезд"]],
    "animals": [["Zorro", "Fox", "Raposa", "Renard", "Fuchs", "Volpe", "狐", "여우", "狐狸", "Лиса"],
                ["Ballena", "Whale", "Baleia", "Baleine", "Wal", "Balena", "鯨", "고래", "鲸鱼", "Кит"]],
    "buildings": [["Torre", "Tower", "Torre", "Tour", "Turm", "Torre", "塔", "탑", "塔", "Башня"],
                  ["Puente", "Bridge", "Ponte", "Pont", "Brücke", "Ponte", "橋", "다리", "桥", "Мост"]],
    "music": [["Vinilo", "Vinyl", "Vinil", "Vinyle", "Vinyl", "Vinile", "レコード", "레코드", "黑胶", "Винил"],
              ["Piano", "Piano", "Piano", "Piano", "Klavier", "Pianoforte", "ピアノ", "피아노", "钢琴", "Пианино"]],
}
MOODS = [["Amanecer", "Dawn", "Amanhecer", "Aube", "Morgengrauen", "Alba", "夜明け", "새벽", "黎明", "Рассвет"],
         ["Noche", "Night", "Noite", "Nuit", "Nacht", "Notte", "夜", "밤", "夜晚", "Ночь"],
         ["Niebla", "Mist", "Névoa", "Brume", "Dunst", "Nebbia", "霧", "안개", "薄雾", "Туман"]]
SLUG_WORDS = {"nature": ["forest", "mountain"], "backgrounds": ["gradient", "waves"], "science": ["nebula", "atom"],
              "places": ["city", "beach"], "travel": ["road", "train"], "animals": ["fox", "whale"],
              "buildings": ["tower", "bridge"], "music": ["vinyl", "piano"]}
MOOD_WORDS = ["dawn", "night", "mist"]
PATTERNS = ["testsrc2", "smptehdbars", "mandelbrot", "gradients", "rgbtestsrc", "cellauto"]
# Patterns cheap enough to encode as 4K video on first start.
VIDEO_PATTERNS = ["testsrc2", "rgbtestsrc", "smptehdbars"]

ASSETS = "/v1/assets/custom/"
BASE_MS = 1767225600000  # 2026-01-01T00:00:00Z
DAY_MS = 86400000


def titles(subject, mood):
    return {lang: f"{subject[i]} · {mood[i]}" for i, lang in enumerate(LANGS)}


def main():
    media = []
    items = []
    curation = {"published": {}, "featured": []}

    def add_media(name, width, height, seconds, pattern, color):
        media.append({"file": name, "width": width, "height": height, "seconds": seconds,
                      "pattern": pattern, "color": color})
        return ASSETS + name

    n = 0
    color_names = list(COLORS)
    for ci, category in enumerate(CATEGORIES):
        for si, subject in enumerate(SUBJECTS[category]):
            for mi, mood in enumerate(MOODS):
                if n >= 44:
                    break
                slug = f"{SLUG_WORDS[category][si]}-{MOOD_WORDS[mi]}"
                color = color_names[n % len(color_names)]
                motion = MOTIONS[n % len(MOTIONS)]
                video = n % 4 == 1  # 11 videos
                pattern = (VIDEO_PATTERNS if video else PATTERNS)[n % len(VIDEO_PATTERNS if video else PATTERNS)]
                other = CATEGORIES[(ci + 3) % len(CATEGORIES)]
                t = titles(subject, mood)
                item = {"id": f"cv:{slug}", "title": t["en"], "titles": t, "kind": "Video" if video else "Image"}
                preview = add_media(f"{slug}-preview.jpg", 640, 360, 0, pattern, COLORS[color])
                if video:
                    r720 = add_media(f"{slug}-720.mp4", 1280, 720, 2, pattern, COLORS[color])
                    r1080 = add_media(f"{slug}-1080.mp4", 1920, 1080, 2, pattern, COLORS[color])
                    renditions = [{"url": r720, "width": 1280, "height": 720},
                                  {"url": r1080, "width": 1920, "height": 1080}]
                    if len([i for i in items if i["kind"] == "Video"]) < 2:
                        r2160 = add_media(f"{slug}-2160.mp4", 3840, 2160, 2, pattern, COLORS[color])
                        renditions.append({"url": r2160, "width": 3840, "height": 2160})
                    clip = add_media(f"{slug}-clip.mp4", 640, 360, 2, pattern, COLORS[color])
                    item.update({"width": 1920, "height": 1080, "duration": 2, "previewUrl": preview,
                                 "previewJpg": preview, "previewClip": clip, "mediaUrl": r1080,
                                 "renditions": renditions})
                else:
                    ext = "png" if n % 5 == 0 else "jpg"
                    full = add_media(f"{slug}.{ext}", 1920, 1080, 0, pattern, COLORS[color])
                    item.update({"width": 1920, "height": 1080, "duration": 0, "previewUrl": preview,
                                 "previewJpg": preview, "mediaUrl": full})
                item.update({
                    "collectionId": ["cv-calm", "cv-city", "cv-motion"][n % 3],
                    "attribution": "Corvane Studio",
                    "colorHex": COLORS[color], "colorTag": color, "motionTag": motion,
                    "downloads": 500 + (n * 7919) % 9000, "likes": 20 + (n * 104729) % 1500,
                    "sizeBytes": 0,
                    "tags": [category, other, SLUG_WORDS[category][si], MOOD_WORDS[mi], color],
                })
                items.append(item)
                curation["published"][item["id"]] = BASE_MS + ((n * 37) % 44) * DAY_MS
                n += 1

    curation["featured"] = [items[i]["id"] for i in (5, 1, 12, 20, 9, 33, 2, 17)]
    collection_titles = {
        "cv-calm": ["Calma", "Calm", "Calma", "Calme", "Ruhe", "Calma", "静けさ", "고요", "宁静", "Покой"],
        "cv-city": ["Ciudad y viaje", "City and Travel", "Cidade e viagem", "Ville et voyage", "Stadt und Reise",
                    "Città e viaggio", "街と旅", "도시와 여행", "城市与旅行", "Город и путешествия"],
        "cv-motion": ["En movimiento", "In Motion", "Em movimento", "En mouvement", "In Bewegung", "In movimento",
                      "動き", "움직임", "动态", "В движении"],
    }
    collections = [{"id": cid, "titles": dict(zip(LANGS, t))} for cid, t in collection_titles.items()]

    def section(sid, target, layout, title, ids, badge=None):
        s = {"id": sid, "active": True, "target": target, "layout": layout, "title": title[1],
             "titles": dict(zip(LANGS, title)), "itemIds": ids}
        if badge:
            s["badge"] = badge
        return s

    videos = [i["id"] for i in items if i["kind"] == "Video"]
    sections = [
        section("app-hero", "app", "hero", ["Destacado", "Spotlight", "Destaque", "À la une", "Im Fokus",
                                            "In evidenza", "注目", "스포트라이트", "聚焦", "В центре внимания"],
                videos[:3], "new"),
        section("app-featured", "app", "featured", ["Selección", "Editor's Picks", "Seleção", "Sélection",
                                                    "Auswahl", "Selezione", "おすすめ", "에디터 추천", "编辑精选",
                                                    "Выбор редакции"], curation["featured"]),
        section("explore-motion", "explore", "row", ["Movimiento", "Motion", "Movimento", "Mouvement", "Bewegung",
                                                     "Movimento", "モーション", "모션", "动感", "Движение"],
                videos[3:9]),
        section("all-new", "all", "row", ["Novedades", "New", "Novidades", "Nouveautés", "Neu", "Novità", "新着",
                                          "신규", "最新", "Новое"],
                sorted(curation["published"], key=lambda i: -curation["published"][i])[:8]),
    ]
    out = {"items": items, "collections": collections, "sections": sections, "curation": curation,
           "media": media}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "catalog.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
