// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvapacketfamily.h"

#include <stdexcept>

namespace TolvaGse {

namespace {

// A group of flag bits: items lo to lo + 8 * groups - 1, eight per byte from
// `byte` on; item n of a group whose highest item is T is mask 0x80 >> (T - n).
struct FlagGroups
{
    // Number of the first item; smaller numbers are rejected by locate.
    int lo;
    // How many bytes of eight items follow, so items run up to lo + 8 * groups - 1.
    int groups;
    // Packet offset of the byte holding the lowest eight items.
    size_t byte;

    // Outside the range it returns false and leaves *at and *mask unset, which the flag accessors
    // turn into no write and a false read.
    bool locate(int n, size_t* at, uint8_t* mask) const
    {
        if (n < lo || n >= lo + 8 * groups)
            return false;
        const int k = (n - lo) / 8;
        // The lowest item of each byte takes bit 0 and its highest bit 7. For VH_HEATERS {6, 4,
        // 30}: heater 6 gives k 0, highest 13, mask 0x01 at byte 30; heater 13 gives 0x80 at byte
        // 30; heater 14 gives k 1, highest 21, mask 0x01 at byte 31.
        const int highest = lo + 8 * k + 7;
        *at = byte + size_t(k);
        *mask = uint8_t(0x80 >> (highest - n));
        return true;
    }
};

// Heaters 6-37 in bytes 30-33, directly after the amux values at 14-29.
constexpr FlagGroups VH_HEATERS{6, 4, 30};
// Fans 1-8 in byte 34, then GC valves 1-16 in 35-36 and mindrum valves 1-32 in 37-40, packed
// without gaps.
constexpr FlagGroups VH_FANS{1, 1, 34};
constexpr FlagGroups VH_GC_VALVES{1, 2, 35};
constexpr FlagGroups VH_MINDRUM_VALVES{1, 4, 37};
// The status packet's valve bytes 122-127 follow its fan bytes 118-121.
constexpr FlagGroups STAT_GC_VALVES{1, 2, 122};
constexpr FlagGroups STAT_MINDRUM_VALVES{1, 4, 124};

// Data lengths beyond the 16-bit length field cannot be written.
constexpr size_t MAX_DATA_LENGTH = 65536;

} // namespace

// Each expansion defines a setter and a getter over one FlagGroups; n widens from uint8_t to int
// for locate, and the byte and mask it finds go to setFlag or flag.
#define TOLVA_FLAG_ACCESSORS(Class, setter, getter, groups)                                                            \
    void Class::setter(uint8_t n, bool on)                                                                             \
    {                                                                                                                  \
        size_t at;                                                                                                     \
        uint8_t mask;                                                                                                  \
        if (groups.locate(n, &at, &mask))                                                                              \
            setFlag(at, mask, on);                                                                                     \
    }                                                                                                                  \
    bool Class::getter(uint8_t n) const                                                                                \
    {                                                                                                                  \
        size_t at;                                                                                                     \
        uint8_t mask;                                                                                                  \
        return groups.locate(n, &at, &mask) && flag(at, mask);                                                         \
    }

// Each default constructor hands its APID and DEFAULT_PAYLOAD to the base; each bytes constructor
// without a body only hands the bytes over.
FillPacket::FillPacket() : TolvaTelemetryPacket(Apid::FILL, DEFAULT_PAYLOAD) {}

FillPacket::FillPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

void FillPacket::setFillData(const QByteArray& data)
{
    setDataFrom(12, data, 1024);
}

QByteArray FillPacket::fillData() const
{
    return dataFrom(12);
}

MemoryDumpPacket::MemoryDumpPacket() : TolvaTelemetryPacket(Apid::MEMDUMP, DEFAULT_PAYLOAD) {}

MemoryDumpPacket::MemoryDumpPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

void MemoryDumpPacket::setMemoryAddress(uint32_t address)
{
    setU32(12, address);
}

uint32_t MemoryDumpPacket::memoryAddress() const
{
    return u32(12);
}

void MemoryDumpPacket::setMemoryContents(const QByteArray& data)
{
    setDataFrom(16, data, 1024);
}

QByteArray MemoryDumpPacket::memoryContents() const
{
    return dataFrom(16);
}

MessageLogPacket::MessageLogPacket() : TolvaTelemetryPacket(Apid::MSG, DEFAULT_PAYLOAD) {}

MessageLogPacket::MessageLogPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

void MessageLogPacket::setText(const QByteArray& text)
{
    setDataFrom(12, text, 1024);
}

QByteArray MessageLogPacket::text() const
{
    return dataFrom(12);
}

MarkerPacket::MarkerPacket() : TolvaTelemetryPacket(Apid::MKR, DEFAULT_PAYLOAD) {}

MarkerPacket::MarkerPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

void MarkerPacket::setMarkerId(uint32_t id)
{
    setU32(12, id);
}

uint32_t MarkerPacket::markerId() const
{
    return u32(12);
}

void MarkerPacket::setMarkerType(uint32_t type)
{
    setU32(16, type);
}

uint32_t MarkerPacket::markerType() const
{
    return u32(16);
}

void MarkerPacket::setText(const QByteArray& text)
{
    setDataFrom(20, text, 64);
}

QByteArray MarkerPacket::text() const
{
    return readText(true);
}

QByteArray MarkerPacket::textWithinBytes() const
{
    return readText(false);
}

// text() passes true and textWithinBytes() false; the scan is otherwise the same.
QByteArray MarkerPacket::readText(bool throwPastBytes) const
{
    // The data field ends at 6 + dataLength(), so a data length of 30 lets bytes 20 to 35 be
    // scanned for the ending zero.
    const size_t end = 6 + size_t(dataLength());
    size_t i = 20;
    // Bounds-checked as the other variable-length getters: a field that runs
    // past the bytes before a zero byte ends it throws.
    for (; i < end; ++i) {
        // The size is checked before each read, so a data length larger than the bytes held never
        // reads beyond them.
        if (i >= size()) {
            if (throwPastBytes)
                throw std::out_of_range("Marker text runs past the packet's bytes");
            break;
        }
        if ((*bytes)[i] == 0)
            break;
    }
    // Empty when byte 20 is zero or the data field ends at or before byte 20.
    if (i <= 20)
        return QByteArray();
    // For 'A', 'B', 0 from byte 20, i stops at 22 and two bytes are returned; the zero is not
    // included.
    return QByteArray(reinterpret_cast<const char*>(bytes->data() + 20), qsizetype(i - 20));
}

VhHkPacket::VhHkPacket() : TolvaTelemetryPacket(Apid::VH_HK, DEFAULT_PAYLOAD) {}

VhHkPacket::VhHkPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

void VhHkPacket::setAmuxValue(uint8_t channel, uint16_t value)
{
    // Channels 0-7 give offsets 14-28; channel 8 would write 30, the first heater byte.
    if (channel <= 7)
        setU16(14 + 2 * size_t(channel), value);
}

uint16_t VhHkPacket::amuxValue(uint8_t channel) const
{
    return channel <= 7 ? u16(14 + 2 * size_t(channel)) : 0;
}

TOLVA_FLAG_ACCESSORS(VhHkPacket, setHeater, isHeaterOn, VH_HEATERS)
TOLVA_FLAG_ACCESSORS(VhHkPacket, setFan, isFanOn, VH_FANS)
TOLVA_FLAG_ACCESSORS(VhHkPacket, setGcValve, isGcValveOpen, VH_GC_VALVES)
TOLVA_FLAG_ACCESSORS(VhHkPacket, setMindrumValve, isMindrumValveOpen, VH_MINDRUM_VALVES)

VhStatusPacket::VhStatusPacket() : TolvaTelemetryPacket(Apid::VH_STAT, DEFAULT_PAYLOAD) {}

VhStatusPacket::VhStatusPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes) {}

namespace {
// Heaters below 6 would reach the time header, above 27 the values of others.
bool statusHeater(uint8_t heater)
{
    // Heater 6 maps to offsets 14 and 16, heater 27 to 98 and 100; each heater's two values share
    // one 4-byte slot.
    return heater >= 6 && heater <= 27;
}
// Fans above 4 would reach the valve bytes.
bool statusFan(uint8_t fan)
{
    return fan >= 1 && fan <= 4;
}
} // namespace

void VhStatusPacket::setHeaterLastCommandedValue(uint8_t heater, uint16_t value)
{
    if (statusHeater(heater))
        setU16(4 * size_t(heater) - 10, value);
}

uint16_t VhStatusPacket::heaterLastCommandedValue(uint8_t heater) const
{
    return statusHeater(heater) ? u16(4 * size_t(heater) - 10) : 0;
}

void VhStatusPacket::setHeaterCurrentValue(uint8_t heater, uint16_t value)
{
    if (statusHeater(heater))
        setU16(4 * size_t(heater) - 8, value);
}

uint16_t VhStatusPacket::heaterCurrentValue(uint8_t heater) const
{
    return statusHeater(heater) ? u16(4 * size_t(heater) - 8) : 0;
}

void VhStatusPacket::setFanLastCommandedValue(uint8_t fan, bool on)
{
    // Fan 1 is byte 118 and fan 4 byte 121; any nonzero byte reads as true.
    if (statusFan(fan))
        setU8(117 + size_t(fan), on ? 1 : 0);
}

bool VhStatusPacket::fanLastCommandedValue(uint8_t fan) const
{
    return statusFan(fan) && u8(117 + size_t(fan)) != 0;
}

TOLVA_FLAG_ACCESSORS(VhStatusPacket, setGcValve, isGcValveOpen, STAT_GC_VALVES)
TOLVA_FLAG_ACCESSORS(VhStatusPacket, setMindrumValve, isMindrumValveOpen, STAT_MINDRUM_VALVES)

#undef TOLVA_FLAG_ACCESSORS

void VhStatusPacket::setPsClockStatus(bool on)
{
    setU8(128, on ? 1 : 0);
}

bool VhStatusPacket::psClockStatus() const
{
    return u8(128) != 0;
}

CtlSumRfPacket::CtlSumRfPacket() : TolvaTelemetryPacket(Apid::CTL_SUM_RF, DEFAULT_PAYLOAD) {}

CtlSumRfPacket::CtlSumRfPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes)
{
    // Byte 15 is the count only when the bytes reach it; a packet shorter than 16 bytes gets
    // neither totals nor values.
    const size_t n = size();
    // Only whole totals are read: the count byte may promise more than the bytes hold.
    const size_t count = n >= 16 ? u8(15) : 0;
    // Each total needs its full 10 bytes; reading stops at the first that does not fit.
    for (size_t i = 0; i < count && 26 + 10 * i <= n; ++i)
        scanTotals_.append(ScanTotals{u32(16 + 10 * i), u16(20 + 10 * i), u32(22 + 10 * i)});
    // Values begin after the promised count of totals, not the count read: with 40 bytes and a
    // count of 1, the total fills 16-25, one value fills 26-33, and bytes 34-39 are left out; with
    // a count of 5, values would start at 66 and none are read.
    for (size_t p = 16 + 10 * count; p + 8 <= n; p += 8)
        scanValues_.append(ScanValues{{u16(p), u16(p + 2), u16(p + 4), u16(p + 6)}});
}

void CtlSumRfPacket::recalculatePacketSize()
{
    // Uses byte 15 rather than the parsed totals, so a byte 15 of 2 with three values gives 16 +
    // 20 + 24 = 60 bytes; the lists are not touched.
    resizeBytes(16 + 10 * size_t(u8(15)) + 8 * size_t(scanValues_.size()));
}

CtlSumBinPacket::CtlSumBinPacket() : TolvaTelemetryPacket(Apid::CTL_SUM_BIN, DEFAULT_PAYLOAD) {}

CtlSumBinPacket::CtlSumBinPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes)
{
    // A trailing odd byte is not a bin: 23 bytes give bins at 18 and 20 only.
    for (size_t p = 18; p + 2 <= size(); p += 2)
        bins_.append(u16(p));
}

void CtlSumBinPacket::recalculatePacketSize()
{
    resizeBytes(18 + 2 * size_t(bins_.size()));
}

MmcPiraniPacket::MmcPiraniPacket() : TolvaTelemetryPacket(Apid::MMC_PIRANI, DEFAULT_PAYLOAD) {}

MmcPiraniPacket::MmcPiraniPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes)
{
    // The count byte is not consulted; the sample count comes from the size alone, so 52 bytes
    // give three samples, at 28, 36 and 44.
    for (size_t k = 0; 36 + 8 * k <= size(); ++k)
        samples_.append(PiraniDataSample{u16(28 + 8 * k), u16(30 + 8 * k), u32(32 + 8 * k)});
}

bool MmcPiraniPacket::appendPiraniDataSample(const PiraniDataSample& s)
{
    const size_t c = size_t(samples_.size());
    // The data length stays the byte count minus 6: the first sample ends at byte 36 and gives 30.
    const size_t dataLength = 8 * (c + 1) + 22;
    // Checked before anything is written, so a refusal leaves bytes, list and header as they were;
    // the limit admits 8189 samples, for a data length of 65534.
    if (dataLength > MAX_DATA_LENGTH)
        return false;
    const size_t at = 28 + 8 * c;
    ensureSize(at + 8);
    setU16(at, s.first);
    setU16(at + 2, s.second);
    setU32(at + 4, s.third);
    samples_.append(s);
    setU8(13, uint8_t(c + 1));
    // The length field is written last, after the bytes it covers are in place.
    header.setDataLength(int(dataLength));
    return true;
}

MmcStripChartPacket::MmcStripChartPacket() : TolvaTelemetryPacket(Apid::MMC_SC, DEFAULT_PAYLOAD) {}

MmcStripChartPacket::MmcStripChartPacket(const QByteArray& bytes) : TolvaTelemetryPacket(bytes)
{
    // Samples from byte 14, whole ones only: 30 bytes give samples at 14 and 22.
    for (size_t k = 0; 22 + 8 * k <= size(); ++k) {
        const size_t p = 14 + 8 * k;
        samples_.append(StripChartSample{{u16(p), u16(p + 2), u16(p + 4), u16(p + 6)}});
    }
}

bool MmcStripChartPacket::appendSample(const StripChartSample& s)
{
    const size_t c = size_t(samples_.size());
    // Again the byte count minus 6: the first sample ends at byte 22, for a data length of 16.
    const size_t dataLength = 8 * (c + 1) + 8;
    // The limit admits 8191 samples, for a data length of exactly 65536.
    if (dataLength > MAX_DATA_LENGTH)
        return false;
    const size_t at = 14 + 8 * c;
    ensureSize(at + 8);
    for (size_t i = 0; i < 4; ++i)
        setU16(at + 2 * i, s.values[i]);
    samples_.append(s);
    header.setDataLength(int(dataLength));
    return true;
}

} // namespace TolvaGse
