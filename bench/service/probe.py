#!/usr/bin/python3
"""Helpers for the service's load benchmarks, on 127.0.0.1 only.

probe.py hold PORT COUNT SECONDS   open COUNT idle TCP connections, print "held N", keep them
                                   SECONDS (or until killed)
probe.py latency PORT PATH COUNT   GET PATH COUNT times, a new connection each (as the control
                                   does), one every 10 ms; print "answered/count p50 p99 max" (ms)
"""
import socket
import sys
import time


def hold(port, count, seconds):
    held = []
    for _ in range(count):
        try:
            held.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        except OSError:
            break
    print("held", len(held), flush=True)
    time.sleep(seconds)


def one_get(port, path):
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                           .encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 200"):
        raise OSError("no 200")
    return (time.perf_counter() - started) * 1000


def latency(port, path, count):
    times = []
    for _ in range(count):
        try:
            times.append(one_get(port, path))
        except OSError:
            pass
        time.sleep(0.01)
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else float("nan")
    print(f"{len(times)}/{count} {pick(0.5):.2f} {pick(0.99):.2f} {pick(1.0):.2f}")


if __name__ == "__main__":
    command, port = sys.argv[1], int(sys.argv[2])
    if command == "hold":
        hold(port, int(sys.argv[3]), float(sys.argv[4]))
    else:
        latency(port, sys.argv[3], int(sys.argv[4]))
