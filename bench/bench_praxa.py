#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The command `praxa` on a second-instrument archive of a million packets,
in fresh processes, beside the start-up it cannot be faster than.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_praxa.py [--packets N] [--runs R] [--tmp DIR]

Writes bench_tolva_open.py's definitions and archive, then R times (default
3) each of: a process that imports cvekutil and runs initCVekUtil on it;
`python3 -m cvekutil describe ARCHIVE`; `python3 -m cvekutil plot ARCHIVE
ITEM -o OUT.png`. Prints the median wall time of each whole process, and of
initCVekUtil alone.
Goals: describe <= 1.5x the start-up's process; plot of one item <= 3 s."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_tolva_open as tolva  # noqa: E402

INIT = """import sys, time, cvekutil
t = time.perf_counter(); cvekutil.initCVekUtil(sys.argv[1]); print(time.perf_counter() - t)"""


def timed(command, env):
    start = time.perf_counter()
    r = subprocess.run(command, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(command), r.stderr))
    return time.perf_counter() - start, r.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--packets", type=int, default=1000000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--tmp", default=None)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="bench_praxa.", dir=args.tmp)
    try:
        tolva.gen_tolva.generate(folder, 40, 13)
        path = tolva.write_archive(os.path.join(folder, "big"), args.packets)
        env = dict(os.environ, INIVEK=os.path.join(folder, "vekconfig.INI"), HOME=folder)
        png = os.path.join(folder, "out.png")
        figures = {"start-up process": [], "  initCVekUtil alone": [], "praxa describe": [], "praxa plot": []}
        for _ in range(args.runs):
            whole, out = timed([sys.executable, "-c", INIT, path], env)
            figures["start-up process"].append(whole)
            figures["  initCVekUtil alone"].append(float(out))
            figures["praxa describe"].append(timed([sys.executable, "-m", "cvekutil", "describe", path], env)[0])
            figures["praxa plot"].append(timed([sys.executable, "-m", "cvekutil", "plot", path, str(tolva.ITEM),
                                                "-o", png], env)[0])
        print("%d packets; median of %d fresh processes (load %.2f)" % (args.packets, args.runs, os.getloadavg()[0]))
        for name, values in figures.items():
            print("  %-24s %.3f s" % (name, statistics.median(values)))
        ratio = statistics.median(figures["praxa describe"]) / statistics.median(figures["start-up process"])
        print("  describe / start-up process: %.2f (goal <= 1.5)" % ratio)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
