// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/dactable.h"

#include "gselib/database/definitionproblem.h"
#include "tools/logger/log.h"
#include "tools/util/tools.h"

#include <QFile>
#include <cmath>
#include <stdexcept>

namespace GseLib {

// rowsByName_ is searched under this name for an id that namesById_ lacks.
const QByteArray DacTable::unknown("Unknown");

namespace {

int toDecimalInt(const QByteArray& field)
{
    bool ok = false;
    // Trimming lets padded or '\r'-ended fields read. For example, " 12\r" gives 12, while "0x1"
    // gives 0.
    const int v = field.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

double toDouble(const QByteArray& field)
{
    bool ok = false;
    const double v = field.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace

DacTableRow::DacTableRow(const QByteArray& line)
{
    const QList<QByteArray> fields = line.split('\t');
    // Every piece counts, so an empty line still splits into one empty field; read() reports that
    // case as 0 fields.
    fieldCount_ = static_cast<int>(fields.size());
    auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QByteArray(); };

    id = toDecimalInt(field(0));
    number = toDecimalInt(field(1));
    name = field(2);
    bits = toDecimalInt(field(3));
    bool ok = false;
    // Base 0 takes "0xFF" as hex, "017" as octal and "255" as decimal. A value above 65535 fails
    // and gives 0.
    const ushort m = field(4).trimmed().toUShort(&ok, 0);
    mask = ok ? m : 0;
    isSigned = toDecimalInt(field(5)) != 0;
    a = toDouble(field(6));
    b = toDouble(field(7));
}

bool DacTableRow::valid(double value) const
{
    if (std::isnan(value) || !hasValidBits())
        return false;

    double low = 0.0;
    double high = 0.0;
    if (isSigned) {
        // The sign bit of the mask decides whether negative counts exist, and the mask bits below
        // it set the high end. For example, bits 12 and mask 0x0FFF give low -2048 and high 2047.
        const int signBit = bits - 1; // 0..63
        const quint64 magnitudeMask = (quint64(1) << signBit) - 1;
        low = ((quint64(mask) >> signBit) & 1u) ? -std::ldexp(1.0, signBit) : 0.0;
        high = static_cast<double>(quint64(mask) & magnitudeMask);
    } else {
        // ldexp avoids shifting by 64. For example, bits 12 gives high 4095.
        high = std::ldexp(1.0, bits) - 1.0;
    }

    double from = 0.0;
    double to = 0.0;
    // The count range is inverted through counts = a + b x value, with the ends exchanged for a
    // negative b. For example, a=100, b=2 and 8 unsigned bits give -50..77.5. With b 0 both ends
    // stay 0, so only 0 passes.
    if (b > 0) {
        from = (low - a) / b;
        to = (high - a) / b;
    } else if (b < 0) {
        from = (high - a) / b;
        to = (low - a) / b;
    }
    return value >= from && value <= to;
}

bool DacTableRow::valid(const QString& text) const
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && valid(v);
}

double DacTableRow::toValue(long long count) const
{
    // This avoids dividing by a zero slope.
    if (b == 0.0)
        return 0.0;
    long long c = count;
    if (isSigned) {
        // The mask is 16 bits, so only the low 16 bits of the count can survive.
        const quint64 masked = static_cast<quint64>(count) & mask;
        c = static_cast<long long>(masked);
        // A width outside 1..64 has no sign bit to extend from.
        if (hasValidBits() && bits < 64 && ((masked >> (bits - 1)) & 1u))
            c = static_cast<long long>(masked | (~quint64(0) << bits));
    }
    return (static_cast<double>(c) - a) / b;
}

void DacTable::addRow(const DacTableRow& row)
{
    // An id reused under a new name leaves the old row filed under its old name. A name reused
    // under a new id leaves the old id still mapped to that name.
    rowsByName_[row.name] = row;
    namesById_[row.id] = row.name;
}

const DacTableRow& DacTable::row(const char* name) const
{
    return rowByName(QByteArray(name));
}

const DacTableRow& DacTable::row(int id) const
{
    const auto it = namesById_.find(id);
    // By the whole name: a name read from a file may hold a NUL byte.
    return rowByName(it == namesById_.end() ? unknown : it->second);
}

const QByteArray* DacTable::nameOf(int id) const
{
    const auto it = namesById_.find(id);
    return it == namesById_.end() ? nullptr : &it->second;
}

const DacTableRow& DacTable::rowByName(const QByteArray& name) const
{
    const auto it = rowsByName_.find(name);
    if (it == rowsByName_.end())
        throw std::out_of_range(name.toStdString());
    return it->second;
}

void DacTable::clear()
{
    rowsByName_.clear();
    namesById_.clear();
    // filePath is cleared with the rows, so a cleared table names no file.
    filePath.clear();
}

void DacTable::initialize(const QString& path)
{
    QFile file(path);
    // When openPlainFile fails, nothing is read and the table is left as it was.
    if (!Tools::openPlainFile(file))
        return;
    read(file, path);
}

void DacTable::read(QIODevice& device, const QString& source)
{
    int lineNumber = 0;
    while (!device.atEnd()) {
        QByteArray line = device.readLine();
        // The counter rises before the '#' test, so reported numbers stay those of the file,
        // comment lines included.
        ++lineNumber;
        if (line.startsWith('#'))
            continue;
        // Both LF and CRLF endings are stripped, so the name field and the field count do not
        // carry them.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const DacTableRow row(line);
        // More than FIELD_COUNT fields are accepted, and the extra ones are ignored.
        if (row.fieldCount() < DacTableRow::FIELD_COUNT) {
            // A short line would give a row of zeros that could replace a good one.
            if (DefinitionReading* reading = DefinitionReading::current())
                reading->atLine(lineNumber);
            DEFINITION_WARN("tmdb", Error,
                            "Skipping DAC table line " << lineNumber << " of " << source
                                                       << ": expected 8 fields, found "
                                                       << (line.isEmpty() ? 0 : row.fieldCount()));
            continue;
        }
        addRow(row);
    }
}

void DacTable::dump(QTextStream& out) const
{
    for (const auto& [name, r] : rowsByName_) {
        // Seven fields are written, without number and with mask in decimal. As a result, read()
        // skips this output as a short line.
        out << r.id << '\t' << QString::fromUtf8(r.name) << '\t' << r.bits << '\t' << r.mask << '\t'
            << (r.isSigned ? 1 : 0) << '\t' << r.a << '\t' << r.b << '\n';
    }
}

QStringList DacTable::getNames() const
{
    QStringList names;
    // Only ids 0 .. rowCount-1 are tried, so others are left out. For example, with ids 1 and 5,
    // rowCount is 2 and only id 1 is listed.
    const int n = rowCount();
    for (int k = 0; k < n; ++k) {
        const auto it = namesById_.find(k);
        if (it == namesById_.end())
            continue;
        const QByteArray& name = it->second;
        // A name is shown only up to its first NUL byte.
        const qsizetype nul = name.indexOf('\0');
        names << QString::fromUtf8(nul < 0 ? name : name.left(nul));
    }
    return names;
}

QList<int> DacTable::allDacIds() const
{
    QList<int> ids;
    ids.reserve(static_cast<qsizetype>(namesById_.size()));
    // The ids come out in ascending order, as the map holds them.
    for (const auto& entry : namesById_)
        ids << entry.first;
    return ids;
}

} // namespace GseLib
