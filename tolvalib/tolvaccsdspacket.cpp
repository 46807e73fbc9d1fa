// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvaccsdspacket.h"

#include "tolvalib/tolvatimeresolver.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

namespace TolvaGse {

namespace {

// Indexed by apid - ApidRange::FIRST, so APID 739 reads index 2, "DIGITAL_HK"; the null entry sits
// at index 20, the slot of the unused APID 757.
constexpr const char* NAMES[] = {
    "CRIT_HK",    "BOOT_HK",      "DIGITAL_HK",   "FILL",         "MEMDUMP",    "MSG",          "MKR",
    "VH_HK",      "VH_STAT",      "PT_HK",        "PT_STAT",      "LEU_HKHS",   "LEU_HK",       "LEU_HKINDX",
    "LEU_STAT",   "LEU_MAX_HKHS", "MMC_HK",       "MMC_SC",       "MMC_PIRANI", "MMC_HKHS",     nullptr,
    "CTL_HK",     "CTL_STAT",     "CTL_SEQ_DUMP", "CTL_DDS_DUMP", "CTL_SCI",    "CTL_AUX_DUMP", "CTL_GENREG_DUMP",
    "CTL_SUM_RF", "CTL_SUM_BIN",
};
// Adding an APID to the enum without a name here, or moving the null slot, stops the build instead
// of shifting every later name by one.
static_assert(std::size(NAMES) == ApidRange::LAST - ApidRange::FIRST + 1 &&
                  NAMES[ApidRange::UNUSED - ApidRange::FIRST] == nullptr,
              "one name per APID of the range, none for the unused one");

// Builds a packet byte vector from the array's data pointer and size, so the packet does not keep
// a reference to the QByteArray.
GseLib::ByteVectorPtr copyOf(const QByteArray& bytes)
{
    return GseLib::makePacketBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

} // namespace

TolvaCcsdsPacket::TolvaCcsdsPacket(size_t size)
    : GseLib::CcsdsPacket(size, 0, true, GseLib::CcsdsPrimaryHeader::Unsegmented, 0)
{
    // Runs after the base is fully built, so the inherited timeResolver pointer is set last and
    // points into this packet's own resolver.
    makeResolver();
}

TolvaCcsdsPacket::TolvaCcsdsPacket(GseLib::ByteVectorPtr bytes) : GseLib::CcsdsPacket(std::move(bytes), 0, nullptr)
{
    makeResolver();
}

TolvaCcsdsPacket::TolvaCcsdsPacket(const QByteArray& bytes) : TolvaCcsdsPacket(copyOf(bytes)) {}

// The inherited timeResolver is a plain pointer; resolver_ owns the object, so the pointer stays
// valid for as long as this packet or a copy sharing resolver_ lives.
void TolvaCcsdsPacket::makeResolver()
{
    resolver_ = std::make_shared<TolvaTimeResolver>();
    timeResolver = resolver_.get();
}

QString TolvaCcsdsPacket::packetName(unsigned short apid)
{
    // The unused APID and anything outside the range stop here, so the null table entry is never
    // passed to fromLatin1.
    if (!ApidRange::inUse(apid))
        return QStringLiteral("UNKNOWN");
    return QString::fromLatin1(NAMES[apid - ApidRange::FIRST]);
}

QString TolvaCcsdsPacket::toString() const
{
    // type() is printed as 4-wide hex padded with spaces: 759 gives "0x 2f7".
    const QString head = QStringLiteral("apid:0x%1 seq:%2 len:%3 sclk:%4")
                             .arg(type(), 4, 16, QChar(' '))
                             .arg(header.sequenceCount())
                             .arg(dataLength())
                             .arg(rawTimestamp());
    // fromRawData only wraps the vector's bytes, and toHex builds the new array; a packet without
    // bytes prints an empty RAW part.
    const QByteArray raw =
        bytes ? QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())).toHex()
              : QByteArray();
    return QStringLiteral("\tCCSDS HDR: ") + head + QStringLiteral("\n\tCCSDS RAW: ") + QString::fromLatin1(raw) +
           QStringLiteral("\n");
}

// Shared by every packet built from an APID, in any thread that builds them.
uint32_t TolvaTelemetryPacket::sequence = 0;

// Twelve bytes of header come before the payload: the 6-byte primary header and the 6-byte time
// header.
TolvaTelemetryPacket::TolvaTelemetryPacket(Apid apid, unsigned int payloadSize)
    : TolvaCcsdsPacket(size_t(payloadSize) + 12)
{
    header.setVersionNumber(0);
    header.setPacketType(GseLib::CcsdsPrimaryHeader::Telemetry);
    header.setHasSecHeader(true);
    header.setApid(int(apid));
    header.setSegmentFlags(GseLib::CcsdsPrimaryHeader::Unsegmented);
    // Only the low 14 bits go into the header: a counter at 16384 writes 0, while the counter
    // itself keeps counting up.
    header.setSequenceCount(int(sequence & 0x3FFF));
    ++sequence;
    // The data length counts the bytes after the primary header, so 6 + dataLength() is the total
    // size: a 10-byte payload gives 16 and a 22-byte packet.
    header.setDataLength(int(payloadSize + 6));

    const double t = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double whole = std::floor(t);
    // Bytes 6 to 9 hold whole seconds counted from the 2010 epoch constant; byte 11 stays zero.
    setU32(6, uint32_t(int64_t(t - TolvaTimeResolver::UNIX_SECONDS_AT_2010)));
    // Byte 10 holds the fraction of a second in 1/256 steps: a time ending in .5 s writes 128.
    setU8(10, uint8_t(int((t - whole) * 256.0)));
}

TolvaTelemetryPacket::TolvaTelemetryPacket(Apid apid, const QByteArray& payload)
    : TolvaTelemetryPacket(apid, unsigned(payload.size()))
{
    // The delegated constructor already sized the vector to 12 + payload bytes, so the copy fills
    // it exactly.
    std::copy(payload.begin(), payload.end(), bytes->begin() + 12);
}

// Takes the bytes as they are: it sets no header field and does not advance the sequence counter.
TolvaTelemetryPacket::TolvaTelemetryPacket(const QByteArray& bytes) : TolvaCcsdsPacket(bytes) {}

void TolvaTelemetryPacket::updateDataLength()
{
    GseLib::CcsdsPacket::updateDataLength();
}

// Big-endian: 0x1234 puts 0x12 at `at` and 0x34 at `at` + 1.
void TolvaTelemetryPacket::setU16(size_t at, uint16_t v)
{
    setByte(at, uint8_t(v >> 8));
    setByte(at + 1, uint8_t(v));
}

void TolvaTelemetryPacket::setU32(size_t at, uint32_t v)
{
    setU16(at, uint16_t(v >> 16));
    setU16(at + 2, uint16_t(v));
}

// The mask bits are cleared first and then set when `on` is true; other bits keep their value, so
// 0xF0 with mask 0x01 set gives 0xF1.
void TolvaTelemetryPacket::setFlag(size_t at, uint8_t mask, bool on)
{
    setByte(at, uint8_t((byteAt(at) & ~mask) | (on ? mask : 0)));
}

// Never shrinks; resizeBytes below is the call that can shrink.
void TolvaTelemetryPacket::ensureSize(size_t n)
{
    if (!bytes)
        bytes = GseLib::makePacketBytes(n);
    else if (bytes->size() < n)
        bytes->resize(n, 0);
}

void TolvaTelemetryPacket::resizeBytes(size_t n)
{
    if (!bytes)
        bytes = GseLib::makePacketBytes(n);
    else
        bytes->resize(n, 0);
}

QByteArray TolvaTelemetryPacket::dataFrom(size_t start) const
{
    // One past the last data byte: with a data length of 10, start 12 yields bytes 12 to 15.
    const size_t end = 6 + size_t(dataLength());
    if (end <= start)
        return QByteArray();
    // A header that claims more bytes than the vector holds throws rather than reading past the
    // vector.
    if (end > size())
        throw std::out_of_range("Packet data field runs past its bytes");
    return QByteArray(reinterpret_cast<const char*>(bytes->data() + start), qsizetype(end - start));
}

void TolvaTelemetryPacket::setDataFrom(size_t start, const QByteArray& data, int limit)
{
    // At most `limit` bytes: a 10-byte array with a limit of 4 writes 4.
    const size_t n = size_t(std::min<qsizetype>(data.size(), limit));
    ensureSize(start + n);
    std::copy(data.begin(), data.begin() + qsizetype(n), bytes->begin() + qsizetype(start));
    // The field is made to end right after the written bytes, so a shorter write shortens the
    // recorded length even though the vector keeps its size: start 12 with 4 bytes gives a data
    // length of 10.
    header.setDataLength(int(start + n - 6));
}

} // namespace TolvaGse
