// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/itemplan.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/database/valueconversion.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/numericfield.h"
#include "gselib/packets/packetsoftype.h"
#include "gselib/packets/packetsource.h"
#include "gselib/packets/timeresolver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace GseLib {

std::optional<ItemPlan> ItemPlan::make(const DataInterpretation& hub, const std::vector<uint32_t>& ids,
                                       Gse::ValueMode mode)
{
    ItemPlan plan;
    plan.count_ = ids.size();
    plan.mode_ = mode;
    const auto& decoders = hub.decoderTable();
    for (size_t k = 0; k < ids.size(); ++k) {
        const TmDatabaseRow* row = hub.db()->findRow(ids[k]);
        if (!row)
            continue; // unknown: its series stays empty, as the hub leaves it
        const Decoder* decoder = row->decodeType < decoders.size() ? decoders[row->decodeType].get() : nullptr;
        const std::optional<NumericField::Kind> kind = decoder ? decoder->fieldKind() : std::nullopt;
        // Conditions read other items through the hub: the hub reads such rows.
        if (!kind || !row->applyWhen.conditions().empty())
            return std::nullopt;
        auto group = std::find_if(plan.groups_.begin(), plan.groups_.end(),
                                  [row](const Group& g) { return g.type == row->packetType; });
        if (group == plan.groups_.end())
            group = plan.groups_.insert(plan.groups_.end(), Group{row->packetType, {}});
        const uint64_t last = row->offsets.empty() ? 0 : *std::max_element(row->offsets.begin(), row->offsets.end());
        group->fields.push_back(Field{row, k, *kind, NumericField::layoutFits(*row, *kind),
                                      NumericField::wordOf(row->shifts), NumericField::decodeId(row->decodeIds, 2),
                                      NumericField::decodeId(row->decodeIds, 3), last});
    }
    return plan;
}

// Records read in place, taken a block at a time; their times read for the
// whole block at once, when it is read.
struct ItemPlan::Block
{
    static constexpr size_t SIZE = 1024;
    size_t count = 0;
    uint64_t shortest = ~uint64_t(0);  // the least length of the records
    const BytesTimes* clock = nullptr; // none: no times, as the decoders give without a resolver
    const uint8_t* data[SIZE];
    uint64_t length[SIZE];
    int64_t position[SIZE];
    double unixTime[SIZE];
    double relativeTime[SIZE];
    PacketSource::Held held[SIZE]; // the records of the positions being walked

    bool add(const uint8_t* bytes, uint64_t n, int64_t at)
    {
        data[count] = bytes;
        length[count] = n;
        position[count] = at;
        shortest = std::min(shortest, n);
        return ++count == SIZE;
    }
    void time()
    {
        if (clock)
            clock->timesOfBlock(count, data, length, unixTime, relativeTime);
        else
            std::fill_n(unixTime, count, 0.0), std::fill_n(relativeTime, count, 0.0);
    }
};

// One group's walk: the packets of its type, each field's samples into its
// series. With shared times, the group's first field leads, as the hub's
// first fill of a type does: a later one keeps only its values while each
// sample's packet and times are the leader's at the same place.
class ItemPlan::Walk
{
public:
    Walk(const ItemPlan& plan, const Group& group, std::vector<ItemSeries>& out, size_t alike, bool shareTimes)
        : plan_(plan), group_(group), alike_(alike)
    {
        columns_.reserve(group.fields.size());
        for (size_t k = 0; k < group.fields.size(); ++k)
            columns_.push_back(Column{&out[group.fields[k].series], false, shareTimes && k > 0});
    }

    // The packet at `position`, its readable bytes `view`; subType() and
    // times() asked only when a field needs them, once.
    template <typename SubType, typename Times>
    void read(const NumericField::View view, size_t position, SubType subType, Times times)
    {
        bool timed = false;
        std::pair<double, double> when{0.0, 0.0};
        for (size_t k = 0; k < group_.fields.size(); ++k) {
            const Field& field = group_.fields[k];
            const TmDatabaseRow& row = *field.row;
            if (!field.laidOut || (row.packetSubtype != 0 && uint32_t(subType()) != row.packetSubtype))
                continue;
            const size_t n = row.shifts.size();
            for (size_t i = 0; i < row.offsets.size(); ++i) {
                const uint64_t o = row.offsets[i];
                if (!NumericField::fits(o, n, view.length))
                    continue;
                const uint64_t raw = NumericField::rawAt(view.data, o, row.shifts.data(), n);
                if (!timed) {
                    when = times();
                    timed = true;
                }
                Column& column = columns_[k];
                if (!column.reserved)
                    reserve(column, row.offsets.size());
                const double value =
                    row.convertValue(NumericField::number(field.kind, raw, field.mask, field.shift, row.bitCount),
                                     plan_.mode_);
                if (std::isnan(value))
                    continue;
                const double t = NumericField::timeOffset(row.timeOffsets, i);
                take(column, value, when.first + t, when.second + t, int64_t(position));
            }
        }
    }

    // The records of a block (a run of packets of the type, read in place,
    // whose subtype counts as 0), field by field: the same samples, in the
    // same order, as read() gives them a packet at a time. Emptied.
    void read(Block& block)
    {
        if (block.count)
            block.time();
        for (size_t k = 0; k < group_.fields.size() && block.count; ++k) {
            const Field& field = group_.fields[k];
            if (!field.laidOut || field.row->packetSubtype != 0)
                continue;
            // A reader for each Word, in its order.
            using Reader = void (Walk::*)(Column&, const Field&, const Block&);
            using W = NumericField::Word;
            static constexpr Reader readers[] = {&Walk::readColumn<W::Shifts>,  &Walk::readColumn<W::Big1>,
                                                 &Walk::readColumn<W::Big2>,    &Walk::readColumn<W::Big4>,
                                                 &Walk::readColumn<W::Big8>,    &Walk::readColumn<W::Little2>,
                                                 &Walk::readColumn<W::Little4>, &Walk::readColumn<W::Little8>};
            static_assert(std::size(readers) == size_t(W::Little8) + 1);
            (this->*readers[size_t(field.word)])(columns_[k], field, block);
        }
        block.count = 0;
        block.shortest = ~uint64_t(0);
        ++blocks_;
    }

    // Where the run is read: whom each follower shares with.
    void finish(const std::vector<ItemSeries>& out)
    {
        for (Column& column : columns_) {
            if (column.sharing && !column.out->values.empty())
                column.out->timesOf = long(columns_.front().out - out.data());
            else
                unshare(column);
        }
    }

private:
    struct Column
    {
        ItemSeries* out;
        bool reserved;
        bool sharing;
    };

    // A field over a block: its samples decoded into the scratch columns,
    // converted a column at a time, those that convert to NaN dropped, then
    // appended to its series.
    template <NumericField::Word W>
    void readColumn(Column& column, const Field& field, const Block& block)
    {
        const TmDatabaseRow& row = *field.row;
        const size_t samples = row.offsets.size();
        values_.resize(block.count * samples);
        records_.resize(block.count * samples);
        // Where the shortest record holds the last sample, every record holds
        // every sample; an unsigned field with a shift below 64 is a mask and
        // a shift; the loops then test neither a packet nor a kind.
        const bool allFit = NumericField::fits(field.lastOffset, row.shifts.size(), block.shortest);
        const bool plain = field.kind == NumericField::Kind::Unsigned && field.shift < 64;
        const size_t c = plain
                             ? (allFit ? decode<W, true, true>(field, block) : decode<W, false, true>(field, block))
                             : (allFit ? decode<W, true, false>(field, block) : decode<W, false, false>(field, block));
        if (c && !column.reserved)
            reserve(column, samples);
        double* values = values_.data();
        ModeConversion(plan_.mode_, row.engTransferFunc.get(), row.sciTransferFunc.get(), row.sciFromEng)
            .column(values, c);
        size_t kept = size_t(std::find_if(values, values + c, [](double v) { return std::isnan(v); }) - values);
        // A sample of every record, none dropped (the common block): its
        // samples' records are the block's, in order, and not written.
        bool dense = allFit && samples == 1;
        Sample* records = records_.data();
        if (dense && kept < c) {
            for (size_t j = 0; j < c; ++j)
                records[j] = {uint32_t(j), 0};
            dense = false;
        }
        for (size_t q = kept; q < c; ++q) {
            values[kept] = values[q];
            records[kept] = records[q];
            kept += !std::isnan(values[q]);
        }
        append(column, row, block, kept, dense);
    }

    // The field's numbers of the block's records into the scratch columns,
    // with their record and sample; their count.
    template <NumericField::Word W, bool AllFit, bool Plain>
    size_t decode(const Field& field, const Block& block)
    {
        const TmDatabaseRow& row = *field.row;
        const uint32_t* shifts = row.shifts.data();
        const size_t n = row.shifts.size();
        const size_t samples = row.offsets.size();
        // Held in locals: the stores below may not alias them.
        const uint32_t* offsets = row.offsets.data();
        const unsigned long long mask = field.mask ? field.mask : ~0ULL, shift = field.shift;
        double* values = values_.data();
        Sample* records = records_.data();
        auto number = [&](const uint8_t* at, uint64_t o) {
            uint64_t raw;
            if constexpr (W == NumericField::Word::Shifts)
                raw = NumericField::rawAt(at, o, shifts, n);
            else
                raw = NumericField::rawWord<W>(at + o);
            using enum NumericField::Word;
            if constexpr (Plain && (W == Big1 || W == Big2 || W == Big4 || W == Little2 || W == Little4))
                return double(int64_t((raw & mask) >> shift)); // below 2^32: the same double, in one instruction
            else if constexpr (Plain)
                return double((raw & mask) >> shift);
            else
                return NumericField::number(field.kind, raw, field.mask, field.shift, row.bitCount);
        };
        if (samples == 1 && AllFit) {
            // A sample of every record, the common row: their records are
            // the block's own, which readColumn knows.
            const uint64_t o = offsets[0];
            for (size_t j = 0; j < block.count; ++j)
                values[j] = number(block.data[j], o);
            return block.count;
        }
        size_t c = 0;
        for (size_t j = 0; j < block.count; ++j)
            for (size_t i = 0; i < samples; ++i)
                if (AllFit || NumericField::fits(offsets[i], n, block.length[j])) {
                    values[c] = number(block.data[j], offsets[i]);
                    records[c++] = {uint32_t(j), uint32_t(i)};
                }
        return c;
    }

    // The c samples of the scratch columns appended to the column's series,
    // as take() appends them one at a time.
    void append(Column& column, const TmDatabaseRow& row, const Block& block, size_t c, bool dense)
    {
        // Sample q's record and sample: the block's q-th record's only one where dense.
        auto record = [this, dense](size_t q) { return dense ? Sample{uint32_t(q), 0} : records_[q]; };
        const size_t samples = row.offsets.size();
        offsets_.resize(samples);
        for (size_t i = 0; i < samples; ++i)
            offsets_[i] = NumericField::timeOffset(row.timeOffsets, i);
        ItemSeries& s = *column.out;
        size_t q = 0;
        if (column.sharing) {
            // Shared while the leader's sample at the same place is of the
            // same packet at the same times: at once where the leader took
            // the same samples of this block's records at the same offsets.
            const ItemSeries& l = *columns_.front().out;
            const size_t k = s.values.size();
            if (led_.block == blocks_ && led_.first == k && led_.count == c && led_.dense == dense &&
                (dense || c == 0 || std::memcmp(led_.records.data(), records_.data(), c * sizeof(Sample)) == 0) &&
                std::equal(offsets_.begin(), offsets_.end(), led_.offsets.begin(), led_.offsets.end(),
                           [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }))
                q = c;
            const size_t led = l.packetIndexes.size() > k ? l.packetIndexes.size() - k : 0;
            for (; q < c && q < led; ++q) {
                const auto [j, i] = record(q);
                const double t = offsets_[i];
                if (l.packetIndexes[k + q] != block.position[j] ||
                    std::bit_cast<uint64_t>(l.unixTimes[k + q]) != std::bit_cast<uint64_t>(block.unixTime[j] + t) ||
                    std::bit_cast<uint64_t>(l.relativeTimes[k + q]) !=
                        std::bit_cast<uint64_t>(block.relativeTime[j] + t))
                    break;
            }
            s.values.insert(s.values.end(), values_.begin(), values_.begin() + long(q));
            if (q == c)
                return;
            unshare(column);
        }
        const size_t k = s.values.size();
        if (&column == &columns_.front()) {
            // What the followers compare with.
            led_.block = blocks_;
            led_.first = k;
            led_.count = c;
            led_.dense = dense;
            if (!dense)
                led_.records.assign(records_.begin(), records_.begin() + long(c));
            led_.offsets = offsets_;
        }
        s.values.insert(s.values.end(), values_.begin() + long(q), values_.begin() + long(c));
        // The times made in the scratch columns, then appended: the series'
        // room is written once, not zeroed first.
        unixTimes_.resize(c);
        relativeTimes_.resize(c);
        positions_.resize(c);
        if (dense) {
            const double t = offsets_[0];
            for (size_t x = 0; q < c; ++q, ++x) {
                unixTimes_[x] = block.unixTime[q] + t;
                relativeTimes_[x] = block.relativeTime[q] + t;
                positions_[x] = block.position[q];
            }
        } else {
            for (size_t x = 0; q < c; ++q, ++x) {
                const auto [j, i] = records_[q];
                const double t = offsets_[i];
                unixTimes_[x] = block.unixTime[j] + t;
                relativeTimes_[x] = block.relativeTime[j] + t;
                positions_[x] = block.position[j];
            }
        }
        const auto n = long(s.values.size() - k);
        s.unixTimes.insert(s.unixTimes.end(), unixTimes_.begin(), unixTimes_.begin() + n);
        s.relativeTimes.insert(s.relativeTimes.end(), relativeTimes_.begin(), relativeTimes_.begin() + n);
        s.packetIndexes.insert(s.packetIndexes.end(), positions_.begin(), positions_.begin() + n);
    }

    void take(Column& column, double value, double unixTime, double relativeTime, int64_t position)
    {
        ItemSeries& s = *column.out;
        if (column.sharing) {
            const ItemSeries& l = *columns_.front().out;
            const size_t k = s.values.size();
            if (k < l.packetIndexes.size() && l.packetIndexes[k] == position &&
                std::bit_cast<uint64_t>(l.unixTimes[k]) == std::bit_cast<uint64_t>(unixTime) &&
                std::bit_cast<uint64_t>(l.relativeTimes[k]) == std::bit_cast<uint64_t>(relativeTime)) {
                s.values.push_back(value);
                return;
            }
            unshare(column);
        }
        s.unixTimes.push_back(unixTime);
        s.relativeTimes.push_back(relativeTime);
        s.values.push_back(value);
        s.packetIndexes.push_back(position);
    }

    void unshare(Column& column)
    {
        if (!column.sharing)
            return;
        column.sharing = false;
        ItemSeries& s = *column.out;
        const ItemSeries& l = *columns_.front().out;
        const auto n = long(s.values.size());
        s.reserve(s.values.capacity());
        s.unixTimes.assign(l.unixTimes.begin(), l.unixTimes.begin() + n);
        s.relativeTimes.assign(l.relativeTimes.begin(), l.relativeTimes.begin() + n);
        s.packetIndexes.assign(l.packetIndexes.begin(), l.packetIndexes.begin() + n);
    }

    // Sized once, as the hub sizes a fill: every packet of the type taken
    // to give as many samples as the row has offsets. The room is faulted in
    // at once, as the read buffers are: the columns are fresh memory.
    void reserve(Column& column, size_t samples)
    {
        column.reserved = true;
        ItemSeries& s = *column.out;
        const size_t n = s.size() + std::min(alike_ * samples, ItemSeries::MAX_RESERVE);
        if (column.sharing)
            s.values.reserve(n);
        else
            s.reserve(n);
        populate(s.values);
        if (!column.sharing) {
            populate(s.unixTimes);
            populate(s.relativeTimes);
            populate(s.packetIndexes);
        }
    }

    // The whole pages of a column's room past its samples faulted in with
    // one call, on kernels that can (GSE_NO_POPULATE set: by the stores).
    template <typename T>
    static void populate(std::vector<T>& column)
    {
#ifdef MADV_POPULATE_WRITE
        static const bool wanted = !std::getenv("GSE_NO_POPULATE");
        static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t a = (uintptr_t(column.data() + column.size()) + page - 1) & ~(page - 1);
        const uintptr_t b = uintptr_t(column.data() + column.capacity()) & ~(page - 1);
        if (!wanted || b <= a)
            return;
#ifdef MADV_HUGEPAGE
        // A large column in huge pages where the kernel gives them on asking
        // (as numpy asks for its arrays): a 512th of the faults and page
        // tables. GSE_NO_HUGEPAGES set: small pages.
        static const bool huge = !std::getenv("GSE_NO_HUGEPAGES");
        constexpr uintptr_t HUGE = uintptr_t(2) << 20;
        const uintptr_t ha = (a + HUGE - 1) & ~(HUGE - 1), hb = b & ~(HUGE - 1);
        if (huge && hb > ha)
            madvise(reinterpret_cast<void*>(ha), hb - ha, MADV_HUGEPAGE);
#endif
        madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
        (void)column;
#endif
    }

    const ItemPlan& plan_;
    const Group& group_;
    size_t alike_;
    std::vector<Column> columns_;
    // A field's samples of a block: values, their record and sample, and the row's time offsets.
    struct Sample
    {
        uint32_t record;
        uint32_t sample;
    };
    static_assert(sizeof(Sample) == 2 * sizeof(uint32_t)); // compared as bytes
    std::vector<double> values_;
    std::vector<Sample> records_;
    std::vector<double> offsets_;
    std::vector<double> unixTimes_, relativeTimes_;
    std::vector<int64_t> positions_;
    // The leader's samples of the block read last that it read: the
    // block's number, where they start in its series, their records and
    // the row's time offsets.
    struct Led
    {
        size_t block = size_t(-1);
        size_t first = 0;
        size_t count = 0;
        bool dense = false; // records not kept: the block's own
        std::vector<Sample> records;
        std::vector<double> offsets;
    } led_;
    size_t blocks_ = 0;
};

bool ItemPlan::fill(PacketSource& packets, size_t first, size_t end, const PacketsOfType& byType,
                    std::vector<ItemSeries>& out, bool shareTimes) const
{
    if (!byType.complete() || byType.counted() != packets.size())
        return false;
    end = std::min(end, packets.size());
    first = std::min(first, end);
    out.resize(count_);
    for (ItemSeries& series : out)
        series.clear();
    const auto block = std::make_unique<Block>();
    try {
        for (const Group& group : groups_) {
            const auto [a, b] = PacketsOfType::between(*byType.positions(group.type), first, end);
            Walk walk(*this, group, out, size_t(b - a), shareTimes);
            // Records read in place where their resolver times them from
            // their bytes, or where there is none (no times, as the decoders
            // give).
            const TimeResolver* resolver = packets.heldResolver();
            const std::unique_ptr<BytesTimes> clock = resolver ? resolver->bytesTimes(int(group.type)) : nullptr;
            const bool inPlace = clock || !resolver;
            block->clock = clock.get();
            for (const uint32_t* p = a; p != b;) {
                const size_t n = std::min(size_t(b - p), Block::SIZE);
                if (inPlace)
                    packets.heldRun(p, n, block->held);
                for (size_t k = 0; k < n; ++k, ++p) {
                    if (const PacketSource::Held h = inPlace ? block->held[k] : PacketSource::Held{}; h.data) {
                        if (uint32_t(h.type) == group.type && block->add(h.data, h.length, *p))
                            walk.read(*block);
                        continue;
                    }
                    walk.read(*block); // the records before it, in order
                    const TMPacket* packet = packets.at(*p);
                    if (packet && uint32_t(packet->type()) == group.type)
                        walk.read(
                            NumericField::viewOf(*packet), *p, [packet] { return packet->subType(); },
                            [packet] {
                                // As the decoders take them: once a packet, none without a resolver.
                                return packet->timeResolver ? packet->times() : std::pair<double, double>{0.0, 0.0};
                            });
                }
            }
            walk.read(*block);
            walk.finish(out);
        }
    } catch (...) {
        for (ItemSeries& series : out)
            series.clear();
        throw;
    }
    return true;
}

} // namespace GseLib
