#!/usr/bin/env python3
"""The yardstick of the pipeline benchmark: a plain Python loop over the same stream of simulator
frames. It splits the stream on CR LF and matches each line with the regular expression
^(.)([+-])(\\d{6})$ from `re`, counting the frames that match. With --convert it also does what a
reader must: turns each matched value into a signed integer and sums them. With --cpu-time each
round is timed by the process's processor time rather than the wall clock, so that a loaded
machine's waits do not count.

Prints one line: "<frames> frames in <seconds> s: <frames per second> frames/s", the best of
--rounds runs. The C++ benchmark (pipeline_bench) runs this script in the same run and prints its
own rate beside it.

    python3 bench/peer_decode.py --frames 1000000 --rounds 3
    python3 bench/peer_decode.py --frames 1000000 --rounds 3 --convert --cpu-time   # worker_bench's peer
"""

import argparse
import re
import time

# The frames the C++ benchmark feeds, in the same order: weights of the built-in simulator.
FRAMES = [b"P+058870", b"@+049450", b"T+000000", b"p+036000", b"P-000120"]
PATTERN = re.compile(rb"^(.)([+-])(\d{6})$")


def stream_of(frames: int) -> bytes:
    lines = [FRAMES[i % len(FRAMES)] for i in range(frames)]
    return b"\r\n".join(lines) + b"\r\n"


def count_frames(data: bytes) -> int:
    count = 0
    match = PATTERN.match
    for line in data.split(b"\r\n"):
        if match(line):
            count += 1
    return count


def convert_frames(data: bytes) -> int:
    count = 0
    total = 0
    match = PATTERN.match
    for line in data.split(b"\r\n"):
        found = match(line)
        if found:
            value = int(found.group(3))
            total += -value if found.group(2) == b"-" else value
            count += 1
    # The sum is used, so no shortcut could skip the conversion.
    if total == -1:
        raise SystemExit("impossible sum")
    return count


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--convert", action="store_true", help="convert and sum every matched value")
    parser.add_argument("--cpu-time", action="store_true", help="time rounds by processor time")
    args = parser.parse_args()
    reader = convert_frames if args.convert else count_frames
    clock = time.process_time if args.cpu_time else time.perf_counter

    data = stream_of(args.frames)
    best = None
    for _ in range(max(1, args.rounds)):
        started = clock()
        counted = reader(data)
        elapsed = clock() - started
        if counted != args.frames:
            raise SystemExit(f"counted {counted} frames of {args.frames}")
        best = elapsed if best is None else min(best, elapsed)
    print(f"{args.frames} frames in {best:.6f} s: {args.frames / best:.0f} frames/s")


if __name__ == "__main__":
    main()
