#!/usr/bin/python3
"""Photographed school-book pages, and mw-ocr next to the plain tesseract program on them.

  lehrbuch.py erzeugen ZIEL [--seed S] [--anzahl N] [-j J]
      typesets N pages (chromium), photographs them and writes ZIEL/foto-NN.jpg, the text in
      reading order ZIEL/foto-NN.txt and ZIEL/lehrbuch.tsv (how each photo was made).
  lehrbuch.py bereit ZIEL [--seed S] [--anzahl N] [-j J]
      as erzeugen, unless ZIEL holds these photos already (same seed, count and generator).
  lehrbuch.py vergleichen ZIEL MW_OCR FEHLERRATE [-j J] [--nur K] [--ohne-grenzen]
      reads every photo (or the first K) with mw-ocr and with tesseract, prints a table per photo
      and the summary, and fails when mw-ocr's figures lie beyond GRENZEN.
  lehrbuch.py test ZIEL MW_OCR FEHLERRATE [--seed S] [--anzahl N] [-j J] [--nur K]
      bereit, then vergleichen.

Runs with Debian's python3 (numpy and PIL from python3-numpy, python3-pil). plan.py says how each
photo is made, satz.py typesets the page, foto.py photographs it. The same seed gives the same
photos on the same chromium and fonts.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HIER = Path(__file__).resolve().parent
sys.path.insert(0, str(HIER))
from plan import MERKMALE, beschreibung, plan  # noqa: E402

# What mw-ocr has to hold on these photos: character error rate (median, 90th percentile, worst
# photo) and how far it may fall behind the plain tesseract program on any one photo. The aim is
# 2 %, 5 %, 15 % and one point (ZIELE); the bounds hold the level reached so far, so that it does
# not slip back, and the summary says how far each figure is from its aim.
ZIELE = {"median": 0.02, "p90": 0.05, "hoechstens": 0.15, "hinter_tesseract": 0.01}
GRENZEN = {"median": 0.03, "p90": 0.10, "hoechstens": 0.20, "hinter_tesseract": 0.06}
UEBUNG, PRUEFUNG = 11, 23  # the seed to tune on, and the held-out one nobody tunes on

def ein_foto(p, ziel):
    import foto
    import satz
    with tempfile.TemporaryDirectory() as tmp:
        png = Path(tmp) / "seite.png"
        text, rahmen = satz.setzen(p, png)
        foto.fotografieren(png, p, rahmen, ziel / (p["name"] + ".jpg"))
    (ziel / (p["name"] + ".txt")).write_text(text.strip() + "\n", encoding="utf-8")
    return p["name"]


def erzeugen(args):
    import satz
    fehlt = satz.fehlende_schriften()
    if fehlt:
        sys.exit("Schriften fehlen (scripts/einrichten.sh): " + ", ".join(fehlt))
    ziel = Path(args.ziel)
    ziel.mkdir(parents=True, exist_ok=True)
    fotos = plan(args.seed, args.anzahl)
    beginn = time.monotonic()
    with concurrent.futures.ProcessPoolExecutor(args.j) as pool:
        for name in pool.map(ein_foto, fotos, [ziel] * len(fotos)):
            print(f"{name} {time.monotonic() - beginn:.0f} s", file=sys.stderr, flush=True)
    with open(ziel / "lehrbuch.tsv", "w", encoding="utf-8") as aus:
        aus.write("\t".join(["name", *MERKMALE]) + "\n")
        for p in fotos:
            aus.write("\t".join([p["name"], *beschreibung(p)]) + "\n")
    return 0


def stempel(args):
    h = hashlib.sha256(f"{args.seed} {args.anzahl}".encode())
    # What makes the photos; the comparison may change without making them anew.
    for p in [HIER / "plan.py", HIER / "satz.py", HIER / "foto.py", *sorted((HIER / "texte").glob("*.txt"))]:
        h.update(p.name.encode() + p.read_bytes())
    return h.hexdigest()


def bereit(args):
    ziel = Path(args.ziel)
    marke = ziel / "stempel"
    if not marke.exists() or marke.read_text() != stempel(args):
        if ziel.exists():
            shutil.rmtree(ziel)
        erzeugen(args)
        marke.write_text(stempel(args))
    return 0


def messen(befehl, ausgabe, umgebung, grenze=None):
    """Runs a program with its output into a file; exit status, wall and CPU seconds (user + system)
    of it alone. After grenze seconds it is ended, and the status is None."""
    with open(ausgabe, "wb") as aus, open(str(ausgabe) + ".err", "wb") as err:
        beginn = time.monotonic()
        prozess = subprocess.Popen(befehl, stdout=aus, stderr=err, env=umgebung)
        wecker = threading.Timer(grenze, prozess.kill) if grenze else None
        if wecker:
            wecker.start()
        _, status, nutzung = os.wait4(prozess.pid, 0)
        wand = time.monotonic() - beginn
        if wecker:
            wecker.cancel()
    prozess.returncode = os.waitstatus_to_exitcode(status)
    abgebrochen = grenze and wand >= grenze
    return None if abgebrochen else prozess.returncode, wand, nutzung.ru_utime + nutzung.ru_stime


def perzentil(werte, q):
    s = sorted(werte)
    pos = (len(s) - 1) * q
    i = int(pos)
    return s[i] if i + 1 >= len(s) else s[i] + (s[i + 1] - s[i]) * (pos - i)


def vergleichen(args):
    ziel = Path(args.ziel)
    zeilen = (ziel / "lehrbuch.tsv").read_text(encoding="utf-8").splitlines()
    kopf = zeilen[0].split("\t")
    fotos = [dict(zip(kopf, z.split("\t"))) for z in zeilen[1:]][:args.nur or None]
    if args.fotos:
        wahl = args.fotos.split(",")
        fotos = [f for f in fotos if f["name"] in wahl or f.get("lage") in wahl]
    # One thread each, so that the machine's core count and load decide as little as possible.
    umgebung = dict(os.environ, OMP_THREAD_LIMIT="1")

    def rate(referenz, erkannt, *json_):
        return float(subprocess.run([args.fehlerrate, referenz, erkannt, *json_], check=True,
                                    capture_output=True, text=True).stdout)

    def lauf(f):
        bild, referenz = ziel / (f["name"] + ".jpg"), ziel / (f["name"] + ".txt")
        with tempfile.TemporaryDirectory() as tmp:
            t = Path(tmp)
            code, mw_s, mw_cpu = messen([args.mw_ocr, bild, t / "v.jpg"], t / "mw.json", umgebung,
                                        args.zeitgrenze or None)
            sicherheit, mw_cer = ("abgebrochen" if code is None else "-"), 1.0
            if code == 0:
                sicherheit = f"{json.loads((t / 'mw.json').read_bytes())['sicherheit']:.2f}"
                mw_cer = rate(referenz, t / "mw.json", "--json")
            merk = ziel / (f["name"] + ".tesseract")
            gemerkt = args.tesseract_merken and merk.exists()
            if gemerkt:
                # tesseract does not change with this project: its reading of a photo is kept in the folder.
                code, ts_s, ts_cpu = json.loads(merk.read_text())
                shutil.copy(merk.with_suffix(".tesseract.txt"), t / "ts.txt")
            else:
                code, ts_s, ts_cpu = messen(["tesseract", bild, "-", "-l", "deu+eng", "--oem", "1", "--psm", "3"],
                                            t / "ts.txt", umgebung)
                if args.tesseract_merken:
                    shutil.copy(t / "ts.txt", merk.with_suffix(".tesseract.txt"))
                    merk.write_text(json.dumps([code, ts_s, ts_cpu]))
            ts_cer = rate(referenz, t / "ts.txt") if code == 0 else 1.0
            print(f"{f['name']}: mw-ocr {mw_cer:.4f} in {mw_s:.1f} s, tesseract {ts_cer:.4f} in {ts_s:.1f} s",
                  file=sys.stderr, flush=True)
            return dict(mw=mw_cer, ts=ts_cer, mw_s=mw_s, mw_cpu=mw_cpu, ts_s=ts_s, ts_cpu=ts_cpu, sich=sicherheit,
                        gemerkt=gemerkt)

    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        erg = list(pool.map(lauf, fotos))
    spalten = ["name", "CER-mw", "CER-tess", "Abst", "mw/s", "mw-cpu", "tess/s", "tess-cpu", "sich"] + kopf[1:]
    print("\t".join(spalten))
    for f, e in zip(fotos, erg):
        print("\t".join([f["name"], f"{e['mw']:.4f}", f"{e['ts']:.4f}", f"{100 * (e['mw'] - e['ts']):+.1f}",
                         f"{e['mw_s']:.1f}", f"{e['mw_cpu']:.1f}", f"{e['ts_s']:.1f}", f"{e['ts_cpu']:.1f}",
                         e["sich"]] + [f[k] for k in kopf[1:]]))
    mw, ts = [e["mw"] for e in erg], [e["ts"] for e in erg]
    hinten = [(f["name"], e) for f, e in zip(fotos, erg) if e["mw"] - e["ts"] > GRENZEN["hinter_tesseract"]]
    langsam_f, langsam = max(zip(fotos, erg), key=lambda x: x[1]["mw_cpu"])
    kennzahlen = {"median": statistics.median(mw), "p90": perzentil(mw, 0.9), "hoechstens": max(mw)}
    print(f"{len(erg)} Fotos       mw-ocr   tesseract")
    print(f"Median CER     {kennzahlen['median']:7.2%}  {statistics.median(ts):7.2%}")
    print(f"90. Perzentil  {kennzahlen['p90']:7.2%}  {perzentil(ts, 0.9):7.2%}")
    print(f"höchstens      {kennzahlen['hoechstens']:7.2%}  {max(ts):7.2%}")
    print(f"über 5 % / 15 %  {sum(c > 0.05 for c in mw)} / {sum(c > 0.15 for c in mw)}   "
          f"{sum(c > 0.05 for c in ts)} / {sum(c > 0.15 for c in ts)}")
    print(f"tesseract um mehr als {100 * GRENZEN['hinter_tesseract']:.0f} Punkt besser: {len(hinten)}"
          + "".join(f"; {n} ({e['mw']:.1%} gegen {e['ts']:.1%})" for n, e in hinten))
    print("Zeit mw-ocr/tesseract, Median je Foto: "
          f"CPU {statistics.median(e['mw_cpu'] / e['ts_cpu'] for e in erg):.2f}, "
          f"Wand {statistics.median(e['mw_s'] / e['ts_s'] for e in erg):.2f}")
    if any(e["gemerkt"] for e in erg):
        print("(tesseract-Zeiten von einem früheren Lauf: die Wandzeiten sind nicht vergleichbar)")
    print(f"langsamstes Foto: {langsam_f['name']} mw-ocr {langsam['mw_cpu']:.1f} s CPU, {langsam['mw_s']:.1f} s Wand "
          f"(tesseract {langsam['ts_cpu']:.1f} s CPU); mw-ocr höchstens {max(e['mw_s'] for e in erg):.1f} s Wand")
    if "lage" in kopf:
        lagen = {}
        for f, e in zip(fotos, erg):
            lagen.setdefault(f["lage"], []).append(e)
        print("nach Lage (Median CER mw-ocr / tesseract): " + ", ".join(
            f"{lage} {statistics.median(e['mw'] for e in es):.1%} / {statistics.median(e['ts'] for e in es):.1%}"
            for lage, es in sorted(lagen.items())))
    fern = [f"{k} {kennzahlen[k]:.2%} (Ziel {ZIELE[k]:.0%})" for k in kennzahlen if kennzahlen[k] > ZIELE[k]]
    fern += [f"{n} {100 * (e['mw'] - e['ts']):.1f} Punkte hinter tesseract (Ziel {100 * ZIELE['hinter_tesseract']:.0f})"
             for f, e in zip(fotos, erg) for n in [f["name"]] if e["mw"] - e["ts"] > ZIELE["hinter_tesseract"]]
    if fern:
        print("Noch nicht am Ziel: " + "; ".join(fern))
    gut = all(kennzahlen[k] <= GRENZEN[k] for k in kennzahlen) and not hinten
    if not gut:
        print("Über den Grenzen: " + ", ".join(f"{k} {v}" for k, v in GRENZEN.items()))
    return 0 if gut or args.ohne_grenzen else 1


def saat(wert):
    return {"uebung": UEBUNG, "pruefung": PRUEFUNG}.get(wert) or int(wert)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    unter = ap.add_subparsers(dest="befehl", required=True)
    for name in ["erzeugen", "bereit", "vergleichen", "test"]:
        u = unter.add_parser(name)
        u.add_argument("ziel")
        if name in ("vergleichen", "test"):
            u.add_argument("mw_ocr")
            u.add_argument("fehlerrate")
            u.add_argument("--nur", type=int, default=0, help="only the first K photos")
            u.add_argument("--zeitgrenze", type=float, default=300,
                           help="end mw-ocr after this many seconds on a photo and count it as unread (0: never)")
            u.add_argument("--fotos", default="", help="only these photos or faults, e.g. foto-03,daemmrig")
            u.add_argument("--ohne-grenzen", action="store_true", help="report only, exit 0")
            u.add_argument("--tesseract-merken", action="store_true",
                           help="keep tesseract's readings in ZIEL and use them again (its times too)")
        if name != "vergleichen":
            u.add_argument("--seed", type=saat, default=UEBUNG, help="a number, uebung or pruefung")
            u.add_argument("--anzahl", type=int, default=32)
        u.add_argument("-j", type=int, default=3)
    args = ap.parse_args()
    if args.befehl == "test":
        bereit(args)
        sys.exit(vergleichen(args))
    sys.exit({"erzeugen": erzeugen, "bereit": bereit, "vergleichen": vergleichen}[args.befehl](args))


if __name__ == "__main__":
    main()
