// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdsmissioncache.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/xtcedocument.h"
#include "ccsdslib/ccsdsdecodetypes.h"

#include "ccsdslib/ccsdstimeresolver.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"
#include "tools/logger/log.h"

#include <algorithm>

namespace CcsdsGse {

namespace {

// Version 0 (bits 7-5) and a telemetry packet (bit 4): the bits every
// CCSDS telemetry header holds, whatever its type.
bool fixedBitsHold(const unsigned char* header)
{
    return (header[0] & 0xF0) == 0;
}

// What a packet of an unlisted type must share with the listed ones.
int sharedBits(const unsigned char* header)
{
    return (header[0] & 0xF8) << 8 | (header[2] & 0xC0);
}

// The length a packet-type row bounds: the bytes after the primary header,
// kept to 16 bits as the other roads keep it.
int dataLengthOf(const unsigned char* header)
{
    return ((header[4] << 8) + header[5] + 1) & 0xFFFF;
}

} // namespace

CcsdsMissionCache::CcsdsMissionCache() : TelemetryCache(new CcsdsTimeResolver)
{
    setPacketFormat(CCSDS);
}

CcsdsMissionCache::~CcsdsMissionCache() = default;

void CcsdsMissionCache::setPacketChecks(const PacketChecks& checks)
{
    checks_ = checks;
    checksGiven_ = true;
    types_.clear();
}

void CcsdsMissionCache::readTypes()
{
    typesParse_ = parseCount();
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const GseLib::PacketTypes& table = hub->packetTypes;
    if (!checksGiven_ && (!checksRead_ || checksGeneration_ != GseLib::DataInterpretation::generation())) {
        checksRead_ = true;
        checksGeneration_ = GseLib::DataInterpretation::generation();
        // A dictionary's types are its lines, not its file's.
        const QString& source = table.source();
        if (source.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || source.endsWith(QLatin1String(".json")))
            checks_.loadLines(hub->db()->packetTypeLines());
        else if (!checks_.load(source))
            checks_ = PacketChecks();
    }
    if (packets.empty()) {
        listedBits_ = -1; // a new file, or the same read anew
        longer_.assign(APIDS, 0);
    }
    types_.assign(APIDS, Type());
    unlistedMax_ = UNLISTED_MAX_LENGTH;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const bool open = it->maxLength == GseLib::XtceDocument::OPEN_LENGTH && it->minLength >= 0;
        // A type open at its end does not open every unlisted one as well.
        unlistedMax_ = std::max(unlistedMax_, it->minLength < 0 ? 65536 : open ? it->minLength : it->maxLength);
        if (it.key() < 0 || it.key() >= APIDS)
            continue;
        Type& t = types_[size_t(it.key())];
        t.known = true;
        t.anyLength = it->minLength < 0;
        t.min = it->minLength;
        t.max = it->maxLength;
        t.check = checks_.of(it.key());
        t.open = open;
        t.placed = open ? it->minLength + 6 : 0;
    }
    placeRows(*hub->db());
}

namespace {

// The byte after the last one a row reads, by its decode type's layout.
uint64_t rowEnd(const GseLib::TmDatabaseRow& row)
{
    uint64_t end = 0;
    for (const uint32_t offset : row.offsets) {
        switch (row.decodeType) {
        case CcsdsGse::DecodeType::BitsUnsignedDecoder: // fields placed by bit
        case CcsdsGse::DecodeType::BitsTwosCompDecoder:
        case CcsdsGse::DecodeType::BitsFloatDecoder:
            end = std::max<uint64_t>(end, (uint64_t(offset) + row.decodeIds[1] + 7) / 8);
            break;
        case CcsdsGse::DecodeType::CucTimeDecoder: // coarse and fine octets
            end = std::max<uint64_t>(end, uint64_t(offset) + row.decodeIds[1] + row.decodeIds[2]);
            break;
        default:
            end = std::max<uint64_t>(end, uint64_t(offset) + row.byteOrder.size());
        }
    }
    return end;
}

} // namespace

void CcsdsMissionCache::placeRows(const GseLib::TelemetryDatabase& db)
{
    // Where containers of different lengths share a type, a packet is longer
    // than placed only past the farthest byte any of its rows reads.
    for (const auto& [id, row] : db.rows()) {
        if (row.packetType < uint32_t(APIDS) && types_[row.packetType].open)
            types_[row.packetType].placed =
                std::max<uint64_t>(types_[row.packetType].placed, std::min<uint64_t>(rowEnd(row), UINT32_MAX));
    }
}

void CcsdsMissionCache::reportLonger() const
{
    const GseLib::PacketTypes& table = GseLib::DataInterpretation::current()->packetTypes;
    for (size_t apid = 0; apid < longer_.size(); ++apid) {
        if (longer_[apid] == 0 || apid >= types_.size())
            continue;
        const GseLib::TMPacketTypeInfo& info = table.info(int(apid));
        LOG_WARN("packet_type", longer_[apid] << " packets of type " << apid << " (" << info.name
                                              << ") were longer than the " << types_[apid].placed - 6
                                              << " bytes after the primary header that its definitions place; "
                                                 "their bytes past these are not read");
    }
}

uint32_t CcsdsMissionCache::packetChecksum(const GseLib::TMPacket& packet) const
{
    // The checks read for the last parse, which took the packet.
    if (!packet.bytes)
        return 0;
    return storedCheck(checks_.of(packet.apid()), packet.bytes->data(),
                       std::min(size_t(packet.totalLength()), packet.bytes->size()));
}

uint32_t CcsdsMissionCache::packetClock(const GseLib::TMPacket& packet) const
{
    return CcsdsTimeResolver::clockOf(&packet);
}

bool CcsdsMissionCache::validHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    const int apid = GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    const int length = dataLengthOf(header);
    if (!parsing())
        readTypes(); // asked between parses: the table as it is now
    const Type& t = typeOf(apid);
    if (t.known)
        return t.anyLength || (length >= t.min && length <= t.max);
    return apid != 0 && length <= unlistedMax_ && (listedBits_ < 0 || sharedBits(header) == listedBits_);
}

bool CcsdsMissionCache::plausibleHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    const int apid = GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    if (!parsing())
        readTypes();
    return typeOf(apid).known;
}

bool CcsdsMissionCache::packetIntact(const GseLib::TMPacket& packet)
{
    const Type& t = typeOf(packet.apid());
    const unsigned char* bytes = packet.bytes->data();
    if (t.check != PacketCheck::None && !checkHolds(t.check, bytes, packet.totalLength()))
        return false;
    if (t.known)
        listedBits_ = sharedBits(bytes);
    if (t.open && packet.totalLength() > t.placed)
        ++longer_[size_t(packet.apid())];
    return true;
}

std::any CcsdsMissionCache::hookState() const
{
    return listedBits_;
}

void CcsdsMissionCache::withdrawFromHook(size_t, const std::any& kept)
{
    if (const int* bits = std::any_cast<int>(&kept))
        listedBits_ = *bits;
}

} // namespace CcsdsGse
