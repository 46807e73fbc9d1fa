#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Reads one data item from each of many archives: one after the other in this
process, on every core in a pool of processes, or on a Dask cluster.

    INIVEK=... PYTHONPATH=build/python /usr/bin/python3 examples/many_archives.py \\
        ITEM ARCHIVE... [--mode raw|eng|sci] [--road serial|pool|dask]
        [--workers N] [--scheduler tcp://HOST:8786] [--timeout S] [--json] [--summary]
        [--definitions FOLDER_OR_XTCE] [--strict]

ITEM is a data item's id or its name ("SUB_SYSTEM:NAME"). Each archive gives
one line: its path, packets, samples, first and last value; an archive that
cannot be read (missing, a folder, a broken tm.meta or configuration, an
unknown item) gives its path and the error instead, and the others are read.
--json writes each line as a JSON object with a digest of the arrays.
--summary reduces each archive to its line in the worker, so that no arrays
travel (without it this process holds every archive's arrays, as a script
that goes on to use them needs). The exit status is 1 when any archive
failed; a pool stopped by SIGINT or SIGTERM says every archive, read or not,
and exits 130 or 143. --definitions names the mission's definitions (a folder or an XTCE
document) for every open, so that the workers need no configuration. An
archive whose definitions or read said a mistake (an error of TMFile.problems(); notes
are not counted) shows how many on its line; --strict fails it instead.

The library holds one archive a process at a time (the one of the last
open_tmfile), so the work is spread over processes, never threads:
  serial  one archive after the other in this process;
  pool    --workers processes (default: every core), started by "spawn", each
          sent one archive at a time; a process that dies costs only the
          archive it held (reported), and another takes its place;
  dask    Dask workers of one thread each: a local cluster of --workers
          processes on 127.0.0.1, or the cluster of --scheduler, whose workers
          must have the module on their PYTHONPATH and INIVEK set (start them
          with `dask worker tcp://HOST:8786 --nthreads 1 --nworkers N`).
Every road returns the same results, in the order of the archives given.
"""
import argparse
import functools
import hashlib
import json
import multiprocessing
import os
import signal
import sys
import threading
import time
from multiprocessing.connection import wait

MODES = {"raw": 0, "eng": 1, "sci": 2}

# One archive a process at a time: a second thread's open_tmfile would
# replace the archive under the first one's TMFile.
_ONE_ARCHIVE = threading.Lock()


def read_one(path, item, mode, summary=False, definitions=None, strict=False):
    """One archive's series of the item, read in this process: a dict with
    the path and the arrays (or, with summary, only their reduction), or the
    path and the error. A start-up's refusal carries the lines that explain
    it in its message (the worker's standard error may be far away)."""
    import cvekutil
    with _ONE_ARCHIVE:
        try:
            # definitions: the mission's own, named at the open (no configuration needed).
            tm = cvekutil.open_tmfile(path, definitions=definitions, strict=strict) if definitions else \
                cvekutil.open_tmfile(path, strict=strict)
            series = tm.item_arrays(item, mode)
            result = {"path": path, "packets": tm.length(), "unix_timestamp": series.unix_timestamp,
                      "value": series.value, "problems": sum(p.kind == "error" for p in tm.problems())}
        except (OSError, ValueError, KeyError, TypeError, RuntimeError) as e:
            # OSError: no such file, a folder; RuntimeError: cvekutil.StartupError
            # (tm.meta, configuration, mission) and definitions that cannot be read.
            return _failed(path, e)
    return reduce_one(result) if summary else result


def reduce_one(result):
    """What is printed of one archive: counts, first and last value, digest;
    no arrays. Run in the worker with --summary, so that they never travel."""
    if "error" in result or "samples" in result:
        return result
    values, times = result["value"], result["unix_timestamp"]
    return {"path": result["path"], "packets": result["packets"], "samples": len(values),
            "first": float(values[0]) if len(values) else None,
            "last": float(values[-1]) if len(values) else None,
            "digest": hashlib.blake2b(times.tobytes() + values.tobytes()).hexdigest(),
            "problems": result.get("problems", 0)}


def read_serial(paths, item, mode, summary=False, definitions=None, done=None, strict=False):
    results = []
    for p in paths:
        results.append(read_one(p, item, mode, summary, definitions, strict))
        if done:
            done()
    return results


def _failed(path, e):
    return {"path": path, "error": "%s: %s" % (type(e).__name__, e)}


def _died(path, process):
    return {"path": path, "error": "WorkerDied: its process ended (exit code %s) while it read this archive"
            % process.exitcode}


class Stopped(Exception):
    """SIGINT or SIGTERM stopped read_pool: results holds every archive's result,
    those not read with this error; signum says which signal."""

    def __init__(self, signum, results=None):
        super().__init__("not read: the run was stopped by %s" % signal.Signals(signum).name)
        self.signum = signum
        self.results = results


# Seconds the pool's processes have to end once told to, before they are killed:
# a stopped run leaves none behind within this and a kill's reaping.
STOP_GRACE = 2.0


class _StopOnSignals:
    """SIGINT and SIGTERM raise Stopped in the main thread while armed; once
    disarmed (the pool being shut down) they are only noted, so that the shutdown
    runs to its end. The handlers before are restored at exit."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM)

    def __init__(self):
        self.armed = threading.current_thread() is threading.main_thread()
        self.signum = None
        self.before = {}

    def _handle(self, signum, _frame):
        self.signum = self.signum or signum
        if self.armed:
            self.armed = False
            raise Stopped(signum)

    def __enter__(self):
        if self.armed:  # only the main thread may set handlers
            self.before = {s: signal.signal(s, self._handle) for s in self.SIGNALS}
        return self

    def __exit__(self, *exc):
        self.armed = False
        for s, handler in self.before.items():
            signal.signal(s, handler)
        return False


def _pool_worker(conn, task):
    """A pool process: reads the archives it is sent, one at a time, until None.
    Ctrl-C reaches the whole process group: the parent alone decides what a stop
    is, and ends its workers itself. A worker whose parent dies is killed."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _die_with_parent()
    while True:
        job = conn.recv()
        if job is None:
            return
        try:
            conn.send(task(*job))
        except Exception as e:  # noqa: BLE001 (a fault of the task, e.g. of reduce_one: its text travels)
            conn.send(_failed(job[0], e))


def _die_with_parent():
    """Linux: this process is killed when its parent ends, however it ends."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() == 1:  # the parent ended before the request
            os._exit(1)
    except (OSError, AttributeError):
        pass


def read_pool(paths, item, mode, workers=None, timeout=600.0, summary=False, task=read_one, definitions=None,
              done=None, strict=False):
    """On a pool of processes, each sent one archive at a time. A process
    that dies costs only the archive it held, reported as such, and is
    replaced; an archive not read within the timeout is reported too.
    SIGINT or SIGTERM (in the main thread) ends every process of the pool within
    STOP_GRACE seconds, a busy one at once, and raises Stopped with the results:
    the archives read, and the others as not read. done(), when given, is called
    as each archive is finished."""
    # "spawn": a fork of a process that has started the library would copy
    # its archive and its Qt state without the logger's thread.
    context = multiprocessing.get_context("spawn")
    if strict:
        task = functools.partial(task, strict=True)
    if workers is not None and workers < 0:
        raise ValueError("read_pool() takes a number of workers from 1 (None or 0: every core), not %d" % workers)

    def start():
        ours, theirs = context.Pipe()
        process = context.Process(target=_pool_worker, args=(theirs, task), daemon=True)
        process.start()
        theirs.close()
        return ours, process

    results = [None] * len(paths)
    todo = list(range(len(paths)))[::-1]
    free = [start() for _ in range(min(workers or os.cpu_count(), len(paths)))]
    busy = {}  # our end of a busy process's pipe -> (process, index of its archive)
    served = set()  # pids of the processes that sent a result
    deadline = time.monotonic() + timeout
    stop = _StopOnSignals()
    try:
        stop.__enter__()
        while todo or busy:
            while todo and free:
                ours, process = free.pop()
                index = todo.pop()
                try:
                    ours.send((paths[index], item, mode, summary, definitions))
                    busy[ours] = (process, index)
                except OSError:  # it died before it was sent one
                    process.join(5)
                    if process.pid in served:  # it held none: the archive goes to another
                        todo.append(index)
                    else:  # it never read one (a start that fails): reported, not retried for ever
                        results[index] = _died(paths[index], process)
                    ours.close()
                    free.append(start())
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ends = {process.sentinel: ours for ours, (process, _) in busy.items()}
            for ready in wait(list(busy) + list(ends), timeout=left):
                ours = ends.get(ready, ready)
                if ours not in busy:
                    continue
                process, index = busy.pop(ours)
                if done:
                    done()
                try:
                    results[index] = ours.recv()  # a result sent before its process ended is kept
                    served.add(process.pid)
                    free.append((ours, process))
                except (EOFError, OSError):
                    process.join(5)
                    results[index] = _died(paths[index], process)
                    ours.close()
                    free.append(start())
        for index in todo + [index for _, index in busy.values()]:
            results[index] = _failed(paths[index], TimeoutError("not read in %g s" % timeout))
    except Stopped:
        pass  # said below, once every process has ended
    finally:
        stop.armed = False
        _end_pool(free, busy)
        stop.__exit__()
    if stop.signum is not None:
        for index, result in enumerate(results):
            if result is None:
                results[index] = _failed(paths[index], Stopped(stop.signum))
        raise Stopped(stop.signum, results)
    return results


def _end_pool(free, busy):
    """Ends the pool's processes: busy ones killed, free ones told to end and
    killed past STOP_GRACE; all reaped."""
    for process, _ in busy.values():
        process.kill()
    for ours, process in free:
        try:
            ours.send(None)
        except OSError:
            pass  # already gone
    processes = [process for _, process in free] + [process for process, _ in busy.values()]
    ends = time.monotonic() + STOP_GRACE
    for process in processes:
        process.join(max(0.0, ends - time.monotonic()))
    for process in processes:
        if process.is_alive():
            process.kill()
            process.join(STOP_GRACE)


def read_dask(paths, item, mode, client, timeout=600.0, summary=False, definitions=None, done=None, strict=False):
    """On the Dask cluster of client, whose workers have one thread each. A
    task whose worker died is run again by Dask; one that kills its workers
    again and again is reported (KilledWorker)."""
    from distributed import wait
    # Workers import this module to run read_one: hand them this file.
    client.upload_file(os.path.abspath(__file__))
    futures = client.map(read_one, paths, item=item, mode=mode, summary=summary, definitions=definitions,
                          strict=strict, pure=False)
    for future in futures if done else ():
        future.add_done_callback(lambda _: done())
    finished, _ = wait(futures, timeout=timeout, return_when="ALL_COMPLETED")
    results = []
    for path, future in zip(paths, futures):
        try:
            results.append(future.result() if future in finished else _failed(path, TimeoutError("not read in time")))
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


def line(result, as_json):
    """One archive's line, from its reduction (see reduce_one)."""
    result = reduce_one(result)
    if as_json:
        return json.dumps(result if "error" in result else
                          {k: result[k] for k in ("path", "packets", "samples", "digest", "problems")
                           if k != "problems" or result.get(k)})
    if "error" in result:
        return "%s\tERROR %s" % (result["path"], result["error"])
    ends = "%r %r" % (result["first"], result["last"]) if result["samples"] else "-"
    said = "\t%d errors in TMFile.problems()" % result["problems"] if result.get("problems") else ""
    return "%s\t%d packets\t%d samples\t%s%s" % (result["path"], result["packets"], result["samples"], ends, said)


def _count(text):
    """A number of workers: none would leave every archive waiting until the timeout."""
    if not text.isdigit():
        raise argparse.ArgumentTypeError("a number of workers from 1 (0: every core), not %r" % text)
    return int(text)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("item")
    ap.add_argument("archives", nargs="+")
    ap.add_argument("--mode", choices=sorted(MODES), default="eng")
    ap.add_argument("--road", choices=("serial", "pool", "dask"), default="pool")
    ap.add_argument("--workers", type=_count, default=None)
    ap.add_argument("--scheduler", help="a Dask scheduler's address; else a local cluster")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds for the whole read")
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--definitions", help="a definitions folder or an XTCE document, passed to every open")
    ap.add_argument("--strict", action="store_true", help="fail an archive whose definitions say a mistake")
    ap.add_argument("--summary", action="store_true",
                    help="reduce each archive in its worker; no arrays travel to this process")
    args = ap.parse_args(argv)
    item = int(args.item) if args.item.lstrip("-").isdigit() else args.item
    mode = MODES[args.mode]
    # Archives done of all, and the time left, on a terminal only (the module's cvekutil_cli).
    from cvekutil_cli.progress import Progress
    progress = Progress(len(args.archives))
    if args.road == "serial":
        results = read_serial(args.archives, item, mode, args.summary, args.definitions, progress.step,
                              args.strict)
    elif args.road == "pool":
        try:
            results = read_pool(args.archives, item, mode, args.workers, args.timeout, args.summary,
                                definitions=args.definitions, done=progress.step, strict=args.strict)
        except Stopped as e:
            # Every archive said, read or not, and the shell's status for the signal.
            progress.close()
            for r in e.results:
                print(line(r, args.json))
            sys.stdout.flush()
            return 128 + e.signum
    else:
        if args.scheduler:
            from distributed import Client
            client = Client(args.scheduler, timeout=60)
        else:
            client = local_dask_client(args.workers or min(4, os.cpu_count()))
        try:
            results = read_dask(args.archives, item, mode, client, args.timeout, args.summary, args.definitions,
                                progress.step, args.strict)
        finally:
            cluster = client.cluster
            client.close()
            if cluster is not None and not args.scheduler:
                cluster.close()
    progress.close()
    for r in results:
        print(line(r, args.json))
    # Any archive not read fails the run, so that a batch job sees it.
    return 1 if any("error" in r for r in results) else 0


if __name__ == "__main__":
    # Run as this module's own name, so that the workers of the pool and of
    # Dask find read_one by reference.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import many_archives
    sys.exit(many_archives.main())
