// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/cull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using Curve = std::vector<std::pair<double, double>>;
// Cost that getError gives a point lacking a neighbour, such as either end of a curve, so no end
// is ever the cheapest candidate.
constexpr double kMaxCost = std::numeric_limits<double>::max();
// NaN and infinite values feed costs that do not order, which the thinning loops must skip rather
// than remove.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The thinning done the plain way: a list erased in place and a full scan for the
// cheapest inner point on every removal.
Curve referenceCull(const Curve& points, int maxPoints, double maxError, bool finalPass)
{
    Curve out;
    // An empty input returns an empty output before front() is read.
    if (points.empty())
        return out;
    QList<PointWithError> curve;
    // yMax starts at the first y and rises only on a strict greater-than, so a NaN y after the
    // first is never taken; getError scales every cost by this top.
    double yMax = points.front().second;
    for (const auto& p : points) {
        curve.append({p.first, p.second, 0});
        if (p.second > yMax)
            yMax = p.second;
    }
    // Costs are set only once the whole list is built, since each depends on the point's two
    // neighbours.
    for (auto it = curve.begin(); it != curve.end(); ++it)
        it->error = getError(it, curve, yMax);

    // Removes each point whose stored cost is exactly 0; recompute says whether removePoint
    // refreshes the neighbours' costs.
    auto collinear = [&](bool recompute) {
        for (auto it = curve.begin(); it != curve.end();) {
            if (it->error == 0) {
                // removePoint returns the point that moved into the freed slot, and the increment
                // passes over it, so a pass drops only every second point of a collinear run; the
                // end check keeps the iterator from stepping past end().
                it = removePoint(it, curve, yMax, recompute);
                if (it != curve.end())
                    ++it;
            } else {
                ++it;
            }
        }
    };
    collinear(true);
    // The size test above 2 keeps both ends even when maxPoints is 2 or less, negative values
    // included.
    while (curve.size() > maxPoints && curve.size() > 2) {
        auto best = curve.end();
        // Only inner points are scanned, and a NaN cost is no candidate.
        for (auto it = curve.begin() + 1; it + 1 != curve.end(); ++it) {
            if (std::isnan(it->error))
                continue;
            // Strict less-than keeps the first of equal costs, e.g. the zigzag valley at x = 2
            // before the one at x = 4.
            if (best == curve.end() || it->error < best->error)
                best = it;
        }
        // A maxError of 0 means no limit; the negated test also stops at once for a NaN limit, as
        // every comparison with NaN is false.
        if (best == curve.end() || (maxError != 0 && !(best->error <= maxError)))
            break;
        // With recompute set, both neighbours get new costs against their new neighbours before
        // the next scan.
        removePoint(best, curve, yMax, true);
    }
    // The last pass does not recompute, so it drops only points whose stored cost is already 0,
    // still skipping the point after each removal.
    if (finalPass)
        collinear(false);
    for (const auto& p : curve)
        out.emplace_back(p.x, p.y);
    return out;
}

// NaN coordinates count as equal here, since == alone is false for NaN and a curve holding NaN
// could never match itself.
bool sameCurve(const Curve& a, const Curve& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool xEq = a[i].first == b[i].first || (std::isnan(a[i].first) && std::isnan(b[i].first));
        const bool yEq = a[i].second == b[i].second || (std::isnan(a[i].second) && std::isnan(b[i].second));
        if (!xEq || !yEq)
            return false;
    }
    return true;
}

// cull must leave its input as given; comparing the copy afterwards catches any change.
Curve run(const Curve& in, int maxPoints, double maxError = 0, bool finalPass = false)
{
    Curve points = in, out;
    cull(points, out, maxPoints, maxError, finalPass);
    EXPECT_TRUE(sameCurve(points, in)) << "input changed";
    return out;
}

std::vector<double> xs(const Curve& c)
{
    std::vector<double> v;
    for (const auto& p : c)
        v.push_back(p.first);
    return v;
}

// Peaks at x = 1, 3, 5 and valleys at x = 2, 4, all at distance 1 from their chords.
const Curve kZigzag = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}};

} // namespace

TEST(Cull, SmallCurvesAndExistingOutput)
{
    EXPECT_TRUE(run({}, 10).empty());
    // Curves of one or two points come back whole, even with maxPoints 0 and a final pass.
    EXPECT_EQ(run({{1, 2}}, 0), Curve({{1, 2}}));
    EXPECT_EQ(run({{1, 2}, {3, 4}}, 0, 0, true), Curve({{1, 2}, {3, 4}}));

    Curve points = kZigzag;
    // cull appends after what out already holds: the -1 point stays first and all seven zigzag
    // points follow, none having a zero cost.
    Curve out = {{-1, -1}};
    cull(points, out, 100, 0, false);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.front(), std::make_pair(-1.0, -1.0));
    EXPECT_EQ(Curve(out.begin() + 1, out.end()), kZigzag);
}

TEST(Cull, CollinearPassesSkipThePointThatMovesIn)
{
    const Curve slope = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // (1,1) goes; (2,2), now between (0,0) and (3,3), moved into its place and is skipped.
    EXPECT_EQ(xs(run(slope, 500)), std::vector<double>({0, 2, 3}));
    // The final pass removes (2,2), whose cost was refreshed to 0 when (1,1) went.
    EXPECT_EQ(xs(run(slope, 500, 0, true)), std::vector<double>({0, 3}));

    const Curve flat = {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}};
    // One pass removes x = 1, 3 and 5, skipping 2 and 4, which moved in after each removal.
    EXPECT_EQ(xs(run(flat, 500)), std::vector<double>({0, 2, 4, 6}));
    // After that pass x = 2 and x = 4 both cost 0 against their new neighbours; the first, x = 2,
    // goes and four points become three.
    EXPECT_EQ(xs(run(flat, 3)), std::vector<double>({0, 4, 6}));
    // The final pass drops x = 2, then skips x = 4, which moved into its place.
    EXPECT_EQ(xs(run(flat, 500, 0, true)), std::vector<double>({0, 4, 6}));
}

TEST(Cull, ValleysGoBeforePeaksAndTheFirstOfEqualCostsFirst)
{
    // Valleys cost 1.1 * (1 + 0.1) = 1.21, peaks 1.5 * (1 + 0.3) = 1.95.
    QList<PointWithError> curve;
    for (const auto& p : kZigzag)
        curve.append({p.first, p.second, 0});
    // yMax 1 is the top of the zigzag.
    EXPECT_DOUBLE_EQ(getError(curve.begin() + 1, curve, 1), 1.95);
    EXPECT_DOUBLE_EQ(getError(curve.begin() + 2, curve, 1), 1.21);
    EXPECT_EQ(getError(curve.begin(), curve, 1), kMaxCost);
    EXPECT_EQ(getError(curve.end() - 1, curve, 1), kMaxCost);

    // Six points allow one removal: the valley at x = 2, first of the two cheapest.
    EXPECT_EQ(xs(run(kZigzag, 6)), std::vector<double>({0, 1, 3, 4, 5, 6}));
    QList<QPoint> ints = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}};
    const QList<QPoint> before = ints;
    // old_cull on integer points makes the same choice and leaves its argument unchanged.
    EXPECT_EQ(old_cull(ints, 6, 0, false), QList<QPoint>({{0, 0}, {1, 1}, {3, 1}, {4, 0}, {5, 1}, {6, 0}}));
    EXPECT_EQ(ints, before);
}

TEST(Cull, ErrorLimitStopsThinning)
{
    // The cheapest points, the valleys, cost 1.21: a limit below that removes nothing.
    EXPECT_EQ(run(kZigzag, 2, 1.0), kZigzag);
    // 1.2 is still below the valley cost of 1.21.
    EXPECT_EQ(run(kZigzag, 2, 1.2), kZigzag);
    // A limit of 1.5 lets some points go but stops before two remain; the plain form with the same
    // limit fixes which ones.
    const Curve limited = run(kZigzag, 2, 1.5);
    EXPECT_LT(limited.size(), kZigzag.size());
    EXPECT_GT(limited.size(), 2u);
    EXPECT_EQ(limited, referenceCull(kZigzag, 2, 1.5, false));
    // A NaN limit stops the loop before any removal.
    EXPECT_EQ(run(kZigzag, 2, kNaN), kZigzag);
    // A limit of 0 means none, so thinning runs down to the two ends.
    EXPECT_EQ(xs(run(kZigzag, 2, 0)), std::vector<double>({0, 6}));
}

TEST(Cull, EndPointsStayWhateverMaxPointsSays)
{
    // Negative, zero, one and two all leave just the two end points.
    for (int maxPoints : {-7, 0, 1, 2})
        EXPECT_EQ(run(kZigzag, maxPoints), Curve({{0, 0}, {6, 0}})) << maxPoints;
    QList<QPoint> ints = {{0, 0}, {1, 1}, {2, 0}, {3, 2}};
    EXPECT_EQ(old_cull(ints, 0, 0, true), QList<QPoint>({{0, 0}, {3, 2}}));
}

TEST(Cull, NonComparableCostsNeverRemoveAnEndPoint)
{
    // A NaN cost is no candidate: nothing can be removed, the curve stays whole.
    const Curve nanInner = {{0, 0}, {1, kNaN}, {2, 0}};
    // sameCurve is needed because the NaN y fails ==; with no candidate the loop breaks at once.
    EXPECT_TRUE(sameCurve(run(nanInner, 2), nanInner));
    // The same point twice around an inner one: 0/0.
    const Curve doubled = {{0, 1}, {1, 5}, {0, 1}};
    // maxPoints 1, yet all three points stay.
    EXPECT_EQ(run(doubled, 1), doubled);
    // All y at most 0: yMax 0 gives infinite costs, which still compare.
    EXPECT_EQ(run({{0, 0}, {1, -1}, {2, -3}, {3, 0}}, 2), Curve({{0, 0}, {3, 0}}));
    // An infinite top makes yMax infinite and both inner costs NaN.
    const Curve infCurve = {{0, 1}, {1, kInf}, {2, 3}, {3, 1}};
    EXPECT_TRUE(sameCurve(run(infCurve, 2), infCurve));

    QList<QPoint> ints = {{0, 1}, {1, 5}, {0, 1}};
    EXPECT_EQ(old_cull(ints, 1, 0, false), ints);
    QList<QPoint> nonPositive = {{0, 0}, {1, -1}, {2, -3}, {3, 0}};
    // old_cull also thins through infinite costs down to the ends.
    EXPECT_EQ(old_cull(nonPositive, 0, 0, false), QList<QPoint>({{0, 0}, {3, 0}}));
}

TEST(Cull, RemovePointLeavesMissingNeighboursAlone)
{
    QList<PointWithError> curve = {{0, 0, 0}, {1, 2, 0}, {2, 1, 0}};
    // Removing the last point returns end(); its left neighbour, now last, has no right neighbour
    // and gets kMaxCost.
    auto it = removePoint(curve.end() - 1, curve, 2, true);
    EXPECT_TRUE(it == curve.end());
    ASSERT_EQ(curve.size(), 2);
    EXPECT_EQ(curve[1].error, kMaxCost);
    // Removing the first of two returns the point that moved to the front, which also gets
    // kMaxCost.
    it = removePoint(curve.begin(), curve, 2, true);
    ASSERT_EQ(curve.size(), 1);
    EXPECT_TRUE(it == curve.begin());
    EXPECT_EQ(curve[0].error, kMaxCost);
    // Removing the only point empties the list and returns end().
    it = removePoint(curve.begin(), curve, 2, true);
    EXPECT_TRUE(curve.isEmpty());
    EXPECT_TRUE(it == curve.end());
}

TEST(Cull, OldFormRemovesEveryCollinearPoint)
{
    QList<QPoint> slope = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // Unlike the new form's collinear pass, old_cull drops both inner points of the slope and all
    // three inner points of the flat run.
    EXPECT_EQ(old_cull(slope, 500, 0, false), QList<QPoint>({{0, 0}, {3, 3}}));
    QList<QPoint> flat = {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}};
    EXPECT_EQ(old_cull(flat, 500, 0, false), QList<QPoint>({{0, 5}, {4, 5}}));
    QList<QPoint> empty;
    EXPECT_TRUE(old_cull(empty, 5, 0, true).isEmpty());
    QList<QPoint> one = {{4, 4}};
    EXPECT_EQ(old_cull(one, 0, 0, true), one);
    // For a lone point, and for position 7 of the five-point flat list, old_getError gives
    // kMaxCost.
    EXPECT_EQ(old_getError(one, 0, 4), kMaxCost);
    EXPECT_EQ(old_getError(flat, 7, 4), kMaxCost);
}

TEST(Cull, SameAsThePlainFormOnRandomCurves)
{
    // A fixed seed makes any failing round reproducible from the printed values.
    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> len(0, 120);
    std::uniform_int_distribution<int> level(0, 6);
    std::uniform_real_distribution<double> real(-5, 50);
    for (int round = 0; round < 1500; ++round) {
        const int n = len(rng);
        // Kind 0 uses real y; kinds 1 to 3 use small integer levels; kind 2 adds a NaN or infinite
        // y about one time in 15; kind 3 repeats x about one time in 5.
        const int kind = round % 4;
        Curve c;
        double x = 0;
        for (int i = 0; i < n; ++i) {
            x += (kind == 3 && rng() % 5 == 0) ? 0 : 1 + int(rng() % 3);
            double y = kind == 0 ? real(rng) : level(rng); // few levels: ties and flat runs
            if (kind == 2 && rng() % 15 == 0)
                y = (rng() % 2) ? kNaN : kInf;
            c.emplace_back(x, y);
        }
        // maxPoints runs from -3 to 36; every third round has no limit, the others a limit in [-1,
        // 10), negative ones included.
        const int maxPoints = int(rng() % 40) - 3;
        const double maxError = (round % 3 == 0) ? 0 : real(rng) / 5;
        const bool finalPass = rng() % 2;
        const Curve expected = referenceCull(c, maxPoints, maxError, finalPass);
        const Curve got = run(c, maxPoints, maxError, finalPass);
        ASSERT_TRUE(sameCurve(got, expected))
            << "round " << round << " n " << n << " maxPoints " << maxPoints << " maxError " << maxError;
    }
}

TEST(Cull, LongSpectrumThinsToTheRequestedSize)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> noise(0, 3);
    Curve spectrum;
    for (int i = 0; i < 100000; ++i) {
        // Twenty Gaussian peaks, one every 5000 samples, of width 40 and height 1000, plus noise
        // in [0, 3) floored to whole numbers.
        const double peak = 1000 * std::exp(-std::pow((i % 5000 - 2500) / 40.0, 2));
        spectrum.emplace_back(i, std::floor(peak + noise(rng)));
    }
    const Curve out = run(spectrum, 500, 0, true);
    // At most 500 points yet over 400, so the collinear passes do not thin far below the target.
    EXPECT_LE(out.size(), 500u);
    EXPECT_GT(out.size(), 400u);
    EXPECT_EQ(out.front(), spectrum.front());
    EXPECT_EQ(out.back(), spectrum.back());
    // x stays strictly increasing, so the order of points is kept.
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_LT(out[i - 1].first, out[i].first);
    // Every peak top (1000 plus noise) survives.
    int tops = 0;
    for (const auto& p : out)
        tops += p.second >= 1000 ? 1 : 0;
    // Each of the 20 peak centres, where i % 5000 is 2500, has y of at least 1000.
    EXPECT_GE(tops, 20);

    // A medium curve against the plain form.
    const Curve medium(spectrum.begin(), spectrum.begin() + 3000);
    EXPECT_TRUE(sameCurve(run(medium, 200, 0, true), referenceCull(medium, 200, 0, true)));
}
