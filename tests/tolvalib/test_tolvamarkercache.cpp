// SPDX-License-Identifier: BSD-3-Clause
// The second instrument's marker cache over a generated marker archive
// (scripts/gen_tolva.py, markers.json): the closed and open intervals, the
// signals in order, the log lines byte for byte, and growth of the archive.
// Start times and ISO texts come from Python's datetime.
#include "tolvalib/tolvamarkercache.h"

#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetryfile.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tolvagenerated.h"
#include "tolvalib/tolvaccsdspacket.h"
#include "tolvalib/tolvadatainterpretation.h"
#include "tolvalib/tolvapacketfamily.h"
#include "tolvalib/tolvatelemetrycache.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdio>

using TolvaGse::Marker;
using TolvaGse::TolvaMarkerCache;

namespace {

// Each test gets a fresh generated archive, a hub with every APID of the range registered, and a
// shared telemetry cache on markers/tm.bin that the cursor reads through.
class TolvaMarkers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // When the generator fails, the fatal failure ends SetUp and gtest skips the test body, so
        // no test runs against missing files.
        ASSERT_NO_FATAL_FAILURE(TolvaTest::generate(dir.path(), "markers.json", expected));

        // The packet cache accepts the APIDs that the hub's table allows.
        GseLib::DataInterpretation::init(&factory, false, nullptr, {});
        // Every APID from FIRST to LAST inclusive gets the same record, unused ones too, with
        // lengths allowed from 7 to 4090 bytes.
        for (int apid = TolvaGse::ApidRange::FIRST; apid <= TolvaGse::ApidRange::LAST; ++apid) {
            GseLib::TMPacketTypeInfo info;
            info.valid = true;
            info.type = apid;
            info.minLength = 7;
            info.maxLength = 4090;
            GseLib::DataInterpretation::current()->packetTypes.insert(apid, info);
        }
        path = dir.filePath("markers/tm.bin");
        // Handed to the shared telemetry cache; TearDown detaches it with setSharedCache(nullptr).
        auto* cache = new TolvaGse::TolvaTelemetryCache;
        // The cache writes its messages to this temporary file rather than the console; TearDown
        // detaches the cache first and only then closes the stream.
        messages = std::tmpfile();
        cache->setMessageStream(messages);
        GseLib::TelemetryFile::setSharedCache(cache);
        GseLib::TelemetryFile::setSharedCacheFile(path.toStdString());
        // Made after the shared cache and its file are set, so the cursor reads the generated
        // archive.
        cursor = std::make_shared<GseLib::TelemetryFile>();
    }

    void TearDown() override
    {
        GseLib::TelemetryFile::setSharedCache(nullptr);
        if (messages)
            std::fclose(messages);
    }

    // JSON numbers are doubles, so ids, types and microsecond times are converted before
    // comparing; the ISO text is built from whole milliseconds, which drops any sub-millisecond
    // part of the start.
    static void expectMarker(const Marker& m, const QJsonObject& want, const std::string& where)
    {
        EXPECT_EQ(m.markerId(), uint32_t(want.value("id").toDouble())) << where;
        EXPECT_EQ(m.markerType(), uint32_t(want.value("type").toDouble())) << where;
        EXPECT_EQ(m.startTimeUnixMicroSecs(), int64_t(want.value("start").toDouble())) << where;
        EXPECT_EQ(m.endTimeUnixMicroSecs(), int64_t(want.value("end").toDouble())) << where;
        EXPECT_EQ(m.text(), TolvaTest::hex(want.value("text"))) << where;
        EXPECT_EQ(m.isComplete(), want.value("complete").toBool()) << where;
        EXPECT_EQ(m.durationMicroSecs(), int64_t(want.value("duration").toDouble())) << where;
        EXPECT_DOUBLE_EQ(m.durationSecs(), want.value("duration").toDouble() / 1e6) << where;
        EXPECT_DOUBLE_EQ(m.startTimeUnixSecs(), want.value("start").toDouble() / 1e6) << where;
        EXPECT_EQ(m.toNiceString(), want.value("nice").toString()) << where;
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(m.startTimeUnixMicroSecs() / 1000, Qt::UTC).toString(Qt::ISODateWithMs),
                  want.value("start_iso").toString())
            << where;
    }

    // The size is asserted first, so the loop never indexes past either list; a failed ASSERT
    // returns only from this helper, not from the test.
    static void expectMarkers(const QList<Marker>& got, const QJsonValue& want, const std::string& what)
    {
        const QJsonArray w = want.toArray();
        ASSERT_EQ(got.size(), w.size()) << what;
        for (qsizetype i = 0; i < got.size(); ++i)
            expectMarker(got[i], w[i].toObject(), what + " " + std::to_string(i));
    }

    // The cache's state, signals (in order, by both spies) and log lines against one expectation.
    void expectState(const TolvaMarkerCache& cache, const QJsonObject& want, const QList<QString>& order,
                     QSignalSpy& opened, QSignalSpy& closed, const std::string& what)
    {
        expectMarkers(cache.markers(), want.value("closed"), what + " closed");
        expectMarkers(cache.openMarkers(), want.value("open"), what + " open");
        // size() counts only closed markers; open ones are not included in it.
        EXPECT_EQ(cache.size(), want.value("closed").toArray().size()) << what;

        const QJsonArray events = want.value("events").toArray();
        ASSERT_EQ(order.size(), events.size()) << what;
        QList<Marker> openedWant, closedWant;
        qsizetype o = 0, c = 0;
        // Each event names a signal and the marker it carries; o and c advance through the opened
        // and closed spies separately, so both the order within each signal and the interleaving
        // recorded in order are checked.
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QJsonArray e = events[i].toArray();
            EXPECT_EQ(order[i], e[0].toString()) << what << " event " << i;
            QSignalSpy& spy = e[0].toString() == "opened" ? opened : closed;
            qsizetype& k = e[0].toString() == "opened" ? o : c;
            // Keeps spy.at() in range when a signal arrived fewer times than the events expect.
            ASSERT_LT(k, spy.size()) << what << " event " << i;
            expectMarker(spy.at(k++).at(0).value<Marker>(), e[1].toObject(), what + " event " + std::to_string(i));
        }
        // After the walk, no extra signals may remain in either spy.
        EXPECT_EQ(o, opened.size()) << what;
        EXPECT_EQ(c, closed.size()) << what;

        const QJsonArray lines = want.value("log").toArray();
        // The log must match line for line and in count; any level other than "WARN" in the JSON
        // stands for DEBUG.
        ASSERT_EQ(log.messages().size(), lines.size()) << what;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QJsonArray l = lines[i].toArray();
            const LoggerEventMsg& m = log.messages()[i];
            EXPECT_EQ(m.level, l[0].toString() == "WARN" ? WARN : DEBUG) << what << " line " << i;
            EXPECT_EQ(m.component, l[1].toString()) << what << " line " << i;
            EXPECT_EQ(m.text, l[2].toString()) << what << " line " << i;
            // Lines of the marker_close component come from the marker source, and all others from
            // the cache source.
            EXPECT_EQ(m.file, m.component == "marker_close" ? "tolvalib/tolvamarker" : "tolvalib/tolvamarkercache")
                << what << " line " << i;
        }
    }

    TestSupport::TempDir dir;
    // Captures from fixture construction on, so SetUp's own lines are included unless a test
    // clears it.
    TestSupport::LogCapture log;
    TolvaGse::TolvaDataInterpretationFactory factory;
    QJsonObject expected;
    QString path;
    // Stays null until SetUp opens it, so TearDown closes only a stream that was opened.
    FILE* messages = nullptr;
    std::shared_ptr<GseLib::TelemetryFile> cursor;
};

} // namespace

TEST_F(TolvaMarkers, ArchiveGivesTheGeneratedIntervalsSignalsAndLines)
{
    TolvaMarkerCache cache(cursor);
    QSignalSpy opened(&cache, &TolvaMarkerCache::markerIntervalOpened);
    QSignalSpy closed(&cache, &TolvaMarkerCache::markerIntervalClosed);
    QList<QString> order;
    // The lambdas record the interleaving of both signals, which the two separate spies cannot
    // show.
    QObject::connect(&cache, &TolvaMarkerCache::markerIntervalOpened, [&](const Marker&) { order << "opened"; });
    QObject::connect(&cache, &TolvaMarkerCache::markerIntervalClosed, [&](const Marker&) { order << "closed"; });
    EXPECT_TRUE(cache.isEmpty());
    cache.reload();
    const QJsonObject first = expected.value("first").toObject();
    expectState(cache, first, order, opened, closed, "first");

    // Matching by label: the flag changes nothing.
    const QJsonObject matching = first.value("matching").toObject();
    // Each label maps to indices into the closed list; markers are compared through their nice
    // strings, and both flag values must give the same result.
    for (const QString& label : matching.keys()) {
        for (bool flag : {false, true}) {
            const QList<Marker> got = cache.matchingIntervals(label, flag);
            const QJsonArray want = matching.value(label).toArray();
            ASSERT_EQ(got.size(), want.size()) << label.toStdString() << " " << flag;
            for (qsizetype i = 0; i < want.size(); ++i)
                EXPECT_EQ(got[i].toNiceString(), cache.markers()[want[i].toInt()].toNiceString())
                    << label.toStdString();
        }
    }

    // Nothing new after the cursor; a second reload gives the same lists again.
    log.clear();
    // Counts are taken before refresh; with no bytes after the cursor, refresh must not add
    // markers, signals or log lines.
    const qsizetype signalled = order.size();
    const qsizetype openCount = cache.openMarkers().size();
    cache.refresh();
    EXPECT_EQ(order.size(), signalled);
    EXPECT_EQ(opened.size() + closed.size(), signalled);
    EXPECT_EQ(cache.size(), first.value("closed").toArray().size());
    EXPECT_EQ(cache.openMarkers().size(), openCount);
    EXPECT_TRUE(log.messages().isEmpty());
    const QList<Marker> before = cache.markers();
    // A second full reload must rebuild the same closed list in the same order.
    cache.reload();
    ASSERT_EQ(cache.markers().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        EXPECT_EQ(cache.markers()[i].toNiceString(), before[i].toNiceString());
}

TEST_F(TolvaMarkers, RefreshReadsOnlyWhatTheArchiveGrewBy)
{
    TolvaMarkerCache cache(cursor);
    cache.reload();
    // The spies and lambdas are connected after the first reload and the log is cleared, so only
    // what the growth produces is compared with "more".
    QSignalSpy opened(&cache, &TolvaMarkerCache::markerIntervalOpened);
    QSignalSpy closed(&cache, &TolvaMarkerCache::markerIntervalClosed);
    QList<QString> order;
    QObject::connect(&cache, &TolvaMarkerCache::markerIntervalOpened, [&](const Marker&) { order << "opened"; });
    QObject::connect(&cache, &TolvaMarkerCache::markerIntervalClosed, [&](const Marker&) { order << "closed"; });
    log.clear();

    QFile more(dir.filePath("markers/more.bin"));
    ASSERT_TRUE(more.open(QIODevice::ReadOnly));
    QFile archive(path);
    ASSERT_TRUE(archive.open(QIODevice::Append));
    // Appends the generated extra records to the archive the cursor is reading.
    archive.write(more.readAll());
    archive.close();
    // The shared telemetry cache is updated before the marker cache refreshes, so the appended
    // bytes are there to be read.
    GseLib::TelemetryFile::updateSharedCache();
    cache.refresh();
    expectState(cache, expected.value("more").toObject(), order, opened, closed, "more");

    // clear() forgets everything and rewinds: a refresh reads the whole archive.
    cache.clear();
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_TRUE(cache.openMarkers().isEmpty());
    cache.refresh();
    // After a clear, one refresh must give the full closed list expected after growth, which shows
    // the read started from the beginning of the archive.
    expectMarkers(cache.markers(), expected.value("more").toObject().value("closed"), "after clear");
}

TEST_F(TolvaMarkers, SharedCacheIsReplacedAndTheOldOneDeleted)
{
    // QPointer becomes null when its object is deleted, which lets the test see the second init
    // delete the first cache.
    TolvaMarkerCache::initSharedCache(cursor);
    QPointer<TolvaMarkerCache> old = TolvaMarkerCache::cache_;
    ASSERT_FALSE(old.isNull());
    EXPECT_TRUE(old->isEmpty()); // reads nothing
    TolvaMarkerCache::initSharedCache(cursor);
    EXPECT_TRUE(old.isNull());
    ASSERT_NE(TolvaMarkerCache::cache_, nullptr);
    TolvaMarkerCache::cache_->reload();
    EXPECT_EQ(TolvaMarkerCache::cache_->size(), expected.value("first").toObject().value("closed").toArray().size());
    // The test deletes the shared cache itself and resets the pointer, so later tests start
    // without one.
    delete TolvaMarkerCache::cache_;
    TolvaMarkerCache::cache_ = nullptr;
}

TEST(TolvaMarker, DefaultBuiltAndRefusedClose)
{
    const Marker none;
    EXPECT_EQ(none.markerId(), 0u);
    EXPECT_FALSE(none.isComplete());
    // A default marker has an empty label, zero id and type, zero times shown as the epoch, and
    // zero duration.
    EXPECT_EQ(none.toNiceString(), "lbl= id=0:0 start=1970-01-01T00:00:00.000Z end=1970-01-01T00:00:00.000Z dur=0s");

    // A packet built on the ground times itself: its marker starts now.
    TolvaGse::MarkerPacket packet;
    packet.setMarkerId(3);
    packet.setText("built");
    // Taken before the marker is made; the two-second tolerance covers the time between this line
    // and construction.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Marker m(packet);
    EXPECT_NEAR(m.startTimeUnixSecs(), now, 2.0);
    EXPECT_EQ(m.text(), "built");

    TestSupport::LogCapture log;
    const double start = m.startTimeUnixSecs();
    // A close before the start is refused, leaves the end at 0, and logs exactly one WARN line.
    EXPECT_FALSE(m.close(start - 1.0));
    EXPECT_EQ(m.endTimeUnixMicroSecs(), 0);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].component, "marker_close");
    EXPECT_EQ(log.messages()[0].level, WARN);
    // The message gives the start in microseconds and the refused end as microseconds truncated to
    // int64.
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("close time is earlier than start time t_start= %1 t_end= %2")
                                          .arg(m.startTimeUnixMicroSecs())
                                          .arg(int64_t((start - 1.0) * 1e6)));
    // A close 2.5 s after the start is accepted; the two-microsecond tolerance allows for rounding
    // when double seconds become microseconds.
    EXPECT_TRUE(m.close(start + 2.5));
    EXPECT_NEAR(double(m.durationMicroSecs()), 2500000.0, 2.0);
}
