// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/currentvaluetable.h"

#include "conversion/polytransferfunc.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/timeresolvers.h"
#include "gselib/packets/tompacket.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using GseLib::CcsdsPacket;
using GseLib::CcsdsPrimaryHeader;
using GseLib::CurrentValueTable;
using GseLib::DataInterpretation;
using GseLib::TmDatabaseRow;
using GseLib::TMPacket;
using GseLib::TomPacket;

namespace {

// APIDs and data ids of the tests' database: 10, 11, 12 ride in APID 100,
// 20 in APID 200, 30 in APID 300.
void addRow(DataInterpretation& hub, uint32_t id, uint32_t packetType)
{
    // Each row gets a key of the form "T:ITEM<id>", for example "T:ITEM10".
    TmDatabaseRow row;
    row.dataId = id;
    row.packetType = packetType;
    row.subSystem = "T";
    row.name = "ITEM" + std::to_string(id);
    row.key = row.subSystem + ":" + row.name;
    hub.db()->addRow(row);
}

// A hub over a database of its own, without any load.
class TestHub : public DataInterpretation
{
public:
    // database is the hub's own member; it gets an empty database only if none exists yet, so
    // addRow always has somewhere to write.
    TestHub()
    {
        if (!database)
            database = std::make_shared<GseLib::TelemetryDatabase>();
    }
};

class CurrentValueTableTest : public ::testing::Test
{
protected:
    // Rows 10, 11 and 12 share APID 100, so tracking any one of them files the same packets for
    // all three.
    CurrentValueTableTest()
    {
        for (uint32_t id : {10, 11, 12})
            addRow(hub, id, 100);
        addRow(hub, 20, 200);
        addRow(hub, 30, 300);
    }

    // A CCSDS packet of `size` bytes (at least 10): raw seconds at 6..9, the rest `fill`.
    std::shared_ptr<CcsdsPacket> packet(int apid, uint32_t seconds, uint8_t fill, size_t size = 16)
    {
        // The last argument, 3, is the packet index; the restore test shows that a saved state
        // does not keep it, because restored packets come back with index 0.
        auto p = std::make_shared<CcsdsPacket>(size, apid, true, CcsdsPrimaryHeader::Unsegmented, 3);
        // The fill goes first and the seconds overwrite bytes 6 to 9 after it; for example
        // 0x01020304 becomes 01 02 03 04, which needs a size of at least 10.
        for (size_t i = 6; i < size; ++i)
            (*p->bytes)[i] = fill;
        for (int i = 0; i < 4; ++i)
            (*p->bytes)[6 + i] = uint8_t(seconds >> (24 - 8 * i));
        // The history tests show that the resolved time equals these raw seconds, for example 101
        // for seconds 101.
        p->timeResolver = &resolver;
        return p;
    }

    // Members are built in declaration order, so the capture exists before the hub and the
    // resolver outlives the tables that a test body makes.
    TestSupport::LogCapture log;
    GseLib::UnixTimeResolver resolver;
    TestHub hub;
};

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A state written field by field (big-endian), as an older or foreign writer would.
struct StateWriter
{
    QByteArray bytes;

    // Writes the high byte first: shifts 24, 16, 8, 0.
    StateWriter& i32(qint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char(quint32(v) >> shift));
        return *this;
    }
    StateWriter& i16(qint16 v)
    {
        bytes.append(char(quint16(v) >> 8)).append(char(v));
        return *this;
    }
    StateWriter& raw(const QByteArray& b)
    {
        bytes += b;
        return *this;
    }
    // A byte array in its stream form: 32-bit length, then the bytes.
    StateWriter& array(const QByteArray& b) { return i32(qint32(b.size())).raw(b); }
    // One packet record: APID, ground seconds, 16-bit milliseconds, 32-bit length, then the packet
    // bytes, which is the layout checked in SavedStateLayout.
    StateWriter& record(int apid, qint32 seconds, qint16 ms, const QByteArray& packetBytes)
    {
        return i32(apid).i32(seconds).i16(ms).i32(qint32(packetBytes.size())).raw(packetBytes);
    }
};

// Copies the packet's bytes so that saved and restored packets can be compared as byte arrays.
QByteArray bytesOf(const TMPacket& p)
{
    return QByteArray(reinterpret_cast<const char*>(p.bytes->data()), qsizetype(p.bytes->size()));
}

} // namespace

TEST_F(CurrentValueTableTest, TrackListsIdsUnderTheirRowsPacketType)
{
    CurrentValueTable t(hub);
    EXPECT_EQ(&t.dataInterp(), &hub);
    // Fails because id 99 has no row in the database, and the table keeps no APID for it.
    EXPECT_FALSE(t.track(99)); // no such row
    EXPECT_EQ(t.numTrackedApids(), 0);
    EXPECT_TRUE(t.track(10));
    EXPECT_TRUE(t.track(12));
    // Tracking an id twice still returns true but does not list it twice.
    EXPECT_TRUE(t.track(10)); // listed once only
    EXPECT_TRUE(t.track(20));
    // Ids keep the order of their first track under the APID of their row.
    EXPECT_EQ(t.trackingMap().at(100), (std::vector<int>{10, 12}));
    EXPECT_EQ(t.trackingMap().at(200), (std::vector<int>{20}));
    EXPECT_EQ(t.numTrackedApids(), 2);
    EXPECT_EQ(t.numTrackedMnemonics(), 0); // items appear with their first packet
    EXPECT_FALSE(t.hasValue(10));
}

TEST_F(CurrentValueTableTest, TrackHistoryNeedsBothRowsInOnePacketType)
{
    CurrentValueTable t(hub);
    const CurrentValueTable empty(hub);
    struct Case
    {
        const char* name;
        int id, valueId;
    };
    for (const Case& c : {Case{"statistic row missing", 98, 10}, Case{"value row missing", 11, 98},
                          Case{"packet types differ", 11, 20}}) {
        // On any failure nothing is added, so the table still equals a fresh one.
        EXPECT_FALSE(t.trackHistory(c.id, c.valueId, 5, 0.0)) << c.name;
        EXPECT_EQ(t, empty) << c.name;
    }
    ASSERT_TRUE(t.trackHistory(11, 10, 5, 2.5));
    ASSERT_TRUE(t.trackHistory(11, 10, 7, 0.0)); // replaces the limits, listed once
    // Id 10 is only the value row of the history, so only 11 is listed under APID 100.
    EXPECT_EQ(t.trackingMap().at(100), (std::vector<int>{11}));
    EXPECT_EQ(t.historyMnemonicIds(), (std::vector<int>{11}));
    EXPECT_EQ(t.numTrackedHistoryMnemonics(), 1);
    const Zevo::History& h = t.history(11);
    EXPECT_EQ(h.id(), 10); // decodes the value row
    EXPECT_EQ(h.maxCount(), 7u);
    EXPECT_EQ(h.maxSpan(), 0.0);
}

TEST_F(CurrentValueTableTest, UpdateFilesPacketsOfTrackedApidsOnly)
{
    CurrentValueTable t(hub);
    t.track(10);
    t.track(11);
    t.track(20);
    EXPECT_EQ(t.firstPacket(), nullptr);
    // APID 300 is not tracked and a null packet is ignored, so neither files anything.
    t.update(packet(300, 1, 0xAA)); // untracked APID
    t.update(nullptr);
    EXPECT_EQ(t.numTrackedMnemonics(), 0);

    const auto first = packet(100, 1, 0x01);
    const auto second = packet(100, 2, 0x02);
    t.update(first);
    // The second packet of an APID replaces the first for every id listed under it.
    t.update(second);
    EXPECT_EQ(t.packet(10), second);
    EXPECT_EQ(t.packet(11), second);
    EXPECT_EQ(t.packet(20), nullptr);
    EXPECT_EQ(t.packet(99), nullptr);
    EXPECT_TRUE(t.hasValue(10));
    EXPECT_FALSE(t.hasValue(20));
    // With one APID filed, this is that APID's latest packet.
    EXPECT_EQ(t.firstPacket(), second);
    // Counts the ids that have a packet: 10 and 11, but not 20.
    EXPECT_EQ(t.numTrackedMnemonics(), 2);

    // A packet too short for its type is ignored, not thrown.
    auto tom = std::make_shared<TomPacket>(std::make_shared<GseLib::ByteVector>(), 0, &resolver);
    EXPECT_NO_THROW(t.update(tom));

    // Clearing drops the tracking as well as the packets.
    t.clear();
    EXPECT_EQ(t.numTrackedApids(), 0);
    EXPECT_EQ(t.numTrackedMnemonics(), 0);
}

TEST_F(CurrentValueTableTest, HistoryOfAnUntrackedIdThrowsTheMapText)
{
    CurrentValueTable t(hub);
    const CurrentValueTable& ct = t;
    // Both the const and the non-const overloads throw.
    for (auto call : {std::function<void()>([&] { t.history(5); }), std::function<void()>([&] { ct.history(5); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            // The map's own out_of_range message comes through unchanged.
            EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
        }
    }
}

TEST_F(CurrentValueTableTest, QueriesOfUnknownIdsAnswerEmpty)
{
    CurrentValueTable t(hub);
    bool ok = true;
    // No packet has arrived for 10, so the value is 0.0 and the flag goes false.
    EXPECT_EQ(t.value(10, Gse::Sci, &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(t.value(10, Gse::Raw, nullptr), 0.0); // a null flag is accepted
    GseLib::DataItems items;
    // Returns false with nothing to decode.
    EXPECT_FALSE(t.decodePacket(10, items, true));
    ok = true;
    EXPECT_EQ(t.stringValue(10, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(t.stringValue(10, nullptr), "");
}

TEST_F(CurrentValueTableTest, SavedEmptyTableIsSixteenBytes)
{
    CurrentValueTable t(hub);
    // Marker deadbeef, version 2, packet count 0, history count 0.
    EXPECT_EQ(t.saveState().toHex(), QByteArray("deadbeef000000020000000000000000"));
    t.track(10); // a tracked APID without a packet writes no record
    EXPECT_EQ(t.saveState().toHex(), QByteArray("deadbeef000000020000000000000000"));
}

TEST_F(CurrentValueTableTest, SavedStateLayout)
{
    CurrentValueTable t(hub);
    t.track(10);
    t.trackHistory(11, 10, 4, 0.0);
    auto p = packet(100, 0x01020304, 0x55, 12);
    p->groundSeconds = 1700000000;
    p->groundMs = 999.9;
    // The ground fields are set before the update, so they are saved with the packet.
    t.update(p);
    t.history(11).addValue(1.0, 2.0);

    // The history's own saved form is written after its 32-bit length, unchanged.
    const QByteArray history = t.history(11).saveValues();
    QByteArray expected = hex("deadbeef00000002"
                              "00000001"   // one packet record
                              "00000064"   // APID 100
                              "6553f100"   // ground seconds
                              "03e7"       // 999.9 ms truncated to 999
                              "0000000c"); // 12 bytes
    expected += bytesOf(*p);
    expected += hex("00000001"   // one history record
                    "0000000b"   // id 11
                    "00000020"); // its saved form's length: 32 bytes
    expected += history;
    EXPECT_EQ(t.saveState().toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(CurrentValueTableTest, RestoreRoundTripsPacketsAndHistories)
{
    CurrentValueTable t(hub);
    t.track(10);
    t.track(20);
    t.trackHistory(12, 10, 10, 0.0);
    auto a = packet(100, 5, 0x11);
    a->groundSeconds = 42;
    a->groundMs = 999.9;
    auto b = packet(200, 6, 0x22, 10);
    t.update(a);
    t.update(b);
    t.history(12).addValue(1.0, 3.0);
    t.history(12).addValue(2.0, 5.0);

    // The target needs the same tracking before restoring, because records reach only tracked
    // APIDs and histories only tracked ids.
    CurrentValueTable back(hub);
    back.track(10);
    back.track(20);
    back.trackHistory(12, 10, 10, 0.0);
    ASSERT_TRUE(back.restoreState(t.saveState(), &resolver));
    ASSERT_NE(back.packet(10), nullptr);
    EXPECT_EQ(bytesOf(*back.packet(10)), bytesOf(*a));
    // 999.9 ms went out as the 16-bit value 999, so 999.0 comes back.
    EXPECT_EQ(back.packet(10)->groundMs, 999.0);
    EXPECT_EQ(back.packet(10)->groundSeconds, 42u);
    EXPECT_EQ(back.packet(10)->index, 0);
    // Restored packets get the resolver passed to restoreState.
    EXPECT_EQ(back.packet(10)->timeResolver, &resolver);
    EXPECT_NE(dynamic_cast<CcsdsPacket*>(back.packet(20).get()), nullptr);
    // Ids 10 and 12 both sit under APID 100, so they share one restored packet.
    EXPECT_EQ(back.packet(12), back.packet(10));
    EXPECT_EQ(back.history(12).size(), 2u);
    // Values 3 and 5 at times 1 and 2 give (5 - 3) / (2 - 1) = 2.
    EXPECT_DOUBLE_EQ(back.history(12).rate(), 2.0);

    a->groundMs = 999.0; // what the 16-bit field keeps
    EXPECT_EQ(back, t);
    // Equality compares packet contents: changing a field of b, which t still holds, makes the
    // tables differ.
    b->groundSeconds = 1;
    EXPECT_NE(back, t);
}

TEST_F(CurrentValueTableTest, RestoredPacketsReachOnlyTrackedApids)
{
    CurrentValueTable t(hub);
    t.track(10);
    t.track(20);
    t.update(packet(100, 1, 1));
    t.update(packet(200, 1, 2));
    CurrentValueTable back(hub);
    back.track(20);
    auto kept = packet(300, 1, 3);
    back.track(30);
    back.update(kept);
    ASSERT_TRUE(back.restoreState(t.saveState(), &resolver));
    // back does not track APID 100, so that record is dropped.
    EXPECT_EQ(back.packet(10), nullptr);
    ASSERT_NE(back.packet(20), nullptr);
    EXPECT_EQ(back.packet(30), kept); // not cleared first
}

TEST_F(CurrentValueTableTest, VersionOneStateHasNoCountsAndNoHistories)
{
    const QByteArray p1 = bytesOf(*packet(100, 1, 7));
    const QByteArray p2 = bytesOf(*packet(200, 1, 8, 10));
    StateWriter w;
    // Version 1 has records straight after the version, with no counts and no history section, and
    // they are read until the data ends.
    w.i32(qint32(0xDEADBEEF)).i32(1).record(100, 3, 250, p1).record(200, 4, 0, p2);
    CurrentValueTable t(hub);
    t.track(10);
    t.track(20);
    ASSERT_TRUE(t.restoreState(w.bytes, &resolver));
    ASSERT_NE(t.packet(10), nullptr);
    ASSERT_NE(t.packet(20), nullptr);
    EXPECT_EQ(bytesOf(*t.packet(20)), p2);
    EXPECT_EQ(t.packet(10)->groundSeconds, 3u);
    EXPECT_EQ(t.packet(10)->groundMs, 250.0);
}

TEST_F(CurrentValueTableTest, DamagedStatesLeaveTheTableUnchanged)
{
    const QByteArray good = bytesOf(*packet(100, 1, 7));
    auto state = [&](qint32 version) {
        StateWriter w;
        w.i32(qint32(0xDEADBEEF)).i32(version);
        return w;
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", QByteArray()});
    cases.push_back({"wrong marker", hex("deadbeee0000000200000000")});
    cases.push_back({"version 0", hex("deadbeef0000000000000000")});
    cases.push_back({"negative version", hex("deadbeefffffffff00000000")});
    // The first record is good, yet the table stays unchanged, so a later bad record fails the
    // whole restore before anything is applied; 5 bytes is shorter than the 6-byte CCSDS header.
    cases.push_back({"length below 6", state(2).i32(2).record(100, 1, 0, good).record(100, 1, 0, good.left(5)).bytes});
    cases.push_back({"negative length", state(2).i32(1).i32(100).i32(1).i16(0).i32(-1).raw(good).bytes});
    cases.push_back({"length beyond the data",
                     state(2).i32(1).i32(100).i32(1).i16(0).i32(qint32(good.size() + 1)).raw(good).bytes});
    cases.push_back({"huge length", state(1).i32(100).i32(1).i16(0).i32(0x7FFFFFFF).raw(good).bytes});
    // After one good record, the second record has APID and milliseconds but not its other fields.
    cases.push_back({"record header cut", state(1).record(100, 1, 0, good).i32(100).i16(0).bytes});
    cases.push_back({"history array cut",
                     state(2).i32(1).record(100, 1, 0, good).i32(1).i32(11).i32(40).raw(hex("deadbeef")).bytes});
    cases.push_back({"history record cut", state(2).i32(1).record(100, 1, 0, good).i32(1).i32(11).bytes});

    for (const Case& c : cases) {
        CurrentValueTable t(hub);
        t.track(10);
        t.trackHistory(11, 10, 5, 0.0);
        const auto before = packet(100, 9, 9);
        t.update(before);
        t.history(11).addValue(1, 1);
        // Taken before the restore, so that an unchanged table compares equal to it.
        CurrentValueTable copy = t;
        EXPECT_FALSE(t.restoreState(c.bytes, &resolver)) << c.name;
        EXPECT_EQ(t.packet(10), before) << c.name;
        EXPECT_EQ(t, copy) << c.name;
        EXPECT_EQ(t.history(11).size(), 1u) << c.name;
    }

    // A good state without a resolver is refused the same way.
    CurrentValueTable source(hub);
    source.track(10);
    source.update(packet(100, 1, 1));
    CurrentValueTable t(hub);
    t.track(10);
    // A resolver is required; without one, even a well-formed state fails.
    EXPECT_FALSE(t.restoreState(source.saveState(), nullptr));
    EXPECT_EQ(t.packet(10), nullptr);
}

TEST_F(CurrentValueTableTest, CountsAreBoundsNotSizes)
{
    const QByteArray good = bytesOf(*packet(100, 1, 7));
    StateWriter w;
    // Counts far above the records present: the data's end stops the reading.
    w.i32(qint32(0xDEADBEEF)).i32(2).i32(0x7FFFFFFF).record(100, 1, 0, good);
    CurrentValueTable t(hub);
    t.track(10);
    ASSERT_TRUE(t.restoreState(w.bytes, &resolver));
    EXPECT_NE(t.packet(10), nullptr);

    // The same for a history count.
    StateWriter histories;
    histories.i32(qint32(0xDEADBEEF)).i32(2).i32(0).i32(0x7FFFFFFF);
    CurrentValueTable u(hub);
    u.trackHistory(11, 10, 5, 0.0);
    // Zero packets and a huge history count with no records: success, and the history stays empty.
    EXPECT_TRUE(u.restoreState(histories.bytes, &resolver));
    EXPECT_EQ(u.history(11).size(), 0u);
}

TEST_F(CurrentValueTableTest, HistoryRecordOfAnUntrackedIdIsSkipped)
{
    Zevo::History saved(10, 5, 0.0);
    saved.addValue(1, 4);
    saved.addValue(2, 6);
    StateWriter w;
    w.i32(qint32(0xDEADBEEF)).i32(2).i32(0).i32(2);
    // The array form puts a 32-bit length before the saved history, as restore expects.
    w.i32(77).array(saved.saveValues()); // not tracked here
    w.i32(11).array(saved.saveValues());
    CurrentValueTable t(hub);
    t.trackHistory(11, 10, 5, 0.0);
    ASSERT_TRUE(t.restoreState(w.bytes, &resolver));
    EXPECT_EQ(t.history(11).size(), 2u);
    // Only the record for 11 is applied: values 4 and 6, mean 5.
    EXPECT_DOUBLE_EQ(t.history(11).mean(), 5.0);
    EXPECT_FALSE(t.hasValue(77));
}

TEST_F(CurrentValueTableTest, PacketMakerRestoresTheArchivesFamily)
{
    // A TOM packet: type 5 in byte 0, 8-byte header, subtype 3, 4-byte trailer.
    const QByteArray tom = hex("05010004000000010300000000000000");
    addRow(hub, 50, 5);
    StateWriter w;
    // The record says APID 5, and the trailing 0 is an empty history count.
    w.i32(qint32(0xDEADBEEF)).i32(2).i32(1).record(5, 1, 0, tom).i32(0);

    CurrentValueTable ccsds(hub);
    ccsds.track(50);
    ASSERT_TRUE(ccsds.restoreState(w.bytes, &resolver)); // read as CCSDS: APID 0x501
    // Packets are filed by what the made packet reports, not by the record's APID field: read as
    // CCSDS, the bytes give 0x501, not type 5, so row 50 gets nothing.
    EXPECT_EQ(ccsds.packet(50), nullptr);

    CurrentValueTable t(hub);
    t.track(50);
    const CurrentValueTable::PacketMaker makeTom = [](GseLib::ByteVectorPtr bytes,
                                                      const GseLib::TimeResolver* r) -> std::shared_ptr<TMPacket> {
        // The maker receives the bytes and the resolver that were passed to restoreState.
        return std::make_shared<TomPacket>(std::move(bytes), 0, r);
    };
    ASSERT_TRUE(t.restoreState(w.bytes, &resolver, makeTom));
    ASSERT_NE(t.packet(50), nullptr);
    EXPECT_EQ(t.packet(50)->subType(), 3);
    EXPECT_NE(dynamic_cast<TomPacket*>(t.packet(50).get()), nullptr);

    // A maker that cannot build the packet fails the restore.
    CurrentValueTable n(hub);
    n.track(50);
    // A null packet from the maker makes the restore fail.
    EXPECT_FALSE(n.restoreState(w.bytes, &resolver, [](GseLib::ByteVectorPtr, const GseLib::TimeResolver*) {
        return std::shared_ptr<TMPacket>();
    }));
}

TEST_F(CurrentValueTableTest, StreamListsApidsWithPacketsInAscendingOrder)
{
    CurrentValueTable t(hub);
    t.track(30);
    t.track(10);
    t.track(20);
    t.update(packet(300, 1, 1));
    t.update(packet(100, 1, 1));
    std::ostringstream out;
    out << t;
    // APID 200 is tracked but has no packet, so it is not listed; the others come in ascending
    // order even though 300 was filed first.
    EXPECT_EQ(out.str(), "100\n300\n");
}

namespace {

// Decode type 7: the byte at DECODE_ID1 as an integer, or with DECODE_ID2 set
// the text "<byte>.5 volts"; nothing when the packet is too short.
class ByteDecoder : public GseLib::Decoder
{
public:
    int type() const override { return 7; }
    bool decode(const TmDatabaseRow& row, const TMPacket* packet, GseLib::DataItems& items,
                const CurrentValueTable*) const override
    {
        // decodeIds[0] is the byte offset and a nonzero decodeIds[1] selects text.
        const size_t at = size_t(row.decodeIds[0]);
        // An offset past the end, or no bytes at all, gives no item and returns false.
        if (!packet->bytes || at >= packet->bytes->size())
            return false;
        GseLib::DataItem item;
        item.offset = int(at);
        const unsigned byte = (*packet->bytes)[at];
        if (row.decodeIds[1] != 0)
            item.value = std::to_string(byte) + ".5 volts";
        else
            item.value = (long long)byte;
        items.push_back(item);
        return true;
    }
};

class DecodingTableTest : public CurrentValueTableTest
{
protected:
    DecodingTableTest()
    {
        // Registers the decoder for type 7 with the hub, which hands rows of that decode type to
        // it.
        hub.addDecoder(new ByteDecoder);
        // 40: byte 12 of APID 400, science 1 + 2 x raw; 41: its statistic row;
        // 42: byte 13 as text.
        for (uint32_t id : {40, 41, 42}) {
            TmDatabaseRow row;
            row.dataId = id;
            row.packetType = 400;
            row.subSystem = "D";
            row.name = "ITEM" + std::to_string(id);
            row.key = row.subSystem + ":" + row.name;
            row.decodeType = 7;
            // Rows 40 and 41 read byte 12 as a number, and row 42 reads byte 13 as text.
            row.decodeIds = {id == 42 ? 13ull : 12ull, id == 42 ? 1ull : 0ull, 0, 0};
            if (id == 40)
                row.sciTransferFunc = std::make_shared<PolyTransferFunc>(std::vector<double>{1.0, 2.0});
            hub.db()->addRow(row);
        }
    }

    // APID 400 at raw time `seconds` with `value` in byte 12 and 13.
    std::shared_ptr<CcsdsPacket> valuePacket(uint32_t seconds, uint8_t value, size_t size = 16)
    {
        // The fill covers bytes 6 and up, so bytes 12 and 13 both hold value; with size 12, byte
        // 12 is missing.
        return packet(400, seconds, value, size);
    }
};

} // namespace

TEST_F(DecodingTableTest, UpdateAddsScienceValuesOfTheValueRow)
{
    CurrentValueTable t(hub);
    ASSERT_TRUE(t.trackHistory(41, 40, 3, 0.0));
    const uint8_t raws[] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        t.update(valuePacket(100 + i, raws[i]));
    const Zevo::History& h = t.history(41);
    EXPECT_EQ(std::vector<double>(h.times().begin(), h.times().end()), (std::vector<double>{101, 102, 103}));
    EXPECT_EQ(std::vector<double>(h.values().begin(), h.values().end()), (std::vector<double>{5, 7, 9}));
    // Values rise by 2 per second.
    EXPECT_DOUBLE_EQ(h.rate(), 2.0);

    // A packet whose value does not decode is filed but adds no pair.
    const auto shortPacket = valuePacket(200, 0, 12);
    // Byte 12 is missing, so the decoder returns no item.
    t.update(shortPacket);
    EXPECT_EQ(t.packet(41), shortPacket);
    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(h.times().back(), 103.0);
}

TEST_F(DecodingTableTest, ValuesDecodeFromTheLatestPacket)
{
    CurrentValueTable t(hub);
    t.track(40);
    t.track(42);
    t.update(valuePacket(1, 4));
    t.update(valuePacket(2, 6));
    bool ok = false;
    // The latest packet holds 6.
    EXPECT_EQ(t.value(40, Gse::Raw, &ok), 6.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.value(40, Gse::Sci, nullptr), 13.0);
    GseLib::DataItems items(2);
    // Items are appended after the two that are already there, so the new one is at index 2.
    EXPECT_TRUE(t.decodePacket(40, items, true));
    ASSERT_EQ(items.size(), 3u); // appended, not cleared
    EXPECT_EQ(items[2].offset, 12);

    EXPECT_EQ(t.stringValue(42, &ok), "6.5 volts");
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.stringValue(40, &ok), ""); // a number is not text
    EXPECT_FALSE(ok);

    // The new 12-byte packet replaces the older one, so values are not taken from an earlier
    // packet.
    t.update(valuePacket(3, 0, 12)); // too short: nothing decodes
    EXPECT_EQ(t.value(40, Gse::Raw, &ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST_F(DecodingTableTest, SavedTableRestoresDecodableValues)
{
    CurrentValueTable t(hub);
    t.track(40);
    t.trackHistory(41, 40, 10, 0.0);
    // Times 10, 20, 30 with raws 1, 2, 3 give science 3, 5, 7.
    for (uint8_t v = 1; v <= 3; ++v)
        t.update(valuePacket(10 * v, v));
    const QByteArray saved = t.saveState();

    CurrentValueTable back(hub);
    back.track(40);
    back.trackHistory(41, 40, 10, 0.0);
    ASSERT_TRUE(back.restoreState(saved, &resolver));
    bool ok = false;
    // The restored latest packet holds raw 3, so 1 + 2 x 3 = 7.
    EXPECT_EQ(back.value(40, Gse::Sci, &ok), 7.0);
    EXPECT_TRUE(ok);
    // The saved history replaces the pair the restored packet added.
    EXPECT_EQ(back.history(41).size(), 3u);
    // The mean of 3, 5 and 7.
    EXPECT_DOUBLE_EQ(back.history(41).mean(), 5.0);
    // The restored table equals the source, packets and history included.
    EXPECT_EQ(back, t);
}
