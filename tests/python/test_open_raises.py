# SPDX-License-Identifier: BSD-3-Clause
"""open_tmfile raises where initCVekUtil ends the process: each failed check
gives its exception type with initCVekUtil's line as the message, the lines
before it on standard error as initCVekUtil writes them, and leaves the
archive opened before open and usable; a later open works. Also: its path
types, a damaged archive's bounded lines, a warning said once a process and
a stale TMFile's damage()."""
import ast
import os
import shutil
import sys

import pytest

import conftest
from test_startup import failing_archives

FAULT = """
import os, sys, cvekutil
f = cvekutil.open_tmfile({good!r})
n, markers, mcal = f.length(), len(f.get_meta_markers()), f.get_mcal_filename()
scans = cvekutil.ScienceDataCacheWrapper()
# Scan values read the scan types of the configuration group's definitions.
values = lambda: [scans.get_scan(i)._seb_scan_value() for i in range(scans.size())]
before = values()
sys.stderr.write("--\\n")
sys.stderr.flush()
try:
    cvekutil.open_tmfile({bad!r})
    print("no error")
except Exception as e:
    print(type(e).__name__, isinstance(e, cvekutil.StartupError), isinstance(e, RuntimeError))
    print(repr(str(e)))
sys.stderr.write("--\\n")
sys.stderr.flush()
# The archive opened before is still open, its definitions and group with it.
print(f.length() == n, len(f.get_pkt(2).all_raw_data(9002)), len(f.item_arrays(9001).value) > 0,
      len(f.get_meta_markers()) == markers, f.get_mcal_filename() == mcal,
      cvekutil.ScienceDataCacheWrapper().size() == scans.size(), values() == before)
g = cvekutil.open_tmfile({later!r})
print(g.length())
"""

# The exception of each check, by the start of its line.
TYPES = {"tmfile does not exist": "FileNotFoundError", "A valid tm.meta": "StartupError",
         "KORA_NOPE in": "StartupError", "Unsupported mission": "StartupError"}


def test_each_failed_check_raises_its_line_and_keeps_the_archive_open(tmp_path):
    tmp = os.path.realpath(str(tmp_path))
    cases = failing_archives(tmp)
    os.makedirs(os.path.join(tmp, "folder"))
    cases.append(("folder", "tmfile is not a regular file: folder"))
    env = {"INIVEK": os.path.join(tmp, "vekconfig.INI")}
    for path, lines in cases:
        line = lines.splitlines()[-1]  # the check's own line; those before it say why
        # initCVekUtil's road for the same archive: its lines and exit.
        ends = conftest.run_python("import cvekutil\ncvekutil.initCVekUtil(%r)\n" % path, cwd=tmp, env=env)
        assert ends.returncode == 1 and ends.stderr.splitlines()[-1] == line, path
        r = conftest.run_python(FAULT.format(good=conftest.KORA, bad=path, later=conftest.TOLVA), cwd=tmp,
                                env=env)
        assert r.returncode == 0, (path, r.stderr)
        out = r.stdout.splitlines()
        kind = next((t for start, t in TYPES.items() if line.startswith(start)), "IsADirectoryError")
        assert out[0] == "%s %s %s" % (kind, kind == "StartupError", kind == "StartupError"), path
        # The lines that say why stay on standard error, and follow the
        # check's own line in the message (a cluster's client sees only it).
        assert r.stderr.split("--\n")[1].splitlines() == ends.stderr.splitlines()[:-1], path
        assert ast.literal_eval(out[1]) == "\n".join([line] + ends.stderr.splitlines()[:-1]), path
        assert out[2] == "True 1 True True True True True", path
        assert out[3] == str(len(conftest.EXPECTED["tolva"]["packets"])), path


def test_a_definition_that_cannot_be_read_leaves_no_archive_and_a_later_open_works(tmp_path):
    broken = os.path.join(str(tmp_path), "broken")
    shutil.copytree(conftest.SAMPLES, broken)
    ini = os.path.join(broken, "vekconfig.INI")
    open(ini, "w").write(open(conftest.INI).read().replace(conftest.SAMPLES, broken))
    with open(os.path.join(broken, "kora", "defs", "KOR_TM_Database.txt"), "w") as f:
        f.write("NOT A HEADER\n")
    code = ("import os, cvekutil\nf = cvekutil.open_tmfile(%r)\nos.environ['INIVEK'] = %r\n"
            "try:\n    cvekutil.open_tmfile(%r)\nexcept Exception as e:\n"
            "    print(type(e).__name__, isinstance(e, cvekutil.StartupError))\n"
            "try:\n    f.length(), f.item_arrays(9001)\nexcept RuntimeError as e:\n    print(e)\n"
            "os.environ['INIVEK'] = %r\nprint(cvekutil.open_tmfile(%r).length())\n"
            % (conftest.TOLVA, ini, conftest.KORA.replace(conftest.SAMPLES, broken), conftest.INI, conftest.KORA))
    r = conftest.run_python(code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["RuntimeError False", "cvekutil is not initialized, no telemetry file is open.",
                                     str(len(conftest.EXPECTED["kora"]["packets"]))]


PATHS = """
import os, pathlib, cvekutil
a = {archive!r}
for arg in (a, os.fsencode(a), pathlib.Path(a)):
    t = cvekutil.open_tmfile(arg)
    print(type(arg).__name__, t.length(), t.filename() == a)
for bad in (123, None, [a]):
    try:
        cvekutil.open_tmfile(bad)
    except TypeError as e:
        print(e)
for bad in (os.fsencode(a) + b"\\0x", a + "\\0"):
    try:
        cvekutil.open_tmfile(bad)
    except ValueError as e:
        print(e)
"""


def test_paths_as_str_bytes_and_path_like_and_other_types_refused():
    r = conftest.run_python(PATHS.format(archive=conftest.KORA))
    assert r.returncode == 0, r.stderr
    n = len(conftest.EXPECTED["kora"]["packets"])
    assert r.stdout.splitlines() == [
        "str %d True" % n, "bytes %d True" % n, "PosixPath %d True" % n,
        "open_tmfile() argument 'path' must be str, bytes or os.PathLike, not int",
        "open_tmfile() argument 'path' must be str, bytes or os.PathLike, not NoneType",
        "open_tmfile() argument 'path' must be str, bytes or os.PathLike, not list",
        "open_tmfile() argument 'path' holds a null byte", "open_tmfile() argument 'path' holds a null byte"]


def test_a_warning_about_the_same_definitions_is_said_once_a_process(tmp_path):
    # The second instrument's sample database has no revision keyword.
    code = "import cvekutil\nfor _ in range(3):\n    cvekutil.open_tmfile(%r)\n" % conftest.TOLVA
    r = conftest.run_python(code)
    assert r.returncode == 0, r.stderr
    said = [x for x in r.stderr.splitlines() if x.endswith("database missing rev string")]
    assert len(said) == 1, r.stderr
    # Another process says it again: once a process, not once ever.
    again = conftest.run_python(code)
    assert len([x for x in again.stderr.splitlines() if x.endswith("database missing rev string")]) == 1


def heavily_damaged(tmp, seed=3):
    """The second-instrument sample, repeated, with 3% of its bytes overwritten."""
    import random
    folder = os.path.join(tmp, "damaged")
    shutil.copytree(os.path.dirname(conftest.TOLVA), folder)
    path = os.path.join(folder, os.path.basename(conftest.TOLVA))
    data = bytearray(open(conftest.TOLVA, "rb").read() * 400)
    rng = random.Random(seed)
    for _ in range(len(data) * 3 // 100):
        data[rng.randrange(len(data))] = rng.randrange(256)
    with open(path, "wb") as f:
        f.write(data)
    return path


DAMAGED = """
import sys, cvekutil
limit = sys.argv[1]
if limit != "default":
    cvekutil.set_damage_line_limit(None if limit == "all" else int(limit))
t = cvekutil.open_tmfile(sys.argv[2])
print(len(t.damage()))
"""


@pytest.mark.parametrize("limit", ["default", "3", "all"])
def test_a_damaged_archive_says_each_kind_of_line_a_bounded_number_of_times(tmp_path, limit):
    path = heavily_damaged(os.path.realpath(str(tmp_path)))
    import subprocess
    r = subprocess.run([sys.executable, "-c", DAMAGED, limit, path], env=dict(os.environ, INIVEK=conftest.INI),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    stretches = int(r.stdout)
    lines = [x for x in r.stderr.splitlines() if not x.startswith("[")]
    skipped = [x for x in lines if x.startswith("Skipped ")]
    counts = [x for x in lines if x.startswith("cvekutil: ") and not x.startswith("cvekutil: reading ")]
    # damage() has every stretch, whatever was shown.
    assert stretches > 300
    if limit == "all":
        assert len(skipped) == stretches and counts == []
        return
    bound = 100 if limit == "default" else int(limit)
    kinds = {}
    for x in lines[:len(lines) - len(counts)]:
        kind = x[:next((i for i, c in enumerate(x) if c.isdigit()), len(x))]
        kinds[kind] = kinds.get(kind, 0) + 1
    assert max(kinds.values()) <= bound and len(skipped) == bound, kinds
    # One line per kind held back: how many, and where to find them all.
    held = {c.split('"')[1].split(" ")[0]: int(c.split()[1]) for c in counts}
    assert held["Skipped"] == stretches - bound
    assert all(c.endswith("not shown; TMFile.damage() holds every damaged stretch, "
                          "cvekutil.set_damage_line_limit(None) shows every line") for c in counts)


STALE = """
import sys, cvekutil
first = cvekutil.open_tmfile(sys.argv[1])
before = first.damage()
cvekutil.open_tmfile(sys.argv[2])
for call in (first.damage, first.items, lambda: first.item_arrays(2001)):
    try:
        call()
        print("no error")
    except RuntimeError as e:
        print(e)
print(len(before) > 0)
"""


def test_a_stale_tmfile_refuses_damage_and_items(tmp_path):
    path = heavily_damaged(os.path.realpath(str(tmp_path)))
    import subprocess
    r = subprocess.run([sys.executable, "-c", STALE, path, conftest.TOLVA],
                       env=dict(os.environ, INIVEK=conftest.INI), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.splitlines() == ["TMFile belongs to an archive that a later initCVekUtil replaced."] * 3 + ["True"]
