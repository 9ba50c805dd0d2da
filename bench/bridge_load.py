#!/usr/bin/env python3
"""A measured run of the bridge door (`--serve`) under two loads, against a console program given
by path, each on a fresh data folder:

  memory  N parallel `save_vehicle_entry` calls with the token, each a body of about 269 MB (five
          photos of 10 MiB and fourteen text documents of 10 MB as data URLs). Prints, per N, the
          answers' statuses, the program's peak resident size (VmHWM) and its resident size a few
          seconds after the last answer.
  dense   one `save_vehicle_entry` body `{"fields":{},"photos":[0,0,...]}` of each given size in
          MiB, while a plain `app_info` call starts every 100 ms on a fresh connection. Prints, per
          size, the answer's status and text, the program's peak resident size and the slowest
          `app_info` call while the body was sent and answered.
  slow    100 connections that show the token, declare a 200 MB body and send one byte of it a
          second (a connection the bridge closes is opened again at once), while a plain `app_info`
          call starts every 250 ms on a fresh connection. Prints the calls' count, median, 95th
          percentile and slowest time.

    python3 bench/bridge_load.py build/src/dravenley-console memory --parallel 1 2 4
    python3 bench/bridge_load.py build/src/dravenley-console dense --mib 16 48
    python3 bench/bridge_load.py build/src/dravenley-console slow --connections 100 --seconds 30 [--declare 200000]
"""

import argparse
import base64
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

MB = 1000 * 1000
MIB = 1024 * 1024


class Console:
    """The program serving on a free port of 127.0.0.1 over a data folder of its own."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="bridge-load-")
        env = dict(os.environ, HOME=self.folder, XDG_CONFIG_HOME=self.folder + "/config",
                   XDG_DATA_HOME=self.folder + "/data")
        self.process = subprocess.Popen([program, "--data-dir", self.folder + "/console", "--serve", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=None if os.environ.get("BRIDGE_LOAD_STDERR") else subprocess.DEVNULL, env=env)
        while True:
            line = self.process.stdout.readline().decode()
            if not line:
                raise SystemExit("the console ended before it served")
            found = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=(\w+)", line)
            if found:
                self.port, self.token = int(found.group(1)), found.group(2)
                break

    def status(self, field):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def post(port, token, command, body, timeout=600, answer_text=None):
    """One POST on a fresh connection: (status, seconds). `answer_text` (a list) gets the answer's body."""
    head = (f"POST /invoke/{command} HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            sock.sendall(head.encode())
            sock.sendall(body)
        except OSError:
            pass  # refused before the body was read: the answer is still there
        answer = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            answer += chunk
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0
    if answer_text is not None:
        answer_text.append(answer.partition(b"\r\n\r\n")[2].decode(errors="replace"))
    return status, time.monotonic() - started


def entry_body():
    photo = "data:image/jpeg;base64," + base64.b64encode(b"\xff" * (10 * MIB)).decode()
    document = "data:text/plain;base64," + base64.b64encode(b"a" * (10 * MB)).decode()
    slots = ["front", "back", "side", "bed_level", "chassis"]
    photos = ",".join(f'{{"slot":"{slot}","data_url":"{photo}"}}' for slot in slots)
    documents = ",".join(f'{{"name":"note-{n}.txt","data_url":"{document}"}}' for n in range(15))
    return f'{{"fields":{{}},"photos":[{photos}],"documents":[{documents}]}}'.encode()


def memory(program, parallel):
    body = entry_body()
    print(f"body: {len(body) / MB:.0f} MB")
    for count in parallel:
        console = Console(program)
        try:
            base = console.status("VmRSS")
            results = [None] * count
            threads = [threading.Thread(target=lambda i=i: results.__setitem__(
                i, post(console.port, console.token, "save_vehicle_entry", body))) for i in range(count)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            time.sleep(3)
            statuses = sorted(status for status, _ in results)
            print(f"parallel {count}: answers {statuses}; resident at start {base / MB:.0f} MB, "
                  f"peak {console.status('VmHWM') / MB:.0f} MB, after {console.status('VmRSS') / MB:.0f} MB")
        finally:
            console.close()


def dense(program, sizes):
    for mib in sizes:
        count = (mib * MIB - len('{"fields":{},"photos":[0]}')) // 2
        body = ('{"fields":{},"photos":[0' + ",0" * count + "]}").encode()
        console = Console(program)
        try:
            base = console.status("VmRSS")
            done = threading.Event()
            waits = []

            def small_calls():
                while not done.is_set():
                    status, took = post(console.port, console.token, "app_info", b"{}", timeout=120)
                    waits.append(took if status == 200 else float("inf"))
                    time.sleep(0.1)

            caller = threading.Thread(target=small_calls)
            caller.start()
            text = []
            status, took = post(console.port, console.token, "save_vehicle_entry", body, answer_text=text)
            done.set()
            caller.join()
            print(f"dense {len(body) / MIB:.0f} MiB: answer {status} {text[0][:90]} in {took:.1f} s; resident at "
                  f"start {base / MB:.0f} MB, peak {console.status('VmHWM') / MB:.0f} MB; "
                  f"{len(waits)} app_info calls, slowest {max(waits) * 1000:.0f} ms")
        finally:
            console.close()


def slow(program, connections, seconds, declared):
    console = Console(program)
    stop = threading.Event()
    head = (f"POST /invoke/save_vehicle_entry HTTP/1.1\r\nHost: console\r\nAuthorization: Bearer {console.token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {declared}\r\n\r\n{{").encode()
    reopened = [0]

    def trickle():
        socks = []

        def open_one():
            try:
                sock = socket.create_connection(("127.0.0.1", console.port), timeout=5)
                sock.sendall(head)
                sock.setblocking(False)
                socks.append(sock)
            except OSError:
                pass

        for _ in range(connections):
            open_one()
        next_byte = time.monotonic() + 1
        while not stop.is_set():
            readable, _, _ = select.select(socks, [], [], 0.1) if socks else ([], [], [])
            for sock in readable:  # an answer or the end: the bridge let it go; open another
                try:
                    sock.recv(65536)
                except OSError:
                    pass
                socks.remove(sock)
                sock.close()
                reopened[0] += 1
                open_one()
            while len(socks) < connections and not stop.is_set():
                open_one()
            if time.monotonic() >= next_byte:
                next_byte += 1
                for sock in list(socks):
                    try:
                        sock.send(b"a")
                    except OSError:
                        pass
        for sock in socks:
            sock.close()

    attacker = threading.Thread(target=trickle)
    attacker.start()
    time.sleep(3)  # the slow connections settle in
    times = []
    failures = [0]
    lock = threading.Lock()

    def call():
        try:
            status, took = post(console.port, console.token, "app_info", b"{}", timeout=60)
        except OSError:
            status, took = 0, 60
        with lock:
            if status == 200:
                times.append(took)
            else:
                failures[0] += 1

    callers = []
    started = time.monotonic()
    for n in range(seconds * 4):  # one call every 250 ms, each on its own, however long the others take
        time.sleep(max(0.0, started + n * 0.25 - time.monotonic()))
        callers.append(threading.Thread(target=call))
        callers[-1].start()
    for caller in callers:
        caller.join()
    failures = failures[0]
    stop.set()
    attacker.join()
    console.close()
    times.sort()
    if not times:
        print(f"slow {connections} declaring {declared} bytes: no app_info answered in {seconds} s ({failures} failed)")
        return
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))]
    print(f"slow {connections} declaring {declared} bytes: {len(times)} of {seconds * 4} app_info calls answered ({failures} failed); "
          f"median {p(0.5) * 1000:.1f} ms, p95 {p(0.95) * 1000:.1f} ms, slowest {times[-1] * 1000:.1f} ms; "
          f"slow connections closed by the bridge: {reopened[0]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("load", choices=["memory", "dense", "slow"])
    parser.add_argument("--mib", type=int, nargs="+", default=[16, 48], help="the dense bodies' sizes")
    parser.add_argument("--parallel", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--connections", type=int, default=100)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--declare", type=int, default=200 * MB, help="the slow bodies' declared length")
    args = parser.parse_args()
    if args.load == "memory":
        memory(args.program, args.parallel)
    elif args.load == "dense":
        dense(args.program, args.mib)
    else:
        slow(args.program, args.connections, args.seconds, args.declare)


if __name__ == "__main__":
    main()
