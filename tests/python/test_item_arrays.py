# SPDX-License-Identifier: BSD-3-Clause
"""TMFile.item_arrays, the bulk road, against the per-packet road: on the demo
archives and the generators' archives (with their databases' every row, in
the three modes, intact and damaged) its arrays and those of items_arrays,
read before any packet object was asked for and after, must hold, packet by
packet, exactly what get_pkt(i).all_data(hkid, mode) gives, times included
and bit for bit; then its packet ranges, unknown and text items, arguments, and its
refusal once a later start-up replaced the archive."""
import fractions
import json
import os
import random
import shutil
import subprocess
import sys
import textwrap

import numpy
import pytest

import conftest
import cvekutil

sys.path.insert(0, os.path.join(conftest.ROOT, "scripts"))
import gen_kora  # noqa: E402
import gen_kora_scans  # noqa: E402
import gen_samples  # noqa: E402

# Decode types whose samples are text: the generic text and bytes decoders.
TEXT_DECODE_TYPES = {7, 61}

# Run in a fresh interpreter per configuration: every archive in turn, every
# row id in the three modes, both roads; prints one JSON report per archive.
COMPARE = textwrap.dedent("""
    import json, sys
    import numpy
    import cvekutil
    cfg = json.loads(sys.argv[1])

    def per_packet(tm, hkid, mode):
        times, rel, values, index = [], [], [], []
        for i in range(tm.length()):
            for d in tm.get_pkt(i).all_data(hkid, mode):
                times.append(d.unix_timestamp)
                rel.append(d.relative_timestamp)
                values.append(d.value)
                index.append(i)
        return times, rel, values, index

    def bits(values, dtype):
        return numpy.array(values, dtype=dtype).tobytes()

    def as_doubles(column, mode, report=None):
        # RAW keeps integer items exact; as doubles they are all_data's.
        if column.dtype.kind in "iu":
            if report is not None:
                report["integer"] += 1
                if mode != 0:
                    report["mismatch"].append(["integer column in mode", mode])
            return column.astype("f8")
        return column

    for path in cfg["archives"]:
        cvekutil.initCVekUtil(path)
        tm = cvekutil.TMFile(path)
        n = tm.length()
        # The bulk road first, before any packet object is asked for: it
        # reads the packets from their bytes (after get_pkt, from the objects).
        first, numeric = {}, []
        for hkid in cfg["ids"]:
            try:
                first[hkid] = [tm.item_arrays(hkid, mode) for mode in (0, 1, 2)]
                numeric.append(hkid)
            except TypeError:
                pass
        first_many = {(mode, start, stop): tm.items_arrays(numeric + numeric[:2], mode, start, stop)
                      for mode in (0, 1, 2) for start, stop in ((None, None), (n // 3, -2))}
        catalogue = {item.id: item for item in tm.items()}
        report = {"path": path, "packets": tm.length(), "samples": 0, "items": 0, "mismatch": [],
                  "refused": {}, "text_with_samples": [], "catalogue": sorted(catalogue),
                  "not_numeric": sorted(i for i, item in catalogue.items() if not item.numeric), "many": 0,
                  "shared": 0, "integer": 0, "texts": 0}
        names = ("unix_timestamp", "relative_timestamp", "value", "packet_index")
        wants = {}
        for hkid in cfg["ids"]:
            # By its name the same item, refused or read alike.
            key = catalogue[hkid].name
            for mode in (0, 1, 2):
                want = per_packet(tm, hkid, mode)
                try:
                    got = tm.item_arrays(hkid, mode)
                except TypeError as e:
                    report["refused"][str(hkid)] = str(e)
                    if want[2]:
                        report["text_with_samples"].append(hkid)
                    # In TEXT every sample, as text.
                    texts = tm.item_arrays(hkid, cvekutil.TEXT)
                    report["texts"] += len(texts.value)
                    if texts.value.dtype.kind != "U" or list(texts.packet_index) != want[3]:
                        report["mismatch"].append([hkid, "TEXT"])
                    try:
                        tm.item_arrays(key, mode)
                        report["mismatch"].append([hkid, mode, "name read a text item"])
                    except TypeError as by_name:
                        if str(by_name) != str(e):
                            report["mismatch"].append([hkid, mode, "name refused otherwise"])
                    break
                wants[hkid, mode] = want
                by_name = tm.item_arrays(key, mode=mode)
                before = first[hkid][mode] if hkid in first else got
                for name, w, g, b, f, dtype in zip(names, want, got, by_name, before, ("f8", "f8", "f8", "i8")):
                    assert g is getattr(got, name)
                    g = as_doubles(g, mode, report) if name == "value" else g
                    if g.dtype != numpy.dtype(dtype) or g.tobytes() != bits(w, dtype):
                        report["mismatch"].append([hkid, mode, name, len(w), len(g)])
                    if (as_doubles(b, mode) if name == "value" else b).tobytes() != g.tobytes():
                        report["mismatch"].append([hkid, mode, name, "by name"])
                    if (as_doubles(f, mode) if name == "value" else f).tobytes() != g.tobytes():
                        report["mismatch"].append([hkid, mode, name, "before any packet object"])
                report["samples"] += len(want[2])
                report["items"] += bool(want[2])
        # Every numeric item in one pass (two of them twice), in each mode
        # and over a slice, equal item by item to the per-packet road.
        if numeric != [h for h in cfg["ids"] if str(h) not in report["refused"]]:
            report["mismatch"].append(["refused before any packet object", numeric])
        for mode in (0, 1, 2):
            for start, stop in ((None, None), (n // 3, -2)):
                asked = numeric + numeric[:2]
                many = tm.items_arrays(asked, mode, start, stop)
                assert len(many) == len(asked)
                for before, got in zip(first_many[mode, start, stop], many):
                    if [b.tobytes() for b in before] != [g.tobytes() for g in got]:
                        report["mismatch"].append(["many before any packet object", mode, start])
                taken = set(range(n)[slice(start, stop)])
                for hkid, got in zip(asked, many):
                    want = wants.get((hkid, mode), ([], [], [], []))
                    keep = [i for i, p in enumerate(want[3]) if p in taken]
                    for name, w, g, dtype in zip(names, want, got, ("f8", "f8", "f8", "i8")):
                        w = [w[i] for i in keep]
                        g = as_doubles(g, mode) if name == "value" else g
                        if g.dtype != numpy.dtype(dtype) or g.tobytes() != bits(w, dtype):
                            report["mismatch"].append(["many", hkid, mode, start, name, len(w), len(g)])
                    report["many"] += len(keep)
                    # Times shared with an earlier item are read-only views; values never are.
                    if not got.unix_timestamp.flags.writeable and len(got.value):
                        report["shared"] += 1
                        if got.unix_timestamp.base is None or not got.value.flags.writeable:
                            report["mismatch"].append(["shared", hkid, mode])
                        try:
                            got.packet_index[0] = -1
                            report["mismatch"].append(["shared writable", hkid, mode])
                        except ValueError:
                            pass
        # A text item among them is refused by its own line.
        for hkid, text in report["refused"].items():
            try:
                tm.items_arrays(numeric[:3] + [int(hkid)] + numeric[3:], 1)
                report["mismatch"].append(["many took text", hkid])
            except TypeError as e:
                if str(e) != text.replace("item_arrays takes", "items_arrays takes"):
                    report["mismatch"].append(["many text line", hkid, str(e)])
            break
        print(json.dumps(report))
""")


def table_rows(path):
    """(id, decode type) of every row of a tab-separated database."""
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        at_id, at_type = header.index("DATA_ID"), header.index("DECODE_TYPE")
        rows = []
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) > max(at_id, at_type) and cells[at_id].strip().isdigit():
                rows.append((int(cells[at_id]), int(cells[at_type])))
    return rows


def damaged_copy(archive, folder, seed):
    """The archive beside a copy of its tm.meta, with bursts of random bytes
    inserted, bytes overwritten and the last packet cut short."""
    rng = random.Random(seed)
    data = bytearray(open(archive, "rb").read())
    for _ in range(6):
        at = rng.randrange(len(data))
        data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
    for _ in range(6):
        data[rng.randrange(len(data))] = rng.randrange(256)
    del data[-7:]
    os.makedirs(folder)
    shutil.copy(os.path.join(os.path.dirname(archive), "tm.meta"), folder)
    path = os.path.join(folder, os.path.basename(archive))
    with open(path, "wb") as f:
        f.write(data)
    return path


def run(code, ini, *args):
    """code in a fresh interpreter with the configuration ini and argv args."""
    return subprocess.run([sys.executable, "-c", code, *args], env=dict(os.environ, INIVEK=ini),
                          capture_output=True, text=True, timeout=280, cwd=conftest.WORK)


def compare(ini, archives, rows):
    r = run(COMPARE, ini, json.dumps({"archives": archives, "ids": [row[0] for row in rows]}))
    assert r.returncode == 0, r.stderr[-3000:]
    reports = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
    assert len(reports) == len(archives)
    return reports


def check(reports, rows):
    types = dict(rows)
    for rep in reports:
        where = rep["path"]
        assert rep["packets"] > 0, where
        assert rep["mismatch"] == [], where
        # The text items, and only they, are refused, by a text naming the item.
        for hkid, text in rep["refused"].items():
            assert types[int(hkid)] in TEXT_DECODE_TYPES, (where, hkid)
            assert text.startswith("data item %s (" % hkid), text
        assert all(types[h] in TEXT_DECODE_TYPES for h in rep["text_with_samples"])
        # The catalogue lists every row, and as not numeric the text items alone.
        assert rep["catalogue"] == sorted(types), where
        assert rep["not_numeric"] == sorted(h for h, t in types.items() if t in TEXT_DECODE_TYPES), where
        assert rep["many"] >= rep["samples"], where
        # Integer items come exact in RAW; text items have their texts.
        assert rep["integer"] > 0 or not rep["items"], where
        assert rep["texts"] > 0 or not rep["text_with_samples"], where
        # The items asked twice share their times at least.
        assert rep["shared"] >= (2 if rep["items"] else 0), where
    # Between them the archives gave something to compare for many items.
    assert sum(rep["samples"] for rep in reports) > 100
    return reports


def test_demo_archives_intact_and_damaged(tmp_path):
    kora_rows = table_rows(os.path.join(conftest.SAMPLES, "kora", "defs", "KOR_TM_Database.txt"))
    tolva_rows = table_rows(os.path.join(conftest.SAMPLES, "tolva", "defs", "tmdb.txt"))
    tmp = str(tmp_path)
    kora = [conftest.KORA] + [damaged_copy(conftest.KORA, os.path.join(tmp, "k%d" % s), s) for s in (1, 2)]
    tolva = [conftest.TOLVA] + [damaged_copy(conftest.TOLVA, os.path.join(tmp, "t%d" % s), s) for s in (1, 2)]
    reports = check(compare(conftest.INI, kora, kora_rows), kora_rows)
    # The demo's text item (9000, message-log packets) is refused.
    assert "9000" in reports[0]["refused"]
    assert reports[0]["items"] >= 10
    reports = check(compare(conftest.INI, tolva, tolva_rows), tolva_rows)
    assert reports[0]["items"] >= 10


def kora_configuration(out):
    """gen_kora's group with the keys and files a first-instrument start-up also needs."""
    ini = os.path.join(out, "vekconfig.INI")
    with open(ini, "w") as f:
        f.write("[VEK]\ndefault_group=KORA\n[KORA]\n" + "\n".join(gen_samples.kora_group(out)) + "\n")
    gen_kora_scans.write_seb_cmds(out)
    return ini


def test_generators_archives_every_decoder(tmp_path):
    out = str(tmp_path / "kora")
    r = subprocess.run([sys.executable, os.path.join(conftest.ROOT, "scripts", "gen_kora.py"), out, "--decoders"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    expected = json.load(open(os.path.join(out, "expected.json")))
    # One archive of the packets laid out for every first-instrument decoder.
    name = "2021-03-14-01.30.00_T103"
    arc = gen_kora.Archive(random.Random(3), gen_kora.folder_time(name))
    arc.tick0 = arc.fallback
    arc.time_packet(2)
    for p in expected["decoders"]["packets"]:
        data = bytes.fromhex(p["hex"])
        # Those the packet types reject would be read as damage; a damaged copy follows.
        if gen_kora.type_accepts(gen_kora.PACKET_TYPES, p["type"], len(data)):
            arc.instrument(p["type"], data)
    gen_kora.write_archive(out, name, arc)
    archives = [os.path.join(out, d, "tm.tlm") for d in
                ("2021-03-14-01.30.00_T101", "2021-07-04-09.15.00_T102", name)]
    archives.append(damaged_copy(archives[2], os.path.join(out, "damaged"), 5))
    rows = table_rows(os.path.join(out, "defs", "KOR_TM_Database.txt"))
    assert len({t for _, t in rows if t >= 200}) >= 20
    reports = check(compare(kora_configuration(out), archives, rows), rows)
    assert reports[2]["items"] >= 40

    tolva = str(tmp_path / "tolva")
    r = subprocess.run([sys.executable, os.path.join(conftest.ROOT, "scripts", "gen_tolva.py"), tolva],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    archives = [os.path.join(tolva, d, "tm.bin") for d in ("bare", "label", "framed", "markers")]
    archives.append(damaged_copy(archives[0], os.path.join(tolva, "damaged"), 6))
    rows = table_rows(os.path.join(tolva, "defs", "tmdb.txt"))
    reports = check(compare(os.path.join(tolva, "vekconfig.INI"), archives, rows), rows)
    assert reports[0]["items"] >= 15


# ---- the contract's cases, on the demo's first-instrument archive -----------

WAVE_ID = 9003  # 64 samples in every packet of its type
HK_ID = 9001


def test_slices_read_as_python_slices(kora):
    n = kora.length()
    whole = kora.item_arrays(WAVE_ID, 1)
    assert len(whole.value) > 64
    bounds = [None, 0, 1, 5, n // 2, n - 1, n, n + 1, 10**6, -1, -2, -n, -n - 1, -10**6, 2**63, 2**70, -2**70,
              True, numpy.int64(3), numpy.uint8(4)]
    for start in bounds:
        for stop in bounds:
            taken = set(range(n)[slice(start, stop)])
            keep = numpy.array([i in taken for i in whole.packet_index], dtype=bool)
            got = kora.item_arrays(WAVE_ID, 1, start, stop)
            for g, w in zip(got, whole):
                assert g.tobytes() == w[keep].tobytes(), (start, stop)
    # Keywords, and the default mode (science).
    part = kora.item_arrays(hkid=WAVE_ID, start=-3)
    assert part.value.tobytes() == kora.item_arrays(WAVE_ID, 2, n - 3, None).value.tobytes()


def test_unknown_items_and_argument_errors(kora):
    # An id or a name no row has is named by the KeyError.
    for hkid, text in ((123456, "no data item of id 123456"), (-1, "no data item of id -1"),
                       (2**31 - 1, "no data item of id 2147483647"), ("9001", "no data item named '9001'"),
                       ("NOPE:NOTHING", "no data item named 'NOPE:NOTHING'")):
        with pytest.raises(KeyError) as e:
            kora.item_arrays(hkid)
        assert e.value.args[0] == text + " in the database of this archive"
    # A known item without a packet in the range: empty arrays.
    got = kora.item_arrays(WAVE_ID, 2, 0, 0)
    assert [len(a) for a in got] == [0, 0, 0, 0]
    assert [a.dtype.str for a in got] == ["<f8", "<f8", "<f8", "<i8"]
    # Only the four modes; all_data's fallbacks stay its own.
    for mode in (-1, 4, 7):
        with pytest.raises(ValueError, match=r"^item_arrays takes mode RAW, ENG, SCI or TEXT \(0, 1, 2 or 3\), not %d$"
                           % mode):
            kora.item_arrays(HK_ID, mode)
    # A row of another packet type than any in the range: empty too.
    assert len(kora.item_arrays(WAVE_ID, 2, 0, 1).value) == 0
    with pytest.raises(TypeError, match=r"^data item 9000 \(MSG:TEXT\) gives text samples; item_arrays takes numeric items only$"):
        kora.item_arrays(9000)
    for bad in (1.5, b"MSG:TEXT", None):
        with pytest.raises(TypeError, match="in method 'TMFile_item_arrays', argument 2 of type 'int'"):
            kora.item_arrays(bad)
    with pytest.raises(OverflowError, match="in method 'TMFile_item_arrays', argument 3 of type 'int'"):
        kora.item_arrays(HK_ID, 2**31)
    for bad in (1.5, "1", [1]):
        with pytest.raises(TypeError, match="^slice indices must be integers or None or have an __index__ method$"):
            kora.item_arrays(HK_ID, 2, bad)
        with pytest.raises(TypeError, match="^slice indices must be integers or None"):
            kora.item_arrays(HK_ID, 2, None, bad)
    with pytest.raises(TypeError):
        kora.item_arrays(HK_ID, 2, None, None, None)


def test_many_items_by_id_and_name_in_one_call(kora):
    n = kora.length()
    asked = [WAVE_ID, "DEMO:VOLTS", HK_ID, WAVE_ID]
    for start, stop in ((None, None), (2, -1), (n, None)):
        many = kora.items_arrays(asked, 1, start, stop)
        assert type(many) is tuple and all(type(m) is cvekutil.ItemArrays for m in many)
        for hkid, got in zip([WAVE_ID, HK_ID, HK_ID, WAVE_ID], many):
            want = kora.item_arrays(hkid, 1, start, stop)
            assert [g.tobytes() for g in got] == [w.tobytes() for w in want]
            assert [a.dtype.str for a in got] == ["<f8", "<f8", "<f8", "<i8"]
    assert len(kora.items_arrays(asked)[0].value) > 64  # science by default, as item_arrays
    assert kora.items_arrays([]) == ()
    assert len(kora.items_arrays(hkids=(HK_ID,), start=-3)) == 1
    # The first text item of the list is named; an unknown name is a KeyError.
    with pytest.raises(TypeError, match=r"^data item 9000 \(MSG:TEXT\) gives text samples; items_arrays"):
        kora.items_arrays([HK_ID, 9000, "MSG:TEXT"])
    with pytest.raises(KeyError, match="^\"no data item named 'DEMO:NOPE' in the database of this archive\"$"):
        kora.items_arrays([HK_ID, "DEMO:NOPE"])
    with pytest.raises(KeyError, match="^'no data item of id 123456 in the database of this archive'$"):
        kora.items_arrays([HK_ID, 123456])
    with pytest.raises(ValueError, match=r"^items_arrays takes mode RAW, ENG, SCI or TEXT \(0, 1, 2 or 3\), not 4$"):
        kora.items_arrays([HK_ID], 4)
    for bad in (HK_ID, "DEMO:VOLTS", [1.5], [None]):
        with pytest.raises(TypeError):
            kora.items_arrays(bad)
    with pytest.raises(OverflowError):
        kora.items_arrays([2**31])


def test_arrays_own_their_memory(kora):
    got = kora.item_arrays(WAVE_ID, 0)
    times, relative, values, index = got
    assert type(got) is cvekutil.ItemArrays and values is got.value and index is got.packet_index
    # Handed over, not copied: numpy does not own the buffer, its base does.
    assert all(not a.flags.owndata and a.base is not None for a in got)
    copy = values.copy()
    del got
    # The arrays outlive the result and are the caller's to change.
    for _ in range(3):
        kora.item_arrays(WAVE_ID, 0)
    assert values.tobytes() == copy.tobytes() and values.flags.writeable
    values[0] = -1.0
    assert kora.item_arrays(WAVE_ID, 0).value[0] == copy[0]


LATER_START_UP = textwrap.dedent("""
    import sys, cvekutil
    path = sys.argv[1]
    print("numpy" in sys.modules)
    first = cvekutil.open_tmfile(path)
    print("numpy" in sys.modules)
    before = first.item_arrays(9001)
    packet = first.get_pkt(int(before.packet_index[0]))
    raw = packet._raw_packet()
    cvekutil.initCVekUtil(path)
    # Held across the start-up, the packet keeps its bytes.
    print(packet._raw_packet() == raw and len(raw) > 0 and packet.index() == int(before.packet_index[0]))
    for call in (lambda: packet.all_data(9001), lambda: first.item_arrays(9001),
                 lambda: first.items_arrays(["DEMO:NO_SUCH", 9001], 7)):
        try:
            call()
            print("no error")
        except RuntimeError as e:
            print(e)
    again = cvekutil.TMFile(path).item_arrays(9001)
    print(again.value.tobytes() == before.value.tobytes() and len(before.value) > 0)
""")


def test_refused_after_a_later_start_up_and_numpy_imported_on_first_call():
    r = run(LATER_START_UP, conftest.INI, conftest.KORA)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "False", "False", "True",
        "TMPacket belongs to an archive that a later initCVekUtil replaced.",
        "TMFile belongs to an archive that a later initCVekUtil replaced.",
        "TMFile belongs to an archive that a later initCVekUtil replaced.",
        "True"]


def test_python_types_named_tuples_length_iteration_and_names(kora):
    import pickle
    import pandas
    rows = kora.items()
    frame = pandas.DataFrame(rows)
    assert list(frame.columns) == list(cvekutil.ItemInfo._fields) == ["id", "name", "unit", "packet_type", "numeric", "labels"]
    assert frame["id"].tolist() == [r.id for r in rows] and rows[0]._asdict()["name"] == rows[0][1]
    got = kora.item_arrays("DEMO:VOLTS", 1)
    assert got._fields == ("unix_timestamp", "relative_timestamp", "value", "packet_index")
    assert got._asdict()["value"] is got.value and isinstance(got, tuple)
    assert pickle.loads(pickle.dumps(rows[0])) == rows[0] and type(pickle.loads(pickle.dumps(got))) is type(got)
    # A TMFile is a sequence of its packets.
    assert len(kora) == kora.length() > 0
    assert [p.index() for p in kora] == list(range(len(kora)))
    # all_data by name, as item_arrays takes it, in every mode.
    packet = kora.get_pkt(int(got.packet_index[0]))
    for mode in (cvekutil.RAW, cvekutil.ENG, cvekutil.SCI):
        by_id = [d.value for d in packet.all_data(HK_ID, mode)]
        assert [d.value for d in packet.all_data("DEMO:VOLTS", mode)] == by_id and by_id
    assert [d.value for d in packet.all_data("DEMO:VOLTS")] == [d.value for d in packet.all_data(HK_ID)]
    with pytest.raises(KeyError, match="^\"no data item named 'DEMO:NOPE' in the database of this archive\"$"):
        packet.all_data("DEMO:NOPE")


def test_to_pandas_frames_equal_item_arrays_sample_for_sample(kora):
    import pandas
    n = kora.length()
    for asked, mode, start, stop in (([WAVE_ID, "DEMO:VOLTS"], 1, None, None), ([HK_ID], 0, 2, -1),
                                     ("DEMO:VOLTS", 2, None, None), ([WAVE_ID], 1, n, None)):
        frame = kora.to_pandas(asked, mode, start, stop)
        keys = [asked] if isinstance(asked, str) else asked
        assert list(frame.columns) == keys and frame.index.name == "utc"
        assert frame.index.dtype == numpy.dtype("datetime64[ns]") and frame.index.is_monotonic_increasing
        for key in keys:
            want = kora.item_arrays(key, mode, start, stop)
            order = numpy.argsort(want.unix_timestamp, kind="stable")
            column = frame[key].dropna()
            assert column.to_numpy().tobytes() == want.value[order].tobytes(), key
            nearest = [round(fractions.Fraction(t) * 10**9) for t in want.unix_timestamp[order]]
            assert len(column) == len(want.value) and list(column.index.asi8) == nearest, key
    # Several samples of one item at one time stand on rows of their own.
    wave = kora.item_arrays(WAVE_ID, 1)
    assert len(set(wave.unix_timestamp)) < len(wave.value)
    assert kora.to_pandas(WAVE_ID).shape == (len(wave.value), 1)
    assert kora.to_pandas([]).empty and isinstance(kora.to_pandas([]).index, pandas.DatetimeIndex)
