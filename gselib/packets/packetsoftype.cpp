// SPDX-License-Identifier: BSD-3-Clause
// The per-type position lists: grown to a new type on its first packet,
// trimmed when the cache drops its last packets.
#include "gselib/packets/packetsoftype.h"

#include <algorithm>
#include <numeric>

namespace GseLib {

const std::vector<uint32_t> PacketsOfType::none_;

void PacketsOfType::addSlow(int type, size_t position)
{
    settle();
    if (position != counted_ || !complete_ || type < 0 || uint32_t(type) >= MAX_TYPE || position > UINT32_MAX) {
        // Out of step with the cache, or a type or position it cannot file:
        // callers read every packet from now on.
        complete_ = false;
        counted_ = position + 1;
        return;
    }
    lists_.resize(size_t(type) + 1);
    lists_[size_t(type)].push_back(uint32_t(position));
    ++counted_;
}

void PacketsOfType::addRunSlow(int type, size_t position)
{
    settle();
    const bool again = type == lastType_;
    lastType_ = type;
    if (!again || uint32_t(type) >= lists_.size() || position != counted_ || position >= UINT32_MAX || !complete_) {
        add(type, position); // one of another type than the packet before, a new type's list, or out of step
        return;
    }
    runType_ = type;
    runFrom_ = position;
    ++counted_;
}

void PacketsOfType::writeRun() const
{
    std::vector<uint32_t>& list = lists_[size_t(runType_)];
    const size_t n = counted_ - runFrom_;
    if (n < 8) { // a file of many types: a stretch of one or two
        for (size_t i = runFrom_; i < counted_; ++i)
            list.push_back(uint32_t(i));
    } else {
        const size_t old = list.size();
        list.resize(old + n);
        std::iota(list.begin() + long(old), list.end(), uint32_t(runFrom_));
    }
    runType_ = -1;
}

void PacketsOfType::truncate(size_t position)
{
    settle();
    if (position >= counted_)
        return;
    if (position == 0) {
        clear();
        return;
    }
    for (std::vector<uint32_t>& list : lists_)
        list.erase(std::lower_bound(list.begin(), list.end(), uint32_t(std::min<size_t>(position, UINT32_MAX))),
                   list.end());
    counted_ = position;
}

void PacketsOfType::clear()
{
    // The lists' room stays: the next archive fills it again.
    runType_ = -1;
    lastType_ = -1;
    for (std::vector<uint32_t>& list : lists_)
        list.clear();
    counted_ = 0;
    complete_ = true;
}

} // namespace GseLib
