#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes first-instrument definitions and archives, with what a reader must find.

    gen_kora.py OUT_DIR [--packets N] [--seed S] [--decoders]

Files written to OUT_DIR:
  vek.INI                       configuration (point INIVEK at it); group KORA
  defs/KOR_TM_Database.txt      text database; custom-decoder and generic offsets
                                count from the first data byte (the start-up adds 8)
  defs/tm_packet_types.txt      packet types: 10/45/46/74 ground-created, type 8 without limits
  defs/KOR_DAC_Conversions.txt  DAC table with comments and signed 12-bit rows
  2021-03-14-01.30.00_T101/tm.tlm (and tm.meta)  archive A: ground packets before the
                                first time packet, time packets of types 2 and 7, the three
                                reset signs, ending while a reset is pending
  2021-07-04-09.15.00_T102/tm.tlm (and tm.meta)  archive B: no time packet
  bulk/tm.tlm                   N packets of the same mix, only with --packets
  with --decoders: rows of every decode type 203-250 appended to the database, and
  expected.json "decoders": the rows, packets of each decoder family's layout (hex)
                                and per row and packet the items (value, time offset,
                                offset, count), the decoder's result, the hub's result
                                and the overrun lines; the other outputs are unchanged
  expected.json                 per archive: per packet its type and times, isSynced,
                                correctedCount, ip_; the records; the summed scans with
                                their layout, ion counts, TICs, corrected TICs, RF ends and
                                transform samples for the calibration it defines

Times follow from the generator's own tick zeros: the instrument's clock is
made here, so every packet's true time is known. Packets are placed by the
instrument's rules: before the first time packet on the folder's date-time
(America/New_York), after it on the tick zero of the latest time packet, 10 s
after the latest known time while a reset is unresolved, and ground packets
of types 10/74, 45 and 46 that came before synchronisation 1 s apart counting
back from the first such packet after it. The output depends only on N and the seed.
"""
import argparse
import calendar
import datetime
import itertools
import json
import math
import os
import random
import re
import statistics
import struct
import zoneinfo

EPOCH = calendar.timegm((2000, 1, 1, 12, 0, 0))  # instrument epoch in Unix seconds
GSE_TYPES = {10, 45, 46, 74}
BOOT_RE = re.compile(".*KORA.*CDH.*Boot.*Loader.*", re.DOTALL)

COLUMNS = ["SUB_SYSTEM", "NAME", "DESCRIPTION", "DATA_ID", "PACKET_TYPE", "DECODE_TYPE", "DECODE_ID1",
           "DECODE_ID2", "DECODE_ID3", "DECODE_ID4", "RAW_FMT", "ENG_FMT", "ENG_EQ_TYPE", "ENG_K1", "ENG_K2",
           "SCI_UNITS", "SCI_FMT", "SCI_EQ_TYPE", "SCI_FROM_ENG", "SCI_K1", "SCI_K2", "SCI_K3", "SCI_K4",
           "SCI_K5", "SCI_K6", "SCI_K7", "SCI_K8", "ARRAY_LENGTH"]

# id: (name, packet type, data offset, bytes, array length, sci a0, sci a1, units)
ROWS = {
    550: ("TIME_SECS", 2, 4, 4, 1, 0, 1, "s"), 551: ("TIME_SUBSECS", 2, 8, 4, 1, 0, 1, ""),
    552: ("TIME_TICKS", 2, 12, 4, 1, 0, 1, ""),
    526: ("DHK_SECS", 7, 4, 4, 1, 0, 1, "s"), 527: ("DHK_SUBSECS", 7, 8, 4, 1, 0, 1, ""),  # an IEEE single
    528: ("DHK_TICKS", 7, 12, 4, 1, 0, 1, ""),
    86: ("SEB_IP", 22, 4, 4, 1, 0, 1, ""), 105: ("FIL_A_ON", 22, 8, 1, 1, 0, 1, ""),
    102: ("FIL_B_ON", 22, 9, 1, 1, 0, 1, ""), 17: ("EMON_A", 22, 10, 2, 2, 1.0, 0.5, "V"),
    18: ("EMON_B", 22, 14, 2, 1, 0.0, 2.0, "uA"),
    1087: ("PULSE_E", 15, 4, 2, 5, 0, 1, ""), 1089: ("PULSE_AVG", 15, 14, 2, 1, 0, 1, ""),
    1090: ("PULSE_1090", 15, 16, 2, 1, 0, 1, ""), 1091: ("PULSE_1091", 15, 18, 2, 1, 0, 1, ""),
    1092: ("PULSE_SD", 15, 20, 2, 1, 0, 1, ""),
    1093: ("LASER_STATUS", 16, 4, 2, 1, -1.0, 0.125, ""),
    351: ("RF_AMP", 26, 8, 2, 1, 0.5, 0.25, "V"), 352: ("RF_AMP_DAC", 26, 10, 2, 1, 0.0, 1.0, ""),
    353: ("AUX_AMP_DAC", 26, 12, 2, 1, -2.0, 0.5, ""),
}

PACKET_TYPES = [  # id, name, ground-created, min, max (data length)
    (2, "TIME", "false", 16, 16), (7, "DIGITAL_HK", "false", 16, 64), (8, "TEXT", "false", -1, -1),
    (9, "MARKER", "false", 0, 64), (10, "GSE_STATUS", "true", 0, 64), (14, "GC_HK", "false", 0, 64),
    (15, "LASER_PULSES", "false", 0, 64), (16, "LASER_STATUS", "false", 0, 64),
    (22, "SEB_HK", "false", 0, 64), (25, "SCAN_STATUS", "false", 0, 128),
    (26, "SCIENCE", "false", 0, 115), (27, "SUMMED_16", "false", 0, 8192), (28, "SUMMED_8", "false", 0, 8192),
    (45, "GSE_CMD", "t", 0, 64), (46, "GSE_ECHO", "true", 0, 64), (74, "GSE_LOG", "true", 0, 64),
]

DAC_ROWS = [  # id, number, name, bits, mask, signed, offset, scale
    (0, 0, "EM_A", 8, "0xFF", 0, 0.0, 1.0), (2, 2, "SRC_A_BIAS", 8, "0xFF", 0, 10.0, 2.0),
    (6, 6, "SRC_A_FOCUS_A", 8, "0xFF", 0, 0.0, 4.0), (8, 8, "LENS_1", 12, "0x0FFF", 1, 0.0, 8.0),
    (13, 13, "RF_AMP_DAC", 16, "0xFFFF", 0, 0.0, 1.0), (14, 14, "Unknown", 16, "0xFFFF", 0, 0.0, 0.0),
    (15, 15, "AUX_AMP_DAC", 12, "07777", 1, -16.0, 0.5),
]

# Mass calibration of the transform samples: RF DAC value to amu.
MASS_CAL = {"control_mode": 2, "phase_cycle": -1, "a0": 1.5, "a1": 0.0625}


def type_accepts(types, ptype, length):
    """Whether a packet-type table (rows as in PACKET_TYPES) accepts a header of this type and data length."""
    for t in types:
        if t[0] == ptype:
            return t[3] < 0 or t[3] <= length <= t[4]
    return False


def fletcher32(data):
    s1 = s2 = 0xFFFF
    n = len(data) // 2
    words = struct.unpack(">%dH" % n, bytes(data[:2 * n]))
    # Blocks of 360 words as the folding schedule has them; within a block a
    # word adds itself to s1 and each running s1 to s2, i.e. s2 gains
    # k * s1 plus the block's prefix sums.
    for b in range(0, n, 360):
        block = words[b:b + 360]
        s2 += len(block) * s1 + sum(itertools.accumulate(block))
        s1 += sum(block)
        s1 = (s1 >> 16) + (s1 & 0xFFFF)
        s2 = (s2 >> 16) + (s2 & 0xFFFF)
    if len(data) & 1:
        s1 += data[-1] << 8
        s2 += s1
    s1 = (s1 >> 16) + (s1 & 0xFFFF)
    s2 = (s2 >> 16) + (s2 & 0xFFFF)
    # One fold can leave 17 bits; the stored word keeps the low 32 bits.
    return ((s2 << 16) | s1) & 0xFFFFFFFF


def tom(first_byte, seq, data, ts):
    head = bytes([first_byte, seq & 0xFF]) + struct.pack(">HI", len(data), ts)
    body = head + bytes(data)
    return body + struct.pack(">I", fletcher32(body))


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def poly(row_id, raw):
    r = ROWS[row_id]
    return r[5] + r[6] * raw


class Archive:
    """Builds one archive and the times the reader must give its packets."""

    def __init__(self, rng, fallback):
        self.rng = rng
        self.fallback = fallback
        self.bytes = bytearray()
        self.packets = []  # dicts: index, type, ts, unix, tick0 (+ record fields)
        self.tick0 = None  # true tick zero of the instrument's counter (Unix s); None until set
        self.ts = 1000
        self.synced = False
        self.reset_pending = True
        self.largest = fallback
        self.t0_index = None
        self.corrected = 0
        self.pre_sync = {10: [], 45: [], 46: []}
        self.needs_back = {10: True, 45: True, 46: True}
        self.awaiting = []
        self.gse_awaiting = []
        self.last_type7_no_time = False
        self.last_seen = {}
        self.last_tick0 = None
        self.ip = None
        self.seq = 0
        # Only the bytes and times are wanted (the benchmark's archive): no
        # records or expected scans, and bins drawn in bulk.
        self.bulk = False
        # The packet types the archive is read with; None: PACKET_TYPES as it
        # stands when each packet is made.
        self.packet_types = None

    def emit(self, ptype, data, ts=None, first_byte=None):
        # Every packet made here is meant to be read: one that the archive's
        # own packet types reject would be skipped as garbage.
        first = first_byte if first_byte is not None else ptype
        types = PACKET_TYPES if self.packet_types is None else self.packet_types
        if not type_accepts(types, first, len(data)):
            raise AssertionError("a type-%d packet of %d data bytes, which tm_packet_types.txt rejects"
                                 % (first, len(data)))
        if ts is None:
            self.ts += self.rng.randint(50, 5000)
            ts = self.ts
        self.bytes += tom(first, self.seq, data, ts)
        self.seq += 1
        p = {"index": len(self.packets), "type": ptype, "ts": ts, "len": len(data)}
        self.packets.append(p)
        return p

    def put(self, p, tick0):
        p["tick0"] = tick0
        p["unix"] = tick0 + p["ts"] / 10000.0

    def record(self, p):
        self.largest = max(self.largest, p["unix"])

    # ---- packet kinds ----
    def time_fields(self, ts):
        """Seconds, sub-seconds and ticks the instrument reports for tick count ts."""
        t = self.tick0 + ts / 10000.0 - EPOCH
        secs = int(t)
        sub = int((t - secs) * 65536)
        return secs, sub, ts

    def time_packet(self, ptype):
        self.ts += self.rng.randint(50, 500)
        s, ss, t = self.time_fields(self.ts)
        sub = struct.pack(">f", float(ss)) if ptype == 7 else be32(ss)
        data = bytes(4) + be32(s) + sub + be32(t)
        p = self.emit(ptype, data, self.ts)
        tick0 = t / -10000.0 + (ss * 1.52587890625e-5 + s) + EPOCH
        self.on_time_packet(p, tick0)
        return p

    def on_time_packet(self, p, tick0):
        self.last_tick0 = tick0
        if self.t0_index is None:
            self.t0_index = p["index"]
        if p["type"] == 7:
            self.last_type7_no_time = False
        if not self.synced:
            self.synced = True
            self.put(p, tick0)
            self.largest = 0.0
            for q in self.packets:
                shift = tick0 - q["tick0"]
                q["tick0"] += shift
                q["unix"] += shift
                self.record(q)
            if len(self.packets) >= 2:
                t0 = self.packets[self.t0_index]
                for q in self.packets[:2]:
                    q["unix"], q["tick0"] = t0["unix"], t0["tick0"]
            self.reset_pending = False
            self.corrected += 1
        else:
            self.put(p, tick0)
            self.record(p)
            if self.reset_pending:
                for i in self.awaiting:
                    q = self.packets[i]
                    d = tick0 - q["tick0"]
                    q["tick0"] += d
                    q["unix"] += d
                    self.record(q)
                self.awaiting = []
                self.reset_pending = False
                self.corrected += 1
            if self.gse_awaiting:
                for i in self.gse_awaiting:
                    q = self.packets[i]
                    d = tick0 - q["tick0"]
                    q["tick0"] += d
                    q["unix"] += d
                    self.record(q)
                self.gse_awaiting = []
                self.corrected += 1
        self.last_seen[p["type"]] = p["ts"]

    def instrument(self, ptype, data, ts=None, reset=False):
        p = self.emit(ptype, data, ts)
        if self.t0_index is None:
            self.t0_index = p["index"]
        if ptype == 7:
            self.last_type7_no_time = True
        if not self.synced:
            self.put(p, self.fallback)
        else:
            backwards = self.last_seen.get(ptype, 0) > p["ts"]
            if (backwards or reset or ptype == 7) and not self.reset_pending:
                self.reset_pending = True
                self.last_seen = {}
            if self.reset_pending:
                self.put(p, self.largest + 10.0)
                self.awaiting.append(p["index"])
            else:
                self.put(p, self.last_tick0)
                self.record(p)
        self.last_seen[ptype] = p["ts"]
        return p

    def ground(self, ptype, data=bytes(8)):
        p = self.emit(ptype, data)
        if not self.synced:
            self.put(p, self.fallback)
            key = 10 if ptype in (10, 74) else ptype
            if key in self.pre_sync:
                self.pre_sync[key].append(p["index"])
        else:
            self.put(p, self.last_tick0)
            self.record(p)
            if (self.last_type7_no_time and self.t0_index is not None) or (self.reset_pending and ptype == 46):
                self.gse_awaiting.append(p["index"])
            if not self.reset_pending and ptype in self.needs_back and self.needs_back[ptype]:
                newest = p["unix"]
                for k, i in enumerate(reversed(self.pre_sync[ptype]), start=1):
                    q = self.packets[i]
                    d = q["unix"] - q["tick0"]
                    q["unix"] = newest - k * 1.0
                    q["tick0"] = q["unix"] - d
                self.needs_back[ptype] = False
                self.corrected += 1
        self.last_seen[ptype] = p["ts"]
        return p

    # ---- packets with records ----
    def science(self, start_bin, nbins, short=0):
        if self.bulk:
            rf, dac, aux = (self.rng.randrange(4001) for _ in range(3))
            data = bytes(4) + be16(nbins + 9) + be16(start_bin + 1) + be16(rf) + be16(dac) + be16(aux) \
                + self.rng.randbytes(1 + nbins)
            return self.instrument(26, data)
        rf, dac, aux = (self.rng.randint(0, 4000) for _ in range(3))
        counts = [self.rng.randint(0, 255) for _ in range(nbins)]
        data = bytes(4) + be16(nbins + 9) + be16(start_bin + 1) + be16(rf) + be16(dac) + be16(aux) \
            + bytes([self.rng.randint(0, 255)]) + bytes(counts)
        if short:
            data = data[:len(data) - short]
        p = self.instrument(26, data)
        n = (((data[4] << 8) | data[5]) - 9) & 0xFFFF
        n = 100 if n >= 100 else n
        got = [data[15 + i] if 15 + i < len(data) else 0 for i in range(n)]  # missing bins count 0
        p["record"] = {"startBin": start_bin & 0xFFFF, "numBins": n, "endBin": (start_bin + n) & 0xFFFF,
                       "rfAmp": poly(351, rf), "rfAmpDac": poly(352, dac), "auxAmpDac": poly(353, aux),
                       "totalCounts": float(sum(got)), "maxCount": float(max(got + [0]))}
        return p

    def seb_hk(self):
        ipraw = self.rng.randint(1, 3000000)
        fa, fb = self.rng.choice([0, 1]), self.rng.choice([0, 1])
        ea = [self.rng.randint(0, 60000) for _ in range(2)]
        eb = self.rng.randint(0, 60000)
        data = bytes(4) + be32(ipraw) + bytes([fa, fb]) + be16(ea[0]) + be16(ea[1]) + be16(eb)
        p = self.instrument(22, data)
        self.ip = ipraw / 1e7
        if self.bulk:
            return p
        p["record"] = {"ip": self.ip, "isFilAOn": fa > 0, "isFilBOn": fb > 0,
                       "emonA": [poly(17, v) for v in ea], "emonB": [poly(18, eb)], "emonAUnits": "V",
                       "emonBUnits": "uA"}
        return p

    def laser_pulses(self):
        vals = [self.rng.randint(0, 5000) for _ in range(9)]
        data = bytes(4) + b"".join(be16(v) for v in vals)
        p = self.instrument(15, data)
        p["record"] = {"pulseValues": [float(v) for v in vals[:5]], "pulseValuesSum": float(sum(vals[:5])),
                       "avgEnergy": float(vals[5]), "item1090Value": float(vals[6]),
                       "item1091Value": float(vals[7]), "sdEnergy": float(vals[8])}
        return p

    def laser_status(self):
        v = self.rng.randint(0, 5000)
        p = self.instrument(16, bytes(4) + be16(v))
        if self.bulk:
            return p
        p["record"] = {"statusValue": poly(1093, v)}
        return p

    def summed(self, ptype, version, n, segments, bins, short=0):
        """A summed scan packet; its expected scan goes into p['scan']."""
        if self.bulk:
            return self.instrument(ptype, self.summed_bulk(ptype, version, n, segments, bins))
        table = []
        starts = []
        for k in range(segments):
            start = 1 + 100 * k
            raw = [self.rng.randint(0, 4000) for _ in range(3)]
            table.append((start, raw))
            starts.append(start)
        tics = [self.rng.randint(0, 1 << 31) for _ in range(n)]
        mbcs = [self.rng.randint(0, 65535) for _ in range(n)]
        cfs = [struct.unpack(">f", struct.pack(">f", self.rng.uniform(0.5, 2.0)))[0] for _ in range(n)]
        v = version if ptype == 27 else 0
        data = bytearray(bytes([0, (version << 6) | n]) + be16(segments))
        for start, raw in table:
            data += be16(start) + b"".join(be16(x) for x in raw)
        if v == 1:
            for t in tics:
                data += be32(t)
        elif v in (2, 3):
            for t, m, c in zip(tics, mbcs, cfs):
                data += be32(t) + be16(m) + struct.pack(">f", c)
            if n % 2:
                data += bytes(2)
        width = 1 if ptype == 28 else 2
        counts = [self.rng.randint(0, 255 if width == 1 else 9000) for _ in range(bins)]
        for c in counts:
            data += bytes([c]) if width == 1 else be16(c)
        if short:
            data = data[:len(data) - short]
        p = self.instrument(ptype, bytes(data))
        p["scan"] = self.expected_scan(ptype, bytes(data), v, n, segments, tics, mbcs, cfs)
        return p

    def summed_bulk(self, ptype, version, n, segments, bins):
        """The bytes of a summed packet laid out as summed() does, with bins of 13 random bits."""
        rb = self.rng.randrange
        data = bytearray(bytes([0, (version << 6) | n]) + be16(segments))
        for k in range(segments):
            data += be16(1 + 100 * k) + be16(rb(4001)) + be16(rb(4001)) + be16(rb(4001))
        v = version if ptype == 27 else 0
        if v == 1:
            for _ in range(n):
                data += be32(rb(1 << 31))
        elif v in (2, 3):
            for _ in range(n):
                data += be32(rb(1 << 31)) + be16(rb(65536)) + struct.pack(">f", self.rng.uniform(0.5, 2.0))
            if n % 2:
                data += bytes(2)
        if ptype == 28:
            data += self.rng.randbytes(bins)
        else:
            counts = bytearray(self.rng.randbytes(2 * bins))
            counts[0::2] = bytes(b & 0x1F for b in counts[0::2])
            data += counts
        return bytes(data)

    def summed_raw(self, data):
        p = self.instrument(27, data)
        n = data[1] & 0x3F
        p["scan"] = self.expected_scan(27, data, data[1] >> 6, n, (data[2] << 8) | data[3], [0] * n, [0] * n,
                                       [0.0] * n)
        return p

    def expected_scan(self, ptype, data, v, n, segments, tics, mbcs, cfs):
        size = len(data)
        trailer = 4 * n if v == 1 else (10 * n + (2 if n % 2 else 0)) if v in (2, 3) else 0
        bin_start = 8 * segments + 4 + trailer
        r_bytes = size - bin_start
        width = 1 if ptype == 28 else 2
        present = min(segments, max(size - 4, 0) // 8)
        segs = []
        for k in range(present):
            e = 4 + 8 * k
            start = ((data[e] << 8) | data[e + 1]) - 1
            if r_bytes < 0:
                nb = 0
            else:
                r = (r_bytes & 0xFFFF) // width
                total = min(r, 100 * segments)
                nb = 100 if k < segments - 1 else (total % 100 or 100)
            pos = bin_start + k * 100 * width
            counts = []
            for j in range(nb):
                o = pos + j * width
                if o + width <= size:
                    c = data[o] if width == 1 else (data[o] << 8) | data[o + 1]
                else:
                    c = 0
                counts.append(float(c))
            raw = [(data[e + 2 + 2 * i] << 8) | data[e + 3 + 2 * i] for i in range(3)]
            segs.append({"startBin": start & 0xFFFF, "numBins": nb, "endBin": (start + nb) & 0xFFFF,
                         "rfAmp": poly(351, raw[0]), "rfAmpDac": poly(352, raw[1]),
                         "auxAmpDac": poly(353, raw[2]), "counts": counts})

        def whole(offset, length, i, stride):
            at = offset + i * stride
            return at + length <= size

        got_tics = [tics[i] for i in range(n) if v in (1, 2, 3) and whole(8 * segments + 4, 4, i, 4 if v == 1 else 10)]
        got_mbc = [mbcs[i] for i in range(n) if v in (2, 3) and whole(8 * segments + 8, 2, i, 10)]
        got_cf = [cfs[i] for i in range(n) if v in (2, 3) and whole(8 * segments + 10, 4, i, 10)]
        # Scan statuses handed to the scan: one more than it keeps.
        statuses = []
        for i in range(n + 1):
            statuses.append({"ionizationMs": self.rng.choice([0.5, 1.0, 2.0]),
                             "setDac2": self.rng.uniform(5, 50), "regDac6": self.rng.uniform(-80, -50),
                             "rfAmpMon": self.rng.uniform(100, 200), "setDac13": self.rng.uniform(1000, 3000),
                             "setDac15": self.rng.uniform(-10, 10), "binTimeUs": 250.0, "phaseCycle": 4,
                             "relativeTime": 10.0 * i})
        kept = statuses[len(statuses) - n:] if n else []
        total = sum(sum(s["counts"]) for s in segs)
        tic_list = got_tics if (ptype == 27 and got_tics) else \
            ([int(total)] if ptype != 27 or n == 1 else [])
        a, b, c, d = 100.0, 100.0, -68.0, -0.0992
        ctic = 0.0
        if kept:
            if v == 2:
                ctic = sum(f * t for f, t in zip(got_cf, tic_list)) if len(got_cf) == len(tic_list) else 0.0
            elif tic_list and len(tic_list) == len(kept):
                acc = 0.0
                for t, s in zip(tic_list, kept):
                    e = math.exp((s["regDac6"] - c) * d)
                    acc += t / (s["ionizationMs"] * s["setDac2"] * e)
                ctic = a * b * acc
        # RF ramp end and the mass transform at a few bins.
        last = kept[-1] if kept else None
        def ramp_end(key, status_key):
            if last:
                return last[status_key]
            if not segs:
                return 0.0
            if len(segs) == 1:
                return segs[0][key]
            lseg, pseg = segs[-1], segs[-2]
            slope = (lseg[key] - pseg[key]) / pseg["numBins"] if pseg["numBins"] else 0.0
            return lseg[key] + (lseg["numBins"] - 1) * slope

        rf_end = ramp_end("rfAmp", "rfAmpMon")
        dac_end = ramp_end("rfAmpDac", "setDac13")
        samples = []
        live = [s for s in segs if s["numBins"]]
        for s_i, s in enumerate(segs):
            if not s["numBins"]:
                continue
            nxt = segs[s_i + 1]["rfAmpDac"] if s_i + 1 < len(segs) else dac_end
            for frac in (0.0, 0.5):
                x = s["startBin"] + frac * s["numBins"]
                dac = s["rfAmpDac"] + (nxt - s["rfAmpDac"]) * frac
                samples.append([x, MASS_CAL["a0"] + MASS_CAL["a1"] * dac])
        return {"type": ptype, "version": v, "numScans": n, "segments": segs, "scanTics": got_tics,
                "mbcSics": got_mbc, "cFactors": got_cf, "statuses": statuses, "ticList": tic_list,
                "correctedTic": ctic, "rfAmpEnd": rf_end, "rfAmpDacEnd": dac_end,
                "massSamples": samples if live else []}


def text_packet(arc, text, reset_expected):
    data = text.encode("latin-1")
    p = arc.instrument(8, data, reset=reset_expected)
    visible = data.split(b"\0", 1)[0].decode("latin-1")
    assert bool(BOOT_RE.fullmatch(visible)) == reset_expected, text
    p["bootLoader"] = reset_expected
    return p


def archive_a(rng, fallback, extra):
    arc = Archive(rng, fallback)
    arc.tick0 = fallback - 86400.0 * 3 + 0.375  # the instrument's own clock
    for t in (10, 45, 46, 74):  # ground packets before the t0 packet and the first time packet
        arc.ground(t)
    arc.seb_hk()
    arc.science(0, 100)
    text_packet(arc, "KORA CDH Boot Loader (before sync)", True)
    arc.time_packet(2)
    arc.science(100, 100)
    arc.laser_pulses()
    arc.laser_status()
    arc.instrument(14, bytes(8))
    arc.ground(10)
    arc.ground(45)
    arc.ground(46)
    arc.summed(27, 0, 1, 2, 150)
    arc.summed(27, 1, 2, 3, 250)
    arc.summed(27, 2, 3, 3, 250)
    arc.summed(27, 3, 4, 2, 200)
    arc.summed(28, 0, 5, 2, 180)
    text_packet(arc, "just a message\nwith KORA and CDH but no boot", False)
    for _ in range(extra):
        rng.choice([lambda: arc.science(rng.randint(0, 900), rng.randint(1, 100)), arc.seb_hk,
                    arc.laser_pulses, arc.laser_status, lambda: arc.summed(27, 2, 2, 2, 200),
                    lambda: arc.ground(74)])()
    # Reset 1: the science counter runs backwards; then a type-7 time packet.
    arc.instrument(26, arc.science_bytes(0, 10), ts=5)
    arc.ts = 20
    arc.tick0 += 7200.0
    arc.seb_hk()
    arc.time_packet(7)
    # Reset 2: a boot-loader message, a ground echo during it, then a type-2 time packet.
    arc.tick0 += 3600.5
    arc.ts = 40
    text_packet(arc, "x\nKORA-CDH Boot\nLoader v2\0trailing", True)
    arc.ground(46)
    arc.laser_status()
    arc.time_packet(2)
    arc.science(200, 100)
    # Reset 3: a type-7 packet without time, ground packets after it; the archive ends pending.
    arc.instrument(7, bytes(16))
    arc.ground(45)
    arc.seb_hk()
    # Short packets with valid checksums, and a header whose top bit is set.
    arc.science(300, 100, short=40)
    arc.summed(27, 2, 3, 3, 250, short=700)
    arc.summed(27, 1, 3, 2, 150, short=180)
    arc.summed_raw(bytes([0, (1 << 6) | 3, 0xFF, 0xFF]) + bytes(range(30)))  # 65535 segments claimed
    arc.bytes += tom(0x80 | 26, 0, bytes(20), 99)  # rejected: type 154 is not listed
    arc.instrument(9, bytes(3))
    return arc


def science_bytes(self, start_bin, nbins):
    return bytes(4) + be16(nbins + 9) + be16(start_bin + 1) + bytes(7) + bytes(nbins)


Archive.science_bytes = science_bytes


def archive_b(rng, fallback):
    arc = Archive(rng, fallback)
    arc.tick0 = fallback
    arc.ground(10)
    arc.science(0, 50)
    arc.seb_hk()
    arc.ground(46)
    arc.laser_status()
    return arc


def folder_time(name):
    """The fallback t0 of a test folder: its date-time in America/New_York."""
    local = datetime.datetime.strptime(name[:19], "%Y-%m-%d-%H.%M.%S")
    return local.replace(tzinfo=zoneinfo.ZoneInfo("America/New_York")).timestamp()


def summary(arc):
    t0 = arc.packets[arc.t0_index]["unix"] if arc.t0_index is not None else arc.fallback
    out = []
    for p in arc.packets:
        q = {"index": p["index"], "type": p["type"], "unixTime": p["unix"], "relativeTime": p["unix"] - t0,
             "tick0": p["tick0"]}
        for k in ("record", "scan", "bootLoader"):
            if k in p:
                q[k] = p[k]
        out.append(q)
    return {"isSynced": arc.synced, "correctedCount": arc.corrected, "ip": arc.ip, "packets": out}


def write_archive(out, name, arc):
    d = os.path.join(out, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "tm.tlm"), "wb") as f:
        f.write(arc.bytes)
    meta = {"gse": {"version": 3, "mission": "kora", "tid": 1, "tid_dir": name, "tmfile_name": "tm.tlm"}}
    with open(os.path.join(d, "tm.meta"), "w") as f:
        json.dump(meta, f)


def write_definitions(out):
    defs = os.path.join(out, "defs")
    os.makedirs(defs, exist_ok=True)
    lines = ["\t".join(COLUMNS) + "\t$Revision: 77 $"]
    for rid, (name, ptype, off, n, arr, a0, a1, units) in sorted(ROWS.items()):
        cells = dict.fromkeys(COLUMNS, "")
        cells.update({"SUB_SYSTEM": "KOR", "NAME": name, "DESCRIPTION": name.lower(), "DATA_ID": str(rid),
                      "PACKET_TYPE": str(ptype), "DECODE_TYPE": "5" if rid == 527 else "3", "DECODE_ID1": str(off),
                      "DECODE_ID2": str(n), "DECODE_ID3": "0x%X" % ((1 << (8 * n)) - 1), "DECODE_ID4": "0",
                      "RAW_FMT": "%d", "ENG_FMT": "%g", "ENG_EQ_TYPE": "0", "ENG_K1": "0", "ENG_K2": "1",
                      "SCI_UNITS": units, "SCI_FMT": "%g", "SCI_EQ_TYPE": "1", "SCI_FROM_ENG": "N",
                      "SCI_K1": repr(float(a0)), "SCI_K2": repr(float(a1)), "ARRAY_LENGTH": str(arr)})
        for k in range(3, 9):
            cells["SCI_K%d" % k] = "0"
        lines.append("\t".join(cells[c] for c in COLUMNS))
    with open(os.path.join(defs, "KOR_TM_Database.txt"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(defs, "tm_packet_types.txt"), "w", newline="\n") as f:
        for t in PACKET_TYPES:
            f.write(",".join(str(x) for x in t) + "\n")
    with open(os.path.join(defs, "KOR_DAC_Conversions.txt"), "w", newline="\n") as f:
        f.write("# DAC conversions\n#id\tnum\tname\tbits\tmask\tsigned\toffset\tscale\n")
        for r in DAC_ROWS:
            f.write("\t".join(str(x) for x in r) + "\n")
    with open(os.path.join(out, "vek.INI"), "w", newline="\n") as f:
        f.write("[VEK]\ndefault_group=KORA\n[KORA]\n")
        for k in ("gse", "viewers_root", "data_root", "sequence_dir", "mcal_dir"):
            f.write("%s=%s\n" % (k, out))
        f.write("tm_definitions=%s\ntm_database=%s\ndac_file=%s\n" % (
            defs, os.path.join(defs, "KOR_TM_Database.txt"), os.path.join(defs, "KOR_DAC_Conversions.txt")))
    dac = []
    for r in DAC_ROWS:
        dac.append({"id": r[0], "name": r[2], "bits": r[3], "signed": bool(r[5]), "offset": r[6], "scale": r[7]})
    return dac


# ---------------------------------------------------------------- decoders
# With --decoders: one or more database rows per first-instrument decode type
# (203-250), appended to the text database, packets of each family's layout and,
# per row and packet, what the decoder gives: its items (value, relative time,
# offset, count), its own result, the hub's result and the overrun lines.
# Everything below is computed from the packet layouts, not from the decoders.

DEC_IP = 1e-05           # KorTelemetryCache::ip_ before any housekeeping packet
DEC_TICK = 10000.0       # the test's time resolver: relative time of a count = count / 10000
MASK64 = (1 << 64) - 1
NAN = float("nan")
NANBITS = "nanbits"  # the value is the bit pattern of some single NaN

DEC_CLASSES = {
    203: "AggregatedSciPacketDecoder", 204: "GcPacketDecoder", 207: "MaifDecoder", 208: "MaifPressureDecoder",
    209: "MaifCurrentDecoder", 210: "Maif1MinDecoder", 211: "RsimBus1CurrentDecoder",
    212: "RsimBus1CurrentMinDecoder", 213: "RsimBus1CurrentMaxDecoder", 214: "RsimBus1CurrentAvgDecoder",
    215: "LaserPulseTimeDecoder", 216: "LaserPulseRegsDecoder", 217: "LaserEnergyUvEtuDecoder",
    218: "LaserEnergyUvEtuCalibratedDecoder", 231: "LaserEnergyUvEtuAvgDecoder", 232: "LaserEnergyUvEtuMinDecoder",
    233: "LaserEnergyUvEtuMaxDecoder", 234: "LaserEnergyUvEtuStdDevDecoder", 220: "MicroPiraniPressureDecoder",
    221: "MicroPiraniPressureAvgDecoder", 222: "MicroPiraniPressureHiDecoder", 223: "MicroPiraniPressureLoDecoder",
    224: "SebAdcValueDecoder", 225: "MicroPiraniAlgorithmDecoder", 226: "SebRfFreqDecoder",
    227: "RsimBus1PowerDecoder", 228: "RsimBus2PowerDecoder", 229: "RsimBus3PowerDecoder",
    230: "SumPacketTotalIonCountDecoder", 219: "LaserEnergyUvFlightDecoder", 235: "LaserHkDecoder",
    236: "SebFilamentResistance", 237: "LaserEnergyUvFlightAvgDecoder", 238: "LaserEnergyUvFlightMinDecoder",
    239: "LaserEnergyUvFlightMaxDecoder", 240: "LaserEnergyUvFlightStdDevDecoder", 241: "NormalizedRfPressure",
    242: "LaserEnergyUvFlightSpareDecoder", 243: "LaserEnergyUvFlightSpareAvgDecoder",
    244: "LaserEnergyUvFlightSpareMinDecoder", 245: "LaserEnergyUvFlightSpareMaxDecoder",
    246: "LaserEnergyUvFlightSpareStdDevDecoder", 247: "RoverBus1PowerDecoder", 248: "RoverBus2PowerDecoder",
    249: "RoverBus3PowerDecoder", 250: "RoverBus4PowerDecoder",
}

# Packet types of the decoder families (only the hub's type match reads them).
DP_SCI, DP_SUMMED, DP_GC, DP_LASER, DP_LASER_HK, DP_SEB = 26, 28, 14, 15, 16, 22
DP_MAIF, DP_MAIF_MIN, DP_RSIM, DP_POWER, DP_PIRANI, DP_PAIRS = 30, 31, 32, 33, 34, 35


def dec_signature(cls):
    return ("virtual bool KorGse::KorDataInterpretationImpl::%s::decode(const KorGse::KorDataInterpretationImpl::DbRow &, "
            "const GseLib::TMPacket *, GseLib::DataItems &, const GseLib::CurrentValueTable *) const" % cls)


def routine_signature(name):
    return ("void KorGse::KorDataInterpretationImpl::%s(const KorGse::KorDataInterpretationImpl::DbRow &, "
            "const GseLib::TMPacket *, GseLib::DataItems &, const GseLib::CurrentValueTable *)" % name)


def f32(x):
    """The single nearest x, as a Python float."""
    return struct.unpack(">f", struct.pack(">f", x))[0]


def single_be(bits):
    return struct.unpack(">f", struct.pack(">I", bits & 0xFFFFFFFF))[0]


def single_bits(x):
    return struct.unpack(">I", struct.pack(">f", x))[0]


def c_sqrt(x):
    return math.sqrt(x) if x >= 0 else NAN


def c_pow(x, y):
    try:
        return math.pow(x, y)
    except (ValueError, OverflowError):
        return NAN


def c_div(a, b):
    if b == 0:
        if a == 0 or a != a:
            return NAN
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def mask_shift(v, mask, shift):
    v &= mask
    if shift >= 0:
        return v >> (shift & 63)
    return (v << ((-shift) & 63)) & MASK64


def read_be(d, o, l, mask, shift):
    v = 0
    for i in range(l):
        v = ((v << 8) | d[o + i]) & MASK64
    return mask_shift(v, mask, shift)


def read_le(d, o, l, mask, shift):
    v = 0
    for i in range(l, 0, -1):
        v = ((v << 8) | d[o + i - 1]) & MASK64
    return mask_shift(v, mask, shift)


class DecRow:
    def __init__(self, rid, dtype, ptype, ids, sci=(0.0, 1.0), name=None):
        self.id, self.type, self.ptype, self.ids, self.sci = rid, dtype, ptype, list(ids), sci
        self.name = name or "DEC_%d_%d" % (dtype, rid)
        self.key = "KOR:" + self.name

    def conv(self, raw):
        return self.sci[0] + self.sci[1] * raw


class Run:
    """One decode of one row on one packet, as the decoder frame gives it."""

    def __init__(self, rows, row, pkt):
        self.rows, self.row, self.pkt = rows, row, pkt
        self.D = pkt["data"]
        self.N = len(self.D)
        self.items = []
        self.out = []
        o, l, m, s = row.ids
        self.o, self.l, self.mask = o, l, m
        self.shift = s - (1 << 32) if s & 0x80000000 else s & 0xFFFFFFFF

    def line(self, sig, o, l, n=None):
        self.out.append("%s %s %d Out of bounds: off(%d) + len(%d) > dataLength(%d)\n"
                        % (sig, self.row.key, self.row.id, o, l, self.N if n is None else n))

    def fits(self, sig, o, l):
        if l > self.N or o > self.N - l:
            self.line(sig, o, l)
            return False
        return True

    def holds(self, o, l):
        return not (l > self.N or o > self.N - l)

    def field(self, o):
        return read_be(self.D, o, self.l & 0xFFFFFFFF, self.mask, self.shift)

    def field_le(self, o):
        return read_le(self.D, o, self.l & 0xFFFFFFFF, self.mask, self.shift)

    def add(self, value, rel, offset, count):
        self.items.append([value, rel, offset, count])

    def add_at(self, o, value, rel):
        count = self.l & 0xFFFFFFFF
        self.add(value, rel, min(o + 8, 0x7FFFFFFF), count - (1 << 32) if count & 0x80000000 else count)


# ---- laser (215-219, 231-246)
def laser_selectors(run, o):
    raw = read_be(run.D, o, run.l, MASK64, 0)
    low = (mask_shift(raw, 0x3000, run.shift) >> 12) & 0xFF
    high = (mask_shift(raw, 0xC000, run.shift) >> 14) & 0xFF
    return low, high


def laser_value(kind, run, o, F):
    low, high = laser_selectors(run, o)
    if kind in (215, 216):
        return float(F)
    if kind == 217:
        x = F / 1000.0
        return {(0, 1): lambda: 80.71406 * x - 12.0076, (1, 1): lambda: 29.82948 * x - 2.65053,
                (1, 0): lambda: 19.81893 * x - 0.87182}.get((low, high), lambda: x)()
    if kind == "etu":
        return F * {(0, 1): 0.0836, (1, 1): 0.0323, (1, 0): 0.0215}.get((low, high), 1.0)
    table = {"flight": {0: (0.05045, -0.79244), 1: (0.01966, 0.26179), 3: (0.00701, 0.43667)},
             "spare": {0: (0.05619, -0.08587), 1: (0.02205, 0.462), 3: (0.008, 0.45496)}}[kind]
    if high != 0 or low not in table:
        return float(F)
    a, b = table[low]
    return a * F + b


def laser_walk(run, kind, sig):
    """The pulse items of one walk (appended to run.items)."""
    D, N = run.D, run.N
    if N < 2:
        return
    n = (D[0] << 8) | D[1]
    o, c = run.o, 4
    for _ in range(n):
        if not run.fits(sig, o, run.l):
            return
        F = run.field(o)
        v = laser_value(kind, run, o, F)
        if kind == 215:
            ticks = F
        else:
            if not run.fits(sig, c, 4):
                return
            ticks = read_be(D, c, 4, 0xFFFFFFFF, 0)
        run.add_at(o, v, float(ticks) / DEC_TICK)
        o += 16
        c += 16


LASER_ROUTINES = {"etu": "decodeLaserEnergyUvEtuCalibrated", "flight": "decodeLaserEnergyUvFlightCalibrated",
                  "spare": "decodeLaserEnergyUvFlightSpareCalibrated"}
LASER_SUMMARIES = {231: ("etu", "avg"), 232: ("etu", "min"), 233: ("etu", "max"), 234: ("etu", "std"),
                   237: ("flight", "avg"), 238: ("flight", "min"), 239: ("flight", "max"), 240: ("flight", "std"),
                   243: ("spare", "avg"), 244: ("spare", "min"), 245: ("spare", "max"), 246: ("spare", "std")}


def run_laser(run):
    t = run.row.type
    cls = DEC_CLASSES[t]
    if t in (215, 216, 217):
        laser_walk(run, t, dec_signature(cls))
        return True
    if t in (218, 219, 242):
        kind = {218: "etu", 219: "flight", 242: "spare"}[t]
        laser_walk(run, kind, routine_signature(LASER_ROUTINES[kind]))
        return True
    kind, what = LASER_SUMMARIES[t]
    walks = 2 if what == "std" else 1  # the deviation runs the average's walk as well
    own = None
    for _ in range(walks):
        sub = Run(run.rows, run.row, run.pkt)
        laser_walk(sub, kind, routine_signature(LASER_ROUTINES[kind]))
        run.out += sub.out
        own = sub.items
    if not own:
        return False
    values = [it[0] for it in own]
    if what == "avg":
        total = 0.0
        for v in values:  # in pulse order, one rounding per pulse
            total += v
        run.add(total / len(values), own[0][1], -1, -1)
    elif what == "std":
        run.add(statistics.pstdev(values), own[0][1], -1, -1)
    else:
        best = 0
        for i in range(1, len(own)):
            if (values[i] < values[best]) if what == "min" else (values[i] > values[best]):
                best = i
        run.add(*own[best])
    return True


def run_laser_hk(run, hub):
    if not run.holds(run.o, run.l):
        return True
    F = run.field(run.o)
    ok, v = hub.value(1094, run.pkt, run.out)
    W = 0.0
    if ok:
        W = float(int(int(v) / 1000.0))
    run.add_at(run.o, float(F), float(run.o) * 0.5 * W)
    return True


# ---- science and GC (203, 204, 230)
def run_aggregated(run):
    D = run.D
    if run.N < 4:
        return True
    A = (D[2] << 8) | D[3]
    if A == 0:
        return True
    L = run.N & 0xFFFF
    d = 2 if run.pkt["type"] == 27 else 1
    num = L - 8 * A - 4
    q = float(int(num / d)) if d == 2 else float(num)  # truncating toward zero
    s = -DEC_IP * q
    step = DEC_IP * 100.0
    o, l = run.o & 0xFFFFFFFF, run.l & 0xFFFFFFFF
    for _ in range(A):
        if l > L or o > L - l:
            run.line(dec_signature("AggregatedSciPacketDecoder"), o, l, L)
            return True
        run.add_at(o, float(run.field(o)), s)
        o += 8
        s += step
    return True


def run_gc(run):
    D, N, o = run.D, run.N, run.o
    ch = run.l & 0xFF
    mask = run.mask & 0xFFFFFFFF
    for i in range(20):
        if o > N or 60 * i + 3 > N - o:
            run.line(dec_signature("GcPacketDecoder"), o, 3)
            return True
        at = o + 60 * i
        if D[at] != ch:
            continue
        r = (D[at + 1] << 8) | D[at + 2]
        v = r & mask
        sh = run.shift
        if sh >= 0:
            v = 0 if sh >= 32 else v >> sh
        else:
            v = 0 if -sh >= 32 else (v << -sh) & 0xFFFFFFFF
        v &= 0xFFFF
        value = (ch << 16) | v if o == 44 else v
        run.add(float(value), i * 0.05 + (-1.0), at + 9, 2)
    return True


def run_summed_total(run):
    # Summed packets of these tests: type 28, one scan, one segment of 8-bit bins.
    D = run.D
    segments = (D[2] << 8) | D[3]
    run.add(float(sum(D[4 + 8 * segments:])), 0.0, -1, -1)
    return True


# ---- MAIF, RSIM and rover (207-214, 227-229, 247-250)
def maif_layout(run, rows):
    if run.N < 469:
        return 3, -1.0
    fp = rows[831]
    o, l, m, s = fp.ids
    if not run.holds(o, l & 0xFFFFFFFF) or (l & 0xFFFFFFFF) == 0:
        return 3, -1.0
    w = read_be(run.D, o, l & 0xFFFFFFFF, m, s)
    if (w & 0xFC00) > 0x2B00:
        return 5, -(((run.D[4] << 8) | run.D[3]) / 32000.0)
    return 3, -1.0


def run_maif(run, rows):
    t = run.row.type
    sig = dec_signature(DEC_CLASSES[t])
    o, l = run.o, run.l
    if t == 207:
        if not run.fits(sig, o, l):
            return False
        h, s0 = maif_layout(run, rows)
        s = s0 + (o - h) * 0.5 * 0.0025 if h <= o < h + 458 else 0.0
        run.add_at(o, float(run.field_le(o)), s)
        return True
    if t in (208, 209):
        h, s0 = maif_layout(run, rows)
        s = s0 + (float(o) - float(h)) * 0.5 * 0.0025 if t == 208 else s0
        for k in range(100):
            if not run.fits(sig, o, l):
                return True
            run.add_at(o, float(run.field_le(o)), s)
            s += 0.01
            o += 8 if k < 14 else (6 if t == 209 and k == 14 else 4)
        return True
    # 210
    ms = 0
    if o == 6 and run.holds(4, l & 0xFFFFFFFF) and (l & 0xFFFFFFFF):
        f = run.field(4)
        ms = ((f & 0xFF) << 8) | ((f >> 8) & 0xFF)
    s = -(ms / 1000.0 + 60.0)
    for _ in range(6000):
        if not run.fits(sig, o, l):
            return True
        run.add_at(o, float(run.field_le(o)), s)
        s += 0.01
        o += 2
    return True


def run_rsim(run):
    t = run.row.type
    sig = dec_signature(DEC_CLASSES[t])
    o, l = run.o, run.l
    samples = []
    for k in range(1000):
        if not run.fits(sig, o, l):
            break
        samples.append((k, o, float(run.field(o))))
        o += 2
    if t == 211:
        s = -1.0
        for k, so, v in samples:
            run.add_at(so, v, s)
            s += 0.001
    elif t in (212, 213):
        if samples:
            best = samples[0]
            for smp in samples[1:]:
                if (smp[2] < best[2]) if t == 212 else (smp[2] > best[2]):
                    best = smp
            run.add_at(best[1], best[2], best[0] / 1000.0 + (-1.0))
    else:
        total = 0.0
        for smp in samples:
            total += smp[2]
        run.add(total / 1000.0, -0.5, -1, -1)
    return True


def run_rsim_power(run):
    t = run.row.type
    sig = dec_signature(DEC_CLASSES[t])
    d = {227: 12, 228: 8, 229: 4}[t]
    if not run.fits(sig, run.o, run.l) or not run.fits(sig, run.o + d, run.l):
        return False
    v = single_be(run.field(run.o))
    i = single_be(run.field(run.o + d))
    run.add(v * i, -0.5, -1, -1)
    return True


def run_rover(run, hub):
    ok_v, v = hub.first_science(run.row.ids[0] & 0xFFFFFFFF, run.pkt, run.out)
    if not ok_v:
        return False
    ok_i, i = hub.first_science(run.row.ids[1] & 0xFFFFFFFF, run.pkt, run.out)
    if not ok_i:
        return False
    run.add(v * i, 0.0, -1, -1)
    return True


# ---- pressure and SEB (220-226, 236, 241)
def pirani_records(run):
    if run.N < 4:
        return 0
    n = (run.D[0] << 8) | run.D[1]
    return min(n, (run.N - 4) // 12)


def pirani_step(run, j):
    return (run.D[4 + 12 * j] << 8) | run.D[5 + 12 * j]


def run_pirani(run):
    t = run.row.type
    sig = dec_signature(DEC_CLASSES[t])
    m = pirani_records(run)
    o, l = run.o, run.l
    T = 0.0
    steps = 0
    read = []  # (raw, single, cumulative time)
    for j in range(m):
        if not run.fits(sig, o, l):
            break
        steps += pirani_step(run, j)
        T += pirani_step(run, j) * 0.0001
        raw = run.field(o)
        if t == 220:
            run.add_at(o, float(raw), T)
        read.append((raw, single_be(raw), steps * 0.0001))
        o += 12
    if t == 220:
        return True
    if t == 221:
        total = 0.0
        for r in read:
            total = f32(total + r[1])
        mean = f32(total / m) if m else NAN
        # A NaN's payload is the platform's: the test accepts any NaN pattern.
        run.add(NANBITS if mean != mean else float(single_bits(mean)), steps * 0.0001 * 0.5, -1, -1)
        return True
    best = None
    for r in read:
        if best is None or ((r[1] > best[1]) if t == 222 else (r[1] < best[1])):
            best = r
    run.add(float(best[0]) if best else 0.0, best[2] if best else 0.0, -1, -1)
    return True


# Micro-Pirani element constants: R = R0 + a T + b T^2, inverted for T.
PIRANI_REF = (1376.35, 3.76966, 0.11682 / 2)
PIRANI_MEAS = (1364.47, 4.52503, 0.1157 / 2)


def pirani_temperature(r, r0, a, a2, two_b, four_b):
    return (c_sqrt((r0 - r) * (-4.0) * four_b + a2) - a) / two_b


def check_pirani_constants():
    for (r0, a, b), a2, four_b in ((PIRANI_REF, 14.2103365156, 0.05841), (PIRANI_MEAS, 20.4758965009, 0.05785)):
        assert abs(a * a - a2) < 1e-9, (a, a2)
        assert abs(b - four_b) < 1e-12, (b, four_b)
        r = r0 + a * 25.0 + b * 25.0 * 25.0
        t = (math.sqrt(a * a - 4 * b * (r0 - r)) - a) / (2 * b)
        assert abs(t - 25.0) < 1e-9, t


def run_pirani_algorithm(run):
    D = run.D

    def u(o):
        x = run.field(o)
        return float(((x & 0xFF) << 8) | ((x >> 8) & 0xFF))

    if not run.holds(81, run.l):
        return True
    v_ref = u(81) * 7.629e-05 / 8.071 + 0.95
    r_ref = c_div(v_ref, 2.7001 - v_ref) * 7500.0
    t_ref = c_div(c_sqrt((1376.35 - r_ref) * (-4.0) * 0.05841 + 14.2103365156) - 3.76966, 0.11682)
    p4 = c_pow(t_ref, 4.0)
    k = c_pow(t_ref, -0.5) * 0.004616294391145
    o = run.o
    if not run.holds(o, run.l):
        return True
    t = 0.0
    for i in range(100):
        v = u(o) * 7.629e-05 / 8.041 + v_ref
        r = c_div(v, 2.7001 - v) * 7500.0
        temp = c_div(c_sqrt((1364.47 - r) * (-4.0) * 0.05785 + 20.4758965009) - 4.52503, 0.1157)
        dT = temp - t_ref
        pel = c_div(v * v, r)
        value = c_div(pel - (dT * 7.46e-07 + (c_pow(temp, 4.0) - p4) * 4.52350332e-15), k * dT) * 1000.0
        run.add(value, t, -1, -1)
        t += 0.01
        o += 8 if i < 14 else 4
        if not run.holds(o, run.l):
            break
    return True


def run_seb_adc(run):
    D = run.D
    if run.N <= 200:
        return True
    P = D[200] / 1000.0
    s = -31.0 * P
    for k in range(31):
        if D[6 + 3 * k] == run.o:
            run.add(float((D[7 + 3 * k] << 8) | D[8 + 3 * k]), s, 15 + 3 * k, 2)
        s += P
    return True


def run_rf_freq(run, rows):
    a_row, b_row = rows[run.row.ids[0] & 0xFFFFFFFF], rows[run.row.ids[1] & 0xFFFFFFFF]
    ra, rb = Run(rows, a_row, run.pkt), Run(rows, b_row, run.pkt)
    if not ra.holds(ra.o, ra.l) or not rb.holds(rb.o, rb.l):
        return True
    a = ra.field(ra.o) if ra.l & 0xFFFFFFFF else 0
    if a == 0:
        return True
    b = rb.field(rb.o) if rb.l & 0xFFFFFFFF else 0
    run.add((float(b) / float(a)) * 5000.0, 0.0, -1, -1)
    return True


def run_pairs(run, hub):
    ok_a, a = hub.science_list(run.row.ids[0] & 0xFFFFFFFF, run.pkt, run.out)
    if not ok_a:
        return False
    ok_b, b = hub.science_list(run.row.ids[1] & 0xFFFFFFFF, run.pkt, run.out)
    if not ok_b:
        return False
    before = len(run.items)
    for i in range(max(len(a), len(b))):
        x = a[0] if len(a) < len(b) else a[i]
        y = b[0] if len(a) > len(b) else b[i]
        timed = x if len(a) >= len(b) else y
        if run.row.type == 236:
            if y[0] == 0.0:
                continue
            value = c_div(x[0], y[0])
        else:
            value = x[0] * (293.0 / (y[0] + 273.15))
        run.add(value, timed[1], -1, -1)
    return len(run.items) > before


class DecHub:
    """The hub's decoding road for these rows: type match, nesting limit, result = appended."""
    DEPTH = 16

    def __init__(self, rows):
        self.rows = rows
        self.depth = 0

    def decode(self, row, pkt, out):
        """(items, decoder result, hub result) of `row` on `pkt`; overrun lines go to `out`."""
        if pkt["type"] != row.ptype:
            return [], None, False
        if self.depth >= self.DEPTH:
            return [], None, False
        self.depth += 1
        try:
            run = Run(self.rows, row, pkt)
            result = dispatch(run, self)
            out += run.out
            return run.items, result, bool(run.items)
        finally:
            self.depth -= 1

    def value(self, rid, pkt, out):
        items, _, ok = self.decode(self.rows[rid], pkt, out)
        return (True, self.rows[rid].conv(items[0][0])) if ok else (False, 0.0)

    first_science = value

    def science_list(self, rid, pkt, out):
        row = self.rows[rid]
        items, _, ok = self.decode(row, pkt, out)
        return ok, [(row.conv(it[0]), it[1]) for it in items]


def dispatch(run, hub):
    t = run.row.type
    if t in (215, 216, 217, 218, 219, 242) or t in LASER_SUMMARIES:
        return run_laser(run)
    if t == 235:
        return run_laser_hk(run, hub)
    if t == 203:
        return run_aggregated(run)
    if t == 204:
        return run_gc(run)
    if t == 230:
        return run_summed_total(run)
    if t in (207, 208, 209, 210):
        return run_maif(run, hub.rows)
    if t in (211, 212, 213, 214):
        return run_rsim(run)
    if t in (227, 228, 229):
        return run_rsim_power(run)
    if t in (247, 248, 249, 250):
        return run_rover(run, hub)
    if t in (220, 221, 222, 223):
        return run_pirani(run)
    if t == 225:
        return run_pirani_algorithm(run)
    if t == 224:
        return run_seb_adc(run)
    if t == 226:
        return run_rf_freq(run, hub.rows)
    if t in (236, 241):
        return run_pairs(run, hub)
    raise ValueError(t)


def decoder_rows():
    rows = {}

    def add(rid, dtype, ptype, ids, sci=(0.0, 1.0), name=None):
        rows[rid] = DecRow(rid, dtype, ptype, ids, sci, name)

    # Laser pulses: clock at record byte 0, the energy word at 4 (D 8 + 16i), a register at 6.
    add(2150, 215, DP_LASER, (4, 4, 0xFFFFFFFF, 0))
    add(2160, 216, DP_LASER, (10, 2, 0xFFFF, 0))
    add(2161, 216, DP_LASER, (2, 2, 0xFFFF, 0))  # the field ahead of its pulse's clock
    for t in (217, 218, 219, 242, 231, 232, 233, 234, 237, 238, 239, 240, 243, 244, 245, 246):
        add(t * 10, t, DP_LASER, (8, 2, 0x0FFF, 0))
    add(2171, 217, DP_LASER, (8, 2, 0xFFFF, 4))  # selectors through the row's shift
    add(2191, 219, DP_LASER, (8, 2, 0xFFFF, 0))
    add(1094, 207, DP_LASER_HK, (8, 2, 0xFFFF, 0), (0.5, 1.0), "LASER_PERIOD")
    add(2350, 235, DP_LASER_HK, (10, 2, 0xFFFF, 0))
    add(2351, 235, DP_LASER_HK, (6, 2, 0xFFFF, 0))
    # Science and GC.
    add(2030, 203, DP_SCI, (4, 2, 0xFFFF, 0))
    add(2031, 203, DP_SCI, (6, 4, 0xFFFFFFFF, 0))
    add(2032, 203, 27, (4, 2, 0xFFF0, 4))
    add(2040, 204, DP_GC, (44, 261, 0xFFFF, 0))  # channel 5 (low byte of 261), reported in bits 16-23
    add(2041, 204, DP_GC, (104, 7, 0xFFFF, 0))
    add(2042, 204, DP_GC, (4, 9, 0x0FF0, 4))
    add(2300, 230, DP_SUMMED, (0, 0, 0, 0))
    # MAIF: row 831's word is D[1..2] big-endian (FPGA version D[1]); clock D[3..4] little-endian.
    add(831, 207, DP_MAIF, (1, 2, 0xFFFF, 0), name="MAIF_FPGA")
    for rid, o in ((2070, 103), (2071, 105), (2072, 2), (2073, 461), (2074, 463), (2075, 600)):
        add(rid, 207, DP_MAIF, (o, 2, 0xFFFF, 0))
    add(2080, 208, DP_MAIF, (7, 2, 0xFFFF, 0))
    add(2081, 208, DP_MAIF, (4, 2, 0xFFFF, 0))  # before the new layout's header: starts before s0
    add(2090, 209, DP_MAIF, (7, 2, 0xFFFF, 0))
    add(2100, 210, DP_MAIF_MIN, (6, 2, 0xFFFF, 0))
    add(2101, 210, DP_MAIF_MIN, (8, 2, 0xFFFF, 0))
    # RSIM and rover.
    for t in (211, 212, 213, 214):
        add(t * 10, t, DP_RSIM, (4, 2, 0xFFFF, 0))
    for t in (227, 228, 229):
        add(t * 10, t, DP_POWER, (8, 4, 0xFFFFFFFF, 0))
    add(2470, 207, DP_POWER, (24, 2, 0xFFFF, 0), (0.0, 0.01), "ROVER_V")
    add(2471, 207, DP_POWER, (26, 2, 0xFFFF, 0), (0.5, 0.001), "ROVER_I")
    add(2472, 207, DP_RSIM, (4, 2, 0xFFFF, 0), name="ROVER_ELSEWHERE")
    add(2480, 247, DP_POWER, (2470, 2471, 0, 0))
    add(2481, 248, DP_POWER, (2470, 2471, 0, 0))
    add(2482, 249, DP_POWER, (2471, 2470, 0, 0))
    add(2483, 250, DP_POWER, (2470, 2472, 0, 0))
    add(2484, 247, DP_POWER, (2484, 2471, 0, 0))  # names itself
    add(2487, 250, DP_POWER, (2471, 2471, 0, 0))  # the same row twice: I squared
    add(2485, 250, DP_POWER, (2486, 2471, 0, 0))  # 2485 and 2486 name each other
    add(2486, 249, DP_POWER, (2485, 2471, 0, 0))
    # Micro-Pirani: step at record byte 0, a single at 2 (D 6 + 12j).
    for t in (220, 221, 222, 223):
        add(t * 10, t, DP_PIRANI, (6, 4, 0xFFFFFFFF, 0))
    add(2201, 220, DP_PIRANI, (14, 4, 0xFFFFFFFF, 0))  # the last record's field can pass N
    add(2211, 221, DP_PIRANI, (14, 4, 0xFFFFFFFF, 0))
    add(2250, 225, DP_PIRANI, (7, 2, 0xFFFF, 0))
    # SEB.
    add(2240, 224, DP_SEB, (12, 2, 0xFFFF, 0))
    add(2241, 224, DP_SEB, (268, 2, 0xFFFF, 0))  # above 255: no channel matches, not even 12
    add(2600, 207, DP_SEB, (100, 2, 0xFFFF, 0), name="RF_A")
    add(2601, 207, DP_SEB, (102, 3, 0xFFFFFF, 0), name="RF_B")
    add(2602, 207, DP_SEB, (300, 2, 0xFFFF, 0), name="RF_PAST")
    add(2260, 226, DP_SEB, (2600, 2601, 0, 0))
    add(2261, 226, DP_SEB, (2600, 2602, 0, 0))
    # Pairs: A samples of 203 against the one item of 207.
    add(3600, 203, DP_PAIRS, (4, 2, 0xFFFF, 0), (1.0, 0.5), "PAIR_LIST")
    add(3601, 207, DP_PAIRS, (40, 2, 0xFFFF, 0), (-0.15, 1.0), "PAIR_ONE")
    add(3602, 203, DP_PAIRS, (6, 2, 0xFFFF, 0), (0.0, 1.0), "PAIR_LIST_B")
    for t in (236, 241):
        add(t * 10, t, DP_PAIRS, (3600, 3601, 0, 0))      # |A| > |B|
        add(t * 10 + 1, t, DP_PAIRS, (3601, 3600, 0, 0))  # |A| < |B|
        add(t * 10 + 2, t, DP_PAIRS, (3600, 3602, 0, 0))  # |A| = |B|, zero divisors
        add(t * 10 + 3, t, DP_PAIRS, (3600, 2472, 0, 0))  # B of another packet type
        add(t * 10 + 4, t, DP_PAIRS, (t * 10 + 4, 3601, 0, 0))  # names itself
    return rows


def decoder_packets(rng):
    pk = []

    def add(ptype, data, note):
        pk.append({"type": ptype, "data": bytes(data), "note": note})

    # Laser pulses: every (high, low) selector pair once, energies 12 bits.
    def pulses(n, words, regs, clocks):
        d = bytearray(be16(n) + bytes(2))
        for w, r, c in zip(words, regs, clocks):
            d += be32(c) + be16(w) + be16(r) + bytes(8)
        return d
    words = [(hi << 14) | (lo << 12) | rng.randint(0, 4095) for hi in range(4) for lo in range(4)]
    words[5] = (words[5] & 0xF000) | (words[3] & 0x0FFF)  # a tie of energies (ETU pair 1,1 vs 0,3)
    clocks = [1000000 + 37 * i * i for i in range(16)]
    regs = [rng.randint(0, 65535) for _ in range(16)]
    add(DP_LASER, pulses(16, words, regs, clocks), "laser: 16 pulses, every selector pair")
    add(DP_LASER, pulses(0, [], [], []), "laser: no pulse")
    d = pulses(3, words[4:7], regs[4:7], clocks[4:7])
    add(DP_LASER, d + bytes([1, 2, 3, 4, 5, 6]), "laser: count 4, the fourth record cut inside its word")
    add(DP_LASER, pulses(5, words[:3], regs[:3], clocks[:3])[:-12] + bytes(2), "laser: count 5, 2 records whole")
    add(DP_LASER, bytes([0]), "laser: the count cut")
    add(DP_LASER, bytes([0, 2, 0, 0, 0, 0]), "laser: count 2, clock of pulse 0 cut")
    tie = [(1 << 14) | 500, (1 << 14) | 200, (1 << 14) | 200, (1 << 14) | 900]
    add(DP_LASER, pulses(4, tie, [1, 2, 3, 4], [10, 20, 30, 40]), "laser: equal smallest energies")
    # Laser housekeeping: 1094 (LE at D[8..9], sci + 0.5) and the fields at 6 and 10.
    for v, n in ((2500, 12), (999, 12), (3999, 12), (65535, 12), (0, 8)):
        d = bytearray(n)
        d[6:8] = be16(0x1234)
        if n >= 12:
            d[8], d[9] = v & 0xFF, v >> 8
            d[10:12] = be16(0xBEEF)
        add(DP_LASER_HK, d, "laser hk: item 1094 = %d, N = %d" % (v, n))
    add(DP_LASER_HK, bytes([9, 9, 9]), "laser hk: too short for any field")
    # Science: A samples 8 bytes apart from 4.
    def science(ptype, A, L):
        d = bytearray(rng.randbytes(L))
        d[2:4] = be16(A)
        return d
    add(DP_SCI, science(DP_SCI, 3, 100), "science: A = 3, L = 100")
    add(DP_SCI, science(DP_SCI, 0, 40), "science: A = 0")
    add(DP_SCI, science(DP_SCI, 20, 100), "science: A = 20 past L")
    add(27, science(27, 3, 100), "summed: A = 3, L = 100 (16-bit bins)")
    add(27, science(27, 13, 101), "summed: A = 13, odd negative q")
    add(DP_SCI, bytes([0, 0, 0]), "science: A cut")
    # GC: 20 records of 60 bytes from 44; row 104 reads record i + 1; row 4 its own.
    d = bytearray(rng.randbytes(44 + 60 * 20))
    for i in range(-1, 21):
        for base in (44, 4):
            at = base + 60 * i
            if 0 <= at < len(d):
                d[at] = 0
    for i in (3, 7):
        d[44 + 60 * i] = 5
    for i in (0, 2, 18):
        d[44 + 60 * i] = 7
    for i in (1, 19):
        d[4 + 60 * i] = 9
    add(DP_GC, d, "gc: channel 5 in records 3 and 7")
    add(DP_GC, d[:44 + 60 * 6 + 2], "gc: cut inside record 6")
    # Summed total: one segment of 100 8-bit bins.
    counts = rng.randbytes(100)
    add(DP_SUMMED, bytes([0, 1]) + be16(1) + be16(1) + be16(100) + be16(200) + be16(300) + counts,
        "summed 8-bit: one segment")
    # MAIF records.
    def maif(n, fpga, clock):
        d = bytearray(rng.randbytes(n))
        d[1], d[2], d[3], d[4] = fpga, 0x00, clock & 0xFF, clock >> 8
        return d
    add(DP_MAIF, maif(400, 0x2C, 16000), "maif: N = 400, old layout whatever the FPGA")
    add(DP_MAIF, maif(500, 0x2B, 16000), "maif: N = 500, FPGA 0x2B")
    add(DP_MAIF, maif(500, 0x2C, 16000), "maif: N = 500, FPGA 0x2C, clock 0.5 s")
    add(DP_MAIF, maif(469, 0x2D, 7), "maif: N = 469, FPGA 0x2D")
    add(DP_MAIF, maif(300, 0x2C, 1), "maif: N = 300, walks cut")
    add(DP_MAIF, bytes([1, 0x2C]), "maif: N = 2")
    d = maif(12006, 0, 0)
    d[4], d[5] = 0xF4, 0x01
    add(DP_MAIF_MIN, d, "maif minute: ms 500")
    add(DP_MAIF_MIN, maif(5001, 0, 0), "maif minute: cut at sample 2497")
    add(DP_MAIF_MIN, bytes(5), "maif minute: ms field cut")
    # RSIM current: 1000 big-endian samples from 4.
    d = bytearray(4) + b"".join(be16(rng.randint(100, 60000)) for _ in range(1000))
    d[4 + 20:4 + 22] = be16(7)
    d[4 + 40:4 + 42] = be16(7)
    d[4 + 100:4 + 102] = be16(60001)
    d[4 + 300:4 + 302] = be16(60001)
    add(DP_RSIM, d, "rsim: 1000 samples, extremes tied")
    add(DP_RSIM, d[:1004], "rsim: 500 samples")
    add(DP_RSIM, bytes([1, 2, 3, 4, 5]), "rsim: first sample cut")
    d = bytearray(4) + be16(3) + be16(9) + be16(3)
    add(DP_RSIM, d, "rsim: sample 0 smallest")
    # Bus powers: singles at 8, 12, 16, 20; rover fields at 24 and 26.
    def power(a, b, c, e, n=28, v=1234, i=567):
        d = bytearray(8) + struct.pack(">ffff", a, b, c, e) + be16(v) + be16(i)
        return d[:n]
    add(DP_POWER, power(28.0, 0.25, 0.5, 2.0), "power: 28 x (0.25, 0.5, 2)")
    add(DP_POWER, power(NAN, 1.5, -3.0, 1e30, v=0), "power: NaN and a large single")
    add(DP_POWER, power(1.0, 2.0, 3.0, 4.0, n=22), "power: second field of bus 1 cut")
    add(DP_POWER, power(1.0, 2.0, 3.0, 4.0, n=11), "power: first field cut")
    # Micro-Pirani: n, then records (step, single, 6 more bytes).
    def pirani(n, steps, singles, tail=b""):
        d = bytearray(be16(n) + bytes(2))
        for s, f in zip(steps, singles):
            d += be16(s) + (struct.pack(">f", f) if isinstance(f, float) else be32(f)) + rng.randbytes(6)
        return d + tail
    add(DP_PIRANI, pirani(3, [100, 200, 300], [1.0, 3.0, 2.0]), "pirani: steps 100 200 300")
    add(DP_PIRANI, pirani(5, [10, 20, 30], [2.0, 2.0, 1.5], b"\0" * 4), "pirani: n = 5, N = 40")
    add(DP_PIRANI, pirani(0, [5], [1.0]), "pirani: n = 0")
    add(DP_PIRANI, pirani(4, [1, 2, 3, 4], [5.0, NAN, 2.0, 0x7FC12345]), "pirani: NaN singles")
    add(DP_PIRANI, pirani(2, [7, 9], [4.0, 4.0]), "pirani: equal singles")
    add(DP_PIRANI, bytes([0, 3, 0]), "pirani: N = 3")
    # Micro-Pirani sensor voltages: reference at 81, fields from 7.
    d = bytearray(b"".join(struct.pack("<H", rng.randint(2000, 30000)) for _ in range(250)))
    d[81:83] = struct.pack("<H", 1000)
    add(DP_PIRANI, d, "pirani algorithm: 500 bytes")
    add(DP_PIRANI, d[:100], "pirani algorithm: 100 bytes")
    add(DP_PIRANI, d[:82], "pirani algorithm: reference cut")
    # SEB: ADC channel records, sample period at 200; RF fields at 100, 102.
    d = bytearray(rng.randbytes(201))
    for k in range(31):
        d[6 + 3 * k] = 40 + k
    d[6], d[6 + 3 * 30], d[6 + 3 * 12] = 12, 12, 268 & 0xFF
    d[200] = 10
    d[100:102] = be16(1000)
    d[102:105] = bytes([0, 0x07, 0xD0])
    add(DP_SEB, d, "seb: channel 12 in records 0 and 30, a = 1000, b = 2000")
    e = bytearray(d)
    e[100:102] = be16(0)
    add(DP_SEB, e, "seb: a = 0")
    add(DP_SEB, d[:200], "seb: N = 200")
    # Pairs: A at D[2..3], list samples from 4 (and 6), the single item LE at 40.
    def pairs(A, one, n=60):
        d = bytearray(rng.randbytes(n))
        d[2:4] = be16(A)
        d[6] = d[22] = 0  # PAIR_LIST_B's samples 0 and 2 are zero
        d[7] = d[23] = 0
        d[40:42] = struct.pack("<H", one)
        return d
    add(DP_PAIRS, pairs(3, 20), "pairs: |list| = 3")
    add(DP_PAIRS, pairs(1, 20), "pairs: |list| = 1")
    add(DP_PAIRS, pairs(0, 0), "pairs: empty list")
    return pk


def decoder_set(rng):
    check_pirani_constants()
    rows = decoder_rows()
    packets = decoder_packets(rng)
    cases = []
    for rid, row in sorted(rows.items()):
        for k, p in enumerate(packets):
            if p["type"] != row.ptype:
                continue
            hub = DecHub(rows)
            out = []
            run = Run(rows, row, p)
            result = dispatch(run, hub)
            out = run.out
            cases.append({"row": rid, "packet": k, "result": result, "hubResult": bool(run.items),
                          "items": [[json_number(v), json_number(t), o, c] for v, t, o, c in run.items],
                          "stdout": "".join(out)})
    jrows = [{"id": r.id, "name": r.name, "type": r.type, "packetType": r.ptype, "ids": [str(x) for x in r.ids]}
             for _, r in sorted(rows.items())]
    jpackets = [{"type": p["type"], "hex": p["data"].hex(), "note": p["note"]} for p in packets]
    return rows, {"ip": DEC_IP, "rows": jrows, "packets": jpackets, "cases": cases}


def json_number(x):
    """NaN and infinities as text (JSON has no such numbers)."""
    if x == NANBITS:
        return x
    if isinstance(x, float) and (x != x or x in (math.inf, -math.inf)):
        return "nan" if x != x else ("inf" if x > 0 else "-inf")
    return x


def write_decoder_rows(out, rows):
    lines = []
    for rid, r in sorted(rows.items()):
        cells = dict.fromkeys(COLUMNS, "")
        cells.update({"SUB_SYSTEM": "KOR", "NAME": r.name, "DESCRIPTION": r.name.lower(), "DATA_ID": str(rid),
                      "PACKET_TYPE": str(r.ptype), "DECODE_TYPE": str(r.type), "DECODE_ID1": str(r.ids[0]),
                      "DECODE_ID2": str(r.ids[1]), "DECODE_ID3": "0x%X" % r.ids[2], "DECODE_ID4": str(r.ids[3]),
                      "RAW_FMT": "%d", "ENG_FMT": "%g", "ENG_EQ_TYPE": "0", "ENG_K1": "0", "ENG_K2": "1",
                      "SCI_UNITS": "", "SCI_FMT": "%g", "SCI_EQ_TYPE": "1", "SCI_FROM_ENG": "N",
                      "SCI_K1": repr(float(r.sci[0])), "SCI_K2": repr(float(r.sci[1])), "ARRAY_LENGTH": "1"})
        for k in range(3, 9):
            cells["SCI_K%d" % k] = "0"
        lines.append("\t".join(cells[c] for c in COLUMNS))
    with open(os.path.join(out, "defs", "KOR_TM_Database.txt"), "a", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--packets", type=int, default=0)
    ap.add_argument("--seed", type=int, default=14)
    ap.add_argument("--decoders", action="store_true",
                    help="add the decoder rows to the database and their cases to expected.json")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    dac = write_definitions(args.out)
    expected = {"epoch": EPOCH, "dac": dac, "massCal": MASS_CAL, "archives": {}}
    name_a = "2021-03-14-01.30.00_T101"  # the night New York's clocks went forward
    arc_a = archive_a(rng, folder_time(name_a), 8)
    write_archive(args.out, name_a, arc_a)
    expected["archives"]["A"] = dict(summary(arc_a), folder=name_a, fallback=folder_time(name_a))
    name_b = "2021-07-04-09.15.00_T102"  # summer time in New York
    arc_b = archive_b(rng, folder_time(name_b))
    write_archive(args.out, name_b, arc_b)
    expected["archives"]["B"] = dict(summary(arc_b), folder=name_b, fallback=folder_time(name_b))
    if args.packets:
        arc = Archive(rng, folder_time(name_a))
        arc.bulk = True
        arc.tick0 = arc.fallback
        arc.time_packet(2)
        kinds = [lambda: arc.science(rng.randint(0, 900), rng.randint(1, 100)), arc.seb_hk, arc.laser_status,
                 lambda: arc.instrument(7, bytes(16)), lambda: arc.ground(10), lambda: arc.time_packet(7),
                 lambda: arc.summed(27, 2, 3, 3, 250)]
        while len(arc.packets) < args.packets:
            rng.choice(kinds)()
        os.makedirs(os.path.join(args.out, "bulk"), exist_ok=True)
        with open(os.path.join(args.out, "bulk", "tm.tlm"), "wb") as f:
            f.write(arc.bytes)
        expected["bulkPackets"] = len(arc.packets)
    if args.decoders:
        # An rng of its own, so the archives are the same with or without the option.
        rows, expected["decoders"] = decoder_set(random.Random(args.seed + 1))
        write_decoder_rows(args.out, rows)
    with open(os.path.join(args.out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)


if __name__ == "__main__":
    main()
