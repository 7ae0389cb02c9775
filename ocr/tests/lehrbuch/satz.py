"""Typesets one school-book page as HTML and has headless chromium draw it.

The page is A4 at 150 CSS pixels per inch (1240 x 1754), drawn at a device scale of 2. A script in
the page drops optional blocks from the end until everything fits, then writes the page's text in
reading order (the DOM order: header, title, the columns one after the other, full-width blocks
where they stand, footnotes last) and the rectangle that holds all text into a hidden element,
which chromium's --dump-dom hands back together with the screenshot.
"""
import html
import json
import os
import re
import subprocess
import tempfile
from pathlib import Path

HIER = Path(__file__).resolve().parent
BREITE, HOEHE, MASSSTAB = 1240, 1754, 2

# Families and the Debian package that brings each (scripts/einrichten.sh installs them for the tests).
SCHRIFTEN = {
    "Noto Serif": "fonts-noto-core", "Noto Sans": "fonts-noto-core", "Open Sans": "fonts-open-sans",
    "Lato": "fonts-lato", "Linux Libertine O": "fonts-linuxlibertine", "Andika": "fonts-sil-andika",
    "Carlito": "fonts-crosextra-carlito", "TeX Gyre Schola": "fonts-texgyre",
    "TeX Gyre Heros": "fonts-texgyre", "Liberation Serif": "fonts-liberation2",
    "DejaVu Sans": "fonts-dejavu-core",
}
GRUNDSCHRIFTEN = ["Noto Serif", "Noto Sans", "Open Sans", "Lato", "Linux Libertine O", "Andika",
                  "Carlito", "TeX Gyre Schola", "Liberation Serif", "DejaVu Sans"]
TITELSCHRIFTEN = ["Noto Sans", "Open Sans", "Lato", "TeX Gyre Heros", "Carlito", "DejaVu Sans"]
# Theme colours of the chapters: (strong, light tint for boxes).
FARBEN = [("#1f5fa8", "#e3eef9"), ("#2e7d32", "#e6f2e2"), ("#c2571a", "#fbeadc"), ("#8e244d", "#f6e4ec"),
          ("#5b3f99", "#ece6f6"), ("#00796b", "#dff1ee"), ("#b8860b", "#faf1d6")]


def lesen(pfad):
    """One chapter file: a line per block, the first word says which."""
    t = {"absaetze": [], "kaesten": [], "infos": [], "aufgaben": [], "fussnoten": [], "tabelle": []}
    for zeile in pfad.read_text(encoding="utf-8").splitlines():
        if not zeile.strip():
            continue
        art, _, rest = zeile.partition(" ")
        if art in ("fach", "kapitel", "titel", "einleitung", "frage"):
            t[art] = rest
        elif art in ("absatz", "zwischen"):
            t["absaetze"].append((art, rest))
        elif art == "kasten":
            t["kaesten"].append(rest)
        elif art == "info":
            t["infos"].append(rest.split(" | ", 1))
        elif art in ("tabelle", "zeile"):
            t["tabelle"].append(rest.split(" | "))
        elif art == "aufgabe":
            t["aufgaben"].append(rest)
        elif art == "fussnote":
            t["fussnoten"].append(rest)
        else:
            raise ValueError(f"{pfad.name}: unbekannte Zeile {zeile!r}")
    return t


def themen():
    return sorted(p.stem for p in (HIER / "texte").glob("*.txt"))


def fehlende_schriften():
    """Families of the list that fontconfig does not know: chromium would quietly use another one."""
    da = subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True, check=True).stdout
    namen = {n.strip() for z in da.splitlines() for n in z.split(",")}
    return sorted({f"{s} ({p})" for s, p in SCHRIFTEN.items() if s not in namen})


def _fliess(text):
    """Inline text: escaped, ^n as a footnote mark."""
    return re.sub(r"\^(\d)", r'<sup>\1</sup>', html.escape(text, quote=False))


def _bild(rng, farbe):
    """An illustration without text: a few soft shapes in colour, as a drawing or a photo."""
    schichten = []
    for _ in range(rng.randint(2, 4)):
        x, y, r = rng.randint(5, 95), rng.randint(5, 95), rng.randint(15, 45)
        c = "#%02x%02x%02x" % tuple(rng.randint(60, 230) for _ in range(3))
        schichten.append(f"radial-gradient(circle at {x}% {y}%, {c} 0, {c} {r}%, transparent {r + 12}%)")
    unten = "#%02x%02x%02x" % tuple(rng.randint(90, 200) for _ in range(3))
    schichten.append(f"linear-gradient({rng.randint(0, 180)}deg, {farbe[1]}, {unten})")
    return ", ".join(schichten)


def seite_html(p):
    """The page of plan entry p (see lehrbuch.plan) as an HTML document."""
    import random
    rng = random.Random(p["seed"])
    t = lesen(HIER / "texte" / (p["thema"] + ".txt"))
    farbe = FARBEN[p["farbe"]]
    pt = p["punkt"] * 150 / 72
    fussnoten = iter(t["fussnoten"])
    kap_nr, _, kap_name = t["kapitel"].partition(" ")
    seitenzahl = p["seitenzahl"]
    kopf = [f"<span>Kapitel {kap_nr}</span><span>{html.escape(kap_name)}</span>"]
    nummer = f'<span class="nr">{seitenzahl}</span>'
    kopf = nummer + "".join(kopf) if seitenzahl % 2 == 0 else "".join(kopf) + nummer

    teile = [f'<div class="kopf">{kopf}</div>', f"<h1>{html.escape(t['titel'])}</h1>",
             f'<p class="einleitung">{_fliess(t["einleitung"])}</p>']
    # Body: subheadings and paragraphs; optional ones (marked) may be dropped to make the page fit.
    koerper = []
    abbildung = 0
    for i, (art, text) in enumerate(t["absaetze"]):
        kuerzbar = ' data-kuerzbar="1"' if i >= 3 else ""
        if art == "zwischen":
            koerper.append(f"<h2{kuerzbar}>{html.escape(text)}</h2>")
            if p["bild"] and abbildung == 0 and i > 0:
                abbildung += 1
                hoehe = rng.randint(240, 460)
                koerper.append(f'<figure{kuerzbar}><div class="bild" style="height:{hoehe}px;background:'
                               f'{_bild(rng, farbe)}"></div><figcaption>Abb. {abbildung} '
                               f'{html.escape(text)}</figcaption></figure>')
        else:
            koerper.append(f"<p{kuerzbar}>{_fliess(text)}</p>")
    kaesten = []
    for k in t["kaesten"][:1]:
        titel, _, rest = k.partition(": ")
        kaesten.append(f'<div class="kasten"><b>{html.escape(titel)}:</b> {_fliess(rest)}</div>')
    if p["info"]:
        for titel, text in t["infos"][:1]:
            kaesten.append(f'<div class="info"><div class="infotitel">{html.escape(titel)}</div>'
                           f'{_fliess(text)}</div>')
    tabelle = ""
    if t["tabelle"]:
        kopfzeile, *zeilen = t["tabelle"]
        tabelle = ('<table><tr>' + "".join(f"<th>{html.escape(c)}</th>" for c in kopfzeile) + "</tr>"
                   + "".join("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in z) + "</tr>" for z in zeilen)
                   + "</table>")
    if p["kasten_ort"] == "spalte":
        koerper[len(koerper) // 2 + 1:len(koerper) // 2 + 1] = kaesten
        kaesten = []
    # Only a narrow table goes into a column; a wide one would have to wrap its cells.
    schmal = t["tabelle"] and len(t["tabelle"][0]) <= 3 and max(len(" ".join(z)) for z in t["tabelle"]) <= 30
    if tabelle and p["tabelle_ort"] == "spalte" and schmal:
        koerper.append(tabelle)
        tabelle = ""
    klasse = "spalten" if p["spalten"] == 2 else "eine"
    teile.append(f'<div class="{klasse}">{"".join(koerper)}</div>')
    teile += kaesten
    if tabelle:
        teile.append(f'<div class="tabelle">{tabelle}</div>')
    kuerzbar = ' data-kuerzbar="1"'
    aufgaben = "".join(
        f'<p class="aufgabe"{kuerzbar if i >= 2 else ""}><span class="anr">{i + 1}</span> {_fliess(a)}</p>'
        for i, a in enumerate(t["aufgaben"]))
    a_klasse = "spalten" if p["aufgaben_spalten"] else "eine"
    teile.append(f'<div class="aufgaben"><h3>{p["aufgaben_titel"]}</h3><div class="{a_klasse}">{aufgaben}</div></div>')
    teile.append(f'<p class="frage"><b>{p["frage_titel"]}</b> {_fliess(t["frage"])}</p>')
    fuss = "".join(f'<p data-fn="{i + 1}"><sup>{i + 1}</sup> {_fliess(f)}</p>'
                   for i, f in enumerate(fussnoten))
    if fuss:
        teile.append(f'<div class="fuss">{fuss}</div>')

    stil = f"""
      html {{ font-size: {pt:.2f}px; }}
      html, body {{ margin: 0; background: #fff; }}
      .seite {{ width: {BREITE}px; height: {HOEHE}px; box-sizing: border-box; overflow: hidden;
        padding: {p['rand_oben']}px {p['rand_aussen']}px 90px {p['rand_innen']}px;
        display: flex; flex-direction: column; font-family: '{p['schrift']}'; font-size: 1rem;
        line-height: {p['zeilenabstand']:.2f}; color: #1d1d1b; text-align: {p['ausrichtung']};
        hyphens: manual; font-kerning: normal; }}
      .kopf {{ display: flex; gap: 1.5em; font-family: '{p['titelschrift']}';
        font-size: 0.85rem; color: {farbe[0]}; border-bottom: 2px solid {farbe[0]};
        padding-bottom: 6px; margin-bottom: 1.4rem; }}
      .kopf .nr:last-child {{ margin-left: auto; }}
      .kopf .nr {{ font-weight: 700; }}
      h1, h2, h3 {{ font-family: '{p['titelschrift']}'; color: {farbe[0]}; line-height: 1.2; text-align: left; }}
      h1 {{ font-size: {p['titelgroesse']:.3f}rem; margin: 0 0 0.6rem; }}
      h2 {{ font-size: 1.15rem; margin: 0.6rem 0 0.3rem; break-after: avoid; }}
      h3 {{ font-size: 1.1rem; margin: 0 0 0.4rem; }}
      p {{ margin: 0 0 0.5rem; }}
      .einleitung {{ font-weight: {600 if p['einleitung_fett'] else 400};
        font-style: {'normal' if p['einleitung_fett'] else 'italic'}; margin-bottom: 1rem; }}
      .spalten {{ column-count: 2; column-gap: {p['spaltenabstand']}px; }}
      .eine {{ max-width: {p['zeilenbreite']}px; }}
      .kasten, .info {{ background: {farbe[1]}; padding: 0.6rem 0.8rem;
        margin: 0.4rem 0 0.8rem; break-inside: avoid; border-radius: {p['ecken']}px; }}
      .kasten {{ border-left: 6px solid {farbe[0]}; }}
      .kasten b {{ color: {farbe[0]}; }}
      .info {{ border: 2px solid {farbe[0]}; background: #fff; }}
      .infotitel {{ font-family: '{p['titelschrift']}'; font-weight: 700; color: {farbe[0]}; }}
      figure {{ margin: 0.4rem 0 0.8rem; break-inside: avoid; }}
      .bild {{ border-radius: 4px; }}
      figcaption {{ font-size: 0.85rem; margin-top: 4px; text-align: left; }}
      table {{ border-collapse: collapse; margin: 0.4rem 0 0.8rem; break-inside: avoid;
        text-align: left; }}
      th {{ background: {farbe[1]}; color: {farbe[0]}; font-family: '{p['titelschrift']}'; }}
      th, td {{ padding: 3px 0.6rem; border-bottom: 1px solid {farbe[0]}; white-space: nowrap; }}
      .aufgaben {{ margin-top: 0.6rem; border-top: 2px solid {farbe[1]}; padding-top: 0.4rem; }}
      .anr {{ font-family: '{p['titelschrift']}'; font-weight: 700; color: {farbe[0]}; margin-right: 0.3em; }}
      .frage {{ margin-top: 0.6rem; }}
      .frage b {{ color: {farbe[0]}; }}
      .fuss {{ margin-top: auto; padding-top: 6px; border-top: 1px solid #888; font-size: 0.78rem;
        line-height: 1.3; max-width: 55%; }}
      .fuss p {{ margin: 0 0 2px; }}
      sup {{ font-size: 0.65em; line-height: 0; }}
    """
    skript = """
      const seite = document.querySelector('.seite');
      const kuerzbar = [...seite.querySelectorAll('[data-kuerzbar]')];
      const ueber = () => seite.scrollHeight > seite.clientHeight + 1;
      while (ueber() && kuerzbar.length) kuerzbar.pop().remove();
      // A subheading whose text went goes too.
      for (const h of seite.querySelectorAll('h2')) if (!h.nextElementSibling) h.remove();
      // Still too long: smaller type, as a publisher would set it.
      let grad = parseFloat(getComputedStyle(document.documentElement).fontSize);
      while (ueber() && grad > 12) document.documentElement.style.fontSize = (grad *= 0.96) + 'px';
      // A footnote whose mark went with a dropped paragraph goes too.
      const marken = new Set([...seite.querySelectorAll('sup')].filter(s => !s.closest('.fuss'))
        .map(s => s.textContent));
      for (const f of seite.querySelectorAll('.fuss p')) if (!marken.has(f.dataset.fn)) f.remove();
      for (const f of seite.querySelectorAll('.fuss')) if (!f.children.length) f.remove();
      // Nothing may stick out of the type area (it would be cut off but still be in the text).
      const innen = seite.getBoundingClientRect(), stil = getComputedStyle(seite);
      const rechts = innen.right - parseFloat(stil.paddingRight);
      let heraus = [...seite.querySelectorAll('p, h1, h2, h3, table, .kasten, .info, figure')]
        .some(e => e.getBoundingClientRect().right > rechts + 1);
      let l = 1e9, o = 1e9, r = 0, u = 0;
      for (const e of seite.querySelectorAll('p, h1, h2, h3, .kopf, table, .kasten, .info, figure')) {
        const b = e.getBoundingClientRect();
        if (b.width === 0) continue;
        l = Math.min(l, b.left); o = Math.min(o, b.top); r = Math.max(r, b.right); u = Math.max(u, b.bottom);
      }
      document.getElementById('wahrheit').textContent = JSON.stringify({
        text: seite.innerText, rahmen: [l, o, r, u], passt: !ueber() && !heraus});
    """
    return (f'<!doctype html><html lang="de"><head><meta charset="utf-8"><style>{stil}</style></head>'
            f'<body><div class="seite">{"".join(teile)}</div><pre id="wahrheit" style="display:none"></pre>'
            f"<script>{skript}</script></body></html>")


CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--no-first-run", "--disable-sync", "--hide-scrollbars",
            "--disable-extensions", "--mute-audio", "--font-render-hinting=none"]


def setzen(p, png):
    """Draws the page of plan entry p into png; returns (text in reading order, text rectangle in
    the picture's pixels as [left, top, right, bottom])."""
    with tempfile.TemporaryDirectory() as tmp:
        seite = Path(tmp) / "seite.html"
        seite.write_text(seite_html(p), encoding="utf-8")
        umgebung = dict(os.environ, HOME=tmp)
        r = subprocess.run(CHROMIUM + [f"--user-data-dir={tmp}/profil", f"--window-size={BREITE},{HOEHE}",
                                       f"--force-device-scale-factor={MASSSTAB}", f"--screenshot={png}",
                                       "--dump-dom", seite.as_uri()],
                           capture_output=True, text=True, env=umgebung, timeout=300)
        m = re.search(r'<pre id="wahrheit"[^>]*>(.*?)</pre>', r.stdout, re.S)
        if r.returncode != 0 or not m or not Path(png).exists():
            raise RuntimeError(f"chromium: {r.returncode} {r.stderr[-2000:]}")
        ergebnis = json.loads(html.unescape(m.group(1)))
    if not ergebnis["passt"]:
        raise RuntimeError(f"{p['name']}: die Seite läuft über, oder etwas ragt aus dem Satzspiegel")
    return ergebnis["text"], [v * MASSSTAB for v in ergebnis["rahmen"]]
