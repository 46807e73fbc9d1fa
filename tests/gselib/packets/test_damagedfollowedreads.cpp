// Damaged archives read while they are written, in any steps, opened at any
// byte: they end with the packets of a read of the finished file.
#include "tests/gselib/packets/damagedarchives.h"

#include "gselib/packets/ccsdspacket.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

// Read while it is written, in steps of a few bytes, of about a kilobyte, of
// a page and of random sizes up to 5,000 bytes, and a packet, burst or frame
// at a time, whether it ends with an intact packet or with damage: once grown
// PARTIAL_READ_LIMIT + 1 times after the last write, it holds the packets of
// the finished file's read grown as often, and the unchanged file then gives
// no line, whatever the damage, on every road.
TEST_P(DamagedArchives, ReadWhileWrittenSettlesOnThePacketsOfTheFinishedFile)
{
    const auto [road, kind] = GetParam();
    for (const bool tail : {false, true}) {
        const Archive a = Builder(road, 7919 + uint32_t(kind) * 31 + uint32_t(road)).build(kind, 10, 2000, tail);
        const auto whole = makeCache(road);
        read(*whole, a.bytes, SETTLING_POLLS); // the finished file's read
        struct Scheme
        {
            qsizetype step;
            uint32_t seed;
        };
        for (const Scheme scheme : {Scheme{7, 0}, Scheme{997, 0}, Scheme{4096, 0}, Scheme{5000, 1 + uint32_t(kind)},
                                    Scheme{0, 0}}) {
            const auto live = makeCache(road);
            const Followed followed = readGrowing(
                *live, a.bytes, scheme.step ? stepsOf(a.bytes.size(), scheme.step, scheme.seed) : a.units);
            const std::string what = std::string(ROADS[road]) + ", " + KINDS[kind] + (tail ? ", damage last" : "") +
                                     ", " +
                                     (scheme.step ? std::string(scheme.seed ? "random " : "") +
                                                        std::to_string(scheme.step) + "-byte steps"
                                                  : "units");
            EXPECT_EQ(firstDifference(followed.settled, whole->allPackets()), "") << what;
            EXPECT_EQ(followed.later.join('\n').toStdString(), "") << what;
            EXPECT_EQ(followed.readAnew, 0) << what << ": a file that only grew was read anew";
        }
    }
}

namespace {

// How a recorder writes an archive: the ends of its writes.
enum Writer { PacketByPacket, Blocks4096, HeaderFirst };
const char* const WRITERS[] = {"packet by packet", "in 4,096-byte blocks", "each packet's header first"};

std::vector<qsizetype> writesOf(const Archive& a, Writer writer)
{
    if (writer == Blocks4096)
        return stepsOf(a.bytes.size(), 4096);
    if (writer == PacketByPacket)
        return a.units;
    std::vector<qsizetype> ends;
    qsizetype at = 0;
    for (const qsizetype end : a.units) {
        if (end - at > GseLib::CcsdsPrimaryHeader::SIZE)
            ends.push_back(at + GseLib::CcsdsPrimaryHeader::SIZE);
        ends.push_back(end);
        at = end;
    }
    return ends;
}

} // namespace

// A file opened at any byte while a recorder writes it (packet by packet, in
// blocks, or each packet's header first), then followed to its end: the read
// ends with the packets (bytes, order, ground times) of one read of the
// finished file, undamaged or with any damage, on every road. Told that the
// file is being written, the open reads what is written as a read that
// followed the file would: a packet still being written waits, and bytes of
// it that pass for a packet are not taken. By default the open decides the
// end as the settled read does, and what it steps over there is read again
// as the file grows; it differs only where it took a packet there: a packet
// cut short whose claim ends inside the packet being written, taken as the
// settled read takes it (MOST_DEFAULT_DIFFERENCES of 72 opens).
TEST_P(DamagedArchives, AFileOpenedWhileWrittenEndsWithTheFinishedFilesRead)
{
    const auto [road, kind] = GetParam();
    const int MOST_DEFAULT_DIFFERENCES = kind == CutPackets ? 3 : 0;
    int differences = 0;
    for (const int percent : {0, 2, 10}) {
        const uint32_t seed = 7 + uint32_t(kind) * 131 + uint32_t(road) * 17 + uint32_t(percent);
        const Archive a = Builder(road, seed).build(kind, percent, 80);
        const auto whole = makeCache(road);
        const Read finished = read(*whole, a.bytes);
        QRandomGenerator rng(seed);
        for (const Writer writer : {PacketByPacket, Blocks4096, HeaderFirst}) {
            const std::vector<qsizetype> writes = writesOf(a, writer);
            for (int open = 0; open < 8; ++open) {
                const qsizetype at = 1 + qsizetype(rng.bounded(int(a.bytes.size() - 1)));
                std::vector<qsizetype> ends{at};
                std::copy_if(writes.begin(), writes.end(), std::back_inserter(ends),
                             [&](qsizetype end) { return end > at; });
                const auto live = makeCache(road), byDefault = makeCache(road);
                live->setOpenAs(GseLib::TelemetryCache::OpenAs::BeingWritten);
                const Followed followed = readGrowing(*live, a.bytes, ends, true);
                EXPECT_EQ(firstDifference(followed.settled, finished.packets), "")
                    << ROADS[road] << ", " << KINDS[kind] << " before " << percent << "% of the packets, written "
                    << WRITERS[writer] << ", opened at byte " << at << " of " << a.bytes.size();
                differences += firstDifference(readGrowing(*byDefault, a.bytes, ends, true).settled,
                                               finished.packets) != "";
            }
        }
    }
    std::cout << "opened by default: " << ROADS[road] << ", " << KINDS[kind] << ": " << differences
              << " of 72 opens differ\n";
    EXPECT_LE(differences, MOST_DEFAULT_DIFFERENCES) << ROADS[road] << ", " << KINDS[kind];
}

// An undamaged archive opened while its last packet is written, whose
// payload holds bytes that pass for a whole 7-byte packet: the read waits for
// the packet and takes it whole once written, never those bytes, wherever
// the file was opened after them.
TEST(DamagedArchives, APayloadThatPassesForAPacketIsNotTakenFromAPacketBeingWritten)
{
    makeHub();
    Builder b(Plain, 41);
    const QByteArray lead = b.withTime(PLAIN_APIDS[0], 60, 1) + b.withTime(PLAIN_APIDS[1], 80, 2);
    QByteArray last = b.withTime(PLAIN_APIDS[2], 200, 3);
    last.replace(40, 7, QByteArray::fromHex("0100C000000055")); // APID 0x100, one data byte
    const QByteArray archive = lead + last;
    const auto whole = makeCache(Plain);
    const Read finished = read(*whole, archive);
    ASSERT_EQ(finished.packets.size(), 3u);
    EXPECT_EQ(bytesOf(finished.packets[2]), last);
    for (const qsizetype written : {47, 48, 60, 120, 199}) {
        const auto live = makeCache(Plain);
        // The caller's word: by default the read decides the cut packet as
        // the settled read does, which takes those bytes.
        live->setOpenAs(GseLib::TelemetryCache::OpenAs::BeingWritten);
        const Followed followed = readGrowing(*live, archive, {lead.size() + written, archive.size()}, true);
        EXPECT_EQ(firstDifference(followed.settled, finished.packets), "") << written << " bytes of the last packet";
    }
}

// A packet cut short, its claim ending inside the next packet, while the file
// ends inside that claim or right at its end: the growing read waits at it as
// at a partial packet and, once the next packet is written, refuses it as the
// finished file does, keeping that packet.
TEST(DamagedArchives, AGrowingReadKeepsThePacketACutPacketClaims)
{
    makeHub();
    for (Road road : {Plain, Tolva, TolvaFramed}) {
        Builder b(road, 17);
        // As on the plain road with 146-byte packets; the second instrument's
        // cut packet claims 160 bytes, and its packets have 170.
        const int claim = road == Plain ? 146 : 160;
        const QByteArray cut = b.withTime(road == Plain ? PLAIN_APIDS[0] : 745, claim, 9).left(100);
        QByteArray p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = b.withTime(road == Plain ? PLAIN_APIDS[1 + i] : 753, road == Plain ? 146 : 170, uint32_t(1 + i));
        // Bare, or one frame around them all, each odd packet padded.
        QByteArray bytes = p[0] + cut + p[1] + p[2];
        qsizetype lead = 0;
        if (road == TolvaFramed) {
            TolvaTest::Bytes f = {0xFE, 0xFA, 0x30, 0xC8, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
            f.insert(f.end(), bytes.begin(), bytes.end());
            qToBigEndian(uint16_t(bytes.size() + 4), f.data() + 6);
            TolvaTest::appendFrameChecksum(f);
            bytes = QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
            lead = 10;
        }
        const qsizetype claimEnd = lead + p[0].size() + claim;
        for (const qsizetype at : {claimEnd, claimEnd + 8}) {
            const auto live = makeCache(road);
            const auto got = readGrowing(*live, bytes, {lead + p[0].size(), at, bytes.size()}).settled;
            const std::string what = std::string(ROADS[road]) + ", grown to " + std::to_string(at);
            ASSERT_EQ(got.size(), 3u) << what;
            for (unsigned i = 0; i < 3; ++i)
                EXPECT_EQ(bytesOf(got[i]), p[i]) << what << ", packet " << i;
        }
    }
}

// A second-instrument archive with a packet cut short before about every
// tenth packet, ending with a whole packet, written at once into a file the
// cache follows: PARTIAL_READ_LIMIT + 1 grows give every packet of the
// finished file's read, however many candidates wait in its last part.
TEST(DamagedArchives, AFollowedArchiveSettlesWithinTheBackOffs)
{
    const QString repro = QStringLiteral(GSE_SOURCE_DIR "/../shared/repro/follow-tail");
    QFile types(repro + ".types");
    QFile archive(repro + ".bin");
    if (!types.open(QIODevice::ReadOnly) || !archive.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "reproducer not found at " << repro.toStdString();
    GseLib::DataInterpretation::init(&factory, false, nullptr, {});
    for (const QByteArray& line : types.readAll().split('\n')) {
        const QList<QByteArray> row = line.trimmed().split(':');
        if (row.size() != 3)
            continue;
        GseLib::TMPacketTypeInfo info;
        info.valid = true;
        info.type = row[0].toInt();
        info.minLength = row[1].toInt();
        info.maxLength = row[2].toInt();
        GseLib::DataInterpretation::current()->packetTypes.insert(info.type, info);
    }
    const QByteArray bytes = archive.readAll();
    const auto whole = makeCache(Tolva);
    read(*whole, bytes, SETTLING_POLLS); // the finished file's read
    EXPECT_EQ(whole->count(), 120u);
    const auto live = makeCache(Tolva);
    const Followed followed = readGrowing(*live, bytes, {bytes.size()});
    EXPECT_EQ(followed.later.join('\n').toStdString(), "");
    EXPECT_EQ(firstDifference(followed.settled, whole->allPackets()), "");
    makeHub();
}

// A candidate whose verdict waits for bytes not yet written is judged again at
// every grow: what its looks raise (its length among its APID's, the budget of
// the run looks) must not count until it is decided, so that the followed read
// ends with the finished read's packets. Both archives are written byte by byte.
TEST(DamagedArchives, ACandidateThatWaitsTeachesTheParseNothing)
{
    makeHub();
    Builder b(Plain, 29);
    // The first damage: a header whose length was hit so that its claim ends
    // where the two packets after it end. Counted while it waits, its length
    // would pass it as one its APID has.
    QByteArray p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = b.withTime(PLAIN_APIDS[i % 4], 30, uint32_t(1 + i));
    QByteArray hit = p[1];
    putBe16(hit, 4, 3 * 30 - 7);
    // After damage, a header whose claim (zeros, a packet) ends inside the next
    // packet; that packet's bytes 3 to 8 pass for a header claiming past the end
    // of the file, so its verdict waits to the end. Kept, the budget its looks
    // spend at each grow would run out, and the claim be taken whole.
    const QByteArray inner = b.withTime(PLAIN_APIDS[0], 199, 9);
    QByteArray claim = b.withTime(PLAIN_APIDS[3], 30, 6);
    putBe16(claim, 4, 30 + 4000 + 199 + 15 - 7);
    QByteArray spent = p[0] + QByteArray(5, char(0xFF)) + p[1] + claim + QByteArray(4000, '\0') + inner;
    for (uint32_t i = 0; i < 61; ++i)
        spent += b.withTime(PLAIN_APIDS[i % 4], 30, 10 + i);
    auto bytesOfAll = [](const std::vector<GseLib::TMPacketPtr>& packets) {
        QByteArrayList all;
        for (const GseLib::TMPacketPtr& q : packets)
            all << bytesOf(q);
        return all;
    };
    const std::pair<QByteArray, QByteArrayList> archives[] = {
        {p[0] + hit + p[2] + p[3] + p[4], {p[2], p[3]}}, {spent, {inner}}};
    for (const auto& [bytes, intact] : archives) {
        const auto whole = makeCache(Plain);
        const QByteArrayList finished = bytesOfAll(read(*whole, bytes, SETTLING_POLLS).packets);
        for (const QByteArray& q : intact)
            EXPECT_TRUE(finished.contains(q)) << bytes.size() << " bytes";
        TestSupport::TempDir dir;
        const QString path = dir.write("tm.bin", {});
        FILE* out = std::fopen(path.toLocal8Bit().constData(), "ab");
        FILE* log = std::tmpfile();
        const auto live = makeCache(Plain);
        live->setMessageStream(log);
        live->changeFile(path.toStdString(), true);
        for (const char c : bytes) {
            std::fputc(c, out);
            std::fflush(out);
            live->grow();
        }
        std::fclose(out);
        for (int i = 1; i < SETTLING_POLLS; ++i)
            live->grow();
        const QByteArrayList got = bytesOfAll(live->allPackets()); // before any later grow
        EXPECT_TRUE(got == finished) << bytes.size() << " bytes: " << got.size() << " packets, the finished read "
                                     << finished.size();
        std::fclose(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DamagedArchives, allRoadsAndKinds(), roadAndKindName);
