// SPDX-License-Identifier: BSD-3-Clause
// A small CCSDS mission written by a test: its definitions folder (database,
// packet-type table, clocks), its configuration group and a started hub and
// shared cache, as the module's start-up makes them.
#pragma once

#include "ccsdslib/ccsdsmission.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/services/configvek.h"
#include "support/tempdir.h"
#include "tools/util/pluginmanager.h"

#include <QRegularExpression>
#include <QStringList>

#include <memory>

namespace CcsdsTest {

// The order of the header line and of each row's cells; 28 columns.
inline const QStringList COLUMNS = {"SUB_SYSTEM",  "NAME",       "DESCRIPTION", "DATA_ID",      "PACKET_TYPE",
                                    "DECODE_TYPE", "DECODE_ID1", "DECODE_ID2",  "DECODE_ID3",   "DECODE_ID4",
                                    "RAW_FMT",     "ENG_FMT",    "ENG_EQ_TYPE", "ENG_K1",       "ENG_K2",
                                    "SCI_UNITS",   "SCI_FMT",    "SCI_EQ_TYPE", "SCI_FROM_ENG", "SCI_K1",
                                    "SCI_K2",      "SCI_K3",     "SCI_K4",      "SCI_K5",       "SCI_K6",
                                    "SCI_K7",      "SCI_K8",     "CLOCK"};

struct Row
{
    QString key; // SUB_SYSTEM:NAME
    int id;
    int apid;
    int decodeType;
    // id1 and id2 have no default and are written as empty cells unless set; id3 and id4 default
    // to "0".
    QString id1, id2, id3 = "0", id4 = "0";
    QString clock;
};

class Mission
{
public:
    // Writes the definitions and the group CCSDS_TEST, and starts the mission on them.
    Mission(const QList<Row>& rows, const QStringList& types, const QString& clocks = {})
        : ini_("INIVEK", dir.filePath("vek.ini").toUtf8())
    {
        // Header line: the column names separated by tabs, followed by a revision cell.
        QStringList db{COLUMNS.join('\t') + "\t$Revision: 1 $"};
        for (const Row& r : rows) {
            // Each key must contain a colon, since key[1] is read for NAME.
            const QStringList key = r.key.split(':');
            QStringList cells;
            for (const QString& c : COLUMNS) {
                // Columns without a Row field get fixed values: "%d" for every format column, "x"
                // for the units and description, and "0" for the equation types, constants and
                // SCI_FROM_ENG.
                const QString value = c == "SUB_SYSTEM"                        ? key[0]
                                      : c == "NAME"                            ? key[1]
                                      : c == "DATA_ID"                         ? QString::number(r.id)
                                      : c == "PACKET_TYPE"                     ? QString::number(r.apid)
                                      : c == "DECODE_TYPE"                     ? QString::number(r.decodeType)
                                      : c == "DECODE_ID1"                      ? r.id1
                                      : c == "DECODE_ID2"                      ? r.id2
                                      : c == "DECODE_ID3"                      ? r.id3
                                      : c == "DECODE_ID4"                      ? r.id4
                                      : c == "CLOCK"                           ? r.clock
                                      : c.endsWith("FMT")                      ? "%d"
                                      : c == "SCI_UNITS" || c == "DESCRIPTION" ? QString("x")
                                                                               : "0";
                cells << value;
            }
            db << cells.join('\t');
        }
        // write returns the file's path, which the ini below names as tm_database.
        const QString database = dir.write("defs/tmdb.txt", db.join('\n').toUtf8() + "\n");
        dir.write("defs/tm_packet_types.txt", types.join('\n').toUtf8() + "\n");
        // No clocks.txt is written when no clock text is given.
        if (!clocks.isEmpty())
            dir.write("defs/clocks.txt", clocks.toUtf8());
        // The group points tm_definitions at the defs folder and tm_database at the file just
        // written.
        dir.write("vek.ini", QString("[CCSDS_TEST]\ntm_definitions=%1\ntm_database=%2\n")
                                 .arg(dir.filePath("defs"), database)
                                 .toUtf8());
        // The default group must be set before start so that the configuration reads come from
        // CCSDS_TEST.
        GseLib::ConfigVek::setDefaultGroup("CCSDS_TEST");
        // Only plugin classes whose names start with Generic are loaded.
        plugins.setClassFilters({QRegularExpression("^Generic")});
        plugins.loadPlugins(QStringList{});
        CcsdsGse::start(&plugins, {});
    }
    // Clearing the shared cache lets the next test start with no archive open.
    ~Mission() { GseLib::TelemetryFile::setSharedCache(nullptr); }

    // Valid only after the constructor's start created the shared cache.
    GseLib::TelemetryCache& cache() const { return *GseLib::TelemetryFile::sharedCache(); }
    // Reads an archive of these bytes, as finished, into the shared cache.
    void read(const QByteArray& bytes, FILE* messages)
    {
        // The message stream and open mode are set before setSharedCacheFile, which reads the file
        // with them.
        cache().setMessageStream(messages);
        cache().setOpenAs(GseLib::TelemetryCache::OpenAs::Finished);
        GseLib::TelemetryFile::setSharedCacheFile(dir.write("run/tm.bin", bytes).toStdString());
    }

    TestSupport::TempDir dir;
    PluginManager plugins;

private:
    // Declared after dir because its initializer uses dir.filePath; it sets INIVEK to the folder's
    // vek.ini.
    TestSupport::ScopedEnv ini_;
};

} // namespace CcsdsTest
