#!/usr/bin/env python3
"""A seeded corpus of phone photos of typeset German pages, and its check.

  korpus.py erzeugen ZIEL [--seed S] [--anzahl N] [-j J]
      writes ZIEL/foto-NN.jpg, the reference text ZIEL/foto-NN.txt and ZIEL/korpus.tsv (how each
      photo was made). The same seed gives the same photos.
  korpus.py pruefen ZIEL MW_OCR FEHLERRATE [-j J] [--median M] [--p90 P] [--hoechstens H]
      runs mw-ocr on every photo of ZIEL, prints each photo's character error rate in a table and
      fails when the median, the 90th percentile or the worst photo lies above its bound.
  korpus.py bereit ZIEL [--seed S] [--anzahl N] [-j J]
      as erzeugen, unless ZIEL holds the corpus already for this seed and generator.
  korpus.py test ZIEL MW_OCR FEHLERRATE [options of both]
      makes the corpus unless ZIEL holds it already for this seed and generator, then checks it.

Every photo varies independently in tilt, perspective, light falling off towards a side or corner,
colour cast, sensor noise, blur, JPEG quality, surround, how much of the page the text covers,
columns, a shadow, and type size: each continuous quantity takes N evenly spread levels in a
shuffled order, each choice is balanced over the photos and shuffled, so extremes of every kind
occur and no two kinds go together by construction. Only ImageMagick draws the pictures; the
texts are the seite-*.txt beside this script.
"""
import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HIER = Path(__file__).resolve().parent
SCHRIFTEN = ["Liberation-Serif", "Liberation-Sans", "DejaVu-Serif", "DejaVu-Sans"]
RICHTUNGEN = ["links", "rechts", "oben", "unten", "oben-links", "oben-rechts", "unten-links", "unten-rechts"]


def stufen(rng, n, von, bis):
    """n values spread evenly over [von, bis], in shuffled order."""
    werte = [von + (bis - von) * (i + rng.random()) / n for i in range(n)]
    rng.shuffle(werte)
    return werte


def reihe(rng, n, wahl):
    werte = [wahl[i % len(wahl)] for i in range(n)]
    rng.shuffle(werte)
    return werte


def plan(seed, n):
    texte = sorted(p.name for p in HIER.glob("seite-*.txt"))
    rng = random.Random(seed)
    spalten = {
        "text": reihe(rng, n, texte),
        "schrift": reihe(rng, n, SCHRIFTEN),
        "spalten": reihe(rng, n, [1, 2]),
        "voll": reihe(rng, n, [1, 0]),
        "umgebung": reihe(rng, n, ["papier", "dunkel", "muster"]),
        "schatten": reihe(rng, n, [0, 1]),
        "licht_richtung": reihe(rng, n, RICHTUNGEN),
        # Type size in the photo: the font size in pixels (x-height about half of it).
        "punkt": stufen(rng, n, 19, 56),
        "winkel": stufen(rng, n, 0, 20),
        "keil": stufen(rng, n, 0, 25),
        # Brightness at the far side, as a share of the bright side's.
        "licht": stufen(rng, n, 0.2, 1.0),
        "belichtung": stufen(rng, n, 0.7, 1.0),
        "farbstich": stufen(rng, n, 0, 0.2),
        # ImageMagick's Gaussian noise: 1.0 is a standard deviation of about 20 of 255.
        "rauschen": stufen(rng, n, 0, 1.0),
        "unschaerfe": stufen(rng, n, 0, 1.5),
        "jpeg": stufen(rng, n, 60, 95),
    }
    fotos = []
    for i in range(n):
        f = {k: v[i] for k, v in spalten.items()}
        f["name"] = f"foto-{i + 1:02d}"
        f["seed"] = seed * 1000 + i
        r = random.Random(f["seed"])
        f["vorzeichen"] = r.choice([-1, 1])
        f["keil_seite"] = r.choice(["oben", "unten", "links", "rechts"])
        f["farbton"] = [r.random() for _ in range(3)]
        f["zeilenlaenge"] = r.uniform(45, 75) if f["spalten"] == 1 else r.uniform(32, 45)
        f["anteil"] = r.uniform(0.3, 0.6)
        f["papier"] = [int(r.uniform(225, 250)), int(r.uniform(222, 245)), int(r.uniform(210, 240))]
        f["tinte"] = [int(r.uniform(10, 45)) for _ in range(3)]
        f["tisch"] = [int(r.uniform(30, 110)), int(r.uniform(25, 90)), int(r.uniform(20, 80))]
        f["schatten_tiefe"] = r.uniform(0.5, 0.75)
        f["schatten_seite"] = r.choice(RICHTUNGEN[4:])
        fotos.append(f)
    return fotos


def rgb(c):
    return "rgb({},{},{})".format(*c)


def magick(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def zeichnen(f, ziel):
    """Draws one photo: the typeset page, then the scene, then the camera."""
    text = " ".join((HIER / f["text"]).read_text(encoding="utf-8").split())
    p = round(f["punkt"])
    with tempfile.TemporaryDirectory() as tmp:
        t = Path(tmp)
        # Large type gets shorter lines, as on a page, so that no photo grows beyond about 3000 pixels.
        spaltenbreite = min(int(f["zeilenlaenge"] * 0.5 * p), 1300 // f["spalten"])
        if f["spalten"] == 1:
            teile = [text]
        else:
            woerter = text.split(" ")
            # Split where the first column holds about half of the characters.
            laenge, k = 0, 0
            while k < len(woerter) and laenge < len(text) / 2:
                laenge += len(woerter[k]) + 1
                k += 1
            teile = [" ".join(woerter[:k]), " ".join(woerter[k:])]
        bloecke = []
        for j, teil in enumerate(teile):
            # ImageMagick sets a caption on one line first, so a long text is set in pieces of a few
            # sentences, each a paragraph of the column.
            absaetze, satz = [], ""
            for wort in teil.split(" "):
                satz = f"{satz} {wort}".strip()
                if (len(satz) * p > 5000 and satz[-1] in ".?!:") or len(satz) * p > 8000:
                    absaetze.append(satz)
                    satz = ""
            if satz:
                absaetze.append(satz)
            stuecke = []
            for a, absatz in enumerate(absaetze):
                b = t / f"spalte{j}-{a}.miff"
                # Room enough for the lines; what is left below them is trimmed off.
                hoehe = int((len(absatz) * 0.6 * p / spaltenbreite + 3) * 1.6 * p)
                magick("-background", "white", "-fill", "black", "-font", f["schrift"], "-pointsize", p,
                       "-interline-spacing", int(p * 0.25), "-size", f"{spaltenbreite}x{hoehe}",
                       "caption:" + absatz.replace("%", "%%").replace("\\", "\\\\"), "-trim", "+repage",
                       "-gravity", "south", "-background", "white", "-splice", f"0x{int(p * 0.7)}", b)
                stuecke.append(str(b))
            b = t / f"spalte{j}.miff"
            magick(*stuecke, "-background", "white", "-gravity", "west", "-append", b)
            bloecke.append(str(b))
        block = t / "block.miff"
        luecke = 3 * p
        if len(bloecke) == 1:
            magick(bloecke[0], block)
        else:
            magick(bloecke[0], "(", "-size", f"{luecke}x1", "xc:white", ")", bloecke[1],
                   "-background", "white", "-gravity", "north", "+append", block)
        bw, bh = (int(x) for x in subprocess.run(["identify", "-format", "%w %h", block], check=True,
                                                  capture_output=True, text=True).stdout.split())
        rand = int(2.5 * p)
        if f["voll"]:
            sw, sh = bw + 2 * rand, bh + 2 * rand
        else:
            sw = int(bw * 1.25) + 2 * rand
            sh = max(int(bh / f["anteil"]) + 2 * rand, min(int(1.3 * sw), 2200))
            sh = max(bh + 2 * rand + 4 * p, min(sh, 2400))
        seite = t / "seite.miff"
        magick("-size", f"{sw}x{sh}", "xc:white", block, "-geometry", f"+{rand}+{rand}", "-composite",
               "+level-colors", rgb(f["tinte"]) + "," + rgb(f["papier"]), seite)

        # The scene: the page on paper, a dark table or a patterned cloth, seen at a slant and turned.
        b = int(0.08 * max(sw, sh))
        w, h = sw + 2 * b, sh + 2 * b
        grund = t / "grund.miff"
        if f["umgebung"] == "papier":
            magick("-size", f"{w}x{h}", "xc:" + rgb(f["papier"]), grund)
            hinten = rgb(f["papier"])
        elif f["umgebung"] == "dunkel":
            magick("-seed", f["seed"], "-size", f"{w // 8}x{h // 8}", "plasma:grey30-grey45", "-resize",
                   f"{w}x{h}!", "+level-colors", "black," + rgb(f["tisch"]), grund)
            hinten = rgb(f["tisch"])
        else:
            kachel = max(8, p // 2)
            magick("-size", f"{w * 8 // kachel + 8}x{h * 8 // kachel + 8}", "pattern:checkerboard", "-scale",
                   f"{100 * kachel // 8}%", "-crop", f"{w}x{h}+0+0", "+repage", "+level-colors",
                   rgb(f["tisch"]) + ",rgb(200,190,170)", grund)
            hinten = rgb(f["tisch"])
        k = int(sw * f["keil"] / 100)
        ecken = {  # which corners move inward: the far edge comes out shorter by k pixels
            "oben": [(b, b, b + k // 2, b + h // 40), (b + sw, b, b + sw - k // 2, b + h // 40)],
            "unten": [(b + sw, b + sh, b + sw - k // 2, b + sh - h // 40), (b, b + sh, b + k // 2, b + sh - h // 40)],
            "links": [(b, b, b + w // 40, b + k // 2), (b, b + sh, b + w // 40, b + sh - k // 2)],
            "rechts": [(b + sw, b, b + sw - w // 40, b + k // 2), (b + sw, b + sh, b + sw - w // 40, b + sh - k // 2)],
        }[f["keil_seite"]]
        alle = {(b, b): (b, b), (b + sw, b): (b + sw, b), (b + sw, b + sh): (b + sw, b + sh), (b, b + sh): (b, b + sh)}
        for x0, y0, x1, y1 in ecken:
            alle[(x0, y0)] = (x1, y1)
        # Perspective and tilt as one mapping: the moved corners turned about the picture's centre.
        bogen = math.radians(f["vorzeichen"] * f["winkel"])
        cx, cy = w / 2, h / 2

        def gedreht(x, y):
            return (cx + (x - cx) * math.cos(bogen) + (y - cy) * math.sin(bogen),
                    cy - (x - cx) * math.sin(bogen) + (y - cy) * math.cos(bogen))

        abb = " ".join("{},{} {:.1f},{:.1f}".format(x0, y0, *gedreht(x1, y1)) for (x0, y0), (x1, y1) in alle.items())
        szene = t / "szene.miff"
        magick(grund, seite, "-geometry", f"+{b}+{b}", "-composite", "-virtual-pixel", "background",
               "-background", hinten, "-filter", "point", "-interpolate", "bilinear",
               "+distort", "Perspective", abb, "+repage", szene)
        w, h = (int(x) for x in subprocess.run(["identify", "-format", "%w %h", szene], check=True,
                                                capture_output=True, text=True).stdout.split())

        # Light: brighter on one side than the opposite one, tinted, dimmed overall.
        punkte = {"links": (0, h / 2), "rechts": (w, h / 2), "oben": (w / 2, 0), "unten": (w / 2, h),
                  "oben-links": (0, 0), "oben-rechts": (w, 0), "unten-links": (0, h), "unten-rechts": (w, h)}
        dunkel = punkte[f["licht_richtung"]]
        hell = (w - dunkel[0], h - dunkel[1])
        farbe = [1 - f["farbstich"] * x for x in f["farbton"]]
        farbe = [x / max(farbe) for x in farbe]
        e = f["belichtung"]
        c_hell = [int(255 * e * x) for x in farbe]
        c_dunkel = [int(255 * e * f["licht"] * x) for x in farbe]
        licht = ["(", "-size", f"{w // 8}x{h // 8}", "xc:white", "-sparse-color", "Barycentric",
                 f"{hell[0] / 8:.0f},{hell[1] / 8:.0f} {rgb(c_hell)} {dunkel[0] / 8:.0f},{dunkel[1] / 8:.0f} {rgb(c_dunkel)}",
                 "-resize", f"{w}x{h}!", ")", "-compose", "multiply", "-composite"]
        schatten = []
        if f["schatten"]:
            # A soft shadow, as of the phone or a hand, over one corner of the page.
            sx, sy = punkte[f["schatten_seite"]]
            poly = f"{sx:.0f},{sy:.0f} {abs(sx - w * 0.75):.0f},{sy:.0f} {sx:.0f},{abs(sy - h * 0.7):.0f}"
            g = int(255 * f["schatten_tiefe"])
            poly = " ".join(f"{float(v) / 8:.0f}" for v in poly.replace(",", " ").split())
            poly = " ".join(",".join(poly.split()[i:i + 2]) for i in range(0, 6, 2))
            schatten = ["(", "-size", f"{w // 8}x{h // 8}", "xc:white", "-fill", rgb([g, g, g]), "-draw",
                        f"polygon {poly}", "-blur", f"0x{max(w, h) // 480 + 1}", "-resize", f"{w}x{h}!", ")",
                        "-compose", "multiply", "-composite"]
        magick(szene, *licht, *schatten, "-compose", "over",
               "-blur", f"0x{f['unschaerfe']:.2f}", "-seed", f["seed"], "-attenuate", f"{f['rauschen']:.2f}",
               "+noise", "Gaussian", "-density", "72", "-units", "PixelsPerInch", "-quality", round(f["jpeg"]),
               ziel / (f["name"] + ".jpg"))
    (ziel / (f["name"] + ".txt")).write_text(text + "\n", encoding="utf-8")


MERKMALE = ["text", "schrift", "punkt", "spalten", "voll", "umgebung", "winkel", "keil", "licht", "belichtung",
            "farbstich", "rauschen", "unschaerfe", "jpeg", "schatten"]


def beschreibung(f):
    werte = []
    for k in MERKMALE:
        v = f[k]
        if k == "winkel":
            v = f["vorzeichen"] * v
        werte.append(f"{v:.2f}" if isinstance(v, float) else str(v))
    return werte


def erzeugen(args):
    ziel = Path(args.ziel)
    ziel.mkdir(parents=True, exist_ok=True)
    fotos = plan(args.seed, args.anzahl)
    umgebung = dict(os.environ, MAGICK_THREAD_LIMIT="1")
    os.environ.update(umgebung)
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        list(pool.map(lambda f: zeichnen(f, ziel), fotos))
    with open(ziel / "korpus.tsv", "w", encoding="utf-8") as aus:
        aus.write("\t".join(["name", *MERKMALE]) + "\n")
        for f in fotos:
            aus.write("\t".join([f["name"], *beschreibung(f)]) + "\n")


def perzentil(werte, q):
    s = sorted(werte)
    pos = (len(s) - 1) * q
    i = int(pos)
    return s[i] if i + 1 >= len(s) else s[i] + (s[i + 1] - s[i]) * (pos - i)


def pruefen(args):
    ziel = Path(args.ziel)
    zeilen = (ziel / "korpus.tsv").read_text(encoding="utf-8").splitlines()
    kopf = zeilen[0].split("\t")
    fotos = [dict(zip(kopf, z.split("\t"))) for z in zeilen[1:]]
    umgebung = dict(os.environ, OMP_THREAD_LIMIT="1")

    def lauf(f):
        bild = ziel / (f["name"] + ".jpg")
        with tempfile.TemporaryDirectory() as tmp:
            beginn = time.monotonic()
            r = subprocess.run([args.mw_ocr, bild, Path(tmp) / "v.jpg"], capture_output=True, env=umgebung)
            dauer = time.monotonic() - beginn
            if r.returncode != 0:
                return 1.0, dauer, r.stderr.decode(errors="replace").strip()
            ergebnis = Path(tmp) / "e.json"
            ergebnis.write_bytes(r.stdout)
            cer = subprocess.run([args.fehlerrate, ziel / (f["name"] + ".txt"), ergebnis, "--json"], check=True,
                                 capture_output=True, text=True).stdout.strip()
            sicherheit = json.loads(r.stdout)["sicherheit"]
            return float(cer), dauer, f"{sicherheit:.2f}"

    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        ergebnisse = list(pool.map(lauf, fotos))
    spalten = ["name", "CER", "s", "sich"] + kopf[1:]
    print("\t".join(spalten))
    for f, (cer, dauer, notiz) in zip(fotos, ergebnisse):
        print("\t".join([f["name"], f"{cer:.4f}", f"{dauer:.1f}", notiz] + [f[k] for k in kopf[1:]]))
    cers = [e[0] for e in ergebnisse]
    median, p90, schlechteste = statistics.median(cers), perzentil(cers, 0.9), max(cers)
    print(f"{len(cers)} Fotos: Median {median:.4f}, 90. Perzentil {p90:.4f}, höchstens {schlechteste:.4f}; "
          f"Zeit Median {statistics.median(e[1] for e in ergebnisse):.1f} s")
    gut = median <= args.median and p90 <= args.p90 and schlechteste <= args.hoechstens
    if not gut:
        print(f"Über den Grenzen: Median {args.median}, 90. Perzentil {args.p90}, höchstens {args.hoechstens}")
    return 0 if gut else 1


def stempel(args):
    h = hashlib.sha256(f"{args.seed} {args.anzahl}".encode())
    for p in [Path(__file__), *sorted(HIER.glob("seite-*.txt"))]:
        h.update(p.read_bytes())
    return h.hexdigest()


def bereit(args):
    """Makes the corpus unless the folder holds it already for this seed and generator."""
    ziel = Path(args.ziel)
    marke = ziel / "stempel"
    if not marke.exists() or marke.read_text() != stempel(args):
        if ziel.exists():
            shutil.rmtree(ziel)
        erzeugen(args)
        marke.write_text(stempel(args))
    return 0


def test(args):
    bereit(args)
    return pruefen(args)


def main():
    ap = argparse.ArgumentParser()
    unter = ap.add_subparsers(dest="befehl", required=True)
    for name in ["erzeugen", "bereit"]:
        e = unter.add_parser(name)
        e.add_argument("ziel")
        e.add_argument("--seed", type=int, default=31)
        e.add_argument("--anzahl", type=int, default=40)
        e.add_argument("-j", type=int, default=3)
    p = unter.add_parser("pruefen")
    p.add_argument("ziel")
    p.add_argument("mw_ocr")
    p.add_argument("fehlerrate")
    p.add_argument("-j", type=int, default=3)
    p.add_argument("--median", type=float, default=0.02)
    p.add_argument("--p90", type=float, default=0.05)
    p.add_argument("--hoechstens", type=float, default=0.15)
    t = unter.add_parser("test", help="erzeugen (once per seed and generator), then pruefen")
    t.add_argument("ziel")
    t.add_argument("mw_ocr")
    t.add_argument("fehlerrate")
    t.add_argument("--seed", type=int, default=31)
    t.add_argument("--anzahl", type=int, default=40)
    t.add_argument("-j", type=int, default=3)
    t.add_argument("--median", type=float, default=0.02)
    t.add_argument("--p90", type=float, default=0.05)
    t.add_argument("--hoechstens", type=float, default=0.15)
    args = ap.parse_args()
    sys.exit({"erzeugen": erzeugen, "bereit": bereit, "pruefen": pruefen, "test": test}[args.befehl](args))


if __name__ == "__main__":
    main()
