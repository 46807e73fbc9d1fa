// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/msglogcache.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/timeresolver.h"
#include "plugins/genericdecoder/textdecoders.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

using namespace GseLib;

namespace {

// Tests the message log cache, which turns the text decoded from message packets in the shared
// telemetry cache into timed lines. Each fixture installs a hub through a factory, creates a fresh
// cache with a resolver whose times are easy to read, appends packets whose decoded items come
// from a script keyed by packet address, and then calls refresh and checks the lines, joins, times
// and searches. The hub and the shared cache are process-wide, so a test that rebuilds either
// changes what every later refresh sees. The first test depends on running before any hub has been
// built in the process.
constexpr int MSG_TYPE = 8;
constexpr int MEB_TYPE = 9;
constexpr int OTHER_TYPE = 3;
// Every row made by messageRow uses this decode type, so the hub sends those rows to the
// ScriptDecoder registered under it.
constexpr int SCRIPT_DECODER = 77;

// Times that are easy to tell apart: a packet's own times come from its
// index, a time prefix of s seconds is 100 s ticks, timed as s - 5
// (relative) and 2000 + s (Unix).
class TestResolver : public TimeResolver
{
public:
    void reset() override {}
    double ticksToSeconds(long long ticks) const override { return ticks / 100.0; }
    long long secondsToTicks(double s) const override { return static_cast<long long>(s * 100.0); }
    double unixTime(const TMPacket* p) const override { return 1000.0 + p->index; }
    double unixTime(const TMPacket*, long long ticks) const override { return 2000.0 + ticks / 100.0; }
    double relativeTime(const TMPacket* p) const override { return 10.0 * p->index; }
    double relativeTime(const TMPacket*, long long ticks) const override { return ticks / 100.0 - 5.0; }
    long long correctedCount() const override { return 0; }
    bool isSynced() const override { return true; }
    bool handlePacket(const TMPacketPtr&) override { return true; }
    TMPacketPtr t0Packet() const override { return nullptr; }
};

// The items each packet decodes to, for every row it is asked.
using Script = std::map<const TMPacket*, DataItems>;

// Serves scripted items to rows: a packet with no script entry decodes to nothing and reports
// failure.
class ScriptDecoder : public Decoder
{
public:
    // Only the pointer is kept, so entries added to the script after the hub is built are still
    // found, and the script must outlive the hub.
    explicit ScriptDecoder(const Script* script) : script_(script) {}
    int type() const override { return SCRIPT_DECODER; }
    bool decode(const TmDatabaseRow&, const TMPacket* packet, DataItems& items, const CurrentValueTable*) const override
    {
        // The lookup uses the packet's address, not its index, so a test may rewrite an index
        // without losing the packet's text.
        const auto it = script_->find(packet);
        if (it == script_->end())
            return false;
        // Appends rather than replaces, so items already in the list stay in front.
        items.insert(items.end(), it->second.begin(), it->second.end());
        return true;
    }

private:
    const Script* script_;
};

// Builds a row keyed "subSystem:name" that the scripted decoder reads; tests needing another
// decoder or offset overwrite those fields afterwards.
TmDatabaseRow messageRow(const char* subSystem, const char* name, unsigned id, int packetType)
{
    TmDatabaseRow row;
    row.subSystem = subSystem;
    row.name = name;
    row.key = std::string(subSystem) + ":" + name;
    row.dataId = id;
    row.packetType = uint32_t(packetType);
    row.decodeType = SCRIPT_DECODER;
    // Offset 6 is the first byte after the 6-byte header that the end-to-end test keeps.
    row.offsets = {6};
    return row;
}

// A hub with MSG:TEXT, an optional MEB:MESSAGE_LOG and MSG:EXTRA; both MSG rows take the given
// packet type, so a test can move them to another type.
class MsgHub : public DataInterpretation
{
public:
    MsgHub(const Script* script, int msgType, bool withMeb)
    {
        // A database is created only if the base hub left none.
        if (!database)
            database = std::make_shared<TelemetryDatabase>();
        database->addRow(messageRow("MSG", "TEXT", 100, msgType));
        // Leaving this row out makes the log warn about a missing default mnemonic.
        if (withMeb)
            database->addRow(messageRow("MEB", "MESSAGE_LOG", 101, MEB_TYPE));
        // MSG:EXTRA is not a default mnemonic; it is decoded only after setMnemonics names it.
        database->addRow(messageRow("MSG", "EXTRA", 102, msgType));
        addDecoder(new ScriptDecoder(script));
    }
};

// The fields are read on each make, so changing them and calling init again builds a hub with the
// new settings.
class MsgHubFactory : public DataInterpretationFactory
{
public:
    const Script* script = nullptr;
    int msgType = MSG_TYPE;
    bool withMeb = true;
    std::unique_ptr<DataInterpretation> make() override { return std::make_unique<MsgHub>(script, msgType, withMeb); }
};

// Wraps a string as a data item, the form in which the script supplies message text.
DataItem text(const std::string& s)
{
    DataItem item;
    item.value = s;
    return item;
}

class MsgLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before init, because building the hub hands this pointer to the ScriptDecoder.
        factory.script = &script;
        DataInterpretation::init(&factory, false, nullptr, {});
        // Each test gets an empty cache, so packet indexes start again at 0.
        cache = new TelemetryCache(new TestResolver);
        // The log reads its packets from the shared cache, so this must be set before any refresh.
        TelemetryFile::setSharedCache(cache);
    }
    // Clears the shared cache so nothing later reads this test's packets.
    void TearDown() override { TelemetryFile::setSharedCache(nullptr); }

    // Appends a packet of the type; its index is its position in the cache.
    TMPacketPtr add(int type)
    {
        // The index is the count before appending, which makes it equal to the packet's position
        // in the cache.
        auto p =
            std::make_shared<CcsdsPacket>(size_t(16), type, true, CcsdsPrimaryHeader::Unsegmented, int(cache->count()));
        // Without the cache's resolver a line would get no times from this packet.
        p->timeResolver = cache->timeResolver();
        cache->appendPacket(p);
        return p;
    }
    TMPacketPtr addText(int type, const std::string& s)
    {
        TMPacketPtr p = add(type);
        // Keyed by address, matching the ScriptDecoder lookup.
        script[p.get()] = {text(s)};
        return p;
    }
    static QStringList texts(const MsgLogCache& log)
    {
        QStringList out;
        for (const MsgLogLine& line : log.lines())
            out << line.text;
        return out;
    }

    Script script;
    MsgHubFactory factory;
    TelemetryCache* cache = nullptr;
};

// The window search as the walk over every line, for comparison.
MsgLogLine walk(const std::deque<MsgLogLine>& lines, uint32_t from, uint32_t to, const QRegularExpression& re,
                bool* found, bool last)
{
    *found = false;
    // Left default-constructed when nothing matches, which is what the comparison expects.
    MsgLogLine result;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The window selects by packet index, not position, so lines whose indexes fall back are
        // still tested.
        if (lines[i].pktIndex < from || lines[i].pktIndex > to)
            continue;
        // With last unset, a line matching alone is returned before its join with the line before
        // is tried; with last set, a matching join later in the loop replaces it.
        if (lines[i].contains(re)) {
            *found = true;
            result = lines[i];
            if (!last)
                return result;
        }
        // A join is only for a line without its own time; the line before it may lie outside the
        // window.
        if (!lines[i].hasOwnTime && i > 0 && lines[i - 1].concat(lines[i]).contains(re)) {
            *found = true;
            // The joined line keeps the earlier line's packet index, as the window search does.
            result = lines[i - 1].concat(lines[i]);
            if (!last)
                return result;
        }
    }
    return result;
}

} // namespace

// Runs first: no hub has been built in this process yet.
TEST(MsgLogCache, RefreshWithoutAHubThrowsAndBuildsLater)
{
    MsgLogCache log;
    EXPECT_TRUE(log.rows().isEmpty());
    // The default names exist before any hub, but rows are only resolved from a hub.
    EXPECT_EQ(log.mnemonics(), (QList<QString>{"MSG:TEXT", "MEB:MESSAGE_LOG"}));
    // Refresh needs a hub to resolve its rows and throws while there is none.
    EXPECT_THROW(log.refresh(), std::runtime_error);
    Script script;
    MsgHubFactory factory;
    factory.script = &script;
    DataInterpretation::init(&factory, false, nullptr, {});
    // Once a hub exists the same log resolves its rows on refresh, in mnemonic order.
    log.refresh();
    ASSERT_EQ(log.rows().size(), 2);
    EXPECT_EQ(log.rows()[0].key, "MSG:TEXT");
    EXPECT_EQ(log.rows()[1].key, "MEB:MESSAGE_LOG");
}

TEST(MsgLogLine, DefaultAndPatterns)
{
    const MsgLogLine line;
    EXPECT_EQ(line.pktIndex, 0u);
    EXPECT_EQ(line.relativeTime, 0.0);
    EXPECT_EQ(line.unixTime, 0.0);
    EXPECT_TRUE(line.text.isEmpty());
    EXPECT_FALSE(line.hasOwnTime);
    EXPECT_EQ(LINESPLIT.pattern(), "\n|\r\n|\r");
    // Two digits at least, with at most one point between them; the prefix only needs a colon,
    // while the message needs ": ", which the "75:abc" case shows.
    EXPECT_EQ(MSG_LOG_LINE_TIME_REGEX.pattern(), "^(\\d+\\.?\\d+):.*$");
    // "\r\n" counts as one break, and the empty piece between "\n\n" is dropped by SkipEmptyParts.
    EXPECT_EQ(QString("a\r\nb\rc\nd\n\ne").split(LINESPLIT, Qt::SkipEmptyParts),
              (QStringList{"a", "b", "c", "d", "e"}));
}

TEST_F(MsgLogTest, LineTimesAndMessageByPrefix)
{
    const TMPacketPtr p = add(MSG_TYPE);
    add(MSG_TYPE);
    const TMPacketPtr q = add(MSG_TYPE); // index 2: relative 20, Unix 1002
    struct Case
    {
        QString text;
        bool own;
        double seconds; // of the prefix, when own
        QString msg;
    };
    // An own time of s seconds gives relative s - 5 and Unix 2000 + s; otherwise packet index 2
    // gives 20 and 1002. For example, "12.5: pump on" becomes 1250 ticks, so 7.5 and 2012.5.
    const Case cases[] = {
        {"12.5: pump on", true, 12.5, "pump on"},
        {"75:abc", true, 75, ""},         // own time, but no ": "
        {"5: x", false, 0, "5: x"},       // one digit is no prefix
        {"1.5: a: b", true, 1.5, "a: b"}, // after the first ": "
        {"007: hi", true, 7, "hi"},
        {"12.: x", false, 0, "12.: x"},     // a point needs a digit after it
        {"1.2.3: x", false, 0, "1.2.3: x"}, // at most one point
        {" 12: x", false, 0, " 12: x"},
        {"12 : x", false, 0, "12 : x"},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const MsgLogLine line(q, c.text);
        EXPECT_EQ(line.pktIndex, 2u);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.hasOwnTime, c.own);
        EXPECT_EQ(line.msg(), c.msg);
        EXPECT_DOUBLE_EQ(line.relativeTime, c.own ? c.seconds - 5.0 : 20.0);
        EXPECT_DOUBLE_EQ(line.unixTime, c.own ? 2000.0 + c.seconds : 1002.0);
    }
    // A prefix too large for any clock's ticks keeps the packet's times.
    const MsgLogLine huge(p, "99999999999999999999999999999999999: boom");
    // The prefix still counts as a time and is cut from the message; only the times fall back to
    // packet 0's 0 and 1000.
    EXPECT_TRUE(huge.hasOwnTime);
    EXPECT_EQ(huge.msg(), "boom");
    EXPECT_EQ(huge.relativeTime, 0.0);
    EXPECT_EQ(huge.unixTime, 1000.0);
    // No packet, or a packet without resolver: no times, no crash.
    EXPECT_EQ(MsgLogLine(nullptr, "12: x").relativeTime, 0.0);
    // No resolver is set on this packet, so its line keeps the index but gets zero times.
    auto bare = std::make_shared<CcsdsPacket>(size_t(16), 8, true, CcsdsPrimaryHeader::Unsegmented, 4);
    const MsgLogLine unresolved(bare, "12: x");
    EXPECT_EQ(unresolved.pktIndex, 4u);
    EXPECT_EQ(unresolved.unixTime, 0.0);
}

TEST_F(MsgLogTest, ContainsConcatAndSetTime)
{
    const TMPacketPtr p = add(MSG_TYPE);
    const MsgLogLine line(p, "12.5:   Valve open  ");
    // Regular expressions are tried against the message after the prefix, with the outer spaces
    // trimmed.
    EXPECT_TRUE(line.contains(QRegularExpression("^Valve open$"))); // trimmed message
    EXPECT_FALSE(line.contains(QRegularExpression("12")));          // the prefix is no part of it
    // The string overload searches the whole text, prefix included, and its flag selects case
    // sensitivity.
    EXPECT_TRUE(line.contains(QString("12.5"), true));              // the text is
    EXPECT_FALSE(line.contains(QString("valve"), true));
    EXPECT_TRUE(line.contains(QString("valve"), false));
    EXPECT_FALSE(line.contains(QRegularExpression("("))); // invalid: no match
    MsgLogLine plain(p, "closed");
    // Only the relative time is set; the Unix time stays at packet 0's 1000.
    plain.setTime(3.25);
    EXPECT_EQ(plain.relativeTime, 3.25);
    EXPECT_EQ(plain.unixTime, 1000.0);
    // The join appends the text and keeps the first line's times and own-time flag; msg() is not
    // trimmed, so the leading spaces after ": " stay.
    const MsgLogLine joined = line.concat(plain);
    EXPECT_EQ(joined.text, "12.5:   Valve open  closed");
    EXPECT_EQ(joined.relativeTime, line.relativeTime);
    EXPECT_TRUE(joined.hasOwnTime);
    EXPECT_EQ(joined.msg(), "  Valve open  closed");
}

TEST_F(MsgLogTest, LinesJoinAcrossPackets)
{
    // The open "valve" is completed by packet 2; packet 1 is of a type no row names, so it adds
    // nothing between them.
    addText(MSG_TYPE, "12.5: pump on\nvalve");
    add(OTHER_TYPE);
    addText(MSG_TYPE, "closed\n");
    addText(MSG_TYPE, "first\r"); // a final CR leaves the line open
    // The empty pieces in "\n\n\r\n" make no lines.
    addText(MSG_TYPE, "second\r\nthird\n\n\r\n");
    addText(MSG_TYPE, "13: own\n14.5: also\nplain");
    MsgLogCache log;
    log.refresh();
    EXPECT_EQ(texts(log),
              (QStringList{"12.5: pump on", "valveclosed", "firstsecond", "third", "13: own", "14.5: also", "plain"}));
    // "plain" has no line break after it, so the next refresh may still extend it.
    EXPECT_TRUE(log.lastLineOpen());
    const auto& l = log.lines();
    EXPECT_EQ(l[0].pktIndex, 0u);
    // The prefix 12.5 gives 12.5 - 5 = 7.5 and 2000 + 12.5 = 2012.5.
    EXPECT_DOUBLE_EQ(l[0].relativeTime, 7.5);
    EXPECT_DOUBLE_EQ(l[0].unixTime, 2012.5);
    // Joined: packet and Unix time of its start, relative time of the line before.
    EXPECT_EQ(l[1].pktIndex, 0u);
    EXPECT_EQ(l[1].unixTime, 1000.0);
    EXPECT_DOUBLE_EQ(l[1].relativeTime, 7.5);
    // "firstsecond" starts in packet 3 and, having no own time, takes 7.5 from "valveclosed".
    EXPECT_EQ(l[2].pktIndex, 3u);
    EXPECT_DOUBLE_EQ(l[2].relativeTime, 7.5);
    // "13: own" gives 13 - 5 = 8; "plain" below takes 9.5 from "14.5: also" and packet 5's Unix
    // time 1000 + 5.
    EXPECT_DOUBLE_EQ(l[4].relativeTime, 8.0);
    EXPECT_DOUBLE_EQ(l[6].relativeTime, 9.5);
    EXPECT_EQ(l[6].unixTime, 1005.0);
}

TEST_F(MsgLogTest, NulPiecesAndNulEndsCloseTheLine)
{
    addText(MSG_TYPE, "abc");
    // A packet whose text is all NUL adds no text, yet ends the open line "abc".
    addText(MSG_TYPE, std::string("\0\0", 2)); // dropped, closes "abc"
    addText(MSG_TYPE, "def\n");
    // The line is ended by the NUL, but the NUL stays in the line's text, as the expected list
    // shows.
    addText(MSG_TYPE, std::string("hello\0", 6)); // a final NUL closes the line
    addText(MSG_TYPE, "world");
    // A bare break makes no piece and leaves "world" open, so "!" is appended to it.
    addText(MSG_TYPE, "\n"); // no piece: "world" stays open
    addText(MSG_TYPE, "!\n");
    // An empty text opens no new line, so after "!\n" nothing is left open.
    addText(MSG_TYPE, "");
    MsgLogCache log;
    log.refresh();
    EXPECT_EQ(texts(log), (QStringList{"abc", "def", QString::fromUtf8("hello\0", 6), "world!"}));
    EXPECT_FALSE(log.lastLineOpen());
}

TEST_F(MsgLogTest, ItemsMakeTextInOrderWithoutSeparator)
{
    DataItem d;
    d.value = 2.5;
    DataItem s;
    s.value = -3ll;
    DataItem u;
    u.value = 18446744073709551615ull;
    DataItem big;
    big.value = -std::ldexp(1.0, 70); // exact in binary: every digit printed
    const TMPacketPtr p = add(MSG_TYPE);
    // The items are joined in order with no separator: a double with six decimals, integers in
    // full, including the largest unsigned 64-bit value.
    script[p.get()] = {d, s, u, text(" ok\n"), big, text("\n")};
    MsgLogCache log;
    log.refresh();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.line(0).text, "2.500000-318446744073709551615 ok");
    EXPECT_EQ(log.line(1).text, "-1180591620717411303424.000000"); // Python: str(2**70)
    // Reading past the last line throws instead of returning a default line.
    EXPECT_THROW(log.line(2), std::out_of_range);
}

TEST_F(MsgLogTest, RowsInOrderMissingNamesLoggedCopiesWithoutFunctions)
{
    factory.withMeb = false;
    // The hub is rebuilt without MEB:MESSAGE_LOG, so one default name cannot be found.
    DataInterpretation::init(&factory, false, nullptr, {});
    TestSupport::LogCapture capture;
    MsgLogCache log;
    // The constructor resolves the names at once and warns once for each missing one.
    EXPECT_EQ(capture.texts("", WARN), QStringList{"MsgLogCache mnemonic does not exist: MEB:MESSAGE_LOG"});
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages()[0].component.isEmpty());
    EXPECT_EQ(capture.messages()[0].file, "gselib/msglog");
    ASSERT_EQ(log.rows().size(), 1);
    // The rows counted afterwards show the new names following MSG:TEXT; the unknown one is warned
    // about and gets no row.
    log.setMnemonics({"NO:SUCH", "MSG:EXTRA"});
    EXPECT_EQ(capture.count("MsgLogCache mnemonic does not exist: NO:SUCH", "", WARN), 1);
    ASSERT_EQ(log.rows().size(), 2);
    EXPECT_EQ(log.rows()[1].key, "MSG:EXTRA");
    // The log holds copies of the rows without transfer functions.
    for (const TmDatabaseRow& row : log.rows()) {
        EXPECT_EQ(row.engTransferFunc, nullptr);
        EXPECT_EQ(row.sciTransferFunc, nullptr);
    }
    // Both rows decode each message packet, in row order.
    addText(MSG_TYPE, "a");
    log.refresh();
    // MSG:TEXT and MSG:EXTRA both decode the packet to "a", and their texts join in row order.
    EXPECT_EQ(texts(log), QStringList{"aa"});
    // A new hub asks again for every name, once.
    capture.clear();
    // A new hub makes the next refresh look up every name again, so both missing names are warned
    // about once more.
    DataInterpretation::init(&factory, false, nullptr, {});
    log.refresh();
    EXPECT_EQ(capture.count("does not exist", "", WARN), 2);
    EXPECT_EQ(log.rows().size(), 2);
}

TEST_F(MsgLogTest, RefreshReadsOnAndLinesKeepTheirAddresses)
{
    addText(MSG_TYPE, "one\ntw");
    MsgLogCache log;
    log.refresh();
    ASSERT_EQ(log.size(), 2u);
    // These addresses are compared after the log has grown by 2000 lines.
    const MsgLogLine* first = &log.line(0);
    const MsgLogLine* open = &log.line(1);
    // A refresh with no new packets adds nothing and leaves the open line as it is.
    log.refresh(); // nothing new
    EXPECT_EQ(log.size(), 2u);
    addText(MSG_TYPE, "o\n");
    for (int i = 0; i < 2000; ++i)
        addText(MSG_TYPE, "line " + std::to_string(i) + "\n");
    log.refresh();
    ASSERT_EQ(log.size(), 2002u);
    EXPECT_EQ(&log.line(0), first);
    EXPECT_EQ(&log.line(1), open);
    // The open line "tw" was completed in place by "o\n".
    EXPECT_EQ(open->text, "two");
    EXPECT_EQ(log.line(2001).text, "line 1999");
    // Reload reads everything again and gives the same count; resetState leaves the log empty.
    log.reload();
    EXPECT_EQ(log.size(), 2002u);
    log.resetState();
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(MsgLogTest, ANewHubOrArchiveStartsAgain)
{
    addText(MSG_TYPE, "a\n");
    addText(MEB_TYPE, "b\n");
    MsgLogCache log;
    log.refresh();
    EXPECT_EQ(texts(log), (QStringList{"a", "b"}));

    // Rebuilt hub whose message row names another packet type.
    factory.msgType = OTHER_TYPE;
    DataInterpretation::init(&factory, false, nullptr, {});
    addText(OTHER_TYPE, "c\n");
    log.refresh();
    EXPECT_EQ(texts(log), (QStringList{"b", "c"}));
    EXPECT_EQ(log.rows()[0].packetType, uint32_t(OTHER_TYPE));

    // Another archive: only its packets, read from its first.
    script.clear();
    // A new shared cache makes the log drop its lines and read the new cache from its first
    // packet.
    cache = new TelemetryCache(new TestResolver);
    TelemetryFile::setSharedCache(cache);
    addText(MEB_TYPE, "new\n");
    log.refresh();
    EXPECT_EQ(texts(log), QStringList{"new"});
    EXPECT_EQ(log.line(0).pktIndex, 0u);
    // Its cursor follows the new cache's removals.
    cache->setMaxPackets(1, 1);
    addText(MEB_TYPE, "later\n");
    EXPECT_EQ(cache->count(), 1u);
    // The cursor stands before the first remaining packet, so the refresh reads "later" without
    // losing lines already read.
    EXPECT_TRUE(log.cursor()->isBeforeFirst());
    log.refresh();
    EXPECT_EQ(texts(log), (QStringList{"new", "later"}));
}

TEST_F(MsgLogTest, TheProcessWideInstance)
{
    addText(MSG_TYPE, "SEB Test = 1\n");
    // Each call returns the same object.
    MsgLogCache* log = MsgLogCache::getInstance();
    EXPECT_EQ(MsgLogCache::getInstance(), log);
    log->refresh();
    ASSERT_EQ(log->size(), 1u);
    QRegularExpression expression("SEB Test = (0|1)");
    bool found = false;
    // A window from packet 0 to packet 0, with last set.
    const MsgLogLine line = log->search(0u, 0u, expression, &found, true);
    EXPECT_TRUE(found);
    EXPECT_EQ(line.msg(), "SEB Test = 1");
}

TEST_F(MsgLogTest, SearchByTime)
{
    addText(MSG_TYPE, "10: start\n20: pump\non\n30: valve\n40: done\n");
    MsgLogCache log;
    bool found = true;
    const QRegularExpression pump("pump");
    // On an empty log nothing is found and the returned line carries the requested time.
    EXPECT_EQ(log.search(1.0, pump, &found).relativeTime, 1.0); // empty list
    EXPECT_FALSE(found);
    log.refresh();
    // Relative times 5, 15, 15 (joined), 25, 35.
    MsgLogLine r = log.search(12.0, pump, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.text, "20: pump");
    r = log.search(15.0, QRegularExpression("pumpon"), &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.text, "20: pumpon"); // the unstamped line joined to the one before
    // From 16 the "pump" line at 15 lies behind, so nothing is found and the result holds 16 and
    // no text.
    r = log.search(16.0, pump, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(r.relativeTime, 16.0);
    EXPECT_TRUE(r.text.isEmpty());
    r = log.search(100.0, QRegularExpression("."), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(r.relativeTime, 100.0);
    // Found may be null; from -1 the first "done" line is returned.
    EXPECT_EQ(log.search(-1.0, QRegularExpression("done"), nullptr).text, "40: done");
}

TEST_F(MsgLogTest, SearchByIndexWindow)
{
    addText(MSG_TYPE, "10: Laser EBT = 0\n");
    addText(MSG_TYPE, "20: Laser EBT = 1\nLaser \n");
    addText(MSG_TYPE, "EBT = 0\n");
    addText(MSG_TYPE, "noise\n");
    addText(MSG_TYPE, "90: Laser EBT = 1\n");
    MsgLogCache log;
    log.refresh();
    // Lines: packet 0's line, packet 1's stamped line and "Laser ", packet 2's "EBT = 0", packet
    // 3's "noise", packet 4's line.
    ASSERT_EQ(log.size(), 6u);
    QRegularExpression re("Laser EBT = (0|1)");
    bool found = false;
    // With last unset the first match in packets 0 to 4 wins; with last set it is the final one.
    EXPECT_EQ(log.search(0u, 4u, re, &found, false).text, "10: Laser EBT = 0");
    EXPECT_TRUE(found);
    EXPECT_EQ(log.search(0u, 4u, re, &found, true).text, "90: Laser EBT = 1");
    EXPECT_EQ(log.search(1u, 1u, re, &found, false).text, "20: Laser EBT = 1");
    // With last set, an unstamped line's join with the line before it wins
    // when it matches, though that line matched alone.
    EXPECT_EQ(log.search(1u, 1u, re, &found, true).text, "20: Laser EBT = 1Laser ");
    // "EBT = 0" of packet 2 matches only joined to the line before it, which
    // lies outside the window; the join keeps that line's packet.
    const MsgLogLine joined = log.search(2u, 3u, re, &found, false);
    EXPECT_TRUE(found);
    EXPECT_EQ(joined.text, "Laser EBT = 0");
    EXPECT_EQ(joined.pktIndex, 1u);
    // A window with from above to holds no packet.
    const MsgLogLine none = log.search(4u, 3u, re, &found, true);
    EXPECT_FALSE(found);
    EXPECT_TRUE(none.text.isEmpty());
    // The window starts past the last packet index, 4.
    log.search(5u, 100u, re, &found, true);
    EXPECT_FALSE(found);
    // A null found pointer is accepted.
    EXPECT_TRUE(log.search(0u, 0u, re, nullptr, true).text.endsWith("= 0"));
}

TEST_F(MsgLogTest, WindowSearchAgreesWithTheFullWalk)
{
    // Random lines, some without own time, over packets in order and then
    // with indexes that fall back (two archives' worth of indexes).
    QRandomGenerator rng(11);
    const char* words[] = {"alpha", "beta", "GC EBT = 1", "Heater Test = 0", "x"};
    for (int round = 0; round < 2; ++round) {
        script.clear();
        cache = new TelemetryCache(new TestResolver);
        TelemetryFile::setSharedCache(cache);
        for (int i = 0; i < 300; ++i) {
            // About two thirds of the lines carry a time, so many are join candidates.
            const bool stamped = rng.bounded(3) != 0;
            std::string s = stamped ? std::to_string(10 + i) + ": " : std::string();
            s += words[rng.bounded(5)];
            // About a quarter have no break, so they run on into the next packet's text.
            s += rng.bounded(4) == 0 ? "" : "\n";
            const TMPacketPtr p = addText(MSG_TYPE, s);
            if (round == 1)
                p->index = int(rng.bounded(60)); // the script knows packets by address
        }
        MsgLogCache log;
        log.refresh();
        // 300 packets give enough lines to test many windows.
        ASSERT_GT(log.size(), 150u);
        const QRegularExpression patterns[] = {QRegularExpression("EBT = (0|1)"), QRegularExpression("^x$"),
                                               QRegularExpression("alphabeta"), QRegularExpression("none")};
        for (int k = 0; k < 400; ++k) {
            // Bounds up to 320 give reversed windows and windows past the last index.
            const uint32_t from = rng.bounded(320);
            const uint32_t to = rng.bounded(320);
            const bool last = rng.bounded(2) != 0;
            const QRegularExpression& re = patterns[k % 4];
            bool foundA = false;
            bool foundB = false;
            const MsgLogLine a = log.search(from, to, re, &foundA, last);
            const MsgLogLine b = walk(log.lines(), from, to, re, &foundB, last);
            SCOPED_TRACE(testing::Message() << "round " << round << " window " << from << ".." << to);
            EXPECT_EQ(foundA, foundB);
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.pktIndex, b.pktIndex);
        }
    }
}

namespace {

// The byte at the row's offset, for an applicability condition.
class ByteDecoder : public Decoder
{
public:
    int type() const override { return 78; }
    bool decode(const TmDatabaseRow& row, const TMPacket* packet, DataItems& items,
                const CurrentValueTable*) const override
    {
        if (row.offsets.empty() || row.offsets[0] >= packet->bytes->size())
            return false;
        DataItem item;
        item.value = (unsigned long long)(*packet->bytes)[row.offsets[0]];
        items.push_back(item);
        return true;
    }
};

// Message text read by the generic text decoder: type 8 packets carry a flag
// byte that must be 1, then NUL-padded text; type 9 packets carry text only.
class GenericHub : public DataInterpretation
{
public:
    GenericHub()
    {
        if (!database)
            database = std::make_shared<TelemetryDatabase>();
        TmDatabaseRow flag = messageRow("MSG", "FLAG", 300, MSG_TYPE);
        // Type 78 sends this row to ByteDecoder, which reads the flag at byte 6.
        flag.decodeType = 78;
        flag.offsets = {6};
        TmDatabaseRow msg = messageRow("MSG", "TEXT", 100, MSG_TYPE);
        msg.decodeType = 7;
        msg.offsets = {7};
        msg.decodeIds = {7, 0, 0, 0};
        // MSG:TEXT is decoded only when the value of data id 300, the flag row, lies in the range
        // 1 to 1.
        msg.applyWhen.addCondition(300, Range<long long>(1, 1));
        TmDatabaseRow meb = messageRow("MEB", "MESSAGE_LOG", 101, MEB_TYPE);
        meb.decodeType = 7;
        meb.offsets = {6};
        meb.decodeIds = {6, 0, 0, 0};
        database->addRow(flag);
        database->addRow(msg);
        database->addRow(meb);
        addDecoder(new StringDecoder);
        addDecoder(new ByteDecoder);
    }
};

class GenericHubFactory : public DataInterpretationFactory
{
public:
    // Each make builds a fresh hub with the three rows.
    std::unique_ptr<DataInterpretation> make() override { return std::make_unique<GenericHub>(); }
};

} // namespace

TEST_F(MsgLogTest, EndToEndThroughTheGenericTextDecoder)
{
    GenericHubFactory generic;
    DataInterpretation::init(&generic, false, nullptr, {});
    auto packet = [&](int type, const std::string& data) {
        const TMPacketPtr p = add(type);
        // Trims the 16-byte packet to the 6-byte header, then adds the data.
        p->bytes->resize(6); // the header
        p->bytes->insert(p->bytes->end(), data.begin(), data.end());
        // Adds 8 bytes after the data, so the text is followed by padding.
        p->resize(p->bytes->size() + 8); // NUL padding ends the text
    };
    packet(MSG_TYPE, std::string("\x01") + "12.5: pump on\nvalve");
    // The flag byte is 0, so the text row does not apply to this packet.
    packet(MSG_TYPE, std::string("\x00", 1) + "ignored\n"); // its condition fails
    // No row names type 3, so this text is never read.
    packet(OTHER_TYPE, "noise\n");
    packet(MEB_TYPE, "closed\n");
    MsgLogCache log;
    log.refresh();
    EXPECT_EQ(texts(log), (QStringList{"12.5: pump on", "valveclosed"}));
    EXPECT_DOUBLE_EQ(log.line(0).relativeTime, 7.5);
    // "closed" from the MEB packet completes "valve", and the joined line keeps packet 0.
    EXPECT_EQ(log.line(1).pktIndex, 0u);
}

namespace {

// A decoder of another family that reports bad bytes by throwing.
class ThrowingDecoder : public Decoder
{
public:
    int type() const override { return 79; }
    bool decode(const TmDatabaseRow&, const TMPacket*, DataItems&, const CurrentValueTable*) const override
    {
        throw std::runtime_error("bad message bytes");
    }
};

class ThrowingHub : public MsgHub
{
public:
    explicit ThrowingHub(const Script* script) : MsgHub(script, MSG_TYPE, true)
    {
        // MSG:TEXT now goes to the throwing decoder; the other rows still use the script.
        database->row(100u).decodeType = 79; // MSG:TEXT
        addDecoder(new ThrowingDecoder);
    }
};

class ThrowingHubFactory : public DataInterpretationFactory
{
public:
    const Script* script = nullptr;
    std::unique_ptr<DataInterpretation> make() override { return std::make_unique<ThrowingHub>(script); }
};

} // namespace

TEST_F(MsgLogTest, ADecoderThatThrowsGivesNoTextAndTheNextRowIsTried)
{
    ThrowingHubFactory throwing;
    throwing.script = &script;
    DataInterpretation::init(&throwing, false, nullptr, {});
    addText(MSG_TYPE, "a\n");
    addText(MEB_TYPE, "b\n");
    MsgLogCache log;
    // MSG:EXTRA reads the same type 8 packets through the script, so it still yields "a" while
    // MSG:TEXT throws.
    log.setMnemonics({"MSG:EXTRA"}); // same packet type, another decoder
    // The decoder's exception is caught inside refresh and that row gives no text.
    EXPECT_NO_THROW(log.refresh());
    EXPECT_EQ(texts(log), (QStringList{"a", "b"}));
}

TEST_F(MsgLogTest, RowsMovedByUpdatePktOffsetsAreTakenAgain)
{
    // The rows are copied at construction, so later hub changes are not seen until a refresh takes
    // them again.
    MsgLogCache log; // copies the rows as the hub holds them now
    addText(MSG_TYPE, "a\n");
    log.refresh();
    ASSERT_EQ(log.rows().size(), 2);
    const std::vector<uint32_t> before = log.rows()[0].offsets;
    // Changes the offsets in the hub's own rows, leaving the log's copies behind.
    DataInterpretation::current()->updatePktOffsets(8);
    log.refresh();
    const TmDatabaseRow& hubRow = DataInterpretation::current()->db()->row(100u);
    ASSERT_EQ(log.rows().size(), 2);
    EXPECT_EQ(log.rows()[0].offsets, hubRow.offsets);
    EXPECT_NE(log.rows()[0].offsets, before);
    // The script ignores offsets, so the text is the same; it appears once, so the lines are
    // rebuilt rather than appended to.
    EXPECT_EQ(texts(log), QStringList{"a"}); // read again, not twice
}
