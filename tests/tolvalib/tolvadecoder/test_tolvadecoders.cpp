// SPDX-License-Identifier: BSD-3-Clause
// The second instrument's thirteen decoders called directly: their items on
// the layouts they read, their results, and every truncation of each packet
// (no read past the packet, no item whose field does not fit).
#include "tolvalib/tolvadecoder/tolvadecodermaker.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/currentvaluetable.h"
#include "gselib/packets/ccsdspacket.h"
#include "support/streamcapture.h"
#include "tolvalib/tolvadatainterpretation.h"
#include "tolvalib/tolvadecoder/ctlmmcdecoders.h"
#include "tolvalib/tolvadecoder/leuenergydecoders.h"
#include "tolvalib/tolvapackets.h"
#include "tolvalib/tolvatimeresolver.h"

#include <QPluginLoader>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

using namespace TolvaTest;

namespace {

struct Expected
{
    int offset;
    int count;
    double value;
    double dt = 0.0;             // item's Unix time minus the packet's
    double relDt = std::nan(""); // the same for the relative time, when it differs
};

struct Case
{
    const char* name;
    int type;
    std::vector<unsigned long long> ids;
    Bytes packet;
    bool result;
    std::vector<Expected> items;
    bool reports = false; // writes the out-of-bounds line
};

class TolvaDecoders : public ::testing::Test
{
protected:
    // Initialises the shared interpretation with the factory before any decoder is made. Each
    // decoder is stored under its own type() and owned by its unique_ptr; a second decoder with
    // the same type would replace and delete the first.
    void SetUp() override
    {
        GseLib::DataInterpretation::init(&factory, false, nullptr, {});
        TolvaDecoderMaker maker;
        for (GseLib::Decoder* d : maker.makeDecoders())
            decoders[d->type()].reset(d);
    }

    // Takes the ids by value and pads them with zeros to four entries, so a decoder reading ids[1]
    // to ids[3] sees 0 for any id a case omits. byteOrder gets ids[1] entries capped at 8: {20, 2}
    // gives two, {2, 4} gives four. The key and dataId are fixed and show up in the out-of-bounds
    // line the laser decoders print.
    GseLib::TmDatabaseRow row(std::vector<unsigned long long> ids) const
    {
        GseLib::TmDatabaseRow r;
        ids.resize(4, 0);
        r.decodeIds = ids;
        r.byteOrder.assign(size_t(std::min<unsigned long long>(ids[1], 8)), 1);
        r.key = "LEU:ENERGY";
        r.dataId = 4242;
        return r;
    }

    // The packet sees only the first `length` bytes while the buffer stays whole, which is how the
    // truncation test shortens packets. at() throws for a type no decoder has, and no current
    // value table is passed.
    bool decode(int type, const GseLib::TmDatabaseRow& r, const Bytes& bytes, size_t length,
                GseLib::DataItems& items) const
    {
        const GseLib::CcsdsPacket p(bytes.data(), int(length), 0, &resolver);
        return decoders.at(type)->decode(r, &p, items, nullptr);
    }

    TolvaGse::TolvaDataInterpretationFactory factory;
    TolvaGse::TolvaTimeResolver resolver;
    std::map<int, std::unique_ptr<GseLib::Decoder>> decoders;
};

// Big-endian: 0x1234 puts 0x12 at `at` and 0x34 at `at + 1`; bits above the low 16 are dropped.
void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// High half first, so 0xF0000003 lands as F0 00 00 03.
void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// Keeps the first 12 bytes from the packet helper and zeroes everything after them, so each case
// sets only the bytes it reads.
Bytes zeroPacket(int apid, size_t total)
{
    Bytes b = packet(apid, 1000, 0, total);
    std::fill(b.begin() + 12, b.end(), 0);
    return b;
}

// The bytes that an item's field covers, for the truncation check.
int fieldWidth(int type, const std::vector<unsigned long long>& ids, const Expected& e)
{
    // Fixed field widths for the decoders whose item count is not the byte width. Type 110 reads 4
    // bytes in the float layout (ids[1] == 4) and 2 otherwise. Every other type uses the item's
    // own count.
    switch (type) {
    case 100:
    case 109:
    case 111:
    case 112:
        return 2;
    case 101:
        return 4;
    case 110:
        return ids[1] == 4 ? 4 : 2;
    default:
        return e.count;
    }
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    // 100: channel 5 in entries 0 and 7 of CTL_HK (table from byte 13).
    Bytes hk = zeroPacket(758, 120);
    for (int j = 0; j < 32; ++j) {
        // Three-byte entries of a channel byte and a 16-bit value. Entry 7 puts channel 5 at byte
        // 34 and value 1007 at byte 35.
        hk[13 + 3 * j] = uint8_t(j == 0 || j == 7 ? 5 : 9);
        put16(hk, 14 + 3 * j, uint32_t(1000 + j));
    }
    out.push_back({"adc channel 5", 100, {5}, hk, true, {{14, 2, 1000}, {35, 2, 1007}}});
    // A channel byte holds at most 255, so no entry can match 300.
    out.push_back({"adc channel 300", 100, {300}, hk, true, {}});

    // 101: registers 0x03, 0x13 .. 0xB3 in entries 0 to 11 (table from byte 21).
    Bytes st = zeroPacket(759, 190);
    for (int j = 0; j < 32; ++j) {
        // Five-byte entries of a register byte and a 32-bit value. Entries 0 to 11 get 0x03, 0x13
        // up to 0xB3; the rest get 0xFF.
        st[21 + 5 * j] = uint8_t(j < 12 ? 0x03 + 0x10 * j : 0xFF);
        put32(st, 22 + 5 * j, 0xF0000000u + uint32_t(j));
    }
    std::vector<Expected> low;
    // Ids {3} are expected to give only entries 0 to 9 (0x03 to 0x93). 0xA3 is expected as an
    // exact match at 22 + 5 * 10 = 72, and 0xB3 gives nothing.
    for (int j = 0; j < 10; ++j)
        low.push_back({22 + 5 * j, 4, double(0xF0000000u + uint32_t(j))});
    out.push_back({"register nibble 3", 101, {3}, st, true, low});
    out.push_back({"register 0xA3", 101, {0xA3}, st, true, {{72, 4, double(0xF000000Au)}}});
    out.push_back({"register 0xB3", 101, {0xB3}, st, true, {}});

    // 102: bytes 20.. of a 30-byte packet.
    Bytes sci = zeroPacket(762, 30);
    for (int i = 20; i < 30; ++i)
        sci[size_t(i)] = uint8_t(i);
    std::vector<Expected> ones, twos;
    // One-byte bins are expected from 20 up to 28, not 29. Two-byte bins read big-endian, so the
    // bin at 20 is 20 * 256 + 21 = 5141.
    for (int p = 20; p <= 28; ++p)
        ones.push_back({p, 1, double(p)});
    for (int p = 20; p <= 28; p += 2)
        twos.push_back({p, 2, double(p * 256 + p + 1)});
    out.push_back({"bins of 1 byte", 102, {20, 1}, sci, true, ones});
    out.push_back({"bins of 2 bytes", 102, {20, 2}, sci, true, twos});
    out.push_back({"bins of 3 bytes", 102, {20, 3}, sci, true, {}});
    Bytes masked = zeroPacket(762, 30);
    put16(masked, 26, 0x1234);
    // At byte 26, 0x1234 & 0x0F00 = 0x0200, and shifting right by 8 gives 2. The zero bin at 28
    // stays 0.
    out.push_back({"mask and shift", 102, {26, 2, 0x0F00, 8}, masked, true, {{26, 2, 2.0}, {28, 2, 0.0}}});
    // A first position of 2^64 - 1 gives no bins and no wrap-around.
    out.push_back({"bins from 2^64 - 1", 102, {~0ull, 1}, sci, true, {}});

    // 103 and 109: CTL_SUM_RF with two totals and three values.
    Bytes rf = zeroPacket(765, 16 + 20 + 24);
    // Byte 15 is set to the number of totals. Totals are 10-byte records from 16: a 32-bit value
    // at record + 0 and a 16-bit value at record + 4. Values are 8-byte records that start after
    // them, at 16 + 2 * 10 = 36.
    rf[15] = 2;
    for (int k = 0; k < 2; ++k) {
        put32(rf, size_t(16 + 10 * k), uint32_t(70000 + k));
        put16(rf, size_t(20 + 10 * k), uint32_t(300 + k));
    }
    for (int k = 0; k < 3; ++k)
        put16(rf, size_t(36 + 8 * k), uint32_t(500 + k));
    out.push_back({"totals u32", 103, {0, 4}, rf, true, {{16, 4, 70000}, {26, 4, 70001}}});
    out.push_back({"totals u16", 103, {4, 2}, rf, true, {{20, 2, 300}, {30, 2, 301}}});
    // A width of 3, or a start whose sum would pass 2^64, gives no items but still returns true.
    out.push_back({"totals bad width", 103, {0, 3}, rf, true, {}});
    out.push_back({"totals near 2^64", 103, {~0ull - 5, 2}, rf, true, {}});
    Bytes noTotals = zeroPacket(765, 20);
    out.push_back({"no totals", 103, {0, 4}, noTotals, true, {}});
    // The item count follows ids[1] (7), while each value is the 16-bit number at the start of its
    // record.
    out.push_back({"values", 109, {0, 7}, rf, true, {{36, 7, 500}, {44, 7, 501}, {52, 7, 502}}});

    // 110: MMC_PIRANI, base time 0 s + 25e6 ticks of 40 ns = 1 s; records from 28.
    Bytes pir = zeroPacket(755, 28 + 10 * 2);
    // A base of 25000000 ticks at 40 ns is 1 s. Each 10-byte record from 28 holds a 16-bit delta
    // in 100 µs units (5000 is 0.5 s) and its value at record + 2.
    put32(pir, 18, 25000000);
    put16(pir, 28, 5000); // d = 0.5 s
    float f = 1.5f;
    uint32_t bits;
    // The native float bits are copied, then stored big-endian like any other 32-bit field.
    std::memcpy(&bits, &f, 4);
    put32(pir, 30, bits);
    put16(pir, 38, 10000);
    const float g = 2.25f;
    uint32_t bits2;
    std::memcpy(&bits2, &g, 4);
    put32(pir, 40, bits2);
    const double pirBase = 1262304001.0 - (1262304000.0 + 1000.0); // base minus the packet's own time
    // The relative time runs from the packet's own time, not from the base time.
    out.push_back(
        {"pirani float", 110, {2, 4}, pir, true, {{30, 4, 1.5, pirBase + 0.5, 0.5}, {40, 4, 2.25, pirBase + 1, 1.0}}});
    // The two-byte layout reads the high half of the same float bits.
    out.push_back({"pirani u16",
                   110,
                   {2, 2},
                   pir,
                   true,
                   {{30, 2, double(bits >> 16), pirBase + 0.5, 0.5}, {40, 2, double(bits2 >> 16), pirBase + 1, 1.0}}});

    // 111: MMC_SC of 60 bytes, channel 9 in byte 16 only.
    Bytes sc = zeroPacket(754, 60);
    sc[16] = 9;
    std::vector<Expected> strip;
    for (int i = 0; i < 5; ++i) {
        put16(sc, size_t(20 + 8 * i), uint32_t(100 + i));
        // Five 16-bit values every 8 bytes from byte 20, each with count 3 (ids[1]). The first is
        // expected 10 ms before the packet time and each next one 1 ms later.
        strip.push_back({20 + 8 * i, 3, double(100 + i), -(10 - i) / 1000.0});
    }
    out.push_back({"strip chart", 111, {9, 3}, sc, true, strip});

    // 112 without a current value table: the raw reading.
    Bytes mmc = zeroPacket(753, 40);
    put16(mmc, 30, 1000);
    out.push_back({"vref without table", 112, {30, 2}, mmc, true, {{30, 2, 1000}}});
    // A 2-byte field at 39 would end at 41, past the 40-byte packet.
    out.push_back({"vref outside", 112, {39, 2}, mmc, true, {}});

    // 104 to 108: samples 3, 1, 1, 5 from byte 20 of a packet whose data length is 28.
    Bytes leu = zeroPacket(749, 34);
    // Samples are 20 µs apart, starting 20 µs after the packet time. Average: (3+1+1+5)/4 = 2.5.
    // Deviation: squared differences 0.25, 2.25, 2.25 and 6.25 sum to 11, giving sqrt(11/4). The
    // minimum is the first 1 at 22 (40 µs); the maximum is 5 at 26 (80 µs).
    const uint32_t samples[] = {3, 1, 1, 5};
    for (int i = 0; i < 4; ++i)
        put16(leu, size_t(20 + 2 * i), samples[i]);
    std::vector<Expected> each;
    for (int i = 0; i < 4; ++i)
        each.push_back({20 + 2 * i, 2, double(samples[i]), 20e-6 * (i + 1)});
    out.push_back({"laser samples", 104, {20, 2}, leu, true, each});
    out.push_back({"laser average", 105, {20, 2}, leu, true, {{34, -1, 2.5, 20e-6}}});
    out.push_back({"laser minimum", 106, {20, 2}, leu, true, {{22, 2, 1, 40e-6}}});
    out.push_back({"laser maximum", 107, {20, 2}, leu, true, {{26, 2, 5, 80e-6}}});
    out.push_back({"laser deviation", 108, {20, 2}, leu, true, {{34, -1, std::sqrt(11.0 / 4), 20e-6}}});
    // With step 4 each read is still two bytes, so 20 gives 3, 24 gives 1 and 28 gives 0. The
    // fourth sample falls outside the data length and is reported.
    out.push_back({"laser step 4 reads 2",
                   104,
                   {20, 4},
                   leu,
                   true,
                   {{20, 4, 3, 20e-6}, {24, 4, 1, 40e-6}, {28, 4, 0, 60e-6}},
                   true});
    Bytes shortLeu = zeroPacket(749, 27); // data length 21: no samples
    out.push_back({"laser none", 104, {20, 2}, shortLeu, true, {}});
    // With no samples the plain list returns true, but each statistic returns false and adds
    // nothing.
    for (int t = 105; t <= 108; ++t)
        out.push_back({"laser none, statistic", t, {20, 2}, shortLeu, false, {}});
    return out;
}

} // namespace

TEST(TolvaDecoderMakerPlugin, MakesThirteenDecodersInTypeOrder)
{
    int found = 0;
    // Exactly one static plugin must carry this class name, and its instance must cast to the
    // maker interface.
    for (const QStaticPlugin& p : QPluginLoader::staticPlugins()) {
        if (p.metaData().value("className").toString() != "TolvaDecoderMaker")
            continue;
        ++found;
        EXPECT_EQ(p.metaData().value("MetaData").toObject().value("version").toString(), "1.0.56080f5");
        EXPECT_NE(qobject_cast<DecoderMakerInterface*>(p.instance()), nullptr);
    }
    EXPECT_EQ(found, 1);
    std::vector<GseLib::Decoder*> made = TolvaDecoderMaker().makeDecoders();
    ASSERT_EQ(made.size(), 13u);
    // Types must run 100 to 112 in order. The caller owns the returned decoders and deletes them.
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i]->type(), int(100 + i));
        EXPECT_TRUE(made[i]->name().isEmpty());
        delete made[i];
    }
}

TEST_F(TolvaDecoders, ItemsOfEachLayout)
{
    for (const Case& c : cases()) {
        // The one preset item checks that decoders append after existing items rather than
        // clearing the list.
        const GseLib::DataItems before(1); // decoders append, never remove
        GseLib::DataItems items = before;
        TestSupport::StreamCapture out(std::cout);
        EXPECT_EQ(decode(c.type, row(c.ids), c.packet, c.packet.size(), items), c.result) << c.name;
        ASSERT_EQ(items.size(), c.items.size() + 1) << c.name;
        // Item times are compared with the packet time computed from the full packet.
        const double t = GseLib::CcsdsPacket(c.packet.data(), int(c.packet.size()), 0, &resolver).unixTime();
        for (size_t i = 0; i < c.items.size(); ++i) {
            const GseLib::DataItem& got = items[i + 1];
            const Expected& e = c.items[i];
            EXPECT_EQ(got.offset, e.offset) << c.name << " item " << i;
            EXPECT_EQ(got.count, e.count) << c.name << " item " << i;
            // The value must hold the variant's first alternative, which is read as a double
            // below.
            ASSERT_EQ(got.value.index(), 0u) << c.name;
            EXPECT_DOUBLE_EQ(std::get<double>(got.value), e.value) << c.name << " item " << i;
            EXPECT_NEAR(got.unixTime - t, e.dt, 1e-6) << c.name << " item " << i;
            EXPECT_NEAR(got.relativeTime - t, std::isnan(e.relDt) ? e.dt : e.relDt, 1e-6) << c.name << " item " << i;
        }
        EXPECT_EQ(out.text().empty(), !c.reports) << c.name << out.text();
    }
}

TEST_F(TolvaDecoders, EveryTruncationStaysInsideThePacket)
{
    for (const Case& c : cases()) {
        // Every prefix from 0 bytes up to one short of the whole packet is tried.
        for (size_t s = 0; s < c.packet.size(); ++s) {
            GseLib::DataItems items;
            TestSupport::StreamCapture out(std::cout);
            const bool result = decode(c.type, row(c.ids), c.packet, s, items);
            // The statistic types are still called on each prefix, but their single item has no
            // field to check.
            if (c.type >= 105 && c.type <= 108)
                continue; // one item for the whole packet
            // The record decoders fail below 16 bytes; the others always succeed.
            const bool record = c.type == 103 || (c.type >= 109 && c.type <= 111);
            EXPECT_EQ(result, !record || s >= 16) << c.name << " at " << s;
            // Each item's field must end at or before the prefix length.
            for (const GseLib::DataItem& it : items)
                EXPECT_LE(size_t(it.offset) + size_t(fieldWidth(c.type, c.ids, {it.offset, it.count, 0})), s)
                    << c.name << " at " << s;
        }
    }
}

TEST_F(TolvaDecoders, LaserRunsLeavingThePacketAreReported)
{
    // Data length 28 gives 4 samples; from byte 30 of a 34-byte packet two fit.
    Bytes leu = zeroPacket(749, 34);
    // Samples 6 and 8 at 30 and 32 fit; the third, at 34, is out of bounds. For 108 the mean is 7,
    // so the deviation is sqrt((1+1)/2) = 1, and the line is printed twice.
    put16(leu, 30, 6);
    put16(leu, 32, 8);
    const std::string line = "void decodeLaserEnergySamples(const GseLib::TmDatabaseRow &, const GseLib::TMPacket *, "
                             "GseLib::DataItems &, const GseLib::CurrentValueTable *) LEU:ENERGY 4242 Out of bounds: "
                             "off(34) + len(2) > dataLength(28)\n";
    const struct
    {
        int type;
        size_t items;
        int lines;
    } cases[] = {{104, 2, 1}, {105, 1, 1}, {106, 1, 1}, {108, 1, 2}};
    for (const auto& c : cases) {
        GseLib::DataItems items;
        TestSupport::StreamCapture out(std::cout);
        EXPECT_TRUE(decode(c.type, row({30, 2}), leu, leu.size(), items)) << c.type;
        EXPECT_EQ(items.size(), c.items) << c.type;
        std::string expected;
        for (int i = 0; i < c.lines; ++i)
            expected += line;
        EXPECT_EQ(out.text(), expected) << c.type;
        if (c.type == 108) {
            EXPECT_DOUBLE_EQ(std::get<double>(items[0].value), 1.0);
        }
    }
    // A first position near 2^64 is out of bounds at once, without an overflow.
    GseLib::DataItems items;
    TestSupport::StreamCapture out(std::cout);
    // The offset is printed in full, showing it was compared without wrapping.
    EXPECT_TRUE(decode(104, row({~0ull - 1, 4}), leu, leu.size(), items));
    EXPECT_TRUE(items.empty());
    EXPECT_NE(out.text().find("off(18446744073709551614) + len(4) > dataLength(28)"), std::string::npos);
}

TEST(LaserInterval, StepsTruncateToWholeMicroseconds)
{
    // Each call adds the step to the previous whole offset and then truncates: 12 + 12.5 = 24.5
    // gives 24, while 3 * 12.5 would give 37 rather than 36. Results saturate at the int32
    // maximum, and a NaN step gives 0.
    int32_t a = 0;
    std::vector<int32_t> offsets;
    for (int i = 0; i < 4; ++i)
        offsets.push_back(a = TolvaGse::nextSampleOffsetUs(a, 12.5));
    EXPECT_EQ(offsets, (std::vector<int32_t>{12, 24, 36, 48}));
    EXPECT_EQ(TolvaGse::nextSampleOffsetUs(0, 20.0), 20);
    EXPECT_EQ(TolvaGse::nextSampleOffsetUs(2147483600, 1e9), 2147483647); // saturates
    EXPECT_EQ(TolvaGse::nextSampleOffsetUs(5, std::nan("")), 0);
}

namespace {

// Rows of the hub that owns the decoders: the 2.5 V reference read by the ADC
// decoder (channel 5 of a CTL_HK packet) under `referenceKey`, and a reading
// at byte 30 of an MMC packet calibrated against it.
struct VRefHub
{
    // Uses the interpretation made current by the fixture's SetUp, so it must be built inside a
    // test of that fixture.
    explicit VRefHub(const std::string& referenceKey, uint32_t referenceId)
        : hub(*GseLib::DataInterpretation::current()), referenceId(referenceId)
    {
        hub.addDecoder(new TolvaGse::CtlHkAdcValuesDecoder);
        hub.addDecoder(new TolvaGse::MmcVRefCalibratedDecoder);
        // Row for the reference: channel 5 of a type 100 table. The row for the reading is id
        // 1017, type 112 at byte 30.
        addRow(referenceId, referenceKey, 758, 100, {5, 2, 0, 0});
        addRow(1017, "MMC:V_CAL", 753, 112, {30, 2, 0, 0});
    }

    // The subsystem is the key up to ':' and the name is the rest. A key without ':' gets the
    // whole key for both, since npos + 1 wraps to 0.
    void addRow(uint32_t id, const std::string& key, uint32_t apid, uint32_t type, std::vector<unsigned long long> ids)
    {
        GseLib::TmDatabaseRow r;
        r.dataId = id;
        r.key = key;
        r.subSystem = key.substr(0, key.find(':'));
        r.name = key.substr(key.find(':') + 1);
        r.packetType = apid;
        r.decodeType = type;
        r.decodeIds = std::move(ids);
        hub.db()->addRow(r);
    }

    // The calibrated reading of a raw 1000, with the reference raw value `reference` held (or none).
    double calibrated(const uint32_t* reference, bool withTable)
    {
        GseLib::CurrentValueTable table(hub);
        EXPECT_TRUE(table.track(int(referenceId)));
        if (reference) {
            Bytes hk = zeroPacket(758, 120);
            hk[13] = 5;
            put16(hk, 14, *reference);
            table.update(std::make_shared<GseLib::CcsdsPacket>(hk.data(), int(hk.size()), 0, &resolver));
        }
        Bytes mmc = zeroPacket(753, 40);
        put16(mmc, 30, 1000);
        const GseLib::CcsdsPacket p(mmc.data(), int(mmc.size()), 0, &resolver);
        GseLib::DataItems items;
        EXPECT_TRUE(hub.decodePacket(1017, &p, items, false, withTable ? &table : nullptr));
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? std::nan("") : items[0].toDouble();
    }

    GseLib::DataInterpretation& hub;
    uint32_t referenceId;
    TolvaGse::TolvaTimeResolver resolver;
};

} // namespace

TEST_F(TolvaDecoders, VRefReadingIsCalibratedAgainstTheHeldReference)
{
    VRefHub h("MMC.HK:V_2P50_VREF", 3002);
    // 1000 x 2.5 / 2000 = 1.25 and 1000 x 2.5 / 500 = 5. A zero reference, a missing table or a
    // reference not yet held each leave the raw 1000.
    const struct
    {
        const char* name;
        bool held;
        uint32_t reference;
        bool withTable;
        double expected; // raw 1000 x 2.5 / reference, or raw when there is none to use
    } cases[] = {
        {"reference 2000", true, 2000, true, 1.25},
        {"reference 500", true, 500, true, 5.0},
        {"reference 0", true, 0, true, 1000.0},
        {"no table", true, 2000, false, 1000.0},
        {"reference not yet received", false, 0, true, 1000.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(h.calibrated(c.held ? &c.reference : nullptr, c.withTable), c.expected) << c.name;
}

TEST_F(TolvaDecoders, VRefWithoutReferenceRowStaysRaw)
{
    // The database lacks the reference key: the tracked item with id 0 is not it.
    VRefHub h("OTHER:ZERO", 0);
    const uint32_t reference = 2000;
    EXPECT_DOUBLE_EQ(h.calibrated(&reference, true), 1000.0);
}
