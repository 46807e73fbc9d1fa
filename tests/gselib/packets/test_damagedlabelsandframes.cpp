// SPDX-License-Identifier: BSD-3-Clause
// Damage around labels and frames: cut packets whose claims end in the next
// frame's header or in the next label, and labels whose digits were hit.
#include "tests/gselib/packets/damagedarchives.h"

#include "gselib/packets/ccsdspacket.h"
#include "support/sanitizer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

// The archive's first damage: a packet cut short at the end of a frame, its
// claim ending inside the next frame's header. The sync word in its bytes
// tells it is cut, whatever bytes follow, in a finished or a growing file.
TEST(DamagedArchives, ACutPacketClaimingTheNextFramesHeaderIsRefused)
{
    makeHub();
    Builder b(TolvaFramed, 23);
    TolvaTest::Bytes p[3];
    for (int i = 0; i < 3; ++i) {
        const QByteArray q = b.withTime(753, 170, uint32_t(1 + i));
        p[i].assign(q.begin(), q.end());
    }
    const QByteArray claim = b.withTime(745, 160, 9);
    // 150 to 156 bytes written of 160: the claim ends 8 down to 2 bytes into
    // the next frame's header (after the frame's checksum and any pad byte).
    for (int written = 150; written <= 156; ++written) {
        const TolvaTest::Bytes cut(claim.begin(), claim.begin() + written);
        TolvaTest::Bytes f = TolvaTest::frame({p[0], cut});
        TolvaTest::append(f, TolvaTest::frame({p[1]}));
        TolvaTest::append(f, TolvaTest::frame({p[2]}));
        const QByteArray bytes(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            const auto cache = makeCache(TolvaFramed);
            const auto got =
                readGrowing(*cache, bytes, step ? stepsOf(bytes.size(), step) : std::vector<qsizetype>{bytes.size()})
                    .settled;
            const std::string what = std::to_string(written) + " bytes written, steps of " + std::to_string(step);
            ASSERT_EQ(got.size(), 3u) << what;
            for (unsigned i = 0; i < 3; ++i)
                EXPECT_EQ(bytesOf(got[i]), QByteArray(reinterpret_cast<const char*>(p[i].data()), 170))
                    << what << ", packet " << i;
        }
    }
}

// The digits of one label of 2,000 hit, so that its claim lands far on or
// past the end of the file, or on the header after next (holding the next
// packet and its label): the label is skipped as damage and nothing after it
// is lost, whole and followed; only its packet loses its ground time.
TEST(DamagedArchives, ALabelClaimingPastTheEndLosesNothingAfterIt)
{
    makeHub();
    for (const char* digits : {"00500000", "99999999", "00090004", "00009000", "next"}) {
        Builder b(TolvaLabels, 3);
        std::vector<QByteArray> packets;
        for (uint32_t i = 0; i < 2000; ++i)
            packets.push_back(b.packet(1000 + i));
        Archive a;
        for (uint32_t i = 0; i < 2000; ++i) {
            QByteArray l = label("GANN", int(i % 20), 5000 + i, 7);
            if (i == 100) {
                // "next": the claim ends where the header after next begins.
                const qsizetype claim = l.size() + packets[i].size() + 40 + (i + 1) % 20 - 40;
                l.replace(12, 8,
                          qstrcmp(digits, "next") ? QByteArray(digits)
                                                  : QByteArray::number(claim).rightJustified(8, '0'));
            }
            a.bytes += l + packets[i];
            a.intact[1000 + i] = {packets[i], i == 100 ? 0 : 5000 + i};
        }
        const auto [lost, invented] = lostAndInvented(TolvaLabels, a);
        std::cout << "label digits " << digits << ": lost " << lost << " of 2000, invented " << invented << "\n";
        EXPECT_EQ(lost, 0) << digits;
        EXPECT_EQ(invented, 0) << digits;
        const auto whole = makeCache(TolvaLabels), live = makeCache(TolvaLabels);
        const Read finished = read(*whole, a.bytes, SETTLING_POLLS);
        EXPECT_EQ(finished.packets.size(), 2000u) << digits;
        EXPECT_EQ(finished.lines.size(), 1) << digits;
        const Followed followed = readGrowing(*live, a.bytes, stepsOf(a.bytes.size(), 997));
        EXPECT_EQ(firstDifference(followed.settled, finished.packets), "") << digits;
        EXPECT_TRUE(followed.later.isEmpty()) << digits;
    }
}

// A packet cut short whose claim ends inside the next packet's label, in its
// first bytes, its last or right at its end (the label wholly inside the
// claim), is refused on either side of the label, whatever its payload: a
// label's fixed bytes do not occur in one. Its neighbours keep their bytes
// and ground times, in a finished file and in one read while written. Under
// the sanitizer 2 seeds of 20 (none may be taken): it took 72 s there.
TEST(DamagedArchives, ACutPacketWhoseClaimEndsInALabelIsRefused)
{
    makeHub();
    for (const Road road : {PlainLabels, TolvaLabels}) {
        for (const int into : {1, 2, 3, 4, 5, 20, 43, 0}) { // 0: at the label's end
            int taken = 0;
            const uint32_t seeds = gse::test::sanitizerScaled(20u, 10u);
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                Builder b(road, seed * 131 + uint32_t(into) * 7 + uint32_t(road));
                Archive a;
                const QByteArray l2 = label("FANN", int(seed % 20), 5003, 7);
                const int cutBy = into ? into : int(l2.size());
                QByteArray c = b.packet(1002);
                while (c.size() < cutBy + 12)
                    c = b.packet(1002);
                const QByteArray p[3] = {b.packet(1001), b.packet(1003), b.packet(1004)};
                a.bytes = label("GANN", 3, 5001, 7) + p[0] + c.left(c.size() - cutBy) + l2 + p[1] +
                          label("GANN", 0, 5004, 7) + p[2];
                a.intact = {{1001, {p[0], 5001}}, {1003, {p[1], 5003}}, {1004, {p[2], 5004}}};
                const auto [lost, invented] = lostAndInvented(road, a);
                taken += invented;
                const std::string what = std::string(ROADS[road]) + ", claim " + std::to_string(into) +
                                         " bytes into the label, seed " + std::to_string(seed);
                EXPECT_EQ(lost, 0) << what;
                for (const qsizetype step : {qsizetype(1), qsizetype(7)}) {
                    const auto live = makeCache(road), whole = makeCache(road);
                    const Read finished = read(*whole, a.bytes, SETTLING_POLLS);
                    EXPECT_EQ(firstDifference(readGrowing(*live, a.bytes, stepsOf(a.bytes.size(), step)).settled,
                                              finished.packets),
                              "")
                        << what << ", steps of " << step;
                }
            }
            std::cout << "cut before a label: " << ROADS[road] << ", claim " << into << " bytes into it: taken "
                      << taken << " of " << seeds << "\n";
            EXPECT_EQ(taken, 0) << ROADS[road] << ", claim " << into << " bytes into the label";
        }
    }
}
