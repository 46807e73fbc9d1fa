# SPDX-License-Identifier: BSD-3-Clause
"""The command `praxa` (run as `python3 -m cvekutil`) on the demo's samples:
each row a command line, its exit status and what its output must hold,
judged against what the sample generator wrote (expected.json)."""
import csv
import io
import json
import os
import pty
import subprocess
import sys

import pytest

import conftest

E = conftest.EXPECTED
KORA_TYPES = sorted({p["type"] for p in E["kora"]["packets"]})
TOLVA_APIDS = sorted({p["apid"] for p in E["tolva"]["packets"]})
# The second instrument's item 1001, every sample in packet order.
ITEM = 1001
ITEM_VALUES = [s["value"] for d in E["tolva"]["decoded"] if d["id"] == ITEM for s in d["items"]]


def run(args, stderr=subprocess.PIPE):
    env = dict(os.environ, INIVEK=conftest.INI)
    return subprocess.run([sys.executable, "-m", "cvekutil", *args], cwd=conftest.WORK, env=env,
                          stdout=subprocess.PIPE, stderr=stderr, timeout=120)


def counts(packets, key):
    return {t: sum(1 for p in packets if p[key] == t) for t in sorted({p[key] for p in packets})}


def described_json(out, _):
    d = json.loads(out)
    assert {t["type"]: t["count"] for t in d["types"]} == counts(E["tolva"]["packets"], "apid")
    assert d["first"] == min(p["unix"] for p in E["tolva"]["packets"])
    assert d["last"] == max(p["unix"] for p in E["tolva"]["packets"])
    assert (d["mission"], d["gaps"], d["damage"]) == ("tolva", [], [])
    # The sample's database has no revision keyword: start-up's warning is in the summary, a note
    # (no value is wrong for it), beside the sci eq type it lacks, an error.
    assert any("missing rev string" in line for line in d["notes"]), d["notes"]
    assert any(p["kind"] == "note" and "missing rev string" in p["text"] and p["file"] for p in d["problems"])
    assert "Unsupported sci eq type: 103" in d["definition_problems"]
    sizes = {p["apid"]: p["size"] for p in E["tolva"]["packets"]}
    assert all(t["shortest"] <= sizes[t["type"]] <= t["longest"] for t in d["types"])


def described_text(out, _):
    text = out.decode()
    assert "mission   kora (model FM)" in text
    rows = {int(line.split()[0]): int(line.split()[-4]) for line in text.splitlines()
            if line.startswith("  ") and line.split()[0].isdigit()}
    assert rows == counts(E["kora"]["packets"], "type")
    assert "definition problems" in text


def items_listed(out, _):
    rows = [line.split("\t") for line in out.decode().splitlines()]
    assert ["1001", "CTL:HK_ADC5", "u", "758", "RAW ENG SCI"] in rows


def exported(out, _):
    rows = list(csv.reader(io.StringIO(out.decode())))
    assert rows[0] == ["utc", str(ITEM)]
    assert [float(r[1]) for r in rows[1:] if r[1]] == ITEM_VALUES


def own_described(out, _):
    # The own archive (below): packets 50 and 51 missing, 37 bytes of damage before the 121st.
    d = json.loads(out)
    assert [(t["type"], t["count"], t["first"]) for t in d["types"]] == [(100, 198, None)]
    assert d["gaps"] == [{"apid": 100, "expected": 50, "got": 52, "packet": 50}]
    assert [(s["end"] - s["first"], s["before"]) for s in d["damage"]] == [(37, 120)]
    assert d["definition_problems"] == [] and len(d["read_lines"]) == 1


def one_line_error(_, err):
    assert len(err.decode().strip().splitlines()) == 1, err


def each_whole(out, _):
    # Every archive's report the same, its definitions' warnings too.
    first, *others = out.decode().splitlines()
    assert others and all(json.loads(o)["definition_problems"] == json.loads(first)["definition_problems"]
                          for o in others)
    described_json(first, _)


def untimed_exported(out, err):
    rows = list(csv.reader(io.StringIO(out.decode())))
    assert rows[0] == ["packet", "HK:V"] and b"Warning" not in err, err
    got = [float(r[1]) for r in rows[1:]]  # in packet order, each a packet's (the damage may take one)
    assert got == sorted(got) and set(got) <= {3 * i for i in range(200)} and len(got) >= 197, got


def junk_described(out, err):
    d = json.loads(out)
    assert d["packets"] == 0 and 0 < d["damaged_bytes"] <= d["bytes"], (d["damaged_bytes"], d["bytes"])
    assert b"no packet read" in err
    one_line_error(out, err)


def items_json(out, _):
    assert {"id": 1001, "name": "CTL:HK_ADC5", "unit": "u", "type": 758, "modes": ["RAW", "ENG", "SCI"]} in [
        json.loads(line) for line in out.decode().splitlines()]


ROWS = [
    ("describe json", ["describe", "--json", "{tolva}"], 0, described_json),
    ("describe text", ["describe", "{kora}"], 0, described_text),
    ("items", ["items", "{tolva}"], 0, items_listed),
    ("own mission, untimed, damaged", ["describe", "{own}", "--definitions", "{xml}", "--json"], 0, own_described),
    ("export", ["export", "{tolva}", str(ITEM), "--mode", "eng"], 0, exported),
    ("no such archive", ["describe", "{work}/none.bin"], 1, one_line_error),
    ("archive of two unread", ["items", "{work}"], 1, one_line_error),
    ("no command", [], 2, one_line_error),
    ("bad mode", ["export", "{tolva}", "1001", "--mode", "hot"], 2, one_line_error),
    ("unknown item", ["export", "{tolva}", "NO:SUCH"], 2, one_line_error),
    ("plot without -o", ["plot", "{tolva}", "1001"], 2, one_line_error),
    ("several archives", ["describe", "--json", "{tolva}", "{kora}", "{tolva}"], 0,
     lambda out, e: each_whole(b"\n".join(out.splitlines()[::2]), e)),
    ("untimed export", ["export", "{own}", "HK:V", "--definitions", "{xml}"], 0, untimed_exported),
    ("not an archive", ["describe", "--json", "{junk}", "--definitions", "{xml}"], 1, junk_described),
    ("not an archive, export", ["export", "{junk}", "HK:V", "--definitions", "{xml}"], 1, one_line_error),
    ("no tm.meta", ["describe", "{own}"], 1, lambda _, err: b"(or give --definitions)" in err),
    ("mode by number", ["export", "{tolva}", str(ITEM), "--mode", "1"], 0, exported),
    ("items json", ["items", "--json", "{tolva}"], 0, items_json),
    ("version", ["--version"], 0, lambda out, _: out.startswith(b"praxa ") or out.startswith(b"python3")),
    ("no such csv folder", ["export", "{tolva}", "1001", "--csv", "{work}/none/out.csv"], 2, one_line_error),
    ("unknown picture format", ["plot", "{tolva}", "1001", "-o", "{work}/out.xyz"], 2, one_line_error),
]


@pytest.fixture(scope="module")
def own(tmp_path_factory):
    """A mission of one's own whose packets have no time: 200 packets but 50
    and 51, and 37 bytes of damage before the 121st packet written."""
    x = conftest.gen_xtce
    xml, archive = conftest.own_mission(str(tmp_path_factory.mktemp("own")), [])
    packets = [x.packet(100, i, 8, [(48, 16, 3 * i)]) for i in range(200) if i not in (50, 51)]
    with open(archive, "wb") as f:
        f.write(b"".join(packets[:120] + [b"\xff" * 37] + packets[120:]))
    # Headers of APID 100 each claiming 64 KiB: stretches past the end, over each other.
    with open(os.path.join(os.path.dirname(archive), b"junk.bin"), "wb") as f:
        f.write((b"\x08\x64\xc0\x00\xff\xff" + b"\x01" * 30) * 3)
    return os.fsdecode(xml), os.fsdecode(archive), os.path.join(os.path.dirname(os.fsdecode(archive)), "junk.bin")


@pytest.mark.parametrize("name,args,status,check", ROWS, ids=[r[0] for r in ROWS])
def test_command(name, args, status, check, own):
    paths = {"tolva": conftest.TOLVA, "kora": conftest.KORA, "work": conftest.WORK, "xml": own[0], "own": own[1], "junk": own[2]}
    r = run([a.format(**paths) for a in args])
    assert r.returncode == status, (name, r.stderr)
    assert check(r.stdout, r.stderr) is not False, (name, r.stdout, r.stderr)


def test_plot_and_progress(tmp_path, own):
    """The PNG read back: its size, and a panel drawn per item (the line's
    colour in as many bands). Progress goes to a terminal, not to a pipe."""
    import matplotlib.image
    png = tmp_path / "out.png"
    assert run(["plot", conftest.TOLVA, "1001", "CTL:GENREG3", "-o", str(png)]).returncode == 0
    image = matplotlib.image.imread(str(png))
    assert image.shape[:2] == (540, 1000)
    blue = (abs(image[:, :, 0] - 31 / 255) < 0.02) & (abs(image[:, :, 2] - 180 / 255) < 0.02)
    rows = blue.any(axis=1)
    assert int((rows[1:] & ~rows[:-1]).sum()) == 2, "two panels with a line"
    # Without times, against the packet index, the damage shaded (red over white).
    assert run(["plot", own[1], "HK:V", "--definitions", own[0], "-o", str(png)]).returncode == 0
    image = matplotlib.image.imread(str(png))
    assert image.shape[:2] == (320, 1000)
    assert ((image[:, :, 0] > 0.85) & (image[:, :, 1] < 0.85) & (image[:, :, 2] < 0.85)).any(), "damage shaded"
    # Drawn in time order where the packets are not (item 1014's).
    r = conftest.run_python("import cvekutil, numpy\n"
                            "x = cvekutil.open_tmfile(%r).plot(1014).axes[0].lines[0].get_xdata()\n"
                            "print(len(x), (numpy.diff(x.astype('int64')) >= 0).all())" % conftest.TOLVA)
    assert r.stdout.split() == ["5", "True"], r.stderr
    # Damage in every other packet: one span, none left out.
    from cvekutil_cli.plot import breaks
    every_other = type("T", (), {"length": lambda _: 2000, "gaps": lambda _: [],
                                 "damage": lambda _: [(0, 1, "x", i) for i in range(1, 1500, 2)]})
    assert breaks(every_other()) == ([("damage", 0, 1499)], 0)
    example = [os.path.join(conftest.ROOT, "examples", "many_archives.py"), "1001", conftest.TOLVA,
               conftest.TOLVA, "--road", "serial", "--summary"]
    for args in (["-m", "cvekutil", "describe", conftest.TOLVA, conftest.KORA], example):
        ours, theirs = pty.openpty()
        r = subprocess.run([sys.executable, *args], env=dict(os.environ, INIVEK=conftest.INI),
                           stdout=subprocess.PIPE, stderr=theirs, timeout=120)
        os.close(theirs)
        shown = os.read(ours, 65536).decode()
        os.close(ours)
        assert r.returncode == 0 and "1/2 archives" in shown and "left" in shown, (args, shown)
        piped = subprocess.run([sys.executable, *args], env=dict(os.environ, INIVEK=conftest.INI),
                               capture_output=True, timeout=120)
        assert b"archives" not in piped.stderr, args
