// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/packets/packettypelimits.h"

#include "gselib/database/xtcedocument.h"
#include "gselib/interpretation/packettypes.h"
#include "gselib/packets/ccsdspacket.h"

#include <algorithm>

namespace GseLib {

namespace {

// Enough to tell a row off by a few bytes from a stream of damage.
constexpr size_t LENGTHS_KEPT = 8;

} // namespace

// Each read starts every APID afresh, so a row dropped from the table leaves its type unlisted;
// refused_ and saidWithdrawn_ are not touched here.
void PacketTypeLimits::read(const PacketTypes& table)
{
    types_.assign(APIDS, Type());
    names_.assign(APIDS, std::string());
    longest_ = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const bool open = it->maxLength == XtceDocument::OPEN_LENGTH && it->minLength >= 0;
        // A row with a negative minimum allows any length and lifts the longest to 65536. An open
        // row (maximum OPEN_LENGTH) counts by its minimum, so a row of 10 to OPEN_LENGTH adds 10.
        // Any other row counts by its maximum.
        longest_ = std::max(longest_, it->minLength < 0 ? 65536 : open ? it->minLength : it->maxLength);
        // A row keyed outside [0, APIDS) still widens longest_, but no header can reach it:
        // listing() reads only 11 bits of APID.
        if (it.key() < 0 || it.key() >= APIDS)
            continue;
        Type& t = types_[size_t(it.key())];
        t.known = true;
        t.anyLength = it->minLength < 0;
        t.min = it->minLength;
        t.max = it->maxLength;
        t.open = open;
        names_[size_t(it.key())] = it->name.toStdString();
    }
}

void PacketTypeLimits::countRefused(const unsigned char* header)
{
    // Before read() types_ is empty and listing() would index past it, so nothing is counted until
    // a table is read.
    if (!isRead() || listing(header) != Listing::Refused)
        return;
    const int apid = CcsdsPrimaryHeader::apidOf(header[0], header[1]);
    auto it = std::find_if(refused_.begin(), refused_.end(), [apid](const Refusals& r) { return r.apid == apid; });
    // A type's first refusal since its counts were withdrawn starts said at the most already said
    // of it. If 5 was said, counts up to 5 stay quiet and the 6th gives a new line.
    if (it == refused_.end()) {
        uint64_t said = 0;
        for (const auto& [type, count] : saidWithdrawn_)
            said = type == apid ? std::max(said, count) : said;
        it = refused_.insert(refused_.end(), Refusals{apid, 0, said, {}});
    }
    ++it->count;
    const int length = dataLengthOf(header);
    // Only the first eight distinct lengths are listed. Later headers still raise the count.
    if (it->lengths.size() < LENGTHS_KEPT &&
        std::find(it->lengths.begin(), it->lengths.end(), length) == it->lengths.end())
        it->lengths.push_back(length);
}

void PacketTypeLimits::restoreRefusals(const std::vector<Refusals>& kept)
{
    std::vector<Refusals> now = kept;
    // The current said values outlive the kept counts. A type the kept list lacks passes its said
    // to saidWithdrawn_, so countRefused resumes from it when the type is refused again.
    for (const Refusals& o : refused_) {
        const auto it = std::find_if(now.begin(), now.end(), [&o](const Refusals& r) { return r.apid == o.apid; });
        if (it != now.end())
            it->said = o.said;
        else if (o.said > 0)
            noteSaidWithdrawn(o.apid, o.said);
    }
    refused_ = std::move(now);
}

void PacketTypeLimits::noteSaidWithdrawn(int apid, uint64_t said)
{
    const auto it = std::find_if(saidWithdrawn_.begin(), saidWithdrawn_.end(),
                                 [apid](const std::pair<int, uint64_t>& s) { return s.first == apid; });
    if (it == saidWithdrawn_.end())
        saidWithdrawn_.emplace_back(apid, said); // one per type: its count read again starts from it
    else
        it->second = std::max(it->second, said);
}

std::string PacketTypeLimits::lineOf(const Refusals& r, const std::string& source) const
{
    const Type& t = types_[size_t(r.apid)];
    // The lengths are sorted on a copy, so the stored order stays the order in which they were
    // found.
    std::vector<int> lengths = r.lengths;
    std::sort(lengths.begin(), lengths.end());
    std::string line = "Packet type " + std::to_string(r.apid) + " (" + names_[size_t(r.apid)] +
                       "): " + std::to_string(r.count) + " headers refused for their length; lengths found:";
    for (size_t i = 0; i < lengths.size(); ++i)
        line += (i ? ", " : " ") + std::to_string(lengths[i]);
    return line + "; its row in " + source + " allows " + std::to_string(t.min) + "-" + std::to_string(t.max) +
           " (bytes after the primary header)";
}

std::string PacketTypeLimits::noneListedLine(const std::string& source)
{
    return "No packet of a type listed in " + source + " was read";
}

std::vector<std::pair<int, std::string>> PacketTypeLimits::standingLines(bool anyListed,
                                                                         const std::string& source) const
{
    std::vector<std::pair<int, std::string>> out;
    // Every type with a count is listed, said or not, so a count reset to zero by recountRefused
    // drops its line.
    for (const Refusals& r : refused_)
        if (r.count > 0)
            out.emplace_back(r.apid, lineOf(r, source));
    if (!anyListed)
        out.emplace_back(-1, noneListedLine(source));
    return out;
}

std::vector<std::pair<int, std::string>> PacketTypeLimits::refusalLines(bool anyListed, const std::string& source)
{
    std::vector<std::pair<int, std::string>> out;
    for (Refusals& r : refused_) {
        // A type is said again only when its count passes what was said. A count of 7 over 4 said
        // gives a line and sets said to 7; a second call at 7 gives none.
        if (r.count <= r.said)
            continue;
        r.said = r.count;
        out.emplace_back(r.apid, lineOf(r, source));
    }
    // noneListedSaid_ is not reset by read() or recountRefused(), so the line naming no listed
    // type is written once.
    if (!anyListed && !noneListedSaid_) {
        noneListedSaid_ = true;
        out.emplace_back(-1, noneListedLine(source));
    }
    return out;
}

} // namespace GseLib
