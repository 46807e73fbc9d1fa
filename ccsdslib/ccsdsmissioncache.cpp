// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdsmissioncache.h"

#include "ccsdslib/ccsdstimeresolver.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"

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
    typesParse_ = ~uint64_t(0); // read anew at the next test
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
    if (packets.empty()) {
        listedBits_ = -1; // a new file, or the same read anew
        limits_.clearRefused();
        lastSequence_.assign(APIDS, -1);
        sequenceGaps_.clear();
    }
    limits_.read(table);
    unlistedMax_ = std::max(UNLISTED_MAX_LENGTH, limits_.longestListed());
    checksByApid_.assign(APIDS, PacketCheck::None);
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.key() >= 0 && it.key() < APIDS)
            checksByApid_[size_t(it.key())] = checks_.of(it.key());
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
    if (!parsing())
        readTypes(); // asked between parses: the table as it is now
    switch (limits(header)) {
    case Listing::Fits:
        return true;
    case Listing::Refused:
        return false;
    case Listing::Unlisted:
        break;
    }
    return GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]) != 0 &&
           GseLib::PacketTypeLimits::dataLengthOf(header) <= unlistedMax_ &&
           (listedBits_ < 0 || sharedBits(header) == listedBits_);
}

bool CcsdsMissionCache::plausibleHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    if (!parsing())
        readTypes();
    return limits(header) != Listing::Unlisted;
}

bool CcsdsMissionCache::packetIntact(const GseLib::TMPacket& packet)
{
    const unsigned char* bytes = packet.bytes->data();
    const Listing listing = limits(bytes); // the table read for this parse
    const PacketCheck check = checksByApid_[size_t(packet.apid())];
    if (check != PacketCheck::None && !checkHolds(check, bytes, packet.totalLength()))
        return false;
    if (listing != Listing::Unlisted) {
        listedBits_ = sharedBits(bytes);
        noteSequence(packet.apid(), (bytes[2] & 0x3F) << 8 | bytes[3]);
    }
    return true;
}

void CcsdsMissionCache::noteSequence(int apid, int count)
{
    if (lastSequence_.size() != size_t(APIDS))
        lastSequence_.assign(APIDS, -1);
    int& last = lastSequence_[size_t(apid)];
    const int expected = (last + 1) % SEQUENCE_COUNTS;
    if (last >= 0 && count != expected)
        sequenceGaps_.push_back({apid, expected, count, packets.size()}); // the index it is held at
    last = count;
}

void CcsdsMissionCache::headerRefused(const unsigned char* header)
{
    if (fixedBitsHold(header))
        limits_.countRefused(header);
}

void CcsdsMissionCache::ccsdsParseEnded()
{
    // Nothing read yet (an empty file) tells nothing of the table.
    const bool anyListed = listedBits_ >= 0 || (packets.empty() && damage().empty());
    const std::string source = GseLib::DataInterpretation::current()->packetTypes.source().toStdString();
    for (const std::string& line : limits_.refusalLines(anyListed, source.empty() ? "the packet-type lines" : source))
        message("%s", line.c_str());
}

} // namespace CcsdsGse
