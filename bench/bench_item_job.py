#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""The user's main job, side by side with a plain reader, in fresh processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_item_job.py
        [--packets N] [--rounds R] [--cpu C] [--pause S] [--tmp DIR]
        [--base PYTHONPATH] [--loop-rounds L] [--sizes N1,N2,...]
        [--env NAME=VALUE] [--roads R1,R2,...]

The job: Python opens a second-instrument archive of N (default 1,000,000)
52-byte CRIT_HK packets (bench_tolva_open.py's archive) and takes items of
every packet as arrays, engineering values with their times. Each round
runs every road once, each a fresh process pinned to one core (taskset -c C,
default 0), in an order that turns with the round:
  - lib1:  import cvekutil, initCVekUtil, TMFile, import numpy, item_arrays
           of one item;
  - lib8:  the same, eight items of that packet type in one items_arrays call
           (eight item_arrays calls where the module has no items_arrays);
  - lib8x: eight item_arrays calls;
  - init:  import cvekutil and initCVekUtil alone;
  - np1, np8: the plain reader, one item and eight: numpy reads the file as
           fixed-length records (np.fromfile with a structured dtype, strided
           field views, as a fixed-length packet reader does) and computes
           the values and times;
  - c:     a C program (built here with cc) that maps the file, walks the
           headers and computes the one item's values and times: the floor;
  - mix1:  lib1 on an archive of N packets of 28 types (every type of the
           second instrument's definitions but FILL, chosen at random, each
           at its size), the item's type one of them;
  - npmix: the plain reader on that archive: it splits the file by APID (a
           loop over the headers, each packet's bytes appended to its APID's
           stream), then reads the item's stream as fixed-length records;
  - own1:  lib1 as a mission of your own (open_tmfile with a definitions
           folder written here: the type, its time item of 4 + 1 octets from
           2010, the item with an equation K1 + K2 x).
With --base, the library roads also run on that PYTHONPATH (the build before
a change), as base-lib1 and so on, in the same rounds. With --env, the
library roads of this build also run with that variable set (env-lib1 ...),
e.g. GSE_NO_POPULATE=1 (read buffers faulted in by the read). --roads keeps
only the roads named (lib1, init, c, np1 ...; loop rides with --loop-rounds). --loop-rounds L adds
the per-packet road (get_pkt(i).all_data of one item for every packet) to the
first L rounds, for each build.

Prints per road the median of each figure (whole process, stages, the
open's CPU time and minor faults, peak RSS)
and the median over the rounds of each round's ratio: lib1/np1, lib8/np8,
initCVekUtil/the C walk (both timed inside their processes), mix1/npmix, and
own1's item call / lib1's. With --sizes,
afterwards lib1 and init once per size for linearity (ns per packet).
The numpy reader is not the peer a scientist picks (a fixed-length CCSDS
packet reader in Python): measured side by side it runs in 0.45-0.72 of that
reader's time, so each goal against the peer reads about twice as loose
against it. The peer is no Debian package and is not installed. GOALS below
states each goal against the numpy reader beside the peer's, and the report
prints each ratio with both and whether it is met.
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_tolva_open as arc  # noqa: E402

gen_tolva = arc.gen_tolva
SIZE = arc.SIZE
MODE = 1  # engineering
# The eight items of the packet type, each at bytes 12 + 4k.
ROWS = gen_tolva.EQ_ROWS
IDS = [row[1] for row in ROWS]
ONE = arc.ITEM

C_WALK = r"""
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
static double cpu(void) { struct timespec t; clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); return t.tv_sec + t.tv_nsec * 1e-9; }

int main(int argc, char** argv)
{
    double t0 = now(), c0 = cpu();
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    size_t size = (size_t)st.st_size;
    const uint8_t* p = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return 1;
    size_t cap = size / 7 + 1, n = 0;
    double* times = malloc(cap * sizeof(double));
    double* values = malloc(cap * sizeof(double));
    for (size_t at = 0; at + 6 <= size;) {
        size_t len = (((size_t)p[at + 4] << 8) | p[at + 5]) + 7;
        if (at + len > size) break;
        unsigned apid = ((p[at] & 7u) << 8) | p[at + 1];
        if (apid == %(apid)d && len >= 14) {
            const uint8_t* q = p + at;
            uint32_t sec = ((uint32_t)q[6] << 24) | ((uint32_t)q[7] << 16) | ((uint32_t)q[8] << 8) | q[9];
            unsigned frac = ((unsigned)q[10] << 8) | q[11];
            unsigned raw = ((unsigned)q[12] << 8) | q[13];
            times[n] = sec + frac / 65536.0;
            values[n] = 10000.0 * raw / (65536.0 - raw);
            ++n;
        }
        at += len;
    }
    double t1 = now(), c1 = cpu();
    double sum = 0;
    for (size_t i = 0; i < n; i += 4096) sum += values[i] + times[i];
    long hwm = 0;
    char line[256];
    FILE* status = fopen("/proc/self/status", "r");
    while (status && fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %%ld", &hwm) == 1)
            break;
    if (status)
        fclose(status);
    printf("{\"walk_s\": %%.6f, \"walk_cpu_s\": %%.6f, \"packets\": %%zu, \"samples\": %%zu, \"check\": %%.3f, "
           "\"peak_rss\": %%ld}\n", t1 - t0, c1 - c0, n, n, sum, hwm * 1024L);
    return 0;
}
"""


def peak_rss():
    # VmHWM, this process's own: getrusage's ru_maxrss keeps the parent's
    # across fork and exec.
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def cpu_s():
    # User and system time: less moved by other processes on a loaded core than the clock.
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


# ---- the children --------------------------------------------------------------

def child_lib(road, path):
    t0 = time.perf_counter()
    import cvekutil
    t1 = time.perf_counter()
    c1 = cpu_s()
    f1 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    if road == "own1":
        tm = cvekutil.open_tmfile(path, definitions=own_definitions(path))
    else:
        cvekutil.initCVekUtil(path)
    t2 = time.perf_counter()
    out = {"import_s": t1 - t0, "init_s": t2 - t1, "init_cpu_s": cpu_s() - c1,
           "init_minflt": resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f1}
    if road == "init":
        out.update(packets=-1, peak_rss=peak_rss())
        print(json.dumps(out))
        return
    item = ONE
    if road == "own1":
        item = "CRIT_HK:ADC_OHMS"
    else:
        tm = cvekutil.TMFile(path)
    t3 = time.perf_counter()
    out.update(tmfile_s=t3 - t2, packets=tm.length())
    if road == "loop":
        c3 = cpu_s()
        pairs = []
        for i in range(tm.length()):
            pairs += [(d.unix_timestamp, d.value) for d in tm.get_pkt(i).all_data(ONE, MODE)]
        t4 = time.perf_counter()
        out.update(item_s=t4 - t3, item_cpu_s=cpu_s() - c3, samples=len(pairs))
    else:
        import numpy  # noqa: F401
        t4 = time.perf_counter()
        c4 = cpu_s()
        if road in ("lib1", "mix1", "own1"):
            got = [tm.item_arrays(item, MODE)]
        elif road == "lib8" and hasattr(tm, "items_arrays"):
            got = tm.items_arrays(IDS, MODE)
        else:
            got = [tm.item_arrays(i, MODE) for i in IDS]
        t5 = time.perf_counter()
        out.update(numpy_s=t4 - t3, item_s=t5 - t4, item_cpu_s=cpu_s() - c4, samples=sum(len(g.value) for g in got))
    out["peak_rss"] = peak_rss()
    print(json.dumps(out))


def equation(k, raw):
    """The engineering value of EQ_ROWS[k] (numpy arrays in, float64 out)."""
    import numpy as np
    _, _, eng, ek, _, _, _, n, _ = ROWS[k]
    x = raw.astype(np.float64)
    if eng == 100:
        return ek[0] * x / (65536.0 - x)
    if eng == 102:
        return ek[0] * x - ek[1]
    if eng == 107:
        i = raw.astype(np.uint32).view(np.int32).astype(np.int64)
        return (i >> 16) + (i & 0xFFFF) / 65536.0
    if eng == 103:
        return x
    return ek[0] + ek[1] * x


def split_by_apid(path):
    """The file's packets, each appended to its APID's stream (as a packet splitter does)."""
    import io
    with open(path, "rb") as f:
        data = f.read()
    streams = {}
    at, size = 0, len(data)
    while at + 6 <= size:
        length = ((data[at + 4] << 8) | data[at + 5]) + 7
        apid = ((data[at] & 7) << 8) | data[at + 1]
        stream = streams.get(apid)
        if stream is None:
            stream = streams[apid] = io.BytesIO()
        stream.write(data[at:at + length])
        at += length
    return streams


def child_np(road, path):
    t0 = time.perf_counter()
    import numpy as np
    t1 = time.perf_counter()
    count = len(ROWS) if road == "np8" else 1
    names = ["apid", "length", "sec", "frac"]
    formats = [">u2", ">u2", ">u4", ">u2"]
    offsets = [0, 4, 6, 10]
    for k in range(count):
        names.append("f%d" % k)
        formats.append(">u2" if ROWS[k][7] == 2 else ">u4")
        offsets.append(12 + 4 * k)
    dtype = np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": SIZE})
    if road == "npmix":
        records = np.frombuffer(split_by_apid(path)[arc.APID].getbuffer(), dtype=dtype)
    else:
        records = np.fromfile(path, dtype=dtype)
    times = records["sec"].astype(np.float64) + records["frac"] / 65536.0
    values = [equation(k, records["f%d" % k]) for k in range(count)]
    t2 = time.perf_counter()
    print(json.dumps({"import_s": t1 - t0, "item_s": t2 - t1, "packets": -1 if road == "npmix" else len(records),
                      "samples": sum(len(v) for v in values) + 0 * len(times), "peak_rss": peak_rss()}))


# ---- the archives of 28 types and of a mission of your own ------------------------

def write_mixed(folder, count, seed=11):
    """count packets of 28 types at random, each at its size, times rising ten a second."""
    import random
    rng = random.Random(seed)
    apids = [a for a in gen_tolva.APIDS if a not in (740, gen_tolva.UNUSED_APID)]
    # One payload a type, as the generator makes them; the item's raw value counts up.
    payloads = {a: gen_tolva.payload_for(a, rng, gen_tolva.APIDS[a][1]) for a in apids}
    return arc.write_archive(folder, count, rng.choices(apids, k=count), payloads)


def own_definitions(path):
    return os.path.join(os.path.dirname(path), "own")


def write_own_definitions(path):
    """A definitions folder for the bench archive's packets read as a mission of your own."""
    folder = own_definitions(path)
    os.makedirs(folder, exist_ok=True)
    columns = ["SUB_SYSTEM", "NAME", "DESCRIPTION", "DATA_ID", "PACKET_TYPE", "DECODE_TYPE", "DECODE_ID1",
               "DECODE_ID2", "DECODE_ID3", "DECODE_ID4", "RAW_FMT", "ENG_FMT", "ENG_EQ_TYPE", "ENG_K1", "ENG_K2",
               "SCI_UNITS", "SCI_FMT", "SCI_EQ_TYPE", "SCI_FROM_ENG"] + ["SCI_K%d" % k for k in range(1, 9)] + [
                   "CLOCK"]
    rows = [("TIME", 1, 15, 6, 4, "0x1", 0, "SCLK2010"), ("ADC_OHMS", 2, 1, 12, 2, "0x0", 1, "")]
    lines = ["\t".join(columns)]
    for name, data_id, decode, at, n, mask, eq, clock in rows:
        lines.append("\t".join(["CRIT_HK", name, name.lower(), str(data_id), str(arc.APID), str(decode), str(at),
                                str(n), mask, "0", "%d", "%.3f", str(eq), "0", "0.5", "", "%.3f", "0", "N"]
                               + ["0"] * 8 + [clock]))
    with open(os.path.join(folder, "tmdb.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "tm_packet_types.txt"), "w") as f:
        f.write("# apid, name, ground-created, min length, max length, time item\n"
                "%d, CRIT_HK, false, %d, %d, CRIT_HK:TIME\n" % (arc.APID, SIZE - 6, SIZE - 6))
    with open(os.path.join(folder, "clocks.txt"), "w") as f:
        json.dump({"clocks": [{"name": "SCLK2010", "epoch": "2010-01-01T00:00:00"}]}, f)


# ---- the parent ------------------------------------------------------------------

def children_cpu_s():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(cmd, env):
    t = time.perf_counter()
    c = children_cpu_s()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    whole = time.perf_counter() - t
    whole_cpu = children_cpu_s() - c
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    if out.returncode != 0 or not lines:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), out.stderr[-3000:]))
    figures = json.loads(lines[-1])
    figures["whole_s"] = whole
    figures["whole_cpu_s"] = whole_cpu
    return figures


def med(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--packets", type=int, default=1000000)
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--pause", type=float, default=0.3)
    ap.add_argument("--tmp", default=os.environ.get("TMPDIR", "/tmp"))
    ap.add_argument("--base", help="PYTHONPATH of another build, whose library roads run too")
    ap.add_argument("--loop-rounds", type=int, default=0)
    ap.add_argument("--sizes", default="")
    ap.add_argument("--env", help="NAME=VALUE: this build's library roads again with it set")
    ap.add_argument("--roads", default="", help="only these roads (names without build prefixes)")
    ap.add_argument("--child", nargs=2, metavar=("ROAD", "PATH"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        road, path = args.child
        return child_np(road, path) if road.startswith("np") else child_lib(road, path)
    arc.check_definitions_accept()
    pin = ["taskset", "-c", str(args.cpu)] if shutil.which("taskset") else []
    folder = tempfile.mkdtemp(prefix="bench_item_job.", dir=args.tmp)
    try:
        gen_tolva.generate(folder, 40, 13)
        path = arc.write_archive(os.path.join(folder, "n%d" % args.packets), args.packets)
        write_own_definitions(path)
        mixed = None
        if not args.roads or {"mix1", "npmix"} & set(args.roads.split(",")):
            mixed = write_mixed(os.path.join(folder, "mixed"), args.packets)
        env = dict(os.environ, INIVEK=os.path.join(folder, "vekconfig.INI"), HOME=folder)
        builds = {"": (env["PYTHONPATH"] if "PYTHONPATH" in env else "", {})}
        if args.base:
            # A copied build's module finds its own library beside it (lib/ next to python/).
            lib = os.path.join(os.path.dirname(os.path.abspath(args.base)), "lib")
            builds["base-"] = (args.base, {"LD_LIBRARY_PATH": lib} if os.path.isdir(lib) else {})
        if args.env:
            name, _, value = args.env.partition("=")
            builds["env-"] = (builds[""][0], {name: value})
        cwalk = None
        if shutil.which("cc"):
            src = os.path.join(folder, "walk.c")
            with open(src, "w") as f:
                f.write(C_WALK % {"apid": arc.APID})
            cwalk = os.path.join(folder, "walk")
            subprocess.run(["cc", "-O2", "-o", cwalk, src], check=True)
        me = [sys.executable, os.path.abspath(__file__), "--child"]
        roads = [("np1", me + ["np1", path], ("", {})), ("np8", me + ["np8", path], ("", {}))]
        if cwalk:
            roads.append(("c", [cwalk, path], ("", {})))
        if mixed:
            roads.append(("npmix", me + ["npmix", mixed], ("", {})))
        for prefix, build in builds.items():
            for road in ("lib1", "lib8", "lib8x", "init", "own1"):
                roads.append((prefix + road, me + [road, path], build))
            if mixed:
                roads.append((prefix + "mix1", me + ["mix1", mixed], build))
        if args.roads:
            keep = set(args.roads.split(","))
            roads = [r for r in roads if r[0].split("-")[-1] in keep]
        runs = {name: [] for name, _, _ in roads}
        for prefix in builds:
            runs[prefix + "loop"] = []
        print("%d packets of %d bytes (%.1f MiB), %d rounds, one core" % (
            args.packets, SIZE, args.packets * SIZE / 1048576.0, args.rounds), flush=True)
        for k in range(args.rounds):
            todo = list(roads)
            if k < args.loop_rounds:
                todo += [(prefix + "loop", me + ["loop", path], build) for prefix, build in builds.items()]
            shift = k % len(todo)
            for name, cmd, (pp, extra) in todo[shift:] + todo[:shift]:
                time.sleep(args.pause)
                e = dict(env, PYTHONPATH=pp, **extra) if pp else dict(env, **extra)
                r = run(pin + cmd, e)
                if r["packets"] not in (-1, args.packets):
                    raise SystemExit("%s read %d packets of %d" % (name, r["packets"], args.packets))
                runs[name].append(r)
            done = " ".join("%s %.3f" % (n, runs[n][-1]["whole_s"]) for n in runs if len(runs[n]) > k)
            print("  round %d: %s (load %s)" % (k + 1, done, arc.load()), flush=True)
        report(runs, builds, args, path)
        if args.sizes:
            linearity(args, folder, env, pin, me)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Each ratio the report prints, against the numpy reader (np1, np8) or the
# C walk, with its goal against the peer reader (a fixed-length CCSDS packet
# reader in Python, the table) and the goal it reads against the numpy
# reader: the peer's goal divided by the numpy reader's share of the peer's
# time (0.45-0.72, measured side by side; about half). Ratios between two
# library roads, or against the C walk, read the same against either.
GOALS = [
    ("one item / numpy reader", ("lib1", "np1", "whole_s", "whole_s"), 1.2, 0.7),
    ("eight items (items_arrays) / numpy reader", ("lib8", "np8", "whole_s", "whole_s"), 1.6, 1.0),
    ("eight items' stage / one item's", ("lib8", "lib1", "item_s", "item_s"), 2.0, 2.0),
    ("initCVekUtil / C walk", ("init", "c", "init_s", "walk_s"), 2.5, 2.5),
    ("own mission item call / the instrument's", ("own1", "lib1", "item_s", "item_s"), 1.2, 1.2),
    ("own mission open / the instrument's", ("own1", "lib1", "init_s", "init_s"), 1.0, 1.0),
]
PEER = ("the peer reader (ccsdspy's fixed-length reader) is no Debian package and is not installed here: "
        "each ratio is against the bench's numpy reader, which runs in 0.45-0.72 of the peer's time, so a goal "
        "against the peer reads about twice as loose against it")


def ratio(runs, a, b, key_a="whole_s", key_b="whole_s"):
    pairs = [x[key_a] / y[key_b] for x, y in zip(runs.get(a, []), runs.get(b, []))]
    return statistics.median(pairs) if pairs else float("nan")


def report(runs, builds, args, path):
    mib = 1048576.0
    print()
    print("%-10s %8s %8s %8s %8s %8s %8s %8s %9s %8s" % ("road", "whole s", "cpu s", "import", "init", "init cpu",
                                                         "TMFile", "items", "peak MiB", "init flt"))
    for name, r in runs.items():
        if not r:
            continue
        print("%-10s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %9.1f %8.0f" % (
            name, med(r, "whole_s"), med(r, "whole_cpu_s"), med(r, "import_s"), med(r, "init_s"), med(r, "init_cpu_s"), med(r, "tmfile_s"),
            med(r, "item_s"), med(r, "peak_rss") / mib, med(r, "init_minflt")))
    print("file %.1f MiB" % (os.path.getsize(path) / mib))
    print(PEER + ".")
    print("medians of per-round ratios, each with its goal against the numpy reader (and against the peer):")
    for prefix in builds:
        for name, (a, b, ka, kb), goal, peer in GOALS:
            r = ratio(runs, prefix + a if a != "c" else a, prefix + b if b not in ("np1", "np8", "c") else b, ka, kb)
            print("  %s%-45s %6.2f  goal <= %.1f (peer <= %.1f)  %s" % (
                prefix, name, r, goal, peer, "met" if r <= goal else "not met"))
    print("the same ratios of CPU time (user and system; less moved by other processes on a loaded machine):")
    cpu_key = {"whole_s": "whole_cpu_s", "item_s": "item_cpu_s", "init_s": "init_cpu_s", "walk_s": "walk_cpu_s"}
    for prefix in builds:
        for name, (a, b, ka, kb), goal, peer in GOALS:
            r = ratio(runs, prefix + a if a != "c" else a, prefix + b if b not in ("np1", "np8", "c") else b,
                      cpu_key[ka], cpu_key[kb])
            print("  %s%-45s %6.2f  goal <= %.1f (peer <= %.1f)  %s" % (
                prefix, name, r, goal, peer, "met" if r <= goal else "not met"))
    print("medians of per-round ratios (whole processes):")
    for prefix in builds:
        label = prefix or "this build "
        print("  %s: lib1/np1 %.2f   lib8/np8 %.2f   lib8x/np8 %.2f   initCVekUtil/C walk %.2f" % (
            label, ratio(runs, prefix + "lib1", "np1"), ratio(runs, prefix + "lib8", "np8"),
            ratio(runs, prefix + "lib8x", "np8"),
            ratio(runs, prefix + "init", "c", "init_s", "walk_s")))
        print("  %s: mix1/npmix %.2f   own1/lib1 item call %.2f (whole process %.2f)" % (
            label, ratio(runs, prefix + "mix1", "npmix"),
            ratio(runs, prefix + "own1", prefix + "lib1", "item_s", "item_s"),
            ratio(runs, prefix + "own1", prefix + "lib1")))
        print("  %s: peak RSS lib1 %.1f MiB against np1 + file %.1f MiB" % (
            label, med(runs.get(prefix + "lib1", []), "peak_rss") / mib,
            (med(runs.get("np1", []), "peak_rss") + os.path.getsize(path)) / mib))
    if "base-" in builds:
        print("  this build / base, CPU time: lib1 %.2f, lib8 %.2f, lib8 stage %.2f, lib1 stage %.2f, initCVekUtil %.2f, "
              "mix1 %.2f, own1 %.2f (item call %.2f)" % (
                  ratio(runs, "lib1", "base-lib1", "whole_cpu_s", "whole_cpu_s"),
                  ratio(runs, "lib8", "base-lib8", "whole_cpu_s", "whole_cpu_s"),
                  ratio(runs, "lib8", "base-lib8", "item_cpu_s", "item_cpu_s"),
                  ratio(runs, "lib1", "base-lib1", "item_cpu_s", "item_cpu_s"),
                  ratio(runs, "init", "base-init", "init_cpu_s", "init_cpu_s"),
                  ratio(runs, "mix1", "base-mix1", "whole_cpu_s", "whole_cpu_s"),
                  ratio(runs, "own1", "base-own1", "whole_cpu_s", "whole_cpu_s"),
                  ratio(runs, "own1", "base-own1", "item_cpu_s", "item_cpu_s")))
        print("  this build / base: lib1 %.2f, lib8 %.2f, init %.2f (initCVekUtil %.2f), per-packet loop %.2f" % (
            ratio(runs, "lib1", "base-lib1"), ratio(runs, "lib8", "base-lib8"), ratio(runs, "init", "base-init"),
            ratio(runs, "init", "base-init", "init_s", "init_s"), ratio(runs, "loop", "base-loop", "item_s", "item_s")))
        print("  this build / base: per-packet loop CPU time %.2f" % ratio(runs, "loop", "base-loop", "item_cpu_s",
                                                                          "item_cpu_s"))
        print("  this build / base: mix1 %.2f, own1 %.2f (item call %.2f)" % (
            ratio(runs, "mix1", "base-mix1"), ratio(runs, "own1", "base-own1"),
            ratio(runs, "own1", "base-own1", "item_s", "item_s")))
    if "env-" in builds:
        print("  this build / with %s: lib1 %.2f, init %.2f (initCVekUtil %.2f)" % (
            args.env, ratio(runs, "lib1", "env-lib1"), ratio(runs, "init", "env-init"),
            ratio(runs, "init", "env-init", "init_s", "init_s")))
        print("  this build / with %s: initCVekUtil CPU time %.2f (%.3f s against %.3f s)" % (
            args.env, ratio(runs, "init", "env-init", "init_cpu_s", "init_cpu_s"),
            med(runs.get("init", []), "init_cpu_s"), med(runs.get("env-init", []), "init_cpu_s")))
        print("  this build / with %s, CPU time: lib1 stage %.2f, lib8 stage %.2f" % (
            args.env, ratio(runs, "lib1", "env-lib1", "item_cpu_s", "item_cpu_s"),
            ratio(runs, "lib8", "env-lib8", "item_cpu_s", "item_cpu_s")))


def linearity(args, folder, env, pin, me):
    print()
    print("linearity: lib1 whole and initCVekUtil, ns per packet")
    for n in [int(s) for s in args.sizes.split(",")]:
        path = arc.write_archive(os.path.join(folder, "s%d" % n), n)
        rs = [run(pin + me + ["lib1", path], env) for _ in range(3)]
        print("  %9d packets: whole %.3f s (%.1f ns), initCVekUtil %.3f s (%.1f ns; CPU %.1f ns), item_arrays %.3f s, "
              "peak %.1f MiB" % (n, med(rs, "whole_s"), med(rs, "whole_s") / n * 1e9, med(rs, "init_s"),
                                 med(rs, "init_s") / n * 1e9, med(rs, "init_cpu_s") / n * 1e9, med(rs, "item_s"),
                                 med(rs, "peak_rss") / 1048576.0), flush=True)
        os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
