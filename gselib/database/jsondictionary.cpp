// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/jsondictionary.h"

#include "gselib/database/definitionproblem.h"
#include "tools/logger/log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace GseLib {

namespace {

// Keys of the dictionary.
const QString KEY_PACKETS = QStringLiteral("Packets");
// A packet needs packetName, packetId and fields; convert skips a packet that lacks any of the
// three, and then records neither its apid nor its packet-type line.
const QString KEY_PACKET_NAME = QStringLiteral("packetName");
const QString KEY_PACKET_ID = QStringLiteral("packetId");
const QString KEY_FIELDS = QStringLiteral("fields");
const QString KEY_APID = QStringLiteral("apid");
const QString KEY_GSE = QStringLiteral("gse");
const QString KEY_FIELD_NAME = QStringLiteral("fieldName");
const QString KEY_TYPE = QStringLiteral("type");
const QString KEY_BYTE_ORDER = QStringLiteral("byteOrder");
const QString KEY_BIT_FIELDS = QStringLiteral("bitFields");
const QString KEY_DESCRIPTION = QStringLiteral("description");
const QString KEY_UNITS = QStringLiteral("units");
const QString KEY_ARRAY_LENGTH = QStringLiteral("arrayLength");
const QString KEY_SAMPLE_PERIOD = QStringLiteral("samplePeriod");
const QString KEY_CONVERSION = QStringLiteral("conversion");
const QString KEY_LIMITS = QStringLiteral("limits");
const QString KEY_CUSTOM_EQ = QStringLiteral("customEq");
// readConversion acts on the values polynomial, LUT and countsToDbm; any other text leaves the
// default coefficients and the type's SCI format.
const QString KEY_FUNCTION = QStringLiteral("uncalToCalFunction");
const QString KEY_ARGS = QStringLiteral("uncalToCalArgs");
const QString KEY_YELLOW = QStringLiteral("yellow");
const QString KEY_RED = QStringLiteral("red");

// Values are read with the ordinary conversions of a JSON value to text,
// integer, number and truth value; a missing key reads as the empty value.
QString text(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        // As a variant converts it: the shortest form that reads back (0.1, not
        // 0.10000000000000001), integers beyond 2^53 with all their digits.
        return v.toVariant().toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, undefined (which includes a missing key), arrays and objects all read as empty text.
    default:
        return QString();
    }
}

// A whole number, or a number truncated toward zero; false for anything that
// is not a number or a decimal integer text, and for values beyond 64 bits.
bool integer(const QJsonValue& v, qint64& out)
{
    // out is zeroed first, so a caller that ignores the result, as the one-argument overload does,
    // sees 0 on failure.
    out = 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 9.2e18 keeps the cast below 2^63 (about 9.22e18), above which converting a double to
        // qint64 is undefined; 1e19 is rejected, 5.9 gives 5 and -5.9 gives -5.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return false;
        out = static_cast<qint64>(d);
        return true;
    }
    if (v.isString()) {
        bool ok = false;
        // Only base-10 digits after trimming are accepted: " 12 " reads as 12, while "0x10", "1.5"
        // and out-of-range texts fail.
        const qint64 n = v.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            out = n;
        return ok;
    }
    return false;
}

// Gives 0 for any value that the two-argument form rejects.
qint64 integer(const QJsonValue& v)
{
    qint64 n = 0;
    integer(v, n);
    return n;
}

// Lenient number: true is 1, text is parsed after trimming, and unreadable text or any other type,
// a missing key included, gives 0.
double number(const QJsonValue& v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

// A missing key, null, arrays and objects are false; text is true unless it is empty, "0" or
// "false" in any case, so "no" counts as true.
bool truth(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString()) {
        const QString s = v.toString();
        return !s.isEmpty() && s != QLatin1String("0") && s.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }
    return false;
}

// Texts become tab-separated cells: a tab inside one would shift every later
// cell of the row into the wrong column.
QString cellText(QString s)
{
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return s;
}

// C "%g": at most 6 significant digits, the shorter of fixed and exponent notation.
// Always with a decimal point: the application object adopts the user's locale,
// whose decimal comma the cell parsers would not read.
QString g6(double d)
{
    // 64 bytes is ample, because six significant digits need about a dozen characters even in
    // exponent form; result.ptr marks the end, e.g. 1234567 gives "1.23457e+06" and 0.1 gives
    // "0.1".
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
    return QString::fromLatin1(buf, result.ptr - buf);
}

QString hexMask(quint64 mask)
{
    // Only the digits are upper-cased, so 255 gives 0xFF and 0 gives 0x0.
    return QStringLiteral("0x") + QString::number(mask, 16).toUpper();
}

// One supported field type: its JSON name, width in bytes, the DECODE_ID3 mask covering that
// width, the DECODE_TYPE cell and the default SCI_FMT.
struct TypeInfo
{
    const char* name;
    int bytes;
    quint64 mask;
    const char* decodeType;
    const char* sciFormat;
};

constexpr quint64 MASK8 = 0xFFFFFFFFFFFFFFFFULL;
constexpr quint64 MASK4 = 0xFFFFFFFFULL;

// Names match exactly and case-sensitively; several names share the same values, e.g. int and
// int32_t.
const std::array<TypeInfo, 14> TYPES{{
    {"double", 8, MASK8, "6", "%.4f"},
    {"uint64_t", 8, MASK8, "1", "%1.0f"},
    {"int64_t", 8, MASK8, "4", "%1.0f"},
    {"long", 8, MASK8, "4", "%1.0f"},
    {"float", 4, MASK4, "5", "%.4f"},
    {"uint32_t", 4, MASK4, "1", "%1.0f"},
    {"int", 4, MASK4, "4", "%1.0f"},
    {"int32_t", 4, MASK4, "4", "%1.0f"},
    {"uint16_t", 2, 0xFFFF, "1", "%1.0f"},
    {"int16_t", 2, 0xFFFF, "4", "%1.0f"},
    {"short", 2, 0xFFFF, "4", "%1.0f"},
    {"uint8_t", 1, 0xFF, "1", "%1.0f"},
    {"char", 1, 0xFF, "1", "%1.0f"},
    {"int8_t", 1, 0xFF, "4", "%1.0f"},
}};

// The returned pointer points into the static table, so it stays valid for the program's life;
// nullptr makes readField reject the field.
const TypeInfo* findType(const QString& type)
{
    for (const TypeInfo& t : TYPES) {
        if (type == QLatin1String(t.name))
            return &t;
    }
    return nullptr;
}

// A pair is taken only from an array of exactly two elements.
bool readPair(const QJsonValue& v, double& low, double& high)
{
    // A non-array, or an array of another length, leaves low and high untouched; elements are read
    // leniently, so ["a", 5] gives 0 and 5.
    if (!v.isArray())
        return false;
    const QJsonArray a = v.toArray();
    if (a.size() != 2)
        return false;
    low = number(a.first());
    high = number(a.last());
    return true;
}

// `bits` ones starting at bit `position`, without shifts of 64 or more.
quint64 bitMask(qint64 bits, qint64 position)
{
    // A shift by 64 or more is undefined, hence the guards. Bits past bit 63 are lost: 3 bits at 4
    // give 0x70, and 8 bits at 60 give 0xF000000000000000.
    if (position >= 64)
        return 0;
    const quint64 ones = bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1;
    return ones << position;
}

// type is 0 when there is no limits key, 3 when the limits come from the conversion object and 1
// when they come from the field itself.
struct Limits
{
    int type = 0;
    double yellowLow = 0, yellowHigh = 0, redLow = 0, redHigh = 0;

    // A pair counts only when high exceeds low, so [0, 0] or a reversed [5, 1] is unset.
    bool yellowSet() const { return yellowHigh > yellowLow; }
    bool redSet() const { return redHigh > redLow; }
    bool inForce() const { return redLow < redHigh || yellowLow < yellowHigh; }
};

Limits readLimits(const QJsonObject& field, const QJsonObject& conversion)
{
    Limits l;
    QJsonValue value;
    // When both objects hold limits, the conversion object's limits win.
    if (conversion.contains(KEY_LIMITS)) {
        l.type = 3;
        value = conversion.value(KEY_LIMITS);
    } else if (field.contains(KEY_LIMITS)) {
        l.type = 1;
        value = field.value(KEY_LIMITS);
    } else {
        return l;
    }
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        if (!readPair(o.value(KEY_YELLOW), l.yellowLow, l.yellowHigh))
            l.yellowLow = l.yellowHigh = 0;
        if (!readPair(o.value(KEY_RED), l.redLow, l.redHigh))
            l.redLow = l.redHigh = 0;
    } else {
        // A bare two-element array is read as the red pair only.
        readPair(value, l.redLow, l.redHigh);
    }
    // One given set stands in for the other.
    if (l.yellowHigh > l.yellowLow && !(l.redLow < l.redHigh)) {
        // Yellow [1, 9] with no red gives red [1, 9]; when both pairs are set, each keeps its own
        // values.
        l.redLow = l.yellowLow;
        l.redHigh = l.yellowHigh;
    } else if (!(l.yellowHigh > l.yellowLow) && l.redLow < l.redHigh) {
        l.yellowLow = l.redLow;
        l.yellowHigh = l.redHigh;
    }
    return l;
}

// The science conversion of one field.
struct Conversion
{
    // Only the polynomial branch overwrites k from the arguments; countsToDbm changes k[1] and
    // k[2]; otherwise SCI_K2 stays 1 and every other coefficient 0.
    std::array<double, JsonDictionary::SCI_COEFFICIENTS> k{0, 1, 0, 0, 0, 0, 0, 0};
    QString eqType = QStringLiteral("1");
    QString format;
    QMap<QString, QString> labels; // ordered by the key text
};

// units is an out-parameter: a units key in the conversion replaces the caller's value (the
// field's units or "Value"); format starts as the type's SCI format.
Conversion readConversion(const QJsonObject& conversion, const QString& typeFormat, QString& units)
{
    Conversion c;
    c.format = typeFormat;
    if (conversion.contains(KEY_UNITS))
        units = text(conversion.value(KEY_UNITS));

    // customEq takes precedence over uncalToCalFunction; its text becomes SCI_EQ_TYPE unchanged
    // and the coefficients keep their defaults.
    if (conversion.contains(KEY_CUSTOM_EQ)) {
        c.eqType = text(conversion.value(KEY_CUSTOM_EQ));
        c.format = QStringLiteral("%.4f");
        return c;
    }
    const QString function = text(conversion.value(KEY_FUNCTION));
    if (function == QLatin1String("polynomial")) {
        c.format = QStringLiteral("%.4f");
        if (conversion.contains(KEY_ARGS)) {
            // A non-array args value reads as empty; fewer than eight arguments overwrite only the
            // leading coefficients, so [5] gives 5, 1, 0, 0, 0, 0, 0, 0.
            const QJsonArray args = conversion.value(KEY_ARGS).toArray();
            // Coefficients past the eighth have no column; they are ignored.
            const qsizetype n = std::min<qsizetype>(args.size(), JsonDictionary::SCI_COEFFICIENTS);
            for (qsizetype i = 0; i < n; ++i)
                c.k[static_cast<size_t>(i)] = number(args.at(i));
        }
    } else if (function == QLatin1String("LUT")) {
        // Only the first element of args is used, as an object mapping raw values to label texts.
        const QJsonArray args = conversion.value(KEY_ARGS).toArray();
        if (!args.isEmpty()) {
            const QJsonObject table = args.first().toObject();
            for (auto it = table.begin(); it != table.end(); ++it) {
                bool ok = false;
                // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" and "16" both
                // become key 16, and the later one in key order replaces the earlier label;
                // unreadable keys become 0.
                const uint raw = it.key().toUInt(&ok, 0);
                c.labels.insert(QString::number(ok ? raw : 0u), text(it.value()));
            }
        }
    } else if (function == QLatin1String("countsToDbm")) {
        // The format stays the type's own SCI format here, unlike the polynomial and custom cases.
        c.eqType = QStringLiteral("13");
        c.k[1] = 10;
        c.k[2] = 10;
    }
    return c;
}

QList<JsonBitField> readBitFields(const QJsonValue& value)
{
    QList<JsonBitField> list;
    // A non-array value gives an empty list; elements that are not [name, count] pairs are skipped
    // without a warning.
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isArray() || element.toArray().size() != 2)
            continue;
        const QJsonArray pair = element.toArray();
        JsonBitField b;
        b.name = text(pair.at(0));
        bool ok = false;
        // The count's first character is dropped, so "b4" gives 4, "12" gives 2, and a JSON number
        // 4 (text "4") gives 0.
        const int bits = text(pair.at(1)).mid(1).toInt(&ok, 10);
        b.bits = ok ? bits : 0;
        list << b;
    }
    return list;
}

// Reversed characters joined by ":": the text 1234 gives 4:3:2:1.
QString reversedByteOrder(const QString& order)
{
    // An empty order gives empty text, which makes readField fall back to the type's default
    // order.
    QString out;
    for (qsizetype i = order.size() - 1; i >= 0; --i) {
        out += order.at(i);
        if (i > 0)
            out += QLatin1Char(':');
    }
    return out;
}

// Turns one packet's fields into rows. It carries the byte offset and the row counter from one
// readField call to the next, so fields must be read in dictionary order, one reader per packet.
class PacketReader
{
public:
    // convert caps packetId at 0x1FFFF, so base_ (at most 0xFFFF8000) fits in 32 bits. The sink is
    // held by reference and must outlive the reader.
    PacketReader(const QString& packetName, quint32 packetId, const JsonDictionary::RowSink& sink)
        : packetName_(cellText(packetName)), packetId_(packetId), base_(packetId << 15), sink_(sink)
    {}

    void readField(const QJsonObject& field, qsizetype index);

private:
    void emitRow(QStringList& cells);

    QString packetName_;
    quint32 packetId_;
    quint32 base_;
    const JsonDictionary::RowSink& sink_;
    // rowCounter_ counts the rows emitted, byteOffset_ is where the next field starts, and
    // overflowWarned_ limits the overflow warning to one per packet.
    quint32 rowCounter_ = 0;
    qint64 byteOffset_ = 0;
    bool overflowWarned_ = false;
};

void PacketReader::emitRow(QStringList& cells)
{
    if (rowCounter_ >= JsonDictionary::MAX_ROWS_PER_PACKET) {
        // A further row would wrap the counter and replace the packet's first row.
        if (!overflowWarned_) {
            DEFINITION_WARN("tmdb", Error,
                            "Too many rows for packet " << packetName_ << ": rows past "
                                                        << JsonDictionary::MAX_ROWS_PER_PACKET - 1 << " are skipped");
            overflowWarned_ = true;
        }
        return;
    }
    // The counter stays below 0x8000, so the OR adds: packet 3, row 2 gives 98304 + 2 = 98306.
    cells[3] = QString::number(base_ | rowCounter_);
    // readField later rewrites this same list in place for the bit-field rows, so the sink must
    // copy whatever it keeps.
    sink_(cells);
    ++rowCounter_;
}

void PacketReader::readField(const QJsonObject& field, qsizetype index)
{
    // A skipped field adds nothing to the byte offset, so the fields after it move up.
    if (!field.contains(KEY_FIELD_NAME)) {
        DEFINITION_WARN("tmdb", Error, "Missing fieldName for packet" << packetName_ << "index" << index);
        return;
    }
    const QString fieldName = cellText(text(field.value(KEY_FIELD_NAME)));
    const QString typeText = text(field.value(KEY_TYPE));
    const TypeInfo* type = findType(typeText);
    if (!type) {
        DEFINITION_WARN("tmdb", Error, "Invalid database type: " << typeText);
        return;
    }
    QString decodeType = QLatin1String(type->decodeType);

    QString byteOrderCell;
    // A byteOrder key, even an empty one, switches DECODE_TYPE "1" to "3"; other decode types are
    // unchanged.
    if (field.contains(KEY_BYTE_ORDER)) {
        byteOrderCell = cellText(reversedByteOrder(text(field.value(KEY_BYTE_ORDER))));
        if (decodeType == QLatin1String("1"))
            decodeType = QStringLiteral("3");
    }
    QList<JsonBitField> bitFields = readBitFields(field.value(KEY_BIT_FIELDS));
    if (bitFields.size() > JsonDictionary::MAX_BIT_FIELDS) {
        DEFINITION_WARN("tmdb", Error,
                        "Too many bit fields for " << packetName_ << ":" << fieldName << ": bit fields past "
                                                   << JsonDictionary::MAX_BIT_FIELDS << " are skipped");
        bitFields.resize(JsonDictionary::MAX_BIT_FIELDS);
    }
    const QString description = cellText(text(field.value(KEY_DESCRIPTION)));
    QString units = field.contains(KEY_UNITS) ? text(field.value(KEY_UNITS)) : QStringLiteral("Value");
    // A missing or unreadable arrayLength or samplePeriod reads as 0.
    const qint64 arrayLength = integer(field.value(KEY_ARRAY_LENGTH));
    const double samplePeriod = number(field.value(KEY_SAMPLE_PERIOD));
    const QJsonObject conversionObject = field.value(KEY_CONVERSION).toObject();
    const Conversion conversion = readConversion(conversionObject, QLatin1String(type->sciFormat), units);
    const Limits limits = readLimits(field, conversionObject);

    QString byteOrder = byteOrderCell;
    // An empty byte order gives float and double a reversed byte list and every other type its
    // byte count, e.g. "2" for uint16_t.
    if (byteOrder.isEmpty()) {
        if (typeText == QLatin1String("float"))
            byteOrder = QStringLiteral("4:3:2:1");
        else if (typeText == QLatin1String("double"))
            byteOrder = QStringLiteral("8:7:6:5:4:3:2:1");
        else
            byteOrder = QString::number(type->bytes);
    }

    // The cells follow the order of header(). Cell 3 (DATA_ID) is filled by emitRow; cells 8 and 9
    // (mask and bit position) are rewritten for bit fields. RAW_FMT is e.g. %02X for a 2-byte
    // type.
    QStringList cells;
    cells.reserve(37);
    cells << packetName_ << fieldName << description << QString() /* DATA_ID */
          << QString::number(packetId_) << decodeType << QString::number(byteOffset_) << byteOrder
          << hexMask(type->mask) << QStringLiteral("0")
          << QStringLiteral("%0") + QString::number(type->bytes) + QStringLiteral("X") << QStringLiteral("%1.0f")
          << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("0") << cellText(units) << conversion.format
          << cellText(conversion.eqType) << QStringLiteral("N");
    for (double k : conversion.k)
        cells << g6(k);
    // LIMIT_TYPE_1 pairs with the low bounds and LIMIT_TYPE_2 with the high ones. Adding 4 sets
    // bit 2, which LimitChecker::setLimitType reads as comparison 1 while the stage bits stay the
    // same. Field limits {"yellow": [1, 9]} give 1, 1, 1, 5, 9, 9.
    const bool inForce = limits.inForce();
    cells << QString::number(inForce ? limits.type : 0)
          << (limits.yellowSet() ? g6(limits.yellowLow) : QStringLiteral("0"))
          << (limits.redSet() ? g6(limits.redLow) : QStringLiteral("0"))
          << QString::number(inForce ? limits.type + 4 : 0)
          << (limits.yellowSet() ? g6(limits.yellowHigh) : QStringLiteral("0"))
          << (limits.redSet() ? g6(limits.redHigh) : QStringLiteral("0")) << QStringLiteral("0")
          << (arrayLength >= 2 ? QString::number(arrayLength) : QStringLiteral("1"))
          << (samplePeriod > 0 ? g6(samplePeriod) : QStringLiteral("0"));
    // The cell is added only for LUT entries, so other rows have 36 cells. Keys sort as text, so
    // raw values 2 and 10 give "10=...;2=...".
    if (!conversion.labels.isEmpty()) {
        QStringList items;
        for (auto it = conversion.labels.begin(); it != conversion.labels.end(); ++it)
            items << it.key() + QLatin1Char('=') + it.value();
        cells << cellText(items.join(QLatin1Char(';')));
    }

    emitRow(cells);

    // Each bit-field row copies every other cell of the field row, and emitRow gives it a new
    // DATA_ID.
    const QString mainMask = cells[8];
    qint64 bitPosition = 0;
    for (const JsonBitField& b : bitFields) {
        cells[1] = cellText(b.name);
        if (b.bits > 0) {
            // Bit fields are packed from bit 0 upward in list order, and each mask is clipped to
            // the type's width. In a uint8_t, fields of 3 and 6 bits give 0x7 at 0 and 0xF8 at 3.
            cells[8] = hexMask(bitMask(b.bits, bitPosition) & type->mask);
            cells[9] = QString::number(bitPosition);
            bitPosition += b.bits;
        } else {
            // A zero-width bit field reuses the field's mask at position 0 and does not advance
            // later positions.
            cells[8] = mainMask;
            cells[9] = QStringLiteral("0");
        }
        emitRow(cells);
    }

    // Offsets past 2^32 no longer read as offsets; the cap only keeps the sum finite.
    constexpr qint64 offsetCap = qint64(1) << 40;
    // A missing or non-positive length counts as one element; an int16_t with arrayLength 4 at
    // offset 6 puts the next field at 14.
    const qint64 count = std::clamp<qint64>(arrayLength, 1, offsetCap);
    byteOffset_ = std::min(offsetCap, byteOffset_ + type->bytes * count);
}

} // namespace

// The list is built once, on the first call.
const QStringList& JsonDictionary::header()
{
    static const QStringList names{"SUB_SYSTEM",    "NAME",           "DESCRIPTION",  "DATA_ID",        "PACKET_TYPE",
                                   "DECODE_TYPE",   "DECODE_ID1",     "DECODE_ID2",   "DECODE_ID3",     "DECODE_ID4",
                                   "RAW_FMT",       "ENG_FMT",        "ENG_EQ_TYPE",  "ENG_K1",         "ENG_K2",
                                   "SCI_UNITS",     "SCI_FMT",        "SCI_EQ_TYPE",  "SCI_FROM_ENG",   "SCI_K1",
                                   "SCI_K2",        "SCI_K3",         "SCI_K4",       "SCI_K5",         "SCI_K6",
                                   "SCI_K7",        "SCI_K8",         "LIMIT_TYPE_1", "YELLOW_LIMIT_1", "RED_LIMIT_1",
                                   "LIMIT_TYPE_2",  "YELLOW_LIMIT_2", "RED_LIMIT_2",  "EXTRA_1",        "ARRAY_LENGTH",
                                   "SAMPLE_PERIOD", "DISCRETE_LABELS"};
    return names;
}

bool JsonDictionary::convert(const QJsonDocument& document, QStringList& packetTypeLines, QList<int>& apids,
                             const RowSink& sink)
{
    // Both lists are emptied even when the function then returns false.
    packetTypeLines.clear();
    apids.clear();
    // An array root reads as an empty object.
    const QJsonObject root = document.object();
    if (!root.contains(KEY_PACKETS))
        return false;

    // A non-array Packets value reads as empty, so convert returns true with no rows.
    const QJsonArray packets = root.value(KEY_PACKETS).toArray();
    // The list keeps first-seen order; the set keeps a long dictionary from
    // searching the whole list once per packet.
    QSet<int> seenApids;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const QJsonObject packet = packets.at(i).toObject();
        if (!packet.contains(KEY_PACKET_NAME) || !packet.contains(KEY_PACKET_ID) || !packet.contains(KEY_FIELDS)) {
            DEFINITION_WARN("tmdb", Error, "Missing required field in .json file. Packet index" << i);
            continue;
        }
        // Ids beyond 17 bits would overflow the DATA_ID base into other packets' ids.
        const QJsonValue idValue = packet.value(KEY_PACKET_ID);
        qint64 packetId = 0;
        const bool idRead = integer(idValue, packetId);
        // A numeric id must be whole: 5.5 reads as 5 through integer() and is then rejected here;
        // 5.0 and the text "12" pass.
        if (!idRead || packetId < 0 || packetId > MAX_PACKET_ID ||
            (idValue.isDouble() && idValue.toDouble() != static_cast<double>(packetId))) {
            DEFINITION_WARN("tmdb", Error,
                            "Invalid packetId in .json file. Packet index" << i << ": " << text(idValue));
            continue;
        }

        qint64 apid = 0;
        // A missing, unreadable or out-of-int apid reads as 0.
        integer(packet.value(KEY_APID), apid);
        if (apid < std::numeric_limits<int>::min() || apid > std::numeric_limits<int>::max())
            apid = 0;
        if (!seenApids.contains(static_cast<int>(apid))) {
            seenApids.insert(static_cast<int>(apid));
            apids << static_cast<int>(apid);
        }

        const QString packetName = text(packet.value(KEY_PACKET_NAME));
        const bool gse = truth(packet.value(KEY_GSE));
        // For example "5, HK, false, -1, -1".
        packetTypeLines << QString::number(packetId) + QStringLiteral(", ") + packetName +
                               (gse ? QStringLiteral(", true, -1, -1") : QStringLiteral(", false, -1, -1"));

        // A fresh reader per packet restarts the offset and the row counter at 0.
        PacketReader reader(packetName, static_cast<quint32>(packetId), sink);
        const QJsonArray fields = packet.value(KEY_FIELDS).toArray();
        for (qsizetype j = 0; j < fields.size(); ++j)
            reader.readField(fields.at(j).toObject(), j);
    }
    return true;
}

} // namespace GseLib
