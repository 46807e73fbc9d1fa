// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdstimeresolver.h"

#include "ccsdslib/ccsdstimedecoders.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/datainterpretation.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace CcsdsGse {

namespace {

// The packets being timed on this thread: a time item without a clock takes
// its item times from its packet, which would come back here.
struct TimingFrame
{
    const GseLib::TMPacket* packet;
    const TimingFrame* outer;
};
thread_local const TimingFrame* timing = nullptr;

bool beingTimed(const GseLib::TMPacket* packet)
{
    for (const TimingFrame* f = timing; f; f = f->outer) {
        if (f->packet == packet)
            return true;
    }
    return false;
}

} // namespace

const double CcsdsTimeResolver::NO_TIME = std::numeric_limits<double>::quiet_NaN();

void CcsdsTimeResolver::reset()
{
    GenericTimeResolver::reset();
    t0Time_ = NO_TIME;
}

double CcsdsTimeResolver::unixTimeOfT0Estimate() const
{
    return NO_TIME;
}

bool CcsdsTimeResolver::isSynced() const
{
    return t0 != nullptr;
}

uint32_t CcsdsTimeResolver::clockOf(const GseLib::TMPacket* packet)
{
    const double value = std::floor(itemTime(packet));
    if (!(value >= 0.0 && value <= double(std::numeric_limits<uint32_t>::max())))
        return 0;
    return uint32_t(value);
}

double CcsdsTimeResolver::unixTime(const GseLib::TMPacket* packet) const
{
    return itemTime(packet);
}

double CcsdsTimeResolver::itemTime(const GseLib::TMPacket* packet)
{
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const auto it = hub->packetTypes.constFind(packet->apid());
    if (it == hub->packetTypes.cend() || it->timeDataId <= 0 || beingTimed(packet))
        return NO_TIME;
    const TimingFrame frame{packet, timing};
    timing = &frame;
    struct Pop
    {
        ~Pop() { timing = timing->outer; }
    } pop;
    bool ok = false;
    const double value = hub->getValue(it->timeDataId, packet, Gse::Raw, &ok, false, nullptr);
    return ok ? value : NO_TIME;
}

namespace {

// A type's time item as getValue reads it, from the bytes alone: none
// (row null) gives no time.
class ItemBytesTimes final : public GseLib::BytesTimes
{
public:
    ItemBytesTimes(const GseLib::TmDatabaseRow* row, const GseLib::Decoder* decoder, double t0)
        : row_(row), decoder_(decoder), t0_(t0)
    {}
    std::pair<double, double> times(const uint8_t* data, size_t length) const override
    {
        double value = 0.0;
        const double time = row_ && decoder_->firstValue(*row_, data, length, value)
                                ? row_->convertValue(value, Gse::Raw)
                                : CcsdsTimeResolver::NO_TIME;
        return {time, time - t0_};
    }

private:
    const GseLib::TmDatabaseRow* row_;
    const GseLib::Decoder* decoder_;
    double t0_;
};

} // namespace

std::unique_ptr<GseLib::BytesTimes> CcsdsTimeResolver::bytesTimes(int type) const
{
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    if (!hub)
        return nullptr;
    const auto it = hub->packetTypes.constFind(type);
    if (it == hub->packetTypes.cend() || it->timeDataId <= 0)
        return std::make_unique<ItemBytesTimes>(nullptr, nullptr, t0Time_);
    // What getValue says of a row it lacks, or of a decode type with no
    // decoder, it says through the packet.
    const GseLib::TmDatabaseRow* row = hub->db()->findRow(uint32_t(it->timeDataId));
    const auto& decoders = hub->decoderTable();
    const GseLib::Decoder* decoder =
        row && row->decodeType < decoders.size() ? decoders[row->decodeType].get() : nullptr;
    if (!decoder || !decoder->readsBytesAlone(*row))
        return nullptr;
    // A CCSDS packet's type is its APID and its subtype 0: a row of another
    // gives it nothing.
    if (row->packetType != uint32_t(type) || row->packetSubtype != 0)
        return std::make_unique<ItemBytesTimes>(nullptr, nullptr, t0Time_);
    // The time codes read with their layout taken once.
    if (auto code = codeBytesTimes(*decoder, *row, t0Time_))
        return code;
    return std::make_unique<ItemBytesTimes>(row, decoder, t0Time_);
}

double CcsdsTimeResolver::unixTime(const GseLib::TMPacket*, long long ticks) const
{
    return double(ticks);
}

double CcsdsTimeResolver::relativeTime(const GseLib::TMPacket* packet) const
{
    // Asked while its time item is decoded for it (the item's own stamp):
    // no time, as its unixTime would say, without the round through it.
    if (beingTimed(packet))
        return NO_TIME - t0Time_;
    // Through the packet where it is ours: a walk that times its packets
    // once (PacketTimesOnce) then decodes the time row once, not twice.
    return (packet->timeResolver == this ? packet->unixTime() : unixTime(packet)) - t0Time_;
}

std::pair<double, double> CcsdsTimeResolver::times(const GseLib::TMPacket* packet) const
{
    const double time = itemTime(packet);
    return {time, time - t0Time_};
}

double CcsdsTimeResolver::relativeTime(const GseLib::TMPacket*, long long ticks) const
{
    return double(ticks) - t0Time_;
}

bool CcsdsTimeResolver::watches(int type) const
{
    if (t0)
        return false;
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    if (!hub)
        return true;
    const auto it = hub->packetTypes.constFind(type);
    return it != hub->packetTypes.cend() && it->timeDataId > 0;
}

bool CcsdsTimeResolver::handlePacket(const GseLib::TMPacketPtr& packet)
{
    if (t0)
        return true;
    const double time = unixTime(packet.get());
    if (std::isfinite(time)) {
        t0 = packet;
        t0Time_ = time;
    }
    return true;
}

std::unique_ptr<GseLib::TimeResolver::State> CcsdsTimeResolver::saveState() const
{
    return std::make_unique<GseLib::KeptState<std::pair<GseLib::TMPacketPtr, double>>>(std::pair{t0, t0Time_});
}

void CcsdsTimeResolver::restoreState(const State& state)
{
    std::tie(t0, t0Time_) = static_cast<const GseLib::KeptState<std::pair<GseLib::TMPacketPtr, double>>&>(state).kept;
}

} // namespace CcsdsGse
