"""Photographs a drawn page: a camera model and the faults of a phone photo, from a seed.

The page lies on a desk, maybe curled towards one edge; a pinhole camera sees it turned (tilt),
pitched and yawed (keystone). Every photo pixel is traced back onto the page surface (Newton steps on
the curled surface), the page drawn into the photo by PIL's mesh transform and laid on the desk.
Then a thumb on the margin, the light (exposure, fall-off to a side, vignetting, a corner sinking
into the dark, colour cast), a flash's bright spot, motion blur, defocus, sensor noise, and JPEG.
"""
import math

import numpy as np
from PIL import Image, ImageFilter

GITTER = 16  # mesh cell of the page transform in photo pixels


def drehung(kippen, nicken, gieren):
    """Rotation of the page seen from the camera: turn in the picture plane, then pitch and yaw."""
    a, b, c = (math.radians(w) for w in (kippen, nicken, gieren))
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    ry = np.array([[math.cos(c), 0, math.sin(c)], [0, 1, 0], [-math.sin(c), 0, math.cos(c)]])
    return rz @ rx @ ry


class Kamera:
    """Page pixels (u, v from the page's centre) to photo pixels and back."""

    def __init__(self, p, breite, hoehe, w, h):
        self.W, self.H = breite, hoehe
        self.R = drehung(p["kippen"], p["nicken"], p["gieren"])
        self.D = 1.6 * max(breite, hoehe)
        # The curl lifts the page towards the camera near one edge: height grows with the square of
        # the distance into the curled strip (a third of the page).
        self.seite = p["woelb_seite"]
        self.A = p["woelbung"] * breite
        self.f, self.cx, self.cy = 1.0, 0.0, 0.0
        ecken = self._ecken_fern()
        x, y = self.hin(ecken[:, 0], ecken[:, 1])
        bw, bh = x.max() - x.min(), y.max() - y.min()
        self.f = p["fuellung"] * min(w / bw, h / bh)
        x, y = self.hin(ecken[:, 0], ecken[:, 1])
        frei_x, frei_y = w - (x.max() - x.min()), h - (y.max() - y.min())
        self.cx = w / 2 - (x.max() + x.min()) / 2 + p["versatz"][0] * frei_x * 0.4
        self.cy = h / 2 - (y.max() + y.min()) / 2 + p["versatz"][1] * frei_y * 0.4
        if p["dunkle_ecke"]:
            # Move the page towards the darkened corner until its outline lies a few pixels from
            # the photo's two edges there; shrink it while it would reach beyond the others.
            links, oben = "links" in p["dunkle_ecke"], "oben" in p["dunkle_ecke"]
            for _ in range(40):
                x, y = self.hin(ecken[:, 0], ecken[:, 1])
                self.cx += p["eckabstand"] - x.min() if links else w - p["eckabstand"] - x.max()
                self.cy += p["eckabstand"] - y.min() if oben else h - p["eckabstand"] - y.max()
                x, y = self.hin(ecken[:, 0], ecken[:, 1])
                if x.min() >= 0 and y.min() >= 0 and x.max() <= w and y.max() <= h:
                    break
                self.f *= 0.98

    def _ecken_fern(self):
        u = np.linspace(-self.W / 2, self.W / 2, 9)
        v = np.linspace(-self.H / 2, self.H / 2, 9)
        rand = [(a, -self.H / 2) for a in u[1:-1]] + [(a, self.H / 2) for a in u[1:-1]]
        rand += [(-self.W / 2, b) for b in v[1:-1]] + [(self.W / 2, b) for b in v[1:-1]]
        ecken = [(-self.W / 2, -self.H / 2), (self.W / 2, -self.H / 2), (self.W / 2, self.H / 2),
                 (-self.W / 2, self.H / 2)]
        return np.array(ecken + rand)

    def hoehe(self, u, v):
        """Height of the page surface towards the camera, and its slopes along u and v."""
        if self.seite in ("links", "rechts"):
            s, halb, x = (1 if self.seite == "rechts" else -1), self.W / 2, u
        else:
            s, halb, x = (1 if self.seite == "unten" else -1), self.H / 2, v
        beginn = halb / 3
        d = np.clip((s * x - beginn) / (halb - beginn), 0, None)
        z = self.A * d * d
        dz = 2 * self.A * d / (halb - beginn) * s
        null = np.zeros_like(z)
        return (z, dz, null) if self.seite in ("links", "rechts") else (z, null, dz)

    def hin(self, u, v):
        z = self.hoehe(u, v)[0]
        P = np.stack([u, v, -z])
        X = self.R @ P
        X[2] += self.D
        return self.cx + self.f * X[0] / X[2], self.cy + self.f * X[1] / X[2]

    def zurueck(self, x, y):
        """Photo pixels to page coordinates, on the curled surface."""
        r = np.stack([(x - self.cx) / self.f, (y - self.cy) / self.f, np.ones_like(x)])
        a = self.R.T @ r.reshape(3, -1)
        b = self.R.T @ np.array([0, 0, self.D])
        t = b[2] / a[2]
        for _ in range(8):
            u, v = t * a[0] - b[0], t * a[1] - b[1]
            z, zu, zv = self.hoehe(u, v)
            # On the surface the page's z is -height: F(t) = t a_z - b_z + z(u(t), v(t)).
            t = t - (t * a[2] - b[2] + z) / (a[2] + zu * a[0] + zv * a[1])
        u, v = t * a[0] - b[0], t * a[1] - b[1]
        return u.reshape(x.shape), v.reshape(x.shape)


def rauschfeld(rng, w, h, zelle):
    """Smooth noise in [0, 1] with features of about zelle pixels."""
    klein = rng.random((h // zelle + 3, w // zelle + 3)).astype(np.float32)
    bild = Image.fromarray((klein * 255).astype(np.uint8)).resize((w + 3 * zelle, h + 3 * zelle), Image.BICUBIC)
    return np.asarray(bild, dtype=np.float32)[zelle:zelle + h, zelle:zelle + w] / 255


def tisch(rng, art, w, h):
    """The surround: a wooden desk, a dark table, a cloth, squared exercise paper or a light table."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    grob = rauschfeld(rng, w, h, max(8, min(w, h) // 6))
    fein = rauschfeld(rng, w, h, 4)
    if art == "holz":
        farbe = np.array([rng.uniform(120, 170), rng.uniform(80, 110), rng.uniform(45, 70)], np.float32)
        winkel = rng.uniform(0, math.pi)
        faser = np.sin((x * math.cos(winkel) + y * math.sin(winkel)) / rng.uniform(6, 14) + 6 * grob)
        hell = 0.8 + 0.12 * faser + 0.15 * grob
    elif art == "dunkel":
        farbe = np.full(3, rng.uniform(35, 70), np.float32) * np.array([1, 0.97, 0.93], np.float32)
        hell = 0.75 + 0.4 * grob + 0.1 * fein
    elif art == "stoff":
        farbe = np.array([rng.uniform(40, 200) for _ in range(3)], np.float32)
        teilung = rng.uniform(3, 7)
        hell = 0.8 + 0.1 * np.sin(x / teilung) * np.sin(y / teilung) + 0.15 * grob
    elif art == "heft":
        farbe = np.array([238, 238, 232], np.float32)
        kaestchen = max(12, int(min(w, h) / rng.uniform(35, 60)))
        linie = ((x % kaestchen) < 1.5) | ((y % kaestchen) < 1.5)
        hell = np.ones_like(x) * (0.97 + 0.03 * grob)
        hell = np.repeat(hell[..., None], 3, axis=2)
        hell[linie] *= np.array([0.72, 0.8, 0.95], np.float32)
        return np.clip(farbe * hell, 0, 255)
    else:  # "hell": a light laminate table, hardly darker than the paper
        farbe = np.array([rng.uniform(205, 230), rng.uniform(200, 225), rng.uniform(190, 215)], np.float32)
        hell = 0.95 + 0.05 * grob
    return np.clip(farbe[None, None, :] * hell[..., None], 0, 255)


def kapsel(w, h, a, b, radius):
    """Distance of every pixel to the segment a-b, less the radius (negative inside)."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    ab = np.array(b, np.float32) - np.array(a, np.float32)
    t = np.clip(((x - a[0]) * ab[0] + (y - a[1]) * ab[1]) / max(float(ab @ ab), 1e-6), 0, 1)
    return np.hypot(x - a[0] - t * ab[0], y - a[1] - t * ab[1]) - radius


def daumen(rng, bild, kamera, p, rahmen, W, H):
    """A thumb holding the page: its tip on the margin short of the text, the hand beyond the edge."""
    h, w = bild.shape[:2]
    seite = p["daumen"]
    l, o, r, u = rahmen
    # Page coordinates from the page's centre; the tip stops 70-90 % of the way into the margin.
    # Page pixels per centimetre (the page is 21 cm wide); the thumb is 2 cm wide and its tip stays
    # clear of the text by a few millimetres.
    cm = W / 21
    frei = 1.0 * cm + rng.uniform(0.1, 0.4) * cm
    if seite == "links":
        entlang = rng.uniform(o, u)
        spitze, wurzel, aussen = (l - frei, entlang), (-2.7 * cm, entlang), (-0.3 * W, entlang)
    elif seite == "rechts":
        entlang = rng.uniform(o, u)
        spitze, wurzel, aussen = (r + frei, entlang), (W + 2.7 * cm, entlang), (1.3 * W, entlang)
    elif seite == "unten":
        entlang = rng.uniform(l, r)
        spitze, wurzel, aussen = (entlang, u + frei), (entlang, H + 2.7 * cm), (entlang, 1.25 * H)
    else:  # a lower corner, pointing inwards along the diagonal
        sx = -1 if seite == "ecke-links" else 1
        ex, rx = (0, l) if sx < 0 else (W, r)
        spitze = (rx + sx * frei * 0.75, u + frei * 0.75)
        # The hand stays beyond the page: its edge (2.6 cm around the root) just reaches the corner.
        wurzel = (ex + sx * 1.9 * cm, H + 1.9 * cm)
        aussen = (ex + sx * 0.3 * W, 1.25 * H)
    pkt = [kamera.hin(np.array([a - W / 2]), np.array([b - H / 2])) for a, b in (spitze, wurzel, aussen)]
    pkt = [(float(a[0]), float(b[0])) for a, b in pkt]
    zw = kamera.hin(np.array([-W / 2, W / 2]), np.array([0.0, 0.0]))
    cm = float(abs(zw[0][1] - zw[0][0])) / 21  # now in photo pixels
    haut = np.array([rng.uniform(150, 235), rng.uniform(100, 175), rng.uniform(70, 145)], np.float32)
    for a, b, radius in ((pkt[1], pkt[2], 2.6 * cm), (pkt[0], pkt[1], 1.0 * cm)):
        d = kapsel(w, h, a, b, radius)
        alpha = np.clip(0.5 - d / max(1.5, 0.04 * radius), 0, 1)
        rund = np.sqrt(np.clip(-d / radius, 0, 1))
        farbe = haut[None, None, :] * (0.55 + 0.45 * rund)[..., None]
        bild[:] = bild * (1 - alpha[..., None]) + farbe * alpha[..., None]
    # The nail: a lighter patch just behind the tip.
    richtung = np.array(pkt[1]) - np.array(pkt[0])
    richtung /= max(np.linalg.norm(richtung), 1e-6)
    mitte = np.array(pkt[0]) + richtung * 0.6 * cm
    d = kapsel(w, h, mitte, mitte + richtung * 0.5 * cm, 0.55 * cm)
    alpha = np.clip(0.5 - d / 2, 0, 1) * 0.6
    bild[:] = bild * (1 - alpha[..., None]) + np.array([235, 200, 190], np.float32) * alpha[..., None]


def licht(p, w, h):
    """Brightness over the photo: exposure, fall-off to one side, vignetting, a corner in the dark."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    xn, yn = x / w - 0.5, y / h - 0.5
    feld = np.full((h, w), p["belichtung"], np.float32)
    richtung = {"oben": (0, -1), "unten": (0, 1), "links": (-1, 0), "rechts": (1, 0), "oben-links": (-1, -1),
                "oben-rechts": (1, -1), "unten-links": (-1, 1), "unten-rechts": (1, 1)}[p["abfall_richtung"]]
    n = math.hypot(*richtung)
    dx, dy = richtung[0] / n, richtung[1] / n
    # 0 on the bright side, 1 on the far (dark) side of the photo.
    s = (xn * dx + yn * dy) / (abs(dx) + abs(dy)) + 0.5
    feld *= 1 - (1 - p["abfall"]) * s ** 1.3
    r2 = (xn * xn + yn * yn) / 0.5
    feld *= 1 - (1 - p["vignette"]) * r2
    if p["dunkle_ecke"]:
        ex = 0 if "links" in p["dunkle_ecke"] else w
        ey = 0 if "oben" in p["dunkle_ecke"] else h
        d = np.hypot(x - ex, y - ey) / math.hypot(w, h)
        feld *= 1 - (1 - p["ecke_licht"]) * np.exp(-(d / p["ecke_weite"]) ** 2)
    return feld


def fotografieren(seite_png, p, rahmen, ziel):
    """Photographs the page in seite_png (rahmen: its text rectangle) by plan entry p into ziel (JPEG)."""
    rng = np.random.default_rng(p["seed"])
    seite = Image.open(seite_png).convert("RGB")
    W, H = seite.size
    lang = p["aufloesung"]
    w, h = (lang, lang * 3 // 4) if p["quer"] else (lang * 3 // 4, lang)
    kamera = Kamera(p, W, H, w, h)

    # Paper colour and the curl's shading belong to the page, so they are laid on before the camera.
    papier = np.asarray(seite, np.float32) * (np.array(p["papier"], np.float32) / 255)
    u = np.arange(W, dtype=np.float32) - W / 2
    v = np.arange(H, dtype=np.float32) - H / 2
    uu, vv = np.meshgrid(u, v)
    _, zu, zv = kamera.hoehe(uu, vv)
    papier *= (1 - 0.35 * np.clip(np.hypot(zu, zv), 0, 1) ** 1.5)[..., None]
    seite = Image.fromarray(np.clip(papier, 0, 255).astype(np.uint8))
    del papier, uu, vv, zu, zv

    # Shrink the page first when the photo shows it much smaller, so that sampling does not alias.
    gx = np.arange(0, w + GITTER, GITTER, dtype=np.float64)
    gy = np.arange(0, h + GITTER, GITTER, dtype=np.float64)
    X, Y = np.meshgrid(gx, gy)
    U, V = kamera.zurueck(X, Y)
    U, V = U + W / 2, V + H / 2
    ecken = kamera.hin(np.array([-W / 2, W / 2]), np.array([0.0, 0.0]))
    massstab = float(abs(ecken[0][1] - ecken[0][0])) / W
    k = 1.0
    if massstab < 0.8:
        k = min(1.0, massstab * 1.3)
        seite = seite.resize((round(W * k), round(H * k)), Image.LANCZOS)
    maske = Image.new("L", seite.size, 255)
    netz = []
    for j in range(len(gy) - 1):
        for i in range(len(gx) - 1):
            kasten = (int(gx[i]), int(gy[j]), int(gx[i + 1]), int(gy[j + 1]))
            viereck = tuple(float(c) * k for c in (U[j, i], V[j, i], U[j + 1, i], V[j + 1, i],
                                                    U[j + 1, i + 1], V[j + 1, i + 1], U[j, i + 1], V[j, i + 1]))
            netz.append((kasten, viereck))
    bild = np.asarray(seite.transform((w, h), Image.MESH, netz, Image.BILINEAR), np.float32)
    alpha = np.asarray(maske.transform((w, h), Image.MESH, netz, Image.BILINEAR), np.float32) / 255
    del seite, maske, netz

    grund = tisch(rng, p["umgebung"], w, h)
    # The page's soft shadow on the desk, a little down and to the right.
    schatten = Image.fromarray((alpha * 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(max(2, w / 150)))
    schatten = np.roll(np.asarray(schatten, np.float32) / 255, (int(w / 250) + 1, int(w / 250) + 1), (0, 1))
    grund *= (1 - 0.45 * schatten)[..., None]
    bild = grund * (1 - alpha[..., None]) + bild * alpha[..., None]
    del grund, schatten, alpha

    if p["daumen"]:
        daumen(rng, bild, kamera, p, rahmen, W, H)

    bild *= licht(p, w, h)[..., None]
    bild *= np.array(p["farbstich"], np.float32)[None, None, :]
    if p["blitz"] > 0:
        # The flash's reflection: towards white in a round spot, washing the ink out.
        y, x = np.mgrid[0:h, 0:w].astype(np.float32)
        bx, by = p["blitz_ort"][0] * w, p["blitz_ort"][1] * h
        glanz = p["blitz"] * np.exp(-(((x - bx) ** 2 + (y - by) ** 2) / (p["blitz_weite"] * min(w, h)) ** 2))
        bild = bild * (1 - glanz[..., None]) + 255 * glanz[..., None]
        del x, y, glanz
    # Motion blur, its length a share of the body type's size in the photo (the page is drawn at
    # BREITE = 1240 CSS pixels): the mean of the picture shifted along the path of the shake.
    wackeln = p["wackeln"] * p["punkt"] * 150 / 72 * W / 1240 * massstab
    if wackeln >= 1:
        schritte = int(math.ceil(wackeln)) + 1
        summe = np.zeros_like(bild)
        dx, dy = math.cos(math.radians(p["wackel_winkel"])), math.sin(math.radians(p["wackel_winkel"]))
        for s in np.linspace(-wackeln / 2, wackeln / 2, schritte):
            summe += np.roll(bild, (round(s * dy), round(s * dx)), (0, 1))
        bild = summe / schritte
        del summe
    foto = Image.fromarray(np.clip(bild, 0, 255).astype(np.uint8))
    if p["unschaerfe"] > 0.05:
        foto = foto.filter(ImageFilter.GaussianBlur(p["unschaerfe"]))
    bild = np.asarray(foto, np.float32)
    # Sensor noise: stronger in the dark, as the camera amplifies a dim picture.
    staerke = p["rauschen"] * (1 + 1.5 * (1 - p["belichtung"]))
    bild += rng.normal(0, 1, bild.shape).astype(np.float32) * staerke
    foto = Image.fromarray(np.clip(bild, 0, 255).astype(np.uint8))
    foto.save(ziel, "JPEG", quality=int(round(p["jpeg"])))
