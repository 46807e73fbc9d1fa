// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/tmdatabaseparser.h"
#include "support/logcapture.h"
#include "support/thrown.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace GseLib;

namespace {

// Parses into a copy of start and returns it. A test that passes a nonzero start can then tell a
// failed parse, which resets the target to zero, from a parse that left the target alone.
template <typename T>
T parsed(const QString& cell, T start = T{})
{
    T v = start;
    extractValueFromText(v, QStringView(cell));
    return v;
}

// Keeps empty parts, so an empty cell still takes up its column and the positions given to cellAt
// and the update functions line up with the header.
QList<QStringView> splitLine(const QString& line)
{
    return QStringView(line).split(u'\t', Qt::KeepEmptyParts);
}

// Returns the text of the exception thrown while parsing cell as a mining type. The target starts
// at TarqMineBin so that a reset is visible.
std::string throwsText(const QString& cell)
{
    return TestSupport::whatOf([&] {
        Gse::TarqMineType t = Gse::TarqMineBin;
        extractValueFromText(t, QStringView(cell));
    });
}

} // namespace

TEST(CellIntegers, BasePrefixesSignsAndRanges)
{
    // Unsigned cells read a 0x or 0X prefix as hex and a leading 0 as octal, so "010" gives 8.
    EXPECT_EQ(parsed<unsigned>("0x10"), 16u);
    EXPECT_EQ(parsed<unsigned>("0X1f"), 31u);
    EXPECT_EQ(parsed<unsigned>("010"), 8u);
    EXPECT_EQ(parsed<unsigned>("0"), 0u);
    EXPECT_EQ(parsed<unsigned>("4294967295"), 4294967295u);
    // One past the 32-bit maximum fails, and a failure writes 0 over the start of 5 rather than
    // keeping it.
    EXPECT_EQ(parsed<unsigned>("4294967296", 5u), 0u);
    // Unsigned cells accept no sign at all, not even a plus.
    EXPECT_EQ(parsed<unsigned>("-1", 5u), 0u);
    EXPECT_EQ(parsed<unsigned>("+1", 5u), 0u);
    // Each cell fails for its own reason: a prefix with no digits, an 8 in an octal cell, an
    // unknown 0b prefix, an exponent, trailing letters, a lone letter, a doubled sign, an inner
    // blank.
    for (const char* bad : {"0x", "08", "0b11", "1e3", "12a", "x", "--1", "1 2"})
        EXPECT_EQ(parsed<unsigned>(bad, 5u), 0u) << bad;

    EXPECT_EQ(parsed<unsigned long long>("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(parsed<unsigned long long>("0xFFFFFFFFFFFFFFFF"), 18446744073709551615ull);
    EXPECT_EQ(parsed<unsigned long long>("18446744073709551616", 5ull), 0ull);
    EXPECT_EQ(parsed<unsigned long long>("-2", 5ull), 0ull);
    // The octal form of the 64-bit maximum, with a leading 0 and 22 digits, parses to the same
    // value as the decimal and hex forms.
    EXPECT_EQ(parsed<unsigned long long>("01777777777777777777777"), 18446744073709551615ull);

    // Signed cells accept a sign before a base prefix: -0x10 gives -16 and +017 gives 15.
    EXPECT_EQ(parsed<long long>("-0x10"), -16);
    EXPECT_EQ(parsed<long long>("+017"), 15);
    // Both ends of the long long range parse exactly. One past the maximum fails to 0.
    EXPECT_EQ(parsed<long long>("-9223372036854775808"), std::numeric_limits<long long>::min());
    EXPECT_EQ(parsed<long long>("9223372036854775807"), std::numeric_limits<long long>::max());
    EXPECT_EQ(parsed<long long>("9223372036854775808", 5ll), 0);
    // A lone sign has no digits and fails.
    EXPECT_EQ(parsed<long long>("-", 5ll), 0);

    int i = 7;
    // parseInt reports failure by returning false, and it still overwrites the old 7 with 0.
    EXPECT_FALSE(parseInt(u"2147483648", i));
    EXPECT_EQ(i, 0);
    // Blanks around the number are skipped, and the int minimum parses without overflow.
    EXPECT_TRUE(parseInt(u" -2147483648 ", i));
    EXPECT_EQ(i, std::numeric_limits<int>::min());
}

TEST(CellScalars, TextDoublesAndFlags)
{
    // The string target gets one byte per character: é lies inside Latin-1 and becomes 0xE9, while
    // the euro sign lies outside it and becomes a zero byte.
    const QString cell = QStringLiteral("a\u00e9\u20acz");
    const std::string bytes = parsed<std::string>(cell, std::string("old"));
    EXPECT_EQ(bytes, std::string("a\xe9\0z", 4));

    EXPECT_EQ(parsed<double>("1.5e3"), 1500.0);
    EXPECT_EQ(parsed<double>("-0.25"), -0.25);
    // A decimal comma is rejected, and the whole cell fails to 0.
    EXPECT_EQ(parsed<double>("1,5", 9.0), 0.0);
    EXPECT_EQ(parsed<double>("abc", 9.0), 0.0);
    // 1e400 overflows a double and counts as a failure, not as infinity.
    EXPECT_EQ(parsed<double>("1e400", 9.0), 0.0);
    // A double may have surrounding blanks and a leading plus.
    EXPECT_EQ(parsed<double>(" +2.5e-3 "), 0.0025);
    EXPECT_EQ(parsed<double>("+-1", 9.0), 0.0);
    // Hex text is not read for doubles.
    EXPECT_EQ(parsed<double>("0x10", 9.0), 0.0);
    EXPECT_EQ(parsed<double>("1.5x", 9.0), 0.0);
    EXPECT_EQ(parsed<double>("", 9.0), 0.0);
    // Written infinity is accepted, unlike an overflowing exponent.
    EXPECT_TRUE(std::isinf(parsed<double>("-inf")));
    EXPECT_EQ(parsed<double>("0." + QString(80, '0') + "1"), 1e-81); // longer than the fast path
    // A micro sign after the digits makes the whole cell fail.
    EXPECT_EQ(parsed<double>("1.5\u00b5", 9.0), 0.0);

    // A flag is true when its first character is Y, y or 1, whatever follows, so "Yellow" and "10"
    // both count as yes.
    for (const char* yes : {"Y", "y", "1", "yes", "Yellow", "10"})
        EXPECT_TRUE(parsed<bool>(yes)) << yes;
    // "true", a leading blank, a lone N and "0" all give false, each overwriting the start of
    // true.
    for (const char* no : {"n", "true", "0", " 1", "N"})
        EXPECT_FALSE(parsed<bool>(no, true)) << no;
}

TEST(CellMiningType, NumbersNamesAndFailures)
{
    // A numeric cell is stored as given, in any base the integer rules allow, so 0x4 equals
    // TarqMineBlob.
    EXPECT_EQ(parsed<Gse::TarqMineType>("7"), 7u);
    EXPECT_EQ(parsed<Gse::TarqMineType>("0x4"), Gse::TarqMineBlob);
    // Names match only in lower case; "ALL" below is rejected.
    EXPECT_EQ(parsed<Gse::TarqMineType>("all"), Gse::TarqMineAll);
    EXPECT_EQ(parsed<Gse::TarqMineType>("bin"), Gse::TarqMineBin);
    EXPECT_EQ(parsed<Gse::TarqMineType>("blob"), Gse::TarqMineBlob);
    EXPECT_EQ(parsed<Gse::TarqMineType>("delta"), Gse::TarqMineDelta);
    // Each rejection throws runtime_error with the cell text appended, including for an empty cell
    // and for 2^32.
    EXPECT_EQ(throwsText("ALL"), "Invalid TARQ_MINE_TYPE: ALL");
    EXPECT_EQ(throwsText(""), "Invalid TARQ_MINE_TYPE: ");
    EXPECT_EQ(throwsText("4294967296"), "Invalid TARQ_MINE_TYPE: 4294967296");

    Gse::TarqMineType t = Gse::TarqMineBin;
    // A trailing blank is not trimmed for names. The target is set to TarqMineNone before the
    // throw, so a caught failure does not leave the old TarqMineBin in place.
    EXPECT_THROW(extractValueFromText(t, QStringView(u"all ")), std::runtime_error);
    EXPECT_EQ(t, Gse::TarqMineNone);
}

TEST(CellLabelMap, PiecesKeysAndReplacement)
{
    // The map is cleared before parsing, so the old key 9 does not survive.
    QMap<int, QString> m{{9, "old"}};
    // Pieces split on ';'. A piece without '=' is used as both key and label, so "5" maps 5 to
    // "5". Keys follow the integer rules, so 0x10 is 16.
    extractValueFromText(m, QStringView(u"0=OFF;1=ON;0x10=HEX;5;x=BAD;"));
    EXPECT_EQ(m.value(1), "ON");
    EXPECT_EQ(m.value(16), "HEX");
    EXPECT_EQ(m.value(5), "5");
    EXPECT_FALSE(m.contains(9));
    // x=BAD and the trailing ";" both land on key 0, the last one winning.
    EXPECT_EQ(m.value(0), "");
    // Four keys remain: 0, 1, 5 and 16.
    EXPECT_EQ(m.size(), 4);
}

TEST(CellColumns, AbsentColumnsLeaveMembersAlone)
{
    // The four cells are "a", an empty cell, "2:1" and a JSON object.
    const QString line = QStringLiteral("a\t\t2:1\t{\"k\":1}");
    const QList<QStringView> cells = splitLine(line);
    QStringView cell;
    // cellAt is true only for a column inside the line whose cell is not empty.
    EXPECT_TRUE(cellAt(0, cells, cell));
    EXPECT_FALSE(cellAt(1, cells, cell)); // empty
    EXPECT_FALSE(cellAt(-1, cells, cell));
    EXPECT_FALSE(cellAt(4, cells, cell));

    std::vector<std::uint32_t> shifts{1}, order{1};
    // An empty cell (1), a column past the end (4, 99) and a negative column each leave the order
    // untouched.
    for (int p : {-1, 1, 4, 99}) {
        updateByteOrder(shifts, order, p, cells);
        EXPECT_EQ(order, std::vector<std::uint32_t>{1});
    }
    // A present byte-order cell replaces the old order completely.
    updateByteOrder(shifts, order, 2, cells);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1}));

    QJsonObject limits{{"old", true}};
    // An empty or absent limits column keeps the old object, but a JSON cell replaces the whole
    // object rather than merging into it, so "old" is dropped.
    updateLimits(limits, 1, cells);
    updateLimits(limits, 7, cells);
    EXPECT_TRUE(limits.value("old").toBool());
    updateLimits(limits, 3, cells);
    EXPECT_EQ(limits, (QJsonObject{{"k", 1}}));
}

TEST(CellByteOrder, ListsRanksAndBadEntries)
{
    // Collects log messages so that warnings can be checked by category and level.
    TestSupport::LogCapture log;
    std::vector<std::uint32_t> shifts, order;

    // Each rank r gives a shift of (r − 1) × 8: rank 8 gives 56 and rank 1 gives 0.
    updateByteOrder(shifts, order, QStringView(u"8:7:6:5:4:3:2:1"));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(shifts, (std::vector<std::uint32_t>{56, 48, 40, 32, 24, 16, 8, 0}));

    // Empty entries between or after colons are skipped rather than rejected.
    updateByteOrder(shifts, order, QStringView(u"4:3::2:1:"));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 3, 2, 1}));

    // Odd ranks are kept; the decoders judge them.
    updateByteOrder(shifts, order, QStringView(u"0:9:0x2"));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 9, 2}));
    // The shift is unsigned 32-bit arithmetic. Rank 0 gives (0 − 1) × 8, which wraps to
    // 0xFFFFFFF8. Rank 9 gives 64, and 0x2 is read as hex 2, giving 8.
    EXPECT_EQ(shifts, (std::vector<std::uint32_t>{0xFFFFFFF8u, 64, 8}));
    EXPECT_TRUE(log.messages().isEmpty());

    // One bad entry clears both vectors and logs the whole cell once under "tmdb".
    updateByteOrder(shifts, order, QStringView(u"8:7:x"));
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(shifts.empty());
    EXPECT_EQ(log.texts("tmdb", WARN), QStringList{"Bad byte order: 8:7:x"});

    log.clear();
    const QString line = QStringLiteral("  2:1 \t 1:y ");
    // The column form trims the cell first: "  2:1 " reads as 2:1, and the warning below quotes
    // "1:y" without its blanks.
    updateByteOrder(shifts, order, 0, splitLine(line));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(shifts, (std::vector<std::uint32_t>{8, 0}));
    updateByteOrder(shifts, order, 1, splitLine(line));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(log.texts("tmdb", WARN), QStringList{"Bad byte order: 1:y"});

    log.clear();
    // A cell made only of colons gives an empty list and, unlike a bad entry, no warning.
    updateByteOrder(shifts, order, QStringView(u":::"));
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(CellOffsets, ListsTimesAndEachFailure)
{
    TestSupport::LogCapture log;
    std::vector<std::uint32_t> offsets;
    std::vector<double> times;

    // Entries split on ':'. Without commas only offsets are filled, and times become empty.
    updateOffsets(offsets, times, QStringView(u"16:24:32"));
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{16, 24, 32}));
    EXPECT_TRUE(times.empty());

    // Each offset,time pair fills both vectors at the same index.
    updateOffsets(offsets, times, QStringView(u"0,0.0:2,0.5:4,1.0"));
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2, 4}));
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.5, 1.0}));

    updateOffsets(offsets, times, QStringView(u"0x10:0x20"));
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{16, 32}));
    EXPECT_TRUE(log.messages().isEmpty());

    struct Bad
    {
        const char16_t* cell;
        const char* message;
    };
    // Each bad cell clears both vectors and logs its own prefix plus the cell. A pair with three
    // fields, or one with empty parts, is a format error. A non-number, or 4294967295 (too big for
    // a signed read), is a bad offset. A non-number after the comma is a bad time.
    for (const Bad& b : {Bad{u"10,1.5,3", "Bad format: "}, Bad{u"1:,,", "Bad format: "}, Bad{u"10:abc", "Bad offset: "},
                         Bad{u"4294967295", "Bad offset: "}, Bad{u"10,abc", "Bad time: "}}) {
        log.clear();
        offsets = {1};
        times = {1.0};
        updateOffsets(offsets, times, QStringView(b.cell));
        EXPECT_TRUE(offsets.empty());
        EXPECT_TRUE(times.empty());
        EXPECT_EQ(log.texts("tmdb", WARN), QStringList{QString(b.message) + QString::fromUtf16(b.cell)});
    }

    // Negative offsets wrap as 32-bit values, as the list is read as signed.
    updateOffsets(offsets, times, QStringView(u"-1"));
    EXPECT_EQ(offsets, std::vector<std::uint32_t>{0xFFFFFFFFu});

    const QString line = QStringLiteral("x\t 8,0.5 ");
    // The column form trims blanks around " 8,0.5 " before reading the pair.
    updateOffsets(offsets, times, 1, splitLine(line));
    EXPECT_EQ(offsets, std::vector<std::uint32_t>{8});
    EXPECT_EQ(times, std::vector<double>{0.5});
}

TEST(CellLimitSet, EachColumnSetsOnlyItsOwnPart)
{
    const QString line = QStringLiteral("0x5\t2.5\t\tx\tbad\t-1e3");
    const QList<QStringView> cells = splitLine(line);

    // The limit type "0x5" is read as hex. Validity follows the type: 5 is valid here, and 0 is
    // invalid below.
    LimitChecker c;
    updateLimitChecker(c, 0, 1, 2, cells); // red cell empty: no red limit
    EXPECT_EQ(c.limitType(), 5u);
    EXPECT_TRUE(c.isValid());
    EXPECT_TRUE(c.hasYellowLimit());
    EXPECT_EQ(c.yellowLimit(), 2.5);
    EXPECT_FALSE(c.hasRedLimit());

    // Absent columns (negative or past the line) and empty cells change nothing.
    updateLimitChecker(c, -1, 2, 99, cells);
    EXPECT_EQ(c.limitType(), 5u);
    EXPECT_EQ(c.yellowLimit(), 2.5);
    EXPECT_FALSE(c.hasRedLimit());

    // Text that is not a number gives 0; the flags stay set.
    updateLimitChecker(c, 3, 4, 5, cells);
    // "x" as the type fails to 0, which makes the checker invalid. "-1e3" sets a red limit of
    // -1000.
    EXPECT_EQ(c.limitType(), 0u);
    EXPECT_FALSE(c.isValid());
    EXPECT_TRUE(c.hasYellowLimit());
    EXPECT_EQ(c.yellowLimit(), 0.0);
    EXPECT_TRUE(c.hasRedLimit());
    EXPECT_EQ(c.redLimit(), -1000.0);
}

TEST(CellJsonAndClock, ParseErrorsArraysAndLookups)
{
    TestSupport::LogCapture log;
    const QString line = QStringLiteral("{bad\t[1,2]\t{\"a\":[1]}\tGPS\tnone");
    const QList<QStringView> cells = splitLine(line);

    QJsonObject limits{{"keep", 1}};
    // Invalid JSON keeps the old object and logs one warning. The warning carries the parser's own
    // message after the prefix.
    updateLimits(limits, 0, cells);
    EXPECT_EQ(limits, (QJsonObject{{"keep", 1}}));
    ASSERT_EQ(log.texts("tmdb", WARN).size(), 1);
    EXPECT_TRUE(log.texts("tmdb", WARN)[0].startsWith("Limit parse error: "));
    EXPECT_GT(log.texts("tmdb", WARN)[0].size(), QString("Limit parse error: ").size());

    QJsonObject history{{"keep", 1}};
    updateHistory(history, 0, cells);
    EXPECT_TRUE(log.texts("tmdb", WARN).last().startsWith("History parse error: "));
    // A JSON array is not an object, so the history becomes empty rather than keeping "keep".
    updateHistory(history, 1, cells);
    EXPECT_TRUE(history.isEmpty());
    updateHistory(history, 2, cells);
    EXPECT_EQ(history.value("a").toArray().size(), 1);

    auto gps = std::make_shared<TMClock>();
    gps->setName("GPS");
    const TMClockMap clocks{{"GPS", gps}};
    std::shared_ptr<TMClock> clock;
    // An empty clock map finds no name, so the pointer stays null.
    updateClock(clock, TMClockMap{}, 3, cells);
    EXPECT_FALSE(clock);
    updateClock(clock, clocks, 3, cells);
    EXPECT_EQ(clock, gps);
    log.clear();
    updateClock(clock, clocks, 4, cells); // unknown name: unchanged, silently
    EXPECT_EQ(clock, gps);
    EXPECT_TRUE(log.messages().isEmpty());

    // Extracting a cell replaces the earlier condition instead of adding to it, leaving exactly
    // one.
    ApplyWhen aw;
    aw.addCondition(1, Range<long long>(1, 1));
    extractValueFromText(aw, QStringView(u"5=2..3"));
    ASSERT_EQ(aw.size(), 1u);
    EXPECT_EQ(aw.conditions()[0], (ApplyWhen::Condition{5, Range<long long>(2, 3)}));
}
