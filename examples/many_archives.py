#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Reads one data item from each of many archives: one after the other in this
process, on every core with concurrent.futures, or on a Dask cluster.

    INIVEK=... PYTHONPATH=build/python /usr/bin/python3 examples/many_archives.py \\
        ITEM ARCHIVE... [--mode raw|eng|sci] [--road serial|pool|dask]
        [--workers N] [--scheduler tcp://HOST:8786] [--timeout S] [--json]

ITEM is a data item's id or its name ("SUB_SYSTEM:NAME"). Each archive gives
one line: its path, packets, samples, first and last value; an archive that
cannot be read (missing, a folder, a broken tm.meta or configuration, an
unknown item) gives its path and the error instead, and the others are read.
--json writes each line as a JSON object with a digest of the arrays.

The library holds one archive a process at a time (the one of the last
open_tmfile), so the work is spread over processes, never threads:
  serial  one archive after the other in this process;
  pool    a ProcessPoolExecutor of --workers processes (default: every core),
          started by "spawn", each reading one archive at a time;
  dask    Dask workers of one thread each: a local cluster of --workers
          processes on 127.0.0.1, or the cluster of --scheduler, whose workers
          must have the module on their PYTHONPATH and INIVEK set (start them
          with `dask worker tcp://HOST:8786 --nthreads 1 --nworkers N`).
Every road returns the same results, in the order of the archives given.
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import sys
import threading
import time
from concurrent.futures import ProcessPoolExecutor

MODES = {"raw": 0, "eng": 1, "sci": 2}

# One archive a process at a time: a second thread's open_tmfile would
# replace the archive under the first one's TMFile.
_ONE_ARCHIVE = threading.Lock()


def read_one(path, item, mode):
    """One archive's series of the item, read in this process: a dict with
    the path and the arrays, or the path and the error."""
    import cvekutil
    with _ONE_ARCHIVE:
        try:
            tm = cvekutil.open_tmfile(path)
            series = tm.item_arrays(item, mode)
            return {"path": path, "packets": tm.length(), "unix_timestamp": series.unix_timestamp,
                    "value": series.value}
        except (OSError, ValueError, KeyError, TypeError, RuntimeError) as e:
            # OSError: no such file, a folder; RuntimeError: cvekutil.StartupError
            # (tm.meta, configuration, mission) and definitions that cannot be read.
            return {"path": path, "error": "%s: %s" % (type(e).__name__, e)}


def read_serial(paths, item, mode):
    return [read_one(p, item, mode) for p in paths]


def _failed(path, e):
    return {"path": path, "error": "%s: %s" % (type(e).__name__, e)}


def read_pool(paths, item, mode, workers=None, timeout=600.0):
    """On a pool of processes. A worker that dies (BrokenProcessPool) or an
    archive not read within the timeout is reported with the others read."""
    # "spawn": a fork of a process that has started the library would copy
    # its archive and its Qt state without the logger's thread.
    context = multiprocessing.get_context("spawn")
    pool = ProcessPoolExecutor(max_workers=workers or os.cpu_count(), mp_context=context)
    results = []
    deadline = time.monotonic() + timeout
    try:
        futures = [pool.submit(read_one, p, item, mode) for p in paths]
        for path, future in zip(paths, futures):
            try:
                results.append(future.result(timeout=max(0.0, deadline - time.monotonic())))
            except Exception as e:  # noqa: BLE001 (BrokenProcessPool, TimeoutError)
                results.append(_failed(path, e))
    finally:
        pool.shutdown(wait=not any("TimeoutError" in r.get("error", "") for r in results), cancel_futures=True)
    return results


def read_dask(paths, item, mode, client, timeout=600.0):
    """On the Dask cluster of client, whose workers have one thread each."""
    from distributed import wait
    # Workers import this module to run read_one: hand them this file.
    client.upload_file(os.path.abspath(__file__))
    futures = client.map(read_one, paths, item=item, mode=mode, pure=False)
    done, _ = wait(futures, timeout=timeout, return_when="ALL_COMPLETED")
    results = []
    for path, future in zip(paths, futures):
        try:
            results.append(future.result() if future in done else _failed(path, TimeoutError("not read in time")))
        except Exception as e:  # noqa: BLE001 (a worker lost)
            results.append(_failed(path, e))
    for future in futures:
        future.release()
    return results


def local_dask_client(workers):
    """A local cluster of worker processes on the loopback, without a dashboard."""
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           scheduler_port=0, dashboard_address=None, silence_logs=40)
    return Client(cluster, timeout=60)


def summary(result, as_json):
    if "error" in result:
        return json.dumps(result) if as_json else "%s\tERROR %s" % (result["path"], result["error"])
    values, times = result["value"], result["unix_timestamp"]
    if as_json:
        digest = hashlib.blake2b(times.tobytes() + values.tobytes()).hexdigest()
        return json.dumps({"path": result["path"], "packets": result["packets"], "samples": len(values),
                           "digest": digest})
    ends = "%r %r" % (float(values[0]), float(values[-1])) if len(values) else "-"
    return "%s\t%d packets\t%d samples\t%s" % (result["path"], result["packets"], len(values), ends)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("item")
    ap.add_argument("archives", nargs="+")
    ap.add_argument("--mode", choices=sorted(MODES), default="eng")
    ap.add_argument("--road", choices=("serial", "pool", "dask"), default="pool")
    ap.add_argument("--workers", type=int, default=None)
    ap.add_argument("--scheduler", help="a Dask scheduler's address; else a local cluster")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds for the whole read")
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args(argv)
    item = int(args.item) if args.item.lstrip("-").isdigit() else args.item
    mode = MODES[args.mode]
    if args.road == "serial":
        results = read_serial(args.archives, item, mode)
    elif args.road == "pool":
        results = read_pool(args.archives, item, mode, args.workers, args.timeout)
    else:
        if args.scheduler:
            from distributed import Client
            client = Client(args.scheduler, timeout=60)
        else:
            client = local_dask_client(args.workers or min(4, os.cpu_count()))
        try:
            results = read_dask(args.archives, item, mode, client, args.timeout)
        finally:
            cluster = client.cluster
            client.close()
            if cluster is not None and not args.scheduler:
                cluster.close()
    for r in results:
        print(summary(r, args.json))
    return 0


if __name__ == "__main__":
    # Run as this module's own name, so that the workers of the pool and of
    # Dask find read_one by reference.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import many_archives
    sys.exit(many_archives.main())
