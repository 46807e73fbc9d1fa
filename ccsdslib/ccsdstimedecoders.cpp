// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdstimedecoders.h"

#include "gselib/database/tmclock.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/numericfield.h"
#include "gselib/packets/timeresolver.h"
#include "plugins/genericdecoder/timedecoders.h"

#include <limits>
#include <optional>
#include <tuple>

namespace CcsdsGse {

namespace {

using GenericDecoding::TimeReading;

// DECODE_IDk (0-based k); a row built in code may hold fewer than four.
unsigned long long idAt(const GseLib::TmDatabaseRow& row, std::size_t k)
{
    // A row with fewer ids reads 0 here, which cucWidth refuses as a coarse width and cdsWidth
    // refuses as a day width, so a short row gives no layout rather than a zero-width field.
    return k < row.decodeIds.size() ? row.decodeIds[k] : 0;
}

// The field's width under the row's layout; none for a layout the code lacks.
std::optional<std::uint64_t> cucWidth(const GseLib::TmDatabaseRow& row)
{
    const unsigned long long coarse = idAt(row, 1), fine = idAt(row, 2);
    // Coarse 1 to 4 and fine 0 to 3 give widths of 1 to 7 octets; for example coarse 4, fine 2
    // gives 6, and coarse 0 or fine 4 gives none.
    if (coarse < 1 || coarse > 4 || fine > 3)
        return std::nullopt;
    return coarse + fine;
}

std::optional<std::uint64_t> cdsWidth(const GseLib::TmDatabaseRow& row)
{
    const unsigned long long days = idAt(row, 1), sub = idAt(row, 2);
    // Days 2 or 3, the fixed 4 millisecond octets and sub 0 or 2 give widths of 6, 7, 8 or 9; for
    // example days 2, sub 2 gives 8.
    if ((days != 2 && days != 3) || (sub != 0 && sub != 2))
        return std::nullopt;
    return days + 4 + sub;
}

// n big-endian octets (at most 8).
std::uint64_t octets(const std::uint8_t* p, unsigned n)
{
    // n of 0 (a CUC with no fine octets, a CDS with no microseconds) falls to the loop and gives
    // 0; 3 and 5 to 8 go through the loop too, so bytes 01 02 give 258 either way.
    switch (n) { // the codes' common widths without a loop
    case 1:
        return p[0];
    case 2:
        return std::uint64_t(p[0]) << 8 | p[1];
    case 4:
        return std::uint64_t(p[0]) << 24 | std::uint64_t(p[1]) << 16 | std::uint64_t(p[2]) << 8 | p[3];
    default:
        break;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The codes' fields under a row's layout (one it has).
struct CucLayout
{
    // Widths are taken as given and are not checked here: the code reads coarse + fine bytes from
    // p, so the caller must first have the width accepted by cucWidth and fitted to the data.
    unsigned coarse, fine;
    TimeReading operator()(const std::uint8_t* p) const
    {
        TimeReading r;
        r.seconds = static_cast<long long>(octets(p, coarse));
        r.subTicks = static_cast<long long>(octets(p + coarse, fine));
        // The fine part counts 2^(8*fine) ticks a second: bytes 00 00 00 0A 80 00 with coarse 4,
        // fine 2 give seconds 10, subTicks 32768, ticksPerSecond 65536 and count 10.5; fine 0
        // gives 0 ticks a second, so count skips the division.
        r.ticksPerSecond = fine == 0 ? 0 : 1LL << (8 * fine);
        r.count = double(r.seconds) + (fine == 0 ? 0.0 : double(r.subTicks) / double(r.ticksPerSecond));
        return r;
    }
};

struct CdsLayout
{
    unsigned days, sub;
    TimeReading operator()(const std::uint8_t* p) const
    {
        const long long d = static_cast<long long>(octets(p, days));
        const long long ms = static_cast<long long>(octets(p + days, 4));
        const long long us = static_cast<long long>(octets(p + days + 4, sub));
        TimeReading r;
        // Whole seconds are the days plus the whole seconds of the milliseconds, and the rest goes
        // to microseconds: d 1, ms 1500, us 7 gives seconds 86401 and subTicks 500007.
        r.seconds = d * 86400 + ms / 1000;
        r.subTicks = (ms % 1000) * 1000 + us;
        r.ticksPerSecond = 1000000;
        r.count = double(r.seconds) + double(r.subTicks) / 1e6;
        return r;
    }
};

// Passed as the byte reader to the generic time functions, which do not check the layout, so every
// caller first confirms the width with cucWidth.
TimeReading readCuc(const std::uint8_t* p, const GseLib::TmDatabaseRow& row)
{
    return CucLayout{unsigned(idAt(row, 1)), unsigned(idAt(row, 2))}(p);
}

TimeReading readCds(const std::uint8_t* p, const GseLib::TmDatabaseRow& row)
{
    return CdsLayout{unsigned(idAt(row, 1)), unsigned(idAt(row, 2))}(p);
}

// What timeFieldValue and the time decoders' clock rule give, the row's
// place, width and clock held.
template <typename Layout>
class CodeBytesTimes final : public GseLib::BytesTimes
{
public:
    // Only the first of the row's offsets is used; a row with none is unplaced and every packet
    // gives NaN. Only the clock's raw pointer is kept, so the row's clock must outlive this
    // object.
    CodeBytesTimes(const GseLib::TmDatabaseRow& row, Layout layout, std::uint64_t width, double t0)
        : placed_(!row.offsets.empty()),
          offset_(placed_ ? row.offsets.front() : 0),
          width_(width),
          layout_(layout),
          clock_(row.clock.get()),
          clockMissing_(!row.missingClock.empty()),
          t0_(t0)
    {}
    std::pair<double, double> times(const std::uint8_t* data, std::size_t length) const override
    {
        double time = std::numeric_limits<double>::quiet_NaN();
        // The field must lie wholly inside length bytes from offset_, so a short packet gives NaN
        // instead of a read past its end.
        if (placed_ && GseLib::NumericField::fits(offset_, width_, length)) {
            const TimeReading r = layout_(data + offset_);
            // A row marked with a missing clock leaves the time NaN even when the bytes were read;
            // without a clock the raw count since the code's zero is the time.
            if (!clockMissing_)
                time = clock_ ? clock_->toUnixTime(r.seconds, r.subTicks, r.ticksPerSecond) : r.count;
        }
        // NaN carries into the relative time, since NaN less t0 is NaN.
        return {time, time - t0_};
    }
    // The qualified call binds times() statically, so no virtual dispatch happens for each record
    // of the block.
    void timesOfBlock(std::size_t n, const std::uint8_t* const* data, const std::uint64_t* length, double* unixTimes,
                      double* relativeTimes) const override
    {
        // times() inlined: no call a record.
        for (std::size_t k = 0; k < n; ++k)
            std::tie(unixTimes[k], relativeTimes[k]) = CodeBytesTimes::times(data[k], length[k]);
    }

private:
    bool placed_;
    std::uint64_t offset_;
    std::uint64_t width_;
    Layout layout_;
    const GseLib::TMClock* clock_;
    bool clockMissing_;
    double t0_;
};

} // namespace

// The decoder's dynamic type picks the layout; any other decoder, or a row whose ids give no
// width, yields null, so the caller can fall back to another reader.
std::unique_ptr<GseLib::BytesTimes> codeBytesTimes(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row,
                                                   double t0)
{
    if (dynamic_cast<const CucTimeDecoder*>(&decoder)) {
        if (const auto width = cucWidth(row))
            return std::make_unique<CodeBytesTimes<CucLayout>>(row,
                                                               CucLayout{unsigned(idAt(row, 1)),
                                                                         unsigned(idAt(row, 2))},
                                                               *width, t0);
    } else if (dynamic_cast<const CdsTimeDecoder*>(&decoder)) {
        if (const auto width = cdsWidth(row))
            return std::make_unique<CodeBytesTimes<CdsLayout>>(row,
                                                               CdsLayout{unsigned(idAt(row, 1)),
                                                                         unsigned(idAt(row, 2))},
                                                               *width, t0);
    }
    return nullptr;
}

QString CucTimeDecoder::name() const
{
    return QStringLiteral("CUC");
}

// The width is checked before decodeTimeField runs, so a layout the code lacks decodes nothing and
// leaves items untouched.
bool CucTimeDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                            const GseLib::CurrentValueTable*) const
{
    const auto width = cucWidth(row);
    return width && GenericDecoding::decodeTimeField(*this, row, packet, *width, readCuc, items);
}

std::uint64_t CucTimeDecoder::fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const
{
    const auto width = cucWidth(row);
    // The end is the offset plus the code's width: offset 10 with a 6-octet CUC gives 16.
    return width ? offset + *width : 0;
}

bool CucTimeDecoder::readsBytesAlone(const GseLib::TmDatabaseRow& row) const
{
    return cucWidth(row).has_value();
}

bool CucTimeDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                double& value) const
{
    const auto width = cucWidth(row);
    return width && GenericDecoding::timeFieldValue(row, data, length, *width, readCuc, value);
}

bool CdsTimeDecoder::readsBytesAlone(const GseLib::TmDatabaseRow& row) const
{
    return cdsWidth(row).has_value();
}

bool CdsTimeDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                double& value) const
{
    const auto width = cdsWidth(row);
    // As in decode, an unknown layout gives false before any byte is read.
    return width && GenericDecoding::timeFieldValue(row, data, length, *width, readCds, value);
}

std::uint64_t CdsTimeDecoder::fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const
{
    const auto width = cdsWidth(row);
    // Offset 4 with days 3 and sub 2 (width 9) gives 13.
    return width ? offset + *width : 0;
}

QString CdsTimeDecoder::name() const
{
    return QStringLiteral("CDS");
}

bool CdsTimeDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                            const GseLib::CurrentValueTable*) const
{
    const auto width = cdsWidth(row);
    return width && GenericDecoding::decodeTimeField(*this, row, packet, *width, readCds, items);
}

} // namespace CcsdsGse
