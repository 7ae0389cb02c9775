#!/usr/bin/env python3
"""Grammar-aware HTTP/1.1 fuzzer for the program's listeners.

Builds requests from pieces that matter to the framing (methods, targets,
versions, Host, Content-Length, Transfer-Encoding, Expect, Connection,
bodies whole, chunked, short or long, pipelined requests), damages a few
bytes now and then, sends them split at random places, and ends each
connection by half-closing it, resetting it, or waiting for the answer.
Fails when a listener stops answering or a connection is left hanging.

    fuzz_http.py --ziel 127.0.0.1:8794 [--ziel ...] [--verbindungen N]
                 [--seed S] [--parallel P] [--muster N] [--keks TOKEN] [--ohne-warten]

--muster N first sends N times, on each listener, a request answered by a
worker, a pipelined /api/ping answered on the loop, and the end of input.
"""
import argparse
import concurrent.futures
import random
import socket
import struct
import sys
import threading
import time

FRIST = 25.0  # seconds a connection may take to end after our last byte

METHODEN = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "TRACE", "FOO", "get", "G(T", ""]
ZIELE = [
    "/api/ping", "/koppeln", "/api/koppeln", "/api/kinder", "/api/kinder/5", "/api/kinder/abc", "/api/status",
    "/api/quellen?kind_id=1&name=a.txt", "/api/kinder/1/vokabeln/datei?art=liste", "/mcp", "/", "/favicon.ico",
    "/assets/fonts/x.woff2", "/api/%65instellungen/pin", "/api/fern", "/api/einstellungen/ki/warnungen",
    "/api/agent/info", "/nirgends", "*", "http://127.0.0.1/api/ping", "/api/ping?x=%zz&y=+", "//api//ping",
]
VERSIONEN = ["HTTP/1.1"] * 8 + ["HTTP/1.0", "HTTP/2.0", "HTTP/1.1 x", ""]
HOSTS = ["127.0.0.1", "localhost", "evil.example", "127.0.0.1:8794", "", "a\tb"]


def koerper_bytes(r):
    art = r.random()
    if art < 0.4:
        return b'{"code":"123456","name":"Tablet"}'
    if art < 0.6:
        return bytes(r.getrandbits(8) for _ in range(r.randint(0, 300)))
    if art < 0.8:
        return b"x" * r.choice([0, 1, 4095, 4096, 4097, 70000])
    return b'{"a":' * r.randint(1, 200)


def gestueckelt(r, daten):
    teile = []
    i = 0
    while i < len(daten):
        n = r.randint(1, max(1, len(daten) - i))
        groesse = format(n, r.choice(["x", "X", "08x"])).encode()
        ext = r.choice([b"", b"", b";a=b", b";a=\"b c\"", b";\x00", b";\xff", b"\n", b";\r"])
        teile.append(groesse + ext + b"\r\n" + daten[i:i + n] + r.choice([b"\r\n"] * 6 + [b"\n", b"", b"\r"]))
        i += n
    anhang = r.choice([b"", b"", b"T: 1\r\n", b"T: \x7f\r\n", b"T\r\n", b"T: a\rb\r\n"])
    ende = r.choice([b"0\r\n", b"0\r\n", b"00\r\n", b"0;x\r\n", b"0\n"])
    return b"".join(teile) + ende + anhang + r.choice([b"\r\n", b"\r\n", b"\n", b""])


def anfrage(r, keks):
    methode = r.choice(METHODEN)
    ziel = r.choice(ZIELE)
    if r.random() < 0.05:
        ziel = "/" + "a" * r.choice([100, 5000, 70000])
    zeile = f"{methode} {ziel} {r.choice(VERSIONEN)}".encode()
    felder = []
    if r.random() < 0.9:
        felder.append(b"Host: " + r.choice(HOSTS).encode())
    if r.random() < 0.05:
        felder.append(b"Host: 127.0.0.1")
    koerper = koerper_bytes(r) if methode in ("POST", "PUT", "PATCH") or r.random() < 0.1 else b""
    rahmen = r.random()
    if rahmen < 0.55:
        laenge = len(koerper)
        if r.random() < 0.15:
            laenge = r.choice([laenge + 1, max(0, laenge - 1), 50_000_000, 10**20, -1])
        felder.append(b"Content-Length: " + str(laenge).encode())
        if r.random() < 0.05:
            felder.append(b"Content-Length: " + str(laenge + 3).encode())
        daten = koerper
    elif rahmen < 0.85:
        felder.append(b"Transfer-Encoding: " + r.choice([b"chunked"] * 6 + [b"Chunked", b"identity", b"chunked, gzip", b"gzip"]))
        if r.random() < 0.05:
            felder.append(b"Content-Length: 5")
        daten = gestueckelt(r, koerper)
    else:
        daten = koerper if r.random() < 0.3 else b""
    if r.random() < 0.3:
        felder.append(b"Content-Type: " + r.choice([b"application/json", b"text/plain", b"application/octet-stream",
                                                   b"application/x-www-form-urlencoded"]))
    if r.random() < 0.1:
        felder.append(b"Expect: 100-continue")
    if r.random() < 0.2:
        felder.append(b"Connection: " + r.choice([b"close", b"keep-alive", b"Close, x"]))
    if r.random() < 0.1:
        felder.append(b"Origin: " + r.choice([b"http://127.0.0.1:8794", b"http://evil.example", b"null"]))
    if keks and r.random() < 0.5:
        felder.append(b"Cookie: mw_geraet=" + keks.encode())
    if r.random() < 0.05:
        felder.append(b"X-Lang: " + b"v" * r.choice([1000, 70000]))
    if r.random() < 0.05:
        felder.append(r.choice([b" gefaltet", b"X Y: z", b"X: a\x00b", b":leer", b"X:\x80\xff"]))
    r.shuffle(felder)
    ende = r.choice([b"\r\n"] * 9 + [b"\n"])
    return zeile + ende + b"".join(f + ende for f in felder) + ende + daten


def beschaedigen(r, b):
    b = bytearray(b)
    for _ in range(r.randint(1, 4)):
        if not b:
            break
        pos = r.randrange(len(b))
        art = r.random()
        if art < 0.4:
            b[pos] = r.getrandbits(8)
        elif art < 0.7:
            del b[pos]
        else:
            b.insert(pos, r.choice([0, 10, 13, 32, 58, 127, 255, r.getrandbits(8)]))
    return bytes(b)


def verbinden(ziel):
    host, port = ziel.rsplit(":", 1)
    s = socket.create_connection((host, int(port)), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def zuruecksetzen(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def bis_zum_ende(s, frist):
    """Reads until the server ends the connection; False when it does not in time."""
    ende = time.monotonic() + frist
    while True:
        rest = ende - time.monotonic()
        if rest <= 0:
            return False
        s.settimeout(rest)
        try:
            if not s.recv(65536):
                return True
        except socket.timeout:
            return False
        except (ConnectionResetError, BrokenPipeError):
            return True


class Stand:
    def __init__(self):
        self.m = threading.Lock()
        self.haengend = []
        self.verweigert = 0
        self.fertig = 0


def eine_verbindung(nummer, args, ziel, stand):
    r = random.Random(args.seed * 1_000_003 + nummer)
    bytes_ = b"".join(anfrage(r, args.keks) for _ in range(r.choice([1, 1, 1, 2, 3])))
    if r.random() < 0.3:
        bytes_ = beschaedigen(r, bytes_)
    if r.random() < 0.05:
        bytes_ = bytes_[: r.randrange(len(bytes_) + 1)]
    try:
        s = verbinden(ziel)
    except OSError:
        with stand.m:
            stand.verweigert += 1
        return
    try:
        i = 0
        while i < len(bytes_):
            n = len(bytes_) - i if r.random() < 0.5 else r.randint(1, len(bytes_) - i)
            s.sendall(bytes_[i:i + n])
            i += n
            if r.random() < 0.2:
                time.sleep(r.random() * 0.005)
        schluss = r.random()
        if schluss < 0.15:
            zuruecksetzen(s)
            return
        if schluss < 0.75 or args.ohne_warten:
            s.shutdown(socket.SHUT_WR)
        ok = bis_zum_ende(s, FRIST)
        if not ok:
            with stand.m:
                stand.haengend.append((ziel, bytes_[:300]))
    except (ConnectionResetError, BrokenPipeError, socket.timeout, OSError):
        pass
    finally:
        try:
            s.close()
        except OSError:
            pass
    with stand.m:
        stand.fertig += 1


def muster(ziel, n, parallel):
    """Worker answer, pipelined loop answer, end of input: n times."""
    zwei = (b"GET /koppeln HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    fehler = []

    def einmal(_):
        s = verbinden(ziel)
        try:
            s.sendall(zwei)
            s.shutdown(socket.SHUT_WR)
            if not bis_zum_ende(s, FRIST):
                fehler.append(ziel)
        finally:
            s.close()

    with concurrent.futures.ThreadPoolExecutor(parallel) as p:
        list(p.map(einmal, range(n)))
    return fehler


def lebt(ziel):
    try:
        s = verbinden(ziel)
        s.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        antwort = b""
        s.settimeout(10)
        while True:
            teil = s.recv(65536)
            if not teil:
                break
            antwort += teil
        s.close()
        return antwort.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ziel", action="append", required=True)
    p.add_argument("--verbindungen", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--parallel", type=int, default=48)
    p.add_argument("--muster", type=int, default=0)
    p.add_argument("--keks", default="")
    p.add_argument("--ohne-warten", action="store_true",
                   help="end every connection with a half-close or a reset, never wait for the deadlines")
    args = p.parse_args()

    for ziel in args.ziel:
        if args.muster:
            t0 = time.monotonic()
            f = muster(ziel, args.muster, args.parallel)
            print(f"{ziel}: Muster {args.muster}-mal in {time.monotonic() - t0:.1f} s, {len(f)} ohne Ende")
            if f:
                return 1
    if args.verbindungen == 0:
        return 0
    stand = Stand()
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
        list(pool.map(lambda i: eine_verbindung(i, args, args.ziel[i % len(args.ziel)], stand),
                      range(args.verbindungen)))
    print(f"{args.verbindungen} Verbindungen in {time.monotonic() - t0:.1f} s: "
          f"{stand.fertig} beendet, {stand.verweigert} nicht angenommen, {len(stand.haengend)} hängen")
    for ziel, b in stand.haengend[:5]:
        print(f"  hängt an {ziel}: {b!r}")
    tot = [z for z in args.ziel if not lebt(z)]
    for z in tot:
        print(f"{z} antwortet nicht mehr")
    return 1 if stand.haengend or tot else 0


if __name__ == "__main__":
    sys.exit(main())
