#!/usr/bin/env python3
"""Quarzmolch-Adapter für OpenClaw.

Warum es ihn gibt
-----------------
Das Gateway-Token von OpenClaw ist ein voller Betreiber-Zugang: wer es hat,
kann alles, was das Gateway kann. Es gehört deshalb nicht in Quarzmolch.
Dieser Adapter kennt das Token als Einziger und lässt nur durch, was
Quarzmolch für seine KI-Aufträge braucht. Quarzmolch bekommt einen eigenen
Adapter-Schlüssel, der nur hier gilt.

Was er tut
----------
- Er nimmt nur POST /v1/chat/completions an, mit dem Adapter-Schlüssel
  (Authorization: Bearer …), verglichen in konstanter Zeit.
- Nach 10 falschen Schlüsseln je Minute sperrt er die Adresse für eine Minute.
- Höchstens 30 Aufträge je Minute, höchstens 2 gleichzeitig beim Gateway.
- Nur die Aufträge strukturieren, fragen, bewerten, test und fototest; der
  Auftrag im Kopf X-Quarzmolch-Task muss mit der ersten Zeile der
  System-Nachricht übereinstimmen.
- Höchstens 25 MB je Anfrage; der Inhalt wird erst nach der Schlüsselprüfung
  gelesen.
- Nur System- und User-Nachrichten, nur Text und eingebettete Bilder
  (data:image/…), keine Links, höchstens 8 Bilder.
- Er leitet nur Modell, Nachrichten und Token-Grenze (höchstens 16000) weiter,
  ohne Streaming, mit dem Gateway-Token als einzigem Schlüssel.
- Fehlertexte des Gateways gibt er nicht weiter.
- Er protokolliert nur Zeit, Auftrag, Status und Dauer, nie Inhalte, Bilder
  oder Schlüssel.

Einmal einrichten
-----------------
1. In OpenClaw einen eigenen Agenten "quarzmolch" anlegen: ohne Werkzeuge,
   ohne Erinnerungen, ohne Kanäle, ohne Smart Home und ohne Dateizugriff,
   mit einem Modell, das Bilder lesen kann.
2. Den OpenAI-Endpunkt des Gateways einschalten
   (gateway.http.endpoints.chatCompletions.enabled = true) und das Gateway
   an 127.0.0.1 binden.
3. Einen Adapter-Schlüssel erzeugen:
       python3 quarzmolch-openclaw-adapter.py --neuer-schluessel
   Ihn in Quarzmolch in den KI-Einstellungen beim eigenen KI-Server als
   Schlüssel eintragen und hier als QUARZMOLCH_ADAPTER_KEY setzen.
4. Starten, mit OPENCLAW_GATEWAY_TOKEN und QUARZMOLCH_ADAPTER_KEY in der
   Umgebung (das Token nie in Dateien schreiben):
       python3 quarzmolch-openclaw-adapter.py
   Vorgaben: hört auf 127.0.0.1:18790, Gateway http://127.0.0.1:18789,
   Ziel "openclaw/quarzmolch".
5. In Quarzmolch eintragen: Adresse http://127.0.0.1:18790/v1, Modell
   "openclaw/quarzmolch" und den Adapter-Schlüssel.

Läuft OpenClaw auf einem anderen Rechner, den Adapter dort starten, mit
--listen auf seiner Tailscale-Adresse und --erlaube-netz; nie offen ins
Internet.

Optionen
--------
  --listen HOST:PORT   Adresse, auf der der Adapter hört (127.0.0.1:18790)
  --gateway URL        Adresse des OpenClaw-Gateways (http://127.0.0.1:18789)
  --ziel NAME          Modellname beim Gateway (openclaw/quarzmolch)
  --erlaube-netz       auf einer Adresse außerhalb von 127.0.0.1 hören
                       (nur Tailscale/geschütztes Netz)
  --neuer-schluessel   einen neuen Adapter-Schlüssel erzeugen und einmal
                       anzeigen
"""

import argparse
import hashlib
import hmac
import ipaddress
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

AUFTRAEGE = ("strukturieren", "fragen", "bewerten", "test", "fototest")
MAX_BYTES = 25 * 1024 * 1024
MAX_BILDER = 8
MAX_TOKENS = 16000
LAUFZEIT = 900
GLEICHZEITIG = 2
JE_MINUTE = 30
FEHLVERSUCHE_JE_MINUTE = 10
BILDARTEN = (
    "data:image/jpeg;",
    "data:image/png;",
    "data:image/webp;",
    "data:image/heic;",
    "data:image/gif;",
)


def log(text):
    sys.stderr.write(time.strftime("%Y-%m-%d %H:%M:%S") + " " + text + "\n")
    sys.stderr.flush()


class Ablehnung(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class Grenzen:
    """Accepted requests of all clients and failed keys per address, each
    kept for 60 seconds; the slots to the gateway."""

    def __init__(self):
        self.sperre = threading.Lock()
        self.angenommen = []
        self.fehler = {}
        self.aufgeraeumt = time.monotonic()
        self.slots = threading.BoundedSemaphore(GLEICHZEITIG)

    @staticmethod
    def _frisch(liste, jetzt):
        return [t for t in liste if jetzt - t < 60]

    def _aufraeumen(self, jetzt):
        # All addresses, now and then: many sources must not grow the table.
        if jetzt - self.aufgeraeumt < 60:
            return
        self.aufgeraeumt = jetzt
        for ip in list(self.fehler):
            frisch = self._frisch(self.fehler[ip], jetzt)
            if frisch:
                self.fehler[ip] = frisch
            else:
                del self.fehler[ip]

    def fehlversuche(self, ip):
        with self.sperre:
            jetzt = time.monotonic()
            self._aufraeumen(jetzt)
            liste = self._frisch(self.fehler.get(ip, []), jetzt)
            if liste:
                self.fehler[ip] = liste
            else:
                self.fehler.pop(ip, None)
            return len(liste)

    def fehlversuch(self, ip):
        with self.sperre:
            jetzt = time.monotonic()
            liste = self._frisch(self.fehler.get(ip, []), jetzt)
            liste.append(jetzt)
            self.fehler[ip] = liste
            return len(liste)

    def annehmen(self):
        with self.sperre:
            jetzt = time.monotonic()
            self.angenommen = self._frisch(self.angenommen, jetzt)
            if len(self.angenommen) >= JE_MINUTE:
                return False
            self.angenommen.append(jetzt)
            return True


def pruefe_inhalt(body, auftrag):
    """Checks the messages and returns them cleaned, or raises Ablehnung."""
    nachrichten = body.get("messages")
    if not isinstance(nachrichten, list) or not 1 <= len(nachrichten) <= 2:
        raise Ablehnung(400, "messages: erwartet System- und User-Nachricht")
    sauber = []
    bilder = 0
    for n in nachrichten:
        if not isinstance(n, dict) or n.get("role") not in ("system", "user"):
            raise Ablehnung(400, "messages: nur role system und user erlaubt")
        inhalt = n.get("content")
        if n["role"] == "system":
            if not isinstance(inhalt, str):
                raise Ablehnung(400, "system: nur Text erlaubt")
            zeilen = inhalt.splitlines()
            erste = zeilen[0].strip() if zeilen else ""
            if erste != "Auftrag: " + auftrag:
                raise Ablehnung(400, "Auftrag in Kopfzeile und System-Nachricht stimmen nicht überein")
            sauber.append({"role": "system", "content": inhalt})
        elif isinstance(inhalt, str):
            sauber.append({"role": "user", "content": inhalt})
        elif isinstance(inhalt, list):
            teile = []
            for teil in inhalt:
                if not isinstance(teil, dict):
                    raise Ablehnung(400, "content: ungültiger Teil")
                art = teil.get("type")
                if art == "text" and isinstance(teil.get("text"), str):
                    teile.append({"type": "text", "text": teil["text"]})
                elif art == "image_url":
                    bild = teil.get("image_url")
                    url = bild.get("url") if isinstance(bild, dict) else None
                    if not isinstance(url, str) or not url.startswith(BILDARTEN):
                        raise Ablehnung(400, "Bilder nur eingebettet (data:image/…), keine Links")
                    teile.append({"type": "image_url", "image_url": {"url": url}})
                    bilder += 1
                else:
                    raise Ablehnung(400, "content: nur text und image_url erlaubt")
            sauber.append({"role": "user", "content": teile})
        else:
            raise Ablehnung(400, "content: Text oder Liste erwartet")
    if bilder > MAX_BILDER:
        raise Ablehnung(400, "höchstens {} Bilder".format(MAX_BILDER))
    if auftrag == "fototest" and bilder == 0:
        raise Ablehnung(400, "fototest ohne Bild")
    return sauber


def token_grenze(body):
    wert = body.get("max_tokens") or body.get("max_completion_tokens") or 4000
    if isinstance(wert, bool) or not isinstance(wert, (int, float)):
        raise ValueError("keine Zahl")
    return max(1, min(MAX_TOKENS, int(wert)))


class OhneUmleitung(urllib.request.HTTPRedirectHandler):
    # The gateway token must never follow a redirect to another address.
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


OEFFNER = urllib.request.build_opener(urllib.request.ProxyHandler({}), OhneUmleitung())


class Handler(BaseHTTPRequestHandler):
    server_version = "quarzmolch-adapter"
    protocol_version = "HTTP/1.1"
    # Reading headers and body; the gateway call has its own limit.
    timeout = 60
    cfg = None
    grenzen = None

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):
        # The access log would carry paths and headers.
        pass

    def antworten(self, status, objekt):
        daten = json.dumps(objekt, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(daten)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(daten)

    def ablehnen(self, status, text, body_ungelesen=True):
        if body_ungelesen:
            self.close_connection = True
        self.antworten(status, {"error": {"message": text}})

    def do_GET(self):
        self.ablehnen(404, "not found")

    def do_POST(self):
        beginn = time.monotonic()
        cfg = self.cfg
        ip = self.client_address[0]
        pfad = urllib.parse.urlsplit(self.path).path.rstrip("/")
        if pfad != "/v1/chat/completions":
            return self.ablehnen(404, "not found")
        if self.grenzen.fehlversuche(ip) >= FEHLVERSUCHE_JE_MINUTE:
            log("{}: zu viele Fehlversuche, 429".format(ip))
            return self.ablehnen(429, "too many failed attempts")
        kopf = self.headers.get("Authorization", "")
        if kopf.startswith("Bearer "):
            kopf = kopf[len("Bearer "):]
        digest = hashlib.sha256(kopf.strip().encode("utf-8")).digest()
        if not hmac.compare_digest(digest, cfg.schluessel_digest):
            n = self.grenzen.fehlversuch(ip)
            log("{}: Schlüssel falsch oder fehlt ({} in der letzten Minute)".format(ip, n))
            return self.ablehnen(401, "unauthorized")
        auftrag = (self.headers.get("X-Quarzmolch-Task") or "").strip()
        if auftrag not in AUFTRAEGE:
            return self.ablehnen(400, "X-Quarzmolch-Task fehlt oder unbekannt")
        try:
            laenge = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            laenge = 0
        if laenge <= 0 or laenge > MAX_BYTES:
            return self.ablehnen(413, "request too large or empty")
        if not self.grenzen.annehmen():
            log("{}: mehr als {} Aufträge je Minute, 429".format(ip, JE_MINUTE))
            return self.ablehnen(429, "rate limit")
        roh = self.rfile.read(laenge)
        try:
            body = json.loads(roh.decode("utf-8"))
            if not isinstance(body, dict):
                return self.ablehnen(400, "JSON-Objekt erwartet", False)
            try:
                nachrichten = pruefe_inhalt(body, auftrag)
            except Ablehnung as a:
                log("{}: {} abgelehnt ({})".format(ip, auftrag, a.status))
                return self.ablehnen(a.status, a.text, False)
            grenze = token_grenze(body)
        except (ValueError, UnicodeDecodeError, OverflowError):
            return self.ablehnen(400, "invalid JSON", False)

        if not self.grenzen.slots.acquire(timeout=60):
            return self.ablehnen(429, "busy", False)
        try:
            anfrage = urllib.request.Request(
                cfg.gateway.rstrip("/") + "/v1/chat/completions",
                data=json.dumps(
                    {
                        "model": cfg.ziel,
                        "messages": nachrichten,
                        "max_completion_tokens": grenze,
                        "stream": False,
                    }
                ).encode("utf-8"),
                headers={
                    "Authorization": "Bearer " + cfg.token,
                    "Content-Type": "application/json",
                },
                method="POST",
            )
            try:
                with OEFFNER.open(anfrage, timeout=LAUFZEIT) as antwort:
                    daten = antwort.read()
            except urllib.error.HTTPError as e:
                e.close()
                log("{}: {} → Gateway {} ({:.1f} s)".format(ip, auftrag, e.code, time.monotonic() - beginn))
                return self.ablehnen(502, "OpenClaw meldet Fehler {}".format(e.code), False)
            except (urllib.error.URLError, OSError, ValueError):
                log("{}: {} → Gateway nicht erreichbar".format(ip, auftrag))
                return self.ablehnen(502, "OpenClaw-Gateway nicht erreichbar", False)
        finally:
            self.grenzen.slots.release()

        try:
            ergebnis = json.loads(daten.decode("utf-8"))
            wahl = ergebnis["choices"][0]
            text = wahl["message"]["content"]
            if not isinstance(text, str):
                raise ValueError("kein Text")
        except (ValueError, UnicodeDecodeError, KeyError, IndexError, TypeError):
            return self.ablehnen(502, "OpenClaw lieferte keine Textantwort", False)
        log("{}: {} ok ({:.1f} s)".format(ip, auftrag, time.monotonic() - beginn))
        usage = ergebnis.get("usage") if isinstance(ergebnis, dict) else None
        self.antworten(
            200,
            {
                "choices": [
                    {
                        "index": 0,
                        "message": {"role": "assistant", "content": text},
                        "finish_reason": wahl.get("finish_reason") or "stop",
                    }
                ],
                "usage": usage if usage is not None else {},
            },
        )


class Server(ThreadingHTTPServer):
    daemon_threads = True


class Server6(Server):
    address_family = socket.AF_INET6


class Einstellungen:
    pass


def beenden(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()
    sys.exit(1)


def main():
    p = argparse.ArgumentParser(description="Quarzmolch-Adapter für OpenClaw (Details im Kopf der Datei)")
    p.add_argument("--listen", default="127.0.0.1:18790", metavar="HOST:PORT")
    p.add_argument("--gateway", default="http://127.0.0.1:18789", metavar="URL")
    p.add_argument("--ziel", default="openclaw/quarzmolch", metavar="MODELL")
    p.add_argument(
        "--erlaube-netz",
        action="store_true",
        help="auf einer Adresse außerhalb von 127.0.0.1 hören (nur Tailscale/geschütztes Netz)",
    )
    p.add_argument(
        "--neuer-schluessel",
        action="store_true",
        help="einen neuen Adapter-Schlüssel erzeugen und einmal anzeigen",
    )
    args = p.parse_args()

    if args.neuer_schluessel:
        print("qmad_" + secrets.token_hex(24))
        sys.stdout.flush()
        sys.stderr.write(
            "Einmal angezeigt: in Quarzmolch als Schlüssel eintragen und hier als QUARZMOLCH_ADAPTER_KEY setzen.\n"
        )
        return 0

    schluessel = os.environ.get("QUARZMOLCH_ADAPTER_KEY", "").strip()
    token = os.environ.get("OPENCLAW_GATEWAY_TOKEN", "").strip()
    if len(schluessel) < 32:
        beenden("QUARZMOLCH_ADAPTER_KEY fehlt oder ist zu kurz (mit --neuer-schluessel erzeugen).")
    if not token:
        beenden("OPENCLAW_GATEWAY_TOKEN fehlt (aus dem Secret Store setzen, nicht in Dateien schreiben).")
    if schluessel == token:
        beenden("Adapter-Schlüssel und Gateway-Token müssen verschieden sein.")

    cfg = Einstellungen()
    cfg.schluessel_digest = hashlib.sha256(schluessel.encode("utf-8")).digest()
    del schluessel
    cfg.token = token
    cfg.listen = args.listen
    cfg.gateway = args.gateway
    cfg.ziel = args.ziel

    host, _, port = args.listen.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not host:
        host = "127.0.0.1"
    try:
        lokal = host == "localhost" or ipaddress.ip_address(host).is_loopback
    except ValueError:
        lokal = False
    if not lokal and not args.erlaube_netz:
        beenden(
            "{} ist nicht 127.0.0.1. Nur mit --erlaube-netz und nur in einem geschützten Netz (Tailscale), "
            "nie offen ins Internet.".format(host)
        )
    try:
        port = int(port)
    except ValueError:
        beenden("Port ungültig: {}".format(port))
    if not lokal:
        log(
            "WARNUNG: Adapter hört auf {}. Verbindung ist HTTP; nur über Tailscale oder ein geschütztes Netz "
            "verwenden.".format(host)
        )

    Handler.cfg = cfg
    Handler.grenzen = Grenzen()
    art = Server6 if ":" in host else Server
    try:
        server = art((host, port), Handler)
    except (OSError, OverflowError) as e:
        beenden("Adapter kann nicht auf {} hören: {}".format(args.listen, e))
    log("Quarzmolch-Adapter auf http://{}/v1 → {} (Ziel {})".format(cfg.listen, cfg.gateway, cfg.ziel))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
