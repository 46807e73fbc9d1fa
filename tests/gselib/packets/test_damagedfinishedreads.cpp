// SPDX-License-Identifier: BSD-3-Clause
// A damaged finished archive read once, as a script reads it, against the
// read that waited at its end and the read that followed it while written.
#include "tests/gselib/packets/damagedarchives.h"

#include "gselib/packets/ccsdspacket.h"
#include "support/sanitizer.h"
#include "tests/gselib/packets/ondemandreads.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace DamageTest;

namespace {

// The stretches skipped or scanned: the same in every read of one file,
// however it waited on the way.
std::vector<GseLib::DamagedStretch> searched(const std::vector<GseLib::DamagedStretch>& damage)
{
    std::vector<GseLib::DamagedStretch> out;
    for (const GseLib::DamagedStretch& s : damage)
        if (s.kind == GseLib::DamagedStretch::Kind::Skipped || s.kind == GseLib::DamagedStretch::Kind::ScannedToLimit)
            out.push_back(s);
    return out;
}

std::string text(const std::vector<GseLib::DamagedStretch>& damage)
{
    std::string out;
    for (const GseLib::DamagedStretch& s : damage)
        out += ::testing::PrintToString(s) + "\n";
    return out;
}

} // namespace

// A finished archive opened once, as a script opens it: exactly the packets
// (bytes, order, ground times) and the stretches skipped or scanned of the
// read that opened the file while it was written and settled after
// PARTIAL_READ_LIMIT + 1 grows, and the packets of a read that followed the
// file as it was written, whatever stands at its end: an intact packet,
// damage, or damage whose claim runs past the end over the last packets.
// Grows of the finished file then add no packet, nor, in CCSDS, a line. The
// open, with packets taken in bulk, is the full judgement's read. Under the
// sanitizer one seed of four: the rows took 473 s there.
TEST_P(DamagedArchives, OneReadOfAFinishedFileGivesThePacketsOfTheSettledRead)
{
    const auto [road, kind] = GetParam();
    struct Ending
    {
        bool tail;
        int damagedLast;
        const char* name;
    };
    for (const Ending end : {Ending{false, 0, "an intact packet last"}, Ending{true, 0, "damage last"},
                             Ending{false, 1, "damage before the last packet"},
                             Ending{false, 3, "damage before each of the last three packets"}}) {
        for (const int percent : {2, 10}) {
            for (uint32_t seed = 1; seed <= gse::test::sanitizerScaled(4u, 4u); ++seed) {
                const Archive a = Builder(road, seed * 104729 + uint32_t(kind) * 31 + uint32_t(road))
                                      .build(kind, percent, 300, end.tail, end.damagedLast);
                const auto once = makeCache(road);
                const Read opened = read(*once, a.bytes);
                const auto grown = makeCache(road), waited = makeCache(road);
                const Read settled = read(*waited, a.bytes, SETTLING_POLLS, false);
                const Read again = read(*grown, a.bytes, SETTLING_POLLS);
                const auto live = makeCache(road), judged = makeCache(road);
                const Followed followed = readGrowing(*live, a.bytes, a.units);
                judged->setFastPath(false);
                const std::string what = std::string(ROADS[road]) + ", " + KINDS[kind] + ", " + end.name + ", " +
                                         std::to_string(percent) + "%, seed " + std::to_string(seed);
                EXPECT_EQ(readDifference(opened, read(*judged, a.bytes)), "") << what << " (full judgement)";
                EXPECT_EQ(firstDifference(opened.packets, settled.packets), "") << what;
                EXPECT_EQ(firstDifference(opened.packets, followed.settled), "") << what << " (followed)";
                // The read that waited decides the end only once its back-offs
                // are spent: a search that runs out at the end of the file
                // waits at nothing, so the stretch to the end may be the
                // finished read's alone. Every other stretch is the same.
                const std::vector<GseLib::DamagedStretch> got = searched(opened.damage);
                std::vector<GseLib::DamagedStretch> want = searched(settled.damage);
                if (end.tail && got.size() == want.size() + 1 && got.back().end == a.bytes.size())
                    want.push_back(got.back());
                EXPECT_EQ(text(got), text(want)) << what;
                EXPECT_EQ(firstDifference(opened.packets, again.packets), "") << what << " (grown)";
                if (road != Tom) { // which has no finished read: it waits at a cut last packet
                    EXPECT_EQ(opened.lines.join('\n').toStdString(), again.lines.join('\n').toStdString())
                        << what << " (grown)";
                }
            }
        }
    }
}


// A damaged finished file read once just after it was written (a converter
// run right after a recording, a copy) gives what it gives when old, or
// stamped by a writer whose clock runs ahead: the same packets and records.
TEST_P(DamagedArchives, AYoungFileReadOnceGivesWhatItGivesAged)
{
    const auto [road, kind] = GetParam();
    const Archive a = Builder(road, 4243 + uint32_t(kind) * 31 + uint32_t(road)).build(kind, 10, 2000, true, 1);
    std::vector<Read> reads;
    for (const int stamp : {0, 3600, -60}) {
        TestSupport::TempDir dir;
        const QString path = dir.write("tm.bin", a.bytes);
        ASSERT_TRUE(stampFile(path, stamp));
        const auto cache = makeCache(road);
        FILE* log = std::tmpfile();
        cache->setMessageStream(log);
        cache->changeFile(path.toStdString(), true);
        reads.push_back(heldBy(*cache, log));
        std::fclose(log);
    }
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_EQ(firstDifference(reads[0].packets, reads[i].packets), "") << ROADS[road] << ", " << KINDS[kind];
        EXPECT_EQ(text(reads[0].damage), text(reads[i].damage)) << ROADS[road] << ", " << KINDS[kind];
        EXPECT_EQ(reads[0].lines, reads[i].lines) << ROADS[road] << ", " << KINDS[kind];
    }
}

// A cache that makes packet objects only when asked reads every archive, whole
// or followed, damaged or not, as one that keeps every object as the parse
// takes it: the same packets bit for bit, and the bulk road over its bytes
// (making no object) equal to the per-packet road. Under the sanitizer the
// damaged archive alone.
TEST_P(DamagedArchives, ObjectsMadeWhenAskedReadAsObjectsKept)
{
    const auto [road, kind] = GetParam();
    std::vector<int> types{1, 2, 3, 4, 5};
    if (road != Tom)
        types.assign(std::begin(PLAIN_APIDS), std::end(PLAIN_APIDS));
    if (tolva(road)) {
        types.clear();
        for (const auto& [apid, size] : TOLVA_SIZES)
            types.push_back(apid);
    }
    const std::vector<uint32_t> ids = OnDemandReads::addProbeRows(types);
    for (const int percent : {0, 10}) {
        if (gse::test::underSanitizer && percent == 0)
            continue;
        const uint32_t seed = uint32_t(percent) * 7919 + uint32_t(kind) * 31 + uint32_t(road);
        const Archive a = Builder(road, seed).build(kind, percent, 1000, percent > 0, percent > 0 ? 1 : 0);
        const std::vector<qsizetype> steps = stepsOf(a.bytes.size(), 1500, seed + 1);
        for (const bool follow : {false, true}) {
            const std::vector<qsizetype>* ends = follow ? &steps : nullptr;
            const std::string what = std::string(ROADS[road]) + ", " + KINDS[kind] + ", " + std::to_string(percent) +
                                     "%, " + (ends ? "followed" : "whole");
            const auto lazy = makeCache(road), kept = makeCache(road);
            kept->setObjectsOnDemand(false);
            TestSupport::TempDir dir;
            OnDemandReads::readInto(*lazy, dir.filePath("lazy.bin"), a.bytes, ends);
            OnDemandReads::readInto(*kept, dir.filePath("kept.bin"), a.bytes, ends);
            ASSERT_GT(lazy->count(), 900u) << what;
            EXPECT_EQ(kept->objectsHeld(), kept->count()) << what;
            EXPECT_LE(lazy->objectsHeld(), 2u) << what; // the t0 packet's
            EXPECT_EQ(OnDemandReads::difference(*lazy, *kept, ids), "") << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DamagedArchives, allRoadsAndKinds(), roadAndKindName);
