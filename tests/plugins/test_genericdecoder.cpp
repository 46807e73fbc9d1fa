// SPDX-License-Identifier: BSD-3-Clause
// The generic decoders, called directly as the decode road calls them, and
// their maker as the library's first static plugin.
#include "plugins/genericdecoder/genericdecodermaker.h"
#include "plugins/genericdecoder/numericdecoders.h"

#include "ccsdslib/bitsdecoders.h"
#include "ccsdslib/ccsdsmission.h"
#include "ccsdslib/ccsdstimedecoders.h"
#include "ccsdslib/ccsdstimeresolver.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmclock.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/currentvaluetable.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/itemplan.h"
#include "conversion/polytransferfunc.h"
#include "conversion/rationaltransferfunc.h"
#include "conversion/transferfunc.h"
#include "gselib/packets/packetsoftype.h"
#include "gselib/packets/packetsource.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/timeresolvers.h"
#include "support/countingnew.h"
#include "support/logcapture.h"
#include "support/sanitizer.h"
#include "tolvalib/tolvatimeresolver.h"
#include "tolvalib/tolvatransferfunc/tolvatransferfuncs.h"
#include "tools/util/pluginmanager.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using GseLib::DataItem;
using GseLib::DataItems;
using GseLib::TmDatabaseRow;
using Bytes = std::vector<std::uint8_t>;
using Value = std::variant<double, long long, unsigned long long, std::string>;

namespace {

// The fixed times every FixedResolver packet reports; item times are checked against these plus a
// row's time offset, so a sample with offset 0.5 should carry Unix time 1000.5 and relative time
// 10.5.
constexpr double PACKET_UNIX = 1000.0;
constexpr double PACKET_RELATIVE = 10.0;

// Every packet answers the same times and counts how often it was asked.
class FixedResolver : public GseLib::BasicTimeResolver
{
public:
    FixedResolver() : BasicTimeResolver(false) {}
    // Only this one-argument overload increments `asked`; the two-argument overload and
    // relativeTime do not. `asked` therefore counts how often a decoder asks a packet for its own
    // Unix time.
    double unixTime(const GseLib::TMPacket*) const override
    {
        ++asked;
        return PACKET_UNIX;
    }
    double unixTime(const GseLib::TMPacket*, long long) const override { return PACKET_UNIX; }
    double relativeTime(const GseLib::TMPacket*) const override { return PACKET_RELATIVE; }
    using BasicTimeResolver::relativeTime;

    // Mutable because the overrides are const. Its count builds up across every decode in one
    // fixture, since all packets of a test share the same resolver.
    mutable int asked = 0;
};

// A row laid out as the row update lays it out: shifts from the ranks, the
// mask's bit count, four decode parameters.
TmDatabaseRow makeRow(int decodeType, std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> ranks,
                      unsigned long long id3 = 0, unsigned long long id4 = 0)
{
    // Every row gets data id 77. Error texts quote that id ("ID 77 text byte ..."), and the time
    // item tests match it with setTimeItem(77).
    TmDatabaseRow row;
    row.dataId = 77;
    row.decodeType = std::uint32_t(decodeType);
    row.offsets = std::move(offsets);
    // decodeIds holds the first offset (0 when there is none), the rank count, the mask and the
    // shift. For example, makeRow(3, {1}, {2, 1}, 0x0FF0, 4) gives {1, 2, 0x0FF0, 4}. ranks.size()
    // is read here, before ranks is moved away two lines down.
    row.decodeIds = {row.offsets.empty() ? 0 : row.offsets.front(), ranks.size(), id3, id4};
    for (std::uint32_t r : ranks)
        row.shifts.push_back(8u * r - 8u);
    // The move must come after the shift loop and the size read above. Once moved from, ranks can
    // no longer be relied on to hold its values.
    row.byteOrder = std::move(ranks);
    // The bit count is the number of set bits in the mask: 0x0FF0 gives 8 and 0x0FFF gives 12. A
    // mask of 0 gives 0.
    row.bitCount = std::uint32_t(std::popcount(id3));
    return row;
}

// Big-endian ranks n, n - 1, ..., 1, as a whole-number DECODE_ID2 gives.
std::vector<std::uint32_t> bigEndian(std::uint32_t n)
{
    std::vector<std::uint32_t> ranks;
    // The loop stops once r falls below 1, so it ends even though r is unsigned. bigEndian(2)
    // gives {2, 1}, and bigEndian(0) gives an empty list.
    for (std::uint32_t r = n; r >= 1; --r)
        ranks.push_back(r);
    return ranks;
}

// Builds every generic decoder and keeps the first one whose type matches. All the others are
// deleted, so only the returned decoder outlives the call. A type the maker lacks, such as the
// CCSDS codes 15 and 16, gives an empty pointer.
std::unique_ptr<GseLib::Decoder> decoderOf(int type)
{
    GenericDecoderMaker maker;
    std::unique_ptr<GseLib::Decoder> found;
    for (GseLib::Decoder* d : maker.makeDecoders()) {
        if (d->type() == type && !found)
            found.reset(d);
        else
            delete d;
    }
    return found;
}

class GenericDecoderTest : public ::testing::Test
{
protected:
    // The packet stores a pointer to the fixture's resolver, so a packet must not outlive the
    // fixture that made it.
    std::shared_ptr<GseLib::CcsdsPacket> packet(const Bytes& bytes)
    {
        return std::make_shared<GseLib::CcsdsPacket>(bytes.data(), int(bytes.size()), 0, &resolver);
    }

    // Decodes with the decoder of the row's type into a fresh list.
    bool decode(const TmDatabaseRow& row, const Bytes& bytes, DataItems& items)
    {
        // A fresh decoder is made for each call. Its dataInterp is never set, and it gets no
        // current-value table, so behaviour that depends on a hub or on history is not exercised
        // here.
        const auto d = decoderOf(int(row.decodeType));
        // A missing decoder is reported here, but the call goes on. The `d &&` below then makes
        // decode return false instead of dereferencing null.
        EXPECT_TRUE(d) << row.decodeType;
        const auto p = packet(bytes);
        return d && d->decode(row, p.get(), items, nullptr);
    }

    FixedResolver resolver;
};

// ---- the maker --------------------------------------------------------------

// The name each generic decoder gives, by its decode type.
const std::map<int, const char*> NAMES = {
    {1, "simple"},        {2, "simple_le"},      {3, "unsigned_int"}, {4, "twos_comp"},
    {5, "ieee754_float"}, {6, "ieee754_double"}, {7, "string"},       {8, "TIME40"},
    {9, "TIME42"},        {10, "TIME44"},        {12, "TIME12"},      {14, "TIME41"},
    {21, "TIMENS"},       {28, "RTIME40"},       {51, "history_max"}, {52, "history_avg"},
    {53, "history_min"},  {54, "history_rate"},  {55, "history_sum"}, {56, "history_sum_of_squares"},
    {61, "bytes"},
};

// Two calls must return the same types in ORDER, each with the name given in NAMES and no hub set.
// Each call must also return new objects, which the caller deletes.
TEST(GenericDecoderMaker, MakesItsDecodersInTableOrder)
{
    GenericDecoderMaker maker;
    const std::vector<GseLib::Decoder*> first = maker.makeDecoders();
    const std::vector<GseLib::Decoder*> second = maker.makeDecoders();
    // ORDER and NAMES must have as many entries as makeDecoders returns, so adding a decoder means
    // updating all three.
    ASSERT_EQ(first.size(), std::size(GenericDecoderMaker::ORDER));
    ASSERT_EQ(first.size(), NAMES.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i]->type(), GenericDecoderMaker::ORDER[i]) << i;
        ASSERT_EQ(NAMES.count(first[i]->type()), 1u) << i;
        EXPECT_EQ(first[i]->name(), QString::fromLatin1(NAMES.at(first[i]->type()))) << i;
        EXPECT_EQ(first[i]->dataInterp, nullptr) << i;
        EXPECT_NE(first[i], second[i]) << "each call makes new decoders";
    }
    // Type 1 ("simple") is built as an UnsignedDecoder. The number cases also expect it to decode
    // exactly as type 3 does.
    EXPECT_NE(dynamic_cast<UnsignedDecoder*>(first[0]), nullptr) << "simple is an unsigned decoder";
    for (GseLib::Decoder* d : first)
        delete d;
    for (GseLib::Decoder* d : second)
        delete d;
}

// Scans the static plugins compiled into the library. The decoder maker must appear exactly once,
// carry the decoder-maker IID and metadata, and come before the transfer-function maker.
TEST(GenericDecoderMaker, IsTheFirstStaticPluginOfTheLibrary)
{
    int decoderAt = -1;
    int transferAt = -1;
    const QList<QStaticPlugin> plugins = QPluginLoader::staticPlugins();
    for (int i = 0; i < plugins.size(); ++i) {
        const QJsonObject meta = plugins[i].metaData();
        const QString name = meta.value("className").toString();
        // transferAt stays -1 if GenericTransferFuncMaker is missing, and then the final EXPECT_LT
        // fails. The test therefore also needs that plugin to be registered.
        if (name == "GenericTransferFuncMaker")
            transferAt = i;
        if (name != "GenericDecoderMaker")
            continue;
        // Asserting inside the loop stops the test at a second registration, before that
        // duplicate's checks run.
        ASSERT_EQ(decoderAt, -1) << "registered once";
        decoderAt = i;
        EXPECT_EQ(meta.value("IID").toString(), DecoderMakerInterface_iid);
        EXPECT_EQ(meta.value("MetaData").toObject(), QJsonObject({{"version", "1.0.0"}}));
        QObject* o = plugins[i].instance();
        ASSERT_NE(o, nullptr);
        // instance() must hand back the same object on a second call, rather than build a new one.
        EXPECT_EQ(o, plugins[i].instance());
        // The object must answer qt_metacast for its class name, its interface name and the IID,
        // but not for the transfer-function interface.
        EXPECT_NE(o->qt_metacast("GenericDecoderMaker"), nullptr);
        EXPECT_NE(o->qt_metacast("DecoderMakerInterface"), nullptr);
        EXPECT_NE(o->qt_metacast(DecoderMakerInterface_iid), nullptr);
        EXPECT_EQ(o->qt_metacast("TransferFuncMakerInterface"), nullptr);
        EXPECT_NE(qobject_cast<DecoderMakerInterface*>(o), nullptr);
    }
    ASSERT_GE(decoderAt, 0);
    EXPECT_LT(decoderAt, transferAt);
}

// After addDecoder, each decoder must be reachable through decoderName and decoderTable at the
// index equal to its type, and its dataInterp must point back to this hub.
TEST(GenericDecoderMaker, HubFilesEveryDecoderUnderItsType)
{
    GseLib::DataInterpretation hub;
    GenericDecoderMaker maker;
    for (GseLib::Decoder* d : maker.makeDecoders())
        hub.addDecoder(d);
    for (const auto& [type, name] : NAMES) {
        EXPECT_EQ(hub.decoderName(type), QString::fromLatin1(name));
        // decoderTable is indexed by the decode type itself, so the table must reach at least
        // index 61, the bytes decoder.
        EXPECT_EQ(hub.decoderTable()[std::size_t(type)]->dataInterp, &hub);
    }
}

// decode()'s result as its type's stated rule says, for rows that fit the
// packet and rows that do not, on an empty list and on one that held an item.
TEST_F(GenericDecoderTest, EveryDecoderAnswersByItsStatedRule)
{
    // Eight bytes cover a two-byte field at offset 0 but not at offset 100. Running each case on
    // an empty list and on a list that already held one item shows whether the result depends on
    // the whole list or only on what was appended.
    const Bytes bytes(8, 0x41);
    for (int type : GenericDecoderMaker::ORDER) {
        const GseLib::DecodeAnswer answer = GseLib::genericDecodeAnswer(type);
        for (const std::uint32_t offset : {0u, 100u}) {
            for (const std::size_t before : {std::size_t(0), std::size_t(1)}) {
                DataItems items(before);
                const bool ok = decode(makeRow(type, {offset}, bigEndian(2)), bytes, items);
                // decodeResult turns a type's stated answer, plus the list size before and after
                // decoding, into the expected boolean. Every decoder in ORDER must agree with it.
                EXPECT_EQ(ok, GseLib::decodeResult(answer, before, items.size()))
                    << "type " << type << " offset " << offset << " list of " << before;
            }
        }
    }
    // Of the types in ORDER, exactly these five answer ForTheList. Type 2, although numeric, is
    // not among them.
    const int wholeList[] = {1, 3, 4, 5, 6};
    for (int type : GenericDecoderMaker::ORDER)
        EXPECT_EQ(GseLib::genericDecodeAnswer(type) == GseLib::DecodeAnswer::ForTheList,
                  std::find(std::begin(wholeList), std::end(wholeList), type) != std::end(wholeList))
            << type;
    // Asking for the answer of a type the generic set lacks throws rather than returning a
    // default.
    EXPECT_THROW(GseLib::genericDecodeAnswer(100), std::invalid_argument);
}

// ---- integers and IEEE-754 values ----------------------------------------------

struct NumberCase
{
    const char* what;
    TmDatabaseRow row;
    Bytes bytes;
    // An empty `values` means decode must return false and append nothing. `offsets` gives the
    // expected item.offset for each value.
    std::vector<Value> values; // one per item, in order
    std::vector<std::int32_t> offsets;
};

std::vector<NumberCase> numberCases()
{
    // All 64 mask bits set. It is used where the whole read value must survive the mask, for
    // example the ten-byte little-endian field and the signed 64-bit field.
    const unsigned long long ALL = ~0ull;
    TmDatabaseRow le2 = makeRow(2, {}, {});
    // Type 2 takes its layout from decodeIds rather than from offsets and ranks: offset 1, two
    // bytes, mask 0xFFFF, shift 0. Bytes {9, 0x34, 0x12} therefore give 0x1234.
    le2.decodeIds = {1, 2, 0xFFFF, 0};
    TmDatabaseRow le2mask0 = le2;
    // For type 2 a zero mask clears the value to 0. This is unlike types 1, 3 and 4, where a zero
    // mask keeps every bit.
    le2mask0.decodeIds[2] = 0;
    TmDatabaseRow le2left = le2;
    // A shift of -4, stored as its unsigned two's-complement form, shifts left: 0x1234 becomes
    // 0x12340.
    le2left.decodeIds[3] = static_cast<unsigned long long>(-4LL);
    TmDatabaseRow le2shift64 = le2;
    // Shifting 64 bits either way gives 0 instead of relying on a shift of the full width.
    le2shift64.decodeIds[3] = 64;
    TmDatabaseRow le2left64 = le2;
    le2left64.decodeIds[3] = static_cast<unsigned long long>(-64LL);
    TmDatabaseRow le10 = makeRow(2, {}, {});
    // Ten bytes from offset 0: only the lowest eight are kept, read little-endian, giving
    // 0x0807060504030201.
    le10.decodeIds = {0, 10, ALL, 0};
    TmDatabaseRow signed64 = makeRow(4, {0}, bigEndian(8), ALL);
    // A type 4 row with mask 0 keeps all sixteen bits and applies no sign, so 0xFFFF reads as
    // 65535.
    TmDatabaseRow noSign = makeRow(4, {0}, bigEndian(2), 0);
    // Worked cases. "mask then shift": 0x1234 from offset 1 is masked by 0x0FF0 to 0x0230, then
    // shifted right 4 to 0x23. "twos negative": 0x0800 masked to twelve bits has its top bit set,
    // so it reads as 0x800 - 0x1000 = -2048. "shift 63" moves the top bit of eight bytes down to
    // 1. In the array case, samples at 0 and 2 fit but the one at 4 lacks a second byte, so two
    // items are appended. Ranks wider than the field, and offsets near 2^32, decode nothing.
    return {
        {"mask then shift", makeRow(3, {1}, bigEndian(2), 0x0FF0, 4), {0, 0x12, 0x34}, {0x23ull}, {1}},
        {"simple as unsigned", makeRow(1, {1}, bigEndian(2), 0x0FF0, 4), {0, 0x12, 0x34}, {0x23ull}, {1}},
        {"mask 0 keeps all (3)", makeRow(3, {0}, bigEndian(2)), {0x12, 0x34}, {0x1234ull}, {0}},
        {"mask 0 keeps all (1)", makeRow(1, {0}, bigEndian(2)), {0x12, 0x34}, {0x1234ull}, {0}},
        {"mask 0 keeps all (4)", noSign, {0xFF, 0xFF}, {65535LL}, {0}},
        {"little-endian ranks", makeRow(3, {0}, {1, 2, 3, 4}), {0x78, 0x56, 0x34, 0x12}, {0x12345678ull}, {0}},
        {"twos negative", makeRow(4, {0}, bigEndian(2), 0x0FFF), {0x08, 0x00}, {-2048LL}, {0}},
        {"twos positive", makeRow(4, {0}, bigEndian(2), 0x0FFF), {0x07, 0xFF}, {2047LL}, {0}},
        {"twos of 64 bits", signed64, Bytes(8, 0xFF), {-1LL}, {0}},
        {"shift 63", makeRow(3, {0}, bigEndian(8), 0, 63), {0x80, 0, 0, 0, 0, 0, 0, 0}, {1ull}, {0}},
        {"shift 64 gives 0", makeRow(3, {0}, bigEndian(8), 0, 64), Bytes(8, 0xFF), {0ull}, {0}},
        {"shift 2^40 gives 0", makeRow(4, {0}, bigEndian(2), 0, 1ull << 40), Bytes(2, 0xFF), {0LL}, {0}},
        {"array, last sample past the end", makeRow(3, {0, 2, 4}, bigEndian(2)), {0, 1, 0, 2, 0}, {1ull, 2ull}, {0, 2}},
        {"no offsets", makeRow(3, {}, bigEndian(2)), {1, 2}, {}, {}},
        {"rank 0", makeRow(3, {0}, {0, 1}), {1, 2}, {}, {}},
        {"rank 9", makeRow(1, {0}, {9, 1}), {1, 2}, {}, {}},
        {"rank 255", makeRow(4, {0}, {255}), {1, 2}, {}, {}},
        {"float rank 5", makeRow(5, {0}, {5, 3, 2, 1}), {1, 2, 3, 4}, {}, {}},
        {"double rank 9", makeRow(6, {0}, {9, 7, 6, 5, 4, 3, 2, 1}), Bytes(8, 0), {}, {}},
        {"offset near 2^32", makeRow(3, {0xFFFFFFFFu, 0xFFFFFFFEu}, bigEndian(2)), {1, 2}, {}, {}},
        {"le", le2, {9, 0x34, 0x12}, {0x1234ull}, {1}},
        {"le mask 0 gives 0", le2mask0, {9, 0x34, 0x12}, {0ull}, {1}},
        {"le negative shift", le2left, {9, 0x34, 0x12}, {0x12340ull}, {1}},
        {"le shift 64 gives 0", le2shift64, {9, 0x34, 0x12}, {0ull}, {1}},
        {"le shift -64 gives 0", le2left64, {9, 0x34, 0x12}, {0ull}, {1}},
        {"le ten bytes: lowest eight", le10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x0807060504030201ull}, {0}},
    };
}

TEST_F(GenericDecoderTest, NumbersDecodeAsTheirTable)
{
    for (const NumberCase& c : numberCases()) {
        DataItems items;
        const bool ok = decode(c.row, c.bytes, items);
        // A case either yields all its values with a true result, or nothing at all with false.
        EXPECT_EQ(ok, !c.values.empty()) << c.what;
        ASSERT_EQ(items.size(), c.values.size()) << c.what;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Value is a variant, so both the alternative and the number must match. Types 1, 2
            // and 3 give unsigned long long, and type 4 gives long long.
            EXPECT_EQ(items[i].value, c.values[i]) << c.what << " item " << i;
            EXPECT_EQ(items[i].offset, c.offsets[i]) << c.what;
            const std::int32_t count =
                c.row.decodeType == 2 ? std::int32_t(c.row.decodeIds[1]) : std::int32_t(c.row.byteOrder.size());
            EXPECT_EQ(items[i].count, count) << c.what;
        }
    }
}

// Each pair is {offset, length} on a three-byte packet. ~0 + 2 wraps to 1. Both 2^32 + 1 and a
// length of 2^32 + 1 drop to 1 if cut to 32 bits. {3, 1} starts at the end, and {2, 2} needs one
// byte past it. Every case must return false and leave the list untouched.
TEST_F(GenericDecoderTest, LittleEndianFieldIsCheckedInSixtyFourBits)
{
    // Offsets that wrap a sum, or that lose their top bits in 32, must not read.
    const unsigned long long cases[][2] = {
        {~0ull, 2}, {~0ull - 1, 3}, {(1ull << 32) + 1, 2}, {1, (1ull << 32) + 1}, {0, ~0ull}, {3, 1}, {2, 2},
    };
    for (const auto& c : cases) {
        TmDatabaseRow row = makeRow(2, {}, {});
        row.decodeIds = {c[0], c[1], ~0ull, 0};
        DataItems items;
        EXPECT_FALSE(decode(row, {1, 2, 3}, items)) << c[0] << " " << c[1];
        EXPECT_TRUE(items.empty());
    }
}

TEST_F(GenericDecoderTest, SamplesTakeThePacketTimesOncePlusTheirOffsets)
{
    // Three one-byte samples at offsets 0, 1 and 2, each timed by its own entry in timeOffsets.
    TmDatabaseRow row = makeRow(3, {0, 1, 2}, bigEndian(1));
    row.timeOffsets = {0.0, 0.5, 1.5};
    // The list starts with one default item, so the three samples must be appended after it rather
    // than replace it.
    DataItems items{DataItem{}};
    ASSERT_TRUE(decode(row, {1, 2, 3}, items));
    ASSERT_EQ(items.size(), 4u) << "appended, never cleared";
    // One query for three samples shows the decoder fetches the packet's Unix time once per decode
    // and adds each sample's offset itself.
    EXPECT_EQ(resolver.asked, 1);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(items[i].unixTime, PACKET_UNIX + row.timeOffsets[i - 1]);
        EXPECT_DOUBLE_EQ(items[i].relativeTime, PACKET_RELATIVE + row.timeOffsets[i - 1]);
    }
    DataItems old{DataItem{}};
    // The same row shape with no offsets returns false on an empty list (the "no offsets" number
    // case), but true here because the list already held an item.
    EXPECT_TRUE(decode(makeRow(3, {}, bigEndian(1)), {1}, old)) << "no sample, but the list held one";
}

// IEEE-754's published encodings, read in both byte orders.
struct Ieee
{
    const char* what;
    std::uint64_t bits;
    // NaN cases are checked with isnan, because NaN never compares equal to itself.
    double value; // NaN: any quiet NaN
};

const Ieee SINGLES[] = {
    {"+0", 0x00000000, 0.0},
    {"-0", 0x80000000, -0.0},
    {"1", 0x3F800000, 1.0},
    {"-2", 0xC0000000, -2.0},
    {"+inf", 0x7F800000, HUGE_VAL},
    {"-inf", 0xFF800000, -HUGE_VAL},
    {"qNaN", 0x7FC00000, NAN},
    {"smallest subnormal", 0x00000001, 0x1p-149},
    {"largest finite", 0x7F7FFFFF, 0x1.fffffep127},
};

const Ieee DOUBLES[] = {
    {"+0", 0x0000000000000000, 0.0},
    {"-0", 0x8000000000000000, -0.0},
    {"1", 0x3FF0000000000000, 1.0},
    {"-2", 0xC000000000000000, -2.0},
    {"+inf", 0x7FF0000000000000, HUGE_VAL},
    {"-inf", 0xFFF0000000000000, -HUGE_VAL},
    {"qNaN", 0x7FF8000000000000, NAN},
    {"smallest subnormal", 0x0000000000000001, 0x1p-1074},
    {"largest finite", 0x7FEFFFFFFFFFFFFF, 0x1.fffffffffffffp1023},
};

// Each published single and double bit pattern is placed after two filler bytes, in big-endian and
// in little-endian rank order. It must decode to the listed value, with count equal to the width
// and offset 2.
TEST_F(GenericDecoderTest, IeeeValuesMatchTheirPublishedBitPatterns)
{
    for (int width : {4, 8}) {
        const auto& table = width == 4 ? SINGLES : DOUBLES;
        for (const Ieee& c : table) {
            for (bool little : {false, true}) {
                // Two bytes before the field, so offsets are exercised too.
                Bytes bytes{0xAA, 0xBB};
                std::vector<std::uint32_t> ranks;
                for (int k = 0; k < width; ++k) {
                    // Rank r names the r-th least significant byte of the value, so big-endian
                    // lists ranks width..1 and little-endian lists 1..width.
                    const int rank = little ? k + 1 : width - k;
                    ranks.push_back(std::uint32_t(rank));
                    // Takes the byte of the pattern that this rank names. For 1.0f big-endian, the
                    // bytes after the filler are the top byte first and the two zero bytes last.
                    bytes.push_back(std::uint8_t(c.bits >> (8 * (rank - 1))));
                }
                DataItems items;
                ASSERT_TRUE(decode(makeRow(width == 4 ? 5 : 6, {2}, ranks), bytes, items)) << c.what;
                ASSERT_EQ(items.size(), 1u);
                // Alternative 0 is double, so both IEEE types must store a double, not an integer.
                ASSERT_EQ(items[0].value.index(), 0u);
                const double got = std::get<double>(items[0].value);
                const std::string label = std::string(c.what) + (little ? " LE " : " BE ") + std::to_string(width);
                if (std::isnan(c.value)) {
                    EXPECT_TRUE(std::isnan(got)) << label;
                } else {
                    EXPECT_EQ(got, c.value) << label;
                    // +0 and -0 compare equal, so the sign bit is checked separately to tell the
                    // two zero cases apart.
                    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << label;
                }
                EXPECT_EQ(items[0].count, width);
                EXPECT_EQ(items[0].offset, 2);
            }
        }
    }
}

// ---- text and bytes ---------------------------------------------------------------

TEST_F(GenericDecoderTest, TextReadsByRanksOrToTheReservedTail)
{
    struct Case
    {
        const char* what;
        TmDatabaseRow row;
        Bytes bytes;
        std::string text;
    };
    // With no ranks, the text runs from the offset up to the packet end, minus DECODE_ID2 reserved
    // bytes. In a seven-byte packet, offset 2 with a reserve of 2 gives bytes 2 to 4, "HI!".
    TmDatabaseRow tail2 = makeRow(7, {2}, {});
    tail2.decodeIds[1] = 2;
    TmDatabaseRow tailPast = makeRow(7, {2}, {});
    // With a reserve of 8 in a four-byte packet, the limit is 4 - 8 = -4, before the offset, so
    // the text is empty but still decoded.
    tailPast.decodeIds[1] = 8; // reaches back past the offset: empty text
    TmDatabaseRow tailHuge = makeRow(7, {2}, {});
    // All bits set is read as -1, putting the limit one byte past the end. The text must therefore
    // meet a NUL inside the packet, as the "tail of -1" case here does.
    tailHuge.decodeIds[1] = ~0ull;
    // With ranks, the byte for rank r is at offset + r - 1. That makes rank 0 at offset 1 the byte
    // at 0 ('Z'). A NUL ends the text wherever it falls.
    const Case cases[] = {
        {"ranks stop at NUL", makeRow(7, {0}, {1, 2, 3, 4}), {'A', 'B', 0, 'C'}, "AB"},
        {"ranks reverse", makeRow(7, {0}, {4, 3, 2, 1}), {'A', 'B', 'C', 'D'}, "DCBA"},
        {"ranks from an offset", makeRow(7, {1}, {1, 2}), {'x', 'O', 'K'}, "OK"},
        {"rank 0 after the first byte", makeRow(7, {1}, {0}), {'Z', 'q'}, "Z"},
        {"tail reserved", tail2, {'x', 'x', 'H', 'I', '!', 'c', 'c'}, "HI!"},
        {"tail stops at NUL", tail2, {'x', 'x', 'H', 0, '!', 'c', 'c'}, "H"},
        {"tail past the offset", tailPast, {'x', 'x', 'H', 'I'}, ""},
        {"tail of -1 up to a NUL", tailHuge, {'x', 'x', 'H', 'I', 0}, "HI"},
        {"offset at the end", makeRow(7, {4}, {}), {'x', 'x', 'H', 'I'}, ""},
    };
    for (const Case& c : cases) {
        DataItems items;
        ASSERT_TRUE(decode(c.row, c.bytes, items)) << c.what;
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].value, Value(c.text)) << c.what;
        // Count is the length of the text kept, not the width of the field, so "AB" cut at its NUL
        // counts 2.
        EXPECT_EQ(items[0].count, std::int32_t(c.text.size())) << c.what;
        EXPECT_EQ(items[0].offset, std::int32_t(c.row.offsets[0])) << c.what;
    }
}

// A text rank that lands before the packet or past its end throws out_of_range, instead of
// returning false, and appends nothing. Rank 0 at offset 0 lands on byte -1.
TEST_F(GenericDecoderTest, TextRanksOutsideThePacketThrowOutOfRangeWithoutReading)
{
    const TmDatabaseRow cases[] = {
        makeRow(7, {0}, {0}),           // byte -1
        makeRow(7, {0}, {1, 9}),        // past the end
        makeRow(7, {2}, {1, 255}),      // far past the end
        makeRow(7, {0}, {4294967295u}), // the largest rank
    };
    for (const TmDatabaseRow& row : cases) {
        DataItems items;
        EXPECT_THROW(decode(row, {'A', 'B', 'C', 'D'}, items), std::out_of_range) << row.byteOrder.back();
        EXPECT_TRUE(items.empty());
    }
}

TEST_F(GenericDecoderTest, TextLimitIsSignedSoANegativeTailRunsOffThePacket)
{
    // DECODE_ID2 of -1 (all bits set): the limit is one byte past the end, so
    // a text with no NUL before the end meets the first byte outside.
    TmDatabaseRow row = makeRow(7, {2}, {});
    row.decodeIds[1] = ~0ull;
    // Returns the exception message. A decode that does not throw yields a marker string, which
    // the expectations below reject.
    auto whatOf = [&](const TmDatabaseRow& r, const Bytes& bytes) -> std::string {
        DataItems items;
        try {
            decode(r, bytes, items);
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(items.empty());
            return e.what();
        }
        return "no out_of_range";
    };
    // With nothing reserved past the end of the packet, the search reaches byte 4 of a four-byte
    // packet. The message names the row's id, 77 from makeRow, together with the byte and the
    // packet size.
    EXPECT_EQ(whatOf(row, {'x', 'x', 'H', 'I'}), "ID 77 text byte 4 (packet of 4 bytes)");
    row.offsets = {0};
    // An empty packet with offset 0 has no byte to search, so the first read already fails, at
    // byte 0.
    EXPECT_EQ(whatOf(row, {}), "ID 77 text byte 0 (packet of 0 bytes)") << "nothing to search";
}

TEST_F(GenericDecoderTest, TextAndBytesThatDoNotFitDecodeNothing)
{
    TmDatabaseRow noOrderBytes = makeRow(61, {0}, {});
    // Text with no offsets, offset 3 with two ranks on four bytes, offset 5, and offset 2^32 - 1
    // all return false rather than throw. So do bytes with no offsets, bytes at the end offset 4,
    // and bytes with no ranks. Unlike text, bytes starting exactly at the packet end decode
    // nothing.
    const TmDatabaseRow cases[] = {
        makeRow(7, {}, {1}),           makeRow(7, {3}, {1, 2}), makeRow(7, {5}, {}), makeRow(7, {0xFFFFFFFFu}, {1}),
        makeRow(61, {}, bigEndian(2)), makeRow(61, {4}, {1}),   noOrderBytes,
    };
    for (const TmDatabaseRow& row : cases) {
        DataItems items;
        EXPECT_FALSE(decode(row, {'A', 'B', 'C', 'D'}, items)) << row.decodeType;
        EXPECT_TRUE(items.empty());
    }
}

TEST_F(GenericDecoderTest, BytesCopyNulsAndStopAtThePacketEnd)
{
    DataItems items;
    TmDatabaseRow row = makeRow(61, {1}, bigEndian(3));
    row.timeOffsets = {2.0};
    // Bytes keep the NUL that text would stop at. Three ranks from offset 1 give 'a', 0, 'b'.
    ASSERT_TRUE(decode(row, {9, 'a', 0, 'b', 7}, items));
    // Forty ranks from offset 3 stop at the packet end, giving 'b' and 7 with a count of 2. This
    // item is appended to the same list as the first.
    ASSERT_TRUE(decode(makeRow(61, {3}, bigEndian(40)), {9, 'a', 0, 'b', 7}, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value, Value(std::string("a\0b", 3)));
    EXPECT_EQ(items[0].count, 3);
    // The bytes item takes the packet time plus its row's time offset, just as the numeric samples
    // do.
    EXPECT_DOUBLE_EQ(items[0].unixTime, PACKET_UNIX + 2.0);
    EXPECT_EQ(items[1].value, Value(std::string("b\x07")));
    EXPECT_EQ(items[1].count, 2);
}

// ---- time fields ---------------------------------------------------------------

struct TimeCase
{
    int type;
    Bytes field;
    // The value decoded with no clock: whole seconds plus the fraction. TIME41 bytes 0, 0, 0,
    // 0x0A, 0x80 give 10 + 128/256 = 10.5.
    double count;                        // without a clock
    // The arguments expected for TMClock::toUnixTime: whole seconds, sub-second count and counts
    // per second. TIMENS 0x77359464 ns gives 2, 100 and 10^9.
    long long seconds, sub, rate;        // what the clock is given
    // CCSDS layout: for CUC, DECODE_ID2 counts coarse octets and DECODE_ID3 fine octets. For CDS,
    // DECODE_ID2 counts day octets and DECODE_ID3 sub-millisecond octets.
    unsigned long long id2 = 0, id3 = 0; // the layout of the CCSDS codes
};

// Worked: CUC {0x01, 0x02, 0x40, 0, 0} with 2 coarse octets and 3 fine octets gives 0x0102 = 258
// plus 0x400000 / 2^24 = 0.25. CDS {0, 2, 0, 0, 0x03, 0xE9} has 2 days and 1001 ms, giving 2 *
// 86400 + 1.001. The clock then gets 1000 microseconds at 10^6 per second. RTIME40's bytes {0, 1,
// 0, 0} give 256, so they are read lowest byte first.
const TimeCase TIME_CASES[] = {
    {8, {0, 0, 1, 0}, 256.0, 256, 0, 0},
    {28, {0, 1, 0, 0}, 256.0, 256, 0, 0},
    {14, {0, 0, 0, 0x0A, 0x80}, 10.5, 10, 128, 256},
    {9, {0, 0, 0, 3, 0x40, 0x00}, 3.25, 3, 0x4000, 65536},
    {10, {0, 0, 0, 2, 0, 0x07, 0xA1, 0x20}, 2.5, 2, 500000, 1000000},
    {21, {0, 0, 0, 0, 0x77, 0x35, 0x94, 0x64}, 2.000000100, 2, 100, 1000000000},
    {12, {7, 0xC0, 0x00}, 7.75, 7, 0xC000, 65536},
    // CUC: coarse octets, fine octets.
    {15, {0, 0, 1, 0, 0x80}, 256.5, 256, 0x80, 256, 4, 1},
    {15, {0x01, 0x02, 0x40, 0x00, 0x00}, 258.25, 258, 0x400000, 1LL << 24, 2, 3},
    {15, {0x01}, 1.0, 1, 0, 0, 1, 0},
    // CDS: day octets, 4 octets of milliseconds, sub-millisecond octets.
    {16, {0, 2, 0, 0, 0x03, 0xE9}, 2 * 86400 + 1.001, 2 * 86400 + 1, 1000, 1000000, 2, 0},
    {16, {0, 0, 1, 0, 0, 0, 0x05, 0x01, 0xF4}, 86400 + 0.0055, 86400, 5500, 1000000, 3, 2},
};

// The CCSDS codes (15, 16) are the ccsds mission's, filed by its hub; they
// follow the generic time decoders' rule.
class TimeDecoderTest : public GenericDecoderTest
{
protected:
    void SetUp() override
    {
        // A clock with a 2000 epoch. Tests hand it to rows to compare clock-converted times
        // against toUnixTime.
        clock = std::make_shared<GseLib::TMClock>();
        clock->setEpoch(QStringLiteral("2000-01-01T00:00:00Z"));
        // The mission's own decoders, CUC and CDS among them, are filed first; then the generic
        // decoders are added to the same hub.
        hub.populateCustomDecoders();
        GenericDecoderMaker maker;
        for (GseLib::Decoder* d : maker.makeDecoders())
            hub.addDecoder(d);
    }

    // The packet bytes: a CCSDS header of APID 5, then the field at offset 6.
    static Bytes withHeader(const Bytes& field)
    {
        // A six-byte CCSDS header, so a field appended after it sits at offset 6, the offset the
        // time rows use.
        Bytes b{0x00, 0x05, 0xC0, 0x00, 0x00, 0x00};
        for (std::uint8_t byte : field)
            b.push_back(byte);
        return b;
    }

    bool decodeInHub(const TmDatabaseRow& row, const Bytes& bytes, DataItems& items)
    {
        const auto p = packet(bytes);
        // Decodes through the hub's table, so the decoder has dataInterp set and can see
        // packetTypes. The row's type must already be filed, because the table entry is used
        // without a check.
        return hub.decoderTable()[row.decodeType]->decode(row, p.get(), items, nullptr);
    }

    void setTimeItem(int id)
    {
        // Makes data id `id` the time item of packet type 5, the type of every withHeader packet.
        GseLib::TMPacketTypeInfo info;
        info.valid = true;
        info.type = 5;
        info.timeDataId = id;
        hub.packetTypes.insert(5, info);
    }

    CcsdsGse::CcsdsDataInterpretation hub;
    std::shared_ptr<GseLib::TMClock> clock;
};

// Each case decodes the field three times into one list: as a count with no clock, through the
// clock, and with a missing clock name, which must give NaN. The NaN item is then removed. A field
// one byte short, a row with no offsets and an offset of 2^32 - 1 must all return false without
// appending.
TEST_F(TimeDecoderTest, FieldsReadAsCountsOrThroughTheClock)
{
    for (const TimeCase& c : TIME_CASES) {
        TmDatabaseRow row = makeRow(c.type, {6}, {});
        row.decodeIds[1] = c.id2;
        row.decodeIds[2] = c.id3;
        row.timeOffsets = {0.25};
        DataItems items;
        ASSERT_TRUE(decodeInHub(row, withHeader(c.field), items)) << c.type;
        row.clock = clock;
        ASSERT_TRUE(decodeInHub(row, withHeader(c.field), items)) << c.type;
        // A clock named later that the clocks lack: NaN, not the clock kept.
        row.missingClock = "NOSUCH";
        ASSERT_TRUE(decodeInHub(row, withHeader(c.field), items)) << c.type;
        EXPECT_TRUE(std::isnan(std::get<double>(items.back().value))) << c.type;
        items.pop_back();
        row.missingClock.clear();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_DOUBLE_EQ(std::get<double>(items[0].value), c.count) << c.type;
        EXPECT_DOUBLE_EQ(std::get<double>(items[1].value), clock->toUnixTime(c.seconds, c.sub, c.rate)) << c.type;
        for (const DataItem& item : items) {
            EXPECT_EQ(item.offset, 6) << c.type;
            EXPECT_EQ(item.count, std::int32_t(c.field.size())) << c.type;
            // No time item is set here, so the items take the packet's times plus the 0.25 offset.
            EXPECT_DOUBLE_EQ(item.unixTime, PACKET_UNIX + 0.25) << "not the type's time item";
            EXPECT_DOUBLE_EQ(item.relativeTime, PACKET_RELATIVE + 0.25);
        }
        Bytes shortField = withHeader(c.field);
        shortField.pop_back();
        EXPECT_FALSE(decodeInHub(row, shortField, items)) << c.type;
        EXPECT_FALSE(decodeInHub(makeRow(c.type, {}, {}), withHeader(c.field), items)) << "no offsets";
        EXPECT_FALSE(decodeInHub(makeRow(c.type, {0xFFFFFFFFu}, {}), withHeader(c.field), items));
        EXPECT_EQ(items.size(), 2u);
    }
}

// A CCSDS time code whose row gives a layout the code does not have decodes
// nothing, rather than reading other bytes as time.
TEST_F(TimeDecoderTest, CcsdsTimeCodesOutsideTheirLayoutsDecodeNothing)
{
    // Each tuple is {type, DECODE_ID2, DECODE_ID3}. CUC with 0 or 5 coarse octets, or 4 fine
    // octets, and CDS with 1 or 4 day octets, or 1 or 4 sub-millisecond octets, must decode
    // nothing from twelve readable bytes.
    const Bytes field(12, 0x11);
    for (auto [type, id2, id3] : {std::tuple{15, 0ull, 0ull},
                                  {15, 5ull, 0ull},
                                  {15, 4ull, 4ull},
                                  {16, 1ull, 0ull},
                                  {16, 4ull, 0ull},
                                  {16, 2ull, 1ull},
                                  {16, 2ull, 4ull}}) {
        TmDatabaseRow row = makeRow(type, {6}, {});
        row.decodeIds[1] = id2;
        row.decodeIds[2] = id3;
        DataItems items;
        EXPECT_FALSE(decodeInHub(row, withHeader(field), items)) << type << " " << id2 << " " << id3;
        EXPECT_TRUE(items.empty());
    }
}

TEST_F(TimeDecoderTest, TheTypesTimeItemTakesItsOwnTimeWithoutAskingThePacket)
{
    TmDatabaseRow row = makeRow(14, {6}, {});
    row.timeOffsets = {0.5};
    row.clock = clock;
    // Id 77 matches makeRow's data id, so this row is packet type 5's time item.
    setTimeItem(77);
    DataItems items;
    ASSERT_TRUE(decodeInHub(row, withHeader({0, 0, 0, 0x0A, 0x80}), items));
    const double converted = clock->toUnixTime(10, 128, 256);
    // With a clock, the time item's Unix time is its own converted value plus its offset. The
    // relative time stays the packet's, and asked stays 0 because the packet's Unix time is never
    // fetched.
    EXPECT_DOUBLE_EQ(items[0].unixTime, converted + 0.5);
    EXPECT_DOUBLE_EQ(items[0].relativeTime, PACKET_RELATIVE + 0.5); // the packet's, its unix time not asked
    EXPECT_EQ(resolver.asked, 0);

    // Without a clock, in another type, or under another id: the packet's times.
    row.clock.reset();
    ASSERT_TRUE(decodeInHub(row, withHeader({0, 0, 0, 0x0A, 0x80}), items));
    row.clock = clock;
    setTimeItem(78);
    ASSERT_TRUE(decodeInHub(row, withHeader({0, 0, 0, 0x0A, 0x80}), items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_DOUBLE_EQ(items[1].unixTime, PACKET_UNIX + 0.5);
    EXPECT_DOUBLE_EQ(items[2].unixTime, PACKET_UNIX + 0.5);
}

TEST_F(TimeDecoderTest, NoTimeItemMatchesNoRowNotEvenIdAllOnes)
{
    TmDatabaseRow row = makeRow(8, {6}, {});
    row.dataId = 0xFFFFFFFFu;
    row.clock = clock;
    // -1 as an int and a data id with every bit set must not be treated as a match.
    setTimeItem(-1);
    DataItems items;
    ASSERT_TRUE(decodeInHub(row, withHeader({0, 0, 0, 1}), items));
    EXPECT_DOUBLE_EQ(items[0].relativeTime, PACKET_RELATIVE);

    // A data id of 2^31 or above is a real id: it still matches.
    row.dataId = 0x80000001u;
    // Cast through int, 0x80000001 is negative, yet it must still match the row's id. The
    // unchanged asked count shows the item used its own time.
    setTimeItem(int(0x80000001u));
    const int asked = resolver.asked;
    ASSERT_TRUE(decodeInHub(row, withHeader({0, 0, 0, 1}), items));
    EXPECT_EQ(resolver.asked, asked) << "its own time, not the packet's";
}

// ---- histories -----------------------------------------------------------------

TEST_F(GenericDecoderTest, HistoriesWithoutATableDecodeNothing)
{
    // History statistics read from the current-value table. With a null table, all six types
    // return false and append nothing.
    for (int type = 51; type <= 56; ++type) {
        DataItems items;
        EXPECT_FALSE(decode(makeRow(type, {0}, {}), {1, 2}, items)) << type;
        EXPECT_TRUE(items.empty());
    }
}

// A hub whose database holds the rows a test files.
class HubWithRows : public GseLib::DataInterpretation
{
public:
    // Gives the hub an empty database of its own, so CurrentValueTable and trackHistory can look
    // up the ids filed with add().
    HubWithRows() { database = std::make_shared<GseLib::TelemetryDatabase>(); }
    void add(std::uint32_t id, std::uint32_t packetType)
    {
        TmDatabaseRow row;
        row.dataId = id;
        row.packetType = packetType;
        row.subSystem = "SYS";
        row.name = "R" + std::to_string(id);
        // The key is "SYS:" plus the name, so id 77 is keyed "SYS:R77".
        row.key = row.subSystem + ":" + row.name;
        database->addRow(row);
    }
};

TEST_F(GenericDecoderTest, HistoriesGiveTheStatisticOfTheRowsHistory)
{
    HubWithRows hub;
    hub.add(77, 5); // the statistic rows' data id
    hub.add(78, 5); // the value it keeps
    GseLib::CurrentValueTable cvt(hub);
    // Statistic id 77 keeps a history of id 78's values, up to 10 of them. The values are then
    // added straight into the history, without decoding any packets.
    ASSERT_TRUE(cvt.trackHistory(77, 78, 10, 0.0));
    for (const auto& [t, v] : {std::pair{1.0, 10.0}, {2.0, 20.0}, {3.0, 30.0}, {4.0, 45.0}})
        cvt.history(77).addValue(t, v);

    // Worked by hand: mean 26.25, deviations -16.25, -6.25, 3.75, 18.75; times
    // 1..4 about 2.5 give Sxx 5 and Sxy 57.5.
    const std::pair<int, double> expected[] = {{51, 45.0}, {52, 26.25}, {53, 10.0},
                                               {54, 11.5}, {55, 105.0}, {56, 668.75}};
    const auto p = packet({0, 5, 0xC0, 0, 0, 0});
    for (const auto& [type, value] : expected) {
        DataItems items;
        const auto d = decoderOf(type);
        ASSERT_TRUE(d->decode(makeRow(type, {3}, {1}), p.get(), items, &cvt)) << type;
        ASSERT_EQ(items.size(), 1u);
        EXPECT_NEAR(std::get<double>(items[0].value), value, 1e-12) << type;
        // A statistic item takes the packet's Unix time, but relative time 0, offset 0 and count
        // 0, whatever the row's offset or ranks.
        EXPECT_EQ(items[0].unixTime, PACKET_UNIX);
        EXPECT_EQ(items[0].relativeTime, 0.0);
        EXPECT_EQ(items[0].offset, 0);
        EXPECT_EQ(items[0].count, 0);
    }

    // An untracked id is the table's out_of_range, for the decode road to report.
    TmDatabaseRow untracked = makeRow(51, {}, {});
    untracked.dataId = 78;
    DataItems items;
    try {
        // Id 78 has no history of its own. The table's lookup throws, the decoder does not catch
        // it, and nothing is appended.
        decoderOf(51)->decode(untracked, p.get(), items, &cvt);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        // The message text comes from the standard library's unordered_map::at. The hub test below
        // expects the same text inside its warning.
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
    EXPECT_TRUE(items.empty());
}

// ---- through the hub --------------------------------------------------------------

// A row as the database reads it from one line of named cells.
TmDatabaseRow parsedRow(const std::vector<std::pair<QString, QString>>& cells)
{
    // The database header plus two extra columns, so rows can set an array length and a sample
    // period.
    QList<QString> header = GseLib::TMDB_HDR;
    header << "ARRAY_LENGTH"
           << "SAMPLE_PERIOD";
    // A static call, so the column positions it records are not held by any one row. It must run
    // before update() reads the line.
    TmDatabaseRow::findHeaderFieldPositions(header);
    QStringList line;
    for (const QString& h : header) {
        QString cell;
        for (const auto& [name, value] : cells)
            if (name == h)
                cell = value;
        line << cell;
    }
    const QString text = line.join('\t');
    TmDatabaseRow row;
    // Parses the line as the database would, which turns DECODE_ID2 such as "2" or "1:2" into
    // ranks and expands ARRAY_LENGTH into offsets.
    row.update(QStringView(text).split(u'\t'), "", {});
    return row;
}

// The current hub with the generic decoders loaded as a definitions load
// loads them, from the library's static plugins.
class ThroughTheHub : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loads only GenericDecoderMaker from the static plugins. The empty folder list means no
        // dynamic plugins are searched.
        manager.setClassFilters({QRegularExpression("^GenericDecoderMaker$")});
        manager.loadPlugins(QStringList{});
        // init has to come before current() and loadDecoderPlugins, so the hub that receives the
        // decoders is the one tests read.
        GseLib::DataInterpretation::init(nullptr, false, &manager, {});
        hub = GseLib::DataInterpretation::current();
        hub->loadDecoderPlugins(&manager);
    }

    void add(std::uint32_t id, const QString& name, std::vector<std::pair<QString, QString>> cells)
    {
        cells.insert(cells.end(),
                     {{"SUB_SYSTEM", "HK"}, {"NAME", name}, {"DATA_ID", QString::number(id)}, {"PACKET_TYPE", "12"}});
        hub->db()->addRow(parsedRow(cells));
    }

    // APID 12, the given bytes after the 6-byte header.
    std::shared_ptr<GseLib::CcsdsPacket> hk(const Bytes& data, const GseLib::TimeResolver* timing)
    {
        // The length byte is the data size minus one, so this helper handles at most 256 data
        // bytes. The first data byte is at packet offset 6.
        Bytes bytes{0x00, 0x0C, 0xC0, 0x00, 0x00, std::uint8_t(data.size() - 1)};
        for (std::uint8_t b : data)
            bytes.push_back(b);
        return std::make_shared<GseLib::CcsdsPacket>(bytes.data(), int(bytes.size()), 0, timing);
    }

    // Declared before the manager, so it is built first and destroyed last, outliving the manager
    // it parents.
    QObject owner;
    PluginManager manager{&owner};
    GseLib::DataInterpretation* hub = nullptr;
    FixedResolver resolver;
};

TEST_F(ThroughTheHub, DatabaseRowsDecodeByIdAndByName)
{
    add(1, "MASKED",
        {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "2"}, {"DECODE_ID3", "0x0FF0"}, {"DECODE_ID4", "4"}});
    add(2, "SIGNED", {{"DECODE_TYPE", "4"}, {"DECODE_ID1", "8"}, {"DECODE_ID2", "2"}, {"DECODE_ID3", "0x0FFF"}});
    add(3, "ARRAY", {{"DECODE_TYPE", "1"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "2"}, {"ARRAY_LENGTH", "3"}});
    add(4, "LABEL", {{"DECODE_TYPE", "7"}, {"DECODE_ID1", "8"}, {"DECODE_ID2", "1:2"}});
    add(5, "SWAPPED", {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1:2"}});
    add(6, "LE", {{"DECODE_TYPE", "2"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "2"}, {"DECODE_ID3", "0xFFFF"}});
    // Data at offsets 6 to 10. MASKED: 0x1234 masked by 0x0FF0 and shifted right 4 gives 0x23.
    // SIGNED: 0x4849 masked to twelve bits gives 0x849, which reads as 0x849 - 0x1000 = -2048 +
    // 0x49. SWAPPED and LE both read 0x34 0x12 as 0x3412. LABEL reads "HI".
    const auto p = hk({0x12, 0x34, 0x48, 0x49, 0x00}, &resolver); // 11 bytes: the array's third sample is past

    bool ok = false;
    EXPECT_EQ(hub->getValue(1, p.get(), Gse::Raw, &ok, false, nullptr), 0x23);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hub->getValue("HK:MASKED", p.get(), Gse::Raw, &ok, false, nullptr), 0x23);
    EXPECT_EQ(hub->getValue("HK:SIGNED", p.get(), Gse::Raw, &ok, false, nullptr), -2048 + 0x049);
    EXPECT_EQ(hub->getValue(5, p.get(), Gse::Raw, &ok, false, nullptr), 0x3412);
    EXPECT_EQ(hub->getValue(6, p.get(), Gse::Raw, &ok, false, nullptr), 0x3412);
    EXPECT_EQ(hub->stringValue("HK:LABEL", p.get(), &ok, false, nullptr), "HI");
    DataItems items;
    // The array samples start at offsets 6, 8 and 10. The one at 10 would need byte 11 of an
    // 11-byte packet, so only two items come back, and the second is 0x4849 at offset 8.
    ASSERT_TRUE(hub->getData(3, p.get(), items, Gse::Raw, false, nullptr));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<double>(items[1].value), double(0x4849));
    EXPECT_EQ(items[1].offset, 8);
}

TEST_F(ThroughTheHub, BadFieldsAreReportedNeverThrown)
{
    add(7, "PASTEND", {{"DECODE_TYPE", "7"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1:9"}});
    add(8, "NORANKS", {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "0:1"}});
    add(9, "STAT", {{"DECODE_TYPE", "51"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1"}});
    const auto p = hk({'A', 'B'}, &resolver);

    TestSupport::LogCapture log;
    bool ok = true;
    // Rank 9 from offset 6 is byte 14 of an 8-byte packet. The hub catches the decoder's
    // out_of_range, returns 0 with ok false, and logs the message with " not found" added.
    EXPECT_EQ(hub->getValue(7, p.get(), Gse::Raw, &ok, false, nullptr), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.texts("decode", WARN), QStringList{"ID 7 text byte 14 (packet of 8 bytes) not found"});
    log.clear();
    // A rank of 0 here only fails the decode: ok is false, and no warning is logged.
    EXPECT_EQ(hub->getValue(8, p.get(), Gse::Raw, &ok, false, nullptr), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(hub->getValue(9, p.get(), Gse::Raw, &ok, false, nullptr), 0.0) << "no table, no message";
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.texts().isEmpty());

    // With a table but no tracked history for id 9, the hub logs the table's out_of_range text as
    // a warning, in the same " not found" form.
    GseLib::CurrentValueTable cvt(*hub);
    EXPECT_EQ(hub->getValue(9, p.get(), Gse::Raw, &ok, false, &cvt), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.texts("decode", WARN), QStringList{"unordered_map::at: key not found not found"});
}

TEST_F(ThroughTheHub, HistoryStatisticsOfTrackedValues)
{
    add(20, "VOLTS", {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1"}});
    add(21, "VOLTS_MAX", {{"DECODE_TYPE", "51"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1"}});
    add(22, "VOLTS_AVG", {{"DECODE_TYPE", "52"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "1"}});
    GseLib::CurrentValueTable cvt(*hub);
    // Both statistics keep the last three values of id 20. cvt.update decodes each packet, and the
    // history takes id 20's value from it.
    ASSERT_TRUE(cvt.trackHistory(21, 20, 3, 0.0));
    ASSERT_TRUE(cvt.trackHistory(22, 20, 3, 0.0));
    for (std::uint8_t v : {9, 3, 4, 8})
        cvt.update(hk({v}, &resolver));
    // The newest three: 3, 4, 8.
    bool ok = false;
    const auto p = hk({0}, &resolver);
    // Of 9, 3, 4 and 8 only 3, 4 and 8 are kept, so the maximum is 8 and the average (3 + 4 + 8) /
    // 3 = 5. The statistic does not read p's own data byte.
    EXPECT_EQ(hub->getValue(21, p.get(), Gse::Raw, &ok, true, &cvt), 8.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hub->getValue("HK:VOLTS_AVG", p.get(), Gse::Raw, &ok, true, &cvt), 5.0);
}

// The hot path: once the hub's lists have grown, a value read of any number
// or time type allocates nothing, and getData only grows the caller's vector.
// An item plan gives the hub's series bit for bit, for every generic decode
// type and mode: random layouts (widths, rank lists, masks, shifts, arrays),
// packets of random lengths and times, functions that give NaN, items of two
// types in one list with and without shared times. A type the plan cannot
// state, or a row with conditions, leaves the list to the hub.
TEST_F(ThroughTheHub, AnItemPlanGivesTheHubsSeriesBitForBit)
{
    struct ByIndex : GseLib::BasicTimeResolver
    {
        ByIndex() : BasicTimeResolver(false) {}
        // Integer division gives packets 0, 1 and 2 the same Unix time 1000.0, so shared and equal
        // times are exercised.
        double unixTime(const GseLib::TMPacket* p) const override { return 1000.0 + p->index / 3; }
        double unixTime(const GseLib::TMPacket*, long long) const override { return 0.0; }
        double relativeTime(const GseLib::TMPacket* p) const override { return p->index * 0.25; }
        using BasicTimeResolver::relativeTime;
    } clock;
    struct Fn : TransferFunc
    {
        double a, b;
        Fn(double a, double b) : a(a), b(b) {}
        // Gives NaN when x mod 5 is exactly 3, so the series compared bit for bit include NaN
        // samples.
        double apply(double x) const override { return std::fmod(x, 5.0) == 3.0 ? NAN : a * x + b; }
        QString asString() const override { return {}; }
        void change(const QString&) override {}
        QString equationAsString() const override { return {}; }
        QString description() const override { return {}; }
    };
    TestSupport::LogCapture quiet;
    // A fixed seed, so the random layouts and packets are the same on every run.
    std::mt19937 rng(83);
    auto pick = [&rng](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    // The type is taken by id % 10. Ids ending 0 to 4 get 1, 3, 4, 5 and 6, the types a plan can
    // state. Those ending 5 to 9 get 2, 7, 61, 8 and 51, which the hub handles alone.
    const int types[] = {1, 3, 4, 5, 6, 2, 7, 61, 8, 51};
    // Includes rank lists that decode nothing, "1:9" and "0:1", next to valid ones.
    const QString ranks[] = {"2:1", "1:2", "3:1:2", "1:9", "0:1", "4:3:2:1"};
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= 60; ++id) {
        const int type = types[id % 10];
        std::vector<std::pair<QString, QString>> cells = {{"SUB_SYSTEM", "HK"},
                                                          {"NAME", QString("F%1").arg(id)},
                                                          {"DATA_ID", QString::number(id)},
                                                          {"PACKET_TYPE", QString::number(12 + pick(0, 1))},
                                                          {"DECODE_TYPE", QString::number(type)},
                                                          {"DECODE_ID1", QString::number(pick(0, 24))},
                                                          {"DECODE_ID2", type == 5    ? (pick(0, 1) ? "4" : "1:2:3:4")
                                                                         : type == 6  ? "8"
                                                                         : pick(0, 2) ? QString::number(pick(1, 8))
                                                                                      : ranks[pick(0, 5)]},
                                                          {"DECODE_ID3",
                                                           pick(0, 1) ? "0" : QString::number(pick(1, 0xFFFFF))},
                                                          {"DECODE_ID4", QString::number(pick(0, 3) ? pick(0, 9) : 70)},
                                                          {"ARRAY_LENGTH", QString::number(pick(1, 3))}};
        TmDatabaseRow row = parsedRow(cells);
        if (pick(0, 3) == 0) // samples taken after their packet's time
            row.timeOffsets.assign(row.offsets.size(), pick(-2, 4) * 0.125);
        // The functions that convert a column in one loop, and one through apply().
        const std::shared_ptr<TransferFunc> columns[] =
            {std::make_shared<PolyTransferFunc>(std::vector<double>{pick(-5, 5) * 0.3, pick(1, 9) * 0.1}),
             std::make_shared<PolyTransferFunc>(std::vector<double>{1.25}),
             std::make_shared<PolyTransferFunc>(std::vector<double>{0.5, -1.5, 0.125, 0.0}),
             std::make_shared<PolyTransferFunc>(std::vector<double>{}),
             std::make_shared<RationalTransferFunc>(std::vector<double>{0.0, 10000.0},
                                                    std::vector<double>{65536.0, -1.0}),
             std::make_shared<RationalTransferFunc>(std::vector<double>{1.0, 2.0, 3.0}),
             std::make_shared<RawToDouble>(std::vector<double>{0.5, 2.0}),
             std::make_shared<TOLVA_PRTDegreesTransferFunc>(0.01, -5.0),
             std::make_shared<TOLVA_Pt16x16DoubleTransferFunc>()};
        row.engTransferFunc = pick(0, 1) ? std::make_shared<Fn>(pick(1, 9) * 0.1, pick(-5, 5)) : columns[pick(0, 8)];
        row.sciTransferFunc = pick(0, 1) ? std::make_shared<Fn>(1.5, -pick(0, 3)) : columns[pick(0, 8)];
        row.sciFromEng = pick(0, 1);
        // Id 51 has a stated type but carries a condition, which must keep it out of any plan.
        if (id == 51)
            row.applyWhen.addCondition(1, GseLib::Range<long long>(0, 10));
        hub->db()->addRow(row);
        ids.push_back(id);
    }
    std::vector<GseLib::TMPacketPtr> packets;
    GseLib::PacketsOfType byType;
    for (int i = 0; i < 80; ++i) {
        Bytes data(std::size_t(pick(2, 30)));
        for (auto& b : data)
            b = std::uint8_t(pick(0, 255));
        // Each packet has APID 12 or 13, with 2 to 30 random data bytes after the six-byte header.
        Bytes bytes{0x00, std::uint8_t(12 + pick(0, 1)), 0xC0, 0x00, 0x00, std::uint8_t(data.size() - 1)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        packets.push_back(
            std::make_shared<GseLib::CcsdsPacket>(bytes.data(), int(bytes.size()), i, i % 9 ? &clock : nullptr));
        // Records each packet's index under its type. The plan and itemsSeries both use this to
        // find an item's packets.
        byType.add(packets.back()->type(), std::size_t(i));
    }
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
                   // Compares bit patterns, so two NaNs match but -0 and +0 do not.
                   return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
               });
    };
    // Each item alone and twice (the second shares), items of the stated
    // types together, all of them.
    std::vector<std::vector<std::uint32_t>> lists;
    for (std::uint32_t id : ids) {
        lists.push_back({id});
        lists.push_back({id, id});
    }
    lists.push_back({1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 999, 21, 1});
    lists.push_back(ids);
    int planned = 0;
    for (const auto& list : lists) {
        bool stated = true;
        for (std::uint32_t id : list)
            stated = stated && (id > 60 || (id % 10 < 5 && id != 51));
        for (Gse::ValueMode mode : {Gse::Raw, Gse::Eng, Gse::Sci}) {
            const auto plan = GseLib::ItemPlan::make(*hub, list, mode);
            // A plan must exist exactly when every id in the list can be stated.
            ASSERT_EQ(plan.has_value(), stated) << list.front() << " of " << list.size();
            if (!plan)
                continue;
            for (bool share : {false, true}) {
                // Three runs: every packet, a middle slice, and one ending at 1000, past the 80
                // packets. The plan must clip this run as the hub does.
                for (auto [first, end] : {std::pair<std::size_t, std::size_t>{0, 80}, {7, 51}, {60, 1000}}) {
                    // `got` starts with two stale entries, so fill must give the same series
                    // whatever the vector held before.
                    std::vector<GseLib::ItemSeries> got(2), want;
                    GseLib::PacketVectorSource source(packets);
                    ASSERT_TRUE(plan->fill(source, first, end, byType, got, share));
                    hub->itemsSeries(list, packets, first, end, mode, want, &byType, nullptr, share);
                    ASSERT_EQ(got.size(), want.size());
                    for (std::size_t k = 0; k < got.size(); ++k) {
                        const auto& g = got[k];
                        const auto& w = want[k];
                        EXPECT_TRUE(same(g.values, w.values) && same(g.unixTimes, w.unixTimes) &&
                                    same(g.relativeTimes, w.relativeTimes) && g.packetIndexes == w.packetIndexes &&
                                    g.timesOf == w.timesOf)
                            << "item " << list[k] << " mode " << mode << " share " << share << " from " << first;
                        planned += !w.values.empty();
                    }
                }
            }
        }
    }
    // Guards against layouts that decode nothing, which would make every comparison trivially
    // equal.
    EXPECT_GT(planned, 100); // the layouts give samples, not only empty series
    // Records read in place (two in three), timed from their bytes by the
    // second instrument's resolver, and by a mission's own of a time item of
    // each kind: CUC, CDS, bit fields, a number, and a time its decoder reads
    // through the packet (TIME41: the packet's road), with and without a clock.
    // The second instrument's also over a long run of records, in blocks of
    // many records each.
    struct Records : GseLib::PacketSource
    {
        const std::vector<GseLib::TMPacketPtr>& packets;
        const GseLib::TimeResolver* resolver;
        // The packet at each multiple of this count is given only as an object. Every other packet
        // is offered as raw bytes, its size and its type.
        std::size_t objects; // every so many, a packet held as an object
        Records(const std::vector<GseLib::TMPacketPtr>& p, const GseLib::TimeResolver* r, std::size_t every)
            : packets(p), resolver(r), objects(every)
        {}
        std::size_t size() const override { return packets.size(); }
        const GseLib::TMPacket* at(std::size_t i) override { return packets[i].get(); }
        Held held(std::size_t i) const override
        {
            // An empty Held makes the reader fall back to at(i) for that packet. With a count of
            // 3, packets 0, 3, 6 and so on are objects.
            return i % objects ? Held{packets[i]->data(), packets[i]->bytes->size(), packets[i]->type()} : Held{};
        }
        const GseLib::TimeResolver* heldResolver() const override { return resolver; }
    };
    // Files the CCSDS time and bit-field decoders in the current hub, so the time item kinds below
    // can use their types.
    hub->addDecoder(new CcsdsGse::CucTimeDecoder);
    hub->addDecoder(new CcsdsGse::CdsTimeDecoder);
    hub->addDecoder(new CcsdsGse::BitsUnsignedDecoder);
    hub->addDecoder(new CcsdsGse::BitsTwosCompDecoder);
    // No clock, one from 2010 with the leap seconds since, one of its own
    // ticks, and a clock named that the clocks lack.
    const auto sclk = std::make_shared<GseLib::TMClock>();
    sclk->setEpoch(QStringLiteral("2010-01-01T00:00:00Z"));
    sclk->setLeapSecondsTable({{"2009-01-01T00:00:00Z", 1}, {"2010-01-01T00:00:30Z", 1}, {"2012-07-01T00:00:00Z", 1}});
    const auto ticking = std::make_shared<GseLib::TMClock>();
    ticking->setEpoch(QStringLiteral("1958-01-01T00:00:00Z"));
    ticking->setSubSecsPerSec(1000);
    std::vector<std::uint32_t> stated;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(stated),
                 [](std::uint32_t id) { return id % 10 < 5 && id != 51; });
    // Seven time item kinds. Each is used four times, with no clock, with the 2010 clock, with the
    // 1958 ticking clock, and with a clock name the clocks lack.
    const std::vector<std::pair<QString, QString>> kinds[] =
        {{{"DECODE_TYPE", "15"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "4"}, {"DECODE_ID3", "1"}},
         {{"DECODE_TYPE", "15"}, {"DECODE_ID1", "9"}, {"DECODE_ID2", "3"}, {"DECODE_ID3", "3"}},
         {{"DECODE_TYPE", "16"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "2"}, {"DECODE_ID3", "2"}},
         {{"DECODE_TYPE", "17"}, {"DECODE_ID1", "51"}, {"DECODE_ID2", "37"}},
         {{"DECODE_TYPE", "18"}, {"DECODE_ID1", "60"}, {"DECODE_ID2", "13"}},
         {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "14"}, {"DECODE_ID2", "3:1"}},
         {{"DECODE_TYPE", "14"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "5"}}};
    // k of -2 and -1 use the Tolva resolver with no time item rows. From 0 on, kind k / 4 is used
    // with clock choice k % 4.
    for (int k = -2; k < int(std::size(kinds)) * 4; ++k) {
        std::unique_ptr<GseLib::TimeResolver> timing;
        if (k < 0) {
            timing = std::make_unique<TolvaGse::TolvaTimeResolver>();
        } else {
            // Files the time item row for both packet types, 12 with data id 112 and 13 with data
            // id 113, and makes it that type's time item.
            for (std::uint32_t type : {12u, 13u}) {
                auto cells = kinds[k / 4];
                cells.insert(cells.end(), {{"SUB_SYSTEM", "HK"},
                                           {"NAME", QString("T%1").arg(type)},
                                           {"DATA_ID", QString::number(100 + type)},
                                           {"PACKET_TYPE", QString::number(type)}});
                TmDatabaseRow row = parsedRow(cells);
                row.clock = k % 4 == 1 ? sclk : k % 4 == 2 ? ticking : nullptr;
                if (k % 4 == 3)
                    row.missingClock = "SCLK_NONE";
                hub->db()->addRow(row);
                GseLib::TMPacketTypeInfo info;
                info.valid = true;
                info.type = int(type);
                info.timeDataId = int(100 + type);
                hub->packetTypes.insert(int(type), info);
            }
            timing = std::make_unique<CcsdsGse::CcsdsTimeResolver>();
        }
        std::vector<GseLib::TMPacketPtr> timed;
        GseLib::PacketsOfType timedByType;
        // Only k = -2 repeats the 80 packets, 80 times or fewer under a sanitizer, to give one
        // long run.
        const int rounds = k == -2 ? gse::test::sanitizerScaled(80, 8) : 1;
        for (int r = 0; r < rounds; ++r)
            for (const auto& p : packets) {
                // Each record copies a packet's bytes with index equal to its position.
                // handlePacket is called in order, so a resolver sees the records in sequence.
                timed.push_back(std::make_shared<GseLib::CcsdsPacket>(p->data(), int(p->bytes->size()),
                                                                      int(timed.size()), timing.get()));
                timing->handlePacket(timed.back());
                timedByType.add(timed.back()->type(), timed.size() - 1);
            }
        // For the long run, only the records at 0 and at half the run are objects. Elsewhere one
        // in three is.
        Records records(timed, timing.get(), k == -2 ? timed.size() / 2 : 3);
        for (Gse::ValueMode mode : {Gse::Raw, Gse::Eng, Gse::Sci})
            for (bool share : {false, true}) {
                std::vector<GseLib::ItemSeries> got, want;
                ASSERT_TRUE(
                    GseLib::ItemPlan::make(*hub, stated, mode)->fill(records, 0, timed.size(), timedByType, got, share));
                hub->itemsSeries(stated, timed, 0, timed.size(), mode, want, &timedByType, nullptr, share);
                for (std::size_t j = 0; j < got.size(); ++j)
                    EXPECT_TRUE(same(got[j].values, want[j].values) && same(got[j].unixTimes, want[j].unixTimes) &&
                                same(got[j].relativeTimes, want[j].relativeTimes) &&
                                got[j].packetIndexes == want[j].packetIndexes && got[j].timesOf == want[j].timesOf)
                        << "item " << stated[j] << " time kind " << k << " mode " << mode << " share " << share;
            }
        // Every pair, the second sharing the first's times where it takes
        // samples of the same packets.
        for (std::size_t a = 0; k == -1 && a < stated.size(); a += gse::test::underSanitizer ? 5 : 1)
            for (std::size_t b = 0; b < stated.size(); ++b) {
                const std::vector<std::uint32_t> pair{stated[a], stated[b]};
                std::vector<GseLib::ItemSeries> got, want;
                ASSERT_TRUE(GseLib::ItemPlan::make(*hub, pair, Gse::Eng)->fill(records, 0, 80, byType, got, true));
                hub->itemsSeries(pair, timed, 0, 80, Gse::Eng, want, &byType, nullptr, true);
                // Only the second item is compared, since it is the one asked to share the first
                // item's times.
                EXPECT_TRUE(same(got[1].unixTimes, want[1].unixTimes) && got[1].timesOf == want[1].timesOf &&
                            got[1].packetIndexes == want[1].packetIndexes)
                    << "items " << pair[0] << " and " << pair[1];
            }
    }
    // A run the positions do not account for: the hub's.
    std::vector<GseLib::ItemSeries> out;
    GseLib::PacketVectorSource shorter(packets);
    // Cuts the type positions to 40. They no longer account for the 80-packet run, so fill must
    // return false and leave the series to the hub.
    byType.truncate(40);
    EXPECT_FALSE(GseLib::ItemPlan::make(*hub, {1}, Gse::Raw)->fill(shorter, 0, 80, byType, out, false));
}

TEST_F(ThroughTheHub, NumberAndTimeReadsAllocateNothing)
{
    // Each number and time type with its byte width: two bytes for the integers, four and eight
    // for the floats, five for TIME41 and eight for TIMENS.
    const std::pair<int, QString> types[] = {{1, "2"}, {2, "2"}, {3, "2"},  {4, "2"}, {5, "4"},
                                             {6, "8"}, {8, "4"}, {14, "5"}, {21, "8"}};
    for (const auto& [type, bytes] : types)
        add(std::uint32_t(100 + type), "T" + QString::number(type),
            {{"DECODE_TYPE", QString::number(type)}, {"DECODE_ID1", "6"}, {"DECODE_ID2", bytes}});
    const auto p = hk(Bytes(8, 0x41), &resolver);
    DataItems items;
    // Reserved so the 18 appended items never make the list grow while allocations are counted.
    items.reserve(64);
    double sum = 0.0;
    bool ok = false;
    // Round 0 lets the hub's lists grow. Only round 1 must allocate nothing.
    for (int round = 0; round < 2; ++round) {
        const long before = allocations.load();
        for (const auto& [type, bytes] : types) {
            sum += hub->getValue(100 + type, p.get(), Gse::Eng, &ok, true, nullptr);
            EXPECT_TRUE(ok) << type;
            EXPECT_TRUE(hub->getData(100 + type, p.get(), items, Gse::Raw, true, nullptr));
        }
        if (round == 1) {
            EXPECT_EQ(allocations.load() - before, 0);
        }
    }
    EXPECT_EQ(items.size(), 2 * std::size(types));
    // A nonzero sum shows the reads produced real values.
    EXPECT_NE(sum, 0.0);
}

// Under the generic time resolver the packet's time is its type's time item:
// with a clock the item takes its own time, without one the resolver's guard
// ends the cycle, and either way the packet gets the decoded time.
TEST_F(ThroughTheHub, TimeItemTimesItsPacketUnderTheGenericResolver)
{
    // SCLK is packet type 12's time item: five TIME41 bytes at offset 6, 0, 0, 0, 0x0A, 0x80,
    // which give 10.5. TEMP reads the last data byte, at offset 11.
    add(30, "SCLK", {{"DECODE_TYPE", "14"}, {"DECODE_ID1", "6"}, {"DECODE_ID2", "5"}});
    add(31, "TEMP", {{"DECODE_TYPE", "3"}, {"DECODE_ID1", "11"}, {"DECODE_ID2", "1"}});
    GseLib::TMPacketTypeInfo info;
    info.valid = true;
    info.type = 12;
    info.timeDataId = 30;
    info.timeMnemonic = "SCLK";
    hub->packetTypes.insert(12, info);
    // The generic time resolver times packet type 12 by its time item, data id 30.
    GseLib::GenericTimeResolver timing;
    const auto p = hk({0, 0, 0, 0x0A, 0x80, 7}, &timing);

    for (bool withClock : {false, true}) {
        if (withClock) {
            auto clock = std::make_shared<GseLib::TMClock>();
            clock->setEpoch(QStringLiteral("2000-01-01T00:00:00Z"));
            // The clock is set on the database's own row 30, so later decodes through the hub see
            // it.
            hub->db()->row(30u).clock = clock;
        }
        // With the 2000 clock, 10.5 becomes 946684800 + 10.5, the Unix time of 2000-01-01 plus the
        // field. Without it, the count 10.5 is used directly.
        const double expected = withClock ? 946684800.0 + 10.5 : 10.5;
        DataItems items;
        ASSERT_TRUE(hub->decodePacket(30, p.get(), items, false, nullptr)) << withClock;
        EXPECT_DOUBLE_EQ(std::get<double>(items[0].value), expected);
        // The same packet serves both passes. Its Unix time must follow the second pass's clock,
        // so the first pass's time is not kept on it.
        EXPECT_DOUBLE_EQ(p->unixTime(), expected) << withClock;
        ASSERT_TRUE(hub->decodePacket(31, p.get(), items, false, nullptr));
        EXPECT_DOUBLE_EQ(items[1].unixTime, expected) << "other items of the packet carry its time";
    }
}

} // namespace
