// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The header test a packet-type table makes, for the packet caches that parse
// CCSDS by it (a mission defined by its data, an instrument's): per APID
// whether the table lists the type and the data lengths (the bytes after the
// primary header) its row allows. A cache reads it once per parse, as the
// test runs on every candidate. It also counts, per listed type, the headers
// the parse refused for their length, so that the cache can say after the
// read which row's lengths the archive does not hold.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace GseLib {

class PacketTypes;

class PacketTypeLimits
{
public:
    static constexpr int APIDS = 2048;

    // What the table says of a header.
    enum class Listing : uint8_t {
        Unlisted, // the table has no row for its APID
        Fits,     // listed, at a length its row allows
        Refused,  // listed, at a length its row refuses
    };

    // The rows of `table` (the refusal counts are kept).
    void read(const PacketTypes& table);
    bool isRead() const { return !types_.empty(); }
    // Inline: the header test asks it of every candidate, the own mission's
    // check of every packet again (bench_item_job's open, callgrind).
    Listing listing(const unsigned char* header) const
    {
        const Type& t = types_[size_t(((header[0] & 0x07) << 8) | header[1])];
        if (!t.known)
            return Listing::Unlisted;
        const int length = dataLengthOf(header);
        return t.anyLength || (length >= t.min && length <= t.max) ? Listing::Fits : Listing::Refused;
    }
    // The longest data length a listed type allows; 65536 when one allows any.
    // A type open at its end (XtceDocument::OPEN_LENGTH) counts by its minimum:
    // it does not open every unlisted one as well.
    int longestListed() const { return longest_; }
    // Whether the type's maximum is the longest packet, its minimum the bytes
    // its containers place.
    bool isOpen(int apid) const { return types_[size_t(apid)].open; }
    bool isListed(int apid) const { return types_[size_t(apid)].known; }
    // How many data lengths a listed type's row allows (65536 for any); 0
    // for a type not listed.
    int lengthsAllowed(int apid) const
    {
        const Type& t = types_[size_t(apid)];
        return !t.known ? 0 : t.anyLength ? 65536 : std::max(0, t.max - t.min + 1);
    }

    // The data length of a header, kept to 16 bits as the other roads keep it.
    static int dataLengthOf(const unsigned char* header) { return ((header[4] << 8) + header[5] + 1) & 0xFFFF; }

    // A header the parse refused: counted when the table lists its type at
    // another length.
    void countRefused(const unsigned char* header);
    // The counts begin again (the same file parsed again from its start, as
    // a followed read waiting at its first packet does): what was said stays said.
    void recountRefused()
    {
        for (Refusals& r : refused_) {
            r.count = 0;
            r.lengths.clear();
        }
    }
    // One line per listed type whose headers were refused for their length
    // since the last call (the counts from the start of the file), and one
    // when `anyListed` is false, naming `source`; empty when nothing new.
    // Each with the type it is said of (-1: the one of no type).
    std::vector<std::pair<int, std::string>> refusalLines(bool anyListed, const std::string& source);
    // The lines the counts as they stand say, said or not: what the read
    // keeps as its problems (a count withdrawn, or a listed packet read at
    // last, takes its line back).
    std::vector<std::pair<int, std::string>> standingLines(bool anyListed, const std::string& source) const;

private:
    struct Type
    {
        bool known = false;
        bool anyLength = false;
        int min = 0;
        int max = 0;
        bool open = false;
    };

public:
    // The counts of one listed type's refused headers.
    struct Refusals
    {
        int apid = 0;
        uint64_t count = 0;
        uint64_t said = 0;
        std::vector<int> lengths; // the first few found, distinct
    };
    // The counts as they stand, and back to counts kept before (a followed
    // read withdrawing packets): what was said stays said, the line that no
    // type's packet is listed too, so that the log says each line once.
    const std::vector<Refusals>& refusals() const { return refused_; }
    uint64_t refusedOf(int apid) const
    {
        for (const Refusals& r : refused_)
            if (r.apid == apid)
                return r.count;
        return 0;
    }
    void restoreRefusals(const std::vector<Refusals>& kept);

private:
    std::string lineOf(const Refusals& r, const std::string& source) const;
    void noteSaidWithdrawn(int apid, uint64_t said);
    static std::string noneListedLine(const std::string& source);

    std::vector<Type> types_;
    std::vector<std::string> names_;
    int longest_ = 0;
    std::vector<Refusals> refused_;
    bool noneListedSaid_ = false;
    // Per APID, what was said of a type whose counts a withdrawal took back whole.
    std::vector<std::pair<int, uint64_t>> saidWithdrawn_;
};

} // namespace GseLib
