// SPDX-License-Identifier: BSD-3-Clause
// The CCSDS mission defined by its data alone: its header test made from the
// packet-type table, packets of unknown types, the checks its rows name, its
// times from its own time items, and its configuration group.
#include "ccsdslib/bitsdecoders.h"
#include "ccsdslib/ccsdsmissioncache.h"
#include "ccsdslib/ccsdstimeresolver.h"
#include "ccsdslib/packetcheck.h"
#include "gselib/database/transferfuncfactory.h"
#include "support/logcapture.h"
#include "tests/ccsdslib/ccsdsmissiondefs.h"
#include "tests/gselib/packets/archivetestdata.h"
#include "support/logcapture.h"
#include "tools/util/checksum.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>

using namespace CcsdsGse;
using namespace ArchiveTestData;

namespace {

// A packet of `total` bytes whose last bytes hold `check` over the rest.
QByteArray checked(QByteArray p, PacketCheck check)
{
    const auto* data = reinterpret_cast<const uint8_t*>(p.constData());
    const int n = int(checkBytes(check));
    const qsizetype covered = p.size() - n;
    if (check == PacketCheck::Crc16)
        putBe16(p, int(covered), crc16Ccitt(data, size_t(covered)));
    else if (check == PacketCheck::Fletcher16)
        putBe16(p, int(covered), GseLib::fletcher16(data, int(covered)));
    else if (check == PacketCheck::Fletcher32) {
        unsigned long state[2];
        GseLib::start_checksum(state);
        GseLib::add_checksum(data, unsigned(covered), state);
        const uint32_t sum = GseLib::end_checksum(state);
        std::memcpy(p.data() + covered, &sum, 4); // its bytes stored big-endian
    }
    return p;
}

// A CUC field of 4 coarse and 2 fine octets at byte 6, a CDS field of 2 day
// octets and 4 of milliseconds at byte 6.
QByteArray cuc(int apid, int seq, int total, uint32_t seconds, uint16_t fine)
{
    return ccsdsPacket(apid, seq, total, seconds, fine);
}

QByteArray cds(int apid, int seq, int total, uint16_t days, uint32_t ms)
{
    QByteArray p = ccsdsPacket(apid, seq, total);
    putBe16(p, 6, days);
    putBe32(p, 8, ms);
    return p;
}

const QString CLOCKS = R"({"clocks": [{"name": "SCLK", "epoch": "2000-01-01T12:00:00"},
                                       {"name": "CCSDS", "epoch": "1958-01-01T00:00:00"}]})";
constexpr double J2000 = 946728000.0;
constexpr double EPOCH_1958 = -378691200.0;

const QList<CcsdsTest::Row> ROWS = {
    {"HK:TIME", 1, 0x100, 15, "6", "4", "2", "0", "SCLK"},
    {"HK:COUNT", 2, 0x100, 1, "12", "2", "0", "0", ""},
    {"LOG:TIME", 3, 0x102, 16, "6", "2", "0", "0", "CCSDS"},
    {"ANY:BYTE", 4, 0x155, 1, "12", "1", "0", "0", ""},
};
const QStringList TYPES = {
    "# apid, name, ground, min, max, time item, check", "0x100, HK, false, 10, 30, HK:TIME, crc16",
    "0x101, EVT, false, 6, 200, , fletcher16",          "0x102, LOG, false, 10, 10, LOG:TIME",
    "0x103, F32, false, 8, 60, , FLETCHER32",
};

} // namespace

// Packets of the table's types at their lengths and of types it lacks are
// read; a packet whose check fails is damage of its own kind over its bytes,
// and every other packet is kept, with its index in order. The start-up files
// the 21 generic decoders and the mission's own CCSDS time codes.
TEST(CcsdsMission, ReadsEveryTypeAndReportsAPacketThatFailsItsCheck)
{
    TestSupport::LogCapture started;
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    EXPECT_EQ(started.texts("decode", DEBUG).filter("Decoders loaded: "), QStringList{"Decoders loaded: 21"});
    EXPECT_EQ(GseLib::DataInterpretation::current()->decoderName(15), QString("CUC"));
    EXPECT_EQ(GseLib::DataInterpretation::current()->decoderName(16), QString("CDS"));
    QByteArray bad = checked(cuc(0x100, 2, 20, 100, 0x8000), PacketCheck::Crc16);
    bad[14] = char(bad[14] ^ 0x40);
    const QByteArray parts[] = {
        checked(cuc(0x100, 1, 20, 10, 0x4000), PacketCheck::Crc16),
        ccsdsPacket(0x155, 7, 40),                                       // a type the table lacks
        checked(ccsdsPacket(0x101, 1, 30, 77), PacketCheck::Fletcher16), // 77 where others keep a clock
        cds(0x102, 3, 16, 2, 1500),
        checked(ccsdsPacket(0x103, 4, 24), PacketCheck::Fletcher32),
        bad,
        checked(cuc(0x100, 3, 20, 12, 0), PacketCheck::Crc16),
    };
    QByteArray bytes;
    for (const QByteArray& p : parts)
        bytes += p;
    FILE* log = std::tmpfile();
    mission.read(bytes, log);
    GseLib::TelemetryCache& cache = mission.cache();
    ASSERT_EQ(cache.count(), 6u);
    const long badAt = 20 + 40 + 30 + 16 + 24;
    EXPECT_EQ(cache.damage(),
              (std::vector<GseLib::DamagedStretch>{{badAt, badAt + 20, GseLib::DamagedStretch::Kind::CheckFailed, 5}}));
    char line[200] = {};
    std::rewind(log);
    ASSERT_TRUE(std::fgets(line, sizeof line, log));
    EXPECT_STREQ(line, "Packet failed its check: 20 bytes [130 - 150]\n");
    std::fclose(log);
    const int apids[] = {0x100, 0x155, 0x101, 0x102, 0x103, 0x100};
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(cache.get(i)->apid(), apids[i]) << i;
        EXPECT_EQ(cache.get(i)->index, int(i));
    }
    EXPECT_EQ(cache.get(1)->typeName(), "Unknown packet");

    // Times from each type's own time item and clock; none where a type names none.
    EXPECT_DOUBLE_EQ(cache.get(0)->unixTime(), J2000 + 10.25);
    EXPECT_DOUBLE_EQ(cache.get(3)->unixTime(), EPOCH_1958 + 2 * 86400 + 1.5);
    EXPECT_DOUBLE_EQ(cache.get(5)->unixTime(), J2000 + 12);
    EXPECT_DOUBLE_EQ(cache.get(5)->relativeTime(), 1.75);
    GseLib::DataItems own; // the time item's, decoded by the resolver that times its packet
    ASSERT_TRUE(GseLib::DataInterpretation::current()->decodePacket(1, cache.get(5).get(), own, false, nullptr));
    EXPECT_DOUBLE_EQ(own.at(0).relativeTime, 1.75);
    for (unsigned i : {1u, 2u, 4u}) {
        EXPECT_TRUE(std::isnan(cache.get(i)->unixTime())) << i;
        EXPECT_TRUE(std::isnan(cache.get(i)->relativeTime())) << i;
    }
    for (unsigned i = 0; i < 6; ++i) { // both from one decode, bit for bit
        const auto [unixTime, relativeTime] = cache.get(i)->times();
        EXPECT_EQ(std::bit_cast<uint64_t>(unixTime), std::bit_cast<uint64_t>(cache.get(i)->unixTime())) << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(relativeTime), std::bit_cast<uint64_t>(cache.get(i)->relativeTime())) << i;
    }

    // Each packet's check as it trails it, big-endian, 0 where its type names
    // none; its clock is its time item's whole seconds, 0 without one, never
    // bytes 6-9 of a packet whose type keeps no clock there.
    for (unsigned i = 0; i < 6; ++i) {
        const GseLib::TMPacket& p = *cache.get(i);
        const PacketCheck check = i == 2               ? PacketCheck::Fletcher16
                                  : i == 4             ? PacketCheck::Fletcher32
                                  : (i == 0 || i == 5) ? PacketCheck::Crc16
                                                       : PacketCheck::None;
        uint32_t trailing = 0;
        for (size_t k = p.totalLength() - checkBytes(check); k < p.totalLength(); ++k)
            trailing = trailing << 8 | p.bytes->at(k);
        EXPECT_EQ(cache.packetChecksum(p), trailing) << i;
        EXPECT_EQ(p.checksum(), 0u) << "the packet class keeps its own";
    }
    EXPECT_EQ(cache.packetChecksum(*cache.get(0)), crc16Ccitt(cache.get(0)->bytes->data(), 18));
    EXPECT_EQ(cache.packetClock(*cache.get(0)), uint32_t(J2000 + 10));
    EXPECT_EQ(cache.packetClock(*cache.get(5)), uint32_t(J2000 + 12));
    EXPECT_EQ(cache.packetClock(*cache.get(3)), 0u) << "a time before 1970 is no unsigned count";
    for (unsigned i : {1u, 2u, 4u})
        EXPECT_EQ(cache.packetClock(*cache.get(i)), 0u) << i;
    EXPECT_EQ(cache.get(2)->rawTimestamp(), 77u);

    bool ok = false;
    EXPECT_EQ(GseLib::DataInterpretation::current()->getValue(4, cache.get(1).get(), Gse::Raw, &ok, false, nullptr),
              double(12 * 13 + 7));
    EXPECT_TRUE(ok) << "an unknown type's packet decodes as any";
}

// t0 is the first packet that has a time: one of a type without a time item
// before it does not make every relative time NaN.
TEST(CcsdsMission, TheFirstTimedPacketIsT0)
{
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    FILE* log = std::tmpfile();
    mission.read(ccsdsPacket(0x155, 0, 12) + checked(cuc(0x100, 1, 20, 50, 0), PacketCheck::Crc16) +
                     checked(cuc(0x100, 2, 20, 53, 0x8000), PacketCheck::Crc16),
                 log);
    std::fclose(log);
    ASSERT_EQ(mission.cache().count(), 3u);
    EXPECT_EQ(mission.cache().timeResolver()->t0Packet(), mission.cache().get(1));
    EXPECT_DOUBLE_EQ(mission.cache().get(2)->relativeTime(), 3.5);
    EXPECT_DOUBLE_EQ(mission.cache().timeResolver()->unixTimeOfT0(), J2000 + 50);
    EXPECT_TRUE(mission.cache().timeResolver()->isSynced());
    CcsdsTimeResolver withdrawn; // t0 taken, then withdrawn as the file grew: no time left behind
    withdrawn.handlePacket(mission.cache().get(1));
    withdrawn.restoreState(*CcsdsTimeResolver().saveState()); // as before it
    EXPECT_TRUE(std::isnan(withdrawn.relativeTime(nullptr, 0)));
}

// A type open at its end places what its decoders read: a CDS time of 6
// octets at byte 6 ends at byte 12, so packets of 12 bytes are not longer.
TEST(CcsdsMission, ThePlacedEndIsWhatEachDecoderReads)
{
    CcsdsTest::Mission mission(ROWS, {"0x102, LOG, false, 1, 65536, LOG:TIME"}, CLOCKS);
    FILE* log = std::tmpfile();
    mission.read(ccsdsPacket(0x102, 0, 12) + ccsdsPacket(0x102, 1, 12) + ccsdsPacket(0x102, 2, 13), log);
    std::fclose(log);
    ASSERT_EQ(mission.cache().count(), 3u);
    EXPECT_EQ(dynamic_cast<CcsdsMissionCache&>(mission.cache()).longerThanPlaced(0x102), 1u) << "the 13-byte one";
}

// Without a packet that has a time there is no t0: its time is NaN, not 0,
// and the times are not synchronised.
TEST(CcsdsMission, WithoutATimedPacketThereIsNoT0)
{
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    FILE* log = std::tmpfile();
    mission.read(ccsdsPacket(0x155, 0, 12, 40) + checked(ccsdsPacket(0x101, 1, 20, 41), PacketCheck::Fletcher16), log);
    std::fclose(log);
    ASSERT_EQ(mission.cache().count(), 2u);
    const GseLib::TimeResolver* resolver = mission.cache().timeResolver();
    EXPECT_EQ(resolver->t0Packet(), nullptr);
    EXPECT_TRUE(std::isnan(resolver->unixTimeOfT0()));
    EXPECT_FALSE(resolver->isSynced());
    for (const auto& [type, watched] : {std::pair{0x100, true}, {0x101, false}, {0x155, false}})
        EXPECT_EQ(resolver->watches(type), watched) << type << ": before t0 only a type naming a time item";
}

// An unlisted type must share the flags of the last listed packet: once a
// listed packet with other sequence flags is taken, an unlisted packet after
// it fails the header test, also where it passed as the follower before, with
// packets taken in bulk as without.
TEST(CcsdsMission, TheHeaderTestAsTheListedPacketsChangeIt)
{
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    const char* kinds = "LUULUULSSUSSLSUSS"; // L listed, S a listed segment (sequence flags 01), U unlisted
    QByteArray bytes;
    for (int i = 0; kinds[i]; ++i) {
        bytes += kinds[i] == 'U' ? ccsdsPacket(0x155, i, 16) : cds(0x102, i, 16, 1, 0);
        bytes[i * 16 + 2] = char(bytes[i * 16 + 2] & (kinds[i] == 'S' ? 0x7F : 0xFF));
    }
    for (const bool bulk : {true, false}) {
        FILE* log = std::tmpfile();
        mission.cache().setFastPath(bulk);
        mission.read(bytes, log);
        std::fclose(log);
        using Stretch = GseLib::DamagedStretch;
        EXPECT_EQ(mission.cache().damage(), (std::vector<Stretch>{{9 * 16, 10 * 16, Stretch::Kind::Skipped, 9},
                                                                  {14 * 16, 15 * 16, Stretch::Kind::Skipped, 13}}))
            << bulk;
        EXPECT_EQ(mission.cache().count(), 15u) << bulk;
    }
    // Damage after an unlisted packet: taken once the file has shown its type three times at its length.
    for (const auto& [shown, length, taken] :
         {std::tuple{3, 16, true}, std::tuple{2, 16, false}, std::tuple{3, 20, false}}) {
        QByteArray b = cds(0x102, 0, 16, 1, 0) + ccsdsPacket(0x155, 1, 16).repeated(shown);
        b += ccsdsPacket(0x155, 9, length) + QByteArray(7, char(0xFF)) + cds(0x102, 10, 16, 1, 0);
        mission.read(b, nullptr);
        EXPECT_EQ(mission.cache().count(), size_t(shown + 2 + taken)) << shown << " shown, length " << length;
    }
    // A file cut inside an unlisted packet whose payload holds a header ending at the cut: no packet.
    QByteArray cut = cds(0x102, 0, 16, 1, 0) + ccsdsPacket(0x155, 1, 16) + ccsdsPacket(0x155, 2, 40);
    cut.replace(44, 6, ccsdsPacket(0x7FF, 0, 14).left(6));
    mission.read(cut.left(58), nullptr);
    EXPECT_EQ(mission.cache().count(), 2u);
}

namespace {

struct Exposed : CcsdsMissionCache
{
    using CcsdsMissionCache::plausibleHeader;
    using CcsdsMissionCache::validHeader;
};

} // namespace

// The header test a table alone gives: the CCSDS fixed bits (version 0,
// telemetry) and an APID other than 0 for every type, and the row's lengths
// for a type it lists; a listed type at another length is plausible.
TEST(CcsdsMission, HeaderTestFromTheTable)
{
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    Exposed cache;
    auto header = [](uint8_t b0, int apid, int dataLength) {
        static unsigned char h[6];
        h[0] = uint8_t(b0 | ((apid >> 8) & 7));
        h[1] = uint8_t(apid);
        h[2] = 0xC0;
        h[3] = 0;
        h[4] = uint8_t((dataLength - 1) >> 8);
        h[5] = uint8_t(dataLength - 1);
        return h;
    };
    const struct
    {
        uint8_t b0;
        int apid, length;
        bool valid, plausible;
    } cases[] = {
        {0x08, 0x100, 10, true, true},     {0x08, 0x100, 30, true, true},   {0x08, 0x100, 9, false, true},
        {0x08, 0x100, 31, false, true},    {0x00, 0x100, 20, true, true},   {0x08, 0x155, 1, true, false},
        {0x08, 0x155, 65536, true, false}, {0x00, 0x7FF, 500, true, false}, {0x08, 0, 20, false, false},
        {0x18, 0x155, 20, false, false},   {0x28, 0x100, 20, false, false}, {0xE8, 0x155, 20, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache.validHeader(header(c.b0, c.apid, c.length)), c.valid) << c.apid << " " << c.length;
        EXPECT_EQ(cache.plausibleHeader(header(c.b0, c.apid, c.length)), c.plausible) << c.apid << " " << c.length;
    }
}

// CRC-16-CCITT as the CCSDS packet error control computes it, and each check
// over the bytes before it; a packet too short for its check fails it.
// Any field of 1 to 64 bits at any bit, against a bit-by-bit reading; a
// field past the packet's end, or little-endian off whole bytes, reads nothing.
TEST(BitsDecoders, EveryOffsetAndSizeReadsAsBitByBit)
{
    std::vector<std::uint8_t> packet(20);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : packet)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const auto bit = [&](std::uint64_t i) { return (packet[i / 8] >> (7 - i % 8)) & 1u; };
    for (std::uint64_t offset = 0; offset < 80; ++offset) {
        for (std::uint64_t bits = 1; bits <= 64; ++bits) {
            const auto got = CcsdsGse::readBits(packet.data(), packet.size(), offset, bits, false);
            if (offset + bits > 8 * packet.size()) {
                EXPECT_FALSE(got) << offset << "+" << bits;
                continue;
            }
            std::uint64_t want = 0;
            for (std::uint64_t i = 0; i < bits; ++i)
                want = (want << 1) | bit(offset + i);
            ASSERT_TRUE(got) << offset << "+" << bits;
            EXPECT_EQ(*got, want) << offset << "+" << bits;
        }
    }
    EXPECT_EQ(CcsdsGse::readBits(packet.data(), packet.size(), 16, 16, true),
              std::uint64_t(packet[3]) << 8 | packet[2]);
    EXPECT_FALSE(CcsdsGse::readBits(packet.data(), packet.size(), 17, 16, true));
    EXPECT_FALSE(CcsdsGse::readBits(packet.data(), packet.size(), 0, 65, false));
}

TEST(PacketCheck, ChecksHoldOverTheBytesBeforeThem)
{
    const QByteArray text("123456789");
    EXPECT_EQ(crc16Ccitt(reinterpret_cast<const uint8_t*>(text.constData()), 9), 0x29B1);
    EXPECT_EQ(crc16Ccitt(nullptr, 0), 0xFFFF);
    for (const PacketCheckRow& row : PACKET_CHECKS) {
        const PacketCheck c = row.check;
        if (c == PacketCheck::None)
            continue;
        const QByteArray p = checked(ccsdsPacket(0x100, 1, 37), c);
        const auto* data = reinterpret_cast<const uint8_t*>(p.constData());
        EXPECT_TRUE(checkHolds(c, data, size_t(p.size()))) << checkName(c);
        for (int at : {0, 17, int(p.size()) - 1}) {
            QByteArray hit = p;
            hit[at] = char(hit[at] ^ 0x01);
            EXPECT_FALSE(checkHolds(c, reinterpret_cast<const uint8_t*>(hit.constData()), size_t(hit.size())))
                << checkName(c) << " " << at;
        }
        EXPECT_FALSE(checkHolds(c, data, checkBytes(c) - 1));
        EXPECT_EQ(checkNamed(QString(checkName(c)).toUpper()), c);
    }
    EXPECT_TRUE(checkHolds(PacketCheck::None, nullptr, 0));
    EXPECT_FALSE(checkNamed("crc32").has_value());
}

// The check column is the seventh field, read with the table's rules: empty
// pieces dropped, blank ones kept, the last line of a type winning whole.
TEST(PacketCheck, TheTableColumnReadsAsTheTableReadsItsLines)
{
    PacketChecks checks;
    TestSupport::LogCapture log;
    checks.loadLines({"# 1, A, false, 1, 2, , crc16", "0x10, A, false, 1, 2, , crc16", "17,,B,false,1,2, ,fletcher16",
                      "18, C, false, 1, 2,,, fletcher32", "19, D, false, 1, 2, T:TIME, none",
                      "20, E, false, 1, 2, , crc16", "20, E, false, 1, 2", "21, F, false, 1, 2, , crc-16",
                      "22, G, 1, 2, , crc16", "  ", "027, H, f, 1, 2,  , CRC16 "});
    EXPECT_EQ(checks.of(16), PacketCheck::Crc16);
    EXPECT_EQ(checks.of(17), PacketCheck::None) << "the table refuses the line: no check either";
    EXPECT_EQ(checks.of(18), PacketCheck::None) << "two commas are one: the check stands sixth";
    EXPECT_EQ(checks.of(19), PacketCheck::None);
    EXPECT_EQ(checks.of(20), PacketCheck::None) << "the later line wins";
    EXPECT_EQ(checks.of(21), PacketCheck::None) << "a word that names no check";
    EXPECT_EQ(log.texts("packet_type", WARN),
              QStringList{"Packet type 21 names no check known here: \"crc-16\" (crc16, fletcher16, fletcher32 or "
                          "none); its packets are not checked"});
    EXPECT_EQ(checks.of(22), PacketCheck::None) << "five fields and a time item: no check field";
    EXPECT_EQ(checks.of(19), PacketCheck::None);
    EXPECT_EQ(checks.of(23), PacketCheck::Crc16) << "027 is octal";
    EXPECT_EQ(checks.size(), 2);
    EXPECT_FALSE(checks.load("/no/such/tm_packet_types.txt"));
    EXPECT_TRUE(checks.isEmpty());
}

// The mission's group needs the definitions folder and the database; every
// other key is optional, and one that is set must name an existing path.
// The instruments' groups keep their keys.
TEST(CcsdsMission, ItsGroupNeedsOnlyTheKeysItsReadUses)
{
    TestSupport::TempDir dir;
    const TestSupport::ScopedEnv ini("INIVEK", dir.filePath("vek.ini").toUtf8());
    const QString db = dir.write("defs/tmdb.txt", "x");
    dir.write("vek.ini", QString("[CCSDS_A]\ntm_definitions=%1\ntm_database=%2\n"
                                 "[CCSDS_B]\ntm_definitions=%1\ntm_database=%2\ndac_file=%1/none.txt\ngse=%1\n"
                                 "[CCSDS_C]\ntm_database=%2\n[KORA_CCSDS]\ntm_definitions=%1\ntm_database=%2\n")
                             .arg(dir.filePath("defs"), db)
                             .toUtf8());
    namespace CV = GseLib::ConfigVek;
    CV::setDefaultGroup("CCSDS_A");
    EXPECT_EQ(CV::requiredKeys(), QStringList({"tm_definitions", "tm_database"}));
    EXPECT_TRUE(CV::keyFaults("CCSDS_A").isEmpty());
    CV::setDefaultGroup("ccsds_b");
    const QList<CV::KeyFault> faults = CV::keyFaults("CCSDS_B");
    ASSERT_EQ(faults.size(), 1);
    EXPECT_EQ(faults[0].key, "dac_file");
    EXPECT_EQ(faults[0].kind, CV::KeyFault::Kind::NoSuchPath);
    CV::setDefaultGroup("CCSDS_C");
    ASSERT_EQ(CV::keyFaults("CCSDS_C").size(), 1);
    EXPECT_EQ(CV::keyFaults("CCSDS_C")[0].key, "tm_definitions");
    CV::setDefaultGroup("KORA_CCSDS");
    EXPECT_EQ(CV::requiredKeys(), CV::REQ_KEYS_KOR);
    EXPECT_TRUE(CV::optionalKeys().isEmpty());
    EXPECT_EQ(CV::keyFaults("KORA_CCSDS").size(), CV::REQ_KEYS_KOR.size() - 2);
}

// A tool that starts named definitions with no manager of its own still has
// the equations: an engineering value is not the raw count.
TEST(CcsdsMission, NamedDefinitionsStartedWithoutAManagerKeepTheirEquations)
{
    CcsdsTest::Mission mission(ROWS, TYPES, CLOCKS);
    QString why;
    const auto named = CcsdsGse::locateDefinitions(mission.dir.filePath("defs"), why);
    ASSERT_TRUE(named) << why.toStdString();
    TransferFuncFactory::instance()->loadTransferFuncPlugins(nullptr); // as in a fresh process
    CcsdsGse::startFrom(nullptr, *named);
    const auto polynomial = TransferFuncFactory::instance()->makeTransferFunc(1, {1.0, 2.0}, "K", {});
    EXPECT_DOUBLE_EQ(polynomial->apply(5.0), 11.0);
}

// Each mistake of a mission's definitions is said once, where it stands, and
// gives no silent wrong value: a packet of the type is timed NaN, or said.
TEST(CcsdsMission, DefinitionMistakesAreSaidWithNoSilentWrongValue)
{
    const auto withTimeRow = [](const QString& clock, int decodeType) {
        QList<CcsdsTest::Row> rows = ROWS;
        rows[0].clock = clock;
        rows[0].decodeType = decodeType;
        return rows;
    };
    const auto withOffsets = [](const QString& offsets) {
        QList<CcsdsTest::Row> rows = ROWS;
        rows[0].id1 = offsets;
        return rows;
    };
    const auto typeRow = [](const char* timeAndCheck) {
        return QStringList{"0x100, HK, false, 10, 30, " + QString(timeAndCheck)};
    };
    const QStringList typesWith = typeRow("HK:TIME, crc16");
    struct Case
    {
        const char* name;
        QList<CcsdsTest::Row> rows;
        QStringList types;
        QString clocks;
        QString said;     // a fragment of the line said, once
        bool byTheReader; // said by the read (else at load)
        bool line;        // the record names its line (a refused length, its type's row)
        int periodic = 3; // packets; past 3, each holds an unlisted header chaining at the packet's length
        int apids = 1;    // APIDs taken in turn from 0x100: 0x101 listed too, 0x102 unlisted
    };
    const Case cases[] = {
        {"unknown clock", withTimeRow("NOSUCH", 15), typesWith, CLOCKS,
         "tmdb.txt line 2 names the clock \"NOSUCH\", which clocks.txt lacks: its times are NaN", false, true},
        {"no clocks.txt", withTimeRow("SCLK", 15), typesWith, QString(),
         "tmdb.txt line 2 names the clock \"SCLK\", which no clocks.txt defines: its times are NaN", false, true},
        {"check in the time field",
         ROWS,
         {"0x100, HK, false, 10, 30,, crc16"},
         CLOCKS,
         "tm_packet_types.txt line 1): field 6 is empty (two commas)",
         false,
         true},
        {"time offset that is no number", withOffsets("6,x"), typesWith, CLOCKS, "Bad time: 6,x", false, true},
        {"type no number", ROWS, {"0x10O, HK, false, 10, 30"}, CLOCKS, "type \"0x10O\" is no number", false, true},
        {"time item the database lacks", ROWS, typeRow("HK:NOPE, crc16"), CLOCKS,
         "Packet HK time mnemonic does not exist: HK:NOPE", false, true},
        {"check no word names", ROWS, typeRow(", crc17"), CLOCKS,
         "Packet type 256 names no check known here: \"crc17\"", false, true},
        {"clocks.txt that is no JSON", withTimeRow("SCLK", 15), typesWith, "{\"clocks\": [",
         "Clock file parsing error: ", false, true},
        {"time row without a decoder", withTimeRow("SCLK", 99), typesWith, CLOCKS,
         "time item TIME has decode type 99, which no decoder has", false, false},
        {"table length of the whole packet",
         ROWS,
         {"0x100, HK, false, 20, 20, HK:TIME, crc16"},
         CLOCKS,
         "tm_packet_types.txt allows 20-20 (bytes after the primary header)",
         true,
         true},
        {"table length off by 6, periodic payload",
         ROWS,
         {"0x100, HK, false, 20, 20, HK:TIME, crc16"},
         CLOCKS,
         "HK): 60 headers refused for their length; lengths found: 14;",
         true,
         true,
         60},
        {"table lengths off by 6, periodic payload, types interleaved",
         ROWS,
         {"0x100, HK, false, 20, 20, HK:TIME, crc16", "0x101, HK2, false, 20, 20"},
         CLOCKS,
         "HK): 20 headers refused for their length; lengths found: 14;",
         true,
         true,
         60,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        CcsdsTest::Mission mission(c.rows, c.types, c.clocks);
        QByteArray bytes;
        for (int i = 0; i < c.periodic; ++i) {
            QByteArray p = cuc(0x100 + i % c.apids, i, 20, 10 + uint32_t(i), 0);
            if (c.periodic > 3)
                p.replace(12, 6, ccsdsPacket(0x200, 0, 20).left(6));
            bytes += checked(p, PacketCheck::Crc16);
        }
        FILE* stream = std::tmpfile();
        mission.read(bytes, stream);
        std::rewind(stream);
        QByteArray lines(4096, '\0');
        lines.resize(qsizetype(std::fread(lines.data(), 1, size_t(lines.size()), stream)));
        std::fclose(stream);
        const QStringList said = c.byTheReader ? QString::fromUtf8(lines).split('\n') : log.texts(QString(), WARN);
        EXPECT_EQ(std::count_if(said.begin(), said.end(), [&](const QString& l) { return l.contains(c.said); }), 1)
            << said.join('\n').toStdString();
        // The same line as data, an error, where the mistake stands.
        const auto& problems = GseLib::DataInterpretation::current()->problems();
        const auto problem = std::find_if(problems.begin(), problems.end(),
                                          [&](const GseLib::DefinitionProblem& p) { return p.text.contains(c.said); });
        ASSERT_NE(problem, problems.end());
        EXPECT_TRUE(said.contains(problem->text));
        EXPECT_EQ(problem->kind, GseLib::DefinitionProblem::Kind::Error);
        EXPECT_EQ(problem->line > 0, c.line) << problem->line;
        // The refused types' payloads are not searched for other types.
        for (size_t i = 0; i < mission.cache().count(); ++i) {
            EXPECT_NE(mission.cache().get(i)->apid(), 0x200) << i;
            EXPECT_TRUE(std::isnan(mission.cache().get(i)->unixTime())) << i;
        }
        // Decoding every packet says a decode type's absence once per row.
        for (size_t i = 0; i < mission.cache().count(); ++i) {
            bool ok = false;
            GseLib::DataInterpretation::current()->getValue(1, mission.cache().get(i).get(), Gse::Raw, &ok, false,
                                                            nullptr);
        }
        EXPECT_LE(log.texts("decode", WARN).size(), 1);
    }
}
