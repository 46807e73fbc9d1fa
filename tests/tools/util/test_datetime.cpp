// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/datetimeutil.h"
#include "tools/util/svn.h"
#include "tools/util/timestamp.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <climits>
#include <ctime>
#include <memory>

namespace {

// Pins the process time zone for one test and restores it afterwards.
class PinnedZone
{
public:
    // Setting TZ alone is not enough; tzset makes the C library reread it for local time
    // conversions.
    explicit PinnedZone(const char* zone) : env_(std::make_unique<TestSupport::ScopedEnv>("TZ", zone)) { tzset(); }
    ~PinnedZone()
    {
        // The old TZ must be restored before tzset, or the C library would keep the pinned zone.
        env_.reset();
        tzset();
    }

private:
    // Held by pointer so the destructor can end the ScopedEnv at a chosen point, before tzset.
    std::unique_ptr<TestSupport::ScopedEnv> env_;
};

bool matches(const QString& pattern, const QString& text)
{
    // anchoredPattern requires the whole text to match, not just a part of it.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// 2024-03-05T19:07:09.123Z (14:07:09 in New York, standard time).
constexpr long long kMarch = 1709665629123LL;
// 2024-07-04T16:00:00.000Z (12:00:00 in New York, daylight time).
constexpr long long kJuly = 1720108800000LL;

} // namespace

TEST(TimeText, TimestampsInUtc)
{
    // New York is pinned to show that the UTC forms ignore the local zone.
    PinnedZone zone("America/New_York");
    EXPECT_EQ(toIsoUtcDateTimeStringFromMsecs(0), "1970-01-01T00:00:00.000Z");
    // One millisecond before the epoch falls on the previous day, at .999.
    EXPECT_EQ(toIsoUtcDateTimeStringFromMsecs(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(toIsoUtcDateTimeStringFromMsecs(kMarch), "2024-03-05T19:07:09.123Z");
    EXPECT_EQ(toUtcDateTimeStringFromMsecs(kMarch), "2024-03-05 19:07:09.123");
    // File-name forms put hyphens in place of colons and drop the milliseconds unless the
    // WithMsecs form is used.
    EXPECT_EQ(toUtcFileNameDateTime(kMarch), "2024-03-05T19-07-09");
    EXPECT_EQ(toUtcFileNameDateTimeWithMsecs(kMarch), "2024-03-05T19-07-09-123");
    EXPECT_EQ(toFileNameDate(QDate(2024, 3, 5)), "2024-03-05");
}

TEST(TimeText, LocalFileNamesFollowTheZone)
{
    {
        PinnedZone zone("America/New_York");
        // March is at -5 hours in New York, July at -4 under daylight time.
        EXPECT_EQ(toFileNameDateTime(kMarch), "2024-03-05T14-07-09");
        EXPECT_EQ(toFileNameDateTime(kJuly), "2024-07-04T12-00-00");
    }
    {
        // Each PinnedZone sits in its own block, so the previous zone is restored before the next
        // is set.
        PinnedZone zone("UTC");
        EXPECT_EQ(toFileNameDateTime(kMarch), "2024-03-05T19-07-09");
    }
}

TEST(TimeText, CurrentTimeForms)
{
    {
        PinnedZone zone("UTC");
        // Under UTC the ISO form ends in Z rather than an offset.
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)", currentDateTimeIso()))
            << currentDateTimeIso().toStdString();
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)", currentDateTimeIsoMsecs()));
    }
    {
        PinnedZone zone("Asia/Kolkata"); // +05:30 all year
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)", currentDateTimeIso()))
            << currentDateTimeIso().toStdString();
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+05:30)", currentDateTimeIsoMsecs()));
        const QString iso = currentDateTimeIso();
        // Parsing the local form with its offset gives the current UTC instant, within 5 seconds.
        const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODate);
        EXPECT_LE(qAbs(parsed.secsTo(QDateTime::currentDateTimeUtc())), 5);
    }
    {
        PinnedZone zone("America/New_York");
        // The offset is -04:00 or -05:00, depending on the date the test runs.
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-0[45]:00)", currentDateTimeIso()));
        // A two-digit year and a trailing blank.
        EXPECT_TRUE(matches(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d )", currentDateTime()));
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)", currentDateTime2()));
        EXPECT_TRUE(matches(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3})", currentDateTimeMs()));
        EXPECT_TRUE(matches(R"(\d{8})", todayIn8()));
        // Local and UTC forms differ by the zone's 4 or 5 hours.
        const QDateTime local = QDateTime::fromString(currentDateTimeMs(), "yyyy-MM-dd'T'hh-mm-ss-zzz");
        const QDateTime utc = QDateTime::fromString(currentDateTimeUtcMs(), "yyyy-MM-dd'T'hh-mm-ss-zzz");
        ASSERT_TRUE(local.isValid() && utc.isValid());
        const qint64 diff = local.secsTo(utc);
        // Local time plus 4 or 5 hours gives UTC; 5 seconds of slack cover the two calls falling
        // in different seconds.
        EXPECT_TRUE(qAbs(diff - 4 * 3600) <= 5 || qAbs(diff - 5 * 3600) <= 5) << diff;
    }
}

TEST(TimeText, ClocksAgreeWithTheSystemTime)
{
    const double ms = ms_clock();
    // getTime counts seconds, ms_clock milliseconds.
    const double s = getTime();
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    EXPECT_NEAR(ms, now, 2000.0);
    EXPECT_NEAR(s * 1000.0, now, 2000.0);
    // getTime is read after ms_clock, so it cannot be earlier; half a millisecond covers rounding.
    EXPECT_GE(s * 1000.0 + 0.5, ms);
}

TEST(TimeText, DatedFileNames)
{
    const QDateTime dt(QDate(2024, 3, 5), QTime(14, 7, 9));
    // Null pointers leave only the stamp, with dots in the time.
    EXPECT_EQ(dateTimeFn(nullptr, nullptr, nullptr, dt), "2024-03-05-14.07.09");
    // Directory and slash, stamp, hyphen and tag, then dot and extension.
    EXPECT_EQ(dateTimeFn("txt", "run", "logs", dt), "logs/2024-03-05-14.07.09-run.txt");
    // Empty but non-null strings still add each separator.
    EXPECT_EQ(dateTimeFn("", "", "", dt), "/2024-03-05-14.07.09-.");
    // The extension's bytes are read as UTF-8.
    EXPECT_EQ(dateTimeFn("d\xc3\xa4t", nullptr, nullptr, dt), QString::fromUtf8("2024-03-05-14.07.09.d\xc3\xa4t"));
}

TEST(Duration, ParsesDaysHoursMinutesSeconds)
{
    bool ok = false;
    // 86400 + 7200 + 180 + 4 = 93784.
    EXPECT_EQ(parseDurationToSecs("1d 2h 3m 4s", &ok), 93784);
    EXPECT_TRUE(ok);
    // Unit letters are case-insensitive.
    EXPECT_EQ(parseDurationToSecs("2H30M", &ok), 9000);
    EXPECT_TRUE(ok);
    // Blanks are removed before parsing, so the digits join to 45.
    EXPECT_EQ(parseDurationToSecs(" 4 5 s", &ok), 45);
    EXPECT_TRUE(ok);
    // Empty text is zero seconds and a success.
    EXPECT_EQ(parseDurationToSecs("", &ok), 0);
    EXPECT_TRUE(ok);
    // A number without a unit fails; failures return -1 and clear ok.
    EXPECT_EQ(parseDurationToSecs("90", &ok), -1);
    EXPECT_FALSE(ok);
    // Units must come in day, hour, minute, second order.
    EXPECT_EQ(parseDurationToSecs("3m2h", &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(parseDurationToSecs("5\ts", &ok), -1); // only blanks are removed
    EXPECT_FALSE(ok);
    EXPECT_EQ(parseDurationToSecs("-5s", &ok), -1);
    EXPECT_FALSE(ok);
    // ok may be null.
    EXPECT_EQ(parseDurationToSecs("7m", nullptr), 420);
}

TEST(Duration, ValuesBeyond32BitsAreFailures)
{
    bool ok = false;
    // INT_MAX seconds is the largest accepted total.
    EXPECT_EQ(parseDurationToSecs("2147483647s", &ok), INT_MAX);
    EXPECT_TRUE(ok);
    // 24855 days are 2147472000 seconds, under INT_MAX.
    EXPECT_EQ(parseDurationToSecs("24855d", &ok), 24855 * 86400);
    EXPECT_TRUE(ok);
    // A part too large for 32 bits.
    EXPECT_EQ(parseDurationToSecs("2147483648s", &ok), -1);
    EXPECT_FALSE(ok);
    // ok is set again before each failing call, so each check shows that call cleared it.
    ok = true;
    EXPECT_EQ(parseDurationToSecs("99999999999999999999999h", &ok), -1);
    EXPECT_FALSE(ok);
    // Parts that fit, products or sums that do not.
    ok = true;
    // 24856 * 86400 = 2147558400, above INT_MAX.
    EXPECT_EQ(parseDurationToSecs("24856d", &ok), -1);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(parseDurationToSecs("24855d2147483647s", &ok), -1);
    EXPECT_FALSE(ok);
    ok = true;
    // 596524 * 3600 = 2147486400, above INT_MAX.
    EXPECT_EQ(parseDurationToSecs("596524h", &ok), -1);
    EXPECT_FALSE(ok);
}

TEST(TimeStampText, ReadsQtTextDateInLocalTime)
{
    {
        PinnedZone zone("America/New_York");
        // The text is read in local time: 14:07:09 in New York is kMarch in whole seconds.
        EXPECT_EQ(TimeStamp::timeFromString("Tue Mar 5 14:07:09 2024"), 1709665629LL);
        EXPECT_EQ(TimeStamp::timeFromString("Thu Jul 4 12:00:00 2024"), 1720108800LL);
    }
    {
        PinnedZone zone("UTC");
        // Under UTC, 19:07:09 gives the same instant.
        EXPECT_EQ(TimeStamp::timeFromString("Tue Mar 5 19:07:09 2024"), 1709665629LL);
    }
}

TEST(SvnKeyword, RevisionNumbersAndTexts)
{
    const QString keyword = SVN::makeRevisionString("1234");
    EXPECT_EQ(keyword, "$Revision: 1234 $");
    EXPECT_EQ(SVN::parseSvnRevision(keyword), 1234);
    // The keyword is found inside other tab-separated text.
    EXPECT_EQ(SVN::parseSvnRevision("ID\tNAME\t$Revision: 77 $\tUNIT"), 77);
    // Without the dollar signs there is no keyword, so -1.
    EXPECT_EQ(SVN::parseSvnRevision("Revision: 1234"), -1);
    // A non-numeric revision also gives -1.
    EXPECT_EQ(SVN::parseSvnRevision(SVN::makeRevisionString("abc")), -1);
    // The greedy ".*:" takes the digits after the last colon.
    EXPECT_EQ(SVN::parseSvnRevision("$Id: a.txt 12 2024-03-05 14:07:09 $"), 9);
    // A number too large for an int yields 0, not -1.
    EXPECT_EQ(SVN::parseSvnRevision("$Revision: 99999999999 $"), 0);

    EXPECT_EQ(SVN::parseSvnRevisionAsString(keyword), "1234");
    // The string form returns the text whatever it holds.
    EXPECT_EQ(SVN::parseSvnRevisionAsString("$Revision: r12_b $"), "r12_b");
    EXPECT_TRUE(SVN::parseSvnRevisionAsString("no keyword").isNull());
    // Only the full Revision keyword is recognised; the short Rev form gives a null string.
    EXPECT_TRUE(SVN::parseSvnRevisionAsString("$Rev: 5 $").isNull());
}
