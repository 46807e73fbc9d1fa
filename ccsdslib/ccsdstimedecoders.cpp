// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdstimedecoders.h"

#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/timedecoders.h"
#include "tools/util/bytes.h"

#include <optional>

namespace CcsdsGse {

namespace {

using GenericDecoding::TimeReading;

// DECODE_IDk (0-based k); a row built in code may hold fewer than four.
unsigned long long idAt(const GseLib::TmDatabaseRow& row, std::size_t k)
{
    return k < row.decodeIds.size() ? row.decodeIds[k] : 0;
}

unsigned long bigEndian(const std::uint8_t* p, unsigned long long n)
{
    return Bytes::decodeSimple(p, 0, unsigned(n), ~0UL, 0);
}

// The field's width under the row's layout; none for a layout the code lacks.
std::optional<std::uint64_t> cucWidth(const GseLib::TmDatabaseRow& row)
{
    const unsigned long long coarse = idAt(row, 1), fine = idAt(row, 2);
    if (coarse < 1 || coarse > 4 || fine > 3)
        return std::nullopt;
    return coarse + fine;
}

std::optional<std::uint64_t> cdsWidth(const GseLib::TmDatabaseRow& row)
{
    const unsigned long long days = idAt(row, 1), sub = idAt(row, 2);
    if ((days != 2 && days != 3) || (sub != 0 && sub != 2))
        return std::nullopt;
    return days + 4 + sub;
}

TimeReading readCuc(const std::uint8_t* p, const GseLib::TmDatabaseRow& row)
{
    const unsigned long long coarse = idAt(row, 1), fine = idAt(row, 2);
    TimeReading r;
    r.seconds = static_cast<long long>(bigEndian(p, coarse));
    r.subTicks = static_cast<long long>(bigEndian(p + coarse, fine));
    r.ticksPerSecond = fine == 0 ? 0 : 1LL << (8 * fine);
    r.count = double(r.seconds) + (fine == 0 ? 0.0 : double(r.subTicks) / double(r.ticksPerSecond));
    return r;
}

TimeReading readCds(const std::uint8_t* p, const GseLib::TmDatabaseRow& row)
{
    const unsigned long long dayOctets = idAt(row, 1), sub = idAt(row, 2);
    const long long days = static_cast<long long>(bigEndian(p, dayOctets));
    const long long ms = static_cast<long long>(bigEndian(p + dayOctets, 4));
    const long long us = static_cast<long long>(bigEndian(p + dayOctets + 4, sub));
    TimeReading r;
    r.seconds = days * 86400 + ms / 1000;
    r.subTicks = (ms % 1000) * 1000 + us;
    r.ticksPerSecond = 1000000;
    r.count = double(r.seconds) + double(r.subTicks) / 1e6;
    return r;
}

} // namespace

QString CucTimeDecoder::name() const
{
    return QStringLiteral("CUC");
}

bool CucTimeDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                            const GseLib::CurrentValueTable*) const
{
    const auto width = cucWidth(row);
    return width && GenericDecoding::decodeTimeField(*this, row, packet, *width, readCuc, items);
}

std::uint64_t CucTimeDecoder::fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const
{
    const auto width = cucWidth(row);
    return width ? offset + *width : 0;
}

bool CucTimeDecoder::readsBytesAlone(const GseLib::TmDatabaseRow& row) const
{
    return cucWidth(row).has_value();
}

bool CucTimeDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                double& value) const
{
    const auto width = cucWidth(row);
    return width && GenericDecoding::timeFieldValue(row, data, length, *width, readCuc, value);
}

bool CdsTimeDecoder::readsBytesAlone(const GseLib::TmDatabaseRow& row) const
{
    return cdsWidth(row).has_value();
}

bool CdsTimeDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                double& value) const
{
    const auto width = cdsWidth(row);
    return width && GenericDecoding::timeFieldValue(row, data, length, *width, readCds, value);
}

std::uint64_t CdsTimeDecoder::fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const
{
    const auto width = cdsWidth(row);
    return width ? offset + *width : 0;
}

QString CdsTimeDecoder::name() const
{
    return QStringLiteral("CDS");
}

bool CdsTimeDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                            const GseLib::CurrentValueTable*) const
{
    const auto width = cdsWidth(row);
    return width && GenericDecoding::decodeTimeField(*this, row, packet, *width, readCds, items);
}

} // namespace CcsdsGse
