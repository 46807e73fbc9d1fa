// SPDX-License-Identifier: BSD-3-Clause
// The interpretation hub: its life cycle, the decoder table and the loading
// of a definitions folder (written by scripts/gen_definitions.py --layout hub)
// with its patches, decoder plugins, DAC table, packet types and dated versions.
#include "gselib/database/dactable.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/decodermanager.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/services/configvek.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tools/util/pluginmanager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace GseLib;

namespace {

// Test decoder whose type and name are fixed when it is built. It decodes nothing. The optional
// counter lets a test see the exact moment the hub deletes a decoder it replaces, refuses or
// outlives.
class FixedDecoder : public Decoder
{
public:
    FixedDecoder(int type, QString name, int* destroyed = nullptr)
        : type_(type), name_(std::move(name)), destroyed_(destroyed)
    {}
    ~FixedDecoder() override
    {
        // The counter pointer may be null. When it is set, it must outlive this decoder, because
        // the count is taken in the destructor.
        if (destroyed_)
            ++*destroyed_;
    }
    int type() const override { return type_; }
    QString name() const override { return name_; }
    bool decode(const TmDatabaseRow&, const TMPacket*, DataItems&, const CurrentValueTable*) const override
    {
        // Fails for every row and packet, so this decoder only serves tests of the decoder table.
        return false;
    }

private:
    int type_;
    QString name_;
    int* destroyed_;
};

// Hub that counts its own destruction through an int owned by the caller. It files one custom
// decoder, of type 3, when its custom decoders are populated.
class CountingHub : public DataInterpretation
{
public:
    explicit CountingHub(int* destroyed) : destroyed_(destroyed) {}
    ~CountingHub() override { ++*destroyed_; }
    // Reached through populateDecoders, as the factory test shows by finding "custom" under type 3
    // right after that call.
    void populateCustomDecoders() override { addDecoder(new FixedDecoder(3, "custom")); }

private:
    int* destroyed_;
};

// Factory whose counter sits in the factory itself, so the count survives each hub it makes and
// lets the test read it after the hubs are gone.
class CountingFactory : public DataInterpretationFactory
{
public:
    int destroyed = 0;
    std::unique_ptr<DataInterpretation> make() override { return std::make_unique<CountingHub>(&destroyed); }
};

} // namespace

// Must run before any test of this program builds a hub.
TEST(DataInterpretation, CurrentBeforeInitThrows)
{
    // No hub may exist yet for this to throw. Since gtest runs the tests in declared order by
    // default, this test is placed first.
    try {
        DataInterpretation::current();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DataInterpretation singleton was not initialized!");
    }
}

TEST(DataInterpretation, DefaultHubIsEmpty)
{
    TestSupport::LogCapture log;
    // A null factory, no loading, no plugin manager and no patches build the default hub. The
    // DEBUG line in "tmdb" confirms that class was chosen.
    DataInterpretation::init(nullptr, false, nullptr, {});
    EXPECT_TRUE(log.contains("Using default data interpretation class", "tmdb", DEBUG));
    DataInterpretation* hub = DataInterpretation::current();
    ASSERT_NE(hub->db(), nullptr);
    EXPECT_TRUE(hub->db()->rows().empty());
    ASSERT_NE(hub->dacTable, nullptr);
    EXPECT_TRUE(hub->packetTypes.isEmpty());
    // Even the empty hub has a decoder table of 500 slots, every one of them null.
    EXPECT_EQ(hub->decoderTable().size(), 500u);
    for (const auto& d : hub->decoderTable())
        EXPECT_EQ(d, nullptr);
    EXPECT_EQ(hub->plugins(), nullptr);
}

TEST(DataInterpretation, FactoryHubReplacesAndDeletesThePrevious)
{
    CountingFactory factory;
    DataInterpretation::init(&factory, false, nullptr, {});
    DataInterpretation* first = DataInterpretation::current();
    EXPECT_NE(dynamic_cast<CountingHub*>(first), nullptr);
    // Called here so that the custom type-3 decoder is filed before it is looked up.
    first->populateDecoders();
    EXPECT_EQ(first->decoderName(3), "custom");
    // Each init replaces the current hub and deletes the one before it. The second CountingHub
    // raises the counter to 1, and switching to the default class deletes that hub too, bringing
    // it to 2.
    DataInterpretation::init(&factory, false, nullptr, {});
    EXPECT_EQ(factory.destroyed, 1);
    DataInterpretation::init(nullptr, false, nullptr, {});
    EXPECT_EQ(factory.destroyed, 2);
}

TEST(DataInterpretation, AFactoryThatMakesNoHubKeepsTheCurrentOne)
{
    // A factory that makes no hub. Init must throw a runtime_error and leave the previous hub
    // current.
    struct NullFactory : DataInterpretationFactory
    {
        std::unique_ptr<DataInterpretation> make() override { return nullptr; }
    } factory;
    DataInterpretation::init(nullptr, false, nullptr, {});
    DataInterpretation* before = DataInterpretation::current();
    EXPECT_THROW(DataInterpretation::init(&factory, false, nullptr, {}), std::runtime_error);
    EXPECT_EQ(DataInterpretation::current(), before);
}

// Loading reads the configuration named by INIVEK, so a missing file makes init throw. The new hub
// has already been installed by then, so current() still succeeds.
TEST(DataInterpretation, LoadingWithoutConfigurationFailsLoudly)
{
    // The test environment points INIVEK at a file that does not exist.
    EXPECT_THROW(DataInterpretation::init(nullptr, true, nullptr, {"a.txt"}), std::runtime_error);
    // The new hub is current all the same.
    EXPECT_NO_THROW(DataInterpretation::current());
}

namespace {

// Records the loads asked of it instead of loading.
class RecordingHub : public DataInterpretation
{
public:
    // Records the arguments of each load instead of reading files, so the test can check what
    // loadDatabaseByExtensions passes on.
    void loadDatabase(const QList<QString>& files, bool addDefault, const QString& dacFile) override
    {
        loads << files;
        defaults << addDefault;
        dacFiles << dacFile;
    }
    // Holds one entry per call, in call order, in each of the three lists.
    QList<QList<QString>> loads;
    QList<bool> defaults;
    QStringList dacFiles;
};

} // namespace

TEST(DataInterpretation, LoadByExtensionsPatchesWithTheUpperCasedParts)
{
    RecordingHub hub;
    // Worked trace: "run.dat.hk.fix2" splits into run, dat, hk, fix2. The first two parts are
    // skipped and the rest are upper-cased, giving HK and FIX2. For "a..b.c." the empty parts go
    // first, leaving a, b, c, so only C is passed.
    hub.loadDatabaseByExtensions("run.dat.hk.fix2");
    hub.loadDatabaseByExtensions("run.dat");
    hub.loadDatabaseByExtensions("a..b.c.");
    ASSERT_EQ(hub.loads.size(), 3);
    EXPECT_EQ(hub.loads[0], (QList<QString>{"HK", "FIX2"}));
    EXPECT_TRUE(hub.loads[1].isEmpty());
    EXPECT_EQ(hub.loads[2], QList<QString>{"C"}); // empty parts are dropped
    // Every call asks for the default database and passes an empty DAC path.
    EXPECT_EQ(hub.defaults, (QList<bool>{true, true, true}));
    EXPECT_EQ(hub.dacFiles, (QStringList{"", "", ""}));
}

// Works on the current default hub, whose table starts at 500 slots.
TEST(DataInterpretation, DecoderTableGrowsAndReplaces)
{
    DataInterpretation::init(nullptr, false, nullptr, {});
    DataInterpretation* hub = DataInterpretation::current();
    int destroyed = 0;
    auto* d = new FixedDecoder(120, "one", &destroyed);
    hub->addDecoder(d);
    // Filing a decoder points its dataInterp at the hub that filed it.
    EXPECT_EQ(d->dataInterp, hub);
    EXPECT_EQ(hub->decoderName(120), "one");
    hub->addDecoder(new FixedDecoder(600, "far"));
    // Type 600 lies beyond the table, which grows to 601 slots (type plus one). Empty slots and
    // indexes outside the table, including -1, give an empty name.
    EXPECT_EQ(hub->decoderTable().size(), 601u);
    EXPECT_EQ(hub->decoderName(599), "");
    EXPECT_EQ(hub->decoderName(601), "");
    EXPECT_EQ(hub->decoderName(-1), "");
    TestSupport::LogCapture log;
    // Refiling type 120 deletes the earlier decoder (the counter reaches 1) and logs one WARN in
    // "decode".
    hub->addDecoder(new FixedDecoder(120, "two"));
    EXPECT_EQ(log.texts("decode", WARN), QStringList{"Replaced decoder type 120"});
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(hub->decoderName(120), "two");
}

TEST(DataInterpretation, DecoderTypesOutsideSixteenBitsAreRefused)
{
    int destroyed = 0; // outlives the hub, which deletes the filed decoders
    DataInterpretation hub;
    struct Case
    {
        int type;
        bool filed;
    };
    // Types from 0 to 65535 are filed. Any other type makes the hub delete the decoder at once and
    // log a warning, without throwing.
    const Case cases[] = {{-4, false}, {-1, false}, {65536, false}, {1 << 30, false}, {0, true}, {65535, true}};
    for (const Case& c : cases) {
        destroyed = 0;
        TestSupport::LogCapture log;
        EXPECT_NO_THROW(hub.addDecoder(new FixedDecoder(c.type, "d", &destroyed))) << c.type;
        EXPECT_EQ(destroyed, c.filed ? 0 : 1) << c.type;
        EXPECT_EQ(hub.decoderName(c.type), c.filed ? "d" : "") << c.type;
        EXPECT_EQ(log.texts("decode", WARN),
                  c.filed ? QStringList() : QStringList{QString("Refused decoder type %1").arg(c.type)});
    }
    // Filing type 65535 grew the table to 65536 slots.
    EXPECT_EQ(hub.decoderTable().size(), 65536u);
    hub.addDecoder(nullptr); // nothing to file
}

TEST(PacketTypes, LookupsAndLengths)
{
    PacketTypes types;
    // Default-built info: not valid, named "Unknown packet", not GSE, with minLength and
    // timeDataId both -1.
    TMPacketTypeInfo any;
    EXPECT_FALSE(any.valid);
    EXPECT_EQ(any.name, "Unknown packet");
    EXPECT_FALSE(any.isGse);
    EXPECT_EQ(any.minLength, -1);
    EXPECT_EQ(any.timeDataId, -1);
    any.valid = true;
    any.type = 1;
    any.name = "HK";
    any.maxLength = 7;
    types.insert(1, any);
    TMPacketTypeInfo ranged = any;
    ranged.type = 2;
    ranged.name = "SCI";
    ranged.minLength = 10;
    ranged.maxLength = 20;
    types.insert(2, ranged);

    EXPECT_TRUE(types.isValidLength(1, 1000)); // negative minimum: any length
    // Both bounds are inclusive: 10 and 20 pass while 9 and 21 fail. A type missing from the map,
    // such as 3, is never a valid length.
    EXPECT_TRUE(types.isValidLength(2, 10));
    EXPECT_TRUE(types.isValidLength(2, 20));
    EXPECT_FALSE(types.isValidLength(2, 21));
    EXPECT_FALSE(types.isValidLength(2, 9));
    EXPECT_FALSE(types.isValidLength(3, 10));
    // Name lookup is case-sensitive and gives -1 when nothing matches. value() of an unknown key
    // gives the default info.
    EXPECT_EQ(types.type("SCI"), 2);
    EXPECT_EQ(types.type("sci"), -1);
    EXPECT_EQ(types.value(44).name, "Unknown packet");

    QString text;
    // Streaming into QDebug prints the type, the quoted name, isGse and both lengths.
    QDebug(&text) << ranged;
    EXPECT_EQ(text, "TMPacketTypeInfo(Type:2 name:\"SCI\" isGse:false minLength:10 maxLength:20)");
}

namespace {

using TestSupport::LogCapture;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// A definitions folder from the generator script, the test decoder plugin in
// its plugin folder, and a configuration whose default group points at it.
struct Definitions
{
    // The members are initialised in declaration order, so the temporary home exists before HOME
    // and INIVEK are pointed into it. Both variables hold those values for the life of the
    // fixture.
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().toUtf8()};
    ScopedEnv iniEnv{"INIVEK", home.filePath("vek.INI").toUtf8()};
    QString defs = home.filePath("defs");
    QString plugin = defs + "/plugins/macos/libtestdecoders.so";

    explicit Definitions(bool withPlugin = true)
    {
        // Runs the generator and waits up to 60000 ms. A timeout or a nonzero exit throws with the
        // script's stderr, so no test goes on with a half-written folder.
        QProcess gen;
        gen.start("/usr/bin/python3",
                  {QStringLiteral(GSE_SOURCE_DIR "/scripts/gen_definitions.py"), defs, "--layout", "hub"});
        if (!gen.waitForFinished(60000) || gen.exitCode() != 0)
            throw std::runtime_error("gen_definitions.py failed: " + gen.readAllStandardError().toStdString());
        // Without the plugin the folder has no decoder for the plugin's types, which some tests
        // rely on.
        if (withPlugin && !QFile::copy(GSE_TEST_DECODER_PLUGIN, plugin))
            throw std::runtime_error("cannot place the test plugin");
        // Writes a configuration whose default group names the definitions folder, its tmdb.txt
        // and its dac.txt. It then sets that group by hand as well.
        home.write("vek.INI", "[VEK]\ndefault_group=TESTDEFS\n[TESTDEFS]\ntm_definitions=" + defs.toUtf8() +
                                  "\ntm_database=" + defs.toUtf8() + "/tmdb.txt\ndac_file=" + defs.toUtf8() +
                                  "/dac.txt\n");
        GseLib::ConfigVek::setDefaultGroup("TESTDEFS");
    }
};

// An instrument hub: one custom decoder (type 203, which the plugin also
// makes) and a DAC table filled from the path it is given.
class InstrumentHub : public DataInterpretation
{
public:
    // Files type 203 before the plugin is loaded, so that the plugin's decoder of the same type
    // replaces it.
    void populateCustomDecoders() override { addDecoder(new FixedDecoder(203, "custom")); }
    void populateDacTable(DacTable& table, const QString& path) override
    {
        // Records every path the hub is handed, then fills the table from it.
        dacPaths << path;
        table.initialize(path);
    }
    QStringList dacPaths;
};

class InstrumentFactory : public DataInterpretationFactory
{
public:
    std::unique_ptr<DataInterpretation> make() override { return std::make_unique<InstrumentHub>(); }
};

// A housekeeping packet: 16-bit words 0x0102, 0x0007, 0x0003 from byte 6.
CcsdsPacket hkPacket()
{
    CcsdsPacket p(16, 12, false, CcsdsPrimaryHeader::Unsegmented, 0);
    // Read as big-endian words these are 258, 7 and 3. The load tests expect 258 as ID 1's raw
    // value.
    const uint8_t data[] = {0x01, 0x02, 0x00, 0x07, 0x00, 0x03};
    // Byte 6 is the first byte after the six-byte CCSDS primary header.
    std::copy(std::begin(data), std::end(data), p.bytes->begin() + 6);
    return p;
}

} // namespace

TEST(DataInterpretationLoad, InitLoadsTheDefinitionsFolder)
{
    Definitions d;
    PluginManager plugins;
    InstrumentFactory factory;
    LogCapture log;
    QFile dac(d.defs + "/dac.txt");
    ASSERT_TRUE(dac.open(QIODevice::Append) && dac.write("9\t1\tSHORT\n") > 0);
    dac.close();
    // The generation counter rises on init and again on load, hence the plus-two check below.
    const uint64_t before = DataInterpretation::generation();
    // "patch_a" is found as PATCH_A.txt. "nowhere" is missing and is reported with its absolute
    // path from the current directory.
    DataInterpretation::init(&factory, true, &plugins, {"patch_a", "nowhere"});
    auto* hub = dynamic_cast<InstrumentHub*>(DataInterpretation::current());
    ASSERT_NE(hub, nullptr);
    EXPECT_GE(DataInterpretation::generation(), before + 2); // init and load

    // The database with its patch, found ignoring case and with ".txt".
    EXPECT_EQ(hub->db()->loadedFiles(), (QStringList{d.defs + "/tmdb.txt", d.defs + "/PATCH_A.txt"}));
    EXPECT_EQ(hub->db()->row(2u).description, "patched volt");
    EXPECT_TRUE(hub->db()->hasRow(6));
    const QString shortDac = "Skipping DAC table line 3 of " + d.defs + "/dac.txt: expected 8 fields, found 3";
    EXPECT_EQ(log.texts("tmdb", WARN),
              (QStringList{"Patch file doesn't exist:" + QDir::current().absoluteFilePath("nowhere"), shortDac,
                           "Unsupported decoder type: 77",
                           d.defs + "/tmdb.txt line 5, ID 4: the first row of decode type 77"}));
    // The patch not found and the DAC table's mistake are problems of the definitions, the DAC's at its line.
    ASSERT_GE(hub->problems().size(), 2u);
    EXPECT_EQ(hub->problems()[0].text, log.texts("tmdb", WARN)[0]);
    const DefinitionProblem& said = hub->problems()[1];
    EXPECT_EQ(std::make_tuple(said.file, said.line, said.text), std::make_tuple(dac.fileName(), qint64(3), shortDac));

    // Plugin decoders after the instrument's, replacing its type 203.
    EXPECT_EQ(hub->decoderName(201), "plugin be16");
    // The plugin's decoders are filed after the instrument's, so its 203 wins and exactly one
    // replacement warning is logged.
    EXPECT_EQ(hub->decoderName(203), "plugin override");
    EXPECT_EQ(log.count("Replaced decoder type 203", "decode", WARN), 1);
    const QStringList loading = log.texts("decode", DEBUG).filter("Loading decoders from plugin: ");
    ASSERT_TRUE(loading.contains("Loading decoders from plugin: " + d.plugin + " VERSION=1.2.3 QT_VERSION=" +
                                 plugins.metaQtVersionToString(QPluginLoader(d.plugin).metaData())))
        << loading.join("\n").toStdString();
    // The count runs on across plugins: ours (the last, being dynamic) adds 4.
    const QStringList counts = log.texts("decode", DEBUG).filter("Decoders loaded: ");
    ASSERT_EQ(counts.size(), loading.size());
    // "Decoders loaded: " is 17 characters, so mid(17) is the running total. The test plugin loads
    // last and adds 4 to the previous total, or to 0 if it is the only plugin.
    const int previous = counts.size() > 1 ? counts[counts.size() - 2].mid(17).toInt() : 0;
    EXPECT_EQ(counts.last(), QString("Decoders loaded: %1").arg(previous + 4));

    EXPECT_TRUE(log.contains("Loading packet properties: " + d.defs + "/tm_packet_types.txt", "tmdb", DEBUG));
    EXPECT_EQ(hub->dacPaths, QStringList{d.defs + "/dac.txt"});
    // After loading, LSR_DAC maps 30 to 10.0.
    EXPECT_EQ(hub->dacTable->row("LSR_DAC").toValue(30), 10.0);

    // Decoding through the plugin's decoders and its transfer function (1 + 2x).
    const CcsdsPacket p = hkPacket();
    bool ok = false;
    // Raw 0x0102 is 258. The plugin's function 1 + 2x turns it into the engineering value 517
    // below.
    EXPECT_EQ(hub->getValue(1, &p, Gse::Raw, &ok, false, nullptr), 258.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(hub->getValue("HK:TEMP", &p, Gse::Eng, &ok, true, nullptr), 517.0);
    EXPECT_EQ(hub->getValue("HK:NEW", &p, Gse::Eng, &ok, true, nullptr), 3.0);
    EXPECT_EQ(hub->getValue("HK:LABEL", &p, Gse::Raw, &ok, true, nullptr), 42.5);
    EXPECT_EQ(hub->stringValue(3, &p, &ok, true, nullptr), "  42.5 volts");
    // HK:ODD cannot be decoded, so the value is 0.0 and ok is false.
    EXPECT_EQ(hub->getValue("HK:ODD", &p, Gse::Raw, &ok, true, nullptr), 0.0);
    EXPECT_FALSE(ok);
}

TEST(DataInterpretationLoad, ReloadReleasesPluginCodeBeforeUnloadingIt)
{
    Definitions d;
    PluginManager plugins;
    DataInterpretation::init(nullptr, true, &plugins, {});
    DataInterpretation* hub = DataInterpretation::current();
    const CcsdsPacket p = hkPacket();
    for (int round = 0; round < 3; ++round) {
        // Decoders and rows (with their transfer functions) are objects of
        // the plugin, which each load unloads and loads again: they must go
        // before it is unloaded.
        EXPECT_EQ(hub->getValue(1, &p, Gse::Eng, nullptr, false, nullptr), 517.0) << round;
        LogCapture log;
        hub->loadDatabase({"PATCH_A"}, true, QString());
        const QStringList texts = log.texts();
        // indexOf gives -1 when no unload line was logged, which the ASSERT_GE then catches.
        const qsizetype unloaded = texts.indexOf(QRegularExpression("^Unloading plugin: CLASS=TestDecoderPlugin.*"));
        ASSERT_GE(unloaded, 0) << round;
        // Before the unload line, two decoders and row 1's ENG function are released. After it
        // nothing is, so no plugin object outlives its code.
        EXPECT_EQ(texts.mid(0, unloaded).count("plugin decoder released"), 2) << round;
        EXPECT_EQ(texts.mid(0, unloaded).count("plugin function released"), 1) << round; // row 1's ENG
        EXPECT_EQ(texts.mid(unloaded).filter("released").size(), 0) << round;
        EXPECT_EQ(hub->decoderName(201), "plugin be16") << round;
    }
    // The plugin leaves the folder: nothing of it is left behind.
    ASSERT_TRUE(QFile::remove(d.plugin));
    LogCapture log;
    hub->loadDatabase({}, true, QString());
    EXPECT_EQ(hub->decoderName(201), "");
    EXPECT_TRUE(log.contains("Unsupported decoder type: 201", "tmdb", WARN));
    bool ok = true;
    EXPECT_EQ(hub->getValue(1, &p, Gse::Eng, &ok, false, nullptr), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Invalid decode type 201 ID: 1", "decode", WARN));
}

TEST(DataInterpretationLoad, WithoutPluginManagerTheCustomDecodersStillServe)
{
    Definitions d;
    InstrumentFactory factory;
    LogCapture log;
    // Loading goes on without a manager after a single warning. Rows needing plugin type 201 are
    // reported, while type 203 stays the instrument's own.
    DataInterpretation::init(&factory, true, nullptr, {});
    DataInterpretation* hub = DataInterpretation::current();
    EXPECT_EQ(log.count("No plugin manager: plugins not loaded", "tmdb", WARN), 1);
    EXPECT_EQ(hub->decoderName(203), "custom");
    EXPECT_TRUE(hub->db()->hasRow(1));
    EXPECT_TRUE(log.contains("Unsupported decoder type: 201", "tmdb", WARN));
}

TEST(DataInterpretationLoad, AnEmptyLoadListTakesTheDefinitionsFolder)
{
    Definitions d;
    PluginManager plugins;
    DataInterpretation hub;
    hub.setPluginManager(&plugins);
    LogCapture log;
    // The name matches no file and the default database is not requested, so no row loads. Plugins
    // and packet types still come from the configured definitions folder.
    hub.loadDatabase({"nothing_here"}, false, d.defs + "/dac.txt");
    EXPECT_TRUE(hub.db()->rows().empty());
    EXPECT_TRUE(log.contains("Loading decoders from plugin: " + d.plugin, "decode", DEBUG));
    EXPECT_TRUE(log.contains("Loading packet properties: " + d.defs + "/tm_packet_types.txt", "tmdb", DEBUG));
    // A DAC path was given, but only a populateDacTable override fills the table.
    EXPECT_EQ(hub.dacTable->rowCount(), 0); // the default hub fills no DAC table
}

TEST(DataInterpretationLoad, AFirstJsonFileTakesThePacketTypesFromTheDictionary)
{
    Definitions d;
    DataInterpretation hub;
    LogCapture log;
    const uint64_t before = DataInterpretation::generation();
    hub.loadDatabase({"dict.json"}, true, QString());
    EXPECT_GT(DataInterpretation::generation(), before); // caches over the rows retake them
    // The default text database and the dictionary's rows; packet types from its lines.
    EXPECT_TRUE(hub.db()->hasRow(1));
    // 300u << 15 is 9830400, the dictionary's row beside the default text row 1.
    EXPECT_TRUE(hub.db()->hasRow(300u << 15));
    // With a first file in lower-case ".json", the packet types come from the dictionary alone:
    // just 300, named JPKT.
    EXPECT_EQ(hub.packetTypes.keys(), QList<int>{300});
    EXPECT_EQ(hub.packetTypes.value(300).name, "JPKT");
    // The line is written in JSON mode too, naming the file that was not read.
    EXPECT_TRUE(log.contains("Loading packet properties: " + d.defs + "/tm_packet_types.txt", "tmdb", DEBUG));

    // Upper case does not end in ".json": the file is read (found ignoring case).
    hub.loadDatabase({"DICT.JSON"}, true, QString());
    // Read as a text file, DICT.JSON still yields its row, but the packet types now come from
    // tm_packet_types.txt: 2 and 12. Hash order is not fixed, hence the sort.
    EXPECT_TRUE(hub.db()->hasRow(300u << 15));
    QList<int> types = hub.packetTypes.keys();
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (QList<int>{2, 12}));
    // SYS:TIME, of a decode type (201) no decoder of this hub has: refused.
    EXPECT_EQ(hub.packetTypes.value(2).timeDataId, -1);
    const QStringList said = log.texts("packet_type", WARN);
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const QString& line) {
        return line.contains("time item TIME has decode type 201, which no decoder has");
    })) << said.join('\n').toStdString();
}

TEST(DataInterpretationLoad, DatabasesByDate)
{
    Definitions d;
    DataInterpretation hub;
    const QString filter = "tmdb_*.txt";
    const QString format = "yyyy-MM-dd";
    const QDateTime march(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
    // An empty folder means the definitions folder's "versions". March picks the 2024-01-01
    // version and September picks 2024-06-01.
    EXPECT_EQ(hub.findDatabaseByTime(march, QString(), filter, format), d.defs + "/versions/2024-01-01/tmdb_v1.txt");
    EXPECT_EQ(hub.findDatabaseByTime(march.addMonths(6), d.defs + "/versions", filter, format),
              d.defs + "/versions/2024-06-01/tmdb_v2.txt");

    LogCapture log;
    EXPECT_EQ(hub.findDatabaseByTime(march, d.defs + "/none", filter, format), "");
    // The warning joins the time, "in" and the folder with no spaces; the time is ISO with
    // milliseconds and a Z.
    EXPECT_EQ(log.texts("tmdb", WARN),
              QStringList{"Could not find db by time:2024-03-01T00:00:00.000Zin" + d.defs + "/none"});

    // Returns false when no dated file is found and true once one is loaded.
    EXPECT_FALSE(hub.loadDatabaseByTime(march, d.defs + "/none", filter, format));
    EXPECT_TRUE(hub.loadDatabaseByTime(march, QString(), filter, format));
    // Loaded alone, without the default database.
    EXPECT_EQ(hub.db()->loadedFiles(), QStringList{d.defs + "/versions/2024-01-01/tmdb_v1.txt"});
    EXPECT_EQ(hub.db()->row(7u).description, "version 201");
}

TEST(DataInterpretationLoad, PacketOffsetsMoveWithTheirRows)
{
    Definitions d;
    DataInterpretation hub;
    hub.loadDatabase({}, true, QString());
    // Each call adds 8 to the offsets of the rows it moves. Row 3 goes from 12, 14 to 20, 22 after
    // the second call.
    hub.updatePktOffsets(8);
    const TmDatabaseRow& label = hub.db()->row(3u); // decode type 2 in neither: DECODE_ID1 stays
    EXPECT_EQ(label.offsets, (std::vector<uint32_t>{12, 14}));
    TmDatabaseRow typeTwo = hub.db()->row(1u);
    typeTwo.dataId = 40;
    typeTwo.key = "T:TWO";
    typeTwo.decodeType = 2;
    typeTwo.decodeIds[0] = 4;
    typeTwo.offsets = {4, 6};
    // The copy of row 1 is added after the first shift, so only the second moves it. Its
    // DECODE_ID1 4 and offsets 4, 6 become 12 and 12, 14.
    hub.db()->addRow(typeTwo);
    hub.updatePktOffsets(8);
    EXPECT_EQ(hub.db()->row(40u).decodeIds[0], 12u);
    EXPECT_EQ(hub.db()->row(40u).offsets, (std::vector<uint32_t>{12, 14}));
    EXPECT_EQ(hub.db()->row(1u).decodeIds[0], 6u);
    // Shifted twice, row 1's single offset reads 22, while its DECODE_ID1 reads 6.
    EXPECT_EQ(hub.db()->row(1u).offsets, std::vector<uint32_t>{22});
    EXPECT_EQ(hub.db()->row(3u).offsets, (std::vector<uint32_t>{20, 22}));
}

TEST(DecoderManager, IsANamedQObject)
{
    QObject parent;
    // The parent owns the manager and deletes it with itself, so the raw new needs no delete.
    auto* manager = new DecoderManager(&parent);
    EXPECT_STREQ(manager->metaObject()->className(), "GseLib::DecoderManager");
    EXPECT_EQ(manager->parent(), &parent);
}
