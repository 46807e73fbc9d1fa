// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The packet cache of a CCSDS mission defined by its data alone: bare CCSDS
// packets, each optionally after an archive label, read by the base CCSDS
// parse with a header test made from the mission's packet-type table:
// - a type the table lists passes at the lengths its row allows;
// - a type it does not list passes as a packet of an unknown type wherever
//   the header holds the CCSDS fixed bits (version 0, telemetry) and an APID
//   other than 0, its length is at most UNLISTED_MAX_LENGTH (or the longest
//   a listed type allows), and, once a packet of a listed type was taken,
//   its secondary-header flag and sequence flags are that packet's (before
//   that, sequence flags 3: zeros, which most files that are no archive hold
//   in long runs, say a segment, and so do the tables of small integers of
//   an executable, which chain as packets of unlisted types); such a
//   packet is taken only when the bytes confirm it (headersToConfirm), as is
//   one of a listed type open at its end (XtceDocument::OPEN_LENGTH), and,
//   until the file has shown listed types, one whose row allows as many
//   lengths as an unlisted type;
// - a listed type at a length its row refuses is plausible, not passing.
// The parse's own rule (docs/ccsds-parse.md) decides whether a candidate's
// length fits, and resynchronises after damage as on the other roads.
// A packet whose type names a trailing check (PacketChecks) that does not
// hold is not handed out: the cache reports its bytes as damage of kind
// CheckFailed. Times come from CcsdsTimeResolver.
#include "ccsdslib/packetcheck.h"
#include "gselib/database/xtcedocument.h"
#include "gselib/packets/packettypelimits.h"
#include "gselib/packets/telemetrycache.h"

#include <cstdint>
#include <vector>

namespace GseLib {
class TelemetryDatabase;
}

namespace CcsdsGse {

class CcsdsMissionCache : public GseLib::TelemetryCache
{
    Q_OBJECT

public:
    static constexpr int APIDS = 2048;
    // The longest data length (bytes after the primary header) of a packet of
    // a type the table does not list, unless a listed type allows a longer one.
    static constexpr int UNLISTED_MAX_LENGTH = 4096;

    // Makes its own CcsdsTimeResolver and parses CCSDS; opens no file.
    CcsdsMissionCache();
    ~CcsdsMissionCache() override;

    // The checks of the hub's packet-type table are read from its source
    // file at the first parse after the hub changed; a caller that built its
    // table in code hands them over here instead (kept until the next call).
    void setPacketChecks(const PacketChecks& checks);

    // The check the packet's type names, as it stands at the packet's end;
    // 0 when its type names none.
    uint32_t packetChecksum(const GseLib::TMPacket& packet) const override;
    // The whole seconds of the time item the packet's type names
    // (CcsdsTimeResolver::clockOf); 0 when it has none.
    uint32_t packetClock(const GseLib::TMPacket& packet) const override;
    // Says, once per type open at its end (XtceDocument::OPEN_LENGTH), how
    // many packets of the last read were longer than its rows read (at least
    // its minimum length), and as an error when every packet of such a type
    // is longer, or every one was refused as shorter: a likely wrong size.
    void reportLonger() const;
    // Of the last read, per APID: headers of a listed type refused for their
    // length (PacketTypeLimits::countRefused), and packets of an open type
    // longer than its rows read.
    uint64_t refusedForLength(int apid) const { return limits_.refusedOf(apid); }
    uint64_t longerThanPlaced(int apid) const { return apid >= 0 && apid < APIDS ? longer_[size_t(apid)] : 0; }

protected:
    bool validHeader(const unsigned char* header) override;
    bool plausibleHeader(const unsigned char* header) override;
    int headersToConfirm(const unsigned char* header) override;
    bool headerTestFollowsPackets() const override { return true; } // unlisted types take the listed packets' flags
    bool headerTestReadsTypeAndLength() const override { return true; }
    void headerRefused(const unsigned char* header) override;
    void ccsdsParseEnded() override;
    bool packetIntact(const GseLib::TMPacket& packet) override;
    BytesCheck intactBytes(const unsigned char* bytes, size_t n) override;
    // intactBytes of a packet not only counted (onlyCounted_).
    BytesCheck intactOther(const unsigned char* bytes, size_t total, size_t apid);
    // What intactBytes counts of an only counted packet (onlyCounted_).
    BytesCheck countListed(const unsigned char* bytes, size_t apid);
    // What the cache counts of the packets (listed bits, sequence counts and
    // gaps, refused headers, longer packets) as those before a withdrawal left
    // it: a followed read ends with what one read of the finished file gives.
    std::any hookState() const override;
    void withdrawFromHook(size_t first, const std::any& kept) override;

private:
    using Listing = GseLib::PacketTypeLimits::Listing;
    // The table read once per parse: the header test runs on every candidate.
    Listing limits(const unsigned char* header)
    {
        if (typesParse_ != parseCount() || !limits_.isRead())
            readTypes();
        return limits_.listing(header);
    }
    void readTypes();
    void placeRows(const GseLib::TelemetryDatabase& db);
    static constexpr int SEQUENCE_COUNTS = 16384;
    static_assert((SEQUENCE_COUNTS & (SEQUENCE_COUNTS - 1)) == 0);
    // A listed packet's sequence count, about to be held: a gap is kept.
    // Inline: asked of every listed packet.
    inline __attribute__((always_inline)) void noteSequence(int apid, int count)
    {
        if (lastSequence_.size() != size_t(APIDS))
            lastSequence_.assign(APIDS, -1);
        int& last = lastSequence_[size_t(apid)];
        if (last >= 0 && count != ((last + 1) & (SEQUENCE_COUNTS - 1)))
            noteGap(apid, (last + 1) & (SEQUENCE_COUNTS - 1), count);
        last = count;
    }
    void noteGap(int apid, int expected, int count);
    // The header test of unlisted types follows these bits.
    void setListedBits(int bits)
    {
        if (bits != listedBits_) {
            listedBits_ = bits;
            headerTestMoved();
        }
    }

    GseLib::PacketTypeLimits limits_;
    // The problems this read keeps in the definitions' list (ccsdsParseEnded).
    std::vector<GseLib::DefinitionProblem> keptProblems_;
    // Per APID the sequence count of its last listed packet taken; -1 before it.
    std::vector<int> lastSequence_;
    std::vector<PacketCheck> checksByApid_;
    // Per APID: whether its listed row is open at its end (confirmed as
    // unlisted), or allows at least UNLISTED_MAX_LENGTH lengths (confirmed
    // until the file has shown listed types).
    std::vector<bool> lengthVaries_ = std::vector<bool>(APIDS, false);
    // Per APID: a listed type whose packets intactBytes only counts (no
    // check, a row of fixed lengths, not open, no container left out).
    std::vector<uint8_t> onlyCounted_ = std::vector<uint8_t>(APIDS, 0);
    uint64_t typesParse_ = 0;
    // The longest data length of a type the table does not list.
    int unlistedMax_ = 0;
    // The fixed bits (byte 0's version, type and secondary-header flag, byte
    // 2's sequence flags) of the last packet of a listed type taken, which
    // a packet of an unlisted type must share; -1 before the first.
    int listedBits_ = -1;
    PacketChecks checks_;
    // Per APID of an open type: the bytes its rows read, primary header
    // included (0 of the others), and the packets longer than that.
    std::vector<uint64_t> placed_;
    std::vector<uint64_t> longer_ = std::vector<uint64_t>(APIDS, 0);
    // What the file has shown of the unlisted types: per APID its packets
    // taken (up to SHOWN), and the lengths taken (APID << 16 | data length,
    // sorted). A type shown SHOWN times, at that length, needs no follower.
    struct Shown
    {
        std::vector<uint8_t> taken = std::vector<uint8_t>(APIDS, 0);
        std::vector<uint32_t> lengths;
        // Packets of listed types taken, up to SHOWN.
        uint8_t listed = 0;
        void note(int apid, int length);
        bool confirms(int apid, int length) const;
    } shown_;
    static constexpr uint8_t SHOWN = 3;
    // Per APID of an open type: its packets taken, and the shortest and
    // longest of those longer than placed, to tell a wrong size from trailing bytes.
    std::vector<uint64_t> ofOpenType_ = std::vector<uint64_t>(APIDS, 0);
    std::vector<std::pair<uint32_t, uint32_t>> longerSpan_ = std::vector<std::pair<uint32_t, uint32_t>>(APIDS);
    // The XTCE containers not read, what tells their packets, and per
    // container the packets of the last read that are its own (never counted
    // as longer packets of another); per APID whether one has it.
    std::vector<GseLib::XtceLeftOut> leftOut_;
    std::vector<uint64_t> leftOutPackets_;
    std::vector<bool> apidLeftOut_ = std::vector<bool>(APIDS, false);
    // The container not read whose packet this is; -1 for none.
    long leftOutOf(const unsigned char* bytes, uint64_t length) const;
    bool checksGiven_ = false;
    // The hub whose table the checks were read for.
    uint64_t checksGeneration_ = 0;
    bool checksRead_ = false;
};

// The same over records that keep a prefix of fixed length (a record header
// of the recorder's) before each packet: the parse steps over it before each
// primary header, and it stays part of the packet's record (its first byte
// is the record's). Made only for such archives: the hook costs the others
// their bulk road.
class CcsdsPrefixedCache : public CcsdsMissionCache
{
    Q_OBJECT
public:
    // The longest prefix taken: a record header, not a file header.
    static constexpr size_t MAX_PREFIX = 65536;
    explicit CcsdsPrefixedCache(size_t prefix) : prefix_(prefix) {}

protected:
    // Always the prefix: past the end of the file, the parse waits for it.
    size_t skipBeforeCcsds(const unsigned char*, size_t) override { return prefix_; }

private:
    size_t prefix_;
};

} // namespace CcsdsGse
