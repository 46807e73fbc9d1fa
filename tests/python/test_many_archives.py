# SPDX-License-Identifier: BSD-3-Clause
"""examples/many_archives.py over generated archives, a missing one, a folder
and one with a broken tm.meta among them: the pool of processes and a local
Dask cluster (processes on 127.0.0.1, no dashboard) give what the serial read
gives, archive by archive, and report the bad ones; every wait is bounded."""
import json
import os
import shutil
import subprocess
import sys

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


def road(name, paths, *extra):
    r = subprocess.run([sys.executable, EXAMPLE, "2001", *paths, "--road", name,
                        "--json", "--timeout", "120", *extra],
                       env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, (name, r.stderr[-3000:])
    return [json.loads(line) for line in r.stdout.splitlines()]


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
    assert road("dask", paths, "--workers", "2") == serial


def test_an_item_by_name_and_an_unknown_one():
    r = subprocess.run([sys.executable, "-c",
                        "import cvekutil\nt = cvekutil.open_tmfile(%r)\n"
                        "print([i.name for i in t.items() if i.id == 2001][0])" % conftest.TOLVA],
                       env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    name = r.stdout.strip()
    by_id = road("serial", [conftest.TOLVA])
    by_name = subprocess.run([sys.executable, EXAMPLE, name, conftest.TOLVA, "--road", "serial", "--json"],
                             env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert [json.loads(x) for x in by_name.stdout.splitlines()] == by_id
    unknown = subprocess.run([sys.executable, EXAMPLE, "NO:SUCH", conftest.TOLVA, "--road", "serial"],
                             env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=60)
    assert unknown.stdout.split("\t")[1].startswith("ERROR KeyError: \"no data item named 'NO:SUCH'")
