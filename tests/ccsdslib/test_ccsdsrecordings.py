# SPDX-License-Identifier: BSD-3-Clause
"""Three real CCSDS recordings read as missions of their own through the
module: definitions written here from the field lists of the recordings'
README and defs/, the archives read in place (a link beside a tm.meta), the
values compared with the expected/ tables. Skipped when the recordings are
absent."""
import csv
import math
import os
import pathlib
import shutil
import tempfile

import pytest

ROOT = pathlib.Path(os.environ.get("GSE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SHARED = pathlib.Path(os.environ.get("GSE_SHARED_DATA_DIR", ROOT.parent / "shared" / "data")) / "ccsds-real"
ECM = SHARED / "europa-clipper-ecm"
CSA = SHARED / "csa-apid400"
CYGNSS = SHARED / "cygnss"

pytestmark = pytest.mark.skipif(not (ECM / "ecm_raw2.bin").exists(), reason="real recordings not found")

COLUMNS = ["SUB_SYSTEM", "NAME", "DESCRIPTION", "DATA_ID", "PACKET_TYPE", "DECODE_TYPE", "DECODE_ID1",
           "DECODE_ID2", "DECODE_ID3", "DECODE_ID4", "RAW_FMT", "ENG_FMT", "ENG_EQ_TYPE", "ENG_K1", "ENG_K2",
           "SCI_UNITS", "SCI_FMT", "SCI_EQ_TYPE", "SCI_FROM_ENG", "SCI_K1", "SCI_K2", "SCI_K3", "SCI_K4",
           "SCI_K5", "SCI_K6", "SCI_K7", "SCI_K8", "CLOCK"]
RAW = 0
UNSIGNED, TWOS_COMP, TIME42 = 1, 4, 9
J2000 = 946728000  # 2000-01-01T12:00:00Z: the clock epoch these definitions give the ECM's SCLK

_WORK = tempfile.TemporaryDirectory(prefix="ccsds-recordings-")
WORK = pathlib.Path(_WORK.name)
os.environ["HOME"] = str(WORK / "home")


class Mission:
    """The definitions of one recording: rows, packet types, clocks, and the
    group with the two keys the read uses."""

    def __init__(self, name):
        self.name = name
        self.defs = WORK / name / "defs"
        self.run = WORK / name / "run"
        self.defs.mkdir(parents=True)
        self.run.mkdir(parents=True)
        self.rows, self.types, self.ids = [], [], {}

    def row(self, subsystem, name, apid, decode_type, offset, count, mask=0, shift=0, clock=""):
        data_id = len(self.rows) + 1
        self.ids[subsystem + ":" + name] = data_id
        cells = dict.fromkeys(COLUMNS, "0")
        cells.update({"SUB_SYSTEM": subsystem, "NAME": name, "DESCRIPTION": name, "DATA_ID": str(data_id),
                      "PACKET_TYPE": str(apid), "DECODE_TYPE": str(decode_type), "DECODE_ID1": str(offset),
                      "DECODE_ID2": str(count), "DECODE_ID3": "0x%X" % mask, "DECODE_ID4": str(shift),
                      "RAW_FMT": "%d", "ENG_FMT": "%d", "SCI_UNITS": "", "SCI_FMT": "%d", "SCI_FROM_ENG": "N",
                      "CLOCK": clock})
        self.rows.append("\t".join(cells[c] for c in COLUMNS))
        return data_id

    def bits(self, subsystem, name, apid, start_byte, start_bit, size):
        """A field by its first byte, first bit (0 the most significant) and size in bits."""
        count = (start_bit + size + 7) // 8
        shift = 8 * count - start_bit - size
        return self.row(subsystem, name, apid, UNSIGNED, start_byte, count, ((1 << size) - 1) << shift, shift)

    def write(self, archive, clocks=None, link=True):
        (self.defs / "tmdb.txt").write_text("\n".join(["\t".join(COLUMNS + ["$Revision: 1 $"])] + self.rows) + "\n")
        (self.defs / "tm_packet_types.txt").write_text("\n".join(self.types) + "\n")
        if clocks:
            (self.defs / "clocks.txt").write_text('{"clocks": [%s]}\n' % ", ".join(clocks))
        group = "CCSDS_" + self.name.upper()
        ini = WORK / self.name / "vekconfig.INI"
        ini.write_text("[%s]\ntm_definitions=%s\ntm_database=%s\n" % (group, self.defs, self.defs / "tmdb.txt"))
        (self.run / "tm.meta").write_text('{"gse": {"version": 3, "mission": "ccsds", "model": "%s"}}\n'
                                          % self.name.upper())
        target = self.run / pathlib.Path(archive).name
        if link:
            target.symlink_to(archive)  # read in place
        else:
            shutil.copyfile(archive, target)
        os.environ["INIVEK"] = str(ini)
        return target


def table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def values(tm, data_id):
    import cvekutil
    got = tm.item_arrays(data_id, cvekutil.RAW)
    return [float(v) for v in got.value], [int(i) for i in got.packet_index]


# ---------------------------------------------------------------- europa-clipper-ecm
# The README's layout: SCLK seconds (u32) and subseconds (u16) at bytes 6-11
# of every packet, a CRC-16 in its last two bytes; APID 1227 holds the
# accountability id (u32), 160 samples of CH3, CH2, CH1 (signed 24-bit), 16
# housekeeping values (signed 24-bit), register 80 (u16) and the CRC.
ECM_SIZES = {1216: (164, 164), 1217: (32, 32), 1219: (1508, 1508), 1223: (1508, 1508), 1227: (1508, 1508),
             1232: (24, 84)}


def ecm_mission(name="ecm"):
    m = Mission(name)
    for apid, (low, high) in ECM_SIZES.items():
        sub = "ECM_%d" % apid
        m.row(sub, "SCLK", apid, TIME42, 6, 6, clock="ECM_SCLK")
        m.row(sub, "SCLK_SEC", apid, UNSIGNED, 6, 4)
        m.row(sub, "SCLK_SUBSEC", apid, UNSIGNED, 10, 2)
        m.types.append("%d, %s, false, %d, %d, %s:SCLK, crc16" % (apid, sub, low - 6, high - 6, sub))
    m.row("ECM_1227", "ACCOUNTABILITY_ID", 1227, UNSIGNED, 12, 4)
    for k, channel in enumerate(["CH3", "CH2", "CH1"]):
        offsets = ":".join(str(16 + 9 * i + 3 * k) for i in range(160))
        m.row("ECM_1227", "FGX_" + channel, 1227, TWOS_COMP, offsets, 3, 0xFFFFFF)
    m.row("ECM_1227", "FGX_HK", 1227, TWOS_COMP, ":".join(str(1456 + 3 * i) for i in range(16)), 3, 0xFFFFFF)
    m.row("ECM_1227", "REGISTER_80", 1227, UNSIGNED, 1504, 2)
    m.row("ECM_1227", "PEC", 1227, UNSIGNED, 1506, 2)
    clock = '{"name": "ECM_SCLK", "epoch": "2000-01-01T12:00:00", "leap_seconds_offset": 0}'
    return m, clock


def test_europa_clipper_ecm_every_packet_with_its_time_and_crc():
    import cvekutil
    m, clock = ecm_mission()
    tm = cvekutil.open_tmfile(str(m.write(ECM / "ecm_raw2.bin", [clock])))
    expected = table(ECM / "expected" / "packets.csv")
    assert tm.length() == 1030 == len(expected)
    assert tm.damage() == []  # the CRC holds on 1030 of 1030
    assert sorted({tm.get_pkt(i).get_type() for i in range(tm.length())}) == sorted(ECM_SIZES)
    for i in (0, 1, 113, 114, 500, 1029):
        p, row = tm.get_pkt(i), expected[i]
        assert p.get_type() == int(row["apid"]) and p.total_length() == int(row["packet_size"])
        assert p.unix_timestamp() == pytest.approx(J2000 + int(row["sclk_sec"]) + int(row["sclk_subsec"]) / 65536,
                                                   abs=1e-6)
        # The CRC its type names, as it trails the packet; the clock its time item's whole seconds.
        assert p.checksum() == int(row["crc_stored"], 16)
        assert p.sclk() == J2000 + int(row["sclk_sec"])
    assert tm.get_pkt(0).checksum() == 0xE932
    assert tm.is_time_synced() and tm.t0_in_unix_time() == pytest.approx(J2000 + 10038)
    assert tm.t0_in_sclk() == tm.get_pkt(0).sclk() == J2000 + 10038
    for apid in ECM_SIZES:
        sub = "ECM_%d" % apid
        sec, idx = values(tm, m.ids[sub + ":SCLK_SEC"])
        subsec, _ = values(tm, m.ids[sub + ":SCLK_SUBSEC"])
        times, _ = values(tm, m.ids[sub + ":SCLK"])
        for s, ss, t, i in zip(sec, subsec, times, idx):
            assert (s, ss) == (int(expected[i]["sclk_sec"]), int(expected[i]["sclk_subsec"]))
            assert t == pytest.approx(J2000 + s + ss / 65536, abs=1e-6)
            assert tm.get_pkt(i).unix_timestamp() == pytest.approx(t, abs=1e-6)
    t0 = tm.get_pkt(0).unix_timestamp()
    assert tm.get_pkt(1029).relative_timestamp() == pytest.approx(tm.get_pkt(1029).unix_timestamp() - t0, abs=1e-6)

    fields = table(ECM / "expected" / "apid01227_fields.csv")
    got = {name: values(tm, m.ids["ECM_1227:" + name])[0]
           for name in ("ACCOUNTABILITY_ID", "FGX_CH3", "FGX_CH2", "FGX_CH1", "FGX_HK", "REGISTER_80", "PEC")}
    assert len(got["ACCOUNTABILITY_ID"]) == len(fields) == 22
    for k, row in enumerate(fields):
        def sample(name, i):
            return got[name][160 * k + i]
        assert got["ACCOUNTABILITY_ID"][k] == int(row["accountability_id"])
        assert (sample("FGX_CH3", 0), sample("FGX_CH2", 0), sample("FGX_CH1", 0)) == \
            (int(row["FGx_CH3_0"]), int(row["FGx_CH2_0"]), int(row["FGx_CH1_0"]))
        assert sample("FGX_CH1", 134) == int(row["FGx_CH1_134"]) == -88
        assert (sample("FGX_CH3", 159), sample("FGX_CH2", 159), sample("FGX_CH1", 159)) == \
            (int(row["FGx_CH3_159"]), int(row["FGx_CH2_159"]), int(row["FGx_CH1_159"]))
        assert (got["FGX_HK"][16 * k], got["FGX_HK"][16 * k + 15]) == \
            (int(row["FGx_m4_7VHK"]), int(row["FGx_HK_CH15"]))
        assert (got["REGISTER_80"][k], got["PEC"][k]) == (int(row["register_80"]), int(row["pec_crc16"]))


def test_europa_clipper_ecm_a_packet_hit_in_its_payload_is_reported_by_its_check():
    import cvekutil
    m, clock = ecm_mission("ecmhit")
    expected = table(ECM / "expected" / "packets.csv")
    archive = m.write(ECM / "ecm_raw2.bin", [clock], link=False)
    hit = 500
    start, size = int(expected[hit]["byte_offset"]), int(expected[hit]["packet_size"])
    data = bytearray(archive.read_bytes())
    data[start + 20:start + 24] = bytes(b ^ 0xA5 for b in data[start + 20:start + 24])
    archive.write_bytes(bytes(data))
    tm = cvekutil.open_tmfile(str(archive))
    assert tm.damage() == [(start, start + size, "check_failed", hit)]
    assert tm.length() == 1029
    for i in (hit - 1, hit, 1028):
        row = expected[i + (i >= hit)]
        p = tm.get_pkt(i)
        assert (p.get_type(), p.sequence()) == (int(row["apid"]), int(row["seq_count"]))


# ---------------------------------------------------------------- csa-apid400
def test_csa_apid400_fixed_length_packets_and_two_seven_bit_fields():
    import cvekutil
    m = Mission("csa")
    # The README's fields: 7 bits at bit 1002 and at bit 1018 of the packet.
    first = m.bits("CSA_400", "PARAM1", 400, 1002 // 8, 1002 % 8, 7)
    second = m.bits("CSA_400", "PARAM2", 400, 1018 // 8, 1018 % 8, 7)
    m.types.append("400, CSA_400, false, 140, 140")
    tm = cvekutil.open_tmfile(str(m.write(CSA / "apid00400.tlm")))
    expected = table(CSA / "expected" / "packets.csv")
    assert tm.length() == 3444 == len(expected)
    assert tm.damage() == []
    got1, idx = values(tm, first)
    got2, _ = values(tm, second)
    assert idx == list(range(3444))
    assert got1 == [int(r["param1_bit1002_u7"]) for r in expected] and set(got1) == {32}
    assert got2 == [int(r["param2_bit1018_u7"]) for r in expected] and set(got2) == {31}
    # Its type names no time item: no time, not one read from its data bytes;
    # no t0 either, and no check.
    assert math.isnan(tm.get_pkt(0).unix_timestamp()) and math.isnan(tm.get_pkt(3443).relative_timestamp())
    assert math.isnan(tm.t0_in_unix_time()) and not tm.is_time_synced()
    head = bytes(tm.get_pkt(0)._raw_packet())
    assert int.from_bytes(head[6:10], "big") != 0  # what another mission's clock would read
    assert [(tm.get_pkt(i).sclk(), tm.get_pkt(i).checksum()) for i in (0, 3443)] == [(0, 0), (0, 0)]


# ---------------------------------------------------------------- cygnss
CYGNSS_FIELDS = {"SCID": "scid", "FLASH_BLOCK": "flash_block", "YEAR": "year", "DAY": "doy", "HOUR": "hour",
                 "MIN": "minute", "SEC": "second", "USEC": "usec"}


def test_cygnss_fields_of_every_packet_and_unknown_types_without_damage():
    import cvekutil
    m = Mission("cygnss")
    apids = {r["Packet Short Name"]: int(r["APID_Decimal"]) for r in table(CYGNSS / "defs" / "Overview.csv")}
    ids = {}  # (apid, column) -> data id
    for defs in sorted((CYGNSS / "defs").glob("*.csv")):
        if defs.stem not in apids or defs.stem in ("Overview", "Conventions"):
            continue
        for r in table(defs):
            r = {k.strip(): (v or "").strip() for k, v in r.items() if k}
            mnemonic, prefix = r["Mnemonic"], defs.stem + "_HDR_"
            if mnemonic.startswith(prefix) and mnemonic[len(prefix):] in CYGNSS_FIELDS:
                ids[(apids[defs.stem], CYGNSS_FIELDS[mnemonic[len(prefix):]])] = m.bits(
                    r["Subsystem"], mnemonic, apids[defs.stem], int(r["Start Byte"]), int(r["Start Bit"]),
                    int(r["Data Size"]))
    # Only two of the seven APIDs in the table: ENG_ADCSIO and ENG_PVT.
    m.types += ["393, ENG_ADCSIO, false, 134, 134", "394, ENG_PVT, false, 70, 70"]
    tm = cvekutil.open_tmfile(str(m.write(CYGNSS / "CYGNSS_F7_L0_2022_086_10_15_V01_F__first101pkts.tlm")))
    expected = table(CYGNSS / "expected" / "packets.csv")
    assert tm.length() == 101 == len(expected)
    assert tm.damage() == []
    unknown = [i for i in range(101) if tm.get_pkt(i).get_type() not in (393, 394)]
    assert len(unknown) == 22
    for i, row in enumerate(expected):
        p = tm.get_pkt(i)
        assert (p.get_type(), p.total_length()) == (int(row["apid"]), int(row["packet_size"]))
        for column in CYGNSS_FIELDS.values():
            got = p.all_data(ids[(p.get_type(), column)], RAW)
            assert [int(d.value) for d in got] == [int(row[column])], (i, column)


def test_cygnss_sequence_gaps_of_the_listed_types():
    """APIDs 384, 386 and 392 keep every tenth packet: their gaps are data,
    per APID, found by walking the file here; no damage."""
    import cvekutil
    data = (CYGNSS / "CYGNSS_F7_L0_2022_086_10_15_V01_F__first101pkts.tlm").read_bytes()
    lengths, want, last, at, index = {}, [], {}, 0, 0
    while at < len(data):
        apid, count = (data[at] & 7) << 8 | data[at + 1], (data[at + 2] & 0x3F) << 8 | data[at + 3]
        size = (data[at + 4] << 8 | data[at + 5]) + 1
        lengths[apid] = size
        if apid in last and count != (last[apid] + 1) % 16384:
            want.append((apid, (last[apid] + 1) % 16384, count, index))
        last[apid], at, index = count, at + 6 + size, index + 1
    m = Mission("cygnss_gaps")
    m.types += [f"{apid}, T{apid}, false, {n}, {n}" for apid, n in sorted(lengths.items())]
    tm = cvekutil.open_tmfile(str(m.write(CYGNSS / "CYGNSS_F7_L0_2022_086_10_15_V01_F__first101pkts.tlm")))
    assert tm.length() == 101 and tm.damage() == []
    assert sorted({g[0] for g in want}) == [384, 386, 392]
    assert tm.gaps() == want
