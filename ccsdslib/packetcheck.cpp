// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/packetcheck.h"

#include "gselib/database/definitionproblem.h"
#include "gselib/interpretation/packettypes.h"

#include "gselib/database/tmdatabaseparser.h"
#include "tools/logger/log.h"
#include "tools/util/checksum.h"

#include <QFile>

#include <array>

namespace CcsdsGse {

namespace {

// The index into the comma-split fields of a packet-type line that holds the check word;
// SkipEmptyParts drops empty fields, so it counts only non-empty fields.
constexpr qsizetype CHECK_FIELD = 6;

// One table lookup a byte: the check runs over every packet of an archive.
constexpr std::array<uint16_t, 256> crcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Each entry is the CRC of byte i placed in the high byte after eight shift-and-xor steps
        // with 0x1021, built once at compile time.
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> CRC_TABLE = crcTable();

// Callers pass at most 4 bytes, which fit the 32-bit result.
uint32_t bigEndian(const uint8_t* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

uint16_t crc16Ccitt(const uint8_t* data, size_t n)
{
    // The CRC starts from all ones and runs most significant bit first, so empty input gives
    // 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t storedCheck(PacketCheck check, const uint8_t* packet, size_t length)
{
    const size_t n = checkBytes(check);
    // No check, a packet shorter than its check field, or no packet gives 0.
    if (n == 0 || length < n || !packet)
        return 0;
    // The check occupies the packet's last n bytes, read big-endian.
    return bigEndian(packet + length - n, n);
}

bool checkHolds(PacketCheck check, const uint8_t* packet, size_t length)
{
    // A packet with no check holds even when it is null or empty.
    const size_t n = checkBytes(check);
    if (n == 0)
        return true;
    if (length < n || !packet)
        return false;
    // The check covers every byte before the stored value, never the value itself.
    const size_t covered = length - n;
    const uint32_t stored = bigEndian(packet + covered, n);
    switch (check) {
    case PacketCheck::None:
        return true;
    case PacketCheck::Crc16:
        return crc16Ccitt(packet, covered) == stored;
    case PacketCheck::Fletcher16:
        // Its length is an int: a packet is at most 65,542 bytes.
        return GseLib::fletcher16(packet, int(covered)) == stored;
    case PacketCheck::Fletcher32:
        return GseLib::correct_checksum(packet, covered, false);
    }
    // Reached only for a value outside the enum, which does not hold.
    return false;
}

std::optional<PacketCheck> checkNamed(const QString& word)
{
    // Matching ignores case and the first row whose name matches gives the check.
    for (const PacketCheckRow& row : PACKET_CHECKS) {
        if (word.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.check;
    }
    return std::nullopt;
}

QString checkWordsText()
{
    QString text;
    for (const PacketCheckRow& row : PACKET_CHECKS) {
        if (row.check != PacketCheck::None)
            text += QLatin1String(row.name) + QStringLiteral(", ");
    }
    // Drops the trailing ", " so the last word before None's name is joined by " or ".
    text.chop(2);
    return text + QStringLiteral(" or ") + QLatin1String(checkName(PacketCheck::None));
}

void PacketChecks::loadLines(const QStringList& lines, GseLib::DefinitionProblems* problems, const QString& file)
{
    // Loading replaces every earlier check, so a type left out of the lines is unchecked.
    checks_.clear();
    // Read as the packet-type table reads its lines: a line the table
    // refuses gives no check either.
    qint64 number = 0;
    for (const QString& line : lines) {
        // Every line is counted, including skipped ones, so a reported number is the line's place
        // in the file.
        ++number;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || GseLib::PacketTypes::emptyFieldBeforeTime(line) > 0)
            continue;
        const QStringList fields = line.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (fields.size() < 5)
            continue; // no type: the table reports the line
        int type = 0;
        if (!GseLib::parseInt(fields[0].trimmed(), type))
            type = 0;
        if (fields.size() <= CHECK_FIELD) {
            // A line without a check field removes an earlier line's check for the type, so the
            // last line of a type decides alone.
            checks_.remove(type); // the last line of a type wins, whole
            continue;
        }
        const QString word = fields[CHECK_FIELD].trimmed();
        const std::optional<PacketCheck> check = checkNamed(word);
        if (!check) {
            const QString text = QStringLiteral("Packet type %1 names no check known here: \"%2\" (%3); its packets "
                                                "are not checked")
                                     .arg(type)
                                     .arg(word, checkWordsText());
            if (problems)
                problems->say("packet_type",
                              {file, file.isEmpty() ? 0 : number, GseLib::DefinitionProblem::Kind::Error, text});
            else
                LOG_WARN("packet_type", text);
        }
        // An unknown word, like a None word, leaves the type unchecked after it is reported.
        if (check.value_or(PacketCheck::None) == PacketCheck::None)
            checks_.remove(type);
        else
            checks_.insert(type, *check);
    }
}

bool PacketChecks::load(const QString& path, GseLib::DefinitionProblems* problems)
{
    QFile file(path);
    // A file that does not open leaves no checks and returns false.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        checks_.clear();
        return false;
    }
    QStringList lines;
    while (!file.atEnd())
        lines << QString::fromUtf8(file.readLine().trimmed()); // as the table reads its file
    loadLines(lines, problems, path);
    return true;
}

} // namespace CcsdsGse
