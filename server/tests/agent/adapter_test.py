"""Checks of the exported OpenClaw adapter against a stub gateway on 127.0.0.1.

Run: python3 adapter_test.py <path of the exported adapter>
"""

import http.client
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ADAPTER = None
SCHLUESSEL = "qmad_" + "a1" * 24
TOKEN = "gateway-token-0123456789"


def freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stummel(BaseHTTPRequestHandler):
    """The gateway: records what arrives and answers as told."""

    empfangen = []
    status = 200
    antwort = {"choices": [{"message": {"content": '{"ok": true}'}, "finish_reason": "length"}], "usage": {"x": 1}}

    def log_message(self, *args):
        pass

    def do_POST(self):
        laenge = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(laenge))
        Stummel.empfangen.append({"pfad": self.path, "kopf": dict(self.headers), "body": body})
        daten = json.dumps(Stummel.antwort if Stummel.status == 200 else {"error": "geheim-intern"}).encode()
        self.send_response(Stummel.status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(daten)))
        self.end_headers()
        self.wfile.write(daten)


def umgebung(schluessel=SCHLUESSEL, token=TOKEN):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["QUARZMOLCH_ADAPTER_KEY"] = schluessel
    env["OPENCLAW_GATEWAY_TOKEN"] = token
    return env


def starten(*argumente, env=None):
    return subprocess.run(
        [sys.executable, ADAPTER, *argumente], env=env or umgebung(), capture_output=True, text=True, timeout=30
    )


class Adapter:
    """A running adapter on a free loopback port."""

    def __init__(self, gateway_port):
        self.port = freier_port()
        self.proc = subprocess.Popen(
            [sys.executable, ADAPTER, "--listen", "127.0.0.1:%d" % self.port,
             "--gateway", "http://127.0.0.1:%d/" % gateway_port],
            env=umgebung(), stderr=subprocess.PIPE, text=True,
        )
        ende = time.time() + 20
        while time.time() < ende:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("Adapter startet nicht")

    def beenden(self):
        self.proc.terminate()
        _, fehler = self.proc.communicate(timeout=10)
        return fehler

    def rufen(self, methode="POST", pfad="/v1/chat/completions", body=None, schluessel=SCHLUESSEL,
              auftrag="fragen", roh=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        kopf = {"Content-Type": "application/json"}
        if schluessel is not None:
            kopf["Authorization"] = "Bearer " + schluessel
        if auftrag is not None:
            kopf["X-Quarzmolch-Task"] = auftrag
        daten = roh if roh is not None else (json.dumps(body).encode() if body is not None else None)
        c.request(methode, pfad, body=daten, headers=kopf)
        r = c.getresponse()
        inhalt = r.read()
        c.close()
        return r.status, r.getheader("Content-Type"), r.getheader("Server"), inhalt


def anfrage(auftrag="fragen", user="Hallo", **mehr):
    body = {"model": "egal", "messages": [{"role": "system", "content": "Auftrag: %s\nRegeln" % auftrag},
                                          {"role": "user", "content": user}]}
    body.update(mehr)
    return body


def fehlertext(inhalt):
    return json.loads(inhalt.decode("utf-8"))["error"]["message"]


class Start(unittest.TestCase):
    def test_neuer_schluessel(self):
        r = starten("--neuer-schluessel", env={"PATH": os.environ.get("PATH", "")})
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^qmad_[0-9a-f]{48}\n$")
        self.assertIn("Einmal angezeigt", r.stderr)

    def test_ablehnungen_beim_start(self):
        faelle = [
            ((), umgebung(schluessel="x" * 10), "QUARZMOLCH_ADAPTER_KEY fehlt oder ist zu kurz (mit --neuer-schluessel erzeugen)."),
            ((), umgebung(token="  "), "OPENCLAW_GATEWAY_TOKEN fehlt (aus dem Secret Store setzen, nicht in Dateien schreiben)."),
            ((), umgebung(token=SCHLUESSEL), "Adapter-Schlüssel und Gateway-Token müssen verschieden sein."),
            (("--listen", "192.0.2.5:18790"), umgebung(),
             "192.0.2.5 ist nicht 127.0.0.1. Nur mit --erlaube-netz und nur in einem geschützten Netz (Tailscale), "
             "nie offen ins Internet."),
        ]
        for argumente, env, text in faelle:
            r = starten(*argumente, env=env)
            self.assertEqual(r.returncode, 1, argumente)
            self.assertEqual(r.stderr.strip(), text)
        # a port that is no number ends the program as well
        self.assertEqual(starten("--listen", "127.0.0.1:abc").returncode, 1)


class Anfragen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gateway = ThreadingHTTPServer(("127.0.0.1", 0), Stummel)
        threading.Thread(target=cls.gateway.serve_forever, daemon=True).start()
        cls.adapter = Adapter(cls.gateway.server_address[1])

    @classmethod
    def tearDownClass(cls):
        log = cls.adapter.beenden()
        cls.gateway.shutdown()
        # the log names neither the key, the token nor any content
        for geheim in (SCHLUESSEL, TOKEN, "Hallo", "geheim-intern"):
            assert geheim not in log, geheim

    def setUp(self):
        Stummel.empfangen = []
        Stummel.status = 200

    def test_weiterleitung_nur_mit_erlaubten_feldern(self):
        status, typ, server, inhalt = self.adapter.rufen(body=anfrage(max_tokens=50000, temperature=2, tools=[1]))
        self.assertEqual(status, 200, inhalt)
        self.assertEqual(typ, "application/json")
        self.assertEqual(server, "quarzmolch-adapter")
        self.assertEqual(json.loads(inhalt), {
            "choices": [{"index": 0, "message": {"role": "assistant", "content": '{"ok": true}'},
                         "finish_reason": "length"}],
            "usage": {"x": 1}})
        self.assertEqual(len(Stummel.empfangen), 1)
        e = Stummel.empfangen[0]
        self.assertEqual(e["pfad"], "/v1/chat/completions")
        self.assertEqual(e["body"], {"model": "openclaw/quarzmolch", "messages": anfrage()["messages"],
                                     "max_completion_tokens": 16000, "stream": False})
        kopf = {k.lower(): v for k, v in e["kopf"].items()}
        self.assertEqual(kopf["authorization"], "Bearer " + TOKEN)
        self.assertEqual(kopf["content-type"], "application/json")
        self.assertFalse([k for k in kopf if k.startswith("x-")])

    def test_token_grenze(self):
        for mehr, grenze in (({}, 4000), ({"max_tokens": 0, "max_completion_tokens": 300}, 300),
                             ({"max_tokens": -5}, 1), ({"max_tokens": 123.9}, 123)):
            Stummel.empfangen = []
            status, _, _, inhalt = self.adapter.rufen(body=anfrage(**mehr))
            self.assertEqual(status, 200, inhalt)
            self.assertEqual(Stummel.empfangen[0]["body"]["max_completion_tokens"], grenze, mehr)
        status, _, _, inhalt = self.adapter.rufen(body=anfrage(max_tokens="viel"))
        self.assertEqual((status, fehlertext(inhalt)), (400, "invalid JSON"))

    def test_ablehnungen_erreichen_das_gateway_nie(self):
        bild = {"type": "image_url", "image_url": {"url": "data:image/png;base64,AAAA"}}
        faelle = [
            ({"methode": "GET"}, 404, "not found"),
            ({"pfad": "/v1/models"}, 404, "not found"),
            ({"schluessel": None, "body": anfrage()}, 401, "unauthorized"),
            ({"auftrag": "bewerten?", "body": anfrage()}, 400, "X-Quarzmolch-Task fehlt oder unbekannt"),
            ({"auftrag": None, "body": anfrage()}, 400, "X-Quarzmolch-Task fehlt oder unbekannt"),
            ({"roh": b""}, 413, "request too large or empty"),
            ({"roh": b"{kaputt"}, 400, "invalid JSON"),
            ({"roh": b"[1]"}, 400, "JSON-Objekt erwartet"),
            ({"body": anfrage(auftrag="bewerten")}, 400,
             "Auftrag in Kopfzeile und System-Nachricht stimmen nicht überein"),
            ({"body": {"messages": []}}, 400, "messages: erwartet System- und User-Nachricht"),
            ({"body": {"messages": [{"role": "assistant", "content": "x"}]}}, 400,
             "messages: nur role system und user erlaubt"),
            ({"body": {"messages": [{"role": "system", "content": ["x"]}]}}, 400, "system: nur Text erlaubt"),
            ({"body": anfrage(user=[{"type": "image_url", "image_url": {"url": "https://example.org/a.png"}}])}, 400,
             "Bilder nur eingebettet (data:image/…), keine Links"),
            ({"body": anfrage(user=[{"type": "audio"}])}, 400, "content: nur text und image_url erlaubt"),
            ({"body": anfrage(user=["x"])}, 400, "content: ungültiger Teil"),
            ({"body": anfrage(user=7)}, 400, "content: Text oder Liste erwartet"),
            ({"body": anfrage(user=[bild] * 9)}, 400, "höchstens 8 Bilder"),
            ({"auftrag": "fototest", "body": anfrage(auftrag="fototest")}, 400, "fototest ohne Bild"),
        ]
        for argumente, status, text in faelle:
            s, typ, _, inhalt = self.adapter.rufen(**argumente)
            self.assertEqual((s, fehlertext(inhalt)), (status, text), argumente)
            self.assertEqual(typ, "application/json")
        self.assertEqual(Stummel.empfangen, [])
        # eight embedded images for a photo test pass
        s, _, _, inhalt = self.adapter.rufen(auftrag="fototest", body=anfrage(auftrag="fototest", user=[bild] * 8))
        self.assertEqual(s, 200, inhalt)

    def test_gateway_fehler_werden_nicht_weitergereicht(self):
        Stummel.status = 500
        s, _, _, inhalt = self.adapter.rufen(body=anfrage())
        self.assertEqual((s, fehlertext(inhalt)), (502, "OpenClaw meldet Fehler 500"))
        self.assertNotIn(b"geheim-intern", inhalt)
        Stummel.status = 200
        alt = Stummel.antwort
        Stummel.antwort = {"choices": []}
        try:
            s, _, _, inhalt = self.adapter.rufen(body=anfrage())
            self.assertEqual((s, fehlertext(inhalt)), (502, "OpenClaw lieferte keine Textantwort"))
        finally:
            Stummel.antwort = alt


class Grenzen(unittest.TestCase):
    """Lockout and rate limits, each on an adapter of its own."""

    @classmethod
    def setUpClass(cls):
        cls.gateway = ThreadingHTTPServer(("127.0.0.1", 0), Stummel)
        threading.Thread(target=cls.gateway.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.gateway.shutdown()

    def test_zehn_fehlversuche_sperren(self):
        a = Adapter(self.gateway.server_address[1])
        try:
            for _ in range(10):
                s, _, _, inhalt = a.rufen(body=anfrage(), schluessel="falsch")
                self.assertEqual((s, json.loads(inhalt)), (401, {"error": {"message": "unauthorized"}}))
            s, _, _, inhalt = a.rufen(body=anfrage())
            self.assertEqual((s, fehlertext(inhalt)), (429, "too many failed attempts"))
        finally:
            log = a.beenden()
        self.assertIn("127.0.0.1: Schlüssel falsch oder fehlt (10 in der letzten Minute)", log)
        self.assertIn("127.0.0.1: zu viele Fehlversuche, 429", log)
        self.assertRegex(log, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Quarzmolch-Adapter auf http://127\.0\.0\.1:\d+/v1")

    def test_dreissig_je_minute(self):
        a = Adapter(self.gateway.server_address[1])
        try:
            for _ in range(30):
                self.assertEqual(a.rufen(body=anfrage())[0], 200)
            s, _, _, inhalt = a.rufen(body=anfrage())
            self.assertEqual((s, fehlertext(inhalt)), (429, "rate limit"))
        finally:
            a.beenden()


if __name__ == "__main__":
    ADAPTER = sys.argv.pop(1)
    unittest.main()
