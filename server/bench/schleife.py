#!/usr/bin/env python3
"""/api/ping on both listeners, alone and while eight senders post 64 KiB
bodies of empty objects to /mcp without a key. Run by schleife.sh.

    schleife.py <loopback port> <home port> <seconds>
"""
import socket
import statistics
import sys
import threading
import time

LOKAL, HEIM, DAUER = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
KOERPER = b'{"x":[' + b",".join([b"{}"] * ((64 * 1024 - 10) // 3)) + b"]}"
KOPF = (b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + str(len(KOERPER)).encode() + b"\r\n\r\n")


def ping(port):
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    antwort = b""
    while True:
        teil = s.recv(4096)
        if not teil:
            break
        antwort += teil
    s.close()
    if not antwort.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(antwort[:60])
    return (time.monotonic() - t0) * 1000


def bericht(name, zeiten):
    zeiten = sorted(zeiten)
    return (f"{name}: Median {statistics.median(zeiten):.1f} ms, 95 % {zeiten[int(len(zeiten) * 0.95)]:.1f} ms, "
            f"längste {zeiten[-1]:.1f} ms ({len(zeiten)})")


def main():
    for port, name in ((LOKAL, "Loopback"), (HEIM, "Heimnetz")):
        print(bericht(f"/api/ping {name} ohne Last", [ping(port) for _ in range(50)]))
    ende = time.monotonic() + DAUER
    gesendet = [0]

    def sender():
        while time.monotonic() < ende:
            try:
                s = socket.create_connection(("127.0.0.1", LOKAL), timeout=60)
                s.sendall(KOPF + KOERPER)
                s.recv(4096)
                s.close()
                gesendet[0] += 1
            except OSError:
                pass

    faeden = [threading.Thread(target=sender) for _ in range(8)]
    for f in faeden:
        f.start()
    time.sleep(0.5)
    zeiten = {LOKAL: [], HEIM: []}
    while time.monotonic() < ende - 0.5:
        for port in zeiten:
            zeiten[port].append(ping(port))
        time.sleep(0.05)
    for f in faeden:
        f.join()
    print(f"8 Sender × 64 KiB an POST /mcp ({gesendet[0]} Körper in {DAUER:.0f} s):")
    print(bericht("  /api/ping Loopback", zeiten[LOKAL]))
    print(bericht("  /api/ping Heimnetz", zeiten[HEIM]))


main()
