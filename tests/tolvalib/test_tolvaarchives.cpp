// SPDX-License-Identifier: BSD-3-Clause
// The second instrument end to end on generated definitions and archives
// (scripts/gen_tolva.py): the hub loads the database, the DAC table, the
// packet types and both plugins under the mission filter; each archive parses
// to the expected packets and times, and every decoder and equation row
// decodes through the hub to what the generator computed from the formats.
#include "tolvalib/tolvaccsdspacket.h"
#include "tolvalib/tolvadatainterpretation.h"
#include "tolvalib/tolvatelemetrycache.h"

#include "gselib/database/dactable.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/services/configvek.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tolvagenerated.h"
#include "tolvalib/tolvapackets.h"
#include "tolvalib/tolvatimeresolver.h"
#include "tools/util/pluginmanager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Each test gets freshly generated definitions and archives in a folder of its own, HOME pointing
// at another temporary folder, and a log capture built before SetUp runs, so the messages of
// loading the plugins are kept for the first test to check.
class TolvaArchives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fills expected with what the generator computed; a fatal failure here ends SetUp before
        // any plugin is loaded.
        ASSERT_NO_FATAL_FAILURE(TolvaTest::generate(dir.path(), "expected.json", expected));

        // The default group is set before the plugins load and the hub is made.
        GseLib::ConfigVek::setDefaultGroup("TOLVA");
        const auto wildcard = [](const char* w) {
            return QRegularExpression(QRegularExpression::wildcardToRegularExpression(QString::fromLatin1(w)),
                                      QRegularExpression::CaseInsensitiveOption);
        };
        // Only plugin classes whose names match tolva* or Generic*, in any letter case, pass the
        // filter.
        manager.setClassFilters({wildcard("tolva*"), wildcard("Generic*")});
        manager.loadPlugins(QStringList{});
        GseLib::DataInterpretation::init(&factory, true, &manager, {});
        // The tests query the hub that init has just made current.
        hub = GseLib::DataInterpretation::current();
    }

    TestSupport::TempDir dir;
    TestSupport::TempDir home;
    // Members are built in declaration order, so both folders exist before these variables name
    // paths inside them, and the variables are restored only after the later members are gone.
    TestSupport::ScopedEnv homeEnv{"HOME", home.path().toUtf8()};
    TestSupport::ScopedEnv iniEnv{"INIVEK", dir.filePath("vekconfig.INI").toUtf8()};
    TestSupport::LogCapture log;
    QJsonObject expected;
    // owner is declared before manager, which takes it as parent, so manager is destroyed first.
    QObject owner;
    PluginManager manager{&owner};
    TolvaGse::TolvaDataInterpretationFactory factory;
    GseLib::DataInterpretation* hub = nullptr;
};

} // namespace

TEST_F(TolvaArchives, DefinitionsLoadWithBothPlugins)
{
    EXPECT_TRUE(log.contains("Loading decoders from plugin: TolvaDecoderMaker VERSION=1.0.56080f5"));
    EXPECT_TRUE(log.contains("Loading transfer funcs from plugin: TolvaTransferFuncMaker VERSION=1.0.56080f5"));
    EXPECT_TRUE(log.contains("Unsupported sci eq type: 103"));
    EXPECT_FALSE(log.contains("Unsupported decoder type"));
    // The blank and short lines are skipped; the id-0 row keeps its name.
    EXPECT_EQ(hub->dacTable->getNames(), (QStringList{"HV_REF", "RF#AMP"}));
    EXPECT_EQ(hub->dacTable->rowCount(), 3);
    EXPECT_TRUE(log.contains("Finished loading DAC table with 3 entries"));
    EXPECT_EQ(hub->packetTypes.size(), TolvaGse::ApidRange::IN_USE);
    EXPECT_TRUE(hub->packetTypes.isValidLength(740, 100000));
    // The generator and the resolver must use the same constant, or every expected unix time would
    // differ from the parsed one by their gap.
    EXPECT_EQ(expected.value("unix_2010").toDouble(), TolvaGse::TolvaTimeResolver::UNIX_SECONDS_AT_2010);
}

TEST_F(TolvaArchives, ArchivesParseAndDecodeAsGenerated)
{
    const QJsonObject archives = expected.value("archives").toObject();
    ASSERT_EQ(archives.size(), 3);
    for (const QString& name : archives.keys()) {
        const QJsonObject a = archives.value(name).toObject();
        // The field is static, so it is reset before each archive; the check after parsing then
        // compares the value this archive left with its own expected one.
        TolvaGse::TolvaTelemetryCache::ip_ = 1e-05;
        TolvaGse::TolvaTelemetryCache cache;
        // The cache's messages go to a scratch file instead of the test output.
        FILE* messages = std::tmpfile();
        cache.setMessageStream(messages);
        cache.changeFile(dir.filePath(a.value("path").toString()).toStdString(), true);
        std::fclose(messages);

        const QJsonArray packets = a.value("packets").toArray();
        // A fatal check, because the loop below reads every expected packet by index from the
        // cache.
        ASSERT_EQ(cache.count(), size_t(packets.size())) << name.toStdString();
        for (qsizetype i = 0; i < packets.size(); ++i) {
            const QJsonObject p = packets[i].toObject();
            const GseLib::TMPacketPtr got = cache.get(unsigned(i));
            EXPECT_EQ(got->type(), p.value("apid").toInt()) << name.toStdString() << " " << i;
            EXPECT_EQ(got->totalLength(), size_t(p.value("size").toInt())) << name.toStdString() << " " << i;
            EXPECT_DOUBLE_EQ(got->unixTime(), p.value("unix").toDouble()) << name.toStdString() << " " << i;
            EXPECT_DOUBLE_EQ(got->relativeTime(), p.value("relative").toDouble()) << name.toStdString() << " " << i;
        }
        EXPECT_DOUBLE_EQ(TolvaGse::TolvaTelemetryCache::ip_, a.value("ip").toDouble()) << name.toStdString();

        for (const QJsonValue& v : a.value("decoded").toArray()) {
            const QJsonObject d = v.toObject();
            const int id = d.value("id").toInt();
            const GseLib::TMPacketPtr packet = cache.get(unsigned(d.value("packet").toInt()));
            const std::string where = name.toStdString() + " packet " + std::to_string(d.value("packet").toInt()) +
                                      " id " + std::to_string(id);
            // Entries with a mode are single values read through getValue; entries without one are
            // decoders whose items are compared one by one.
            if (d.contains("mode")) {
                bool ok = false;
                const double value =
                    hub->getValue(id, packet.get(), Gse::ValueMode(d.value("mode").toInt()), &ok, false, nullptr);
                EXPECT_TRUE(ok) << where;
                const double want = d.value("value").toDouble();
                // The tolerance is relative above magnitude 1: a wanted 5e6 allows 5e-3, a wanted
                // 0.2 allows 1e-9.
                EXPECT_NEAR(value, want, 1e-9 * std::max(1.0, std::fabs(want))) << where;
                continue;
            }
            GseLib::DataItems items;
            hub->decodePacket(id, packet.get(), items, false, nullptr);
            const QJsonArray want = d.value("items").toArray();
            // A fatal check, because the loop below indexes items by the expected count.
            ASSERT_EQ(items.size(), size_t(want.size())) << where;
            for (qsizetype k = 0; k < want.size(); ++k) {
                const QJsonObject w = want[k].toObject();
                EXPECT_EQ(items[size_t(k)].offset, w.value("offset").toInt()) << where << " item " << k;
                EXPECT_EQ(items[size_t(k)].count, w.value("count").toInt()) << where << " item " << k;
                EXPECT_NEAR(items[size_t(k)].toDouble(), w.value("value").toDouble(),
                            1e-9 * std::max(1.0, std::fabs(w.value("value").toDouble())))
                    << where << " item " << k;
                // Item times are compared with an absolute tolerance of a microsecond, whatever
                // their size.
                EXPECT_NEAR(items[size_t(k)].unixTime, w.value("unix").toDouble(), 1e-6) << where << " item " << k;
                EXPECT_NEAR(items[size_t(k)].relativeTime, w.value("relative").toDouble(), 1e-6)
                    << where << " item " << k;
            }
        }
    }
}

TEST_F(TolvaArchives, FrameChecksumsAgreeWithTheFramesWritten)
{
    QFile file(dir.filePath("framed/tm.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QJsonArray frames = expected.value("frames").toArray();
    ASSERT_GE(frames.size(), 4);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const qsizetype start = frames[i].toObject().value("offset").toInt();
        // Each frame runs from its offset to the next frame's offset, and the last one to the end
        // of the file; with offsets 0 and 20 the first frame is bytes 0 to 19.
        const qsizetype end = i + 1 < frames.size() ? frames[i + 1].toObject().value("offset").toInt() : bytes.size();
        // The frame without its last two bytes, given a freshly computed checksum, must end with
        // the expected pair; in the example bytes 0 to 17 are summed and 18 and 19 compared.
        TolvaTest::Bytes f(bytes.begin() + start, bytes.begin() + end - 2);
        TolvaTest::appendFrameChecksum(f);
        const QJsonArray sum = frames[i].toObject().value("checksum").toArray();
        EXPECT_EQ(f[f.size() - 2], sum[0].toInt()) << i;
        EXPECT_EQ(f[f.size() - 1], sum[1].toInt()) << i;
        // The file as written is checked too, on the first checksum byte.
        EXPECT_EQ(uint8_t(bytes[end - 2]), sum[0].toInt()) << i;
    }
}
