#include "ccsdslib/ccsdsmissioncache.h"

#include "ccsdslib/ccsdstimeresolver.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"

namespace CcsdsGse {

namespace {

// Version 0 (bits 7-5) and a telemetry packet (bit 4): the bits every
// CCSDS telemetry header holds, whatever its type.
bool fixedBitsHold(const unsigned char* header)
{
    return (header[0] & 0xF0) == 0;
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
        if (!checks_.load(table.source()))
            checks_ = PacketChecks();
    }
    types_.assign(APIDS, Type());
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.key() < 0 || it.key() >= APIDS)
            continue;
        Type& t = types_[size_t(it.key())];
        t.known = true;
        t.anyLength = it->minLength < 0;
        t.min = it->minLength;
        t.max = it->maxLength;
        t.check = checks_.of(it.key());
    }
}

bool CcsdsMissionCache::validHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    const int apid = GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    const int length = dataLengthOf(header);
    if (!parsing()) {
        const GseLib::PacketTypes& table = GseLib::DataInterpretation::current()->packetTypes;
        return table.contains(apid) ? table.isValidLength(apid, length) : apid != 0;
    }
    const Type& t = typeOf(apid);
    if (t.known)
        return t.anyLength || (length >= t.min && length <= t.max);
    return apid != 0;
}

bool CcsdsMissionCache::plausibleHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    const int apid = GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    if (!parsing())
        return GseLib::DataInterpretation::current()->packetTypes.contains(apid);
    return typeOf(apid).known;
}

bool CcsdsMissionCache::packetIntact(const GseLib::TMPacket& packet)
{
    const PacketCheck check = typeOf(packet.apid()).check;
    return check == PacketCheck::None || checkHolds(check, packet.bytes->data(), packet.totalLength());
}

} // namespace CcsdsGse
