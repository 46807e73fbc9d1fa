// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// An item plan: for a list of data items and a value mode, what the bulk
// road reads of each packet type, made once before the walk. Each item is a
// field (its row's offsets, byte order, mask, shift and kind, as
// NumericField reads them, and the row's transfer functions); the walk takes
// the positions of one type at a time, each packet's time once for all its
// items, and writes each field into its columns. No decoder call, item list
// or conversion look-up per packet; records read in place go a block at a
// time, each field in turn over the block.
//
// The hub's decode road stays the reference: make() gives a plan only when
// every item is read by a decoder that states its field (Decoder::fieldKind)
// and has no applicability conditions, so that fill() gives what the hub's
// itemsSeries gives, bit for bit; for any other list it gives none and the
// caller asks the hub. TMFile's item_arrays and items_arrays (and to_pandas
// through them) ask a plan first; bench_item_job.py holds the line.
#include "gselib/interpretation/itemseries.h"
#include "gselib/interpretation/valuemode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace GseLib {

class DataInterpretation;
class PacketSource;
class PacketsOfType;
class TmDatabaseRow;
namespace NumericField {
enum class Kind : uint8_t;
enum class Word : uint8_t;
} // namespace NumericField

class ItemPlan
{
public:
    // The plan of `ids` under `mode`, or none when one of them is read by
    // its decoder only. An id no row has stays in the plan as an empty series.
    static std::optional<ItemPlan> make(const DataInterpretation& hub, const std::vector<uint32_t>& ids,
                                        Gse::ValueMode mode);

    // out (resized to the ids, each cleared) as hub.itemsSeries(ids, packets,
    // first, end, mode, out, &byType, nullptr, shareTimes) gives it. False,
    // with out untouched, when byType does not account for the run (the
    // caller then asks the hub).
    bool fill(PacketSource& packets, size_t first, size_t end, const PacketsOfType& byType,
              std::vector<ItemSeries>& out, bool shareTimes) const;

private:
    struct Field
    {
        const TmDatabaseRow* row;
        size_t series; // its position in the ids
        NumericField::Kind kind;
        bool laidOut; // the row's byte order is one the kind reads; else it gives no sample
        NumericField::Word word;
        unsigned long long mask;
        unsigned long long shift;
        uint64_t lastOffset; // the greatest of the row's offsets: a block whose shortest packet holds it holds all
    };
    // The fields of one packet type, in the order of the ids.
    struct Group
    {
        uint32_t type;
        std::vector<Field> fields;
    };
    class Walk;
    struct Block;

    std::vector<Group> groups_;
    size_t count_ = 0; // ids
    Gse::ValueMode mode_ = Gse::Raw;
};

} // namespace GseLib
