// SPDX-License-Identifier: BSD-3-Clause
// XTCE documents: any bytes are read as an XTCE document, and its definitions
// applied to a database. Every database line has the header's cells and no
// tab inside one; notes and refused rows are reported by design.
#include "fuzzquiet.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/xtcedocument.h"

#include <QBuffer>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuiet::silence();

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const GseLib::XtceDefinitions definitions = GseLib::XtceDocument::read(device, QStringLiteral("fuzz.xml"));
    if (!definitions.valid && !definitions.database.isEmpty())
        __builtin_trap();
    const qsizetype columns = definitions.database.isEmpty() ? 0 : definitions.database.first().count(u'\t');
    for (const QString& line : definitions.database) {
        // The header has one cell more: the revision keyword.
        if (line.count(u'\t') != columns - (&line == &definitions.database.first() ? 0 : 1) || line.contains(u'\n'))
            __builtin_trap();
    }
    for (const QString& line : definitions.packetTypes) {
        if (line.count(u',') != 5)
            __builtin_trap();
    }

    GseLib::TelemetryDatabase db;
    try {
        db.xtcePatch(definitions, QStringLiteral("fuzz.xml"), std::string());
    } catch (const std::runtime_error&) {
    }
    if (db.rows().size() > static_cast<size_t>(std::max<qsizetype>(definitions.database.size() - 1, 0)))
        __builtin_trap();
    return 0;
}
