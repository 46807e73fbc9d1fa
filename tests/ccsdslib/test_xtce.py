# SPDX-License-Identifier: BSD-3-Clause
"""A mission defined only in XTCE, read in two lines: documents in the
standard's common forms written here (scripts/gen_xtce.py), packets placing
values at any bit, the archive in a read-only folder with no tm.meta and no
configuration; the same document written as a definitions folder reads the
same. And the ECM recording's field list written as XTCE reads as its
definitions folder does (skipped when the recordings are absent)."""
import os
import pathlib
import random
import stat
import struct
import sys

import pytest

ROOT = pathlib.Path(os.environ.get("GSE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(ROOT / "scripts"))
import gen_xtce as x  # noqa: E402

J2000 = 946728000  # 2000-01-01T12:00:00Z
RAW, ENG, SCI = 0, 1, 2

TYPES = [x.abstime("SCLK", 4, 2, "2000-01-01T12:00:00Z"), x.enum("KIND_T", 8, {1: "ONE", 2: "TWO"}),
         x.integer("I13", 13, signed=True, poly=[1.5, 0.25], units="V"), x.enum("E3", 3, {5: "FIVE"}),
         x.integer("U64", 64), x.float_("F32", 32), x.float_("F64", 64), x.integer("U3F", 3),
         x.integer("LE16", 16, lsb=True), x.boolean("B1"), x.sized("String", "S4", 4), x.sized("Binary", "X2", 2),
         x.integer("Q16", 16, poly=[1, 2, 3]),
         '<xtce:ArrayParameterType name="ARR" arrayTypeRef="U3F"/>', '<xtce:ArrayParameterType name="ARR2"/>',
         x.integer("S56", 56, signed=True)]
PARAMS = [("TIME", "SCLK"), ("KIND", "KIND_T"), ("V", "I13"), ("E", "E3"), ("BIG", "U64"), ("S7", "S56"), ("FA", "F32"),
          ("FB", "F32"), ("D", "F64"), ("U", "U3F"), ("LE", "LE16"), ("FLAG", "B1"), ("NAME", "S4"), ("RAW2", "X2"),
          ("Q", "Q16")]
CONTAINERS = [x.container("SEC", ["TIME", "KIND"], base="CCSDSPacket", abstract=True),
              x.container("HK_A", [("V", 3), "E"], base="SEC", restrictions=[("APID", 100), ("KIND", "ONE")]),
              x.container("HK_B", ["BIG", "S7"], base="SEC", restrictions=[("APID", 100), ("KIND", "TWO")]),
              # Floats at bits 629 and 661, a double at an odd bit, then whole-byte fields.
              x.container("SCI", [("FA", 525), "FB", "D", "U", ("LE", 8), "FLAG", ("NAME", 7), "RAW2", "Q"],
                          base="SEC", restrictions=[("APID", 101)]),
              x.container("LOST", ["V"], base="NOWHERE", restrictions=[("APID", 102)]),  # a base misnamed
              # A place counted from the next entry is known only with the layout after it: not read.
              x.container("AFTER", [("V", 8, "nextEntry")], base="SEC", restrictions=[("APID", 103)])]


def single(v):
    return struct.unpack(">f", struct.pack(">f", v))[0]


def packets():
    """(bytes, expected raw values by item) of 4 HK_A, 3 HK_B and 5 SCI packets, interleaved."""
    out = []
    for i in range(12):
        sec, sub = 10000 + i, 4096 * i
        head = [(48, 32, sec), (80, 16, sub)]
        if i % 3 == 0 and i < 12:
            kind, apid, size = 1, 100, 16
            want = {"HK_A:V": -4000 + 777 * i, "HK_A:E": 5}
            fields = [(107, 13, want["HK_A:V"]), (120, 3, 5)]
        elif i % 3 == 1 and i < 9:
            kind, apid, size = 2, 100, 28
            want = {"HK_B:BIG": (1 << 64) - 1 - i, "HK_B:S7": -(1 << 55) + 12345 * i}
            fields = [(104, 64, want["HK_B:BIG"]), (168, 56, want["HK_B:S7"] % (1 << 56))]
        else:
            kind, apid, size = 0, 101, 112  # 5 bytes past what SCI places
            fa, fb, d = 1.5 * i, -2.25 / (i + 1), 1e300 / (i + 1)
            want = {"SCI:FA": single(fa), "SCI:FB": single(fb), "SCI:D": d,
                    "SCI:U": i % 8, "SCI:LE": 0x1234 + i, "SCI:FLAG": i % 2, "SCI:RAW2": None, "SCI:Q": 3 + i}
            fields = [(629, 32, x.float_bits(fa, 32)), (661, 32, x.float_bits(fb, 32)), (693, 64, x.float_bits(d, 64)),
                      (757, 3, i % 8), (768, 16, int.from_bytes((0x1234 + i).to_bytes(2, "little"), "big")),
                      (784, 1, i % 2), (792, 32, int.from_bytes(b"AB%02d" % i, "big")), (824, 16, 0xBEEF),
                      (840, 16, 3 + i)]
        want["TIME"] = J2000 + sec + sub / 65536
        out.append((x.packet(apid, i, size, head + [(96, 8, kind)] + fields), want))
    return out


def mission(tmp_path):
    xml = tmp_path / "mission.xml"
    xml.write_text(x.document(TYPES, PARAMS, CONTAINERS))
    run = tmp_path / "flight"
    run.mkdir()
    made = packets()
    (run / "day123.bin").write_bytes(b"".join(p for p, _ in made))
    # Beside it, only its test id counts: not its mission, not its group.
    (run / "tm.meta").write_text('{"gse": {"version": 3, "mission": "tolva", "model": "NONE", "tid": 7}}')
    run.chmod(stat.S_IRUSR | stat.S_IXUSR)  # read where it lies
    return xml, run / "day123.bin", made


def decoded(tm, mode=RAW):
    import cvekutil
    out = {}
    for key in ("HK_A:V", "HK_A:E", "HK_B:BIG", "HK_B:S7", "SCI:FA", "SCI:FB", "SCI:D", "SCI:U", "SCI:LE", "SCI:FLAG", "SCI:Q"):
        got = tm.item_arrays(key, mode)
        out[key] = dict(zip((int(i) for i in got.packet_index), (v for v in got.value)))
    return out


def test_a_mission_defined_only_in_xtce_reads_in_two_lines_and_as_its_written_folder(tmp_path, capfd,
                                                                                       monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("INIVEK", str(tmp_path / "none.INI"))  # never read
    xml, archive, made = mission(tmp_path)
    import cvekutil
    tm = cvekutil.open_tmfile(archive, definitions=xml)
    said = capfd.readouterr().err
    assert tm.length() == 12 and tm.damage() == [] and tm.tid() == 7
    assert sorted(os.listdir(archive.parent)) == ["day123.bin", "tm.meta"]  # nothing written where it lies
    raw, eng, sci = decoded(tm, RAW), decoded(tm, ENG), decoded(tm, SCI)
    times = [tm.get_pkt(i).unix_timestamp() for i in range(12)]  # before the next open replaces the archive
    for i, (_, want) in enumerate(made):
        assert tm.get_pkt(i).unix_timestamp() == pytest.approx(want["TIME"], abs=1e-6)
        for key, value in want.items():
            if key == "TIME" or value is None:
                continue
            assert int(raw[key][i]) == value if isinstance(value, int) else raw[key][i] == pytest.approx(value, rel=1e-15), \
                (key, i)
        if "HK_A:V" in want:
            assert eng["HK_A:V"][i] == pytest.approx(1.5 + 0.25 * want["HK_A:V"])
        if "SCI:Q" in want:  # degree 2: the science value
            assert sci["SCI:Q"][i] == pytest.approx(1 + 2 * want["SCI:Q"] + 3 * want["SCI:Q"] ** 2)
    # Integers exact to 64 bits in RAW; texts and labels in TEXT; the frame keeps both.
    assert [tm.item_arrays(k, RAW).value.dtype.name for k in ("HK_B:BIG", "HK_B:S7", "SCI:FA")] == \
        ["uint64", "int64", "float64"]
    at_sci = [i for i, (_, want) in enumerate(made) if "SCI:Q" in want]
    assert tm.item_arrays("SCI:NAME", cvekutil.TEXT).value.tolist() == ["AB%02d" % i for i in at_sci]
    assert tm.item_arrays("SCI:FLAG", cvekutil.TEXT).value.tolist() == [("OFF", "ON")[i % 2] for i in at_sci]
    assert tm.item_arrays("HK_A:E", cvekutil.TEXT).value.tolist() == ["FIVE"] * 4
    assert tm.item_arrays("HK_A:V", cvekutil.TEXT).value.tolist() == [str(raw["HK_A:V"][i]) for i in (0, 3, 6, 9)]
    frame = tm.to_pandas(["HK_A:E", "SCI:NAME", "HK_B:BIG"], RAW, labels=True)
    assert frame["HK_A:E"].dtype.name == "category" and frame["HK_B:BIG"].dtype.name == "UInt64"
    assert frame["HK_B:BIG"].dropna().tolist() == [raw["HK_B:BIG"][i] for i in (1, 4, 7)]
    assert frame["SCI:NAME"].dropna().tolist() == ["AB%02d" % i for i in at_sci]
    # Each container takes only its own packets of the shared APID.
    assert sorted(raw["HK_A:V"]) == [0, 3, 6, 9] and sorted(raw["HK_B:BIG"]) == [1, 4, 7]
    # Said once per kind, with the element and its line; the longer packets once per type.
    assert said.count("<ArrayParameterType> cannot be carried") == 1
    assert "mission.xml line 24: <ArrayParameterType> cannot be carried: its parameters are not read " \
        "(and 1 more of this kind)" in said
    assert "polynomial of degree 2 is the science value" in said
    assert "5 packets of type 101 (SCI) were longer than the 101 bytes" in said
    assert "of type 100" not in said  # its longest container places all of HK_B's
    lost = next(n for n, t in enumerate(xml.read_text().splitlines(), 1) if 'containerRef="NOWHERE"' in t)
    assert "line %d: container NOWHERE is named but not defined" % lost in said and "LOST restricts" not in said
    assert 'referenceLocation="nextEntry" cannot be carried: container AFTER is not read' in said
    assert not [i for i in tm.items() if i.name.startswith("AFTER:")]

    folder = tmp_path / "defs"
    cvekutil.write_definitions(xml, folder)
    assert "\t0=OFF;1=ON\n" in (folder / "tmdb.txt").read_text()
    again = cvekutil.open_tmfile(archive, definitions=folder)
    assert [again.get_pkt(i).unix_timestamp() for i in range(12)] == times
    assert decoded(again, RAW) == raw and decoded(again, ENG) == eng and decoded(again, SCI) == sci
    # A recorder's 4-byte record header before each packet, named at the open or in the folder.
    prefixed = tmp_path / "prefixed.bin"
    prefixed.write_bytes(b"".join(b"REC" + bytes([i]) + p for i, (p, _) in enumerate(made)))
    tm4 = cvekutil.open_tmfile(prefixed, definitions=xml, packet_prefix=4)
    assert (tm4.length(), tm4.damage(), decoded(tm4, RAW)) == (12, [], raw)
    (folder / "packet_prefix.txt").write_text("4\n")
    tm4 = cvekutil.open_tmfile(prefixed, definitions=folder)
    assert (tm4.length(), tm4.damage(), decoded(tm4, RAW)) == (12, [], raw)
    # The folder made is as mkdir makes one; a link in its place or in it is refused, nothing written through it.
    mask = os.umask(0o027)
    try:
        cvekutil.write_definitions(xml, tmp_path / "made")
    finally:
        os.umask(mask)
    assert stat.S_IMODE((tmp_path / "made").stat().st_mode) == 0o750
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "linked").symlink_to(tmp_path / "elsewhere")
    (folder / "tmdb.txt").unlink()
    (folder / "tmdb.txt").symlink_to(tmp_path / "outside.txt")
    for target in (tmp_path / "linked", folder):
        with pytest.raises(RuntimeError, match="is a symbolic link: nothing is written through it"):
            cvekutil.write_definitions(xml, target)
    assert not list((tmp_path / "elsewhere").iterdir()) and not (tmp_path / "outside.txt").exists()
    # A file that cannot be replaced (a folder in its place) leaves every other one as it was.
    (folder / "tmdb.txt").unlink()
    (folder / "tmdb.txt").write_text("old")
    (folder / "tm_packet_types.txt").unlink()
    (folder / "tm_packet_types.txt").mkdir()
    with pytest.raises(RuntimeError, match="tm_packet_types.txt cannot be written: a folder stands in its place"):
        cvekutil.write_definitions(xml, folder)
    assert (folder / "tmdb.txt").read_text() == "old"


def test_named_definitions_that_are_not_there_and_the_places_a_tm_meta_was_looked_for(tmp_path):
    import cvekutil
    archive = tmp_path / "tm.bin"
    archive.write_bytes(b"")
    with pytest.raises(FileNotFoundError, match="the definitions .*nothing.xml do not exist"):
        cvekutil.open_tmfile(archive, definitions=tmp_path / "nothing.xml")
    (tmp_path / "cut.xml").write_text("<xtce:SpaceSystem")  # raises as write_definitions does, no empty archive
    with pytest.raises(RuntimeError, match="cut.xml is not XML that can be read: .* at line 1$"):
        cvekutil.open_tmfile(archive, definitions=tmp_path / "cut.xml")
    with pytest.raises(cvekutil.StartupError) as e:
        cvekutil.open_tmfile(archive)
    assert str(e.value) == "A valid tm.meta could not be found for %s\nLooked for %s, then the newest %s" % (
        archive, tmp_path / "tm.meta", tmp_path / "*.meta")


# ---------------------------------------------------------------- the ECM recording's field list as XTCE
ECM = pathlib.Path(os.environ.get("GSE_SHARED_DATA_DIR", ROOT.parent / "shared" / "data")) / "ccsds-real" / \
    "europa-clipper-ecm"


@pytest.mark.skipif(not (ECM / "ecm_raw2.bin").exists(), reason="real recordings not found")
def test_the_ecm_field_list_as_xtce_reads_as_its_definitions_folder(tmp_path):
    import cvekutil
    import test_ccsdsrecordings as rec
    m, clock = rec.ecm_mission("ecmxtce")
    by_folder = cvekutil.open_tmfile(str(m.write(ECM / "ecm_raw2.bin", [clock])))
    folder = {k: rec.values(by_folder, m.ids["ECM_1227:" + k]) for k in ("FGX_CH3", "FGX_CH2", "FGX_CH1", "FGX_HK",
                                                                          "ACCOUNTABILITY_ID", "REGISTER_80")}
    times = [by_folder.get_pkt(i).unix_timestamp() for i in range(by_folder.length())]

    samples = [n for s in range(160) for n in ("CH3_%d" % s, "CH2_%d" % s, "CH1_%d" % s)]
    hk = ["HK_%d" % k for k in range(16)]
    params = [("SCLK", "T"), ("ACCOUNTABILITY_ID", "U32"), ("REGISTER_80", "U16"), ("PEC", "U16")] + \
        [(n, "S24") for n in samples + hk]
    containers = [x.container("ECM", ["SCLK"], base="CCSDSPacket", abstract=True)] + \
        [x.container("ECM_%d" % a, [], base="ECM", restrictions=[("APID", a)]) for a in rec.ECM_SIZES if a != 1227] + \
        [x.container("ECM_1227", ["ACCOUNTABILITY_ID"] + samples + hk + ["REGISTER_80", "PEC"], base="ECM",
                     restrictions=[("APID", 1227)])]
    xml = tmp_path / "ecm.xml"
    xml.write_text(x.document([x.abstime("T", 4, 2, "2000-01-01T12:00:00"), x.integer("U32", 32),
                               x.integer("U16", 16), x.integer("S24", 24, signed=True)], params, containers))
    tm = cvekutil.open_tmfile(ECM / "ecm_raw2.bin", definitions=xml)
    assert tm.length() == 1030 and [tm.get_pkt(i).unix_timestamp() for i in range(1030)] == times
    for k in ("ACCOUNTABILITY_ID", "REGISTER_80"):
        assert rec.values(tm, "ECM_1227:" + k) == folder[k]
    for channel in ("CH3", "CH2", "CH1"):
        got = [rec.values(tm, "ECM_1227:%s_%d" % (channel, s))[0] for s in range(160)]
        assert [got[s][p] for p in range(22) for s in range(160)] == folder["FGX_" + channel][0]
    got = [rec.values(tm, "ECM_1227:HK_%d" % s)[0] for s in range(16)]
    assert [got[s][p] for p in range(22) for s in range(16)] == folder["FGX_HK"][0]
    # Its clock as two plain counts, timed by a time named at the open as by the absolute time.
    untimed = tmp_path / "ecm_untimed.xml"
    untimed.write_text(x.document([x.integer("U32", 32), x.integer("U16", 16)], [("SEC", "U32"), ("SUB", "U16")],
                                  [x.container("ECM", ["SEC", "SUB"], base="CCSDSPacket", abstract=True)] +
                                  [x.container("ECM_%d" % a, [], base="ECM", restrictions=[("APID", a)])
                                   for a in rec.ECM_SIZES]))
    tm = cvekutil.open_tmfile(ECM / "ecm_raw2.bin", definitions=untimed, time={
        "coarse": "SEC", "fine": "SUB", "fine_per_second": 65536, "epoch": "2000-01-01T12:00:00"})
    assert [tm.get_pkt(i).unix_timestamp() for i in range(1030)] == pytest.approx(times, abs=1e-6)


EPOCH_1958 = -378691200  # 1958-01-01T00:00:00Z in Unix seconds


@pytest.mark.parametrize("time, fields, when", [
    ({"cds": ("DOY", "HK:MSEC", "USEC"), "epoch": "1958-01-01T00:00:00"},
     lambda i: [(48, 16, 23000 + i), (64, 32, 1000 * i + 7), (96, 16, 250 + i)],
     lambda i: EPOCH_1958 + (23000 + i) * 86400 + i + 0.007 + (250 + i) * 1e-6),
    ({"coarse": "DOY", "fine": "MSEC", "fine_per_second": 65536, "epoch": "2000-01-01T12:00:00Z"},
     lambda i: [(48, 16, 100 + i), (64, 32, 4096 * i)],
     lambda i: J2000 + 100 + i + i / 16)], ids=["cds", "coarse_fine"])
def test_a_time_named_at_the_open_times_a_mission_whose_definitions_time_none(tmp_path, monkeypatch, time, fields,
                                                                              when):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    import cvekutil
    xml = tmp_path / "untimed.xml"
    xml.write_text(x.document([x.integer("U16", 16), x.integer("U32", 32)],
                              [("DOY", "U16"), ("MSEC", "U32"), ("USEC", "U16")],
                              [x.container("HK", ["DOY", "MSEC", "USEC"], base="CCSDSPacket",
                                           restrictions=[("APID", 200)])]))
    archive = tmp_path / "untimed.bin"
    archive.write_bytes(b"".join(x.packet(200, i, 14, fields(i)) for i in range(4)))
    tm = cvekutil.open_tmfile(archive, definitions=xml, time=time)
    assert [tm.get_pkt(i).unix_timestamp() for i in range(4)] == pytest.approx([when(i) for i in range(4)], abs=1e-6)
    assert not tm.to_pandas("HK:DOY").index.hasnans
    with pytest.raises(ValueError, match="holds the named time's items NOPE"):
        cvekutil.open_tmfile(archive, definitions=xml, time=dict(time, **{next(iter(time)): "NOPE"}))


# Mistakes of a document, one row each: said once, kept as an error in
# problems() with the same text, no item of the container, and strict=True raises.
DEPTH = [x.container("D%d" % i, ["V"] if i == 0 else [], base="D%d" % (i - 1) if i else "CCSDSPacket")
         for i in range(40)]
MISTAKES = [
    ("loop", [], [x.container("SELF", ["V", ("@container", "SELF")], base="CCSDSPacket",
                              restrictions=[("APID", 100)])], "SELF", "container SELF includes itself (SELF > SELF)"),
    ("cycle", [], [x.container("A", ["V"], base="B", restrictions=[("APID", 100)]), x.container("B", ["V"], base="A")],
     "A", "container A includes itself (A > B > A)"),
    ("depth", [], DEPTH + [x.container("P", [], base="D39", restrictions=[("APID", 100)])], "P",
     "container D32 is nested more than 32 deep (D32 > D31 > ... > CCSDSPacket): it is not read"),
    ("wrong size", [], [x.container("S", ["V"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "Every packet of type 100 (S) is longer than its definitions place: 10 bytes after the primary header where "
     "they place 2; a size in its definitions is likely wrong"),
    ("wrong size, shorter", [x.integer("HUGE", 64)],
     [x.container("S", ["V", "W", "W"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "Every packet of type 100 (S) is shorter than its definitions place: 10 bytes after the primary header where "
     "they place 18; a size in its definitions is likely wrong"),
    # Headers of version 1 (another tool's files): nothing read, and what the file holds said beside it.
    ("no archive", [], [x.container("S", ["V"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "no header fits a type and length of the 1 packet types"),
    # A property more than a mistake: random bytes give no packet of a type open at its end.
    ("random bytes", [], [x.container("S", ["V"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "No packet of a type listed in"),
    # Structured bytes that are no archive (the module's own first 1 MB: tables of small integers and zeros).
    ("an executable", [], [x.container("S", ["V"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "No packet of a type listed in"),
    ("ends inside a byte", [x.integer("HUGE", 5)],
     [x.container("S", ["V", "W"], base="CCSDSPacket", restrictions=[("APID", 100)])], None,
     "container S places 69 bits, which end inside a byte: a size in its definitions is likely wrong"),
    ("size", [x.integer("HUGE", 2 ** 63)], [x.container("H", ["W"], base="CCSDSPacket", restrictions=[("APID", 100)])],
     "H", "type HUGE has a size of 9223372036854775808 bits"),
]


@pytest.mark.parametrize("name,types,containers,container,said", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_a_mistake_of_the_document_is_a_problem_and_strict_raises(tmp_path, capfd, name, types, containers,
                                                                   container, said):
    import cvekutil
    xml = tmp_path / ("MISSION.XML" if name == "cycle" else "mission.xml")  # told by its name, case ignored
    xml.write_text(x.document([x.integer("I16", 16)] + types, [("V", "I16"), ("W", "HUGE")], containers))
    archive = tmp_path / "run.bin"
    version = 0x20 if name == "no archive" else 0
    archive.write_bytes(pathlib.Path(cvekutil._cvekutil.__file__).read_bytes()[:1 << 20] if name == "an executable" else
                        random.Random(7).randbytes(2 << 20) if name == "random bytes" else
                        b"".join(bytes([p[0] | version]) + p[1:] for p in
                                 (x.packet(100, i, 16, [(48, 16, 77)]) for i in range(3))))
    tm = cvekutil.open_tmfile(archive, definitions=xml)
    lines = capfd.readouterr().err.splitlines()
    found = [p for p in tm.problems() if said in p.text]
    assert len(found) == 1 and found[0].kind == "error" and found[0].file == str(xml), tm.problems()
    assert any(l.endswith(found[0].text) for l in lines)
    if version:
        assert tm.length() == 0 and "the most frequent is version 1, APID 100, 10 bytes after the primary header " \
            "(3 of them)" in tm.problems()[-1].text
    assert name not in ("random bytes", "an executable") or \
        tm.length() <= 1 and not [i for i in range(tm.length()) if tm.get_pkt(i).get_type() == 100]
    assert [d[0] for d in tm.damage()] == sorted(d[0] for d in tm.damage())  # in file order
    if container:  # a container not read, said at its line
        assert found[0].line > 0 and not [i for i in tm.items() if i.name.startswith(container + ":")]
        # A folder has no place for it: write_definitions returns it, and strict writes nothing.
        assert found[0] in cvekutil.write_definitions(xml, tmp_path / "defs")
        with pytest.raises(cvekutil.DefinitionError):
            cvekutil.write_definitions(xml, tmp_path / "strict", strict=True)
        assert not (tmp_path / "strict").exists()
    with pytest.raises(cvekutil.DefinitionError) as raised:
        cvekutil.open_tmfile(archive, definitions=xml, strict=True)
    assert isinstance(raised.value, cvekutil.StartupError) and found[0] in raised.value.problems
    assert raised.value.tmfile.length() == tm.length()


# Sizes given packet by packet: science data of 8 x LENGTH - 72 bits followed by a sync word and a check,
# and a text of N bytes followed by a signed field and a float.
SIZED_TYPES = [x.integer("U32", 32), x.integer("I16", 16, signed=True), x.integer("U8", 8), x.float_("F32", 32),
               x.dynamic("Binary", "BLOB", "LENGTH", 8, -72), x.dynamic("String", "TXT", "N", 8)]
SIZED_PARAMS = [("SECS", "U32"), ("CNT", "U16"), ("DATA", "BLOB"), ("SYNC", "U16"), ("CHECK", "U16"), ("N", "U8"),
                ("NOTE", "TXT"), ("AFTER", "I16"), ("F", "F32")]
SIZED = [x.container("SCI", ["SECS", "CNT", "DATA", "SYNC", "CHECK"], base="CCSDSPacket", restrictions=[("APID", 300)]),
         x.container("TWO", ["N", "NOTE", "AFTER", "F"], base="CCSDSPacket", restrictions=[("APID", 301)])]


def sized_packets(rng):
    """(bytes, values by item) of 78 science packets and 6 of TWO, interleaved."""
    out = []
    for i in range(84):
        if i % 14 != 13:
            data = bytes(rng.randrange(1, 256) for _ in range(rng.choice([0, 1, 7, rng.randrange(200)])))
            want = {"SECS": rng.getrandbits(32), "CNT": i, "DATA": data, "SYNC": 0x1ACF, "CHECK": sum(data) & 0xFFFF}
            fields = [(48, 32, want["SECS"]), (80, 16, i)]
            tail = want["SYNC"].to_bytes(2, "big") + want["CHECK"].to_bytes(2, "big")
            body = x.packet(300, i, 12, fields)[:12] + data + tail
        else:
            note = bytes(rng.choice(b"abcdefgh") for _ in range(rng.randrange(9)))
            want = {"N": len(note), "NOTE": note, "AFTER": -rng.randrange(1 << 15), "F": single(rng.uniform(-9, 9))}
            body = x.packet(301, i, 7, [(48, 8, len(note))])[:7] + note + \
                struct.pack(">hf", want["AFTER"], want["F"])
        body = body[:4] + (len(body) - 7).to_bytes(2, "big") + body[6:]
        want.update(VERSION=0, TYPE=0, SEC_HDR_FLAG=0, APID=300 if "SECS" in want else 301, SEQ_FLAGS=3,
                    SEQ_COUNT=i, LENGTH=len(body) - 7)
        out.append((body, want))
    return out


def test_sizes_given_packet_by_packet_place_what_follows(tmp_path, capfd):
    import cvekutil
    xml = tmp_path / "sized.xml"
    xml.write_text(x.document(SIZED_TYPES, SIZED_PARAMS, SIZED))
    made = sized_packets(random.Random(82))
    (tmp_path / "run.bin").write_bytes(b"".join(p for p, _ in made))
    tm = cvekutil.open_tmfile(tmp_path / "run.bin", definitions=xml)
    assert tm.length() == 84 and tm.damage() == []
    read = 0
    for item in tm.items():
        container, name = item.name.split(":")
        at = [i for i, (_, want) in enumerate(made) if want["APID"] == (300 if container == "SCI" else 301)]
        text = name in ("DATA", "NOTE")
        # Bytes come back in TEXT as UTF-8 with escapes (a numpy str drops trailing NULs: none are made).
        got = [v.encode("utf-8", "surrogateescape") for v in tm.item_arrays(item.name, cvekutil.TEXT).value] \
            if text else tm.item_arrays(item.name, RAW).value.tolist()
        assert got == [made[i][1][name] for i in at], item.name
        read += len(got) if container == "SCI" else 0
        if not text:
            assert tm.item_arrays(item.name, RAW).packet_index.tolist() == at
            assert [tm.get_pkt(i).all_data(item.name, RAW)[0].value for i in at] == pytest.approx(got)
    assert read == 78 * 12
    assert "longer" not in capfd.readouterr().err
    # Its folder reads the same; rows that name one another in a loop give no sample, and end.
    folder = tmp_path / "defs"
    cvekutil.write_definitions(xml, folder)
    want = tm.item_arrays("SCI:CHECK", RAW).value.tolist()
    assert cvekutil.open_tmfile(tmp_path / "run.bin", definitions=folder).item_arrays("SCI:CHECK", RAW).value.tolist() \
        == want
    rows = [l.split("\t") for l in (folder / "tmdb.txt").read_text().splitlines()]
    for r in rows:
        r[9:11] = ["11", "10"] if r[:2] == ["SCI", "DATA"] else r[9:11]  # sized by SYNC, placed after itself
    data = next(r for r in rows if r[:2] == ["SCI", "DATA"])
    for k in range(30):  # each sized by a field placed after the one before: 2^30 ways, without a bound
        after = str(98 + 2 * k) if k else "0"
        rows += [data[:1] + ["S%d" % k, "", str(100 + 2 * k)] + data[4:6] + ["23", "0", "3", str(101 + 2 * k), after] +
                 data[11:14] + ["1", "0", "0"] + data[17:],
                 data[:1] + ["F%d" % k, "", str(101 + 2 * k)] + data[4:6] + ["22", "0", "8", "0", after] + data[11:]]
    (folder / "tmdb.txt").write_text("\n".join("\t".join(r) for r in rows) + "\n")
    looped = cvekutil.open_tmfile(tmp_path / "run.bin", definitions=folder)
    assert looped.item_arrays("SCI:CHECK", RAW).value.size == 0 and looped.item_arrays("SCI:CNT", RAW).value.size == 78
    assert looped.item_arrays("SCI:S3", cvekutil.TEXT).value.tolist() == [""] * 78  # a short chain reads
    assert looped.item_arrays("SCI:S29", cvekutil.TEXT).value.size == 0
    # Sized by a field placed after it: not carried, and its packets are its own, not longer ones of LATE.
    xml.write_text(x.document(SIZED_TYPES + [x.dynamic("Binary", "LATE_T", "CHECK")], SIZED_PARAMS + [("D2", "LATE_T")],
                              [x.container("SCI", ["SECS", "CNT", "D2", "SYNC", "CHECK"], base="CCSDSPacket",
                                           restrictions=[("APID", 300), ("CNT", 1000, "<")]),
                               x.container("LATE", ["SECS", "CNT"], base="CCSDSPacket",
                                           restrictions=[("APID", 300), ("CNT", 1000, ">=")])]))
    tm = cvekutil.open_tmfile(tmp_path / "run.bin", definitions=xml)
    said = [p.text for p in tm.problems()]
    assert "container SCI, of APID 300, is not read: the size of type LATE_T cannot be carried" in said[-2]
    assert said[-1] == "Container SCI is not read: 78 packets of APID 300 that it would have read have none of its values"
    assert not [p for p in said if "longer" in p] and tm.item_arrays("LATE:CNT", RAW).value.size == 0
    # Cut after its first whole packets (and a part of the next): each whole packet is read.
    xml.write_text(x.document(SIZED_TYPES, SIZED_PARAMS, SIZED))
    for whole, part in ((1, 0), (1, 9), (2, 3), (3, 1), (2, 0)):
        cut = b"".join(p for p, _ in made[:whole]) + made[whole][0][:part]
        (tmp_path / "cut.bin").write_bytes(cut)
        assert cvekutil.open_tmfile(tmp_path / "cut.bin", definitions=xml).length() == whole, (whole, part)
    # Of types it does not list (APID 320), a file of two reads both; cut in a packet whose payload chains headers,
    # the file's three.
    unlisted = [p[:1] + b"\x40" + p[2:] for p, _ in made[:3]]
    chain = b"".join(bytes([0, apid, 0xC0, 0, 0, 9]) + bytes(10) for apid in (22, 23, 24))
    for tail, whole in ((b"", 2), (unlisted[2] + unlisted[0][:4] + b"\x01\x00" + chain + bytes(20), 3)):
        (tmp_path / "cut.bin").write_bytes(unlisted[0] + unlisted[1] + tail)
        assert cvekutil.open_tmfile(tmp_path / "cut.bin", definitions=xml).length() == whole
