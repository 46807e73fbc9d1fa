// SPDX-License-Identifier: BSD-3-Clause
// Mass calibration of both instruments (one implementation, two sets of types):
// fits against numpy, the two file forms, the table, the search for the newest
// file and the signals. Every case runs for KorGse and for TolvaGse.
#include "gselib/packets/tmmeta.h"
#include "gselib/services/configvek.h"
#include "koralib/masscal/masscal.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tolvalib/tolvamasscal.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

template <class E, class C, void (*Init)(C&, const GseLib::TmMeta&, const QString&)>
struct Instrument
{
    using Entry = E;
    using Cal = C;
    static void init(C& cal, const GseLib::TmMeta& meta, const QString& dir) { Init(cal, meta, dir); }
};
using Kor = Instrument<KorGse::MassCalEntry, KorGse::MassCal, KorGse::initializeMassCal>;
using Tolva = Instrument<TolvaGse::MassCalEntry, TolvaGse::MassCal, TolvaGse::initializeMassCal>;

// numpy.polyfit of each point set; made once by scripts/gen_masscal_reference.py.
struct FitCase
{
    const char* name;
    int order;
    std::vector<std::pair<double, double>> points;
    std::array<double, 3> coef; // a0, a1, a2
    double figure;              // sqrt((T - S) / T)
    std::array<double, 3> probes, applied, masses, inverted;
};

const std::vector<FitCase> kFitCases = {
    // Made by scripts/gen_masscal_reference.py (numpy 1.24.2); do not edit by hand.
    {"bins_linear",
     1,
     {{1200, 2.0299999999999998},
      {3400, 12.109999999999999},
      {5210, 18.02},
      {7777, 28.050000000000001},
      {9900, 39.979999999999997},
      {12345, 44.009999999999998}},
     {-1.8341005475337753, 0.0038964802993874956, 0},
     0.99355745601150292,
     {0, 5000, 19999},
     {-1.8341005475337753, 17.648300949403701, 76.091608959916741},
     {1, 28, 60},
     {727.34887123111582, 7656.6794273856658, 15869.219345791056}},
    {"bins_quadratic",
     2,
     {{800, 1.008},
      {2500, 4.0030000000000001},
      {6000, 14.003},
      {9100, 18.010999999999999},
      {12000, 28.006},
      {15500, 39.962000000000003},
      {18000, 43.990000000000002},
      {20000, 55.93}},
     {-0.15096939455188399, 0.0017232242447624896, 4.987417725259711e-08},
     0.9961179256742605,
     {100, 10000, 20000},
     {0.02185177169689094, 22.068690778332723, 54.263186401736746},
     {2, 18, 44},
     {1206.120506252106, 8461.1365198482326, 17129.188233007353}},
    {"rf_dac_linear",
     1,
     {{410, 1.0078},
      {1630, 4.0026000000000002},
      {5730, 14.0031},
      {7370, 18.0106},
      {11480, 28.0061},
      {16400, 39.962400000000002},
      {18030, 43.989800000000002}},
     {0.027598427039692612, 0.002437169713525342, 0},
     0.99999924736069523,
     {0, 8000, 16383},
     {0.027598427039692612, 19.524956135242427, 39.955749843725371},
     {12, 32, 44},
     {4912.4201349287023, 13118.660303189368, 18042.404404145767}},
    {"rf_dac_quadratic",
     2,
     {{410, 1.0078},
      {1630, 4.0026000000000002},
      {5730, 14.0031},
      {7370, 18.0106},
      {11480, 28.0061},
      {16400, 39.962400000000002},
      {18030, 43.989800000000002}},
     {0.018104394667984396, 0.0024410502134887676, -2.0892991136657292e-10},
     0.99999933286888942,
     {0, 8000, 16383},
     {0.018104394667984396, 19.533134588250665, 39.953752692231141},
     {12, 32, 44},
     {4910.5641497330162, 13116.420067757384, 18045.483533591687}},
    {"rf_mon_linear",
     1,
     {{0.1242, 1.0078},
      {0.49349999999999999, 4.0026000000000002},
      {1.7270000000000001, 14.0031},
      {2.2201, 18.0106},
      {3.4569999999999999, 28.0061},
      {4.9370000000000003, 39.962400000000002}},
     {0.015775011008795491, 8.0947271301314387, 0},
     0.99999944497513416,
     {0, 2.5, 5},
     {0.015775011008795491, 20.252592836337392, 40.489410661665993},
     {2, 20, 40},
     {0.24512561783648235, 2.4687953859003904, 4.9395395726380658}},
    {"rf_mon_quadratic",
     2,
     {{0.1242, 1.0078},
      {0.49349999999999999, 4.0026000000000002},
      {1.7270000000000001, 14.0031},
      {2.2201, 18.0106},
      {3.4569999999999999, 28.0061},
      {4.9370000000000003, 39.962400000000002},
      {5.4299999999999997, 43.989800000000002},
      {7.0999999999999996, 58}},
     {0.075817529862488645, 7.989030686953825, 0.022068117112785706},
     0.99999143007856528,
     {0, 2.5, 7},
     {0.075817529862488645, 20.186319979201961, 57.080370077065766},
     {2, 20, 55},
     {0.24069302901627634, 2.4769943057618207, 6.7491247359494562}},
    {"nearly_linear_quadratic",
     2,
     {{1000, 3.8013999999999997},
      {4000, 12.2157},
      {7000, 20.6492},
      {10000, 29.099500000000003},
      {13000, 37.569099999999999},
      {16000, 46.0563}},
     {1.0004805555555789, 0.0027998347222222184, 1.0097222222224691e-09},
     0.99999999986098254,
     {0, 8000, 16000},
     {1.0004805555555789, 23.463780555555562, 46.056325000000022},
     {5, 25, 45},
     {1427.7489764472166, 8545.4276859289457, 15626.973480960936}},
};

void expectRel(double got, double want, const std::string& what)
{
    EXPECT_NEAR(got, want, 1e-9 * std::max(std::fabs(want), 1e-300)) << what;
}

const char* const kTextCal = "bin\tamu\tfit\tnote\r\n"
                             "\r\n"
                             "100\t2.0\r\n"
                             "300\t6.0\r\n"
                             "nan\t7.0\r\n"
                             "400\tinf\r\n"
                             "200\t3.0\r\n"
                             "200\t4.0\r\n"
                             "not a number\t5\r\n";

QByteArray jsonCal(const QByteArray& entries, const QByteArray& extra = "\"control_mode\": 2, ")
{
    return "{\"version\": 2, " + extra + "\"entries\": [" + entries + "]}";
}

QByteArray jsonEntry(int pc, const QByteArray& points, const QByteArray& order = "1")
{
    return "{\"phase_cycle\": " + QByteArray::number(pc) + ", \"order\": " + order +
           ", \"rms\": 0.5, \"constants\": [0, 1, 0], \"data_points\": [" + points + "]}";
}

const QByteArray kLine = "{\"control\": 10, \"amu\": 1}, {\"control\": 20, \"amu\": 3}";

template <class T>
class MassCalTest : public ::testing::Test
{
protected:
    using Entry = typename T::Entry;
    using Cal = typename T::Cal;

    // A configuration whose default group has a gse folder and a calibration root.
    void configure()
    {
        dir.write("vek.INI", "[VEK]\ndefault_group=KORA\n[KORA]\ngse=" + dir.filePath("gse").toUtf8() +
                                 "\nmcal_root=" + dir.filePath("root").toUtf8() + "\n");
        GseLib::ConfigVek::setDefaultGroup(QStringLiteral("KORA"));
    }

    TempDir dir;
    ScopedEnv inivek{"INIVEK", dir.filePath("vek.INI").toUtf8()};
    ScopedEnv home{"HOME", dir.path().toUtf8()};
};

using Instruments = ::testing::Types<Kor, Tolva>;
TYPED_TEST_SUITE(MassCalTest, Instruments);

TYPED_TEST(MassCalTest, NamesConstantsAndTheEmptyCalibration)
{
    using Entry = typename TypeParam::Entry;
    using Cal = typename TypeParam::Cal;
    const std::pair<QString, const char*> texts[] = {
        {Entry::KEY_PHASE_CYCLE, "phase_cycle"},
        {Entry::KEY_ORDER, "order"},
        {Entry::KEY_RMS, "rms"},
        {Entry::KEY_CONSTANTS, "constants"},
        {Entry::KEY_DATA_POINTS, "data_points"},
        {Entry::KEY_CONTROL, "control"},
        {Entry::KEY_AMU, "amu"},
        {Cal::MCAL_EXT, "mcal"},
        {Cal::MASSES_EXT, "amu"},
        {Cal::MCAL_NAME_FILTER, "*.mcal"},
        {Cal::MASSES_NAME_FILTER, "*.amu"},
        {Cal::KEY_VERSION, "version"},
        {Cal::KEY_CTRL_MODE, "control_mode"},
        {Cal::KEY_ENTRIES, "entries"},
    };
    for (const auto& [got, want] : texts)
        EXPECT_EQ(got, QString::fromUtf8(want)) << want;
    EXPECT_EQ(Entry::ALLKEYS, (QStringList{"phase_cycle", "order", "rms", "constants", "data_points"}));
    EXPECT_EQ(Entry::CONTROL_POS, 0);
    EXPECT_EQ(Entry::AMU_POS, 1);
    EXPECT_EQ(Cal::DEFAULT_PHASE_CYCLE, -1);
    EXPECT_EQ(Cal::NEWEST_VERSION, 2);
    EXPECT_EQ(Cal::UNKNOWN_VERSION, 0);
    EXPECT_EQ(Cal::COMMENT_SYMBOL, '#');
    EXPECT_EQ(int(Cal::BIN), 0);
    EXPECT_EQ(int(Cal::RF_MON), 1);
    EXPECT_EQ(int(Cal::RF_DAC), 2);

    // Default entry: invalid, phase cycle -1, order 1, identity; with a phase
    // cycle: valid.
    const Entry none;
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.phaseCycle, -1);
    EXPECT_EQ(none.order, 1);
    EXPECT_EQ(none.fit, Transform());
    EXPECT_EQ(none.rms, 0.0);
    const Entry seven(7);
    EXPECT_TRUE(seven.valid);
    EXPECT_EQ(seven.phaseCycle, 7);
    EXPECT_EQ(seven.order, 1);

    const Cal cal;
    EXPECT_EQ(cal.filePath(), QString());
    EXPECT_EQ(cal.version(), Cal::UNKNOWN_VERSION);
    EXPECT_EQ(cal.controlMode(), Cal::BIN);
    EXPECT_EQ(cal.controlModeAsString(), QStringLiteral("BIN"));
    EXPECT_EQ(Cal::controlModeAsString(Cal::RF_MON), QStringLiteral("RF_MON"));
    EXPECT_TRUE(cal.phaseCycles().isEmpty());
    EXPECT_EQ(cal.parent(), nullptr);
}

TYPED_TEST(MassCalTest, FitsAgreeWithNumpy)
{
    using Entry = typename TypeParam::Entry;
    for (const FitCase& c : kFitCases) {
        Entry e(0);
        e.setOrder(c.order);
        for (const auto& [x, y] : c.points)
            e.addDataPoint(x, y);
        const std::string n = c.name;
        expectRel(e.fit.a0(), c.coef[0], n + " a0");
        expectRel(e.fit.a1(), c.coef[1], n + " a1");
        expectRel(e.fit.a2(), c.coef[2], n + " a2");
        EXPECT_EQ(e.fit.order(), c.order) << n;
        expectRel(e.rms, c.figure, n + " figure");
        for (int i = 0; i < 3; ++i) {
            expectRel(e.apply(c.probes[i]), c.applied[i], n + " apply " + std::to_string(c.probes[i]));
            expectRel(e.inverse(c.masses[i]), c.inverted[i], n + " inverse " + std::to_string(c.masses[i]));
        }
        // The saved form reads back as the same calibration.
        const Entry back(2, e.toString());
        EXPECT_TRUE(back.valid) << n;
        EXPECT_EQ(back, e) << n;
        EXPECT_EQ(back.order, c.order) << n;
    }
}

TYPED_TEST(MassCalTest, TextFormEntries)
{
    using Entry = typename TypeParam::Entry;
    struct Case
    {
        const char* text;
        bool valid;
        int points;
    } cases[] = {
        {"a\tb\tc\n1\t2\n3\t4\n", false, 0},       // three header fields
        {"a\tb\tc\td\te\n1\t2\n3\t4\n", false, 0}, // five
        {"a\tb\tc\td\n", true, 0},                 // no data line
        {"", false, 0},                            // an empty file has no header
        {"\n\n\n", false, 0},
        {"\n\na\t\tb\tc\td\n\n1\t2\n\n", true, 1}, // blank lines and empty fields skipped
        {"a\tb\tc\td\n1\t2\t3\n1 2\n", true, 0},   // lines without exactly two fields
    };
    for (const Case& c : cases) {
        const Entry e(1, QString::fromUtf8(c.text));
        EXPECT_EQ(e.valid, c.valid) << c.text;
        EXPECT_EQ(e.points.size(), c.points) << c.text;
        EXPECT_EQ(e.phaseCycle, -1);
        if (c.points < 2) {
            EXPECT_EQ(e.fit, Transform());
            EXPECT_EQ(e.rms, 0.0);
        }
    }
    // nan/inf lines skipped, the later of two equal controls kept; CR is white space.
    const Entry e(1, QString::fromUtf8(kTextCal));
    ASSERT_TRUE(e.valid);
    EXPECT_EQ(e.points, (QMap<double, double>{{100, 2.0}, {200, 4.0}, {300, 6.0}}));
    EXPECT_FALSE(Entry(3, QString::fromUtf8(kTextCal)).valid);
    EXPECT_FALSE(Entry(0, QString::fromUtf8(kTextCal)).valid);
}

TYPED_TEST(MassCalTest, JsonFormEntries)
{
    using Entry = typename TypeParam::Entry;
    // A third member, a non-numeric or non-finite amu or control, and a
    // non-object are skipped; an amu written as numeric text is a point.
    const QByteArray mixedPoints =
        jsonEntry(3, kLine + ", {\"control\": 5, \"amu\": 1, \"x\": 0}, {\"control\": 6, \"amu\": \"x\"},"
                             " {\"control\": 7, \"amu\": \"nan\"}, {\"control\": \"inf\", \"amu\": 1},"
                             " {\"control\": 8, \"amu\": \" 7.5 \"}, 4");
    struct Case
    {
        QByteArray text;
        bool valid;
        int order;
        int points;
    } cases[] = {
        {jsonEntry(3, kLine), true, 1, 2},
        {jsonEntry(3, kLine, "0"), true, 1, 2},
        {jsonEntry(3, kLine, "-3"), true, 1, 2},
        {jsonEntry(3, kLine, "\"2\""), true, 2, 2},   // members convert as QVariant converts them
        {jsonEntry(3, kLine, "\"two\""), true, 1, 2}, // does not convert: counts as 0
        {jsonEntry(3, kLine, "7"), true, 2, 2},       // only quadratics can be fitted
        {mixedPoints, true, 1, 3},
        {QByteArray(jsonEntry(3, kLine)).replace("\"phase_cycle\": 3", "\"phase_cycle\": \"3\""), true, 1, 2},
        {QByteArray(jsonEntry(3, kLine)).replace("0.5", "\"0.5\""), true, 1, 2},
        {QByteArray(jsonEntry(3, kLine)).replace("\"constants\": [0, 1, 0], ", ""), false, 1, 0},
        {QByteArray(jsonEntry(3, kLine)).replace("0.5", "\"x\""), false, 1, 0},
        {QByteArray(jsonEntry(3, kLine)).replace("0.5", "null"), false, 1, 0},
        {QByteArray(jsonEntry(3, kLine)).replace("\"phase_cycle\": 3", "\"phase_cycle\": \"x\""), false, 1, 0},
        {QByteArray(jsonEntry(3, kLine)).replace("\"phase_cycle\": 3", "\"phase_cycle\": 1e10"), false, 1, 0},
        {"{}", false, 1, 0},
        {"[1, 2]", false, 1, 0},
        {"{\"phase_cycle\": ", false, 1, 0},
    };
    for (const Case& c : cases) {
        const Entry e(2, QString::fromUtf8(c.text));
        EXPECT_EQ(e.valid, c.valid) << c.text.constData();
        if (c.valid) {
            EXPECT_EQ(e.order, c.order) << c.text.constData();
            EXPECT_EQ(e.points.size(), c.points) << c.text.constData();
            EXPECT_EQ(e.phaseCycle, 3);
        }
    }
    // The phase cycle is stored before the rms is checked; one that does not
    // convert is stored as 0.
    const Entry badRms(2, QString::fromUtf8(QByteArray(jsonEntry(3, kLine)).replace("0.5", "\"x\"")));
    EXPECT_FALSE(badRms.valid);
    EXPECT_EQ(badRms.phaseCycle, 3);
    const Entry badPc(2, QString::fromUtf8(
                             QByteArray(jsonEntry(3, kLine)).replace("\"phase_cycle\": 3", "\"phase_cycle\": []")));
    EXPECT_FALSE(badPc.valid);
    EXPECT_EQ(badPc.phaseCycle, 0);
    EXPECT_EQ(Entry(2, QString::fromUtf8(mixedPoints)).points.value(8.0), 7.5);
}

TYPED_TEST(MassCalTest, EditingRefitsAndUnderdeterminedFitsAreIdentity)
{
    using Entry = typename TypeParam::Entry;
    Entry e(4);
    e.addDataPoint(10, 1);
    EXPECT_EQ(e.fit, Transform()); // one point: identity
    e.addDataPoint(20, 3);
    EXPECT_EQ(e.fit, Transform(-1.0, 0.2, 0.0)); // the line through both
    EXPECT_DOUBLE_EQ(e.inverse(e.apply(17.0)), 17.0);
    // Two points cannot fix a quadratic: identity, not the old line.
    e.setOrder(2);
    EXPECT_EQ(e.order, 2);
    EXPECT_EQ(e.fit, Transform());
    EXPECT_EQ(e.rms, 0.0);
    e.setOrder(3);
    EXPECT_EQ(e.order, 2);
    e.addDataPoint(30, 7);
    EXPECT_EQ(e.fit.order(), 2);
    EXPECT_FALSE(e.removeDataPoint(25));
    EXPECT_TRUE(e.removeDataPoint(30));
    EXPECT_EQ(e.fit, Transform());
    // The requested order is not compared.
    Entry a(4), b(4);
    b.order = 2;
    EXPECT_EQ(a, b);
    b.phaseCycle = 5;
    EXPECT_NE(a, b);
    a.rms = b.rms = std::nan("");
    b.phaseCycle = 4;
    EXPECT_NE(a, b);
}

TYPED_TEST(MassCalTest, LoadsTextAndJsonFiles)
{
    using Cal = typename TypeParam::Cal;
    Cal cal;
    QSignalSpy changed(&cal, &Cal::changed);
    QSignalSpy aboutToLoad(&cal, &Cal::aboutToLoad);
    cal.setControlMode(Cal::RF_MON);
    ASSERT_TRUE(cal.loadFromFile(this->dir.write("a.mcal", kTextCal)));
    EXPECT_EQ(cal.version(), 1);
    EXPECT_EQ(cal.controlMode(), Cal::BIN);
    EXPECT_EQ(cal.phaseCycles(), QList<int>{-1});
    EXPECT_EQ(cal[7].points.size(), 3);
    EXPECT_EQ(cal.filePath(), this->dir.filePath("a.mcal"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(aboutToLoad.count(), 1);

    // Entries 5 and 1 (twice: the later wins), no default: the lowest is copied under -1.
    const QByteArray two = jsonCal(jsonEntry(5, kLine) + "," + jsonEntry(1, "") + "," + jsonEntry(1, kLine, "2"));
    ASSERT_TRUE(cal.loadFromFile(this->dir.write("b.mcal", two)));
    EXPECT_EQ(cal.version(), 2);
    EXPECT_EQ(cal.controlMode(), Cal::RF_DAC);
    EXPECT_EQ(cal.phaseCycles(), (QList<int>{-1, 1, 5}));
    const auto def = std::as_const(cal)[-1];
    EXPECT_EQ(def.phaseCycle, 1);
    EXPECT_EQ(def.order, 2);
    EXPECT_EQ(std::as_const(cal)[9], def);

    // Written and read back: the same table (the copy under -1 keeps its own phase cycle).
    Cal back;
    ASSERT_TRUE(back.loadFromFile(this->dir.write("c.mcal", cal.toString().toUtf8())));
    EXPECT_EQ(back.phaseCycles(), (QList<int>{-1, 1, 5}));
    for (int pc : {-1, 1, 5})
        EXPECT_EQ(std::as_const(back)[pc], std::as_const(cal)[pc]) << pc;
    EXPECT_EQ(back.toString(), cal.toString());

    // An entry under -1 stays the default; no "control_mode" keeps the mode.
    cal.setControlMode(Cal::RF_MON);
    ASSERT_TRUE(
        cal.loadFromFile(this->dir.write("d.mcal", jsonCal(jsonEntry(2, kLine) + "," + jsonEntry(-1, ""), ""))));
    EXPECT_EQ(cal.controlMode(), Cal::RF_MON);
    EXPECT_TRUE(std::as_const(cal)[-1].points.isEmpty());
}

TYPED_TEST(MassCalTest, FileVersionSelectsTheReader)
{
    using Cal = typename TypeParam::Cal;
    // A JSON object below version 2 is one entry text of its own version: with
    // four tab-separated fields on its first line it reads as a version-1 entry
    // without points; version 0 has no reader.
    Cal cal;
    ASSERT_TRUE(cal.loadFromFile(this->dir.write("v1.mcal", "{\"version\":\t1\t,\t\"x\": 0}\n")));
    EXPECT_EQ(cal.version(), 1);
    EXPECT_EQ(cal.phaseCycles(), QList<int>{-1});
    EXPECT_TRUE(std::as_const(cal)[-1].valid);
    EXPECT_FALSE(cal.loadFromFile(this->dir.write("v0.mcal", "{\"version\":\t0\t,\t\"x\": 0}\n")));
    EXPECT_EQ(cal.version(), 1);

    // "version" and "control_mode" convert from numeric text.
    ASSERT_TRUE(
        cal.loadFromFile(this->dir.write("text2.mcal", "{\"version\": \"2\", \"control_mode\": \"1\", \"entries\": [" +
                                                           jsonEntry(4, kLine) + "]}")));
    EXPECT_EQ(cal.version(), 2);
    EXPECT_EQ(cal.controlMode(), Cal::RF_MON);
    EXPECT_EQ(cal.phaseCycles(), (QList<int>{-1, 4}));
}

TYPED_TEST(MassCalTest, WrittenTextIsTheIndentedVersion2Form)
{
    using Cal = typename TypeParam::Cal;
    Cal cal;
    cal.setControlMode(Cal::RF_DAC);
    ASSERT_TRUE(cal.addMassCalEntry(3));
    ASSERT_TRUE(cal.addDataPoint(3, 10, 1));
    ASSERT_TRUE(cal.addDataPoint(3, 20, 3));
    ASSERT_TRUE(cal.addMassCalEntry(-1));
    // Members in ascending key order, four spaces per level, entries in
    // ascending phase cycle, points in ascending control value.
    const char* const expected = R"({
    "control_mode": 2,
    "entries": [
        {
            "constants": [
                0,
                1,
                0
            ],
            "data_points": [
            ],
            "order": 1,
            "phase_cycle": -1,
            "rms": 0
        },
        {
            "constants": [
                -1,
                0.2,
                0
            ],
            "data_points": [
                {
                    "amu": 1,
                    "control": 10
                },
                {
                    "amu": 3,
                    "control": 20
                }
            ],
            "order": 1,
            "phase_cycle": 3,
            "rms": 1
        }
    ],
    "version": 2
}
)";
    EXPECT_EQ(cal.toString(), QString::fromUtf8(expected));
    EXPECT_EQ(std::as_const(cal)[3].toString(),
              QString::fromUtf8(QJsonDocument(QJsonDocument::fromJson(expected)["entries"][1].toObject())
                                    .toJson(QJsonDocument::Indented)));
}

TYPED_TEST(MassCalTest, FailedLoadChangesNothing)
{
    using Cal = typename TypeParam::Cal;
    Cal cal;
    ASSERT_TRUE(cal.loadFromFile(this->dir.write("good.mcal", jsonCal(jsonEntry(3, kLine), "\"control_mode\": 1, "))));
    const Cal before(cal);
    QSignalSpy changed(&cal, &Cal::changed);
    QSignalSpy aboutToLoad(&cal, &Cal::aboutToLoad);
    const QByteArray bad[] = {
        jsonCal(QByteArray(jsonEntry(3, kLine)).replace("\"rms\"", "\"rmx\"")), // all entries invalid
        QByteArray(jsonCal(jsonEntry(3, kLine))).replace("\"version\": 2", "\"version\": 3"),
        jsonCal(""),
        "x\ty\n1\t2\n", // text form, bad header: the mode must not become BIN
        "",
    };
    int n = 0;
    for (const QByteArray& text : bad) {
        const QString name = QStringLiteral("bad%1.mcal").arg(n++);
        EXPECT_FALSE(cal.loadFromFile(this->dir.write(name, text))) << text.constData();
        EXPECT_TRUE(cal == before) << text.constData();
    }
    EXPECT_FALSE(cal.loadFromFile(this->dir.filePath("missing.mcal")));
    EXPECT_FALSE(cal.loadFromFile(this->dir.path())); // a folder
    EXPECT_FALSE(cal.loadFromFile(QStringLiteral("/dev/zero")));
    EXPECT_TRUE(cal == before);
    EXPECT_EQ(cal.controlMode(), Cal::RF_MON);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(aboutToLoad.count(), n + 3);
}

TYPED_TEST(MassCalTest, TableEditingAndSignals)
{
    using Cal = typename TypeParam::Cal;
    Cal cal;
    QSignalSpy changed(&cal, &Cal::changed);
    EXPECT_EQ(std::as_const(cal)[4], typename TypeParam::Entry());
    EXPECT_TRUE(cal.phaseCycles().isEmpty());
    EXPECT_FALSE(cal[4].valid); // creates the default under -1
    EXPECT_EQ(cal.phaseCycles(), QList<int>{-1});
    EXPECT_EQ(changed.count(), 0);

    EXPECT_TRUE(cal.addMassCalEntry(2));
    EXPECT_FALSE(cal.addMassCalEntry(2));
    EXPECT_TRUE(cal.addDataPoint(2, 10, 1));
    EXPECT_FALSE(cal.addDataPoint(8, 10, 1));
    EXPECT_FALSE(cal.removeDataPoint(2, 11));
    EXPECT_TRUE(cal.removeDataPoint(2, 10));
    EXPECT_FALSE(cal.setOrder(2, 5)); // never stored: no signal
    EXPECT_FALSE(cal.setOrder(2, 1));
    EXPECT_TRUE(cal.setOrder(2, 2));
    EXPECT_EQ(cal[2].order, 2);
    cal.setControlMode(Cal::BIN);
    cal.setFilePath(QString());
    cal.setControlMode(typename Cal::ControlMode(9));
    EXPECT_EQ(cal.controlModeAsString(), QStringLiteral("UNKNOWN"));
    EXPECT_EQ(Cal::controlModeAsString(Cal::RF_DAC), QStringLiteral("RF_DAC"));
    EXPECT_TRUE(cal.removeMassCalEntry(2));
    EXPECT_FALSE(cal.removeMassCalEntry(2));
    EXPECT_EQ(changed.count(), 6);

    cal.clearEntries();
    EXPECT_EQ(cal.phaseCycles(), QList<int>{-1});
    EXPECT_TRUE(cal[-1].valid);
    EXPECT_EQ(cal[-1].fit, Transform());

    // Copies carry data, not connections; assignment always signals.
    Cal copy(cal);
    EXPECT_TRUE(copy == cal);
    EXPECT_EQ(copy.parent(), nullptr);
    QSignalSpy copyChanged(&copy, &Cal::changed);
    copy = cal;
    copy = copy;
    EXPECT_EQ(copyChanged.count(), 1);
    EXPECT_EQ(changed.count(), 7);

    // The meta-type system copies and compares it.
    const QVariant v = QVariant::fromValue(cal);
    EXPECT_TRUE(v.value<Cal>() == cal);
    const QMetaType type = QMetaType::fromType<Cal>();
    EXPECT_TRUE(type.isEqualityComparable());
    EXPECT_TRUE(v == QVariant::fromValue(copy));
    copy.setFilePath(QStringLiteral("other.mcal"));
    EXPECT_FALSE(v == QVariant::fromValue(copy));
    void* made = type.create();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(*static_cast<Cal*>(made) == Cal());
    type.destroy(made);
    EXPECT_TRUE(QMetaType::fromName(Cal::staticMetaObject.className()).isValid());
    const QMetaObject& mo = Cal::staticMetaObject;
    EXPECT_EQ(mo.indexOfSignal("changed()") - mo.methodOffset(), 0);
    EXPECT_EQ(mo.indexOfSignal("aboutToLoad()") - mo.methodOffset(), 1);
}

TYPED_TEST(MassCalTest, FindsNewestAndFallsBackToConfiguredFolder)
{
    using Cal = typename TypeParam::Cal;
    this->configure();
    const QByteArray one = jsonCal(jsonEntry(1, kLine));
    for (const char* name : {"arc/a.mcal", "arc/B.mcal", "arc/b.mcal", "arc/A.MCAL", "arc/b.mcalx"})
        this->dir.write(name, one);
    QDir().mkpath(this->dir.filePath("arc/z.mcal")); // a folder, not a file
    Cal cal;
    EXPECT_EQ(cal.findNewestConfig(this->dir.filePath("arc")), this->dir.filePath("arc/b.mcal"));
    this->dir.write("up/X.MCAL", one);
    EXPECT_EQ(cal.findNewestConfig(this->dir.filePath("up")), this->dir.filePath("up/X.MCAL"));
    EXPECT_EQ(cal.findNewestConfig(this->dir.filePath("none")), QString());

    // No calibration anywhere.
    QDir().mkpath(this->dir.filePath("empty"));
    EXPECT_FALSE(cal.searchAndLoad(this->dir.filePath("empty")));
    // The configured folder's newest is copied in and the copy loaded.
    this->dir.write("root/a_old.mcal", one);
    this->dir.write("root/b_new.mcal", jsonCal(jsonEntry(6, kLine)));
    ASSERT_TRUE(cal.searchAndLoad(this->dir.filePath("empty")));
    EXPECT_EQ(cal.filePath(), this->dir.filePath("empty/b_new.mcal"));
    EXPECT_EQ(cal.phaseCycles(), (QList<int>{-1, 6}));
    // A folder that cannot take the copy: the configured file itself.
    ASSERT_TRUE(cal.searchAndLoad(this->dir.filePath("gone/away")));
    EXPECT_EQ(cal.filePath(), this->dir.filePath("root/b_new.mcal"));
}

TYPED_TEST(MassCalTest, InitializeFromTmMeta)
{
    using Cal = typename TypeParam::Cal;
    this->configure();
    this->dir.write("arc/z.mcal", jsonCal(jsonEntry(1, kLine)));
    this->dir.write("arc/broken.mcal", "not a calibration");
    this->dir.write("arc/named.mcal", jsonCal(jsonEntry(2, kLine)));
    const QString arc = this->dir.filePath("arc");
    struct Case
    {
        const char* name;
        QString loaded;
    } cases[] = {
        {"named.mcal", arc + "/named.mcal"},
        {"broken.mcal", QString()}, // no search after a failed named load
        {"../../../../../../../../dev/zero", QString()},
        {"missing.mcal", arc + "/z.mcal"},
        {"", arc + "/z.mcal"},
    };
    for (const Case& c : cases) {
        GseLib::TmMeta meta;
        meta.defaultMcal = QString::fromUtf8(c.name);
        Cal cal;
        TypeParam::init(cal, meta, arc);
        EXPECT_EQ(cal.filePath(), c.loaded) << c.name;
    }
}

TYPED_TEST(MassCalTest, DefaultMasses)
{
    using Cal = typename TypeParam::Cal;
    this->configure();
    EXPECT_TRUE(Cal::getDefaultMasses().isEmpty());
    this->dir.write("gse/mcal/X.amu", "44\n");
    this->dir.write("gse/mcal/a.AMU", "# masses\n\n   28.0  \nwater\n18\nnan\n18\n#1\ninf\n");
    // NaN is dropped (it has no place in the order); an infinity converts and sorts.
    EXPECT_EQ(Cal::getDefaultMasses(), (QList<double>{18.0, 18.0, 28.0, qInf()}));
    // Names equal but for case: the case-sensitive order decides ("A" before "a").
    this->dir.write("gse/mcal/A.amu", "40\n");
    EXPECT_EQ(Cal::getDefaultMasses(), QList<double>{40.0});
}

} // namespace
