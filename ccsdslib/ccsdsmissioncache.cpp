// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdsmissioncache.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/xtcedocument.h"

#include "ccsdslib/bitsdecoders.h"
#include "ccsdslib/ccsdstimedecoders.h"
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

// Sequence flags 3: a packet that is not a segment of a longer one.
bool unsegmented(const unsigned char* header)
{
    return (header[2] & 0xC0) == 0xC0;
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
        // A dictionary's types are its lines, not its file's.
        const QString& source = table.source();
        if (GseLib::XtceDocument::isDocument(source) || source.endsWith(QLatin1String(".json")))
            checks_.loadLines(hub->db()->packetTypeLines(), &hub->db()->problems);
        else if (!checks_.load(source, &hub->db()->problems))
            checks_ = PacketChecks();
    }
    headerTestMoved(); // the table, read anew
    if (count() == 0) {
        listedBits_ = -1; // a new file, or the same read anew
        longer_.assign(APIDS, 0);
        shown_ = Shown();
        ofOpenType_.assign(APIDS, 0);
        longerSpan_.assign(APIDS, {UINT32_MAX, 0});
        leftOutPackets_.assign(hub->db()->leftOutContainers().size(), 0);
        // A file that gave no packet yet, waiting at its start or after
        // damage, is still the same read: its lines are said once, not once
        // a grow. A new file starts from the state its open kept (withdrawFromHook).
        if (damage().empty())
            limits_.recountRefused();
        lastSequence_.assign(APIDS, -1);
        sequenceGaps_.clear();
    }
    limits_.read(table);
    unlistedMax_ = std::max(UNLISTED_MAX_LENGTH, limits_.longestListed());
    checksByApid_.assign(APIDS, PacketCheck::None);
    placed_.assign(APIDS, 0);
    lengthVaries_.assign(APIDS, false);
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.key() < 0 || it.key() >= APIDS)
            continue;
        checksByApid_[size_t(it.key())] = checks_.of(it.key());
        lengthVaries_[size_t(it.key())] =
            limits_.isOpen(it.key()) || limits_.lengthsAllowed(it.key()) >= UNLISTED_MAX_LENGTH;
        if (limits_.isOpen(it.key()))
            placed_[size_t(it.key())] = uint64_t(it->minLength) + 6;
    }
    placeRows(*hub->db());
    for (int apid = 0; apid < APIDS; ++apid)
        onlyCounted_[size_t(apid)] = limits_.isListed(apid) && checksByApid_[size_t(apid)] == PacketCheck::None &&
                                     !lengthVaries_[size_t(apid)] && !apidLeftOut_[size_t(apid)] &&
                                     placed_[size_t(apid)] == 0;
}

namespace {

// The byte after the last one a row reads, as its decoder places it.
uint64_t rowEnd(const GseLib::TmDatabaseRow& row, const std::vector<std::shared_ptr<GseLib::Decoder>>& decoders)
{
    const GseLib::Decoder* decoder = row.decodeType < decoders.size() ? decoders[row.decodeType].get() : nullptr;
    uint64_t end = 0;
    for (const uint32_t offset : row.offsets)
        end =
            std::max<uint64_t>(end, decoder ? decoder->fieldEnd(row, offset) : uint64_t(offset) + row.byteOrder.size());
    return end;
}

} // namespace

void CcsdsMissionCache::placeRows(const GseLib::TelemetryDatabase& db)
{
    leftOut_ = db.leftOutContainers();
    leftOutPackets_.resize(leftOut_.size(), 0);
    apidLeftOut_.assign(APIDS, false);
    for (const GseLib::XtceLeftOut& left : leftOut_)
        if (left.apid >= 0 && left.apid < APIDS)
            apidLeftOut_[size_t(left.apid)] = true;
    const auto& decoders = GseLib::DataInterpretation::current()->decoderTable();
    // Where containers of different lengths share a type, a packet is longer
    // than placed only past the farthest byte any of its rows reads.
    for (const auto& [id, row] : db.rows()) {
        if (row.packetType < uint32_t(APIDS) && placed_[row.packetType] > 0)
            placed_[row.packetType] =
                std::max<uint64_t>(placed_[row.packetType], std::min<uint64_t>(rowEnd(row, decoders), UINT32_MAX));
    }
}

long CcsdsMissionCache::leftOutOf(const unsigned char* bytes, uint64_t length) const
{
    const int apid = (bytes[0] & 0x07) << 8 | bytes[1];
    for (size_t k = 0; k < leftOut_.size(); ++k) {
        if (leftOut_[k].apid != apid)
            continue;
        bool holds = true;
        for (const GseLib::XtceLeftOut::Condition& c : leftOut_[k].conditions) {
            const std::optional<uint64_t> raw = readBits(bytes, length, uint64_t(c.bit), uint64_t(c.bits), false);
            if (!raw) {
                holds = false;
                break;
            }
            uint64_t v = *raw;
            if (c.twosComplement && c.bits < 64 && ((v >> (c.bits - 1)) & 1u))
                v |= ~uint64_t(0) << c.bits;
            // An unsigned value past the signed range is above every bound but LLONG_MAX.
            if (!c.twosComplement && v > uint64_t(LLONG_MAX))
                holds = holds && c.high == LLONG_MAX;
            else
                holds = holds && static_cast<long long>(v) >= c.low && static_cast<long long>(v) <= c.high;
        }
        if (holds)
            return long(k);
    }
    return -1;
}

namespace {

// Every packet of an open type longer (or shorter) than its definitions
// place: the layout does not fit the bytes, likelier than trailing bytes alone.
void sayWrongSize(int apid, const char* than, uint32_t shortest, uint32_t longest, uint64_t placed)
{
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const GseLib::PacketTypes& table = hub->packetTypes;
    hub->sayProblem("packet_type",
                    {table.source(), table.info(apid).line, GseLib::DefinitionProblem::Kind::Error,
                     QStringLiteral("Every packet of type %1 (%2) is %3 than its definitions place: %4 bytes after "
                                    "the primary header where they place %5; a size in its definitions is likely "
                                    "wrong")
                         .arg(apid)
                         .arg(table.info(apid).name)
                         .arg(QLatin1String(than))
                         .arg(shortest == longest ? QString::number(shortest)
                                                  : QStringLiteral("%1-%2").arg(shortest).arg(longest))
                         .arg(placed)});
}

} // namespace

void CcsdsMissionCache::reportLonger() const
{
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const GseLib::PacketTypes& table = hub->packetTypes;
    for (size_t k = 0; k < leftOutPackets_.size() && k < leftOut_.size(); ++k)
        if (leftOutPackets_[k] > 0)
            hub->sayProblem("packet_type",
                            {table.source(), 0, GseLib::DefinitionProblem::Kind::Note,
                             QStringLiteral("Container %1 is not read: %2 packets of APID %3 that it would have read "
                                            "have none of its values")
                                 .arg(leftOut_[k].name)
                                 .arg(leftOutPackets_[k])
                                 .arg(leftOut_[k].apid)});
    // An open type's refused headers are all shorter than what it places:
    // none taken, more than one refused, the layout does not fit the bytes.
    for (const GseLib::PacketTypeLimits::Refusals& r : limits_.refusals()) {
        const size_t apid = size_t(r.apid);
        if (apid >= placed_.size() || placed_[apid] == 0 || r.count < 2 || ofOpenType_[apid] > 0 || r.lengths.empty())
            continue;
        const auto [shortest, longest] = std::minmax_element(r.lengths.begin(), r.lengths.end());
        sayWrongSize(int(apid), "shorter", uint32_t(*shortest), uint32_t(*longest), placed_[apid] - 6);
    }
    for (size_t apid = 0; apid < longer_.size(); ++apid) {
        if (longer_[apid] == 0 || apid >= placed_.size())
            continue;
        const GseLib::TMPacketTypeInfo& info = table.info(int(apid));
        hub->sayProblem("packet_type",
                        {table.source(), info.line, GseLib::DefinitionProblem::Kind::Note,
                         QStringLiteral("%1 packets of type %2 (%3) were longer than the %4 bytes after the primary "
                                        "header that its definitions place; their bytes past these are not read")
                             .arg(longer_[apid])
                             .arg(apid)
                             .arg(info.name)
                             .arg(placed_[apid] - 6)});
        // Every packet of the type, more than one, past what is placed.
        const auto [shortest, longest] = longerSpan_[apid];
        if (longer_[apid] > 1 && longer_[apid] == ofOpenType_[apid])
            sayWrongSize(int(apid), "longer", shortest - 6, longest - 6, placed_[apid] - 6);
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
           (listedBits_ < 0 ? unsegmented(header) : sharedBits(header) == listedBits_);
}

bool CcsdsMissionCache::plausibleHeader(const unsigned char* header)
{
    if (!fixedBitsHold(header))
        return false;
    if (!parsing())
        readTypes();
    return limits(header) != Listing::Unlisted;
}

// A type the table lists is told by its APID and its row's lengths; an
// unlisted one by its fixed bits and a length of at most 4,096: 1 random
// header in 1,024 (sequence flags 3: unsegmented), 1 in 2,048 once a listed
// packet gave the flags. So its packet needs the header after it to pass too,
// and before any listed packet the one after that (unless either is listed):
// a pair of unlisted headers passes 1 position of random bytes in a million,
// a chain of three 1 in a thousand million.
// A type the file has already shown (SHOWN packets of its APID taken, one
// of them at this length), unlisted or open at its end, is told as well as a
// listed one: its packet needs no follower, so damage after it no longer costs it.
//
// A listed type open at its end (an XTCE container's, up to OPEN_LENGTH) is
// told by its APID alone: random bytes pass it 1 time in 2,048 at any length
// from its minimum. So its packet is confirmed as an unlisted one's is.
// A table row that allows as many lengths as an unlisted type (or any) is
// told little better, so it is confirmed by one follower until the file has
// shown SHOWN packets of listed types: 6 MB of random bytes then read as no
// packet of it. A narrower row asks nothing: random bytes pass it next to
// never, and confirming it lost intact packets before damage at the start of
// a file (test_ccsdsdamage: 139 against 119 of 2.24 million, none gained).
int CcsdsMissionCache::headersToConfirm(const unsigned char* header)
{
    const Listing listing = limits(header);
    const int apid = GseLib::CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    if (listing == Listing::Refused || (listing == Listing::Fits && !lengthVaries_[apid]))
        return 0;
    if (listing == Listing::Fits && !limits_.isOpen(apid))
        return shown_.listed >= SHOWN ? 0 : 1;
    if (shown_.confirms(apid, GseLib::PacketTypeLimits::dataLengthOf(header)))
        return 0;
    return listedBits_ < 0 ? 2 : 1;
}

void CcsdsMissionCache::Shown::note(int apid, int length)
{
    uint8_t& n = taken[size_t(apid)];
    n = uint8_t(std::min<int>(n + 1, SHOWN));
    const uint32_t key = uint32_t(apid) << 16 | uint32_t(length);
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), key);
    if (at == lengths.end() || *at != key)
        lengths.insert(at, key);
}

bool CcsdsMissionCache::Shown::confirms(int apid, int length) const
{
    return taken[size_t(apid)] >= SHOWN &&
           std::binary_search(lengths.begin(), lengths.end(), uint32_t(apid) << 16 | uint32_t(length));
}

bool CcsdsMissionCache::packetIntact(const GseLib::TMPacket& packet)
{
    return intactBytes(packet.bytes->data(), packet.bytes->size()) != BytesCheck::Fails;
}

// Every packet's bytes come here, those taken in bulk without an object.
GseLib::TelemetryCache::BytesCheck CcsdsMissionCache::intactBytes(const unsigned char* bytes, size_t total)
{
    const size_t apid = size_t(GseLib::CcsdsPrimaryHeader::apidOf(bytes[0], bytes[1]));
    if (typesParse_ == parseCount() && limits_.isRead() && onlyCounted_[apid]) {
        // Most packets: what the rest does for them, without its questions.
        // Of those, most change nothing but their type's sequence count: that
        // alone here, with no call and no register saved.
        const int count = (bytes[2] & 0x3F) << 8 | bytes[3];
        if (shown_.listed >= SHOWN && sharedBits(bytes) == listedBits_ && lastSequence_.size() == size_t(APIDS)) {
            int& last = lastSequence_[apid];
            if (count == ((last + 1) & (SEQUENCE_COUNTS - 1))) {
                last = count;
                return BytesCheck::Holds;
            }
        }
        return countListed(bytes, apid);
    }
    return intactOther(bytes, total, apid);
}

__attribute__((noinline)) GseLib::TelemetryCache::BytesCheck CcsdsMissionCache::countListed(const unsigned char* bytes,
                                                                                            size_t apid)
{
    if (shown_.listed < SHOWN)
        ++shown_.listed;
    setListedBits(sharedBits(bytes));
    noteSequence(int(apid), (bytes[2] & 0x3F) << 8 | bytes[3]);
    return BytesCheck::Holds;
}

// Kept apart, so that the packets only counted leave intactBytes without its setup.
__attribute__((noinline)) GseLib::TelemetryCache::BytesCheck CcsdsMissionCache::intactOther(const unsigned char* bytes,
                                                                                            size_t total, size_t apid)
{
    const Listing listing = limits(bytes); // the table read for this parse
    const PacketCheck check = checksByApid_[apid];
    if (check != PacketCheck::None && !checkHolds(check, bytes, total))
        return BytesCheck::Fails; // before anything is counted: it is asked again
    if (listing != Listing::Unlisted) {
        shown_.listed = uint8_t(std::min<int>(shown_.listed + 1, SHOWN));
        setListedBits(sharedBits(bytes));
        noteSequence(int(apid), (bytes[2] & 0x3F) << 8 | bytes[3]);
    }
    // What the file has shown of a type whose header alone says too little.
    if (listing == Listing::Unlisted || lengthVaries_[apid])
        shown_.note(int(apid), GseLib::PacketTypeLimits::dataLengthOf(bytes));
    // A packet of a container not read is its own, not a longer one of another.
    if (apidLeftOut_[apid]) {
        const long left = leftOutOf(bytes, total);
        if (left >= 0) {
            ++leftOutPackets_[size_t(left)];
            return BytesCheck::Holds;
        }
    }
    const uint64_t placed = placed_[apid];
    if (placed > 0)
        ++ofOpenType_[apid];
    if (placed > 0 && total > placed) {
        ++longer_[apid];
        longerSpan_[apid] = {std::min(longerSpan_[apid].first, uint32_t(total)),
                             std::max(longerSpan_[apid].second, uint32_t(total))};
    }
    return BytesCheck::Holds;
}

namespace {

// What CcsdsMissionCache counts of the packets handed to it.
struct Counts
{
    int listedBits = -1;
    std::vector<int> lastSequence;
    size_t gaps = 0;
    std::vector<GseLib::PacketTypeLimits::Refusals> refusals;
    std::vector<uint64_t> longer;
    std::vector<uint8_t> shownTaken;
    std::vector<uint32_t> shownLengths;
    uint8_t shownListed = 0;
    std::vector<uint64_t> ofOpenType;
    std::vector<std::pair<uint32_t, uint32_t>> longerSpan;
    std::vector<uint64_t> leftOutPackets;
};

} // namespace

std::any CcsdsMissionCache::hookState() const
{
    return Counts{listedBits_,    lastSequence_, sequenceGaps_.size(), limits_.refusals(), longer_,        shown_.taken,
                  shown_.lengths, shown_.listed, ofOpenType_,          longerSpan_,        leftOutPackets_};
}

void CcsdsMissionCache::withdrawFromHook(size_t, const std::any& kept)
{
    const Counts* counts = &keptHookState<Counts>(kept);
    setListedBits(counts->listedBits);
    lastSequence_ = counts->lastSequence;
    sequenceGaps_.resize(std::min(sequenceGaps_.size(), counts->gaps));
    limits_.restoreRefusals(counts->refusals);
    longer_ = counts->longer;
    shown_.taken = counts->shownTaken;
    shown_.lengths = counts->shownLengths;
    shown_.listed = counts->shownListed;
    ofOpenType_ = counts->ofOpenType;
    longerSpan_ = counts->longerSpan;
    leftOutPackets_ = counts->leftOutPackets;
}

void CcsdsMissionCache::noteGap(int apid, int expected, int count)
{
    sequenceGaps_.push_back({apid, expected, count, this->count()}); // the index it is held at
}

void CcsdsMissionCache::headerRefused(const unsigned char* header)
{
    if (fixedBitsHold(header))
        limits_.countRefused(header);
}

void CcsdsMissionCache::ccsdsParseEnded()
{
    // Nothing read yet (an empty file) tells nothing of the table.
    const bool anyListed = listedBits_ >= 0 || (count() == 0 && damage().empty());
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const QString& file = hub->packetTypes.source();
    const std::string source = file.toStdString();
    const std::string named = source.empty() ? "the packet-type lines" : source;
    for (const auto& [apid, line] : limits_.refusalLines(anyListed, named))
        message("%s", line.c_str());
    // The read's own problems, kept with the definitions' mistakes, as its
    // counts stand: a line of bytes withdrawn, or that a listed packet read
    // later denies, is taken back, so a follower ends with the finished read's.
    std::vector<GseLib::DefinitionProblem> standing;
    for (const auto& [apid, line] : limits_.standingLines(anyListed, named)) {
        const int at = apid >= 0 ? hub->packetTypes.info(apid).line : 0;
        standing.push_back({file, at, GseLib::DefinitionProblem::Kind::Error, QString::fromStdString(line)});
    }
    const auto same = [](const GseLib::DefinitionProblem& a, const GseLib::DefinitionProblem& b) {
        return a.text == b.text && a.line == b.line && a.file == b.file;
    };
    if (std::equal(standing.begin(), standing.end(), keptProblems_.begin(), keptProblems_.end(), same))
        return;
    for (const GseLib::DefinitionProblem& p : keptProblems_)
        hub->db()->problems.withdraw(p);
    for (const GseLib::DefinitionProblem& p : standing)
        hub->db()->problems.keep(p);
    keptProblems_ = std::move(standing);
}

} // namespace CcsdsGse
