#!/usr/bin/env python3
"""Writes engine/panel/panel_text_tables.inc from the panel's text tables kept in Markdown.

    tools/panel-texts/generate.py TEXTS.md > engine/panel/panel_text_tables.inc

The Markdown holds, in this order: the English slot table ("| Slot | Use | English |"), three tables of
the other languages by slot ("| Slot | es | fr | de |" ...), two tables of the timer words
("| Word | en | ..."), two of the sound texts ("| Sound | ...") and two of the busy-pause texts
("| Busy pause | ..."). Texts that name the Mac are written as a Linux user reads them (`PORTED`);
a text naming it that the table does not port stops the script. The output is reviewed and checked
in; the build never runs this script.
"""
import re
import sys

LANGS = ["en", "es", "fr", "de", "it", "pt", "ja", "ko", "ru", "zh"]
SLOTS = 37

# The texts that name the Mac, by language, and how they read here: "the computer" in each language.
PORTED = {
    "en": {"Mac busy · resumes when the CPU calms down":
           "Computer busy · resumes when the CPU calms down",
           "Idle · resumes when you use the Mac": "Idle · resumes when you use the computer",
           "Pause when the Mac is busy": "Pause when the computer is busy"},
    "es": {"Mac ocupada · vuelve sola al bajar la CPU": "Equipo ocupado · vuelve sola al bajar la CPU",
           "Sin actividad · vuelve al usar la Mac": "Sin actividad · vuelve al usar el equipo",
           "Pausar cuando la Mac está ocupada": "Pausar cuando el equipo está ocupado"},
    "fr": {"Mac occupé · reprend quand le CPU se calme":
           "Ordinateur occupé · reprend quand le CPU se calme",
           "Inactif · reprend quand vous utilisez le Mac":
           "Inactif · reprend quand vous utilisez l'ordinateur",
           "Mettre en pause quand le Mac est occupé": "Mettre en pause quand l'ordinateur est occupé"},
    "de": {"Mac ausgelastet · läuft weiter, wenn die CPU sich beruhigt":
           "Computer ausgelastet · läuft weiter, wenn die CPU sich beruhigt",
           "Inaktiv · läuft weiter, wenn du den Mac benutzt":
           "Inaktiv · läuft weiter, wenn du den Computer benutzt",
           "Pausieren, wenn der Mac ausgelastet ist": "Pausieren, wenn der Computer ausgelastet ist"},
    "it": {"Mac occupato · riprende quando la CPU si calma":
           "Computer occupato · riprende quando la CPU si calma",
           "Inattivo · riprende quando usi il Mac": "Inattivo · riprende quando usi il computer",
           "Pausa quando il Mac è occupato": "Pausa quando il computer è occupato"},
    "pt": {"Mac ocupado · volta quando a CPU baixar": "Computador ocupado · volta quando a CPU baixar",
           "Sem atividade · volta ao usar o Mac": "Sem atividade · volta ao usar o computador",
           "Pausar quando o Mac estiver ocupado": "Pausar quando o computador estiver ocupado"},
    "ja": {"Macが高負荷 · CPUが落ち着くと再開": "コンピューターが高負荷 · CPUが落ち着くと再開",
           "操作なし · Macを使うと再開": "操作なし · コンピューターを使うと再開",
           "Macがビジー時に一時停止": "コンピューターがビジー時に一時停止"},
    "ko": {"Mac 사용 중 · CPU가 안정되면 재개": "컴퓨터 사용 중 · CPU가 안정되면 재개",
           "활동 없음 · Mac을 사용하면 재개": "활동 없음 · 컴퓨터를 사용하면 재개",
           "Mac가 사용 중일 때 일시정지": "컴퓨터가 사용 중일 때 일시정지"},
    "ru": {"Mac занят · продолжит, когда CPU освободится":
           "Компьютер занят · продолжит, когда CPU освободится",
           "Пауза, когда Mac занят": "Пауза, когда компьютер занят"},
    "zh": {"Mac 忙碌 · CPU 降下来后自动恢复": "电脑忙碌 · CPU 降下来后自动恢复",
           "无操作 · 使用 Mac 时恢复": "无操作 · 使用电脑时恢复",
           "Mac 忙碌时暂停": "电脑忙碌时暂停"},
}


def ported(lang, text):
    text = PORTED[lang].get(text, text)
    if "Mac" in text:
        raise SystemExit(f"a text naming the Mac has no Linux form ({lang}): {text!r}")
    return text


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def unquote(cell):
    m = re.fullmatch(r'"(.*)"', cell)
    if not m:
        raise SystemExit(f"not a quoted text: {cell!r}")
    return m.group(1)


def tables(lines):
    """Every Markdown table as (header cells, body rows)."""
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"\|[-| ]+\|$", lines[i + 1].strip()):
            header = cells(lines[i])
            body = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                body.append(cells(lines[i]))
                i += 1
            yield header, body
        else:
            i += 1


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
    slots = {lang: [""] * SLOTS for lang in LANGS}
    words = {lang: [""] * 14 for lang in LANGS}
    sound = {lang: [""] * 3 for lang in LANGS}
    busy = {lang: [""] * 3 for lang in LANGS}
    for header, body in tables(lines):
        first = header[0]
        if first == "Slot" and header[1:] == ["Use", "English"]:
            for row in body:
                slots["en"][int(row[0])] = unquote(row[2])
        elif first == "Slot" and all(h in LANGS for h in header[1:]):
            for row in body:
                for lang, cell in zip(header[1:], row[1:]):
                    slots[lang][int(row[0])] = unquote(cell)
        elif first == "Word" and all(h in LANGS for h in header[1:]):
            for row in body:
                for lang, cell in zip(header[1:], row[1:]):
                    words[lang][int(row[0])] = unquote(cell)
        elif first in ("Sound", "Busy pause") and all(h in LANGS for h in header[1:]):
            target = sound if first == "Sound" else busy
            for index, row in enumerate(body):
                for lang, cell in zip(header[1:], row[1:]):
                    target[lang][index] = unquote(cell)
    out = ["// Generated by tools/panel-texts/generate.py; reviewed and checked in. Do not edit.",
           "// Order of languages: " + ", ".join(LANGS) + "."]

    for data in (slots, words, sound, busy):
        for lang in LANGS:
            data[lang] = [ported(lang, text) for text in data[lang]]

    def table(name, data, width):
        out.append(f"inline constexpr std::array<std::array<std::string_view, {width}>, {len(LANGS)}> {name}{{{{")
        for lang in LANGS:
            out.append(f"    {{{{  // {lang}")
            for text in data[lang]:
                out.append(f"        {c_string(text)},")
            out.append("    }},")
        out.append("}};")

    table("kSlotTable", slots, SLOTS)
    table("kTimerWordTable", words, 14)
    table("kSoundTable", sound, 3)
    table("kBusyTable", busy, 3)
    # The two mode words upper-cased in full Unicode: Pomodoro (word 0) and Study (word 11).
    upper = {lang: [words[lang][0].upper(), words[lang][11].upper()] for lang in LANGS}
    table("kModeWordUpperTable", upper, 2)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
