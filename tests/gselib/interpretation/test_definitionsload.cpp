// SPDX-License-Identifier: BSD-3-Clause
// A whole mission definitions folder written by scripts/gen_definitions.py,
// loaded piece by piece (the text database with its patch and clocks, the
// JSON dictionary, the packet-type file against the loaded rows, the DAC
// table, the dated database versions), then through the hub's init with a
// plugin manager: decoder plugins (a test plugin in plugins/macos), rows,
// packet types in text and JSON mode, dated versions, and every generated
// value decoded by id and by name through the generic decoders. Expected
// values come from the generator, which computes them from the layouts it writes.
#include "gselib/database/dactable.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/transferfuncfactory.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/packettypes.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/timeresolvers.h"
#include "gselib/services/configvek.h"
#include "plugins/genericdecoder/genericdecodermaker.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tools/util/pluginmanager.h"
#include "tools/util/tools.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace GseLib;
using TestSupport::LogCapture;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

// The generated folder, made once for the program.
struct Generated
{
    // Output folder passed to the generator as its second argument; expected.json is read back
    // from it once the script has finished.
    TempDir dir;
    // The parsed expected.json. It stays empty when the generator fails or the file cannot be
    // opened, and every lookup through it then gives empty objects, empty arrays, zero numbers and
    // empty strings.
    QJsonObject expected;
    // Standard error of a failed run, empty otherwise. Each fixture's SetUp asserts it is empty,
    // so a broken generator stops every test with the script's own message instead of a cascade of
    // mismatches.
    QString error;

    // Fixed seed 11 makes the folder and its expected values the same on every run. withPlugin
    // appends --plugin with the test decoder plugin path; generated() uses the default true, and
    // generatedWithoutPlugin passes false.
    explicit Generated(bool withPlugin = true)
    {
        QStringList args{QStringLiteral(GSE_SOURCE_DIR "/scripts/gen_definitions.py"), dir.path(), "--seed", "11"};
        if (withPlugin)
            args << "--plugin" << QStringLiteral(GSE_TEST_DECODER_PLUGIN);
        QProcess gen;
        gen.start(QStringLiteral("/usr/bin/python3"), args);
        // Either a run that has not finished after 60 s or a non-zero exit records stderr and
        // returns. A run that succeeds but leaves no readable expected.json sets neither expected
        // nor error.
        if (!gen.waitForFinished(60000) || gen.exitCode() != 0) {
            error = QString::fromUtf8(gen.readAllStandardError());
            return;
        }
        QFile file(dir.filePath("expected.json"));
        if (file.open(QIODevice::ReadOnly))
            expected = QJsonDocument::fromJson(file.readAll()).object();
    }
};

const Generated& generated()
{
    // Function-local static: the generator runs only on first use, and the folder lives until the
    // program exits. Every test of both fixtures shares it, so no test may change the generated
    // files.
    static const Generated g;
    return g;
}

// Top-level section of expected.json by key, such as "patch" or "dac". A missing key yields an
// empty object.
QJsonObject object(const char* key)
{
    return generated().expected.value(QLatin1String(key)).toObject();
}

// A missing key or a non-array value gives an empty array, so loops over it simply run zero times.
QJsonArray array(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toArray();
}

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

std::string key(const QJsonObject& o)
{
    return text(o, "key").toStdString();
}

// Read with toInteger and then narrowed. A negative id in the JSON would wrap to a large unsigned
// value.
unsigned int id(const QJsonObject& o)
{
    return static_cast<unsigned int>(o.value(QLatin1String("id")).toInteger());
}

// A missing or non-numeric key reads as 0.0, so an absent expected number is compared with zero.
double number(const QJsonObject& o, const char* k)
{
    return o.value(QLatin1String(k)).toDouble();
}

// Absolute path of the generated definitions folder as recorded by the generator. Relative file
// names and the expected log texts are built on it.
QString definitions()
{
    return generated().expected.value("definitions").toString();
}

// Conversions are compared to a few units in the last place of the larger value.
::testing::AssertionResult close(double expected, double actual)
{
    // Tolerance scales with the largest magnitude, floored at 1. Expected 1000 against
    // 1000.0000000001 differs by 1e-10, which is within 1e-12 * 1000 = 1e-9. Values near 0.5 must
    // instead agree to 1e-12 absolute.
    const double tolerance = 1e-12 * std::max({1.0, std::fabs(expected), std::fabs(actual)});
    // Two NaNs count as a match, so a conversion the generator computed as NaN passes. NaN against
    // a number fails, because every comparison with NaN is false.
    if (std::fabs(expected - actual) <= tolerance || (std::isnan(expected) && std::isnan(actual)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

// The generated packets, as the archive reader would hand them out.
class Packets
{
public:
    // Each packet is built from its "hex" field and numbered by its position in the list. That
    // position is what a value's "packet" key refers to. Every packet is handed the address of the
    // one resolver member.
    explicit Packets(const QJsonArray& list)
    {
        int index = 0;
        for (const QJsonValue& p : list) {
            const QByteArray bytes = QByteArray::fromHex(p.toObject().value("hex").toString().toLatin1());
            auto vector = std::make_shared<ByteVector>(bytes.begin(), bytes.end());
            packets_.push_back(std::make_shared<CcsdsPacket>(vector, index++, &resolver_));
        }
    }
    // at() throws std::out_of_range for an index past the list, and gtest reports this as an
    // exception in the test.
    const TMPacket* at(int i) const { return packets_.at(size_t(i)).get(); }
    // Finds the packet a value was generated from by its "packet" index. A value without that key
    // maps to packet 0.
    const TMPacket* at(const QJsonObject& value) const { return at(value.value("packet").toInt()); }

private:
    // Declared before packets_, so it is destroyed after every packet that was given its address.
    UnixTimeResolver resolver_;
    std::vector<std::shared_ptr<CcsdsPacket>> packets_;
};

// A hub over a database loaded here, for loads that resolve rows through one.
class LoadedHub : public DataInterpretation
{
public:
    // Supplies a database only when the base constructor left none. This lets rows() dereference
    // it without any init call.
    LoadedHub()
    {
        if (!database)
            database = std::make_shared<TelemetryDatabase>();
    }
    // Mutable access, so tests can load files into the hub's database after it is built.
    TelemetryDatabase& rows() { return *database; }
};

class DefinitionsFiles : public ::testing::Test
{
protected:
    // Runs once for the whole suite. The filter admits only the class GenericTransferFuncMaker, so
    // only its transfer functions reach the factory reached through instance().
    static void SetUpTestSuite()
    {
        // Rows need the generic transfer functions.
        manager = new PluginManager;
        manager->setClassFilters({QRegularExpression("^GenericTransferFuncMaker$")});
        manager->loadPlugins(QStringList{});
        TransferFuncFactory::instance()->loadTransferFuncPlugins(manager);
    }
    // Pairs with SetUpTestSuite and resets the static pointer, so no dangling address is left
    // behind after the suite.
    static void TearDownTestSuite()
    {
        delete manager;
        manager = nullptr;
    }

    // Checked before any generated file is opened, so each test fails at once with the script's
    // stderr.
    void SetUp() override { ASSERT_TRUE(generated().error.isEmpty()) << generated().error.toStdString(); }

    // Absolute names (starting with '/') are kept as they are, and bare names such as "tmdb.txt"
    // are joined to the definitions folder. This lets tests pass paths from expected.json as well
    // as plain file names. The folder with a trailing slash is also passed as the load's base.
    void load(TelemetryDatabase& db, const QStringList& files)
    {
        QStringList paths;
        for (const QString& f : files)
            paths << (f.startsWith('/') ? f : definitions() + '/' + f);
        db.load(paths, definitions() + '/');
    }

    // Static because gtest builds a new fixture object for each test, while the transfer functions
    // are loaded only once per suite.
    static PluginManager* manager;
    // A member, so each test captures only the messages logged during its own fixture's lifetime.
    LogCapture log;
};

PluginManager* DefinitionsFiles::manager = nullptr;

// The table against the generator's {id: [name, ground, min, max[, time id, time name]]}.
void expectPacketTypes(const PacketTypes& types, const QJsonObject& expected)
{
    // The sizes must match, so an extra packet type the generator did not list fails here even
    // when every listed type matches.
    EXPECT_EQ(types.size(), expected.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonArray e = it.value().toArray();
        // Looked up by the JSON key converted to int; for example, key "12" finds type 12.
        const TMPacketTypeInfo& info = types.info(it.key().toInt());
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.name, e[0].toString());
        EXPECT_EQ(info.isGse, e[1].toBool());
        EXPECT_EQ(info.minLength, e[2].toInt());
        EXPECT_EQ(info.maxLength, e[3].toInt());
        // Arrays of four entries leave the time fields unchecked. Six entries also check
        // timeDataId and timeMnemonic.
        if (e.size() > 4) {
            EXPECT_EQ(info.timeDataId, e[4].toInt());
            EXPECT_EQ(info.timeMnemonic, e[5].toString());
        }
    }
}

} // namespace

TEST_F(DefinitionsFiles, TextDatabaseLoadsEveryRowWithItsConversions)
{
    TelemetryDatabase db;
    load(db, {"tmdb.txt"});
    // Only tmdb.txt is loaded, so the count must equal the generator's count of text rows.
    EXPECT_EQ(static_cast<int>(db.rows().size()), generated().expected.value("text_rows").toInt());
    EXPECT_EQ(db.revision(), generated().expected.value("revision").toString());
    EXPECT_EQ(db.clocks().size(), 2u);
    EXPECT_EQ(db.constants().size(), static_cast<size_t>(array(generated().expected, "constants").size()));
    EXPECT_TRUE(log.texts("tmdb", WARN).isEmpty()) << log.texts("tmdb", WARN).join('\n').toStdString();
    EXPECT_TRUE(log.texts("", ERROR).isEmpty()) << log.texts("", ERROR).join('\n').toStdString();

    // Compared as ordered lists, so usedDecoderTypes must match the generator's decode_types in
    // both content and order.
    QList<unsigned int> types = db.usedDecoderTypes();
    QList<unsigned int> expectedTypes;
    for (const QJsonValue& t : array(generated().expected, "decode_types"))
        expectedTypes << static_cast<unsigned int>(t.toInt());
    EXPECT_EQ(types, expectedTypes);

    // Every generated value converts as the generator computed it.
    for (const QJsonValue& v : array(generated().expected, "values")) {
        const QJsonObject value = v.toObject();
        SCOPED_TRACE(key(value));
        ASSERT_TRUE(db.hasRow(id(value)));
        const TmDatabaseRow& row = db.row(id(value));
        EXPECT_EQ(row.key, key(value));
        EXPECT_EQ(db.getId(key(value).c_str()), id(value));
        // Values without a "raw" number are checked only for their id and key lookups.
        if (!value.contains("raw"))
            continue;
        const double raw = number(value, "raw");
        // Raw mode must return the raw value unchanged, while Eng and Sci apply the row's
        // conversions.
        EXPECT_TRUE(close(raw, row.convertValue(raw, Gse::Raw)));
        EXPECT_TRUE(close(number(value, "eng"), row.convertValue(raw, Gse::Eng)));
        EXPECT_TRUE(close(number(value, "sci"), row.convertValue(raw, Gse::Sci)));
    }
}

// The generic decoders on their own, filed in a hub that only holds the rows
// and packet types loaded here.
TEST_F(DefinitionsFiles, GenericDecodersReadTheGeneratedFields)
{
    // Built without init, so no definitions, plugins or decoders are present except what this test
    // adds below.
    LoadedHub hub;
    load(hub.rows(), {"tmdb.txt"});
    // Loaded after the rows and given the hub, so time items named in the file can be looked up
    // among the rows just loaded.
    ASSERT_TRUE(hub.packetTypes.load(definitions() + "/tm_packet_types.txt", &hub));
    GenericDecoderMaker maker;
    // addDecoder takes over each raw pointer from makeDecoders. decoderTable() then hands them out
    // as owning pointers, which is why .get() is used below.
    for (Decoder* decoder : maker.makeDecoders())
        hub.addDecoder(decoder);
    const Packets packets(array(generated().expected, "packets"));
    // Cleared after the loads, so the empty-log check at the end covers decoding only.
    log.clear();
    int decoded = 0;
    for (const QJsonValue& v : array(generated().expected, "values")) {
        const QJsonObject value = v.toObject();
        SCOPED_TRACE(key(value));
        const TmDatabaseRow& row = hub.rows().row(id(value));
        // decoderName is checked first because it is empty for a type with no decoder, which keeps
        // at() away from an unfilled entry.
        const Decoder* decoder =
            hub.decoderName(int(row.decodeType)).isEmpty() ? nullptr : hub.decoderTable().at(row.decodeType).get();
        // Only type 204 may lack a decoder here; any other missing type fails the check below.
        if (!decoder) {
            EXPECT_EQ(row.decodeType, 204u); // the test plugin's type, not loaded here
            continue;
        }
        const TMPacket* packet = packets.at(value);
        DataItems items;
        // Calls the decoder directly rather than going through the hub's getValue or decodePacket.
        // The null last argument means no current value table.
        const bool result = decoder->decode(row, packet, items, nullptr);
        const QJsonArray expected = array(value, "items");
        // The sample count is asserted for every value, including those whose expected ok is
        // false.
        ASSERT_EQ(items.size(), size_t(expected.size()));
        EXPECT_EQ(result, value.value("ok").toBool());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QJsonObject item = expected[i].toObject();
            const DataItem& got = items[size_t(i)];
            EXPECT_EQ(got.offset, item.value("offset").toInt()) << i;
            EXPECT_EQ(got.count, item.value("count").toInt()) << i;
            EXPECT_TRUE(close(number(item, "raw"), got.toDouble())) << i;
            const double t = number(item, "time_offset");
            // A value that is its packet's own time item is timed by its own raw value plus the
            // offset. For example, raw 1000.0 with time_offset 0.5 expects unixTime 1000.5.
            if (value.value("own_time").toBool()) {
                EXPECT_TRUE(close(number(item, "raw") + t, got.unixTime));
            } else {
                // Exact equality: the sample time must be the packet's time plus the generator's
                // offset.
                EXPECT_EQ(got.unixTime, packet->unixTime() + t) << i;
            }
            EXPECT_EQ(got.relativeTime, packet->relativeTime() + t) << i; // the time item's too
        }
        // Only the first sample's text is compared. When string_hex is present, the expected text
        // is given as hex bytes and decoded before the comparison.
        if (!items.empty()) {
            const std::string text =
                value.contains("string_hex")
                    ? QByteArray::fromHex(value.value("string_hex").toString().toLatin1()).toStdString()
                    : value.value("string").toString().toStdString();
            EXPECT_EQ(items.front().toString(), text);
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, 26 * 3); // every field of the generic types, in three packets each
    // On failure only the first five messages are printed, to keep the report short.
    EXPECT_TRUE(log.messages().isEmpty()) << log.texts().mid(0, 5).join('\n').toStdString();
}

TEST_F(DefinitionsFiles, TextPatchAddsAndRenames)
{
    const QJsonObject patch = object("patch");
    TelemetryDatabase db;
    // The patch's own name differs in case from the one the mission uses.
    load(db, {"tmdb.txt", "Extra_Patch.TXT"});
    // After the patch loads, the database reports the patch's revision rather than the base
    // file's.
    EXPECT_EQ(db.revision(), text(patch, "revision"));
    ASSERT_TRUE(db.hasRow(id(patch)));
    EXPECT_EQ(db.row(id(patch)).key, key(patch));
    // renamed_id is a row the patch gives a new key, found in renamed_key.
    const unsigned int renamed = static_cast<unsigned int>(patch.value("renamed_id").toInt());
    EXPECT_EQ(db.row(renamed).key, text(patch, "renamed_key").toStdString());
    EXPECT_EQ(db.row(renamed).packetType, 10u); // the cells it left empty stay
    EXPECT_TRUE(log.texts("tmdb", WARN).isEmpty()) << log.texts("tmdb", WARN).join('\n').toStdString();
}

TEST_F(DefinitionsFiles, PacketTypeFileResolvesTimeItemsAgainstTheRows)
{
    LoadedHub hub;
    load(hub.rows(), {"tmdb.txt"});
    // Cleared after the row load, so only messages from the packet-type load are checked.
    log.clear();
    PacketTypes types;
    ASSERT_TRUE(types.load(definitions() + "/tm_packet_types.txt", &hub));
    EXPECT_TRUE(log.messages().isEmpty()) << log.texts().join('\n').toStdString();

    expectPacketTypes(types, object("packet_types"));
    for (const QJsonValue& p : array(generated().expected, "packets")) {
        const QJsonObject packet = p.toObject();
        // Length in bytes is half the hex string's length; "0801", for example, is 2 bytes. Every
        // generated packet must lie within its type's limits.
        EXPECT_TRUE(types.isValidLength(packet.value("type").toInt(), int(text(packet, "hex").size() / 2)));
    }
}

TEST_F(DefinitionsFiles, JsonDictionaryGivesRowsAndPacketTypeLines)
{
    const QJsonObject json = object("json");
    LoadedHub hub;
    // The JSON dictionary loads into the same database after tmdb.txt, so its rows join the text
    // rows.
    load(hub.rows(), {"tmdb.txt", text(json, "file")});
    TelemetryDatabase& db = hub.rows();
    const QJsonObject rows = json.value("rows").toObject();
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const unsigned int rowId = static_cast<unsigned int>(it.value().toInteger());
        ASSERT_TRUE(db.hasRow(rowId)) << it.key().toStdString();
        EXPECT_EQ(db.row(rowId).key, it.key().toStdString());
    }
    EXPECT_EQ(db.apids(), (QList<int>{20, 21}));
    for (const QJsonValue& v : array(json, "values")) {
        const QJsonObject value = v.toObject();
        SCOPED_TRACE(key(value));
        EXPECT_TRUE(close(number(value, "sci"), db.row(id(value)).convertValue(number(value, "raw"), Gse::Sci)));
    }

    PacketTypes types;
    // This overload takes the packet-type lines collected from the dictionary instead of a file
    // path.
    EXPECT_TRUE(types.load(db.packetTypeLines(), &hub));
    const QJsonObject expected = json.value("packet_types").toObject();
    EXPECT_EQ(types.size(), expected.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonArray e = it.value().toArray();
        const TMPacketTypeInfo& info = types.info(it.key().toInt());
        EXPECT_EQ(info.name, e[0].toString());
        EXPECT_EQ(info.isGse, e[1].toBool());
        // Dictionary types carry no minimum length (-1), and a length of 1 << 20 = 1048576 bytes
        // still counts as valid.
        EXPECT_EQ(info.minLength, -1);
        EXPECT_TRUE(types.isValidLength(it.key().toInt(), 1 << 20));
    }
    EXPECT_TRUE(log.texts("tmdb", WARN).isEmpty()) << log.texts("tmdb", WARN).join('\n').toStdString();
}

TEST_F(DefinitionsFiles, DacTable)
{
    const QJsonObject dac = object("dac");
    DacTable table;
    table.initialize(text(dac, "file"));
    for (const QJsonValue& r : array(dac, "rows")) {
        const QJsonObject row = r.toObject();
        const DacTableRow& byId = table.row(row.value("id").toInt());
        EXPECT_EQ(byId.name, text(row, "name").toLatin1());
        // Lookup by name returns the very same row object as lookup by id, not an equal copy.
        EXPECT_EQ(&table.row(text(row, "name").toLatin1().constData()), &byId);
        EXPECT_EQ(byId.bits, row.value("bits").toInt());
        EXPECT_EQ(byId.isSigned, row.value("signed").toBool());
        // a and b are compared exactly, so the table must keep the coefficients exactly as the
        // generator wrote them.
        EXPECT_EQ(byId.a, number(row, "a"));
        EXPECT_EQ(byId.b, number(row, "b"));
    }
    for (const QJsonValue& c : array(dac, "checks")) {
        const QJsonObject check = c.toObject();
        // toValue turns a raw DAC count into a value. Each check pairs a count with the value the
        // generator computed for that row.
        EXPECT_TRUE(
            close(number(check, "value"), table.row(check.value("id").toInt()).toValue(check.value("count").toInt())))
            << text(check, "name").toStdString() << " " << check.value("count").toInt();
    }
}

TEST_F(DefinitionsFiles, DatedVersionsAreFoundByTime)
{
    const QJsonObject versions = object("versions");
    // Indexed by folder so that each query can find the database it expects.
    QHash<QString, QJsonObject> byFolder;
    for (const QJsonValue& d : array(versions, "databases"))
        byFolder.insert(text(d.toObject(), "folder"), d.toObject());
    for (const QJsonValue& q : array(versions, "queries")) {
        const QJsonObject query = q.toObject();
        // Query times are written without a zone; appending 'Z' makes Qt read them as UTC rather
        // than local time.
        const QDateTime utc = QDateTime::fromString(text(query, "time") + 'Z', Qt::ISODate);
        const QJsonObject database = byFolder.value(text(query, "folder"));
        SCOPED_TRACE(text(query, "time").toStdString());
        // Searches the versions folder for the given time, using the file filter and date format
        // from expected.json. The result must be the file the generator placed in the query's
        // folder.
        EXPECT_EQ(Tools::findFileInLowerDir(text(versions, "folder"), utc, text(versions, "filter"),
                                            text(versions, "date_format")),
                  text(database, "file"));
    }
    // Each dated database holds exactly row 1 and its own marker row. Row 1's Eng conversion
    // scales by that version's slope, so slope 2.5 turns 4.0 into 10.0.
    for (const QJsonObject& database : byFolder) {
        TelemetryDatabase db;
        load(db, {text(database, "file")});
        EXPECT_EQ(db.allIds(),
                  (QList<unsigned int>{1, static_cast<unsigned int>(database.value("marker_id").toInt())}));
        EXPECT_EQ(db.getId(text(database, "marker_key").toUtf8().constData()),
                  static_cast<unsigned int>(database.value("marker_id").toInt()));
        EXPECT_EQ(db.row(1).convertValue(4.0, Gse::Eng), 4.0 * number(database, "eng_slope"));
    }
}

namespace {

// A second folder generated without the plugin, also made only on first use. Only
// DefinitionsInitWithoutPlugin uses it.
const Generated& generatedWithoutPlugin()
{
    static const Generated g(false);
    return g;
}

// The hub's configuration points into a generated folder; HOME is a
// temporary folder. Each test ends with an empty hub, so no decoder of the
// test plugin outlives the plugin manager that loaded it.
class DefinitionsInit : public ::testing::Test
{
protected:
    // home is declared before homeEnv, so the temporary folder already exists when its path is
    // read here. INIVEK points at the generated ini file.
    explicit DefinitionsInit(const Generated& g = generated())
        : folder(g),
          inivek("INIVEK", g.expected.value("ini").toString().toUtf8()),
          homeEnv("HOME", home.path().toUtf8())
    {}

    void SetUp() override
    {
        ASSERT_TRUE(folder.error.isEmpty()) << folder.error.toStdString();
        // Selects the generated configuration's group, so init reads that group rather than
        // another default.
        ConfigVek::setDefaultGroup(folder.expected.value("group").toString());
    }
    // Runs after each test body and before the fixture's members, including plugins, are
    // destroyed.
    void TearDown() override { DataInterpretation::init(nullptr, false, nullptr, {}); }

    // Builds the default hub (no factory) with loading on and this fixture's plugin manager. files
    // lists extra database files, such as patches, in load order. A second call makes a new
    // current hub, and the tests reassign their pointer to it.
    DataInterpretation* init(const QList<QString>& files = {})
    {
        DataInterpretation::init(nullptr, true, &plugins, files);
        return DataInterpretation::current();
    }

    // Bound to a static Generated, which outlives every fixture.
    const Generated& folder;
    TempDir home;
    ScopedEnv inivek;
    ScopedEnv homeEnv;
    PluginManager plugins;
    LogCapture log;
};

class DefinitionsInitWithoutPlugin : public DefinitionsInit
{
protected:
    // Uses the folder generated without --plugin, so decode type 204 has no decoder.
    DefinitionsInitWithoutPlugin() : DefinitionsInit(generatedWithoutPlugin()) {}
};

} // namespace

TEST_F(DefinitionsInit, LoadsRowsPacketTypesAndDecoders)
{
    DataInterpretation* hub = init();
    ASSERT_NE(hub->db(), nullptr);
    EXPECT_EQ(static_cast<int>(hub->db()->rows().size()), folder.expected.value("text_rows").toInt());
    expectPacketTypes(hub->packetTypes, object("packet_types"));
    EXPECT_TRUE(log.contains("Loading packet properties: " + definitions() + "/tm_packet_types.txt", "tmdb", DEBUG));

    // The generic decoders, each under its decode type, and the plugin's.
    for (const GseLib::Decoder* d : GenericDecoderMaker().makeDecoders()) {
        // Fresh generic decoders are made only to read each type and name, then deleted; the hub
        // holds its own separate objects.
        EXPECT_EQ(hub->decoderName(d->type()), d->name()) << d->type();
        delete d;
    }
    const QJsonObject plugin = object("plugin");
    EXPECT_EQ(hub->decoderName(plugin.value("decode_type").toInt()), plugin.value("name").toString());
    // The plugin's first listed file is the path that the hub's load message must report.
    const QString pluginFile = array(plugin, "files").at(0).toString();
    EXPECT_TRUE(
        log.contains("Loading decoders from plugin: " + pluginFile + " VERSION=1.2.3 QT_VERSION=", "decode", DEBUG))
        << log.texts("decode").join('\n').toStdString();
    EXPECT_TRUE(log.texts("tmdb", WARN).isEmpty()) << log.texts("tmdb", WARN).join('\n').toStdString();
}

TEST_F(DefinitionsInit, ValuesDecodeByIdAndByName)
{
    DataInterpretation* hub = init();
    const Packets packets(array(folder.expected, "packets"));
    log.clear();
    int decoded = 0;
    for (const QJsonValue& v : array(folder.expected, "values")) {
        const QJsonObject value = v.toObject();
        const TMPacket* packet = packets.at(value);
        const int dataId = static_cast<int>(id(value));
        const std::string name = key(value);
        SCOPED_TRACE(name);
        bool ok = false;
        // Values marked not ok must read as 0.0 and clear ok when no current value table is
        // passed.
        if (!value.value("ok").toBool()) {
            // History statistics need a current value table.
            EXPECT_EQ(hub->getValue(dataId, packet, Gse::Raw, &ok, false, nullptr), 0.0);
            EXPECT_FALSE(ok);
            continue;
        }
        // Every mode is read both by id and by name, and each read must set ok.
        const struct
        {
            Gse::ValueMode mode;
            const char* expected;
        } modes[] = {{Gse::Raw, "raw"}, {Gse::Eng, "eng"}, {Gse::Sci, "sci"}};
        for (const auto& m : modes) {
            EXPECT_TRUE(close(number(value, m.expected), hub->getValue(dataId, packet, m.mode, &ok, true, nullptr)))
                << m.expected;
            EXPECT_TRUE(ok);
            EXPECT_TRUE(
                close(number(value, m.expected), hub->getValue(name.c_str(), packet, m.mode, &ok, true, nullptr)))
                << m.expected;
            EXPECT_TRUE(ok);
        }
        const std::string expectedText = value.contains("string_hex")
                                             ? QByteArray::fromHex(text(value, "string_hex").toLatin1()).toStdString()
                                             : text(value, "string").toStdString();
        // Text by id and by name must both equal the generator's text, decoded from hex when
        // string_hex is present.
        EXPECT_EQ(hub->stringValue(dataId, packet, &ok, true, nullptr), expectedText);
        EXPECT_EQ(hub->stringValue(name.c_str(), packet, &ok, true, nullptr), expectedText);

        // Every sample with its place and time.
        DataItems items;
        // decodePacket keeps each sample's own value type, while getData in Raw mode yields
        // doubles, as std::get<double> below requires. Both must give the same number of samples.
        ASSERT_TRUE(hub->decodePacket(name.c_str(), packet, items, true, nullptr));
        const QJsonArray expectedItems = array(value, "items");
        ASSERT_EQ(items.size(), size_t(expectedItems.size()));
        DataItems raw;
        ASSERT_TRUE(hub->getData(dataId, packet, raw, Gse::Raw, true, nullptr));
        ASSERT_EQ(raw.size(), items.size());
        for (qsizetype i = 0; i < expectedItems.size(); ++i) {
            const QJsonObject item = expectedItems[i].toObject();
            EXPECT_EQ(items[size_t(i)].offset, item.value("offset").toInt()) << i;
            EXPECT_EQ(items[size_t(i)].count, item.value("count").toInt()) << i;
            EXPECT_TRUE(close(number(item, "raw"), std::get<double>(raw[size_t(i)].value))) << i;
            const double t = number(item, "time_offset");
            // Own-time values are timed by their own raw value plus the offset, not by the
            // packet's time.
            if (value.value("own_time").toBool()) {
                EXPECT_TRUE(close(number(value, "raw") + t, items[size_t(i)].unixTime));
            } else {
                EXPECT_EQ(items[size_t(i)].unixTime, packet->unixTime() + t) << i;
            }
            EXPECT_EQ(items[size_t(i)].relativeTime, packet->relativeTime() + t) << i; // the time item's too
        }
        ++decoded;
    }
    EXPECT_EQ(decoded, 27 * 3); // every field with a value (the plugin's too), in three packets each
    EXPECT_TRUE(log.messages().isEmpty()) << log.texts().mid(0, 5).join('\n').toStdString();

    // A row is only read from packets of its own type.
    bool ok = true;
    // Packet 3 is not of row 1's type, so the read fails quietly: ok is false and nothing is
    // logged.
    EXPECT_EQ(hub->getValue(1, packets.at(3), Gse::Raw, &ok, true, nullptr), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(DefinitionsInit, PacketsAreTimedByTheirTypesTimeItem)
{
    DataInterpretation* hub = init();
    const Packets packets(array(folder.expected, "packets"));
    // Made after init and given no hub. Its times must match the raw values of the time items
    // named in hub->packetTypes.
    const GenericTimeResolver resolver;
    int timed = 0;
    for (const QJsonValue& v : array(folder.expected, "values")) {
        const QJsonObject value = v.toObject();
        if (!value.value("own_time").toBool())
            continue;
        const TMPacket* packet = packets.at(value);
        // A value marked own_time is the time item of its packet's type, so its id must equal that
        // type's timeDataId.
        EXPECT_EQ(hub->packetTypes.info(packet->type()).timeDataId, static_cast<int>(id(value)));
        EXPECT_TRUE(close(number(value, "raw"), resolver.unixTime(packet))) << key(value);
        ++timed;
    }
    EXPECT_EQ(timed, 3 * 3); // three packet types with a clocked time item, three packets each
    // A type without a time item has no time.
    EXPECT_EQ(resolver.unixTime(packets.at(0)), 0.0);
}

TEST_F(DefinitionsInit, PatchesAndJsonMode)
{
    const QJsonObject patch = object("patch");
    // The patch is named without a path and the second name does not exist. init warns once for
    // the missing one and still loads the patch.
    DataInterpretation* hub = init({text(patch, "name"), "no_such_patch"});
    EXPECT_EQ(log.count("Patch file doesn't exist:", "tmdb", WARN), 1);
    EXPECT_TRUE(log.contains("no_such_patch", "tmdb", WARN));
    ASSERT_TRUE(hub->db()->hasRow(id(patch)));
    EXPECT_EQ(hub->db()->revision(), text(patch, "revision"));
    const Packets packets(array(folder.expected, "packets"));
    for (const QJsonValue& v : array(patch, "values")) {
        const QJsonObject value = v.toObject();
        bool ok = false;
        EXPECT_EQ(hub->getValue(key(patch).c_str(), packets.at(value), Gse::Raw, &ok, true, nullptr),
                  number(value, "raw"));
        EXPECT_TRUE(ok);
    }
    // The patch leaves the packet types from the text file unchanged.
    expectPacketTypes(hub->packetTypes, object("packet_types"));

    // A JSON dictionary first in the list: packet types come from its lines.
    const QJsonObject json = object("json");
    // Re-init with only the JSON dictionary; the pointer is reassigned to the new current hub.
    hub = init({text(json, "file")});
    expectPacketTypes(hub->packetTypes, json.value("packet_types").toObject());
    EXPECT_TRUE(log.contains("Loading packet properties: ", "tmdb", DEBUG));
    const Packets jsonPackets(array(json, "packets"));
    for (const QJsonValue& v : array(json, "values")) {
        const QJsonObject value = v.toObject();
        SCOPED_TRACE(key(value));
        bool ok = false;
        // Raw by key and Sci by id, so both lookup paths are exercised against the dictionary's
        // rows.
        EXPECT_TRUE(close(number(value, "raw"),
                          hub->getValue(key(value).c_str(), jsonPackets.at(value), Gse::Raw, &ok, true, nullptr)));
        EXPECT_TRUE(ok);
        EXPECT_TRUE(close(number(value, "sci"), hub->getValue(static_cast<int>(id(value)), jsonPackets.at(value),
                                                              Gse::Sci, &ok, true, nullptr)));
        EXPECT_TRUE(ok);
    }
    // The text rows are still there beneath the dictionary.
    EXPECT_TRUE(hub->db()->hasRow(1));
}

TEST_F(DefinitionsInit, DatedVersionsLoadByTime)
{
    DataInterpretation* hub = init();
    const QJsonObject versions = object("versions");
    const QString filter = text(versions, "filter");
    const QString format = text(versions, "date_format");
    QHash<QString, QJsonObject> byFolder;
    for (const QJsonValue& d : array(versions, "databases"))
        byFolder.insert(text(d.toObject(), "folder"), d.toObject());
    const Packets packets(array(folder.expected, "packets"));
    const QJsonObject first = array(folder.expected, "values").at(0).toObject(); // GEN:U8 of packet 0
    // Row 1 must come first, because every dated database keeps row 1 and only its Eng slope
    // differs between versions.
    ASSERT_EQ(id(first), 1u);

    for (const QJsonValue& q : array(versions, "queries")) {
        const QJsonObject query = q.toObject();
        const QJsonObject database = byFolder.value(text(query, "folder"));
        const QDateTime time = QDateTime::fromString(text(query, "time") + 'Z', Qt::ISODate);
        SCOPED_TRACE(text(query, "time").toStdString());
        // An empty folder means the definitions' versions folder.
        EXPECT_EQ(QFileInfo(hub->findDatabaseByTime(time, QString(), filter, format)).canonicalFilePath(),
                  QFileInfo(text(database, "file")).canonicalFilePath());
        // After this load the hub's database holds only row 1 and the version's marker row.
        ASSERT_TRUE(hub->loadDatabaseByTime(time, QString(), filter, format));
        const unsigned int marker = static_cast<unsigned int>(database.value("marker_id").toInt());
        EXPECT_EQ(hub->db()->allIds(), (QList<unsigned int>{1, marker}));
        bool ok = false;
        // Eng of row 1 is raw times the version's slope; raw 3 with slope 2.0 gives 6.0.
        EXPECT_TRUE(close(number(first, "raw") * number(database, "eng_slope"),
                          hub->getValue(1, packets.at(first), Gse::Eng, &ok, true, nullptr)));
        EXPECT_TRUE(ok);
        // A version with its own packet types replaces the table with exactly its two types,
        // V2_ONLY at 15 among them.
        if (database.value("own_packet_types").toBool()) {
            EXPECT_EQ(hub->packetTypes.info(15).name, "V2_ONLY");
            EXPECT_EQ(hub->packetTypes.size(), 2);
        } else {
            // The definitions' table, whose time items this database lacks.
            EXPECT_EQ(hub->packetTypes.size(), object("packet_types").size());
            EXPECT_EQ(hub->packetTypes.info(12).timeDataId, -1);
        }
    }

    log.clear();
    const QDateTime time = QDateTime::fromString("2021-01-01T00:00:00Z", Qt::ISODate);
    // For a folder that does not exist, the search gives an empty path, the load fails and a
    // warning is logged.
    EXPECT_TRUE(hub->findDatabaseByTime(time, home.filePath("nowhere"), filter, format).isEmpty());
    EXPECT_FALSE(hub->loadDatabaseByTime(time, home.filePath("nowhere"), filter, format));
    EXPECT_TRUE(log.contains("Could not find db by time:", "tmdb", WARN));
}

TEST_F(DefinitionsInit, DacTableFromTheConfiguredFile)
{
    // An instrument's hub fills the table; the default hub leaves it empty.
    class DacHub : public DataInterpretation
    {
    public:
        // Records the path that init passes, so the test can compare it with the configured DAC
        // file, then fills the table from that path.
        void populateDacTable(DacTable& table, const QString& path) override
        {
            givenPath = path;
            table.initialize(path);
        }
        QString givenPath;
    };
    class DacFactory : public DataInterpretationFactory
    {
    public:
        std::unique_ptr<DataInterpretation> make() override { return std::make_unique<DacHub>(); }
    } factory;

    // The factory makes init build a DacHub instead of the default hub, which is what the
    // static_cast below relies on.
    DataInterpretation::init(&factory, true, &plugins, {});
    auto* hub = static_cast<DacHub*>(DataInterpretation::current());
    const QJsonObject dac = object("dac");
    EXPECT_EQ(hub->givenPath, text(dac, "file"));
    ASSERT_TRUE(hub->dacTable);
    for (const QJsonValue& r : array(dac, "rows")) {
        const QJsonObject row = r.toObject();
        EXPECT_EQ(hub->dacTable->row(row.value("id").toInt()).name, text(row, "name").toLatin1());
    }

    // Re-initialises with the default hub, which replaces the DacHub.
    DataInterpretation* plain = init();
    ASSERT_TRUE(plain->dacTable);
    EXPECT_TRUE(plain->dacTable->allDacIds().isEmpty());
}

TEST_F(DefinitionsInitWithoutPlugin, RowsOfAMissingDecoderTypeAreReported)
{
    // init still succeeds without the plugin. Rows of the unserved type stay in the database and
    // are reported.
    DataInterpretation* hub = init();
    // Said once, where the first row of the type stands.
    const QStringList said = log.texts("tmdb", WARN);
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], "Unsupported decoder type: 204");
    EXPECT_TRUE(said[1].endsWith("/tmdb.txt line 33, ID 50: the first row of decode type 204"))
        << said[1].toStdString();
    EXPECT_TRUE(hub->decoderName(204).isEmpty());
    // Generic type 1 is still filed under "simple", so only type 204 is missing.
    EXPECT_EQ(hub->decoderName(1), "simple");

    const Packets packets(array(folder.expected, "packets"));
    // Cleared so the check below sees only warnings from the reads.
    log.clear();
    int reads = 0;
    for (const QJsonValue& v : array(folder.expected, "values")) {
        const QJsonObject value = v.toObject();
        if (id(value) != 50)
            continue;
        // ok starts true, so a read that left it untouched would fail the check.
        bool ok = true;
        EXPECT_EQ(hub->getValue(50, packets.at(value), Gse::Raw, &ok, true, nullptr), 0.0);
        EXPECT_FALSE(ok);
        ++reads;
    }
    // Once per row, not once per packet.
    EXPECT_GT(reads, 1);
    // The single warning names both the type and the row id, in the decode category at WARN level.
    EXPECT_EQ(log.texts("decode", WARN), QStringList{"Invalid decode type 204 ID: 50"});
}
