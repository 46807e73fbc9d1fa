// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A packet time named at the open, for definitions that time no packet: the
// items that hold it (a CDS day, millisecond and microsecond count, or a
// coarse and a fine count) and the epoch they count from. applyNamedTime adds
// to the hub, per packet type that holds every named item and has no time
// item of its own, a time row decoded by NamedTimeDecoder and names it that
// type's time item; the time resolver then reads it as any other.
#include "ccsdslib/ccsdsdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

#include <QString>

#include <string>
#include <vector>

namespace CcsdsGse {

struct NamedTime
{
    enum class Form {
        None,      // no time named
        Cds,       // days, milliseconds of the day[, microseconds of the millisecond]
        CoarseFine // whole seconds[, fine counts of 1 / finePerSecond s]
    };
    Form form = Form::None;
    // Each as items() names it ("SUB_SYSTEM:NAME") or an item's own NAME,
    // which then names that item in every packet type that has one.
    std::vector<std::string> names;
    long long finePerSecond = 0;
    QString epoch; // ISO 8601, UTC
};

// Files the time rows; std::invalid_argument naming what does not read (an
// epoch, a count of names, a name no packet type holds).
void applyNamedTime(GseLib::DataInterpretation& hub, const NamedTime& time);

// DECODE_ID1..3: the DATA_IDs of the named items (NO_ITEM for one left out);
// DECODE_ID4: 0 for CDS, else the fine counts per second. The row's clock
// gives the epoch.
class NamedTimeDecoder : public GseLib::Decoder
{
public:
    static constexpr unsigned long long NO_ITEM = 1ULL << 32;
    int type() const override { return DecodeType::NamedTimeDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    // Its DECODE_ID1 names an item, not a place: it reads no byte itself.
    std::uint64_t fieldEnd(const GseLib::TmDatabaseRow&, std::uint32_t) const override { return 0; }
};

} // namespace CcsdsGse
