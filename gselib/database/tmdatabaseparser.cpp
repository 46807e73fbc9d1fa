// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/tmdatabaseparser.h"

#include "gselib/database/definitionproblem.h"
#include "tools/logger/log.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <limits>
#include <stdexcept>

namespace GseLib {

namespace {

// Maps a hexadecimal digit of either case to its value. Anything else gives 99, which is at least
// every base used, so the caller's single check d >= base rejects both foreign characters and
// digits too large for the base, such as '9' in octal.
int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return 99;
}

// Reads an optionally signed integer with base prefixes into its sign and magnitude.
bool parseMagnitude(QStringView text, bool allowSign, bool& negative, unsigned long long& magnitude)
{
    // Both outputs are reset before any check. A failure inside the digit loop can still leave a
    // partial magnitude, which is why parseULongLong zeroes its value again.
    negative = false;
    magnitude = 0;
    QStringView s = text.trimmed();
    if (s.isEmpty())
        return false;
    // The sign is taken before the base prefix, so "-0x10" reads as negative 16. With allowSign
    // false, any sign fails, even '+'.
    if (s.front() == u'+' || s.front() == u'-') {
        if (!allowSign)
            return false;
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    unsigned base = 10;
    // Prefix choice: "0x1F" gives base 16 with digits "1F", and "017" gives base 8 with digits
    // "17", so 15. A lone "0" has no second character and stays decimal. Only one zero is dropped,
    // so "0017" is still octal.
    if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        base = 16;
        s = s.mid(2);
    } else if (s.size() >= 2 && s[0] == u'0') {
        base = 8;
        s = s.mid(1);
    }
    // A bare prefix such as "0x", or a lone sign, leaves no digits and fails.
    if (s.isEmpty())
        return false;
    // White space inside the digits, as in "1 2", maps to 99 and fails; only the ends were
    // trimmed.
    constexpr unsigned long long maxValue = std::numeric_limits<unsigned long long>::max();
    for (QChar qc : s) {
        const int d = digitValue(qc.unicode());
        if (d >= static_cast<int>(base))
            return false;
        // Overflow guard: magnitude * base + d fits only while magnitude <= (max - d) / base, the
        // division rounding down. In base 10 with d = 6 the bound is 1844674407370955160, so
        // 1844674407370955161 followed by '6' (which would be 2^64) is refused.
        if (magnitude > (maxValue - static_cast<unsigned>(d)) / base)
            return false;
        magnitude = magnitude * base + static_cast<unsigned>(d);
    }
    return true;
}

bool parseDouble(QStringView text, double& value)
{
    // Every false return leaves 0, which is the value the forgiving cell readers then store.
    value = 0.0;
    // Database cells are short ASCII numbers: read them without Qt's locale
    // machinery, which otherwise dominates the time of a row update.
    QStringView s = text.trimmed();
    // std::from_chars takes no leading '+', so one is stripped here. A second sign after it
    // ("+-1", "++1") is refused, because from_chars would otherwise accept the "-1" left over.
    if (s.startsWith(u'+')) {
        s = s.mid(1);
        if (s.startsWith(u'-') || s.startsWith(u'+'))
            return false;
    }
    char buf[64] = {};
    bool ascii = s.size() < qsizetype(sizeof buf);
    for (qsizetype i = 0; ascii && i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        ascii = c < 0x80;
        buf[i] = static_cast<char>(c);
    }
    if (!ascii) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok)
            value = v;
        return ok;
    }
    const char* end = buf + s.size();
    double v = 0.0;
    // The general format accepts exponents such as "2.5e-3", as well as "inf" and "nan".
    const auto [ptr, ec] = std::from_chars(buf, end, v);
    // from_chars stops at the first character it cannot use, so "1,5" or "1.5V" leave ptr short of
    // end and are rejected. An empty cell is refused outright.
    if (s.isEmpty() || ec != std::errc() || ptr != end)
        return false;
    value = v;
    return true;
}

// Replaces target with the cell's JSON object as a whole rather than merging into it. An absent
// cell, or a parse error (logged after the what prefix), leaves target as it was.
void updateJson(QJsonObject& target, int position, const QList<QStringView>& cells, const char* what)
{
    QStringView cell;
    if (!cellAt(position, cells, cell))
        return;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(cell.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        DEFINITION_WARN("tmdb", Error, what << err.errorString());
        return;
    }
    target = doc.object(); // an array gives an empty object
}

} // namespace

// Signs are refused. Because parseMagnitude can stop with a partial result, value is zeroed again
// on failure.
bool parseULongLong(QStringView text, unsigned long long& value)
{
    bool negative = false;
    if (!parseMagnitude(text, false, negative, value)) {
        value = 0;
        return false;
    }
    return true;
}

bool parseLongLong(QStringView text, long long& value)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    value = 0;
    if (!parseMagnitude(text, true, negative, magnitude))
        return false;
    constexpr unsigned long long maxPositive = std::numeric_limits<long long>::max();
    if (negative) {
        // A negative magnitude may reach 2^63, one more than the largest positive value.
        // "-9223372036854775808" takes the LLONG_MIN branch, because negating 2^63 as a long long
        // would overflow.
        if (magnitude > maxPositive + 1)
            return false;
        value =
            magnitude == maxPositive + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    } else {
        if (magnitude > maxPositive)
            return false;
        value = static_cast<long long>(magnitude);
    }
    return true;
}

// The text is read as a long long and then range-checked, so "0x80000000" (2147483648) fails and
// leaves 0 rather than wrapping.
bool parseInt(QStringView text, int& value)
{
    long long v = 0;
    value = 0;
    if (!parseLongLong(text, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

// Optional columns missing from the header have position -1 and fail here. An empty cell fails
// too, and that is what lets a blank cell leave a row member untouched.
bool cellAt(int position, const QList<QStringView>& cells, QStringView& cell)
{
    if (position < 0 || position >= cells.size())
        return false;
    cell = cells.at(position);
    return !cell.isEmpty();
}

// Each UTF-16 unit is stored as one Latin-1 byte, so "°C" becomes the bytes 0xB0 and 'C', and
// units above 255 become NUL bytes. TmDatabaseRow::units reads the bytes back as Latin-1.
void extractValueFromText(std::string& value, const QStringView& cell)
{
    value.clear();
    value.reserve(static_cast<std::size_t>(cell.size()));
    for (QChar c : cell) {
        const char16_t u = c.unicode();
        value.push_back(u < 256 ? static_cast<char>(static_cast<unsigned char>(u)) : '\0');
    }
}

// Gives 0 both for text that is not an unsigned number and for values above 4294967295.
void extractValueFromText(unsigned int& value, const QStringView& cell)
{
    unsigned long long v = 0;
    value =
        parseULongLong(cell, v) && v <= std::numeric_limits<unsigned int>::max() ? static_cast<unsigned int>(v) : 0u;
}

void extractValueFromText(unsigned long long& value, const QStringView& cell)
{
    parseULongLong(cell, value);
}

void extractValueFromText(long long& value, const QStringView& cell)
{
    parseLongLong(cell, value);
}

void extractValueFromText(double& value, const QStringView& cell)
{
    parseDouble(cell, value);
}

// Only the first character counts: "Y", "yes" and "1" give true, while "true", "0", "N" and
// anything else give false.
void extractValueFromText(bool& value, const QStringView& cell)
{
    value = !cell.isEmpty() && (cell.front() == u'y' || cell.front() == u'Y' || cell.front() == u'1');
}

// A number is tried first and is stored without being checked against the named kinds. The names
// are compared exactly and untrimmed, so "All" or " all" throws.
void extractValueFromText(Gse::TarqMineType& value, const QStringView& cell)
{
    unsigned long long v = 0;
    if (parseULongLong(cell, v) && v <= std::numeric_limits<std::uint32_t>::max()) {
        value = static_cast<Gse::TarqMineType>(v);
        return;
    }
    value = Gse::TarqMineNone;
    if (cell == u"all")
        value = Gse::TarqMineAll;
    else if (cell == u"bin")
        value = Gse::TarqMineBin;
    else if (cell == u"blob")
        value = Gse::TarqMineBlob;
    else if (cell == u"delta")
        value = Gse::TarqMineDelta;
    else
        throw std::runtime_error("Invalid TARQ_MINE_TYPE: " + cell.toString().toStdString());
}

// Each ';' piece is split on '=', taking the first part as key and the last as label. So
// "0=OFF;1=ON" gives {0: "OFF", 1: "ON"}, and a piece without '=' such as "5" gives key 5 with
// label "5". A repeated key keeps the later label, since QMap::insert replaces.
void extractValueFromText(QMap<int, QString>& value, const QStringView& cell)
{
    value.clear();
    const QList<QStringView> pieces = cell.split(u';', Qt::KeepEmptyParts);
    for (const QStringView& piece : pieces) {
        const QList<QStringView> parts = piece.split(u'=', Qt::KeepEmptyParts);
        int key = 0;
        parseInt(parts.first(), key);
        value.insert(key, parts.last().toString());
    }
}

void extractValueFromText(ApplyWhen& value, const QStringView& cell)
{
    value = ApplyWhen::fromString(cell.toString());
}

void extractValueFromText(DiscreteLabels& value, const QStringView& cell)
{
    value.fromString(cell.toString());
}

// Each limit cell is parsed afresh into limit, which parseDouble resets to 0. A bad red cell
// therefore sets a red limit of 0 rather than repeating the yellow one.
void updateLimitChecker(LimitChecker& checker, int typePosition, int yellowPosition, int redPosition,
                        const QList<QStringView>& cells)
{
    QStringView cell;
    if (cellAt(typePosition, cells, cell)) {
        unsigned long long type = 0;
        parseULongLong(cell, type);
        checker.setLimitType(static_cast<unsigned long>(type));
    }
    double limit = 0.0;
    if (cellAt(yellowPosition, cells, cell)) {
        parseDouble(cell, limit);
        checker.setYellowLimit(limit);
    }
    if (cellAt(redPosition, cells, cell)) {
        parseDouble(cell, limit);
        checker.setRedLimit(limit);
    }
}

// The lookup key is the cell as UTF-8. An empty map, an absent cell or an unknown name all leave
// the row's clock as it was; TmDatabaseRow::update records an unknown name in missingClock.
void updateClock(std::shared_ptr<TMClock>& clock, const TMClockMap& clocks, int position,
                 const QList<QStringView>& cells)
{
    QStringView cell;
    if (clocks.empty() || !cellAt(position, cells, cell))
        return;
    const auto it = clocks.find(cell.toUtf8().toStdString());
    if (it != clocks.end())
        clock = it->second;
}

void updateLimits(QJsonObject& limits, int position, const QList<QStringView>& cells)
{
    updateJson(limits, position, cells, "Limit parse error: ");
}

void updateHistory(QJsonObject& history, int position, const QList<QStringView>& cells)
{
    updateJson(history, position, cells, "History parse error: ");
}

void updateByteOrder(std::vector<std::uint32_t>& byteShifts, std::vector<std::uint32_t>& byteOrder, QStringView text)
{
    byteShifts.clear();
    byteOrder.clear();
    // Empty pieces are skipped, so "2::1" reads as "2:1".
    const QList<QStringView> pieces = text.split(u':', Qt::SkipEmptyParts);
    for (const QStringView& piece : pieces) {
        int rank = 0;
        // The first unparseable piece discards everything gathered so far, so a partly good list
        // never survives.
        if (!parseInt(piece, rank)) {
            DEFINITION_WARN("tmdb", Error, "Bad byte order: " << text.toString());
            byteShifts.clear();
            byteOrder.clear();
            return;
        }
        // Ranks of 0, above 8 or repeated are kept as written: the decoders
        // refuse such a field when they assemble a value.
        const auto r = static_cast<std::uint32_t>(rank);
        byteOrder.push_back(r);
        // Example: "2:1" gives byteOrder {2, 1} and byteShifts {8, 0}, placing the first packet
        // byte in bits 8 to 15.
        byteShifts.push_back(8u * r - 8u);
    }
}

// The cell is trimmed first. An absent cell leaves both lists as they were, whereas bad text
// empties them.
void updateByteOrder(std::vector<std::uint32_t>& byteShifts, std::vector<std::uint32_t>& byteOrder, int position,
                     const QList<QStringView>& cells)
{
    QStringView cell;
    if (!cellAt(position, cells, cell))
        return;
    updateByteOrder(byteShifts, byteOrder, cell.trimmed());
}

// Example: "0,0.0:2,0.5" gives sampleOffsets {0, 2} and timeOffsets {0.0, 0.5}, and "16:24:32"
// gives three offsets and no times. Items that mix the two forms leave lists of different sizes,
// which TmDatabaseRow::update refuses.
void updateOffsets(std::vector<std::uint32_t>& sampleOffsets, std::vector<double>& timeOffsets, QStringView text)
{
    sampleOffsets.clear();
    timeOffsets.clear();
    // Any failure clears both lists, including items already accepted.
    auto fail = [&](const char* what) {
        DEFINITION_WARN("tmdb", Error, what << text.toString());
        sampleOffsets.clear();
        timeOffsets.clear();
    };
    const QList<QStringView> items = text.split(u':', Qt::SkipEmptyParts);
    for (const QStringView& item : items) {
        const QList<QStringView> pieces = item.split(u',', Qt::SkipEmptyParts);
        // An item with more than one comma, such as "2,0.5,1", is a bad format.
        if (pieces.isEmpty() || pieces.size() > 2)
            return fail("Bad format: ");
        int offset = 0;
        if (!parseInt(pieces[0], offset))
            return fail("Bad offset: ");
        sampleOffsets.push_back(static_cast<std::uint32_t>(offset));
        if (pieces.size() == 2) {
            double time = 0.0;
            if (!parseDouble(pieces[1], time))
                return fail("Bad time: ");
            timeOffsets.push_back(time);
        }
    }
}

// The cell is trimmed first. An absent cell leaves both lists as they were.
void updateOffsets(std::vector<std::uint32_t>& sampleOffsets, std::vector<double>& timeOffsets, int position,
                   const QList<QStringView>& cells)
{
    QStringView cell;
    if (!cellAt(position, cells, cell))
        return;
    updateOffsets(sampleOffsets, timeOffsets, cell.trimmed());
}

} // namespace GseLib
