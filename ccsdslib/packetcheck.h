// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The trailing check a packet type of a CCSDS mission may name in the seventh
// field of its packet-type line: CRC-16-CCITT (the CCSDS packet error control:
// polynomial 0x1021, initial value 0xFFFF, not reflected, no final XOR) or
// one of the library's Fletcher checksums. Each covers every byte of the
// packet before it, primary header included, and stands big-endian in the
// packet's last bytes.
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace GseLib {
class DefinitionProblems;
}

namespace CcsdsGse {

enum class PacketCheck : uint8_t {
    None,
    Crc16,
    Fletcher16, // GseLib::fletcher16
    Fletcher32, // the TOM packets' checksum
};

// Each check once, in the enum's order: the word the table names it by and
// the bytes it takes at the end of a packet. The name lookup, the warning for
// a word that names none and the tests all read this one table.
struct PacketCheckRow
{
    PacketCheck check;
    const char* name;
    size_t bytes;
};
inline constexpr PacketCheckRow PACKET_CHECKS[] = {
    {PacketCheck::None, "none", 0},
    {PacketCheck::Crc16, "crc16", 2},
    {PacketCheck::Fletcher16, "fletcher16", 2},
    {PacketCheck::Fletcher32, "fletcher32", 4},
};
constexpr bool rowsInEnumOrder()
{
    for (size_t i = 0; i < std::size(PACKET_CHECKS); ++i)
        if (size_t(PACKET_CHECKS[i].check) != i)
            return false;
    return true;
}
static_assert(rowsInEnumOrder(), "a check's row stands at its enum value");

// CRC-16-CCITT (0x1021, initial 0xFFFF) of n bytes.
uint16_t crc16Ccitt(const uint8_t* data, size_t n);

// The bytes the check takes at the end of a packet.
constexpr size_t checkBytes(PacketCheck check)
{
    return PACKET_CHECKS[size_t(check)].bytes;
}
// Whether a packet of `length` bytes holds its check: None always; a packet
// too short to hold the check never.
bool checkHolds(PacketCheck check, const uint8_t* packet, size_t length);

// The check a packet holds in its last bytes, big-endian, as checkHolds
// reads it: 0 for None or a packet too short to hold it.
uint32_t storedCheck(PacketCheck check, const uint8_t* packet, size_t length);

// The check a word of the table names (case ignored; "none" is None), or
// nothing for a word that names no check.
std::optional<PacketCheck> checkNamed(const QString& word);
constexpr const char* checkName(PacketCheck check)
{
    return PACKET_CHECKS[size_t(check)].name;
}
// The words a check field may hold, as the warning lists them:
// "crc16, fletcher16, fletcher32 or none".
QString checkWordsText();

// The checks of a packet-type table by type id, read from its lines with the
// table's own rules (pieces split at commas, empty ones dropped, each
// trimmed; the last line of an id wins). A line of fewer than seven fields
// names no check; a row without a time item writes a blank sixth field
// ("1, HK, false, 10, 20, , crc16"). A word that names no check is reported
// and leaves its type unchecked.
class PacketChecks
{
public:
    // Lines as the packet-type table reads handed lines: empty lines and
    // lines beginning with "#" skipped, a line the table refuses (two commas
    // before the time field) giving no check. load() trims its file's lines,
    // as the table does.
    // A word that names no check is said, and kept in `problems` when given,
    // at its line of `file` when the lines are that file's, every one.
    void loadLines(const QStringList& lines, GseLib::DefinitionProblems* problems = nullptr,
                   const QString& file = QString());
    // The file of a packet-type table; false when it cannot be read.
    bool load(const QString& path, GseLib::DefinitionProblems* problems = nullptr);

    PacketCheck of(int type) const { return checks_.value(type, PacketCheck::None); }
    bool isEmpty() const { return checks_.isEmpty(); }
    qsizetype size() const { return checks_.size(); }

private:
    QHash<int, PacketCheck> checks_;
};

} // namespace CcsdsGse
