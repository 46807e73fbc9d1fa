// SPDX-License-Identifier: BSD-3-Clause
// The CCSDS mission's cache on the damage harness: generated archives of
// 20,000 intact packets, bare or with labels, with bursts of damage of every
// kind at 2% and 10% of the gaps, read with a table that lists two of the
// four APIDs (the other two read as unknown types). Every intact packet must
// be read and next to nothing invented, within the goals of the other CCSDS
// roads. Also: how strong a header test the table alone makes.
#include "ccsdslib/ccsdsmissioncache.h"
#include "tests/gselib/packets/damagedarchives.h"
#include "tests/gselib/packets/ondemandreads.h"
#include "support/sanitizer.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

namespace {

constexpr int UNLISTED = 0x200; // the Overlong kind's APID: a type the table lacks

// The table lists the first `listed` of the four APIDs, up to `longest` bytes after the primary header.
void makeMissionHub(int listed, int longest = 294)
{
    GseLib::DataInterpretation::init(nullptr, false, nullptr, {});
    for (int apid : std::vector<int>(std::begin(PLAIN_APIDS), std::begin(PLAIN_APIDS) + listed)) {
        GseLib::TMPacketTypeInfo info;
        info.valid = true;
        info.type = apid;
        info.minLength = 6;
        info.maxLength = longest; // the generated packets: 12 to 300 bytes
        GseLib::DataInterpretation::current()->packetTypes.insert(apid, info);
    }
}

struct Count
{
    int lost = 0;
    int invented = 0;
    int unlisted = 0; // whole packets of a type the table lacks, read as such
};

// What confirming unlisted types may lose (lost counts the others): intact
// packets of an unlisted type whose next bytes are not the next intact
// packet (before the first listed packet: or whose next's are not).
std::set<uint32_t> mayLose(const Archive& a, int listed)
{
    std::set<uint32_t> out;
    bool listedSeen = false;
    for (const auto& [id, p] : a.intact) {
        const bool known = std::count(PLAIN_APIDS, PLAIN_APIDS + listed, (p.first[0] & 7) << 8 | uint8_t(p.first[1]));
        listedSeen = listedSeen || known;
        if (!known && (a.afterDamage.count(id + 1) || (!listedSeen && a.afterDamage.count(id + 2))))
            out.insert(id);
    }
    return out;
}

Count countOf(const Archive& a, int listed)
{
    CcsdsGse::CcsdsMissionCache cache;
    std::set<uint32_t> found;
    Count c;
    for (const GseLib::TMPacketPtr& p : read(cache, a.bytes).packets) {
        const QByteArray bytes = bytesOf(p);
        const uint32_t id = bytes.size() < 12 ? 0 : qFromBigEndian<uint32_t>(bytes.constData() + 6) - SECONDS;
        const auto it = a.intact.find(id);
        if (it != a.intact.end() && !found.count(id) && bytes == it->second.first &&
            p->groundSeconds == it->second.second)
            found.insert(id);
        else if (p->apid() == UNLISTED && bytes.size() >= 12 && id >= 1000000)
            ++c.unlisted;
        else
            ++c.invented;
    }
    c.lost = int(a.intact.size() - found.size());
    for (const uint32_t id : mayLose(a, listed))
        c.lost -= !found.count(id);
    return c;
}

// The goals: the most the plain CCSDS roads lose and invent per archive
// (tests/tolvalib/test_damagedarchives.cpp, whose header test knows all four
// APIDs), by road and kind in KINDS order.
const std::pair<int, int> GOALS[2][7] = {
    {{0, 0}, {0, 0}, {0, 0}, {3, 3}, {0, 1}, {0, 0}, {0, 26}}, // Plain
    {{0, 1}, {0, 0}, {0, 0}, {4, 4}, {0, 1}, {1, 1}, {1, 38}}, // PlainLabels
};
// What the mission's cache gives, the most per archive, by how many of the
// four APIDs its table lists (2: the other two read as unknown types, 4:
// only damage can be of an unknown type), road and kind: what the rule
// gives, so that a change that loses or invents one more shows. Over the
// goals by at most 13 packets of 20,000, where damage passes for a packet of
// an unlisted type (its header holds only the fixed bits, a length of at
// most 4,096 and the listed packets' flags); under them for labels hit in
// their digits (LabelClaim), whose claims the lengths of a listed type tell.
const std::pair<int, int> MOST[2][2][7] = {
    {
        {{3, 6}, {3, 3}, {1, 1}, {2, 5}, {0, 0}, {5, 6}, {2, 2}}, // Plain, two listed
        {{2, 6}, {1, 1}, {1, 1}, {7, 8}, {0, 0}, {6, 5}, {9, 4}}, // PlainLabels, two listed
    },
    {
        {{3, 6}, {3, 3}, {1, 1}, {2, 5}, {0, 0}, {12, 13}, {2, 2}}, // Plain, four listed
        {{2, 6}, {1, 1}, {1, 1}, {7, 8}, {0, 0}, {5, 5}, {2, 3}},   // PlainLabels, four listed
    },
};

class CcsdsDamagedArchives : public ::testing::TestWithParam<std::tuple<int, Road, Kind>>
{};

} // namespace

// Under the sanitizer the last of the four archives alone (the bounds are per archive).
TEST_P(CcsdsDamagedArchives, KeepEveryIntactPacketAndInventNextToNone)
{
    const auto [listed, road, kind] = GetParam();
    makeMissionHub(listed);
    const auto [maxLost, maxInvented] = MOST[listed == 4][road == PlainLabels][kind];
    const auto [goalLost, goalInvented] = GOALS[road == PlainLabels][kind];
    for (int percent : {2, 10}) {
        for (uint32_t seed : {1u, 2u}) {
            if (gse::test::underSanitizer && (percent != 10 || seed != 2))
                continue;
            const Archive a = Builder(road, seed * 7919 + uint32_t(kind) * 31 + uint32_t(road)).build(kind, percent);
            const Count c = countOf(a, listed);
            const std::string what = std::to_string(listed) + " listed, " + ROADS[road] + ", " + KINDS[kind] + ", " +
                                     std::to_string(percent) + "%, seed " + std::to_string(seed);
            std::cout << "ccsds damage: " << what << ": lost " << c.lost << ", invented " << c.invented
                      << ", unlisted types read " << c.unlisted << " (goal " << goalLost << ", " << goalInvented
                      << ")\n";
            EXPECT_LE(c.lost, maxLost) << what;
            EXPECT_LE(c.invented, maxInvented) << what;
            // A whole packet of an unlisted type is a packet: the Overlong
            // kind's, of APID 0x200, are all read as such.
            if (kind != Overlong) {
                EXPECT_EQ(c.unlisted, 0) << what;
            } else {
                EXPECT_GT(c.unlisted, percent * 150) << what;
            }
        }
    }
}

// Objects made only when asked read as objects kept, whole and followed, and
// the bulk road over the packets' bytes equals the per-packet road.
TEST_P(CcsdsDamagedArchives, ObjectsMadeWhenAskedReadAsObjectsKept)
{
    const auto [listed, road, kind] = GetParam();
    makeMissionHub(listed);
    std::vector<int> types(std::begin(PLAIN_APIDS), std::end(PLAIN_APIDS));
    types.push_back(UNLISTED);
    std::vector<uint32_t> ids = OnDemandReads::addProbeRows(types);
    // Time rows too: a series times each packet once, and a time row's own samples through itself.
    const auto& packetTypes = GseLib::DataInterpretation::current()->packetTypes;
    for (const int type : types) {
        const auto it = packetTypes.constFind(type);
        if (it != packetTypes.cend() && it->timeDataId > 0 &&
            !std::count(ids.begin(), ids.end(), uint32_t(it->timeDataId)))
            ids.push_back(uint32_t(it->timeDataId));
    }
    const uint32_t seed = uint32_t(kind) * 31 + uint32_t(road) + uint32_t(listed);
    const Archive a = Builder(road, seed).build(kind, 10, 1000, true, 1);
    const std::vector<qsizetype> steps = stepsOf(a.bytes.size(), 1500, seed);
    for (const bool follow : {false, true}) {
        const std::string what = std::to_string(listed) + " listed, " + ROADS[road] + ", " + KINDS[kind] +
                                 (follow ? ", followed" : ", whole");
        TestSupport::TempDir dir;
        CcsdsGse::CcsdsMissionCache lazy, kept;
        kept.setObjectsOnDemand(false);
        OnDemandReads::readInto(lazy, dir.filePath("lazy.bin"), a.bytes, follow ? &steps : nullptr);
        OnDemandReads::readInto(kept, dir.filePath("kept.bin"), a.bytes, follow ? &steps : nullptr);
        ASSERT_GT(lazy.count(), 900u) << what;
        EXPECT_LE(lazy.objectsHeld(), 2u) << what;
        EXPECT_EQ(OnDemandReads::difference(lazy, kept, ids), "") << what;
        CcsdsGse::CcsdsMissionCache whole; // followed, the read ends with the finished file's
        EXPECT_EQ(firstDifference(kept.allPackets(), read(whole, a.bytes).packets), "") << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CcsdsDamagedArchives,
                         ::testing::Combine(::testing::Values(2, 4), ::testing::Values(Plain, PlainLabels),
                                            ::testing::Values(RandomBytes, FFRuns, ZeroRuns, CutPackets, Overlong,
                                                              AnyLengthHeader, LabelClaim)),
                         [](const auto& info) {
                             return "Listed" + std::to_string(std::get<0>(info.param)) + "_" +
                                    ROADS[std::get<1>(info.param)] + "_" + KINDS[std::get<2>(info.param)];
                         });

namespace {

struct Exposed : CcsdsGse::CcsdsMissionCache
{
    using CcsdsGse::CcsdsMissionCache::validHeader;
};

} // namespace

// How strong the table's header test is: the share of random headers it
// passes. A type it does not list passes on the CCSDS fixed bits (version 0,
// telemetry: 4 bits), an APID other than 0 and a data length of at most 4,096
// bytes (1 in 16), and sequence flags 3 (1 in 4), so 1 header in 1,024; once a packet of a listed type was
// taken, on its secondary-header flag and sequence flags instead (3 bits):
// 1 in 2,048. The two listed types add their narrow lengths. The parse's
// rule does the rest.
// Each share, and the read of random bytes, is a test of its own: between
// parses the test reads the table at every header, which under the
// sanitizers takes most of a minute for the three.
namespace {

// Under the sanitizer an eighth of the headers, each share's tolerance
// widened by the square root of 8 so that it stays as many standard
// deviations wide: a share took 51 s there.
constexpr int HEADERS = 2000000, HEADERS_RUN = gse::test::sanitizerScaled(HEADERS, 8);
const double WIDENED = std::sqrt(double(HEADERS) / HEADERS_RUN);

double randomHeadersPassing(Exposed& mission)
{
    QRandomGenerator rng(17);
    constexpr int N = HEADERS_RUN;
    int passed = 0;
    unsigned char h[6];
    for (int i = 0; i < N; ++i) {
        for (unsigned char& b : h)
            b = uint8_t(rng.bounded(256));
        passed += mission.validHeader(h);
    }
    std::cout << "ccsds header test: passes " << passed << " of " << N << " random headers (1 in "
              << (passed ? N / passed : 0) << ")\n";
    return double(passed) / N;
}

constexpr double UNLISTED_SHARE = 1.0 / 16 * 2045 / 2048 / 16;

} // namespace

TEST(CcsdsDamagedArchives, HeaderTestStrength)
{
    makeMissionHub(2);
    Exposed mission;
    EXPECT_NEAR(randomHeadersPassing(mission), UNLISTED_SHARE / 4, UNLISTED_SHARE / 4 * 0.1 * WIDENED);
}

TEST(CcsdsDamagedArchives, HeaderTestStrengthAfterAListedPacket)
{
    makeMissionHub(2);
    Exposed mission;
    read(mission, ccsdsPacket(PLAIN_APIDS[0], 1, 40)); // a listed type's packet: secondary header, unsegmented
    EXPECT_NEAR(randomHeadersPassing(mission), UNLISTED_SHARE / 8, UNLISTED_SHARE / 8 * 0.1 * WIDENED);
}

// Confirmed by the headers after them, unlisted types pass random bytes next
// to never, and so do listed rows that allow as many lengths; a chain of three
// unlisted headers is one packet (at the start: the search ends 1 MB on).
TEST(CcsdsDamagedArchives, RandomBytesGiveNextToNoPackets)
{
    QByteArray bytes = Builder(Plain, 23).randomBytes(6 << 20);
    bytes.replace(0, 1501,
                  ccsdsPacket(0x603, 0, 700) + ccsdsPacket(0x603, 1, 500) + ccsdsPacket(0x603, 2, 300) + '\xFF');
    for (const int longest : {294, 4200}) {
        makeMissionHub(2, longest);
        CcsdsGse::CcsdsMissionCache fresh;
        const Read r = read(fresh, bytes, SETTLING_POLLS); // said once, not once a grow
        EXPECT_LE(r.packets.size(), 1u) << longest;
        EXPECT_EQ(std::count_if(r.packets.begin(), r.packets.end(),
                                [](const auto& p) { return std::count(PLAIN_APIDS, PLAIN_APIDS + 2, p->apid()); }),
                  0)
            << longest;
        EXPECT_EQ(r.lines.count("No packet of a type listed in the packet-type lines was read"), 1) << longest;
    }
    // Packets of unlisted types alone, followed 7 bytes at a time: the first waits at the file's start; then
    // listed ones after them, in writes of 1-7 bytes: the follower's problems end as the finished read's.
    QByteArray unlisted;
    for (int i = 0; i < 12; ++i)
        unlisted += ccsdsPacket(PLAIN_APIDS[2 + i % 2], i, 40);
    for (const int listed : {0, 6}) {
        QByteArray bytes = unlisted;
        for (int i = 0; i < listed; ++i)
            bytes += ccsdsPacket(PLAIN_APIDS[i % 2], i, 30 + 7 * i);
        QStringList lines;
        const auto problems = [&](GseLib::TelemetryCache& c, const std::vector<qsizetype>& ends) {
            makeMissionHub(2);
            lines = readGrowing(c, bytes, ends).lines;
            QStringList out;
            for (const GseLib::DefinitionProblem& p : GseLib::DataInterpretation::current()->problems())
                out << p.text;
            return out;
        };
        CcsdsGse::CcsdsMissionCache once, live, random;
        const QStringList finished = problems(once, {bytes.size()});
        const QString none = "No packet of a type listed in the packet-type lines was read";
        EXPECT_EQ(finished.count(none), listed ? 0 : 1);
        EXPECT_EQ(problems(live, stepsOf(bytes.size(), 7)), finished) << listed;
        EXPECT_EQ(lines.count(none), 1) << "followed"; // the log says what the read saw then, once
        EXPECT_EQ(problems(random, stepsOf(bytes.size(), 7, 5)), finished) << listed;
    }
}

// What the table's test costs in time: a damaged archive read by the
// mission's cache and by the plain road's (a header test of four APIDs).
// Printed, not held to a bound: CI runs loaded.
TEST(CcsdsDamagedArchives, ParseTime)
{
    makeMissionHub(2);
    const Archive a = Builder(Plain, 99).build(RandomBytes, 10);
    for (int pass = 0; pass < 2; ++pass) {
        QElapsedTimer timer;
        CcsdsGse::CcsdsMissionCache mission;
        timer.start();
        const size_t missionPackets = read(mission, a.bytes).packets.size();
        const qint64 missionNs = timer.nsecsElapsed();
        const auto plain = makeCache(Plain);
        timer.restart();
        const size_t plainPackets = read(*plain, a.bytes).packets.size();
        const qint64 plainNs = timer.nsecsElapsed();
        if (pass == 1)
            std::cout << "ccsds parse time: " << a.bytes.size() << " bytes, mission cache " << missionNs / 1000
                      << " us (" << missionPackets << " packets), plain road " << plainNs / 1000 << " us ("
                      << plainPackets << " packets)\n";
        EXPECT_GE(missionPackets, size_t(INTACT) - mayLose(a, 2).size());
    }
}
