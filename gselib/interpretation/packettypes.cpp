// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/packettypes.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaseparser.h"
#include "gselib/interpretation/datainterpretation.h"
#include "tools/logger/log.h"
#include "tools/util/tools.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace GseLib {

namespace {

constexpr qsizetype MIN_FIELDS = 5;
constexpr qsizetype TIME_FIELD = 5;

// A decimal integer of signed 32 bits, else 0.
int decimalOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// The row a time field names: a decimal id, a full key, or a NAME with an
// empty SUB_SYSTEM. Throws std::out_of_range when the database lacks it.
const TmDatabaseRow& timeRow(const TelemetryDatabase& db, const QString& field)
{
    bool isId = false;
    const int id = field.toInt(&isId, 10);
    if (isId)
        return db.row(static_cast<unsigned int>(id));
    const QByteArray key = field.contains(QLatin1Char(':')) ? field.toLatin1() : ':' + field.toLatin1();
    return db.row(key.constData());
}

} // namespace

TMPacketTypeInfo::TMPacketTypeInfo(const QString& line, const DataInterpretation* hub)
{
    QStringList fields = line.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (fields.size() < MIN_FIELDS)
        return;
    for (QString& field : fields)
        field = field.trimmed();

    valid = true;
    if (!parseInt(fields[0], type))
        type = 0;
    name = fields[1];
    isGse = fields[2].startsWith(QLatin1Char('t'));
    minLength = decimalOrZero(fields[3]);
    maxLength = decimalOrZero(fields[4]);

    if (fields.size() <= TIME_FIELD || !hub)
        return;
    const QString& timeField = fields[TIME_FIELD];
    const TelemetryDatabase* db = hub->db();
    if (timeField.isEmpty() || !db)
        return;
    try {
        const TmDatabaseRow& row = timeRow(*db, timeField);
        timeDataId = static_cast<int>(row.dataId);
        // Database text is Latin-1, as the key above was converted.
        timeMnemonic = QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size()));
    } catch (const std::out_of_range&) {
        // A type whose time item is missing has no time: a mistake a script reads in problems().
        DEFINITION_WARN("packet_type", Error, "Packet " << name << " time mnemonic does not exist: " << timeField);
    }
}

bool PacketTypes::load(const QString& path, const DataInterpretation* hub)
{
    clear();
    source_ = path;
    emptyReported_ = false;
    QFile file(path);
    if (!Tools::openPlainFile(file)) {
        LOG_ERROR("apids", "Failed to open: " << path);
        return false;
    }
    file.setTextModeEnabled(true);
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine().trimmed();
        ++lineNumber;
        if (bytes.isEmpty() || bytes.startsWith('#'))
            continue;
        enter(QString::fromUtf8(bytes), hub, path, lineNumber);
    }
    return true;
}

bool PacketTypes::load(const QList<QString>& lines, const DataInterpretation* hub)
{
    clear();
    source_.clear();
    emptyReported_ = false;
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        enter(line, hub);
    }
    return true;
}

void PacketTypes::enter(const QString& line, const DataInterpretation* hub, const QString& file, int lineNumber)
{
    const QString where = file.isEmpty() ? QString() : QStringLiteral("%1 line %2").arg(file).arg(lineNumber);
    // Said as a refused line of the definitions: kept by the hub when there is one.
    const auto refuse = [&](const QString& text) {
        if (hub)
            hub->sayProblem("apids", {file, lineNumber, DefinitionProblem::Kind::Error, text});
        else
            LOG_WARN("apids", text);
    };
    // Fields are split at commas with empty ones dropped: two commas that
    // stand together before the time field move the next word (a check's,
    // say) into its place, and the row would lose its check without a word.
    if (const int empty = emptyFieldBeforeTime(line); empty > 0) {
        refuse(QStringLiteral("Packet type line refused%1: field %2 is empty (two commas), so the fields after it "
                              "would move one place; a row without a time item writes a blank field (\", ,\"): %3")
                   .arg(where.isEmpty() ? QString() : " (" + where + ")")
                   .arg(empty)
                   .arg(line));
        return;
    }
    // A time item the database lacks is a problem of this line.
    std::optional<DefinitionReading> reading;
    if (TelemetryDatabase* db = hub ? hub->db() : nullptr) {
        reading.emplace(db->problems, file);
        reading->atLine(lineNumber);
    }
    TMPacketTypeInfo info(line, hub);
    reading.reset();
    if (!info.valid) {
        refuse(QStringLiteral("Bad packet type info: ") + line);
        // A tab-separated table, the usual slip, is one field a line: say
        // where, and what counts, on a line of its own.
        refuse(QStringLiteral("%1 holds %2 fields where %3 are needed, separated by commas (a tab is no separator)")
                   .arg(where.isEmpty() ? QStringLiteral("The line") : where)
                   .arg(line.split(QLatin1Char(','), Qt::SkipEmptyParts).size())
                   .arg(MIN_FIELDS));
        return;
    }
    // A type that is no number reads as type 0, as it always has: a mistyped
    // APID would leave no trace but its packets of no listed type.
    const QString typeField = line.section(QLatin1Char(','), 0, 0, QString::SectionSkipEmpty).trimmed();
    if (int parsed = 0; !file.isEmpty() && !parseInt(typeField, parsed))
        refuse(QStringLiteral("Packet type line (%1): the type \"%2\" is no number, so the line defines type 0: %3")
                   .arg(where, typeField, line));
    const int id = info.type;
    // The later line wins whole, as it always has: a row copied without its
    // APID changed would otherwise leave the earlier one's name, lengths and
    // time item gone without a word.
    if (const auto before = constFind(id); !file.isEmpty() && hub && before != cend() && before->line > 0)
        hub->sayProblem("apids", {file, lineNumber, DefinitionProblem::Kind::Note,
                                  QStringLiteral("Packet type line (%1): type %2 is also defined at line %3; this line "
                                                 "replaces it")
                                      .arg(where)
                                      .arg(id)
                                      .arg(before->line)});
    info.line = lineNumber;
    insert(id, std::move(info));
}

int PacketTypes::emptyFieldBeforeTime(const QString& line)
{
    const QStringList raw = line.split(QLatin1Char(','));
    for (qsizetype i = 0; i <= TIME_FIELD && i + 1 < raw.size(); ++i) {
        if (!raw[i].isEmpty())
            continue;
        if (std::any_of(raw.begin() + i + 1, raw.end(), [](const QString& f) { return !f.isEmpty(); }))
            return int(i) + 1;
    }
    return 0;
}

const TMPacketTypeInfo& PacketTypes::info(int type) const
{
    static const TMPacketTypeInfo unknown;
    const auto it = constFind(type);
    return it == cend() ? unknown : *it;
}

int PacketTypes::type(const QString& name) const
{
    for (auto it = cbegin(); it != cend(); ++it)
        if (it.value().name == name)
            return it.key();
    return -1;
}

bool PacketTypes::isValidLength(int type, int length) const
{
    const auto it = constFind(type);
    if (it == cend()) {
        reportIfEmpty();
        return false;
    }
    if (it->minLength < 0)
        return true;
    return length >= it->minLength && length <= it->maxLength;
}

void PacketTypes::reportIfEmpty() const
{
    if (!isEmpty() || emptyReported_)
        return;
    emptyReported_ = true;
    LOG_WARN("apids", "No packet type was loaded from "
                          << (source_.isEmpty() ? QStringLiteral("the packet-type lines") : source_)
                          << ": every packet is refused");
}

QDebug operator<<(QDebug debug, const TMPacketTypeInfo& info)
{
    debug.nospace() << "TMPacketTypeInfo(Type:" << info.type << " name:" << info.name
                    << " isGse:" << (info.isGse ? "true" : "false") << " minLength:" << info.minLength
                    << " maxLength:" << info.maxLength << ")";
    return debug;
}

QDebug operator<<(QDebug debug, const PacketTypes& types)
{
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        debug << it.value() << "\n";
    return debug;
}

} // namespace GseLib
