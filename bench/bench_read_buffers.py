#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""What reading an archive costs by each road the open could take, in fresh processes.

    /usr/bin/python3 bench/bench_read_buffers.py [--packets N] [--rounds R] [--cpu C] [--tmp DIR]

Writes bench_tolva_open.py's archive of N (default 1,000,000) packets, then
each round runs a small C program (built here with cc) once per road, each a
fresh process pinned to one core, in an order that turns with the round:
  - map:       the file mapped read-only (MAP_PRIVATE | MAP_POPULATE);
  - fresh:     1 MiB buffers from malloc, a new one per MiB, as the open's
               read buffers are (the records point into them), read with pread;
  - populated: the same, each buffer's pages faulted in with one
               madvise(MADV_POPULATE_WRITE) before the read (what the open does);
  - whole:     one buffer of the file's size, populated, one pread;
  - reused:    one 1 MiB buffer read into again and again (the floor of a
               copying read; the open cannot use it, its records hold the bytes).
Each road touches one byte a packet. Prints the medians of the wall clock and
CPU time of the read and its minor faults (getrusage: a populated page counts
as a fault too, without the trap), and the load.

A mapping is the cheapest, but a followed file that shrinks under it kills
the reader (SIGBUS) when it touches a record past the new end, even in a
private mapping: the open copies instead.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_tolva_open as arc  # noqa: E402

ROADS = ["map", "fresh", "populated", "whole", "reused"]

C_READ = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MIB (1 << 20)
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
static double cpu(struct rusage* r)
{
    getrusage(RUSAGE_SELF, r);
    return r->ru_utime.tv_sec + r->ru_stime.tv_sec + (r->ru_utime.tv_usec + r->ru_stime.tv_usec) * 1e-6;
}
static uint8_t* buffer(size_t n, int populate)
{
    uint8_t* b = aligned_alloc(4096, n);
    if (b && populate)
        madvise(b, n, MADV_POPULATE_WRITE);
    return b;
}

int main(int argc, char** argv)
{
    const char* road = argv[2];
    int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    size_t size = (size_t)st.st_size, sum = 0;
    struct rusage r0, r1;
    double c0 = cpu(&r0), t0 = now();
    if (!strcmp(road, "map")) {
        const uint8_t* p = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) return 1;
        for (size_t i = 0; i < size; i += %(size)d) sum += p[i];
    } else if (!strcmp(road, "whole")) {
        uint8_t* b = buffer(size, 1);
        if (!b || pread(fd, b, size, 0) != (ssize_t)size) return 1;
        for (size_t i = 0; i < size; i += %(size)d) sum += b[i];
    } else {
        int fresh = strcmp(road, "reused") != 0, populate = !strcmp(road, "populated");
        uint8_t* b = fresh ? NULL : buffer(MIB, 1);
        for (size_t at = 0; at < size; at += MIB) {
            if (fresh) b = buffer(MIB, populate); /* kept: records point into it */
            ssize_t k = pread(fd, b, MIB, (off_t)at);
            for (ssize_t i = 0; i < k; i += %(size)d) sum += b[i];
        }
    }
    double t1 = now(), c1 = cpu(&r1);
    printf("%%.6f %%.6f %%ld %%zu\n", t1 - t0, c1 - c0, r1.ru_minflt - r0.ru_minflt, sum);
    return 0;
}
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--packets", type=int, default=1000000)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--cpu", type=int, default=0)
    ap.add_argument("--pause", type=float, default=0.2)
    ap.add_argument("--tmp", default=os.environ.get("TMPDIR", "/tmp"))
    args = ap.parse_args()
    if not shutil.which("cc"):
        raise SystemExit("no C compiler (cc)")
    pin = ["taskset", "-c", str(args.cpu)] if shutil.which("taskset") else []
    folder = tempfile.mkdtemp(prefix="bench_read_buffers.", dir=args.tmp)
    try:
        path = arc.write_archive(folder, args.packets)
        src = os.path.join(folder, "read.c")
        with open(src, "w") as f:
            f.write(C_READ % {"size": arc.SIZE})
        exe = os.path.join(folder, "read")
        subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
        runs = {road: [] for road in ROADS}
        loads = []
        for k in range(args.rounds):
            shift = k % len(ROADS)
            for road in ROADS[shift:] + ROADS[:shift]:
                time.sleep(args.pause)
                out = subprocess.run(pin + [exe, path, road], stdout=subprocess.PIPE, text=True, check=True)
                wall, cpu, faults, _ = out.stdout.split()
                runs[road].append((float(wall), float(cpu), int(faults)))
            loads.append(arc.load())
        print("%d packets of %d bytes (%.1f MiB), %d rounds, one core, loads %s .. %s" % (
            args.packets, arc.SIZE, os.path.getsize(path) / 1048576.0, args.rounds, loads[0], loads[-1]))
        print("%-10s %9s %9s %9s" % ("road", "wall ms", "cpu ms", "faults"))
        for road in ROADS:
            r = runs[road]
            print("%-10s %9.2f %9.2f %9d" % (road, statistics.median(x[0] for x in r) * 1e3,
                                            statistics.median(x[1] for x in r) * 1e3,
                                            statistics.median(x[2] for x in r)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
