// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/packets/ccsdspacket.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/timeresolvers.h"
#include "support/tempdir.h"
#include "tests/gselib/packets/archivetestdata.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace GseLib;
using namespace ArchiveTestData;

namespace {

// Each test gets a new TelemetryCache with a Unix time resolver. It is set to CCSDS and installed
// as the shared cache that every TelemetryFile cursor reads. TearDown uninstalls it so that no
// later test sees it.
class TelemetryFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DataInterpretation gets a current instance before any cache or packet code runs.
        DataInterpretation::init(nullptr, false, nullptr, {});
        cache = new TelemetryCache(new UnixTimeResolver);
        // The archives written below hold CCSDS packets, so the cache must parse that format
        // before a file is loaded.
        cache->setPacketFormat(TelemetryCache::CCSDS);
        TelemetryFile::setSharedCache(cache);
    }
    void TearDown() override { TelemetryFile::setSharedCache(nullptr); }

    // A CCSDS archive whose packets have the given APIDs.
    std::string archive(const QString& name, std::initializer_list<int> apids)
    {
        QByteArray a;
        // The sequence counter doubles as the packet's position and sets its time. For {1, 2, 1}
        // this gives sequences 0, 1 and 2 at times 100, 101 and 102, so a packet's sequence equals
        // its cache index.
        int seq = 0;
        for (int apid : apids) {
            a += ccsdsPacket(apid, seq, 12, uint32_t(100 + seq));
            ++seq;
        }
        return dir.write(name, a).toStdString();
    }
    // Opens in Append mode so existing packets stay. QFile closes when it leaves scope, so the
    // bytes are on disk before updateSharedCache rereads the file. The ASSERT returns only from
    // this helper.
    static void append(const std::string& path, const QByteArray& bytes)
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }

    TestSupport::TempDir dir;
    TelemetryCache* cache = nullptr;
};

} // namespace

TEST_F(TelemetryFileTest, GetNextWalksForwardAndStops)
{
    TelemetryFile::setSharedCacheFile(archive("a.dat", {1, 2, 1}));
    TelemetryFile f;
    EXPECT_EQ(f.getNext()->sequence(), 0);
    EXPECT_EQ(f.getNext()->sequence(), 1);
    EXPECT_EQ(f.getNext()->sequence(), 2);
    // Past the end getNext yields null, but the cursor stays on the last packet (2) rather than
    // moving beyond it.
    EXPECT_FALSE(f.getNext());
    EXPECT_EQ(f.currentIndex(), 2);
    // reset puts the cursor back before the first packet, so the next getNext yields index 0
    // again.
    f.reset();
    EXPECT_EQ(f.getNext()->sequence(), 0);
}

TEST_F(TelemetryFileTest, NextMatchFindsEachTypeAndSeesGrowth)
{
    const std::string path = archive("b.dat", {1, 2, 1});
    TelemetryFile::setSharedCacheFile(path);
    TelemetryFile f;
    EXPECT_EQ(f.getNextMatch(1)->index, 0); // start examined: no match yet
    EXPECT_EQ(f.getNextMatch(1)->index, 2);
    // The failed search leaves the search mark on the last index it examined, 2 of the three
    // packets.
    EXPECT_FALSE(f.getNextMatch(1));
    EXPECT_EQ(f.searchMarkIndex(), 2);
    // The appended packet is read by updateSharedCache. The same cursor then finds it at index 3,
    // and a successful match records it as lastMatchIndex and clears the mark to -1.
    append(path, ccsdsPacket(1, 9, 12));
    TelemetryFile::updateSharedCache();
    const TMPacketPtr grown = f.getNextMatch(1);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->index, 3);
    EXPECT_EQ(f.lastMatchIndex(), 3);
    EXPECT_EQ(f.searchMarkIndex(), -1);

    TelemetryFile g;
    // A ByteSet matches any listed APID. 7 is absent and 2 sits at index 1, so the seek moves the
    // cursor there and returns 1.
    EXPECT_EQ(g.seekNextMatch(TelemetryFile::ByteSet{2, 7}), 1);
    EXPECT_EQ(g.currentIndex(), 1);
}

TEST_F(TelemetryFileTest, PrevMatchAndTheSearchMark)
{
    TelemetryFile::setSharedCacheFile(archive("c.dat", {1, 2, 1, 2, 1}));
    TelemetryFile f;
    f.seek(2);
    // The backward search starts just before the cursor. From 2 it meets index 1 (APID 2) and
    // moves the cursor there.
    EXPECT_EQ(f.seekPrevMatch(2), 1);
    EXPECT_EQ(f.currentIndex(), 1);
    // From 1 only index 0 (APID 1) is left, so the search fails and sets the mark to 0.
    EXPECT_EQ(f.seekPrevMatch(2), -1);
    EXPECT_EQ(f.searchMarkIndex(), 0);
    EXPECT_EQ(f.seekPrevMatch(1), -1); // the mark stops the search
    EXPECT_FALSE(f.getPrevMatch(1));
    EXPECT_EQ(f.seekNextMatch(1), 2); // a forward move clears the mark
    EXPECT_EQ(f.searchMarkIndex(), -1);
    EXPECT_EQ(f.getPrevMatch(1)->index, 0);
}

TEST_F(TelemetryFileTest, FindResultsAndSeekClamping)
{
    TelemetryFile::setSharedCacheFile(archive("d.dat", {1, 2, 3, 4, 5}));
    TelemetryFile f;
    // findNextMatch and findPrevMatch return -3 when the start index is outside 0..count-1. With
    // five packets, 5 and -1 are both out.
    EXPECT_EQ(f.findNextMatch(5, 1, true), -3);
    EXPECT_EQ(f.findNextMatch(-1, 1, true), -3);
    EXPECT_EQ(f.findPrevMatch(5, 1, true), -3);
    EXPECT_EQ(f.findNextMatch(0, 1, true), 0);
    // With the last argument false, the start index itself is skipped. APID 1 occurs only at 0, so
    // nothing is found.
    EXPECT_EQ(f.findNextMatch(0, 1, false), -1);
    EXPECT_EQ(f.findPrevMatch(4, 5, false), -1);
    EXPECT_EQ(f.findPrevMatch(4, 5, true), 4);
    // The search runs backward from 4, excluding 4: index 3 (APID 4) and index 2 (APID 3) fail,
    // and index 1 (APID 2) is in the set.
    EXPECT_EQ(f.findPrevMatch(4, TelemetryFile::ByteSet{1, 2}, false), 1);
    EXPECT_EQ(f.seek(3), 3);
    // An index below the range returns -3 but still clamps the cursor to 0. An index above it
    // returns the clamped index, 4.
    EXPECT_EQ(f.seek(-10), -3);
    EXPECT_EQ(f.currentIndex(), 0);
    EXPECT_EQ(f.seek(10), 4);
    EXPECT_EQ(f.currentIndex(), 4);
    // A search that starts beyond the end changes nothing.
    f.seek(-4);
    // f.seek(-4) left the cursor at 0. The search for APID 9 fails after walking to index 4, so
    // the mark is set there.
    EXPECT_EQ(f.seekNextMatch(9), -1);
    EXPECT_EQ(f.searchMarkIndex(), 4);
    // The repeated search returns -1 again and leaves the cursor where it was.
    EXPECT_EQ(f.seekNextMatch(9), -1);
    EXPECT_EQ(f.currentIndex(), 0);
}

TEST_F(TelemetryFileTest, EmptyCacheAndNoCache)
{
    TelemetryFile::setSharedCacheFile(archive("e.dat", {}));
    TelemetryFile f;
    EXPECT_FALSE(f.getNext());
    // On an empty cache seek returns 0, findNextMatch and findPrevMatch return -2, and a failed
    // search sets the mark to 0.
    EXPECT_EQ(f.seek(3), 0);
    EXPECT_EQ(f.findNextMatch(0, 1, true), -2);
    EXPECT_EQ(f.findPrevMatch(0, 1, true), -2);
    EXPECT_EQ(f.seekNextMatch(1), -1);
    EXPECT_EQ(f.seekPrevMatch(1), -1);
    EXPECT_EQ(f.searchMarkIndex(), 0);

    // Without any installed cache every operation acts on an empty one.
    TelemetryFile::setSharedCache(nullptr);
    // This cursor is made after the cache was uninstalled.
    TelemetryFile none;
    EXPECT_FALSE(none.getNext());
    EXPECT_EQ(none.seek(1), 0);
    EXPECT_EQ(none.findNextMatch(0, 1, true), -2);
    EXPECT_FALSE(none.getNextMatch(1));
    EXPECT_FALSE(none.getPrevMatch(1));
    EXPECT_FALSE(none.fileInfo().exists());
    EXPECT_EQ(none.tidString(), "");
    // With no cache installed, loading files or updating has no target. The calls do not throw,
    // and the cursor still reads nothing.
    EXPECT_NO_THROW(TelemetryFile::setSharedCacheFile(archive("f.dat", {1})));
    EXPECT_NO_THROW(TelemetryFile::setSharedCacheFiles({archive("g.dat", {1})}));
    EXPECT_NO_THROW(TelemetryFile::updateSharedCache());
    EXPECT_FALSE(none.getNext());
}

TEST_F(TelemetryFileTest, SeveralFilesRunOnInOneCache)
{
    const std::string a = archive("one.dat", {1, 2});
    const std::string b = archive("two.dat", {3});
    // The packets of both files go into one cache in list order, and the indexes run on across
    // files. b's single packet gets index 2.
    TelemetryFile::setSharedCacheFiles({a, b});
    ASSERT_EQ(cache->count(), 3u);
    EXPECT_EQ(cache->get(2)->apid(), 3);
    EXPECT_EQ(cache->get(2)->index, 2);
    // filePath reports the last file loaded, as an absolute path.
    EXPECT_EQ(cache->filePath(), QFileInfo(QString::fromStdString(b)).absoluteFilePath().toStdString());
    // Only the first file clears.
    TelemetryFile::setSharedCacheFiles({b});
    EXPECT_EQ(cache->count(), 1u);
    // An empty list leaves the cache as it was.
    TelemetryFile::setSharedCacheFiles({});
    EXPECT_EQ(cache->count(), 1u);
}

TEST_F(TelemetryFileTest, RelativePathsAreMadeAbsolute)
{
    archive("rel.dat", {1, 2});
    const QString old = QDir::currentPath();
    // The working directory changes only around the load. filePath still resolves to dir after it
    // is restored, so the relative name was made absolute at load time.
    QDir::setCurrent(dir.path());
    TelemetryFile::setSharedCacheFile("rel.dat");
    QDir::setCurrent(old);
    EXPECT_EQ(cache->count(), 2u);
    EXPECT_EQ(QString::fromStdString(cache->filePath()), QDir(dir.path()).absoluteFilePath("rel.dat"));
}

TEST_F(TelemetryFileTest, CursorsFollowRemovedPackets)
{
    // The cursor is made on the empty cache, and packets are then appended to the cache directly,
    // without a file.
    TelemetryFile f;
    for (int i = 0; i < 6; ++i)
        cache->appendPacket(std::make_shared<CcsdsPacket>(8, i % 2 + 1, false, CcsdsPrimaryHeader::Unsegmented, i));
    f.getNext();
    f.seek(4);
    // From 4, index 3 (APID 2) fails and index 2 (APID 1) matches.
    EXPECT_EQ(f.seekPrevMatch(1), 2);
    // Once the seventh packet exceeds the limit set here, packets are dropped from the front. The
    // cursor that was at 2 ends before the first packet, and its last match is cleared.
    cache->setMaxPackets(6, 3);
    cache->appendPacket(std::make_shared<CcsdsPacket>(8, 1, false, CcsdsPrimaryHeader::Unsegmented, 6));
    EXPECT_EQ(f.currentIndex(), 0);
    EXPECT_EQ(f.lastMatchIndex(), -1);
    EXPECT_TRUE(f.isBeforeFirst());
    // handleCachePacketsRemoved(n) moves the cursor down by n: at 3 with n = 1 it lands on 2, and
    // n = 0 leaves it in place.
    f.handleCachePacketsRemoved(0);
    EXPECT_EQ(f.currentIndex(), 0);
    f.seek(3);
    f.handleCachePacketsRemoved(1);
    EXPECT_EQ(f.currentIndex(), 2);
}

TEST_F(TelemetryFileTest, TestIdFromTheFolderName)
{
    // The tid is the field after the timestamp and underscore, "12345", up to the next underscore.
    const QString sub = "2023-05-01-13.45.10_12345_rest";
    QDir(dir.path()).mkpath(sub);
    const std::string path = archive(sub + "/run.dat", {1});
    TelemetryFile::setSharedCacheFile(path);
    TelemetryFile f;
    EXPECT_EQ(f.tidString(), "12345");
    EXPECT_EQ(f.fileInfo().fileName(), "run.dat");
    // A 22-character folder name gives "rs", its characters 20 and 21. This fits a tid that starts
    // at character 20, as "12345" does above. The existing cursor f follows the newly loaded file
    // without being rebuilt.
    QDir(dir.path()).mkpath("short_name_of_22_chars");
    TelemetryFile::setSharedCacheFile(archive("short_name_of_22_chars/x.dat", {1}));
    EXPECT_EQ(f.tidString(), "rs");
}

TEST_F(TelemetryFileTest, CacheGenerationAdvancesOnANewCacheOrFileNotOnGrowth)
{
    const std::string path = archive("g.dat", {1, 2});
    // The generation counter lets holders of derived data tell when the shared cache was replaced
    // or reloaded.
    uint64_t g = TelemetryFile::sharedCacheGeneration();
    TelemetryFile::setSharedCacheFile(path);
    EXPECT_GT(TelemetryFile::sharedCacheGeneration(), g);
    g = TelemetryFile::sharedCacheGeneration();
    // Growth read by updateSharedCache, reinstalling the same cache and an empty file list all
    // leave the generation unchanged.
    append(path, ccsdsPacket(1, 9, 12));
    TelemetryFile::updateSharedCache();
    TelemetryFile::setSharedCache(cache);   // the installed one again: no change
    TelemetryFile::setSharedCacheFiles({}); // nothing happens
    EXPECT_EQ(TelemetryFile::sharedCacheGeneration(), g);
    // A non-empty list is a new load even when it names the same file again, so the generation
    // advances.
    TelemetryFile::setSharedCacheFiles({path, path});
    EXPECT_GT(TelemetryFile::sharedCacheGeneration(), g);
    g = TelemetryFile::sharedCacheGeneration();
    // A different cache object advances the generation. TearDown later uninstalls this one.
    cache = new TelemetryCache(new UnixTimeResolver);
    TelemetryFile::setSharedCache(cache);
    EXPECT_GT(TelemetryFile::sharedCacheGeneration(), g);
}

TEST_F(TelemetryFileTest, CursorsOnAFileStartedAnewGiveItsPacketsFromTheFirst)
{
    // The second of two files is followed; a new recording is written in its
    // place. Its packets are read again after the first file's, which stay:
    // a cursor on them goes back to just before them, one before them stays,
    // and caches built over the packets start again.
    const std::string a = archive("a.dat", {1, 2});
    // In the shared cache a's packets take indexes 0 and 1, and b's take 2 to 5.
    const std::string b = archive("b.dat", {3, 4, 3, 4});
    TelemetryFile::setSharedCacheFiles({a, b});
    // kept is a's second packet. dropped is b's second packet (APID 4). Both are held by shared
    // pointers across the reload.
    const TMPacketPtr kept = cache->get(1);
    const TMPacketPtr dropped = cache->get(3);
    TelemetryFile early, late, untouched, searching;
    // early ends on index 0. late walks four packets to index 3, inside b.
    early.getNext();
    for (int i = 0; i < 4; ++i)
        late.getNext();
    EXPECT_EQ(searching.seekNextMatch(4), 3);
    EXPECT_EQ(searching.seekNextMatch(4), 5);
    // The third search fails after index 5, leaving the mark at 5.
    EXPECT_EQ(searching.seekNextMatch(4), -1);
    const uint64_t generation = TelemetryFile::sharedCacheGeneration();

    // A later recording: times from 500 on.
    dir.write("b.dat", ccsdsPacket(7, 0, 12, 500) + ccsdsPacket(4, 1, 12, 501) + ccsdsPacket(8, 2, 12, 502));
    TelemetryFile::updateSharedCache();
    // The count is 5: a's two packets stay as the same objects, and b's four are replaced by the
    // three new ones starting at index 2.
    ASSERT_EQ(cache->count(), 5u);
    EXPECT_EQ(cache->get(1), kept);
    // The old packet object survives because of the shared pointer, with its APID and index
    // unchanged.
    EXPECT_EQ(dropped->apid(), 4);
    EXPECT_EQ(dropped->index, 3);
    EXPECT_EQ(cache->get(2)->apid(), 7);
    EXPECT_EQ(cache->get(2)->index, 2);
    EXPECT_GT(TelemetryFile::sharedCacheGeneration(), generation);
    // early was inside a's packets and keeps its place. late was inside b's replaced packets, so
    // it goes back to 1, the last of a's, and its next packet is the new APID 7.
    EXPECT_EQ(early.currentIndex(), 0);
    EXPECT_EQ(early.getNext()->apid(), 2);
    EXPECT_EQ(late.currentIndex(), 1);
    EXPECT_EQ(late.getNext()->apid(), 7);
    EXPECT_EQ(untouched.getNext()->apid(), 1);
    // The search state is cleared, and the next search finds the new APID 4 at index 3.
    EXPECT_EQ(searching.lastMatchIndex(), -1);
    EXPECT_EQ(searching.searchMarkIndex(), -1);
    EXPECT_EQ(searching.seekNextMatch(4), 3);
    // Timed as a read of the first file and the new second one.
    TelemetryCache fresh(new UnixTimeResolver);
    fresh.setPacketFormat(TelemetryCache::CCSDS);
    fresh.changeFile(a, true);
    fresh.changeFile(b, false);
    ASSERT_EQ(fresh.count(), 5u);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(cache->get(i)->relativeTime(), fresh.get(i)->relativeTime()) << i;

    // One file, truncated under the reader and written again: a cursor that
    // walked it starts before its first packet.
    TelemetryFile::setSharedCacheFile(b);
    TelemetryFile walked;
    while (walked.getNext())
        ;
    // Emptying the only file empties the cache, and a cursor that had reached the end is put
    // before the first packet.
    dir.write("b.dat", {});
    TelemetryFile::updateSharedCache();
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_TRUE(walked.isBeforeFirst());
    // The file is rewritten with two APID 9 packets, and the same cursor reads both from the start
    // and then stops.
    archive("b.dat", {9, 9});
    TelemetryFile::updateSharedCache();
    EXPECT_EQ(walked.getNext()->apid(), 9);
    EXPECT_EQ(walked.getNext()->apid(), 9);
    EXPECT_EQ(walked.getNext(), nullptr);
}
