"""How each photo of a seed is made: the page's layout and the photo's faults.

Each photo has one main fault (LAGEN, in turns: photos 1–12, 13–24, … hold each once) and mild
amounts of the others. Chapters, fonts and surrounds take turns the same way. The first K photos
are the same whatever the count.
"""
import random

import satz

LAGEN = ["sauber", "schief", "trapez", "woelbung", "daemmrig", "blitz", "daumen", "verwackelt", "grob",
         "jpeg", "dunkle_ecke", "seitenlicht"]
RICHTUNGEN = ["oben", "unten", "links", "rechts", "oben-links", "oben-rechts", "unten-links", "unten-rechts"]
ECKEN = ["oben-links", "oben-rechts", "unten-rechts", "unten-links"]


def reihe(rng, n, wahl):
    """n values in rounds of each choice once, shuffled: each round of len(wahl) photos holds each
    choice once."""
    werte = []
    while len(werte) < n:
        runde = list(wahl)
        rng.shuffle(runde)
        werte += runde
    return werte[:n]


def vz(r, von, bis):
    """A magnitude in [von, bis] with a random sign."""
    return r.choice([-1, 1]) * r.uniform(von, bis)


def plan(seed, n):
    rng = random.Random(seed)
    # The turns are drawn for at least 32 photos, so that a shorter corpus (the test's) is the start
    # of the full one.
    m = max(n, 32)
    spalten = {
        "lage": reihe(rng, m, LAGEN),
        "thema": reihe(rng, m, satz.themen()),
        "schrift": reihe(rng, m, satz.GRUNDSCHRIFTEN),
        "titelschrift": reihe(rng, m, satz.TITELSCHRIFTEN),
        "umgebung": reihe(rng, m, ["holz", "dunkel", "stoff", "heft", "hell"]),
    }
    fotos = []
    for i in range(n):
        r = random.Random(seed * 1000 + i)
        p = {k: v[i] for k, v in spalten.items()}
        p.update(name=f"foto-{i + 1:02d}", seed=seed * 1000 + i)
        # The page.
        p.update(
            punkt=r.uniform(10, 13), farbe=r.randrange(len(satz.FARBEN)), seitenzahl=r.randint(8, 220),
            spalten=2 if r.random() < 0.8 else 1, kasten_ort=r.choice(["spalte", "voll"]),
            tabelle_ort=r.choice(["spalte", "voll"]), info=r.random() < 0.7, bild=r.random() < 0.6,
            aufgaben_spalten=r.random() < 0.5,
            aufgaben_titel=r.choice(["Aufgaben", "Aufgaben", "Üben und Anwenden", "Teste dich", "Arbeitsaufträge"]),
            frage_titel=r.choice(["Nachgedacht:", "Zum Weiterdenken:", "Diskutiert:", "Frage:"]),
            einleitung_fett=r.random() < 0.5, zeilenabstand=r.uniform(1.3, 1.5),
            ausrichtung=r.choice(["left", "justify"]), rand_oben=r.randint(80, 120),
            rand_innen=r.randint(110, 150), rand_aussen=r.randint(90, 130), spaltenabstand=r.randint(40, 70),
            zeilenbreite=r.randint(820, 980), titelgroesse=r.uniform(1.7, 2.3), ecken=r.choice([0, 0, 6, 12]))
        # The photo: mild amounts of every fault ...
        p.update(
            aufloesung=r.choice([2048, 2592, 3264, 4000]), quer=r.random() < 0.2, fuellung=r.uniform(0.72, 0.92),
            versatz=[r.uniform(-1, 1), r.uniform(-1, 1)], kippen=r.uniform(-2.5, 2.5), nicken=r.uniform(-8, 8),
            gieren=r.uniform(-8, 8), woelbung=r.uniform(0, 0.025),
            woelb_seite=r.choice(["links", "rechts", "oben", "unten"]),
            vignette=r.uniform(0.78, 1.0), abfall=r.uniform(0.75, 1.0), abfall_richtung=r.choice(RICHTUNGEN),
            belichtung=r.uniform(0.85, 1.0), blitz=0.0, blitz_ort=[r.uniform(0.3, 0.7), r.uniform(0.3, 0.7)],
            blitz_weite=r.uniform(0.12, 0.25), daumen="", wackeln=r.uniform(0, 0.025), wackel_winkel=r.uniform(0, 180),
            unschaerfe=r.uniform(0, 0.8), rauschen=r.uniform(1, 4), jpeg=r.uniform(70, 92), dunkle_ecke="",
            eckabstand=r.uniform(5, 20), ecke_licht=r.uniform(0.02, 0.08), ecke_weite=r.uniform(0.12, 0.2),
            farbstich=[r.uniform(0.92, 1.0), r.uniform(0.92, 1.0), r.uniform(0.88, 1.0)],
            papier=[r.randint(236, 255), r.randint(232, 252), r.randint(222, 246)])
        # ... and one strong one.
        lage = p["lage"]
        if lage == "sauber":
            p.update(kippen=r.uniform(-1.5, 1.5), nicken=r.uniform(-3, 3), gieren=r.uniform(-3, 3),
                     vignette=r.uniform(0.7, 0.9), abfall=r.uniform(0.9, 1.0), wackeln=0, unschaerfe=0,
                     jpeg=r.uniform(85, 95), woelbung=0)
        elif lage == "schief":
            p["kippen"] = vz(r, 4, 15)
        elif lage == "trapez":
            p.update(nicken=vz(r, 15, 30), gieren=vz(r, 5, 20))
        elif lage == "woelbung":
            p.update(woelbung=r.uniform(0.04, 0.09), nicken=vz(r, 5, 15))
        elif lage == "daemmrig":
            p.update(belichtung=r.uniform(0.3, 0.45), abfall=r.uniform(0.35, 0.55), abfall_richtung="oben",
                     kippen=vz(r, 4, 6), rauschen=r.uniform(3, 6))
        elif lage == "blitz":
            p.update(blitz=r.uniform(0.5, 0.85))
        elif lage == "daumen":
            p["daumen"] = r.choice(["links", "rechts", "unten", "ecke-links", "ecke-rechts"])
        elif lage == "verwackelt":
            p["wackeln"] = r.uniform(0.08, 0.16)
        elif lage == "grob":
            p.update(aufloesung=r.choice([1280, 1440, 1600]), fuellung=r.uniform(0.86, 0.95), jpeg=r.uniform(60, 80))
        elif lage == "jpeg":
            p["jpeg"] = r.uniform(12, 30)
        elif lage == "dunkle_ecke":
            p.update(dunkle_ecke=r.choice(ECKEN), fuellung=r.uniform(0.9, 0.97),
                     umgebung=r.choice(["dunkel", "holz"]))
        elif lage == "seitenlicht":
            p.update(abfall=r.uniform(0.25, 0.45), abfall_richtung=r.choice(RICHTUNGEN[:4]),
                     vignette=r.uniform(0.55, 0.75))
        fotos.append(p)
    return fotos


MERKMALE = ["lage", "thema", "schrift", "punkt", "spalten", "aufloesung", "kippen", "nicken", "gieren",
            "woelbung", "vignette", "abfall", "abfall_richtung", "belichtung", "blitz", "daumen", "wackeln",
            "unschaerfe", "rauschen", "jpeg", "dunkle_ecke", "umgebung"]


def beschreibung(p):
    return [f"{p[k]:.2f}" if isinstance(p[k], float) else (str(p[k]) or "-") for k in MERKMALE]
