// SPDX-License-Identifier: BSD-3-Clause
// Scan queries over hand-built segments and statuses: ion-count ranges against
// a brute-force sum over a flat bin array, TICs, corrected TICs with values
// worked out by hand, RF ramp ends, time stamps and point lists.
#include "koralib/scans/scandata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using KorGse::ScanData;
using KorGse::ScanStatus;
using KorGse::SciDataPacket;

namespace {

// Builds a segment over bins startBin up to startBin + numBins, with counts scale * (j * 7 % 13).
// Within each run of 13 bins the counts take every value from 0 to 12 once, so a segment's peak is
// 12 * scale. The DAC fields are 10 * rf and -rf so that the ramp tests can tell the three columns
// apart. The loop stops at MAX_BINS, so a large numBins never writes past counts.
SciDataPacket segment(int startBin, int numBins, double rf, int scale)
{
    SciDataPacket s;
    s.startBin = uint16_t(startBin);
    s.numBins = uint16_t(numBins);
    // The uint16_t cast wraps, so a segment at 65500 with 100 bins gets endBin 65600 - 65536 = 64.
    s.endBin = uint16_t(startBin + numBins);
    s.rfAmp = rf;
    s.rfAmpDac = 10 * rf;
    s.auxAmpDac = -rf;
    for (int j = 0; j < numBins && j < SciDataPacket::MAX_BINS; ++j) {
        s.counts[size_t(j)] = scale * ((j * 7) % 13);
        s.totalCounts += s.counts[size_t(j)];
        s.maxCount = std::max(s.maxCount, s.counts[size_t(j)]);
    }
    return s;
}

// Bins 0-99, 100-199 and 200-249, counts (j * 7 % 13) times 1, 2 and 3.
ScanData threeSegments()
{
    // Packet indexes 4, 5 and 6 are passed in order; later tests expect packetIndexes() to return
    // them as given.
    ScanData scan;
    EXPECT_TRUE(scan.addSciDataPkt(segment(0, 100, 10.0, 1), 4));
    EXPECT_TRUE(scan.addSciDataPkt(segment(100, 100, 11.0, 2), 5));
    EXPECT_TRUE(scan.addSciDataPkt(segment(200, 50, 12.0, 3), 6));
    return scan;
}

// Maps each absolute bin number to its count by walking numBins entries of every segment, giving a
// reference that does not depend on the code under test.
std::map<int, double> flatBins(const ScanData& scan)
{
    std::map<int, double> bins;
    for (const SciDataPacket& s : scan.segments)
        for (int j = 0; j < s.numBins; ++j)
            bins[s.startBin + j] = s.counts[size_t(j)];
    return bins;
}

// Sets only the three status values that the corrected-TIC cases vary, plus the time stamp, and
// leaves every other field at its default.
ScanStatus status(double ionizationMs, double setDac2, double regDac6, double relTime = 0.0)
{
    ScanStatus s;
    s.pauseTimesMs[2] = ionizationMs;
    s.setDacValue[2] = setDac2;
    s.regDacValue[6] = regDac6;
    s.relativeTime = relTime;
    return s;
}

} // namespace

// An empty plain scan still reports one TIC of 0. With no statuses, the corrected TIC is 0 rather
// than a division by a missing time.
TEST(ScanData, DefaultsOfAnEmptyScan)
{
    const ScanData scan;
    EXPECT_EQ(scan.numScans, 1);
    EXPECT_EQ(scan.srcPktType, 26u);
    EXPECT_EQ(scan.scanTypeFlag, 1u);
    EXPECT_EQ(scan.sebHkPkt.pktIndex, -1);
    EXPECT_EQ(scan.gcHkPkt.pktIndex, -1);
    EXPECT_EQ(scan.maxIonCount(), 0.0);
    EXPECT_EQ(scan.rfAmpEnd(), 0.0);
    EXPECT_EQ(scan.relativeTimestamp(), 0.0);
    EXPECT_EQ(scan.ticList(), QList<uint32_t>{0u});
    EXPECT_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 0.0);
}

// Each case's cover range (lo, hi) shows the query rules. Ranges are half-open: {0, 1} covers only
// bin 0. A from at or below 0 starts at bin 0. A to of 0 means up to the end, bin 250. A to below
// from, or a negative to, selects nothing. A range running past 250 is clipped, and {300, 400}
// lies wholly past the end.
TEST(ScanData, IonCountRangesMatchABruteForceSum)
{
    const ScanData scan = threeSegments();
    const std::map<int, double> bins = flatBins(scan);
    struct Case
    {
        int from, to, lo, hi;
    };
    // (lo, hi) is the bin range the query must cover; hi < lo means nothing.
    const Case cases[] = {
        {0, 0, 0, 250},       {-5, 0, 0, 250},    {150, 0, 150, 250},   {10, 5, 1, 0},
        {0, -1, 1, 0},        {50, 150, 50, 150}, {100, 200, 100, 200}, {99, 101, 99, 101},
        {240, 400, 240, 250}, {300, 400, 1, 0},   {0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        double sum = 0.0;
        double max = 0.0;
        for (int b = c.lo; b < c.hi; ++b) {
            sum += bins.at(b);
            max = std::max(max, bins.at(b));
        }
        // The -1 starting values show that both outputs are written even when the range is empty
        // and the expected values are 0.
        double gotSum = -1.0;
        double gotMax = -1.0;
        scan.selectedIonCountSumAndMax(gotSum, gotMax, c.from, c.to);
        EXPECT_DOUBLE_EQ(gotSum, sum) << "from " << c.from << " to " << c.to;
        EXPECT_DOUBLE_EQ(gotMax, max) << "from " << c.from << " to " << c.to;
        EXPECT_DOUBLE_EQ(scan.ionCount(c.from, c.to), sum) << "from " << c.from << " to " << c.to;
    }
    // Peak count 12 in the third segment, whose scale is 3.
    EXPECT_DOUBLE_EQ(scan.maxIonCount(), 36.0); // 12 x 3
}

TEST(ScanData, IonCountIndexesOnlyTheSegmentsBins)
{
    ScanData scan;
    // A wrapped end below the start, and a hand-made segment claiming more bins than it holds.
    SciDataPacket wrapped = segment(65500, 100, 1.0, 1);
    // Only 100 counts are filled before numBins is raised to 150, so the extra 50 bins hold
    // nothing the segment built.
    SciDataPacket oversized = segment(0, 100, 1.0, 1);
    oversized.numBins = 150;
    oversized.endBin = 150;
    // The oversized segment goes in first because addSciDataPkt refuses a start below the previous
    // one, and 0 < 65500.
    ASSERT_TRUE(scan.addSciDataPkt(oversized, 0));
    ASSERT_TRUE(scan.addSciDataPkt(wrapped, 1));
    EXPECT_EQ(wrapped.endBin, 64);
    // Bins 100 to 149 of the oversized segment do not exist and count nothing.
    EXPECT_DOUBLE_EQ(scan.ionCount(0, 120), oversized.totalCounts);
    // The query starts inside the wrapped segment, but that segment's endBin of 64 lies below its
    // start.
    EXPECT_DOUBLE_EQ(scan.ionCount(65510, 70000), 0.0); // the wrapped segment's end lies below
    EXPECT_DOUBLE_EQ(scan.ionCount(0, 0), oversized.totalCounts + wrapped.totalCounts);
    // 100 points from each segment, so the oversized segment's claimed extra 50 bins add no
    // points.
    EXPECT_EQ(scan.binVsCounts().size(), 200);
}

TEST(ScanData, NBinsWrapsAt16Bits)
{
    ScanData scan;
    for (int i = 0; i < 656; ++i)
        ASSERT_TRUE(scan.addSciDataPkt(segment(0, 100, 0.0, 0), i));
    // 656 segments of 100 bins give 65600; 65600 - 65536 leaves 64.
    EXPECT_EQ(scan.nBins(), 64); // 65,600 bins
}

TEST(ScanData, AddSciDataPktRefusesASegmentStartingBelowTheLast)
{
    ScanData scan = threeSegments();
    // A start of 150 lies below the last start of 200, so the segment is refused and its packet
    // index 9 is not recorded.
    EXPECT_FALSE(scan.addSciDataPkt(segment(150, 10, 0.0, 1), 9));
    EXPECT_EQ(scan.segments.size(), 3u);
    EXPECT_EQ(scan.packetIndexes(), (QList<int>{4, 5, 6}));
    EXPECT_TRUE(scan.addSciDataPkt(segment(200, 10, 0.0, 1), 9)); // equal start is accepted
}

TEST(ScanData, RfRampEndsFromStatusOrExtrapolation)
{
    ScanData scan;
    scan.addSciDataPkt(segment(0, 100, 10.0, 1), 0);
    // A single segment gives no previous step to extrapolate from.
    EXPECT_DOUBLE_EQ(scan.rfAmpEnd(), 10.0); // one segment: its start value
    scan.addSciDataPkt(segment(100, 50, 12.0, 1), 1);
    // The step comes from the previous segment: (12 - 10) / 100 bins = 0.02 a bin. It is carried
    // over the last segment's 49 bins after its first. The DAC step is (120 - 100) / 100 = 0.2,
    // and the aux step is (-12 + 10) / 100 = -0.02.
    EXPECT_DOUBLE_EQ(scan.rfAmpEnd(), 12.0 + 49 * 0.02);
    EXPECT_DOUBLE_EQ(scan.rfAmpDACEnd(), 120.0 + 49 * 0.2);
    EXPECT_DOUBLE_EQ(scan.auxAmpDACEnd(), -12.0 - 49 * 0.02);
    EXPECT_DOUBLE_EQ(scan.rfAmpStart(), 10.0);
    EXPECT_DOUBLE_EQ(scan.rfAmpDACStart(), 100.0);
    EXPECT_DOUBLE_EQ(scan.auxAmpDACStart(), -10.0);

    ScanStatus st;
    st.rfAmpMon = 15.0;
    st.setDacValue[13] = 150.0;
    st.setDacValue[15] = -15.0;
    scan.scanStatuses.append(st);
    // Once a status is present, its rfAmpMon and setDacValue[13] and [15] replace the extrapolated
    // ends.
    EXPECT_DOUBLE_EQ(scan.rfAmpEnd(), 15.0);
    EXPECT_DOUBLE_EQ(scan.rfAmpDACEnd(), 150.0);
    EXPECT_DOUBLE_EQ(scan.auxAmpDACEnd(), -15.0);
}

TEST(ScanData, RfRampEndAfterAZeroBinSegmentIsFlat)
{
    ScanData scan;
    // The first segment has zero bins, so no per-bin step is taken and the end stays at the last
    // segment's start.
    scan.addSciDataPkt(segment(0, 0, 10.0, 1), 0);
    scan.addSciDataPkt(segment(0, 50, 12.0, 1), 1);
    EXPECT_DOUBLE_EQ(scan.rfAmpEnd(), 12.0);
}

TEST(ScanData, RelativeTimestampByMode)
{
    struct Case
    {
        uint32_t flag;
        int mode;
        int statuses;
        double expected;
    };
    // Statuses at 1, 2, 6 s; the segment at 0.5 s.
    const Case cases[] = {
        {2, 0, 3, 0.5}, {2, 1, 3, 3.0}, {2, 2, 3, 3.5}, {2, 7, 3, 3.5},
        {2, 2, 1, 1.0}, {2, 1, 0, 0.5}, {1, 1, 3, 0.5}, {4, 2, 3, 0.5},
    };
    for (const Case& c : cases) {
        ScanData scan;
        SciDataPacket s = segment(0, 10, 0.0, 1);
        s.relativeTime = 0.5;
        scan.addSciDataPkt(s, 0);
        scan.scanTypeFlag = c.flag;
        scan.summedScanTimestampMode = KORA::SummedScanTimestampMode(c.mode);
        const double times[] = {1.0, 2.0, 6.0};
        for (int i = 0; i < c.statuses; ++i)
            scan.scanStatuses.append(status(1, 1, 0, times[i]));
        EXPECT_DOUBLE_EQ(scan.relativeTimestamp(), c.expected)
            << "flag " << c.flag << " mode " << c.mode << " statuses " << c.statuses;
    }
}

TEST(ScanData, TicListOfPlainAndSummedScans)
{
    ScanData plain = threeSegments();
    const double total = plain.ionCount(0, 0);
    // A plain scan has one TIC, the whole ion count truncated to uint32_t.
    EXPECT_EQ(plain.ticList(), QList<uint32_t>{uint32_t(total)});

    ScanData summed = threeSegments();
    summed.scanTypeFlag = 2;
    summed.numScans = 2;
    // A summed scan with no per-scan TICs lists nothing, and its corrected TIC is 0 even with
    // statuses present.
    EXPECT_TRUE(summed.ticList().isEmpty());
    summed.scanStatuses = {status(1, 1, 0), status(1, 1, 0)};
    EXPECT_EQ(summed.correctedTotalIonCount(100, 100, -68, -0.0992), 0.0);
    summed.scanTics = {7, 9};
    EXPECT_EQ(summed.ticList(), (QList<uint32_t>{7, 9}));
    // Back at one scan, the single whole-scan TIC returns even though the flag still says summed.
    summed.numScans = 1;
    summed.scanTics.clear();
    EXPECT_EQ(summed.ticList(), QList<uint32_t>{uint32_t(total)});
}

TEST(ScanData, CorrectedTicWorkedByHand)
{
    ScanData scan;
    SciDataPacket s;
    s.numBins = 1;
    s.endBin = 1;
    // startBin stays at its default, so this one-bin segment holds the whole count of 1000.
    s.counts[0] = 1000.0;
    s.totalCounts = 1000.0;
    s.maxCount = 1000.0;
    scan.addSciDataPkt(s, 0);
    // q = c makes the exponential 1: 100 * 100 * 1000 / (2 * 5) = 1e6.
    scan.scanStatuses = {status(2.0, 5.0, -68.0)};
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 1e6);
    // The factor is the corrected TIC over the raw total: 1e6 / 1000.
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCountFactor(100, 100, -68, -0.0992), 1000.0);
    const QList<QPointF> corrected = scan.binVsCorrectedCounts(100, 100, -68, -0.0992);
    ASSERT_EQ(corrected.size(), 1);
    // The single point's y is the corrected value of its bin.
    EXPECT_DOUBLE_EQ(corrected[0].y(), 1e6);
    // q - c = 10 with d = -0.1: divided by exp(-1).
    scan.scanStatuses = {status(2.0, 5.0, -58.0)};
    EXPECT_NEAR(scan.correctedTotalIonCount(100, 100, -68, -0.1), 1e6 * std::exp(1.0), 1e-6);

    // An ionization time of 0 yields 0 rather than a division by zero.
    scan.scanStatuses = {status(0.0, 5.0, -68.0)};
    EXPECT_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 0.0);
    EXPECT_EQ(scan.correctedTotalIonCountFactor(100, 100, -68, -0.0992), 0.0);
}

TEST(ScanData, VersionTwoUsesCFactors)
{
    ScanData scan = threeSegments();
    scan.scanTypeFlag = 2;
    scan.sciDataPktVersion = 2;
    scan.numScans = 2;
    scan.scanStatuses = {status(1, 1, 0), status(1, 1, 0)};
    scan.scanTics = {100, 300};
    scan.cFactors = {0.5, 2.0};
    // Version 2 weights each summed scan's TIC by its c factor: 100 * 0.5 + 300 * 2.0 = 650,
    // listed per scan as 50 and 600.
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 650.0);
    EXPECT_EQ(scan.cTicList(), (QList<uint32_t>{50, 600}));
    const double total = scan.ionCount(0, 0);
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCountFactor(100, 100, -68, -0.0992), 100 / total * 0.5 + 300 / total * 2.0);
    scan.averageSummedScans = true;
    // Averaging divides by numScans: 650 / 2.
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 325.0);
    scan.cFactors = {0.5};
    // One c factor for two TICs makes the corrected TIC 0 and the c-TIC list empty.
    EXPECT_EQ(scan.correctedTotalIonCount(100, 100, -68, -0.0992), 0.0);
    EXPECT_TRUE(scan.cTicList().isEmpty());
}

TEST(ScanData, ZeroSummedScansDividesByOne)
{
    ScanData scan = threeSegments();
    scan.numScans = 0;
    scan.averageSummedScans = true;
    scan.sciDataPktVersion = 2;
    scan.scanStatuses = {status(1, 1, 0)};
    scan.cFactors = {2.0};
    ScanStatus& last = scan.scanStatuses.last();
    last.binTimeReadback = 1000.0; // 1 ms a bin
    const double total = scan.ionCount(0, 0);
    // Without scanTics, the whole count, truncated to uint32_t, takes the single c factor.
    // numScans 0 is treated as 1 when averaging.
    EXPECT_DOUBLE_EQ(scan.correctedTotalIonCount(1, 1, 0, 0), 2.0 * uint32_t(total));
    // 250 bins at 1000 µs each give 0.25 s. The result is the same with averaging off, so a
    // numScans of 0 never divides.
    EXPECT_DOUBLE_EQ(scan.countsPerSecond(), total / 0.25);
    scan.averageSummedScans = false;
    EXPECT_DOUBLE_EQ(scan.countsPerSecond(), total / 0.25);
}

TEST(ScanData, CountsPerSecondAndScanTime)
{
    ScanData scan = threeSegments();
    // With no status there is no bin time, so both results are 0 rather than a division by zero.
    EXPECT_EQ(scan.totalScanTimeSecs(), 0.0);
    EXPECT_EQ(scan.countsPerSecond(), 0.0);
    ScanStatus st;
    st.binTimeReadback = 200.0; // microseconds
    scan.scanStatuses = {st};
    // 250 bins * 200 µs = 0.05 s.
    EXPECT_DOUBLE_EQ(scan.totalScanTimeSecs(), 0.05);
    EXPECT_DOUBLE_EQ(scan.countsPerSecond(), scan.ionCount(0, 0) / 0.05);
    scan.numScans = 4;
    // Counts per second are also divided by numScans.
    EXPECT_DOUBLE_EQ(scan.countsPerSecond(), scan.ionCount(0, 0) / 4 / 0.05);
}

TEST(ScanData, PointListsFollowTheSegments)
{
    const ScanData scan = threeSegments();
    const QList<QPointF> points = scan.binVsCounts();
    // One point per bin, with x the bin number and y its count.
    ASSERT_EQ(points.size(), 250);
    const std::map<int, double> bins = flatBins(scan);
    for (const QPointF& p : points)
        EXPECT_EQ(p.y(), bins.at(int(p.x())));
    EXPECT_EQ(points.front().x(), 0.0);
    EXPECT_EQ(points.back().x(), 249.0);

    ScanData big;
    // 20 segments of 100 bins give 2000 bins, with a different scale in each so that the peaks
    // differ.
    for (int i = 0; i < 20; ++i)
        big.addSciDataPkt(segment(100 * i, 100, 0.0, 1 + i), i);
    const QList<QPointF> culled = big.culledBinVsCounts();
    // The culled list keeps at most 500 points, at least 2 and in rising x. Every point is a real
    // bin's count, not an average.
    EXPECT_LE(culled.size(), 500);
    EXPECT_GE(culled.size(), 2);
    for (qsizetype i = 1; i < culled.size(); ++i)
        EXPECT_LT(culled[i - 1].x(), culled[i].x());
    const std::map<int, double> all = flatBins(big);
    for (const QPointF& p : culled)
        EXPECT_EQ(p.y(), all.at(int(p.x())));
}

TEST(ScanData, PacketIndexListsOfStatusesAndSequences)
{
    ScanData scan;
    ScanStatus a;
    a.packetIndex = 3;
    ScanStatus b;
    b.packetIndex = 8;
    scan.scanStatuses = {a, b};
    auto s1 = QSharedPointer<KorGse::SebSequence>::create();
    s1->pktIndexes = {1, 2};
    auto s2 = QSharedPointer<KorGse::SebSequence>::create();
    s2->pktIndexes = {5};
    scan.sebSequences = {s1, s2};
    EXPECT_EQ(scan.scanStatusPacketIndexes(), (QList<int>{3, 8}));
    // Sequence indexes are concatenated in sequence order.
    EXPECT_EQ(scan.sebSequencePacketIndexes(), (QList<int>{1, 2, 5}));

    // After the move and the copy, both index lists survive with their order kept.
    ScanData moved = std::move(scan);
    EXPECT_EQ(moved.sebSequencePacketIndexes(), (QList<int>{1, 2, 5}));
    ScanData copy = moved;
    EXPECT_EQ(copy.scanStatusPacketIndexes(), (QList<int>{3, 8}));
}
