// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// One data item over a run of packets, as columns: what the hub's itemSeries
// fills for callers that want a series rather than a list per packet (the
// Python module's item_arrays hands each column to numpy as it is). Sample k
// is (unixTimes[k], relativeTimes[k], values[k]) of the packet at position
// packetIndexes[k]; the samples come packet by packet, each packet's in the
// order its decoder gave them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GseLib {

struct ItemSeries
{
    // How a fill ended.
    enum class Outcome {
        Filled,      // every packet of the run was read (none may have held the item)
        UnknownItem, // the database has no row of that id; nothing appended
        TextSample   // a packet gave a text sample; nothing appended
    };

    // What a fill is asked to put in the value column.
    enum class Want {
        Numbers,       // every sample as a double, converted to the mode (values)
        ExactIntegers, // as Numbers, but a series of integer samples keeps them as they are (integers)
        Texts          // each sample's text: a text sample's own, else its discrete label (texts)
    };
    // The column a series holds its values in; size() counts that one.
    enum class Held {
        Doubles,  // values
        Signed,   // integers, each an int64_t
        Unsigned, // integers, each the bits of a uint64_t
        Texts     // texts
    };

    // The most samples a fill reserves room for from its estimate: a first
    // packet of many samples (a damaged one among them) must not make it ask
    // for more than a series can need; past this the columns grow as vectors do.
    static constexpr size_t MAX_RESERVE = size_t(1) << 24;

    std::vector<double> unixTimes;
    std::vector<double> relativeTimes;
    std::vector<double> values;
    std::vector<int64_t> packetIndexes;
    std::vector<uint64_t> integers;
    std::vector<std::string> texts;
    Held held = Held::Doubles;
    // Set only by a fill asked to share times (DataInterpretation::itemsSeries):
    // the position, among the series filled together, of the one whose first
    // size() times and packet indexes are this one's too, which then holds
    // none of its own. -1: it holds its own.
    long timesOf = -1;

    size_t size() const
    {
        return held == Held::Doubles ? values.size() : held == Held::Texts ? texts.size() : integers.size();
    }
    void clear()
    {
        timesOf = -1;
        held = Held::Doubles;
        integers.clear();
        texts.clear();
        unixTimes.clear();
        relativeTimes.clear();
        values.clear();
        packetIndexes.clear();
    }
    // Back to the first n samples.
    void truncate(size_t n)
    {
        unixTimes.resize(n);
        relativeTimes.resize(n);
        packetIndexes.resize(n);
        valuesTruncate(n);
    }
    // The value column alone back to n samples.
    void valuesTruncate(size_t n)
    {
        if (held == Held::Doubles)
            values.resize(n);
        else if (held == Held::Texts)
            texts.resize(n);
        else
            integers.resize(n);
    }
    void reserve(size_t n)
    {
        unixTimes.reserve(n);
        relativeTimes.reserve(n);
        packetIndexes.reserve(n);
        valuesReserve(n);
    }
    size_t valuesCapacity() const
    {
        return held == Held::Doubles ? values.capacity() : held == Held::Texts ? texts.capacity() : integers.capacity();
    }
    void valuesReserve(size_t n)
    {
        if (held == Held::Doubles)
            values.reserve(n);
        else if (held == Held::Texts)
            texts.reserve(n);
        else
            integers.reserve(n);
    }
};

} // namespace GseLib
