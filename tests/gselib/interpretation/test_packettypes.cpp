// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/telemetrydatabase.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/packettypes.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

#include <QDebug>
#include <gtest/gtest.h>

using namespace GseLib;
using TestSupport::LogCapture;
using TestSupport::TempDir;

namespace {

// A hub over a few rows that time fields can name.
class RowsHub : public DataInterpretation
{
public:
    // Builds a small database of rows so that the sixth field of a packet type line has something
    // to resolve against.
    RowsHub()
    {
        // Makes a database only when the base hub holds none, so add() always has one to fill.
        if (!database)
            database = std::make_shared<TelemetryDatabase>();
        // Gives a bare "SCLK" and the decimal "1234" the same row, because the key for an empty
        // SUB_SYSTEM is ":SCLK".
        add(1234, "", "SCLK");
        // Has the same NAME as the row above but a different id, so a whole key "HK:SCLK" can be
        // told apart from a bare name.
        add(77, "HK", "SCLK");
        // This id does not fit in an int, so the test expects the wrapped value int(3000000000u).
        add(3000000000u, "BIG", "TIME");
        add(88, "", "\xDCHR"); // database text is Latin-1: "\u00DCHR"
    }

private:
    // Fills only id, SUB_SYSTEM, NAME and key; the key joins the first two with a colon, e.g.
    // "HK:SCLK" or ":SCLK".
    void add(unsigned int id, const char* subSystem, const char* name)
    {
        TmDatabaseRow row;
        row.dataId = id;
        row.subSystem = subSystem;
        row.name = name;
        row.key = std::string(subSystem) + ":" + name;
        database->addRow(row);
    }
};

// Holds one packet type line and the fields TMPacketTypeInfo should hold after parsing it.
struct LineCase
{
    const char* line;
    bool valid;
    int type;
    const char* name;
    bool isGse;
    // -1 in both lengths is the default that an invalid line keeps.
    int minLength;
    int maxLength;
};

} // namespace

// Each line is parsed without a hub, so no time item is ever looked up. The cases show the rules.
// The type reads 0x and leading-zero prefixes (0x1F gives 31, 010 gives 8), but the lengths read
// decimal only (010 gives 10). A number that fails or overflows becomes 0. isGse is true only when
// its field starts with a lower-case t. Empty fields vanish, but a blank field counts. Fewer than
// five fields leave the invalid defaults.
TEST(TMPacketTypeInfo, LineFields)
{
    const LineCase cases[] = {
        {"12, HK, true, 10, 200", true, 12, "HK", true, 10, 200},
        {" 0x1F ,\tSCI , false , 1 , 2 ", true, 31, "SCI", false, 1, 2},
        {"010,OCT,false,0,0", true, 8, "OCT", false, 0, 0},
        {"abc,NaN,false,0,0", true, 0, "NaN", false, 0, 0},
        {"4294967296,WIDE,false,0,0", true, 0, "WIDE", false, 0, 0}, // outside 32 bits
        {"-3,NEG,t,-1,-1", true, -3, "NEG", true, -1, -1},
        {"1,A,True,0,0", true, 1, "A", false, 0, 0}, // only a lower-case t
        {"1,A,1,0,0", true, 1, "A", false, 0, 0},
        {"1,A,tx,0,0", true, 1, "A", true, 0, 0},
        {"12,,HK,false,10,20", true, 12, "HK", false, 10, 20}, // two commas are one separator
        {"12, ,HK,false,10", true, 12, "", false, 0, 10},      // blanks are a field
        {"1,A,false,0x10,ten", true, 1, "A", false, 0, 0},     // lengths are decimal only
        {"1,A,false,010,2147483648", true, 1, "A", false, 10, 0},
        {"1,A,false,3,4,,,,", true, 1, "A", false, 3, 4},
        {"1,A,false,3", false, 0, "Unknown packet", false, -1, -1},
        {",,,,", false, 0, "Unknown packet", false, -1, -1},
        {"", false, 0, "Unknown packet", false, -1, -1},
    };
    for (const LineCase& c : cases) {
        const TMPacketTypeInfo info(QString::fromUtf8(c.line), nullptr);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(info.valid, c.valid);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.name, QString::fromUtf8(c.name));
        EXPECT_EQ(info.isGse, c.isGse);
        EXPECT_EQ(info.minLength, c.minLength);
        EXPECT_EQ(info.maxLength, c.maxLength);
        // With a null hub the time fields keep their defaults on every line, valid or not.
        EXPECT_EQ(info.timeDataId, -1);
        EXPECT_TRUE(info.timeMnemonic.isEmpty());
    }
}

// The sixth field is resolved through the hub's database as a decimal id, a NAME with an empty
// SUB_SYSTEM, a whole key, or a Latin-1 NAME given as UTF-8 text.
TEST(TMPacketTypeInfo, TimeFieldResolvedAgainstTheDatabase)
{
    const RowsHub hub;
    struct Case
    {
        const char* field;
        int id;
        const char* mnemonic;
    } cases[] = {
        {"1234", 1234, "SCLK"},   // a decimal id
        {" SCLK ", 1234, "SCLK"}, // a NAME with an empty SUB_SYSTEM
        {"HK:SCLK", 77, "SCLK"},  // a whole key
        {"BIG:TIME", int(3000000000u), "TIME"},
        {"\xC3\x9CHR", 88, "\xC3\x9CHR"}, // a Latin-1 NAME, looked up and named as text
        {":\xC3\x9CHR", 88, "\xC3\x9CHR"},
        {"   ", -1, ""}, // blanks: no time item, no message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        LogCapture log;
        // The prefix ends in a comma, so each field becomes the sixth field of the line.
        const TMPacketTypeInfo info(QStringLiteral("9, T, false, 1, 2,") + QString::fromUtf8(c.field), &hub);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.timeDataId, c.id);
        EXPECT_EQ(info.timeMnemonic, QString::fromUtf8(c.mnemonic));
        // A time field that resolves, or one that is blank, logs nothing.
        EXPECT_TRUE(log.messages().isEmpty());
    }

    // Fields after the sixth are ignored.
    const TMPacketTypeInfo seventh(QStringLiteral("9,T,false,1,2,HK:SCLK,1234"), &hub);
    // The line resolves to 77 (HK:SCLK) and not 1234, which shows that the seventh field is not
    // read.
    EXPECT_EQ(seventh.timeDataId, 77);
    // Without a hub the field is not looked up.
    LogCapture quiet;
    // NOPE exists nowhere, yet no warning follows, because nothing is looked up without a hub.
    const TMPacketTypeInfo noHub(QStringLiteral("9,T,false,1,2,NOPE"), nullptr);
    EXPECT_TRUE(noHub.valid);
    EXPECT_EQ(noHub.timeDataId, -1);
    EXPECT_TRUE(quiet.messages().isEmpty());
}

// A time field that is not found leaves the line valid with no time item and logs exactly one
// packet_type warning.
TEST(TMPacketTypeInfo, UnknownTimeFieldWarnsAndStaysValid)
{
    const RowsHub hub;
    // "01234x" is not read as the id 1234.
    const char* const fields[] = {"NOPE", "HK:NOPE", "4321", "01234x"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        LogCapture log;
        // The name and the field are padded with blanks, and the expected warning holds neither
        // the padding nor the trailing blanks.
        const TMPacketTypeInfo info(QStringLiteral("5, HKP , true, 1, 2, ") + QString::fromUtf8(field) + "  ", &hub);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.type, 5);
        EXPECT_EQ(info.timeDataId, -1);
        EXPECT_TRUE(info.timeMnemonic.isEmpty());
        // Stops before the text check when the count is wrong.
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_EQ(log.texts("packet_type", WARN),
                  QStringList{"Packet HKP time mnemonic does not exist: " + QString::fromUtf8(field)});
    }
}

TEST(PacketTypes, LoadFileSkipsCommentsAndKeepsTheLastLineOfAnId)
{
    const RowsHub hub;
    TempDir dir;
    const QString path = dir.write("tm_packet_types.txt", "# id, name, ground, min, max, time\n"
                                                          "\n"
                                                          "   \t\n"
                                                          "  # indented comment\n"
                                                          "1, HK, false, 10, 200, HK:SCLK\r\n"
                                                          "2, SCI, false, -1, -1\n"
                                                          "  3, GSE, true, 8, 8  \n"
                                                          "  4, SHORT, true  \n"
                                                          "2, SCI2, true, 5, 6\n"
                                                          "5, \xC3\x9C"
                                                          "BER, false, 1, 1");
    PacketTypes types;
    // This entry is there before the load, to show that load() clears the table first.
    types.insert(99, TMPacketTypeInfo());
    LogCapture log;
    ASSERT_TRUE(types.load(path, &hub));
    // The table holds ids 1, 2, 3 and 5: the short line is dropped and the second line for 2
    // replaces the first.
    EXPECT_EQ(types.size(), 4);
    EXPECT_FALSE(types.contains(99)); // the table starts empty
    // 77 means the trailing carriage return was removed before "HK:SCLK" was looked up.
    EXPECT_EQ(types.info(1).timeDataId, 77);
    EXPECT_EQ(types.info(2).name, "SCI2");
    EXPECT_TRUE(types.info(2).isGse);
    EXPECT_TRUE(types.info(3).isGse);
    EXPECT_EQ(types.info(5).name, QString::fromUtf8("\xC3\x9C"
                                                    "BER"));
    // The whole line is trimmed before it is reported, with its place and what it lacks.
    EXPECT_EQ(log.texts("apids", WARN),
              (QStringList{"Bad packet type info: 4, SHORT, true",
                           path + " line 8 holds 3 fields where 5 are needed, separated by "
                                  "commas (a tab is no separator)",
                           "Packet type line (" + path +
                               " line 9): type 2 is also defined at line 6; this line replaces it"}));
    // Exactly three warnings: comment and blank lines raise none.
    EXPECT_EQ(log.messages().size(), 3);
}

// Each path, whether missing, a directory or /dev/null, makes load() return false, empties the
// table and logs one ERROR.
TEST(PacketTypes, LoadFileThatCannotBeOpened)
{
    TempDir dir;
    const struct
    {
        QString path;
    } cases[] = {{dir.filePath("missing.txt")}, {dir.path()}, {QStringLiteral("/dev/null")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        PacketTypes types;
        // This entry shows that a failed load still clears what was there.
        types.insert(1, TMPacketTypeInfo());
        LogCapture log;
        EXPECT_FALSE(types.load(c.path, nullptr));
        EXPECT_TRUE(types.isEmpty());
        EXPECT_EQ(log.texts("apids", ERROR), QStringList{"Failed to open: " + c.path});
    }
}

// When the table is empty, the first packet judged, or reportIfEmpty(), logs one warning; later
// calls stay silent until the next load.
TEST(PacketTypes, AnEmptyTableIsSaidOncePerLoadWhenAPacketIsJudged)
{
    TempDir dir;
    const QString missing = dir.filePath("tm_packet_types.txt");
    PacketTypes types;
    LogCapture log;
    EXPECT_FALSE(types.load(missing, nullptr));
    // A failed load still records its path as the source that the warning names.
    EXPECT_EQ(types.source(), missing);
    EXPECT_FALSE(types.isValidLength(5, 10));
    EXPECT_FALSE(types.isValidLength(6, 10));
    // Adds nothing, because the first isValidLength() already gave the warning for this load.
    types.reportIfEmpty();
    const QString said = "No packet type was loaded from " + missing + ": every packet is refused";
    EXPECT_EQ(log.texts("apids", WARN), QStringList{said});

    // A new load may say it again; a table with types never does.
    EXPECT_FALSE(types.load(missing, nullptr));
    EXPECT_FALSE(types.isValidLength(5, 10));
    // The second load allows the warning again, so it now appears twice.
    EXPECT_EQ(log.count(said, "apids", WARN), 2);
    const QString good = dir.write("good.txt", "5, HK, false, 10, 10\n");
    log.clear();
    EXPECT_TRUE(types.load(good, nullptr));
    // Type 6 is refused silently, because the table is not empty.
    EXPECT_FALSE(types.isValidLength(6, 10));
    types.reportIfEmpty();
    EXPECT_TRUE(log.texts("apids", WARN).isEmpty());

    // Lines of a dictionary are named by what the hub sets.
    EXPECT_TRUE(types.load(QList<QString>{"# none"}, nullptr));
    // A list load has no path, so the warning names whatever setSource() gave.
    types.setSource("db.json");
    types.reportIfEmpty();
    EXPECT_EQ(log.texts("apids", WARN), QStringList{"No packet type was loaded from db.json: every packet is refused"});
}

// A list load does not trim lines: " #103" is parsed as a line and "  " is reported as bad.
TEST(PacketTypes, LoadLinesTakesEachLineAsItIs)
{
    const RowsHub hub;
    PacketTypes types;
    types.insert(99, TMPacketTypeInfo());
    LogCapture log;
    // The lines a JSON packet dictionary produces, and lines that are only
    // comments or blank when trimmed as a whole.
    const QList<QString> lines = {"100, JPKT100, true, -1, -1",  "101, JPKT101, false, -1, -1",       "",
                                  "#102, HIDDEN, false, -1, -1", " #103, SHOWN, false, -1, -1, SCLK", "  "};
    EXPECT_TRUE(types.load(lines, &hub));
    EXPECT_FALSE(types.contains(99));
    EXPECT_EQ(types.size(), 3);
    EXPECT_TRUE(types.info(100).isGse);
    // A minimum of -1 lets any length through, even beyond the maximum.
    EXPECT_TRUE(types.isValidLength(100, 123456));
    EXPECT_FALSE(types.info(101).isGse);
    EXPECT_FALSE(types.contains(102));
    // " #103" is no number: type 0, still resolved.
    EXPECT_EQ(types.info(0).name, "SHOWN");
    // The bare NAME SCLK resolves to row 1234 for the line that " #103" made type 0.
    EXPECT_EQ(types.info(0).timeDataId, 1234);
    // The first warning comes from "  ", reported untrimmed, so "" raised none before it.
    EXPECT_EQ(log.texts("apids", WARN).value(0), "Bad packet type info:   ");
    // Always true, also for nothing valid.
    EXPECT_TRUE(types.load(QList<QString>{"x"}, nullptr));
    EXPECT_TRUE(types.isEmpty());
}

TEST(PacketTypes, LookupsByIdAndName)
{
    PacketTypes types;
    // "x" as the maximum parses to 0, which gives type 3 the range 10 to 0.
    types.load(QList<QString>{"1, HK, false, -1, 7", "2, SCI, false, 10, 20", "3, NOMAX, false, 10, x"}, nullptr);

    // An absent type: the default entry, by reference, never entered.
    const TMPacketTypeInfo& unknown = types.info(44);
    EXPECT_EQ(unknown.name, "Unknown packet");
    EXPECT_FALSE(unknown.isGse);
    EXPECT_FALSE(unknown.valid);
    EXPECT_EQ(unknown.timeDataId, -1);
    // Every absent type returns the same default object, so any two lookups share one address.
    EXPECT_EQ(&types.info(45), &unknown);
    EXPECT_FALSE(types.contains(44));
    // A present type: the stored entry itself.
    EXPECT_EQ(&types.info(2), &*types.constFind(2));

    // The bounds are inclusive: type 2 takes 10 to 20. A negative minimum turns off the maximum.
    // An absent type never fits.
    const struct
    {
        int type, length;
        bool valid;
    } lengths[] = {{1, 0, true},   {1, 100000, true}, {1, -5, true}, // negative minimum: maximum ignored
                   {2, 10, true},  {2, 20, true},     {2, 9, false},
                   {2, 21, false}, {3, 10, false},    {3, 0, false}, // maximum 0 below minimum 10: nothing fits
                   {44, 10, false}};
    for (const auto& c : lengths)
        EXPECT_EQ(types.isValidLength(c.type, c.length), c.valid) << c.type << " " << c.length;

    EXPECT_EQ(types.type("SCI"), 2);
    // Names are matched with case.
    EXPECT_EQ(types.type("sci"), -1);
    // The default entry's name is not in the table, so it does not resolve.
    EXPECT_EQ(types.type("Unknown packet"), -1);
}

TEST(PacketTypes, DebugOutput)
{
    PacketTypes types;
    // The name holds a quote, and the sixth field is not looked up because the hub is null.
    types.load(QList<QString>{"7, A\"B, true, 1, 2, ignored"}, nullptr);
    QString one;
    QDebug(&one) << types.info(7) << 1 << 2; // stays in no-space mode
    // The quote is escaped, and the time fields are not printed.
    EXPECT_EQ(one, "TMPacketTypeInfo(Type:7 name:\"A\\\"B\" isGse:true minLength:1 maxLength:2)12");

    // A second load replaces the table with types 1 and 2.
    types.load(QList<QString>{"1, X, false, -1, -1", "2, Y, false, 3, 4"}, nullptr);
    QString table;
    QDebug(&table) << types;
    const QString x = "TMPacketTypeInfo(Type:1 name:\"X\" isGse:false minLength:-1 maxLength:-1)\n";
    const QString y = "TMPacketTypeInfo(Type:2 name:\"Y\" isGse:false minLength:3 maxLength:4)\n";
    // Both orders of the two entries pass, since the test does not fix the table's order.
    EXPECT_TRUE(table == x + y || table == y + x) << table.toStdString();
}
