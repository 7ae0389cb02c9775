#!/usr/bin/env python3
"""What one peer can take from the program: peak memory under hostile
bodies, and a paired device's answers while one unpaired host holds
1,100 connections to the home listener. Run by grenzen.sh inside a network
namespace; memory is read from /proc/<pid>/status. A section of its own
sends bursts of JSON bodies and workbooks whose values and parts cost many
times their bytes (MW_NUR_WERTE=1 runs only that section, MW_WERTE=2,5 only
those bursts).

    grenzen.py <pid> <loopback port> <home port> <cookie> <child id>
"""
import asyncio
import os
import multiprocessing
import socket
import statistics
import sys
import threading
import time

PID, LOKAL, HEIM, KEKS, KIND = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]


def rss_mb():
    with open(f"/proc/{PID}/status") as f:
        for z in f:
            if z.startswith("VmRSS:"):
                return int(z.split()[1]) / 1024
    return 0.0


class Spitze:
    """Samples the resident size every 10 ms while it runs."""

    def __init__(self):
        self.wert = rss_mb()
        self.weiter = True
        self.t = threading.Thread(target=self.laufen, daemon=True)
        self.t.start()

    def laufen(self):
        while self.weiter:
            self.wert = max(self.wert, rss_mb())
            time.sleep(0.01)

    def ende(self):
        self.weiter = False
        self.t.join()
        return self.wert


async def offen(port, quelle="127.0.0.1"):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(quelle, 0))


async def koppeln_koerper(n, groesse):
    koerper = b'{"code":"123456","name":"' + b"x" * (groesse - 30) + b'"}'
    kopf = (b"POST /api/koppeln HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(koerper)).encode() + b"\r\n\r\n")
    grenze = asyncio.Semaphore(250)

    async def eine(i):
        async with grenze:
            try:
                r, w = await offen(HEIM, f"127.0.{1 + i // 250}.{2 + i % 250}")
                w.write(kopf + koerper)
                await w.drain()
                await asyncio.wait_for(r.read(200), 10)
                w.close()
            except (OSError, asyncio.TimeoutError):
                pass

    await asyncio.gather(*(eine(i) for i in range(n)))


async def unfertige_uploads(n, groesse):
    kopf = (f"POST /api/quellen?kind_id={KIND}&name=gross.pdf HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: application/octet-stream\r\nContent-Length: {groesse}\r\n\r\n").encode()
    block = b"%" * (1 << 20)
    verbindungen = []

    async def eine():
        r, w = await offen(LOKAL)
        w.write(kopf)
        gesendet = 0
        while gesendet < groesse - 1:
            teil = block[: min(len(block), groesse - 1 - gesendet)]
            w.write(teil)
            await w.drain()
            gesendet += len(teil)
        verbindungen.append(w)

    await asyncio.gather(*(eine() for _ in range(n)))
    await asyncio.sleep(0.5)
    for w in verbindungen:
        w.close()


def speicher():
    for name, lauf in [("1.000 × 2 MiB an POST /api/koppeln (Heimnetz)", lambda: koppeln_koerper(1000, 2 << 20)),
                       ("30 unfertige Uploads × 79 MB an POST /api/quellen", lambda: unfertige_uploads(30, 79_000_000))]:
        vorher = rss_mb()
        s = Spitze()
        t0 = time.monotonic()
        asyncio.run(lauf())
        dauer = time.monotonic() - t0
        spitze = s.ende()
        time.sleep(1.5)
        print(f"{name}: vorher {vorher:.0f} MB, Spitze {spitze:.0f} MB, danach {rss_mb():.0f} MB ({dauer:.1f} s)")


def fragen(weiter, ergebnis, anfrage, port, timeout, quelle=None):
    """GET /api/kinder every 100 ms on a new connection while `weiter()`;
    puts the times of the answers with 200 and the count of the others."""
    zeiten, fehler = [], 0
    while weiter():
        t0 = time.monotonic()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=quelle)
            s.sendall(anfrage)
            antwort = b""
            while True:
                teil = s.recv(65536)
                if not teil:
                    break
                antwort += teil
            s.close()
            if antwort.startswith(b"HTTP/1.1 200"):
                zeiten.append((time.monotonic() - t0) * 1000)
            else:
                fehler += 1
        except OSError:
            fehler += 1
        time.sleep(0.1)
    ergebnis.put((zeiten, fehler))


def geraet(ende, ergebnis):
    """The paired device (127.0.0.3): a request every 100 ms, a new connection each."""
    anfrage = (f"GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: mw_geraet={KEKS}\r\n"
               "Connection: close\r\n\r\n").encode()
    fragen(lambda: time.monotonic() < ende, ergebnis, anfrage, HEIM, 5, ("127.0.0.3", 0))


async def last(name, quelle, dauer=30.0):
    """Unpaired hosts (`quelle(i)` gives the address of connection i) keep
    1,100 connections going, most of them slow bodies to a guarded route; a
    paired device (127.0.0.3) asks every 100 ms."""
    ende = time.monotonic() + dauer
    zaehler = {"abgewiesen": 0, "gehalten": 0}

    async def angreifer(i):
        # 94 in 100 send a large body to a guarded route, the rest slow
        # heads, idle kept-alive connections and connections that say nothing
        art = {94: 0, 95: 0, 96: 2, 97: 2, 98: 3, 99: 3}.get(i % 100, 1)
        while time.monotonic() < ende:
            try:
                r, w = await offen(HEIM, quelle(i))
            except OSError:
                zaehler["abgewiesen"] += 1
                await asyncio.sleep(0.05)
                continue
            try:
                if art == 0:  # a head, one byte at a time
                    for b in b"GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Langsam: " + b"a" * 10000:
                        w.write(bytes([b]))
                        await w.drain()
                        await asyncio.sleep(0.5)
                elif art == 1:  # a large body to a guarded route, 2.5 KB/s
                    w.write(b"POST /api/quellen?kind_id=1&name=a.pdf HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            b"Content-Length: 50000000\r\n\r\n")
                    while True:
                        w.write(b"z" * 1000)
                        await w.drain()
                        await asyncio.sleep(0.4)
                        if r.at_eof():
                            break
                elif art == 2:  # kept alive and idle
                    w.write(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    await w.drain()
                    await r.read(300)
                    await r.read()
                else:  # connect and wait
                    await r.read()
            except (OSError, asyncio.IncompleteReadError):
                pass
            finally:
                w.close()
            zaehler["gehalten"] += 1
            await asyncio.sleep(0.05)

    aufgaben = [asyncio.create_task(angreifer(i)) for i in range(1100)]
    await asyncio.sleep(3)  # the host has taken what it can
    # The device asks from a process of its own, so its times are the
    # server's and not this event loop's.
    ergebnis = multiprocessing.Queue()
    p = multiprocessing.Process(target=geraet, args=(ende, ergebnis))
    p.start()
    while p.is_alive():
        await asyncio.sleep(0.2)
    zeiten, fehler = ergebnis.get()
    for a in aufgaben:
        a.cancel()
    await asyncio.gather(*aufgaben, return_exceptions=True)
    gesamt = len(zeiten) + fehler
    print(f"Last, {name}: gekoppeltes Gerät {len(zeiten)}/{gesamt} beantwortet "
          f"({100 * len(zeiten) / max(gesamt, 1):.1f} %), Median {statistics.median(zeiten) if zeiten else 0:.1f} ms, "
          f"höchstens {max(zeiten) if zeiten else 0:.1f} ms; Angreifer: {zaehler['gehalten']} Verbindungen beendet, "
          f"{zaehler['abgewiesen']} nicht angenommen")


# ---------------------------------------------------------------------------
# Values of JSON bodies and workbooks: bodies whose parsed value is many
# times their size, and workbooks whose parts are floods of small elements,
# sent in bursts to the loopback listener. Peak memory, memory a minute
# later, and the window's requests meanwhile (a request every 100 ms from a
# process of its own).

def json_flut(wert, groesse):
    """{"x":[wert,wert,…]} of about `groesse` bytes."""
    n = (groesse - 8) // (len(wert) + 1)
    return b'{"x":[' + b",".join([wert] * n) + b"]}"


def zip_bytes(teile):
    import io
    import zipfile
    puffer = io.BytesIO()
    with zipfile.ZipFile(puffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, inhalt in teile:
            z.writestr(name, inhalt)
    return puffer.getvalue()


BLATT = (b'<worksheet><sheetData><row r="1"><c t="inlineStr"><is><t>dog</t></is></c>'
         b'<c t="inlineStr"><is><t>Hund</t></is></c></row></sheetData></worksheet>')
FLUT = b"<a/>" * 1_900_000  # just under the reader's element cap


def mappe_workbook_flut():
    """A valid .xlsx whose workbook part is a flood of self-closing elements."""
    return zip_bytes([("xl/workbook.xml", b'<workbook><sheets><sheet name="A" r:id="rId1" xmlns:r="r"/></sheets>'
                       + FLUT + b"</workbook>"),
                      ("xl/_rels/workbook.xml.rels",
                       b'<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>'),
                      ("xl/worksheets/sheet1.xml", BLATT)])


def mappe_rels_flut():
    """The same with the flood in the workbook's relationships."""
    return zip_bytes([("xl/workbook.xml", b'<workbook><sheets><sheet name="A" r:id="rId1" xmlns:r="r"/></sheets>'
                       b"</workbook>"),
                      ("xl/_rels/workbook.xml.rels",
                       b'<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>' + FLUT
                       + b"</Relationships>"),
                      ("xl/worksheets/sheet1.xml", BLATT)])


ODS_ANFANG = (b'<office:document-content><office:body><office:spreadsheet><table:table><table:table-row>'
              b'<table:table-cell office:value-type="string"><text:p>dog</text:p></table:table-cell>'
              b'<table:table-cell office:value-type="string"><text:p>Hund</text:p></table:table-cell>'
              b"</table:table-row>")
ODS_ENDE = b"</table:table></office:spreadsheet></office:body></office:document-content>"


def ods_flut():
    """A valid .ods whose content part is a flood of self-closing cells."""
    return zip_bytes([("mimetype", b"application/vnd.oasis.opendocument.spreadsheet"),
                      ("content.xml", ODS_ANFANG + b"<table:table-row>" + b"<table:table-cell/>" * 1_900_000
                       + b"</table:table-row>" + ODS_ENDE)])


def ods_zeilen():
    """An .ods of 200,000 word rows, more than the import takes."""
    zeile = (b'<table:table-row><table:table-cell office:value-type="string"><text:p>w</text:p></table:table-cell>'
             b'<table:table-cell office:value-type="string"><text:p>d</text:p></table:table-cell></table:table-row>')
    return zip_bytes([("mimetype", b"application/vnd.oasis.opendocument.spreadsheet"),
                      ("content.xml", ODS_ANFANG + zeile * 200_000 + ODS_ENDE)])


def fenster(halt, ergebnis):
    """The window: GET /api/kinder every 100 ms on a new connection, until `halt`."""
    anfrage = b"GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    fragen(lambda: not halt.is_set(), ergebnis, anfrage, LOKAL, 60)


async def schwall(n, pfad, typ, koerper):
    """n requests at once; the statuses they were answered with."""
    kopf = (f"POST {pfad} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {typ}\r\n"
            f"Content-Length: {len(koerper)}\r\nConnection: close\r\n\r\n").encode()
    stati = {}

    async def eine():
        try:
            r, w = await offen(LOKAL)
            w.write(kopf)
            w.write(koerper)
            await w.drain()
            antwort = await asyncio.wait_for(r.read(), 600)
            w.close()
            kopf_, _, inhalt = antwort.partition(b"\r\n\r\n")
            st = kopf_.split(b" ")[1].decode()
            if st == "400" and inhalt.startswith(b"{"):
                st += " " + inhalt.decode(errors="replace")[11:40]
        except (OSError, asyncio.TimeoutError, IndexError) as e:
            st = type(e).__name__
        stati[st] = stati.get(st, 0) + 1

    await asyncio.gather(*(eine() for _ in range(n)))
    return stati


def werte_und_mappen():
    faelle = [
        ("8 × 30 MiB {\"x\":[[],…]} an POST /api/agent/stoff (ohne Schlüssel)",
         lambda: schwall(8, "/api/agent/stoff", "application/json", json_flut(b"[]", 31_457_280))),
        ("64 × 2 MiB {\"x\":[{},…]} an POST /api/kinder",
         lambda: schwall(64, "/api/kinder", "application/json", json_flut(b"{}", 2 << 20))),
        ("64 × 2 MiB {\"x\":[\"\",…]} an POST /mcp (ohne Schlüssel)",
         lambda: schwall(64, "/mcp", "application/json", json_flut(b'""', 2 << 20))),
    ]
    for name, mappe in [("workbook.xml voller <a/>", mappe_workbook_flut), (".rels voller <a/>", mappe_rels_flut),
                        ("content.xml voller leerer Zellen", ods_flut), (".ods mit 200.000 Zeilen", ods_zeilen)]:
        bytes_ = mappe()
        faelle.append((f"32 × {name} ({len(bytes_) // 1024} KB) an POST /api/kinder/…/vokabeln/datei",
                       lambda b=bytes_: schwall(32, f"/api/kinder/{KIND}/vokabeln/datei", "application/octet-stream", b)))
    # more imports than there are workers for ordinary requests
    flut = mappe_workbook_flut()
    faelle.append(("96 × workbook.xml voller <a/> an POST /api/kinder/…/vokabeln/datei",
                   lambda: schwall(96, f"/api/kinder/{KIND}/vokabeln/datei", "application/octet-stream", flut)))
    # MW_WERTE=2,5 runs only those of the bursts (counted from 1)
    auswahl = [int(i) for i in os.environ.get("MW_WERTE", "").split(",") if i]
    for nr, (name, lauf) in enumerate(faelle, 1):
        if auswahl and nr not in auswahl:
            continue
        vorher = rss_mb()
        s = Spitze()
        halt, ergebnis = multiprocessing.Event(), multiprocessing.Queue()
        p = multiprocessing.Process(target=fenster, args=(halt, ergebnis))
        p.start()
        t0 = time.monotonic()
        stati = asyncio.run(lauf())
        dauer = time.monotonic() - t0
        halt.set()
        zeiten, fehler = ergebnis.get()
        p.join()
        spitze = s.ende()
        time.sleep(60)
        print(f"{name}: {dauer:.1f} s, Antworten {stati}; vorher {vorher:.0f} MB, Spitze {spitze:.0f} MB, "
              f"eine Minute danach {rss_mb():.0f} MB; Fenster {len(zeiten)}/{len(zeiten) + fehler} beantwortet, "
              f"Median {statistics.median(zeiten) if zeiten else 0:.0f} ms, "
              f"höchstens {max(zeiten) if zeiten else 0:.0f} ms", flush=True)


if os.environ.get("MW_NUR_WERTE"):
    werte_und_mappen()
    sys.exit(0)
if not os.environ.get("MW_NUR_LAST"):
    speicher()
    werte_und_mappen()
asyncio.run(last("ein Host", lambda i: "127.0.0.2"))
asyncio.run(last("70 Hosts", lambda i: f"127.0.2.{1 + i % 70}"))
