// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Where the packets of each type stand in a cache, kept as the cache takes
// them: the bulk road reads the packets of one type without a pass over the
// others, and sizes its columns from the count before it reads any. Four
// bytes a packet. Types are TMPacket::type(); a type outside [0, MAX_TYPE)
// or a position past 32 bits makes the record incomplete, and a caller then
// tries every packet, as it would without one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace GseLib {

class PacketsOfType
{
public:
    static constexpr uint32_t MAX_TYPE = 65536;

    // The positions, ascending, of the packets of `type`; empty for a type
    // no packet has; null when the record is incomplete.
    const std::vector<uint32_t>* positions(uint32_t type) const
    {
        if (!complete_)
            return nullptr;
        settle();
        return type < lists_.size() ? &lists_[type] : &none_;
    }
    // The part [first, end) of a list of positions, found by two binary searches.
    static std::pair<const uint32_t*, const uint32_t*> between(const std::vector<uint32_t>& list, size_t first,
                                                               size_t end)
    {
        const auto a = std::lower_bound(list.begin(), list.end(), uint32_t(std::min<size_t>(first, UINT32_MAX)));
        const auto b = end > UINT32_MAX ? list.end() : std::lower_bound(a, list.end(), uint32_t(end));
        return {list.data() + (a - list.begin()), list.data() + (b - list.begin())};
    }
    // The packet at `position` (the next one: positions come in order) is of `type`.
    void add(int type, size_t position)
    {
        if (uint32_t(type) < lists_.size() && position <= UINT32_MAX && position == counted_ && runType_ < 0) {
            lists_[size_t(type)].push_back(uint32_t(position));
            ++counted_;
            return;
        }
        addSlow(type, position);
    }
    // add() for a run the parse takes in bulk: the positions of a stretch of
    // one type are counted, and written at once when the type changes or
    // the run ends (settle()).
    void addInRun(int type, size_t position)
    {
        if (type == runType_ && position == counted_ && position < UINT32_MAX) {
            ++counted_;
            return;
        }
        if (runType_ < 0 && type != lastType_) { // a file of many types: filed at once, as add() does
            lastType_ = type;
            add(type, position);
            return;
        }
        addRunSlow(type, position);
    }
    // The stretch addInRun counted, written to its list.
    void settle() const
    {
        if (runType_ >= 0)
            writeRun();
    }
    // Forgets the packets from `position` on.
    void truncate(size_t position);
    void clear();
    // How many packets it accounts for (positions [0, counted())).
    size_t counted() const { return counted_; }
    bool complete() const { return complete_; }
    // How often its owner made it again by a walk over every packet (kept
    // as the parses took them, it never needs one).
    uint64_t walks() const { return walks_; }
    void walked() { ++walks_; }

private:
    void addSlow(int type, size_t position);
    void addRunSlow(int type, size_t position);
    void writeRun() const;

    // Written by settle(), which a reader asks first.
    mutable std::vector<std::vector<uint32_t>> lists_;
    // The stretch [runFrom_, counted_) of type runType_ counted by addInRun
    // and not yet written; runType_ -1: none.
    mutable int runType_ = -1;
    size_t runFrom_ = 0;
    int lastType_ = -1; // of the packet addInRun filed before: a second of it starts a stretch
    size_t counted_ = 0;
    uint64_t walks_ = 0;
    bool complete_ = true;
    static const std::vector<uint32_t> none_;
};

} // namespace GseLib
