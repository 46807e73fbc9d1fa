// SPDX-License-Identifier: BSD-3-Clause
// Damaged archives on every road the parse reads, read whole: 20,000 intact
// packets with bursts of damage between them, of six kinds, at 2% and 10% of
// the gaps. Every intact packet must be read (with its label's ground time)
// and next to nothing invented: a burst costs the bytes it covers and no more.
#include "tests/gselib/packets/damagedarchives.h"

#include "gselib/packets/ccsdspacket.h"
#include "support/sanitizer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

namespace {

// The most packets one archive of a road and kind loses and invents (in the
// order of KINDS), read with one changeFile as a script reads it: what the
// rule gives, so that a rule that loses or invents one more shows. What is
// lost is what a damaged header or label claims and no look can tell from
// damage (a cut packet's claim that ends on a packet boundary, labels hit in
// their digits); what is invented is payload or damage that passes for a packet.
const std::pair<int, int> MOST_LOST_AND_INVENTED[8][7] = {
    {{0, 0}, {0, 0}, {0, 0}, {3, 3}, {0, 1}, {0, 0}, {0, 26}},  // Plain
    {{0, 1}, {0, 0}, {0, 0}, {4, 4}, {0, 1}, {1, 1}, {1, 38}},  // PlainLabels
    {{0, 3}, {0, 0}, {0, 0}, {5, 9}, {0, 0}, {0, 0}, {0, 1}},   // Tolva
    {{0, 3}, {0, 0}, {0, 0}, {14, 16}, {0, 0}, {2, 2}, {0, 1}}, // TolvaLabels
    {{2, 9}, {0, 0}, {0, 2}, {3, 5}, {0, 0}, {2, 3}, {0, 0}},   // TolvaFramed
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 0}},   // Tom
    {{0, 6}, {0, 0}, {0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 1}},   // FramedLabels
    {{0, 6}, {0, 0}, {0, 0}, {1, 30}, {0, 0}, {0, 1}, {0, 3}},  // LabelledFrames
};

// Next to no intact packet lost or invented in one archive (see
// MOST_LOST_AND_INVENTED); none lost to runs of one byte value. TOM's
// checksum leaves next to nothing. Under the sanitizer, whose build is there
// for memory faults, the last of the four archives alone (the bounds are per
// archive): the rows took 446 s there.
TEST_P(DamagedArchives, KeepEveryIntactPacketAndInventNone)
{
    const auto [road, kind] = GetParam();
    const auto [maxLost, maxInvented] = MOST_LOST_AND_INVENTED[road][kind];
    for (int percent : {2, 10}) {
        for (uint32_t seed : {1u, 2u}) {
            if (gse::test::underSanitizer && (percent != 10 || seed != 2))
                continue;
            const auto [lost, invented] =
                lostAndInvented(road,
                                Builder(road, seed * 7919 + uint32_t(kind) * 31 + uint32_t(road)).build(kind, percent));
            const std::string what = std::string(ROADS[road]) + ", " + KINDS[kind] + ", " + std::to_string(percent) +
                                     "%, seed " + std::to_string(seed);
            std::cout << "damage: " << what << ": lost " << lost << ", invented " << invented << "\n";
            EXPECT_LE(lost, maxLost) << what;
            EXPECT_LE(invented, maxInvented) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DamagedArchives, allRoadsAndKinds(), roadAndKindName);

// An intact packet between two damaged regions is read, and each region

// An intact packet between two damaged regions is read, and each region
// reported when the packet after it is found; on every CCSDS road.
TEST(DamagedArchives, APacketBetweenTwoDamagedRegionsIsKept)
{
    makeHub();
    for (Road road : {Plain, PlainLabels, Tolva}) {
        Builder b(road, 3);
        const QByteArray p = b.withTime(tolva(road) ? 737 : PLAIN_APIDS[0], 30, 1);
        const QByteArray s = b.withTime(tolva(road) ? 744 : PLAIN_APIDS[2], 30, 3);
        QByteArray r = b.withTime(tolva(road) ? 742 : PLAIN_APIDS[1], 30, 2);
        if (labelled(road))
            r = label("GANN", 0, 77, 5) + r;
        const auto cache = makeCache(road);
        const Read got = read(*cache, p + QByteArray(50, char(0xFF)) + r + QByteArray(5, char(0xFF)) + s);
        ASSERT_EQ(got.packets.size(), 3u) << ROADS[road];
        EXPECT_EQ(got.packets[1]->totalLength(), 30u) << ROADS[road];
        EXPECT_EQ(got.packets[1]->groundSeconds, labelled(road) ? 77u : 0u) << ROADS[road];
        const qsizetype rEnd = 80 + r.size();
        EXPECT_EQ(got.lines, QStringList({"Skipped 50 bytes [30 - 80]",
                                          QString("Skipped 5 bytes [%1 - %2]").arg(rEnd).arg(rEnd + 5)}))
            << ROADS[road];
    }
}

// Thousands of damaged regions: every one reported, whole and in order,
// however the parse gathers its lines before writing them.
TEST(DamagedArchives, EveryRegionIsReportedInOrder)
{
    makeHub();
    Builder b(Plain, 5);
    QByteArray bytes = b.withTime(PLAIN_APIDS[0], 30, 0);
    QStringList expected;
    for (uint32_t i = 1; i <= 4000; ++i) {
        expected << QString("Skipped 3 bytes [%1 - %2]").arg(bytes.size()).arg(bytes.size() + 3);
        bytes += QByteArray(3, char(0xFF)) + b.withTime(PLAIN_APIDS[0], 30, i);
    }
    const auto cache = makeCache(Plain); // the packets' bytes live in its arena
    const Read got = read(*cache, bytes);
    EXPECT_EQ(got.packets.size(), 4001u);
    EXPECT_EQ(got.lines, expected);
}

// An undamaged archive parses as it always did, whatever its header test
// lets through: payload bytes that pass a weak test are never judged.
TEST(DamagedArchives, AnUndamagedArchiveIsReadWholeUnderAWeakHeaderTest)
{
    makeHub();
    for (Road road : {Plain, Tolva}) {
        const Archive a = Builder(road, 11).build(RandomBytes, 0);
        const auto cache = makeCache(road, true);
        const Read got = read(*cache, a.bytes);
        ASSERT_EQ(got.packets.size(), a.intact.size()) << ROADS[road];
        auto it = a.intact.begin();
        for (const GseLib::TMPacketPtr& p : got.packets)
            ASSERT_EQ(bytesOf(p), (it++)->second.first) << ROADS[road];
        EXPECT_TRUE(got.lines.isEmpty()) << ROADS[road];
    }
}

} // namespace
