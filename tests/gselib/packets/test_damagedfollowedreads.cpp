// SPDX-License-Identifier: BSD-3-Clause
// Damaged archives read while they are written, in any steps, opened at any
// byte: they end with the packets of a read of the finished file.
#include "tests/gselib/packets/damagedarchives.h"

#include "ccsdslib/ccsdsmissioncache.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/telemetryfile.h"
#include "support/sanitizer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

// Read while it is written, in steps of a few bytes, of about a kilobyte, of
// a page and of random sizes up to 5,000 bytes, and a packet, burst or frame
// at a time, whether it ends with an intact packet or with damage: once grown
// PARTIAL_READ_LIMIT + 1 times after the last write, it holds the packets of
// the finished file's read grown as often, and the unchanged file then gives
// no line, whatever the damage, on every road. Under the sanitizer an eighth
// of the packets: a row took 23 s there.
TEST_P(DamagedArchives, ReadWhileWrittenSettlesOnThePacketsOfTheFinishedFile)
{
    const auto [road, kind] = GetParam();
    const int intact = gse::test::sanitizerScaled(2000, 8);
    for (const bool tail : {false, true}) {
        const Archive a = Builder(road, 7919 + uint32_t(kind) * 31 + uint32_t(road)).build(kind, 10, intact, tail);
        const auto whole = makeCache(road);
        read(*whole, a.bytes, SETTLING_POLLS); // the finished file's read
        struct Scheme
        {
            qsizetype step;
            uint32_t seed;
        };
        for (const Scheme scheme :
             {Scheme{7, 0}, Scheme{997, 0}, Scheme{4096, 0}, Scheme{5000, 1 + uint32_t(kind)}, Scheme{0, 0}}) {
            const auto live = makeCache(road);
            const Followed followed =
                readGrowing(*live, a.bytes, scheme.step ? stepsOf(a.bytes.size(), scheme.step, scheme.seed) : a.units);
            const std::string what =
                std::string(ROADS[road]) + ", " + KINDS[kind] + (tail ? ", damage last" : "") + ", " +
                (scheme.step ? std::string(scheme.seed ? "random " : "") + std::to_string(scheme.step) + "-byte steps"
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
// settled read takes it (MOST_DEFAULT_DIFFERENCES of 72 opens). Under the
// sanitizer the first two of each writer's eight opens, drawn as in full, so
// that the bound holds for them as it does for all 72.
TEST_P(DamagedArchives, AFileOpenedWhileWrittenEndsWithTheFinishedFilesRead)
{
    const auto [road, kind] = GetParam();
    const int MOST_DEFAULT_DIFFERENCES = kind == CutPackets ? 3 : 0;
    constexpr int OPENS = 8, opensRun = gse::test::sanitizerScaled(OPENS, 4);
    int differences = 0, opened = 0;
    for (const int percent : {0, 2, 10}) {
        const uint32_t seed = 7 + uint32_t(kind) * 131 + uint32_t(road) * 17 + uint32_t(percent);
        const Archive a = Builder(road, seed).build(kind, percent, 80);
        const auto whole = makeCache(road);
        const Read finished = read(*whole, a.bytes);
        QRandomGenerator rng(seed);
        for (const Writer writer : {PacketByPacket, Blocks4096, HeaderFirst}) {
            const std::vector<qsizetype> writes = writesOf(a, writer);
            for (int open = 0; open < OPENS; ++open) {
                const qsizetype at = 1 + qsizetype(rng.bounded(int(a.bytes.size() - 1)));
                if (open >= opensRun)
                    continue;
                ++opened;
                std::vector<qsizetype> ends{at};
                std::copy_if(writes.begin(), writes.end(), std::back_inserter(ends),
                             [&](qsizetype end) { return end > at; });
                const auto live = makeCache(road), byDefault = makeCache(road);
                live->setOpenAs(GseLib::TelemetryCache::OpenAs::BeingWritten);
                const Followed followed = readGrowing(*live, a.bytes, ends, true);
                EXPECT_EQ(firstDifference(followed.settled, finished.packets), "")
                    << ROADS[road] << ", " << KINDS[kind] << " before " << percent << "% of the packets, written "
                    << WRITERS[writer] << ", opened at byte " << at << " of " << a.bytes.size();
                differences +=
                    firstDifference(readGrowing(*byDefault, a.bytes, ends, true).settled, finished.packets) != "";
            }
        }
    }
    std::cout << "opened by default: " << ROADS[road] << ", " << KINDS[kind] << ": " << differences << " of " << opened
              << " opens differ\n";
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
    const std::pair<QByteArray, QByteArrayList> archives[] = {{p[0] + hit + p[2] + p[3] + p[4], {p[2], p[3]}},
                                                              {spent, {inner}}};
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

namespace {

// How a recorder writes: the ends of its writes, each with the polls the
// follower makes before the next.
struct Write
{
    qsizetype end;
    int polls;
};
// clang-format off
enum Recorder { OnePerPacket, Blocks4K, Blocks16K, Pause5, Pause30, PauseInLabel, DiesAndAppends, Bytes1To7, Blocks997,
                Pause6, Pause100, IrregularPolls, DamagedIn997, OpenedAtTheStart, DamagedPause6 };
const char* const RECORDERS[] = {"one write per packet", "4 KiB blocks", "16 KiB blocks", "pauses of 5 polls mid-packet",
    "pauses of 30 polls mid-packet", "pauses of 5 polls mid-label", "a run that dies mid-packet and one that appends",
    "1-7-byte writes", "997-byte writes", "pauses of 6 polls mid-packet", "pauses of 100 polls mid-packet",
    "0 to 8 polls a packet", "a damaged archive in 997-byte writes", "1-7-byte writes opened in the first packets",
    "a damaged archive with pauses of 6 polls mid-packet"};
// clang-format on

// The bytes a recorder leaves and its writes. `a` is the archive of whole
// units; a recorder that dies leaves a cut packet at a unit boundary before
// the new run appends the rest.
std::pair<QByteArray, std::vector<Write>> recorded(const Archive& a, Recorder r, QRandomGenerator& rng)
{
    QByteArray bytes = a.bytes;
    std::vector<Write> writes;
    r = r == DamagedPause6 ? Pause6 : r; // its archive damaged
    auto steps = [&](qsizetype step) {
        for (const qsizetype end : stepsOf(bytes.size(), step))
            writes.push_back({end, 1});
    };
    if (r == Blocks4K || r == Blocks16K || r == Blocks997 || r == DamagedIn997) {
        steps(r == Blocks4K ? 4096 : r == Blocks16K ? 16384 : 997);
        return {bytes, writes};
    }
    if (r == Bytes1To7 || r == OpenedAtTheStart) {
        for (const qsizetype end : stepsOf(bytes.size(), 7, 1 + rng.bounded(1000u)))
            writes.push_back({end, 1});
        return {bytes, writes};
    }
    std::vector<qsizetype> units = a.units;
    if (r == DiesAndAppends) {
        const size_t at = 1 + rng.bounded(uint32_t(units.size() - 2));
        const qsizetype from = units[at - 1], to = units[at];
        const qsizetype cut = from + 1 + qsizetype(rng.bounded(int(to - from - 1)));
        // The dead run's bytes end at `cut`; the new run writes the unit again whole.
        bytes = bytes.left(cut) + bytes.mid(from);
        for (qsizetype& u : units)
            u = u >= to ? u + (cut - from) : u;
        units.insert(units.begin() + qsizetype(at), cut);
        units[at + 1] = to + (cut - from);
    }
    qsizetype at = 0;
    for (const qsizetype end : units) {
        const bool pause =
            (r == Pause5 || r == Pause30 || r == PauseInLabel || r == Pause6 || r == Pause100) && rng.bounded(10) == 0;
        if (pause && end - at > 12) {
            // Mid-label: within the first 20 bytes of the unit (a label's
            // fixed part where it has one, else the header); mid-packet after.
            const qsizetype into = r == PauseInLabel ? 1 + qsizetype(rng.bounded(std::min<int>(19, int(end - at - 1))))
                                                     : 6 + qsizetype(rng.bounded(int(end - at - 6)));
            writes.push_back({at + into, r == Pause30 ? 30 : r == Pause6 ? 6 : r == Pause100 ? 100 : 5});
        }
        writes.push_back({end, r == IrregularPolls ? int(rng.bounded(9)) : 1});
        at = end;
    }
    return {bytes, writes};
}

// The cache that reads a road: its own, the base cache (no header test), or
// the CCSDS mission's (its table lists the second instrument's types).
enum Reader { Own, Base, Mission };
const char* const READERS[] = {"", "Base", "Mission"};
const char* const READER_NAMES[] = {"", "base cache on ", "mission cache on "};
std::unique_ptr<GseLib::TelemetryCache> recorderCache(Road road, int reader)
{
    if (reader == Mission)
        return std::make_unique<CcsdsGse::CcsdsMissionCache>();
    if (reader == Own)
        return makeCache(road);
    auto c = std::make_unique<GseLib::TelemetryCache>(new GseLib::UnixTimeResolver);
    c->setPacketFormat(GseLib::TelemetryCache::CCSDS);
    return c;
}

QByteArray t0Of(const GseLib::TelemetryCache& cache)
{
    const GseLib::TMPacketPtr t0 = cache.timeResolver()->t0Packet();
    return t0 ? bytesOf(t0) : QByteArray();
}

std::string records(const std::vector<GseLib::DamagedStretch>& damage)
{
    std::string out;
    for (const GseLib::DamagedStretch& s : damage)
        out += ::testing::PrintToString(s) + "\n";
    return out;
}

// What the mission's cache counts per APID besides the gaps: refused, longer.
std::string countsOf(const GseLib::TelemetryCache& cache)
{
    const auto& m = dynamic_cast<const CcsdsGse::CcsdsMissionCache&>(cache);
    std::string out;
    for (int apid = 0; apid < CcsdsGse::CcsdsMissionCache::APIDS; ++apid)
        if (m.refusedForLength(apid) || m.longerThanPlaced(apid))
            out += std::to_string(apid) + ": " + std::to_string(m.refusedForLength(apid)) + ", " +
                   std::to_string(m.longerThanPlaced(apid)) + "\n";
    return out;
}

class Recorders : public ::testing::TestWithParam<std::tuple<Road, int>>
{
protected:
    static void SetUpTestSuite() { makeHub(); }
};

} // namespace

// Recorders of every shape followed from random moments with the default
// open, the file stamped by a writer whose clock runs a minute behind or
// ahead: the read ends with the packets (bytes, order, ground times) and the
// records of one read of the finished file, whatever the pauses and however
// often the follower polls, on every road and the base cache's; with packets
// taken in bulk, the full judgement's read (lines too), polled in step; so
// does a cursor following as the message log does, and the records read again where revised.
// A road's row ran 110 s under the sanitizer: one seed there, and one of the
// four opens of each recorder (drawn as in full; the clock ahead for every
// other recorder, behind for the rest), keep CI in bounds.
constexpr uint32_t RECORDER_SEEDS = gse::test::sanitizerScaled(2u, 2u);
// Archives cut at 100 random bytes, read once: a cut packet's payload passed for one in a few of 40.
constexpr uint32_t CUT_ARCHIVES = gse::test::sanitizerScaled(40u, 8u);

TEST_P(Recorders, AFollowerOpenedAtAnyMomentEndsWithTheFinishedFilesRead)
{
    const auto [road, reader] = GetParam();
    const std::string name = std::string(READER_NAMES[reader]) + ROADS[road];
    for (uint32_t seed = 1; seed <= RECORDER_SEEDS; ++seed) {
        QRandomGenerator rng(seed * 31 + uint32_t(road) * 7 + uint32_t(reader));
        const Archive a = Builder(road, seed * 977 + uint32_t(road)).build(RandomBytes, 0, 120);
        const Archive damaged = Builder(road, seed * 983 + uint32_t(road)).build(CutPackets, 10, 120);
        for (int r = OnePerPacket; r <= DamagedPause6; ++r) {
            const bool damage = r == DamagedIn997 || r == DamagedPause6;
            if (reader == Base && damage && gse::test::underSanitizer)
                continue; // the plain run follows them, within CI's time
            const auto [bytes, writes] = recorded(damage ? damaged : a, Recorder(r), rng);
            // Under the sanitizer not where 1-7-byte writes poll thousands of times.
            const bool checksClaims = !gse::test::underSanitizer || (r != Bytes1To7 && r != OpenedAtTheStart);
            const auto whole = recorderCache(road, reader);
            // Grown as often, so that an open end is decided as the followed
            // read's is (the reader cache's pending end is left unread then).
            const Read finished = read(*whole, bytes, SETTLING_POLLS);
            // Read once, a file cut in its first packets, or an undamaged one cut at any byte, gives the finished
            // read's packets before the cut.
            for (uint32_t k = 0; r == OpenedAtTheStart && k <= (seed == 1 ? CUT_ARCHIVES : 0); ++k) {
                QRandomGenerator cuts(k);
                const QByteArray c =
                    k ? Builder(road, k * 977 + uint32_t(road)).build(RandomBytes, 0, 120).bytes : bytes;
                const auto uncut = recorderCache(road, reader);
                const Read all = k ? read(*uncut, c) : finished;
                for (size_t w = 0; w < (k ? 100u : 30u); ++w) {
                    const qsizetype at = k ? 1 + qsizetype(cuts.bounded(int(c.size() - 1))) : writes[w].end;
                    const auto once = recorderCache(road, reader); // holds the packets' bytes
                    const auto cut = read(*once, c.left(at)).packets;
                    const size_t n = std::min(cut.size(), all.packets.size());
                    const decltype(cut) first(all.packets.begin(), all.packets.begin() + long(n));
                    EXPECT_EQ(firstDifference(cut, first, &c), "") << name << ", archive " << k << ", cut at " << at;
                }
            }
            for (int open = 0; open < 4; ++open) {
                // In the first packets: within about 120 bytes.
                const size_t first = rng.bounded(r == OpenedAtTheStart ? 30u : uint32_t(writes.size()));
                if (gse::test::underSanitizer && open != r % 2)
                    continue;
                const int clock = open % 2 ? -60 : 60;
                TestSupport::TempDir dir;
                const QString path = dir.write("tm.bin", bytes.left(writes[first].end));
                ASSERT_TRUE(stampFile(path, clock));
                FILE* out = std::fopen(path.toLocal8Bit().constData(), "ab");
                FILE *log = std::tmpfile(), *judgedLog = std::tmpfile();
                GseLib::TelemetryFile::setSharedCache(recorderCache(road, reader).release());
                GseLib::TelemetryCache* const live = GseLib::TelemetryFile::sharedCache();
                const auto judged = recorderCache(road, reader);
                GseLib::TelemetryFile cursor;
                std::vector<GseLib::TMPacketPtr> followedPackets;
                std::vector<GseLib::DamagedStretch> followedDamage;
                ClaimedTwice claims;
                std::string claimed;
                QObject::connect(live, &GseLib::TelemetryCache::damageRevised, [&](int from) {
                    followedDamage.resize(std::min(followedDamage.size(), size_t(from)));
                    claims.revised(from);
                });
                QObject::connect(live, &GseLib::TelemetryCache::packetsWithdrawn,
                                 [&](int from) { claims.withdrawn(from); });
                judged->setFastPath(false);
                live->setMessageStream(log);
                judged->setMessageStream(judgedLog);
                live->changeFile(path.toStdString(), true);
                judged->changeFile(path.toStdString(), true);
                const auto poll = [&] {
                    live->grow(), judged->grow();
                    if (cursor.passedWithdrawn())
                        cursor.reset(), followedPackets.clear();
                    while (const GseLib::TMPacketPtr p = cursor.getNext())
                        followedPackets.push_back(p);
                    for (size_t i = followedDamage.size(); i < live->damage().size(); ++i)
                        followedDamage.push_back(live->damage()[i]);
                    if (claimed.empty() && checksClaims &&
                        !(claimed = claims.look(followedPackets, live->damage(), bytes)).empty())
                        claimed += ", read to byte " + std::to_string(live->readPosition());
                };
                qsizetype at = writes[first].end;
                for (size_t w = first; w < writes.size(); ++w) {
                    if (writes[w].end > at) {
                        std::fwrite(bytes.constData() + at, 1, size_t(writes[w].end - at), out);
                        std::fflush(out);
                        at = writes[w].end;
                        stampFile(path, clock);
                    }
                    for (int p = 0; p < writes[w].polls; ++p)
                        poll();
                }
                std::fclose(out);
                for (int p = 0; p < SETTLING_POLLS; ++p)
                    poll();
                const Read got = heldBy(*live, log);
                const std::string full = readDifference(got, heldBy(*judged, judgedLog), &bytes);
                std::fclose(log);
                std::fclose(judgedLog);
                const std::string what = name + ", " + RECORDERS[r] + ", seed " + std::to_string(seed) +
                                         ", opened at byte " + std::to_string(writes[first].end) + " of " +
                                         std::to_string(bytes.size());
                EXPECT_EQ(full, "") << what << " (full judgement)";
                EXPECT_EQ(firstDifference(live->allPackets(), finished.packets, &bytes), "") << what;
                EXPECT_EQ(records(live->damage()), records(finished.damage)) << what;
                EXPECT_EQ(firstDifference(followedPackets, finished.packets, &bytes), "") << what << " (a cursor)";
                EXPECT_EQ(records(followedDamage), records(finished.damage)) << what << " (records read)";
                EXPECT_EQ(claimed, "") << what << ": claimed by a packet and a record";
                EXPECT_EQ(t0Of(*live), t0Of(*whole)) << what; // the resolver as the finished read leaves it
                EXPECT_EQ(live->sequenceGaps(), whole->sequenceGaps()) << what;
                if (reader == Mission) {
                    EXPECT_EQ(countsOf(*live), countsOf(*whole)) << what;
                }
                GseLib::TelemetryFile::setSharedCache(nullptr);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, Recorders,
    ::testing::Values(std::tuple{Plain, Own}, std::tuple{PlainLabels, Own}, std::tuple{Tolva, Own},
                      std::tuple{TolvaLabels, Own}, std::tuple{TolvaFramed, Own}, std::tuple{Tom, Own},
                      std::tuple{FramedLabels, Own}, std::tuple{LabelledFrames, Own}, std::tuple{Plain, Base},
                      std::tuple{PlainLabels, Base}, std::tuple{Tolva, Base}, std::tuple{Tolva, Mission},
                      std::tuple{TolvaLabels, Mission}, std::tuple{Plain, Mission}, std::tuple{PlainLabels, Mission}),
    [](const auto& info) { return READERS[std::get<1>(info.param)] + std::string(ROADS[std::get<0>(info.param)]); });

// A recorder pauses mid-packet after 20 packets, for 5 or 30 polls, or twice
// for 6, then completes the packet and writes 10 more in one write: every
// road, the base cache's too, reads all 31, without a line for reading on
// from the end it had decided.
TEST(Recorders, APauseMidPacketLosesNothing)
{
    makeHub();
    for (const auto& [road, base] :
         {std::tuple{Plain, Base}, std::tuple{PlainLabels, Base}, std::tuple{Tolva, Base}, std::tuple{Plain, Own},
          std::tuple{Tolva, Own}, std::tuple{TolvaLabels, Own}, std::tuple{Tom, Own}}) {
        Builder b(road, 5);
        QByteArray lead, last;
        for (uint32_t i = 0; i < 20; ++i)
            lead += b.packet(1000 + i);
        const QByteArray cut = b.packet(1020);
        for (uint32_t i = 21; i < 31; ++i)
            last += b.packet(1000 + i);
        for (const int polls : {5, 30, -6}) { // -6: twice for 6, the second time 2 bytes before its end
            const qsizetype half = cut.size() / 2;
            TestSupport::TempDir dir;
            const QString path = dir.write("tm.bin", lead + cut.left(half));
            const auto c = recorderCache(road, base);
            FILE* log = std::tmpfile();
            c->setMessageStream(log);
            c->changeFile(path.toStdString(), true);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::Append | QIODevice::Unbuffered));
            for (int i = 0; i < (polls < 0 ? -2 * polls : polls); ++i) {
                if (i == -polls) // the second pause
                    f.write(cut.mid(half, cut.size() - 2 - half));
                c->grow();
            }
            f.write(cut.mid(polls < 0 ? cut.size() - 2 : half) + last);
            f.close();
            c->grow();
            const std::string what = std::string(base == Base ? "base cache on " : "") + ROADS[road] + ", " +
                                     std::to_string(polls) + " polls";
            EXPECT_EQ(c->count(), 31u) << what;
            EXPECT_EQ(linesOf(log, 0).filter("reading on from there").size(), 0) << what;
            std::fclose(log);
        }
    }
}

// An archive that ends in damage: the settled read and the followed read
// report the stretch that runs to the end as the opening read does, and
// records and packets tile the file; a TOM archive's cut last packet is a
// pending record up to the end of the file.
TEST(Recorders, TheEndOfTheFileIsInARecordInEveryRead)
{
    makeHub();
    for (const Road road : {Plain, Tolva, TolvaLabels, TolvaFramed}) {
        const Archive a = Builder(road, 13).build(RandomBytes, 2, 200, true);
        const auto opened = makeCache(road), settled = makeCache(road), followed = makeCache(road);
        const Read once = read(*opened, a.bytes);
        const Read waited = read(*settled, a.bytes, SETTLING_POLLS, false);
        readGrowing(*followed, a.bytes, a.units);
        ASSERT_FALSE(once.damage.empty()) << ROADS[road];
        EXPECT_EQ(once.damage.back().end, a.bytes.size()) << ROADS[road];
        EXPECT_EQ(records(waited.damage), records(once.damage)) << ROADS[road];
        EXPECT_EQ(records(followed->damage()), records(once.damage)) << ROADS[road];
    }
    Builder b(Tom, 3);
    const QByteArray whole = b.packet(1) + b.packet(2), cut = b.packet(3).left(9);
    const auto tom = makeCache(Tom);
    const Read got = read(*tom, whole + cut);
    EXPECT_EQ(records(got.damage),
              records({{whole.size(), whole.size() + cut.size(), GseLib::DamagedStretch::Kind::Pending, 2}}));
    const Read settled = read(*tom, whole + cut, SETTLING_POLLS);
    ASSERT_FALSE(settled.damage.empty());
    EXPECT_GE(settled.damage.back().end, whole.size() + cut.size());
}

// The plain road's cache whose check fails on packets of `failing` bytes (0: none).
class CheckingCache : public TestCache
{
public:
    explicit CheckingCache(size_t failing) : TestCache(CCSDS, false), failing_(failing) {}
    bool packetIntact(const GseLib::TMPacket& p) override { return p.totalLength() != failing_; }
    // A hook's own state: the packets it was handed.
    void hookPacket(const GseLib::TMPacketPtr&) override { ++hooked; }
    std::any hookState() const override { return hooked; }
    void withdrawFromHook(size_t, const std::any& kept) override { hooked = std::any_cast<size_t>(kept); }
    size_t failing_;
    size_t hooked = 0;
};

// Opened where the read decides on bytes not yet written, then grown with the
// rest: the follower ends with the finished file's read and its t0. A cut
// packet whose claim ends two bytes into the packet being written, taken (the
// first, or after others), or taken and failing its check: it is withdrawn
// once the file grows.
TEST(Recorders, WhatTheOpenDecidedAtTheEndIsWithdrawnWhenTheFileGrows)
{
    makeHub();
    Builder b(Plain, 71);
    QByteArray lead, after;
    for (uint32_t i = 0; i < 5; ++i)
        lead += b.withTime(PLAIN_APIDS[i % 4], 60, i);
    QByteArray cut = b.withTime(PLAIN_APIDS[2], 120, 6).left(80);
    putBe16(cut, 4, uint16_t(cut.size() + 2 - 7)); // its claim ends 2 bytes into the next packet
    for (uint32_t i = 7; i < 20; ++i)
        after += b.withTime(PLAIN_APIDS[i % 4], i == 7 ? 200 : 40, i);
    for (const size_t failing : {size_t(0), size_t(cut.size() + 2)}) {
        for (const QByteArray& before : {lead, QByteArray()}) {
            const QByteArray bytes = before + cut + after;
            CheckingCache whole(failing), live(failing);
            const Read finished = read(whole, bytes, SETTLING_POLLS);
            int withdrawnFrom = -1; // readers are told from which packet on
            QObject::connect(&live, &GseLib::TelemetryCache::packetsWithdrawn,
                             [&](int first) { withdrawnFrom = first; });
            readGrowing(live, bytes, {before.size() + cut.size() + 150, bytes.size()}, true);
            const std::string what = std::to_string(before.size()) + " bytes before, check " + std::to_string(failing);
            EXPECT_EQ(firstDifference(live.allPackets(), finished.packets), "") << what;
            EXPECT_EQ(records(live.damage()), records(finished.damage)) << what;
            EXPECT_EQ(t0Of(live), t0Of(whole)) << what;
            EXPECT_EQ(live.hooked, live.count()) << what;
            EXPECT_EQ(withdrawnFrom, failing ? -1 : before.isEmpty() ? 0 : 5) << what; // the cut packet, when held
        }
    }
    // A claim past the end (after a refused byte) holding a packet that ends at the open: refused only till bytes follow.
    const QByteArray raw = '\xFF' + ccsdsPacket(0x100, 1, 2000).left(6) + b.withTime(0x101, 30, 30) + QByteArray(9, -1);
    const auto opened = makeCache(Plain);
    readGrowing(*opened, raw, {37, raw.size()}, true);
    EXPECT_EQ(records(opened->damage()), records(read(*makeCache(Plain), raw, SETTLING_POLLS).damage));
    // Opened in a packet the finished read takes as the follower of the one before, on its follower alone, though a
    // label's first bytes stand in it (the mission's), or just past a doubtful claim whose last byte begins a known
    // packet the open cuts (the base cache's): read again there as the finished read reads it.
    const QByteArray next = b.withTime(PLAIN_APIDS[1], 40, 40) + b.withTime(PLAIN_APIDS[2], 40, 41) + after;
    for (const auto& [reader, bytes, at] :
         {std::tuple{Mission, lead + b.withTime(PLAIN_APIDS[1], 50, 39).replace(20, 20, "C7333IA0GANN00000017") + next,
                     lead.size() + 6},
          std::tuple{Base, lead + QByteArray(6, 0) + next, lead.size() + 10}}) {
        const auto growing = recorderCache(Plain, reader), whole = recorderCache(Plain, reader);
        readGrowing(*growing, bytes, {at, bytes.size()}, true);
        EXPECT_EQ(firstDifference(growing->allPackets(), read(*whole, bytes, SETTLING_POLLS).packets, &bytes), "")
            << READER_NAMES[reader];
    }
    // Written anew or cleared: the hooks start again from what they held at
    // its opening, or before any packet.
    TestSupport::TempDir dir;
    CheckingCache anew(0);
    anew.changeFile(dir.write("tm.bin", lead + after).toStdString(), true);
    dir.write("tm.bin", after.left(240)), anew.grow();
    EXPECT_EQ(anew.hooked, anew.count());
    anew.clear();
    EXPECT_EQ(anew.hooked, 0u);
    anew.changeFile(dir.write("tm.bin", lead).toStdString(), false);
    EXPECT_EQ(anew.hooked, anew.count());
}
