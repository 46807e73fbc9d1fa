// SPDX-License-Identifier: BSD-3-Clause
// The pressure and SEB decoders: micro-Pirani records (raw, mean, highest,
// lowest) with their times and overrun line, the gauge pressure from its
// sensor voltages, SEB ADC channels, RF frequency, and the two decoders that
// pair other rows' science values; every truncation of their packets.
#include "koralib/koradefinitions.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/packets/tompacket.h"
#include "support/logcapture.h"
#include "support/streamcapture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

using namespace KorGse::KorDataInterpretationImpl;

namespace {

// Byte 0 of every packet that packet() builds, and the packetType of every row that makeRow()
// builds. A row with another value is not paired (see the last pairing case).
constexpr int PACKET_TYPE = 22;

// Every test below that decodes first asserts defs->generated, so a failed definitions load stops
// it before any decoder runs.
class KorSeb : public KoraTest::SuiteTest
{};

// A packet whose byte vector ends where its data ends, so a read past N is a
// read past the allocation.
GseLib::TMPacketPtr packet(const std::vector<uint8_t>& data, size_t keep = SIZE_MAX)
{
    // keep clips the copied data, so packet(d, n) holds the first n bytes of d and a length field
    // of n. The default copies all of d.
    const size_t n = std::min(keep, data.size());
    // Eight bytes precede the data: byte 0 carries the packet type and bytes 2–3 the data length,
    // big-endian. For example, n = 300 gives 0x01 then 0x2C.
    auto bytes = std::make_shared<GseLib::ByteVector>(8 + n);
    (*bytes)[0] = PACKET_TYPE;
    (*bytes)[2] = uint8_t(n >> 8);
    (*bytes)[3] = uint8_t(n);
    std::copy(data.begin(), data.begin() + std::ptrdiff_t(n), bytes->begin() + 8);
    return std::make_shared<GseLib::TomPacket>(bytes, 3, nullptr);
}

// decodeIds are the row's four parameters. The field decoders get offset, length, mask and shift;
// the decoders that pair other rows get two row ids.
DbRow makeRow(uint32_t id, unsigned decodeType, std::vector<unsigned long long> ids)
{
    DbRow row;
    // The key appears in the overrun lines, e.g. "SEB:ROW500 500 Out of bounds: ...". Tests that
    // compare printed text rely on this format.
    row.key = "SEB:ROW" + std::to_string(id);
    row.dataId = id;
    row.packetType = PACKET_TYPE;
    row.decodeType = decodeType;
    row.decodeIds = std::move(ids);
    return row;
}

// Writes v's low 16 bits, high byte first: v = 0x1234 gives d[at] = 0x12 and d[at+1] = 0x34. There
// is no bounds check, so at + 1 must lie inside d.
void putBe16(std::vector<uint8_t>& d, size_t at, unsigned v)
{
    d[at] = uint8_t(v >> 8);
    d[at + 1] = uint8_t(v);
}

void putBe32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    // The high half goes first, so the four bytes read as one big-endian 32-bit word.
    putBe16(d, at, v >> 16);
    putBe16(d, at + 2, v & 0xFFFF);
}

// IEEE-754 single patterns, written out rather than taken from the compiler.
constexpr uint32_t ONE = 0x3F800000, TWO = 0x40000000, THREE = 0x40400000, FIVE = 0x40A00000, QNAN = 0x7FC00000;

// True only when value is a whole number within 32 bits whose bits form a single-precision NaN:
// all exponent bits set and a nonzero mantissa. The summary decoders hand such bit patterns back
// as plain numbers, so QNAN arrives as 2143289344.0.
bool isNanPattern(double value)
{
    // A double that is not such an integer fails the round trip checked on the next line.
    const uint32_t bits = uint32_t(value);
    return double(bits) == value && (bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0;
}

// Expected value and unix time of one item. For the micro-Pirani records the value is the single's
// bit pattern taken as a number, e.g. ONE is 1065353216.
struct Expect
{
    double value;
    double time;
};

// One micro-Pirani scenario, run through the raw decoder and all three summary decoders on the
// same packet.
struct PiraniCase
{
    const char* name;
    // Written big-endian at byte 0 as the announced record count. The decoders read fewer records
    // when the data ends first.
    unsigned n;
    // Step of record j, written at byte 4 + 12j. Record times add the steps up in units of 1e-4,
    // so steps 100, 200, 300 give 0.01, 0.03 and 0.06.
    std::vector<unsigned> steps;
    // The 32-bit value of record j, written at fieldOffset + 12j.
    std::vector<uint32_t> fields;
    uint64_t fieldOffset;    // DECODE_ID1
    size_t dataLength;       // N
    std::vector<Expect> raw; // 220, one per record read
    Expect mean;             // 221 (value < 0: a NaN pattern)
    Expect high;             // 222
    Expect low;              // 223
    std::string overrun;     // the off/len/dataLength part of the line, empty for none
};

std::vector<uint8_t> piraniData(const PiraniCase& c)
{
    // Sized to hold every step and field even when dataLength is shorter, so the writes stay
    // inside d before the resize cuts it to N. For example, three steps give max(40, 56) = 56,
    // later cut to 40.
    std::vector<uint8_t> d(std::max<size_t>(c.dataLength, 4 + 12 * c.steps.size() + 16), 0);
    putBe16(d, 0, c.n);
    for (size_t j = 0; j < c.steps.size(); ++j) {
        putBe16(d, 4 + 12 * j, c.steps[j]);
        // With fieldOffset 6 the field sits two bytes after its record's step; with 18 it lands in
        // the next record's bytes.
        putBe32(d, c.fieldOffset + 12 * j, c.fields[j]);
    }
    d.resize(c.dataLength);
    return d;
}

// The mean works on the singles' values: (1 + 3 + 2) / 3 gives TWO. Highest and lowest take the
// time of the record they came from, and ties keep the earlier record. A NaN never displaces a
// held value, but if read first it is never displaced either. In every case the mean's time is
// half the last read record's time, e.g. 0.06 / 2 = 0.03.
const std::vector<PiraniCase> PIRANI_CASES = {
    {"three records of five announced",
     5,
     {100, 200, 300},
     {ONE, THREE, TWO},
     6,
     40,
     {{ONE, 0.01}, {THREE, 0.03}, {TWO, 0.06}},
     {TWO, 0.03},
     {THREE, 0.03},
     {ONE, 0.01},
     ""},
    {"highest in record zero",
     2,
     {7, 5},
     {FIVE, ONE},
     6,
     28,
     {{FIVE, 0.0007}, {ONE, 0.0012}},
     {THREE, 0.0006},
     {FIVE, 0.0007},
     {ONE, 0.0012},
     ""},
    {"equal singles keep record zero",
     2,
     {10, 20},
     {TWO, TWO},
     6,
     28,
     {{TWO, 0.001}, {TWO, 0.003}},
     {TWO, 0.0015},
     {TWO, 0.001},
     {TWO, 0.001},
     ""},
    {"no record", 0, {10}, {ONE}, 6, 40, {}, {-1, 0.0}, {0.0, 0.0}, {0.0, 0.0}, ""},
    {"shorter than the count field", 3, {}, {}, 6, 3, {}, {-1, 0.0}, {0.0, 0.0}, {0.0, 0.0}, ""},
    {"NaN never replaces",
     3,
     {1, 1, 1},
     {ONE, QNAN, FIVE},
     6,
     40,
     {{ONE, 0.0001}, {QNAN, 0.0002}, {FIVE, 0.0003}},
     {-1, 0.00015},
     {FIVE, 0.0003},
     {ONE, 0.0001},
     ""},
    {"NaN first stays",
     2,
     {1, 1},
     {QNAN, FIVE},
     6,
     28,
     {{QNAN, 0.0001}, {FIVE, 0.0002}},
     {-1, 0.0001},
     {QNAN, 0.0001},
     {QNAN, 0.0001},
     ""},
    // The field lies in the next record's bytes; the third's ends past N.
    {"overrun on the third record",
     3,
     {100, 200, 300},
     {ONE, THREE, TWO},
     18,
     40,
     {{ONE, 0.01}, {THREE, 0.03}},
     {0x3FAAAAAB, 0.015},
     {THREE, 0.03},
     {ONE, 0.01},
     "off(42) + len(4) > dataLength(40)"},
};

// Turns a decoder's SIGNATURE into a std::string, so expected output lines can be built by
// concatenation.
template <typename D>
std::string signatureOf()
{
    return D::SIGNATURE;
}

TEST_F(KorSeb, PiraniRecordsRawMeanHighestLowest)
{
    ASSERT_TRUE(defs->generated);
    const MicroPiraniPressureDecoder raw;
    const MicroPiraniPressureAvgDecoder mean;
    const MicroPiraniPressureHiDecoder high;
    const MicroPiraniPressureLoDecoder low;
    for (const PiraniCase& c : PIRANI_CASES) {
        SCOPED_TRACE(c.name);
        // Field at fieldOffset in each record, 4 bytes, full 32-bit mask, no shift.
        const DbRow row = makeRow(500, 220, {c.fieldOffset, 4, 0xFFFFFFFF, 0});
        const auto p = packet(piraniData(c));
        // One existing item shows that the decoders append after it; raw items therefore start at
        // index 1.
        GseLib::DataItems items(1); // decoders append, never clear
        {
            TestSupport::StreamCapture out(std::cout);
            // An overrun shows only on stdout. decode still returns true and keeps the records
            // read before it.
            EXPECT_TRUE(raw.decode(row, p.get(), items, nullptr));
            const std::string expectedLine =
                c.overrun.empty()
                    ? std::string()
                    : signatureOf<MicroPiraniPressureDecoder>() + " SEB:ROW500 500 Out of bounds: " + c.overrun + "\n";
            EXPECT_EQ(out.text(), expectedLine);
        }
        // Only records whose 12 bytes lie wholly within N yield items. Length 40 holds (40 − 4) /
        // 12 = 3 records even though 5 are announced.
        ASSERT_EQ(items.size(), 1 + c.raw.size());
        for (size_t j = 0; j < c.raw.size(); ++j) {
            // Exact comparison, since the values are integer bit patterns.
            EXPECT_EQ(std::get<double>(items[1 + j].value), c.raw[j].value) << j;
            EXPECT_NEAR(items[1 + j].unixTime, c.raw[j].time, 1e-12) << j;
            // Offsets count from the packet start, including the 8 bytes that packet() puts before
            // the data. fieldOffset 6 gives 14, 26 and 38.
            EXPECT_EQ(items[1 + j].offset, int(c.fieldOffset + 12 * j + 8)) << j;
            EXPECT_EQ(items[1 + j].count, 4);
        }

        // Each summary decoder rereads the records itself. It prints the overrun line whenever the
        // raw decoder does, and yields exactly one item with no offset or count.
        const auto summary = [&](const GseLib::Decoder& d, const Expect& e, const char* which) {
            GseLib::DataItems one;
            TestSupport::StreamCapture out(std::cout);
            EXPECT_TRUE(d.decode(row, p.get(), one, nullptr)) << which;
            EXPECT_EQ(out.text().empty(), c.overrun.empty()) << which;
            ASSERT_EQ(one.size(), 1u) << which;
            const double v = std::get<double>(one[0].value);
            // A negative e.value marks an expected NaN pattern; any NaN payload passes.
            if (e.value < 0)
                EXPECT_TRUE(isNanPattern(v)) << which << " " << v;
            else
                EXPECT_EQ(v, e.value) << which;
            EXPECT_NEAR(one[0].unixTime, e.time, 1e-12) << which;
            EXPECT_NEAR(one[0].relativeTime, e.time, 1e-12) << which;
            EXPECT_EQ(one[0].offset, -1);
            EXPECT_EQ(one[0].count, -1);
        };
        summary(mean, c.mean, "mean");
        summary(high, c.high, "highest");
        summary(low, c.low, "lowest");
    }
}

// Row parameters as the definitions may hold them: lengths of 2^32 and more
// never fit (whatever their low 32 bits), offsets near 2^64 do not wrap, and
// the shift's sign picks its direction.
TEST_F(KorSeb, PiraniRowParametersAtTheirExtremes)
{
    ASSERT_TRUE(defs->generated);
    const auto p = packet(piraniData(PIRANI_CASES[0]));
    const MicroPiraniPressureDecoder raw;
    const MicroPiraniPressureHiDecoder high;
    const MicroPiraniAlgorithmDecoder algorithm;
    struct Case
    {
        const char* name;
        std::vector<unsigned long long> ids;
        std::vector<double> values;
        std::string line;
    };
    // Parameters are offset, length, mask, shift. In the first case the length's low 32 bits are
    // 4, which would fit, yet the full length is reported. In the second, offset + 4 wraps past
    // 2^64 to 2 and is still out of bounds. The shift 0xFFFFFFFC, read as a signed 32-bit value,
    // is −4: a left shift by 4.
    const std::vector<Case> cases = {
        {"length above 32 bits", {6, (1ull << 32) + 4, 0xFFFFFFFF, 0}, {}, "off(6) + len(4294967300) > dataLength(40)"},
        {"offset near 2^64", {~0ull - 1, 4, 0xFFFFFFFF, 0}, {}, "off(18446744073709551614) + len(4) > dataLength(40)"},
        {"shift right", {6, 4, 0xFFFFFFFF, 16}, {ONE >> 16, THREE >> 16, TWO >> 16}, ""},
        {"negative shift is a left shift",
         {6, 4, 0xFFFFFFFF, 0xFFFFFFFC},
         {double(uint64_t(ONE) << 4), double(uint64_t(THREE) << 4), double(uint64_t(TWO) << 4)},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DbRow row = makeRow(509, 220, c.ids);
        GseLib::DataItems items;
        TestSupport::StreamCapture out(std::cout);
        EXPECT_TRUE(raw.decode(row, p.get(), items, nullptr));
        // The out-of-bounds cases produce no item at all, because the first record's field already
        // fails.
        ASSERT_EQ(items.size(), c.values.size());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(std::get<double>(items[i].value), c.values[i]) << i;
        EXPECT_EQ(out.text(), c.line.empty() ? std::string()
                                             : signatureOf<MicroPiraniPressureDecoder>() +
                                                   " SEB:ROW509 509 Out of bounds: " + c.line + "\n");
    }
    GseLib::DataItems items;
    // With the oversized length no record is read, and the highest decoder falls back to a single
    // 0.0 item.
    EXPECT_TRUE(high.decode(makeRow(509, 222, cases[0].ids), p.get(), items, nullptr));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<double>(items[0].value), 0.0);
    items.clear();
    std::vector<uint8_t> d(200, 1);
    // The same kind of oversized length for the algorithm decoder's field yields nothing, even
    // with 200 bytes of data.
    EXPECT_TRUE(algorithm.decode(makeRow(510, 225, {7, (1ull << 32) + 2, 0xFFFF, 0}), packet(d).get(), items, nullptr));
    EXPECT_TRUE(items.empty());
}

// The gauge's quadratic laws R = R0 + a T + b T^2 solved the textbook way;
// the decoder's constants must agree with them.
double temperatureOf(double r, double r0, double a, double b)
{
    // Positive root of b T^2 + a T + (r0 − r) = 0: the temperature at which the law gives
    // resistance r.
    return (-a + std::sqrt(a * a + 4.0 * b * (r - r0))) / (2.0 * b);
}

double expectedPressure(unsigned uRef, unsigned u)
{
    // Reference channel: uRef is scaled to a voltage, turned into a resistance by 7500 v / (2.7001
    // − v), then into a temperature by the first law. Its b is passed halved, 0.05841.
    const double vRef = uRef * 7.629e-05 / 8.071 + 0.95;
    const double tRef = temperatureOf(7500.0 * vRef / (2.7001 - vRef), 1376.35, 3.76966, 0.11682 / 2);
    // The sensor voltage adds onto vRef, so a sensor reading of zero gives v = vRef.
    const double v = u * 7.629e-05 / 8.041 + vRef;
    const double r = 7500.0 * v / (2.7001 - v);
    const double t = temperatureOf(r, 1364.47, 4.52503, 0.1157 / 2);
    const double dT = t - tRef;
    const double radiated = (std::pow(t, 4.0) - std::pow(tRef, 4.0)) * 4.52350332e-15;
    // V²/R of the sensor, minus a term linear in the temperature difference and a radiated term in
    // T⁴, divided by a term in dT and tRef^-0.5, then scaled by 1000.
    return (v * v / r - (dT * 7.46e-07 + radiated)) / (std::pow(tRef, -0.5) * 0.004616294391145 * dT) * 1000.0;
}

TEST_F(KorSeb, PiraniConstantsInvertTheirQuadraticLaws)
{
    // The squares of the linear coefficients, the a*a inside each discriminant, checked against
    // their ten-digit decimal forms.
    EXPECT_NEAR(3.76966 * 3.76966, 14.2103365156, 1e-9);
    EXPECT_NEAR(4.52503 * 4.52503, 20.4758965009, 1e-9);
    // Round trip: building R from t with each law and solving back must return t within 1e-9 at 0,
    // 25 and 60.
    for (const double t : {0.0, 25.0, 60.0}) {
        const double rRef = 1376.35 + 3.76966 * t + 0.05841 * t * t;
        EXPECT_NEAR(temperatureOf(rRef, 1376.35, 3.76966, 0.05841), t, 1e-9);
        const double r = 1364.47 + 4.52503 * t + 0.05785 * t * t;
        EXPECT_NEAR(temperatureOf(r, 1364.47, 4.52503, 0.05785), t, 1e-9);
    }
}

TEST_F(KorSeb, PiraniAlgorithmWalksUpToHundredSensorFields)
{
    ASSERT_TRUE(defs->generated);
    const MicroPiraniAlgorithmDecoder decoder;
    // First sensor field at 7, 2 bytes, 16-bit mask, no shift.
    const DbRow row = makeRow(501, 225, {7, 2, 0xFFFF, 0});
    const unsigned uRef = 20000;
    // Fields at 7, 15, ..., 111 (fourteen 8 apart), then 4 apart: 119, 123, ...
    std::vector<size_t> positions;
    // k counts fields. o starts at 7, steps by 8 through the fourteenth step and by 4 after, so
    // positions[99] = 119 + 85·4 = 459.
    for (size_t o = 7, k = 0; k < 100; ++k, o += k <= 14 ? 8 : 4)
        positions.push_back(o);
    ASSERT_EQ(positions[13], 111u);
    ASSERT_EQ(positions[14], 119u);
    ASSERT_EQ(positions[15], 123u);
    struct Case
    {
        size_t n;
        size_t items;
    };
    // n = 461 holds all 100 fields, while 460 loses the one at 459–460. n = 130 keeps the fourteen
    // 8-apart fields plus 119, 123 and 127. n = 83 keeps the ten fields from 7 to 79; n = 82 keeps
    // none, since the reference word at 81–82 is then incomplete.
    for (const Case c :
         {Case{600, 100}, Case{461, 100}, Case{460, 99}, Case{130, 17}, Case{8, 0}, Case{83, 10}, Case{82, 0}}) {
        SCOPED_TRACE(c.n);
        // Built at 600 bytes so every field and the reference can be written, then cut to n.
        std::vector<uint8_t> d(std::max<size_t>(c.n, 600), 0);
        std::vector<unsigned> us;
        for (size_t k = 0; k < positions.size(); ++k) {
            us.push_back(unsigned(500 + 97 * k));
            // Two bytes per field, low byte first, unlike the big-endian helpers above. 500 + 97k
            // stays below 2^16 up to k = 99.
            d[positions[k]] = uint8_t(us.back()); // u is little-endian
            d[positions[k] + 1] = uint8_t(us.back() >> 8);
        }
        d[81] = uint8_t(uRef);
        d[82] = uint8_t(uRef >> 8);
        d.resize(c.n);
        GseLib::DataItems items;
        TestSupport::StreamCapture out(std::cout);
        EXPECT_TRUE(decoder.decode(row, packet(d).get(), items, nullptr));
        // Running out of data ends the walk without printing anything.
        EXPECT_EQ(out.text(), ""); // it stops silently
        ASSERT_EQ(items.size(), c.items);
        for (size_t k = 0; k < items.size(); ++k) {
            const double want = expectedPressure(uRef, us[k]);
            const double got = std::get<double>(items[k].value);
            EXPECT_NEAR(got, want, 1e-8 * std::max(1.0, std::fabs(want))) << k;
            // Items are spaced 0.01 apart starting from zero, so the hundredth item has time 0.99.
            EXPECT_NEAR(items[k].unixTime, 0.01 * double(k), 1e-12) << k;
            EXPECT_EQ(items[k].offset, -1);
            EXPECT_EQ(items[k].count, -1);
        }
        if (c.items == 100) {
            EXPECT_NEAR(items.back().unixTime, 0.99, 1e-12);
        }
    }
}

TEST_F(KorSeb, SebAdcChannelsAndTheirTimes)
{
    ASSERT_TRUE(defs->generated);
    const SebAdcValueDecoder decoder;
    // The 0xEE filler keeps the bytes the layout leaves unset nonzero. Byte 200 holds the period
    // in milliseconds.
    std::vector<uint8_t> d(201, 0xEE);
    d[200] = 10; // 10 ms between records
    for (unsigned k = 0; k < 31; ++k) {
        // 31 three-byte records from byte 6: a channel byte, then a big-endian 16-bit value 0x1000
        // + k. Records 0 and 30 both carry channel 0x42; the others carry their index.
        d[6 + 3 * k] = k == 0 || k == 30 ? 0x42 : uint8_t(k);
        putBe16(d, 7 + 3 * k, 0x1000 + k);
    }
    struct Case
    {
        uint64_t id;
        size_t n;
        std::vector<Expect> items;
        std::vector<int> offsets;
    };
    // Times count back from the end: record k gets (k − 31) times the period, so k = 0 gives
    // −0.31, k = 5 gives −0.26 and k = 30 gives −0.01. Offsets are the value's byte plus 8, so
    // record 0's value at 7 gives 15.
    const std::vector<Case> cases = {
        {0x42, 201, {{0x1000, -0.31}, {0x101E, -0.01}}, {15, 105}},
        {5, 201, {{0x1005, -0.26}}, {30}},
        {0x42 + 0x100, 201, {}, {}}, // above a byte: matches nothing
        {0x42, 200, {}, {}},         // the period byte lies past N
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The first parameter selects the channel; the rest read the 2-byte value.
        const DbRow row = makeRow(502, 224, {c.id, 2, 0xFFFF, 0});
        GseLib::DataItems items;
        EXPECT_TRUE(decoder.decode(row, packet(d, c.n).get(), items, nullptr));
        ASSERT_EQ(items.size(), c.items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(std::get<double>(items[i].value), c.items[i].value);
            EXPECT_NEAR(items[i].unixTime, c.items[i].time, 1e-12);
            EXPECT_EQ(items[i].offset, c.offsets[i]);
            EXPECT_EQ(items[i].count, 2);
        }
    }
}

TEST_F(KorSeb, SebRfFrequencyFromTwoRowsFields)
{
    ASSERT_TRUE(defs->generated);
    GseLib::TelemetryDatabase* db = GseLib::DataInterpretation::current()->db();
    // The decoder takes these rows' ids as its first two parameters and decodes each against the
    // same packet.
    db->addRow(makeRow(610, 2, {4, 2, 0xFFFF, 0}));                // a, big-endian at D[4..5]
    db->addRow(makeRow(611, 2, {8, 4, 0xFFFFFF, 0}));              // b, masked
    db->addRow(makeRow(612, 2, {30, 2, 0xFFFF, 0}));               // past N
    db->addRow(makeRow(613, 2, {4, (1ull << 32) + 2, 0xFFFF, 0})); // reads 2 bytes, but never fits
    const SebRfFreqDecoder decoder;
    struct Case
    {
        const char* name;
        unsigned a;
        uint32_t b;
        uint64_t rowA, rowB;
        std::vector<double> values;
    };
    // The values fit 5000 · b / a: 5000 · 2000 / 1000 = 10000. With b masked to its low 24 bits,
    // 3, the result is 5000 · 3 / 4 = 3750. A zero a, or either field failing, yields no item.
    const std::vector<Case> cases = {
        {"a 1000 b 2000", 1000, 2000, 610, 611, {10000.0}},
        {"mask applies", 4, 0x7F000003, 610, 611, {3750.0}},
        {"a zero", 0, 2000, 610, 611, {}},
        {"a past the data", 1000, 2000, 612, 611, {}},
        {"b past the data", 1000, 2000, 610, 612, {}},
        {"a longer than 32 bits", 1000, 2000, 613, 611, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 12 bytes: a at 4–5 and b at 8–11, big-endian. Row 612's offset 30 lies past both.
        std::vector<uint8_t> d(12, 0);
        putBe16(d, 4, c.a);
        putBe32(d, 8, c.b);
        GseLib::DataItems items;
        EXPECT_TRUE(decoder.decode(makeRow(503, 226, {c.rowA, c.rowB, 0, 0}), packet(d).get(), items, nullptr));
        ASSERT_EQ(items.size(), c.values.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(std::get<double>(items[i].value), c.values[i]);
            EXPECT_EQ(items[i].offset, -1);
        }
    }
    GseLib::DataItems items;
    const auto p = packet(std::vector<uint8_t>(12, 1));
    // A row id that is not in the database throws std::out_of_range out of decode rather than
    // returning false.
    EXPECT_THROW(decoder.decode(makeRow(503, 226, {610, 999999, 0, 0}), p.get(), items, nullptr), std::out_of_range);
}

// Appends, for its row, the items a test put in LISTS.
std::map<uint32_t, GseLib::DataItems> LISTS;
// Rows 620–622 use this type, so the pairing decoders receive exactly the items a test placed in
// LISTS.
constexpr unsigned LIST_TYPE = 421;

struct ListDecoder : GseLib::Decoder
{
    int type() const override { return LIST_TYPE; }
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket*, GseLib::DataItems& items,
                const GseLib::CurrentValueTable*) const override
    {
        // operator[] inserts an empty list for an id that has none, so such a row decodes to
        // nothing and reports failure.
        const auto& list = LISTS[row.dataId];
        items.insert(items.end(), list.begin(), list.end());
        // Success only when something was appended, the same rule the pairing decoders are checked
        // against.
        return !list.empty();
    }
};

// relativeTime is unixTime + 1000, and offset and count are 20 and 2. This shows which fields the
// pairing decoders carry over (both times) and which they reset to −1.
GseLib::DataItem listItem(std::variant<double, long long, unsigned long long, std::string> v, double t)
{
    GseLib::DataItem item;
    item.value = std::move(v);
    item.unixTime = t;
    item.relativeTime = t + 1000.0;
    item.offset = 20;
    item.count = 2;
    return item;
}

TEST_F(KorSeb, PairingOfTwoRowsByListLengths)
{
    ASSERT_TRUE(defs->generated);
    GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    hub->addDecoder(new ListDecoder);
    hub->db()->addRow(makeRow(620, LIST_TYPE, {}));
    hub->db()->addRow(makeRow(621, LIST_TYPE, {}));
    DbRow otherType = makeRow(622, LIST_TYPE, {});
    otherType.packetType = PACKET_TYPE + 1;
    hub->db()->addRow(otherType);
    // Row 622 differs only in packet type and has a nonempty list. The empty result in the last
    // case therefore comes from the type mismatch.
    LISTS[622] = {listItem(1.0, 0)};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        GseLib::DataItems a, b;
        uint64_t rowB;
        std::vector<Expect> resistance; // value, unix time
        std::vector<Expect> pressure;
    };
    // Resistance is a / b and pressure is a · 293 / (273.15 + b). Equal lengths pair by index and
    // keep a's times. Otherwise each item of the longer list pairs with the shorter list's first
    // item and takes the longer list's time, e.g. 4/2, 8/2, 2/2. Only resistance skips a zero b,
    // and a NaN b passes through. Text reads as its leading number, with "x" as zero. At b = 19.85
    // the denominator is 293, leaving a unchanged.
    const std::vector<Case> cases = {
        {"equal lengths",
         {listItem(6.0, 1), listItem(8.0, 2)},
         {listItem(2.0, 5), listItem(4.0, 6)},
         621,
         {{3.0, 1}, {2.0, 2}},
         {{6.0 * 293.0 / 275.15, 1}, {8.0 * 293.0 / 277.15, 2}}},
        {"more of a",
         {listItem(3.0, 1), listItem(6.0, 2), listItem(9.0, 3)},
         {listItem(3.0, 7)},
         621,
         {{1.0, 1}, {2.0, 2}, {3.0, 3}},
         {{3.0 * 293.0 / 276.15, 1}, {6.0 * 293.0 / 276.15, 2}, {9.0 * 293.0 / 276.15, 3}}},
        {"more of b",
         {listItem(12.0, 1)},
         {listItem(2.0, 4), listItem(3.0, 5), listItem(4.0, 6)},
         621,
         {{6.0, 4}, {4.0, 5}, {3.0, 6}},
         {{12.0 * 293.0 / 275.15, 4}, {12.0 * 293.0 / 276.15, 5}, {12.0 * 293.0 / 277.15, 6}}},
        {"a longer than b by one",
         {listItem(4.0, 1), listItem(8.0, 2), listItem(2.0, 3)},
         {listItem(2.0, 7), listItem(1.0, 8)},
         621,
         {{2.0, 1}, {4.0, 2}, {1.0, 3}},
         {{4.0 * 293.0 / 275.15, 1}, {8.0 * 293.0 / 275.15, 2}, {2.0 * 293.0 / 275.15, 3}}},
        {"zero b skipped, NaN b kept",
         {listItem(5.0, 1), listItem(5.0, 2)},
         {listItem(0.0, 5), listItem(nan, 6)},
         621,
         {{nan, 2}},
         {{5.0 * 293.0 / 273.15, 1}, {nan, 2}}},
        {"integers and text",
         {listItem(7LL, 1), listItem(std::string("4.5 mbar"), 2)},
         {listItem(2ULL, 5), listItem(std::string("x"), 6)},
         621,
         {{3.5, 1}},
         {{7.0 * 293.0 / 275.15, 1}, {4.5 * 293.0 / 273.15, 2}}},
        {"every pair skipped", {listItem(5.0, 1)}, {listItem(0.0, 5)}, 621, {}, {{5.0 * 293.0 / 273.15, 1}}},
        {"19.85 C leaves a", {listItem(1e-6, 1)}, {listItem(19.85, 5)}, 621, {{1e-6 / 19.85, 1}}, {{1e-6, 1}}},
        {"a empty", {}, {listItem(1.0, 5)}, 621, {}, {}},
        {"b empty", {listItem(1.0, 1)}, {}, 621, {}, {}},
        {"b of another packet type", {listItem(1.0, 1)}, {listItem(1.0, 5)}, 622, {}, {}},
    };
    const SebFilamentResistance resistance;
    const NormalizedRfPressure pressure;
    const auto p = packet(std::vector<uint8_t>(4, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LISTS[620] = c.a;
        LISTS[621] = c.b;
        // Parameters: the row id for a, then the row id for b.
        const DbRow row = makeRow(504, 236, {620, c.rowB, 0, 0});
        const auto check = [&](const GseLib::Decoder& d, const std::vector<Expect>& want, const char* which) {
            // Two items are already present, so a decoder that appends nothing must still return
            // false.
            GseLib::DataItems items(2); // earlier items stay and do not count as success
            EXPECT_EQ(d.decode(row, p.get(), items, nullptr), !want.empty()) << which;
            ASSERT_EQ(items.size(), 2 + want.size()) << which;
            for (size_t i = 0; i < want.size(); ++i) {
                const GseLib::DataItem& it = items[2 + i];
                const double v = std::get<double>(it.value);
                if (std::isnan(want[i].value))
                    EXPECT_TRUE(std::isnan(v)) << which << i;
                else
                    EXPECT_DOUBLE_EQ(v, want[i].value) << which << i;
                // Times are copied exactly, not recomputed.
                EXPECT_EQ(it.unixTime, want[i].time) << which << i;
                EXPECT_EQ(it.relativeTime, want[i].time + 1000.0) << which << i;
                EXPECT_EQ(it.offset, -1);
                EXPECT_EQ(it.count, -1);
            }
        };
        check(resistance, c.resistance, "resistance");
        check(pressure, c.pressure, "pressure");
    }
    GseLib::DataItems items;
    // An unknown b row id throws, as in the RF test.
    EXPECT_THROW(resistance.decode(makeRow(504, 236, {620, 999998, 0, 0}), p.get(), items, nullptr), std::out_of_range);
}

TEST_F(KorSeb, RowsNamingThemselvesOrEachOtherEndAtTheNestingBound)
{
    ASSERT_TRUE(defs->generated);
    GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    // Row 630 names itself twice; rows 631 and 632 name each other, under decode types 241 and
    // 236.
    hub->db()->addRow(makeRow(630, 236, {630, 630, 0, 0})); // itself
    hub->db()->addRow(makeRow(631, 241, {632, 632, 0, 0})); // each other
    hub->db()->addRow(makeRow(632, 236, {631, 631, 0, 0}));
    const auto p = packet(std::vector<uint8_t>(4, 0));
    for (const uint32_t id : {630u, 631u, 632u}) {
        SCOPED_TRACE(id);
        TestSupport::LogCapture log;
        GseLib::DataItems items;
        // Both loops reach the depth bound. The whole decode then fails with no items and a
        // warning, instead of recursing without end.
        EXPECT_FALSE(hub->decodePacket(int(id), p.get(), items, true, nullptr));
        EXPECT_TRUE(items.empty());
        EXPECT_TRUE(log.contains("Decode nesting deeper than 16 at ID: ", "decode", WARN));
    }
}

// Every decoder of the family over every truncation of a full packet: never a
// read past the data (the sanitizer build checks), never more than fits.
TEST_F(KorSeb, EveryTruncationStaysInsideThePacket)
{
    ASSERT_TRUE(defs->generated);
    GseLib::TelemetryDatabase* db = GseLib::DataInterpretation::current()->db();
    // Fields for the RF decoder: a at 190–191 and b at 250–253.
    db->addRow(makeRow(640, 2, {190, 2, 0xFFFF, 0}));
    db->addRow(makeRow(641, 2, {250, 4, ~0ull, 0}));
    std::vector<uint8_t> d(520);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = uint8_t(i * 37 + 11);
    putBe16(d, 0, 40);
    d[6 + 3 * 4] = 9;
    d[6 + 3 * 30] = 9;
    const MicroPiraniPressureDecoder raw;
    const MicroPiraniPressureAvgDecoder mean;
    const MicroPiraniPressureHiDecoder high;
    const MicroPiraniPressureLoDecoder low;
    const SebAdcValueDecoder adc;
    const MicroPiraniAlgorithmDecoder algorithm;
    const SebRfFreqDecoder rf;
    const DbRow piraniRow = makeRow(505, 220, {6, 4, 0xFFFFFFFF, 0});
    const DbRow adcRow = makeRow(506, 224, {9, 2, 0xFFFF, 0});
    const DbRow algoRow = makeRow(507, 225, {7, 2, 0xFFFF, 0});
    const DbRow rfRow = makeRow(508, 226, {640, 641, 0, 0});
    // One capture spans every truncation; nothing may be printed for any n.
    TestSupport::StreamCapture out(std::cout);
    for (size_t n = 0; n <= d.size(); ++n) {
        SCOPED_TRACE(n);
        const auto p = packet(d, n);
        GseLib::DataItems items;
        EXPECT_TRUE(raw.decode(piraniRow, p.get(), items, nullptr));
        // Whole 12-byte records only, capped at the 40 announced: n = 483 gives 39, and n = 484
        // gives 40.
        const size_t records = n < 4 ? 0 : std::min<size_t>(40, (n - 4) / 12);
        EXPECT_EQ(items.size(), records);
        for (const GseLib::Decoder* s : std::initializer_list<const GseLib::Decoder*>{&mean, &high, &low}) {
            GseLib::DataItems one;
            EXPECT_TRUE(s->decode(piraniRow, p.get(), one, nullptr));
            EXPECT_EQ(one.size(), 1u);
        }
        items.clear();
        EXPECT_TRUE(adc.decode(adcRow, p.get(), items, nullptr));
        // Both channel-9 records lie below byte 100, yet nothing comes out until the period byte
        // at 200 is present, that is for n ≥ 201.
        EXPECT_EQ(items.size(), n > 200 ? 2u : 0u);
        items.clear();
        EXPECT_TRUE(algorithm.decode(algoRow, p.get(), items, nullptr));
        size_t fields = 0;
        // Same walk as the algorithm test: nothing until the reference word at 81–82 is complete,
        // then every 2-byte field that fits.
        if (n >= 83)
            for (size_t o = 7, k = 0; k < 100 && o + 2 <= n; ++k, o += k <= 14 ? 8 : 4)
                ++fields;
        EXPECT_EQ(items.size(), fields);
        items.clear();
        EXPECT_TRUE(rf.decode(rfRow, p.get(), items, nullptr));
        // At most one item, and none until b at 250–253 fits.
        EXPECT_LE(items.size(), n >= 254 ? 1u : 0u);
    }
    // The raw decoder's walk never overruns with this layout; nothing else prints.
    EXPECT_EQ(out.text(), "");
}

} // namespace
