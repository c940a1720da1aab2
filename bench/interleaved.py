"""Times commands in turn - A B A B ... - so that a machine whose speed drifts during the run weighs on all
of them alike (all runs of one, then all of the other, measured the same build 1.80x and 0.90x).

As a program: interleaved.py RUNS PREPARE JSON NAME COMMAND [NAME COMMAND]...
runs PREPARE (a shell command, untimed) before every run of every COMMAND (each a shell command), one
warm-up round first, and writes {"results": [{"command": NAME, "median", "mean", "stddev"}]} to JSON."""

import json
import statistics
import subprocess
import sys
import time


def timed_rows(rows, runs, prepare=None):
    """{name: [seconds, ...]}: one warm-up round of every row, then `runs` rounds in which each row runs
    once, in turn. `rows` are (name, argv); `prepare`, when given, runs untimed before each run."""
    times = {name: [] for name, _ in rows}
    for round_no in range(runs + 1):
        for name, argv in rows:
            if prepare:
                prepare()
            t0 = time.monotonic()
            r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            elapsed = time.monotonic() - t0
            if r.returncode != 0:
                sys.exit(f"{name} falhou ({r.returncode}): {r.stderr.decode(errors='replace')[-2000:]}")
            if round_no > 0:
                times[name].append(elapsed)
    return times


def main():
    runs, prepare, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    pairs = sys.argv[4:]
    rows = [(pairs[i], ["sh", "-c", pairs[i + 1]]) for i in range(0, len(pairs), 2)]
    times = timed_rows(rows, runs, lambda: subprocess.run(["sh", "-c", prepare], check=True))
    results = [{"command": name, "median": statistics.median(t), "mean": statistics.mean(t),
                "stddev": statistics.stdev(t) if len(t) > 1 else 0.0} for name, t in times.items()]
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"results": results}, f)


if __name__ == "__main__":
    main()
