// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvaitfpacket.h"

#include <QDebug>

namespace TolvaGse {

uint32_t TolvaItfPacket::seqNum = 0;

// The buffer is exactly HEADER_SIZE bytes, so every header field reads a stored byte and append
// never needs to extend it.
TolvaItfPacket::TolvaItfPacket() : header_(GseLib::makePacketBytes(HEADER_SIZE))
{
    const uint8_t head[HEADER_SIZE] = {0xFE, 0xFA, 0x30, 0xC8, 0x04, 0, 0, 0, 0, 0};
    std::copy(head, head + HEADER_SIZE, header_->begin());
}

// A null pointer becomes an empty buffer. Every header byte then reads as 0, so len() is 0, which
// is under MIN_LEN, and parse warns and keeps no packets.
TolvaItfPacket::TolvaItfPacket(GseLib::ByteVectorPtr bytes)
    : header_(bytes ? std::move(bytes) : GseLib::makePacketBytes())
{
    parse();
}

TolvaItfPacket::TolvaItfPacket(const QByteArray& bytes)
    : TolvaItfPacket(GseLib::makePacketBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())))
{}

void TolvaItfPacket::parse()
{
    const GseLib::ByteVector& v = *header_;
    const size_t given = v.size();
    const unsigned length = len();
    if (length < MIN_LEN || length > MAX_LEN) {
        qWarning() << "Invalid ITF Message Length: " << length;
        return;
    }
    // len covers the packet area plus 4. The header's offset is where the first packet starts
    // within that area, counted from the end of the 10-byte header.
    const size_t area = length - 4;
    size_t pos = offset();
    for (;;) {
        // The walk ends when 6 or fewer bytes of the area remain past pos.
        if (pos + 6 >= area)
            return;
        // 16 is the 10-byte frame header plus a 6-byte CCSDS primary header, all of which must be
        // held before the packet's length field is read.
        if (given < pos + 16) {
            qWarning() << "Invalid CCSDS Data!";
            return;
        }
        const uint8_t* h = v.data() + HEADER_SIZE + pos;
        // The CCSDS data length field holds one less than the number of data bytes. Example: len
        // 20 gives an area of 16; with offset 0 and packet bytes 4-5 of 00 03, d is 4, the packet
        // is 10 bytes and pos moves to 10; then 10 + 6 >= 16 ends the loop.
        const size_t d = ((size_t(h[4]) << 8) | h[5]) + 1;
        // Bit 4 of the first byte is the CCSDS packet type bit. It is set for a telecommand, which
        // has the smaller data limit.
        const bool telecommand = (h[0] >> 4) & 1;
        const unsigned limit = telecommand ? MAX_TELECOMMAND_DATA : MAX_TELEMETRY_DATA;
        if (d > limit) {
            qWarning() << "Invalid CCSDS Data Length: " << d << ", expected max value is" << limit;
            return;
        }
        if (given < pos + 16 + d) {
            qWarning() << "Invalid CCSDS packet, dataLength =" << 16 + pos + d << "but only" << given
                       << "bytes are available";
            return;
        }
        packets_.append(TolvaCcsdsPacket(GseLib::makePacketBytes(h, 6 + d)));
        pos += 6 + d;
        // The pad byte that follows an odd packet. No packet of this
        // instrument begins with 0 (its secondary-header flag is set), so a
        // frame written without pads still parses.
        if ((6 + d) % 2 && pos < area && byte(HEADER_SIZE + pos) == 0)
            ++pos;
    }
}

void TolvaItfPacket::append(const TolvaCcsdsPacket& packet)
{
    if (header_->size() < size_t(HEADER_SIZE))
        header_->resize(HEADER_SIZE, 0);
    packets_.append(packet);
    // Example: packets of 7 and 10 bytes give 4 + 8 + 10 = 22, stored as 00 16. The offset field
    // is left as it was.
    size_t length = 4;
    for (const TolvaCcsdsPacket& p : packets_)
        length += (p.totalLength() + 1) & ~size_t(1);
    (*header_)[6] = uint8_t(length >> 8);
    (*header_)[7] = uint8_t(length);
}

QByteArray TolvaItfPacket::toByteArray() const
{
    QByteArray out;
    // Header, padded packets and the two checksum bytes, so the appends below fit the reservation.
    qsizetype total = HEADER_SIZE + 2;
    for (const TolvaCcsdsPacket& p : packets_)
        total += qsizetype((p.totalLength() + 1) & ~size_t(1));
    out.reserve(total);
    for (size_t i = 0; i < size_t(HEADER_SIZE); ++i)
        out.append(char(byte(i)));
    for (const TolvaCcsdsPacket& p : packets_) {
        if (p.bytes)
            out.append(reinterpret_cast<const char*>(p.bytes->data()), qsizetype(p.bytes->size()));
        if (p.totalLength() % 2)
            out.append('\0');
    }
    // The checksum skips the 4 sync bytes and XORs the rest in pairs: even collects bytes 4, 6, 8
    // and so on, and odd collects bytes 5, 7, 9 and so on.
    uint8_t even = 0;
    uint8_t odd = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(out.constData());
    const qsizetype pairs = (out.size() - 4) / 2;
    for (qsizetype i = 0; i < pairs; ++i) {
        even ^= data[4 + 2 * i];
        odd ^= data[5 + 2 * i];
    }
    out.append(char(even));
    out.append(char(odd));
    return out;
}

uint16_t TolvaItfPacket::checksum() const
{
    // Builds the whole frame on each call just to read its last two bytes; even is the high byte.
    const QByteArray out = toByteArray();
    return uint16_t((uint8_t(out[out.size() - 2]) << 8) | uint8_t(out[out.size() - 1]));
}

QString TolvaItfPacket::toString(const QByteArray& bytes)
{
    const TolvaItfPacket frame(bytes);
    // The %1 slot takes an empty string. Sync is hex right-justified to 8 characters and vc to 2;
    // the raw hex covers every input byte, not only the parsed ones.
    QString out = QStringLiteral("\tITF HDR: ") +
                  QStringLiteral("%1 sync:0x%2 vc:0x%3 seq:%4 len:%5 offset:%6")
                      .arg(QString(), QString::number(frame.sync(), 16).rightJustified(8, QChar(' ')),
                           QString::number(frame.vc(), 16).rightJustified(2, QChar(' ')), QString::number(frame.seq()),
                           QString::number(frame.len()), QString::number(frame.offset())) +
                  QStringLiteral("\n\tITF RAW: ") + QString::fromLatin1(bytes.toHex()) + QStringLiteral("\n");
    for (const TolvaCcsdsPacket& p : frame.packets())
        out += p.toString();
    return out;
}

} // namespace TolvaGse
