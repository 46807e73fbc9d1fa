# SPDX-License-Identifier: BSD-3-Clause
"""examples/many_archives.py over generated archives, a missing one, a folder
and one with a broken tm.meta among them: the pool of processes and a local
Dask cluster (processes on 127.0.0.1, no dashboard) give what the serial read
gives, archive by archive, and report the bad ones; every wait is bounded."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import conftest

EXAMPLE = os.path.join(conftest.ROOT, "examples", "many_archives.py")


def archives(tmp):
    """Hourly archives of the second-instrument sample, each of a different
    length, with the bad ones among them; returns the paths and the bad ones."""
    sample = open(conftest.TOLVA, "rb").read()
    paths = []
    for hour in range(10):
        folder = os.path.join(tmp, "2012-04-02-%02d.00.00-%d-hour" % (hour, 100 + hour))
        shutil.copytree(os.path.dirname(conftest.TOLVA), folder)
        path = os.path.join(folder, os.path.basename(conftest.TOLVA))
        with open(path, "wb") as f:
            f.write(sample * (hour + 1))
        paths.append(path)
    broken = os.path.join(tmp, "broken")
    shutil.copytree(os.path.dirname(paths[0]), broken)
    with open(os.path.join(broken, "tm.meta"), "w") as f:
        f.write("{not json")
    bad = {os.path.join(tmp, "missing", "tm.bin"): "FileNotFoundError: tmfile does not exist: ",
           os.path.join(broken, os.path.basename(conftest.TOLVA)): "StartupError: A valid tm.meta could not be found",
           tmp: "IsADirectoryError: tmfile is not a regular file: "}
    bad_paths = list(bad)
    # The bad ones in the middle of the good ones.
    return paths[:3] + bad_paths[:1] + paths[3:6] + bad_paths[1:] + paths[6:], bad


def road(name, paths, *extra, failed=True):
    r = subprocess.run([sys.executable, EXAMPLE, "2001", *paths, "--road", name,
                        "--json", "--timeout", "120", *extra],
                       env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=240)
    # 1 when any archive failed.
    assert r.returncode == int(failed), (name, r.stderr[-3000:])
    # A start-up's lines in an error are stamped with the time they were said.
    return [json.loads(re.sub(r"\[[0-9:.]+\]", "[T]", line)) for line in r.stdout.splitlines()]


def test_pool_and_dask_give_the_serial_results_and_report_the_bad_archives(tmp_path):
    paths, bad = archives(os.path.realpath(str(tmp_path)))
    serial = road("serial", paths)
    assert [r["path"] for r in serial] == paths
    for r in serial:
        if r["path"] in bad:
            assert r["error"].startswith(bad[r["path"]]), r
        else:
            assert "error" not in r and r["samples"] > 0, r
    # Each archive is its own: ten lengths, ten series.
    assert len({r["digest"] for r in serial if "digest" in r}) == 10
    assert road("pool", paths, "--workers", "3") == serial
    assert road("pool", paths, "--workers", "3", "--summary") == serial
    assert road("dask", paths, "--workers", "2", "--summary") == serial
    assert road("serial", [p for p in paths if p not in bad], failed=False) == [r for r in serial if "digest" in r]
    # A mission of one's own on the pool: --definitions alone, no configuration and no tm.meta.
    own = os.path.join(tmp_path, "own")
    os.mkdir(own)
    made = [os.fsdecode(conftest.own_mission(own, range(7 * k, 8 * k + 2), "day%d.bin" % k)[1]) for k in range(4)]
    r = subprocess.run([sys.executable, EXAMPLE, "HK:V", *made, "--road", "pool", "--workers", "2", "--definitions",
                        os.path.join(own, "mission.xml")], env=dict(os.environ, INIVEK=os.path.join(own, "no.INI")),
                       capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.splitlines() == ["%s\t%d packets\t%d samples\t%r %r" % (a, k + 2, k + 2, 7.0 * k, 8.0 * k + 1)
                                     for k, a in enumerate(made)]


HOLDER = """
import os, time
import many_archives

class Killed(int):  # unpickled in the parent: the worker is dead, wholly, before it can be sent another archive
    __reduce__ = lambda self: (kill, (int(self),))
def kill(pid):
    os.kill(pid, 9)
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
def hold(path, item, mode, summary, definitions):
    # The archive marked to be held: its worker says its pid, then waits to be killed.
    if os.path.exists(path + ".hold"):
        with open(path + ".pid.part", "w") as f:
            f.write(str(os.getpid()))
        os.rename(path + ".pid.part", path + ".pid")
        time.sleep(120)
    if os.path.exists(path + ".loop"):  # a worker that never ends by itself
        with open(path + ".pid.part", "w") as f:
            f.write(str(os.getpid()))
        os.rename(path + ".pid.part", path + ".pid")
        while True:
            pass
    if os.path.exists(path + ".raise"): raise ZeroDivisionError("a fault of the task")
    return dict(many_archives.read_one(path, item, mode, summary, definitions),
                **({"then": Killed(os.getpid())} if os.path.exists(path + ".die") else {}))
"""


def test_a_killed_pool_worker_costs_only_the_archive_it_held(tmp_path):
    tmp = os.path.realpath(str(tmp_path))
    paths, bad = archives(tmp)
    serial = road("serial", paths)
    held = paths[4]
    open(held + ".hold", "w").close()
    open(paths[8] + ".raise", "w").close(), open(paths[1] + ".die", "w").close()
    with open(os.path.join(tmp, "holder.py"), "w") as f:
        f.write(HOLDER)
    driver = subprocess.Popen(
        [sys.executable, "-c", "import json, sys, holder, many_archives as m\na = sys.argv[1:]\nfor n, p in ((3, a),"
         " (1, [a[1], a[8], a[2]])): print(json.dumps(m.read_pool(p, 2001, 1, n, 120, True, holder.hold)))", *paths],
        env=dict(os.environ, INIVEK=conftest.INI, PYTHONPATH=os.pathsep.join(
            [tmp, os.path.dirname(EXAMPLE), os.environ.get("PYTHONPATH", "")])),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(held + ".pid") and driver.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        os.kill(int(open(held + ".pid").read()), signal.SIGKILL)
        out, err = driver.communicate(timeout=180)
    finally:
        driver.kill()
    assert driver.returncode == 0, err[-3000:]
    pooled, alone = [json.loads(line) for line in re.sub(r"\[[0-9:.]+\]", "[T]", out).splitlines()]
    assert pooled[4]["path"] == held and pooled[4]["error"].startswith("WorkerDied: its process ended (exit code -9)")
    expect = serial[:8] + [{"path": paths[8], "error": "ZeroDivisionError: a fault of the task"}] + serial[9:]
    # Every other archive read or refused as in the serial road.
    for got, want in zip(pooled[:4] + pooled[5:] + alone, expect[:4] + expect[5:] + [expect[1], expect[8], expect[2]]):
        assert {k: got.get(k) for k in want} == want, got
    # Stopped by SIGINT or SIGTERM while one worker sleeps and another loops: every
    # process gone within 5 s, every archive said, read or not, and the status.
    open(paths[5] + ".loop", "w").close()
    for signum, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        for p in (held, paths[5]):
            if os.path.exists(p + ".pid"):
                os.unlink(p + ".pid")
        run = subprocess.Popen(
            [sys.executable, "-c", "import functools, sys, holder, many_archives as m\nm.read_pool = functools.partial("
             "m.read_pool, task=holder.hold)\nsys.exit(m.main())", "2001", *paths, "--workers", "3", "--json",
             "--summary"], env=dict(os.environ, INIVEK=conftest.INI, PYTHONPATH=os.pathsep.join(
                 [tmp, os.path.dirname(EXAMPLE), os.environ.get("PYTHONPATH", "")])),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 120
            while not all(os.path.exists(p + ".pid") for p in (held, paths[5])) and time.monotonic() < deadline:
                time.sleep(0.05)
            pool = [pid for pid in _children(run.pid)] + [int(open(p + ".pid").read()) for p in (held, paths[5])]
            os.kill(run.pid, signum)
            out, err = run.communicate(timeout=5)
        finally:
            run.kill()
        assert run.returncode == status, err[-3000:]
        deadline = time.monotonic() + 5
        while any(_alive(pid) for pid in pool) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not [pid for pid in pool if _alive(pid)], signum
        said = [json.loads(line) for line in re.sub(r"\[[0-9:.]+\]", "[T]", out).splitlines()]
        assert [r["path"] for r in said] == paths
        stopped = "Stopped: not read: the run was stopped by " + signal.Signals(signum).name
        assert said[4]["error"] == said[5]["error"] == stopped
        for got, want in zip(said, expect):
            assert got.get("error") == stopped or {k: got.get(k) for k in want} == want, got


def _children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and int(open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def _alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        return open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_an_item_by_name_and_an_unknown_one():
    r = subprocess.run([sys.executable, "-c",
                        "import cvekutil\nt = cvekutil.open_tmfile(%r)\n"
                        "print([i.name for i in t.items() if i.id == 2001][0])" % conftest.TOLVA],
                       env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    name = r.stdout.strip()
    by_id = road("serial", [conftest.TOLVA], failed=False)
    by_name = subprocess.run([sys.executable, EXAMPLE, name, conftest.TOLVA, "--road", "serial", "--json"],
                             env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert [json.loads(x) for x in by_name.stdout.splitlines()] == by_id
    unknown = subprocess.run([sys.executable, EXAMPLE, "NO:SUCH", conftest.TOLVA, "--road", "serial"],
                             env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert unknown.stdout.split("\t")[1].startswith("ERROR KeyError: \"no data item named 'NO:SUCH'")
    r = subprocess.run([sys.executable, EXAMPLE, "1", "x", "--workers=-1"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and "a number of workers from 1 (0: every core), not '-1'" in r.stderr
