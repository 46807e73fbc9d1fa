// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/xtcedocument.h"


#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cmath>
#include <map>
#include <optional>

namespace GseLib {

namespace {

// The decode types the rows use: fields placed by bit, a text, bytes, a CUC
// time. They are numbers of the definitions files, fixed for good; the bit
// fields and the CUC time are the ccsds mission's own decoders (its library
// checks these numbers against its table).
constexpr int DECODE_BITS_UNSIGNED = XtceDocument::DECODE_BITS_UNSIGNED;
constexpr int DECODE_BITS_TWOS_COMP = XtceDocument::DECODE_BITS_TWOS_COMP;
constexpr int DECODE_BITS_FLOAT = XtceDocument::DECODE_BITS_FLOAT;
constexpr int DECODE_STRING = 7; // the generic decoders' "string"
constexpr int DECODE_BYTES = 61; // and "bytes"
constexpr int DECODE_CUC = XtceDocument::DECODE_CUC;
constexpr int DECODE_PLACED_AFTER = XtceDocument::DECODE_PLACED_AFTER;
constexpr int DECODE_SIZED_BY = XtceDocument::DECODE_SIZED_BY;
// The APID's place in every CCSDS packet.
constexpr qint64 APID_BIT = 5;
constexpr qint64 APID_BITS = 11;
constexpr qint64 PRIMARY_HEADER_BITS = 48;
// The longest packet, in bits: no entry is placed past it.
constexpr qint64 MAX_PACKET_BITS = (XtceDocument::OPEN_LENGTH + 6) * 8LL;
// Bounds for hostile documents: base chains and nested container entries,
// entries placed per packet container.
constexpr int MAX_NESTING = 32;
constexpr qsizetype MAX_PLACED = 100000;
// Elements nested deeper than any XTCE document needs.
constexpr qsizetype MAX_DEPTH = 64;
// Science coefficients a row holds: a polynomial up to x^7.
constexpr int MAX_TERMS = 8;

enum class Encoding { None, Unsigned, TwosComp, Float, String, Binary };

struct ParameterType
{
    QString name;
    qint64 line = 0;
    Encoding encoding = Encoding::None;
    qint64 bits = 0;
    QString bitsGiven; // the size as the document writes it, said as given when it cannot be read
    bool lsbFirst = false;
    bool carried = true;     // false: a note said why, its parameters are not carried
    QMap<int, double> terms; // polynomial coefficient by exponent
    QStringList labels;      // "value=label" or "low..high=label"
    QMap<QString, long long> valueOfLabel;
    QString units;
    bool isTime = false;
    QString epoch; // ISO text; empty: the time has no epoch
    double scale = 1.0;
    double offset = 0.0;
    // A size given per packet by an earlier parameter (a DynamicValue):
    // bits = sizeIntercept + sizeSlope x its raw value.
    QString sizeRef;
    double sizeSlope = 1.0;
    double sizeIntercept = 0.0;
    bool sizeCalibrated = true;
};

struct Parameter
{
    QString typeRef;
    QString description;
    qint64 line = 0;
};

struct Entry
{
    bool container = false;
    QString ref;
    bool fromStart = false;
    qint64 offsetBits = 0;
    qint64 line = 0;
};

struct Comparison
{
    QString parameter;
    QString value;
    QString op = QStringLiteral("==");
    bool calibrated = true;
    qint64 line = 0;
};

struct Container
{
    QString name;
    qint64 line = 0;
    bool abstract = false;
    bool carried = true;
    QString base;
    qint64 baseLine = 0; // where the base is named, for a base not defined
    QList<Comparison> restrictions;
    QList<Entry> entries;
    QString refusedFor; // what made it not carried
};

// Where an entry starts: bits after the end of the sized entry `anchor`
// (its place among the placements; -1 for the packet's first bit).
struct At
{
    qsizetype anchor = -1;
    qint64 bit = 0;
};

// One parameter where a packet container places it; a sized entry (its
// size given per packet) has no bits of its own.
struct Placement
{
    QString parameter;
    qint64 bit = 0;
    qint64 bits = 0;
    qsizetype anchor = -1;
    bool sized = false;
};

// The last part of a reference path ("/Sys/Sub/NAME" or "../NAME"): names
// are read flat across nested space systems.
QString leaf(const QString& ref)
{
    const qsizetype slash = ref.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? ref : ref.mid(slash + 1);
}

// A cell holds no tab, newline or carriage return.
QString cell(QString text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return text.replace(space, QStringLiteral(" ")).trimmed();
}

// A name as an item's part: a cell, without the packet-type table's commas.
QString nameCell(const QString& name)
{
    return cell(name).replace(QLatin1Char(','), QLatin1Char('_'));
}

// The epochs XTCE names, as UTC times; a date or date-time is taken as it stands.
QString epochText(const QString& text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("TAI"))
        return QStringLiteral("1958-01-01T00:00:00");
    if (t == QLatin1String("J2000"))
        return QStringLiteral("2000-01-01T11:58:55.816");
    if (t == QLatin1String("UNIX") || t == QLatin1String("POSIX"))
        return QStringLiteral("1970-01-01T00:00:00");
    if (t == QLatin1String("GPS"))
        return QStringLiteral("1980-01-06T00:00:00");
    const QString iso = t.endsWith(QLatin1Char('Z')) ? t.chopped(1) : t;
    if (QDateTime::fromString(iso, Qt::ISODateWithMs).isValid())
        return iso;
    if (QDate::fromString(iso, Qt::ISODate).isValid())
        return iso + QStringLiteral("T00:00:00");
    return QString();
}

class Reader
{
public:
    Reader(QIODevice& device, const QString& name) : xml_(&device), name_(name) {}

    XtceDefinitions run()
    {
        parse();
        XtceDefinitions out;
        if (xml_.hasError()) {
            out.notes << QStringLiteral("%1 is not XML that can be read: %2 at line %3")
                             .arg(name_, xml_.errorString())
                             .arg(xml_.lineNumber());
            out.problems.push_back({name_, xml_.lineNumber(), DefinitionProblem::Kind::Error, out.notes.back()});
            return out;
        }
        if (!sawSpaceSystem_) {
            out.notes << QStringLiteral("%1 holds no XTCE SpaceSystem").arg(name_);
            out.problems.push_back({name_, 0, DefinitionProblem::Kind::Error, out.notes.back()});
            return out;
        }
        build(out);
        out.valid = true;
        for (const Note& n : notes_) {
            QString line = name_ + QStringLiteral(" line ") + QString::number(n.line) + QStringLiteral(": ") + n.text;
            if (n.more > 0)
                line += QStringLiteral(" (and %1 more of this kind)").arg(n.more);
            out.notes << line;
            out.problems.push_back({name_, n.line, n.kind, line});
        }
        return out;
    }

private:
    struct Note
    {
        qint64 line = 0;
        QString text;
        int more = 0;
        DefinitionProblem::Kind kind = DefinitionProblem::Kind::Note;
    };

    // The kinds that say the document itself is wrong (a value would be
    // missing or misplaced), not that it holds what is not carried.
    static DefinitionProblem::Kind problemKind(const QString& kind)
    {
        static const QStringList errors =
            {QStringLiteral("type name"),     QStringLiteral("container name"), QStringLiteral("container ref"),
             QStringLiteral("budget"),        QStringLiteral("location"),       QStringLiteral("parameter ref"),
             QStringLiteral("size"),          QStringLiteral("no encoding"),    QStringLiteral("condition field"),
             QStringLiteral("time per apid"), QStringLiteral("loop"),           QStringLiteral("depth"),
             QStringLiteral("whole bytes")};
        return errors.contains(kind) ? DefinitionProblem::Kind::Error : DefinitionProblem::Kind::Note;
    }

    // Once per kind: the first one's line and text, then a count.
    void note(const QString& kind, qint64 line, const QString& text)
    {
        const auto it = noteOfKind_.constFind(kind);
        if (it != noteOfKind_.cend()) {
            ++notes_[*it].more;
            return;
        }
        noteOfKind_.insert(kind, notes_.size());
        notes_ << Note{line, text, 0, problemKind(kind)};
    }

    qint64 line() const { return xml_.lineNumber(); }
    QString attr(const char* name) const { return xml_.attributes().value(QLatin1String(name)).toString(); }

    void unsupported(const QString& element, const QString& consequence)
    {
        note(element, line(), QStringLiteral("<%1> cannot be carried: %2").arg(element, consequence));
    }

    // ---------------------------------------------------------------- parse

    void parse()
    {
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isEndElement()) {
                endElement(xml_.name().toString());
                continue;
            }
            if (!xml_.isStartElement())
                continue;
            // The element path is searched per element: a hostile depth would make that quadratic.
            if (stack_.size() >= MAX_DEPTH) {
                xml_.raiseError(QStringLiteral("elements nested more than %1 deep").arg(MAX_DEPTH));
                break;
            }
            const QString element = xml_.name().toString();
            if (element == QLatin1String("CommandMetaData")) {
                xml_.skipCurrentElement();
                continue;
            }
            startElement(element);
        }
    }

    ParameterType* currentType() { return typeOpen_ ? &type_ : nullptr; }

    void startType(const QString& element)
    {
        type_ = ParameterType();
        type_.name = attr("name");
        type_.line = line();
        typeOpen_ = true;
        if (element == QLatin1String("BooleanParameterType")) {
            const QString zero = attr("zeroStringValue");
            const QString one = attr("oneStringValue");
            addLabel(0, 0, zero.isEmpty() ? QStringLiteral("False") : zero);
            addLabel(1, 1, one.isEmpty() ? QStringLiteral("True") : one);
        } else if (element == QLatin1String("AbsoluteTimeParameterType")) {
            type_.isTime = true;
        } else if (element == QLatin1String("StringParameterType")) {
            type_.encoding = Encoding::String;
        } else if (element == QLatin1String("BinaryParameterType")) {
            type_.encoding = Encoding::Binary;
        }
    }

    void addLabel(long long low, long long high, const QString& label)
    {
        // The label list's own separators cannot stand in a label.
        if (label.contains(QLatin1Char(';')) || label.contains(QLatin1Char('=')) || label.contains(QLatin1Char('\t'))) {
            note(QStringLiteral("label"), line(),
                 QStringLiteral("the label \"%1\" holds ';', '=' or a tab: its value has no label").arg(label));
            return;
        }
        const QString range = low == high ? QString::number(low) : QStringLiteral("%1..%2").arg(low).arg(high);
        type_.labels << range + QLatin1Char('=') + cell(label);
        type_.valueOfLabel.insert(label, low);
    }

    void startElement(const QString& e)
    {
        static const QSet<QString> carriedTypes = {QStringLiteral("IntegerParameterType"),
                                                   QStringLiteral("FloatParameterType"),
                                                   QStringLiteral("EnumeratedParameterType"),
                                                   QStringLiteral("BooleanParameterType"),
                                                   QStringLiteral("StringParameterType"),
                                                   QStringLiteral("BinaryParameterType"),
                                                   QStringLiteral("AbsoluteTimeParameterType")};
        if (e == QLatin1String("SpaceSystem")) {
            sawSpaceSystem_ = true;
        } else if (carriedTypes.contains(e)) {
            startType(e);
        } else if (e.endsWith(QLatin1String("ParameterType")) && stack_.contains(QStringLiteral("ParameterTypeSet"))) {
            // Arrays, aggregates, relative times: their parameters are not carried.
            startType(e);
            type_.carried = false;
            unsupported(e, QStringLiteral("its parameters are not read"));
        } else if (ParameterType* t = currentType()) {
            if (typeChild(e, *t))
                return; // its text read, its end consumed
        } else if (e == QLatin1String("Parameter")) {
            parameters_.insert(attr("name"),
                               Parameter{leaf(attr("parameterTypeRef")), cell(attr("shortDescription")), line()});
        } else if (e == QLatin1String("SequenceContainer")) {
            container_ = Container();
            container_.name = attr("name");
            container_.line = line();
            container_.abstract = attr("abstract") == QLatin1String("true");
            containerOpen_ = true;
        } else if (containerOpen_ && containerChild(e)) {
            return;
        }
        stack_.push_back(e);
    }

    // The text of an element whose value is its text alone.
    QString text() { return xml_.readElementText(QXmlStreamReader::SkipChildElements); }

    // True when the element was read to its end.
    bool typeChild(const QString& e, ParameterType& t)
    {
        if (e == QLatin1String("IntegerDataEncoding")) {
            const QString encoding = attr("encoding");
            t.bitsGiven = attr("sizeInBits");
            t.bits = t.bitsGiven.isEmpty() ? 8 : t.bitsGiven.toLongLong();
            t.lsbFirst = attr("byteOrder") == QLatin1String("leastSignificantByteFirst");
            if (encoding.isEmpty() || encoding == QLatin1String("unsigned"))
                t.encoding = Encoding::Unsigned;
            else if (encoding == QLatin1String("twosComplement"))
                t.encoding = Encoding::TwosComp;
            else
                refuseType(t, e + QStringLiteral(" encoding=\"") + encoding + QLatin1Char('"'));
        } else if (e == QLatin1String("FloatDataEncoding")) {
            const QString encoding = attr("encoding");
            t.bitsGiven = attr("sizeInBits");
            t.bits = t.bitsGiven.isEmpty() ? 32 : t.bitsGiven.toLongLong();
            t.lsbFirst = attr("byteOrder") == QLatin1String("leastSignificantByteFirst");
            t.encoding = Encoding::Float;
            if (!encoding.isEmpty() && !encoding.startsWith(QLatin1String("IEEE754")))
                refuseType(t, e + QStringLiteral(" encoding=\"") + encoding + QLatin1Char('"'));
        } else if (e == QLatin1String("FixedValue") && t.encoding != Encoding::None &&
                   stack_.contains(QStringLiteral("SizeInBits"))) {
            t.bitsGiven = text().trimmed();
            t.bits = t.bitsGiven.toLongLong();
            return true;
        } else if (e == QLatin1String("DynamicValue") &&
                   (t.encoding == Encoding::Binary || t.encoding == Encoding::String) &&
                   (stack_.contains(QStringLiteral("SizeInBits")) || stack_.contains(QStringLiteral("Variable")))) {
            t.sizeRef = QStringLiteral("?"); // until its parameter is named
            t.bitsGiven = QStringLiteral("a DynamicValue without a parameter");
        } else if (e == QLatin1String("ParameterInstanceRef") && !t.sizeRef.isEmpty()) {
            t.sizeRef = leaf(attr("parameterRef"));
            t.sizeCalibrated = attr("useCalibratedValue") != QLatin1String("false");
            // Another packet's value is no place in this one.
            const QString instance = attr("instance");
            if (!instance.isEmpty() && instance != QLatin1String("0"))
                refuseType(t, QStringLiteral("a <DynamicValue> of another instance"));
        } else if (e == QLatin1String("LinearAdjustment") && !t.sizeRef.isEmpty()) {
            if (!attr("slope").isEmpty())
                t.sizeSlope = attr("slope").toDouble();
            if (!attr("intercept").isEmpty())
                t.sizeIntercept = attr("intercept").toDouble();
        } else if (e == QLatin1String("TerminationChar") || e == QLatin1String("LeadingSize") ||
                   e == QLatin1String("DynamicValue") || e == QLatin1String("DiscreteLookupList")) {
            refuseType(t, e);
        } else if (e == QLatin1String("Term") && stack_.contains(QStringLiteral("DefaultCalibrator"))) {
            const int exponent = attr("exponent").toInt();
            if (exponent < 0 || exponent >= MAX_TERMS)
                refuseType(t, QStringLiteral("a polynomial term of exponent %1").arg(attr("exponent")));
            else
                t.terms[exponent] += attr("coefficient").toDouble();
        } else if (e == QLatin1String("SplineCalibrator") || e == QLatin1String("MathOperationCalibrator") ||
                   e == QLatin1String("ContextCalibratorList")) {
            refuseType(t, e);
        } else if (e == QLatin1String("Enumeration")) {
            const long long value = attr("value").toLongLong();
            const QString max = attr("maxValue");
            addLabel(value, max.isEmpty() ? value : max.toLongLong(), attr("label"));
        } else if (e == QLatin1String("Unit")) {
            t.units = cell(text());
            return true;
        } else if (e == QLatin1String("Encoding") && t.isTime) {
            if (!attr("scale").isEmpty())
                t.scale = attr("scale").toDouble();
            if (!attr("offset").isEmpty())
                t.offset = attr("offset").toDouble();
        } else if (e == QLatin1String("Epoch")) {
            const qint64 at = line();
            const QString epoch = text();
            t.epoch = epochText(epoch);
            if (t.epoch.isEmpty())
                note(QStringLiteral("Epoch"), at,
                     QStringLiteral("<Epoch> %1 is no epoch read here: its times do not time packets").arg(epoch));
            return true;
        } else if (e == QLatin1String("OffsetFrom")) {
            note(e, line(), QStringLiteral("<OffsetFrom> cannot be carried: such a time does not time packets"));
        }
        return false;
    }

    void refuseType(ParameterType& t, const QString& what)
    {
        t.carried = false;
        note(what, line(),
             QStringLiteral("%1 cannot be carried: the parameters of type %2 are not read").arg(what, t.name));
    }

    // True when the element was read to its end.
    bool containerChild(const QString& e)
    {
        Container& c = container_;
        if (e == QLatin1String("ParameterRefEntry") || e == QLatin1String("ContainerRefEntry")) {
            Entry entry;
            entry.container = e == QLatin1String("ContainerRefEntry");
            entry.ref = leaf(attr(entry.container ? "containerRef" : "parameterRef"));
            entry.line = line();
            c.entries << entry;
        } else if (e == QLatin1String("LocationInContainerInBits") && !c.entries.isEmpty() &&
                   stack_.contains(QStringLiteral("EntryList"))) {
            const QString reference = attr("referenceLocation");
            c.entries.last().fromStart = reference == QLatin1String("containerStart");
            location_ = true;
            // Counted from the container's end or the next entry, a place is
            // known only once the layout after it is: never taken for another.
            if (!c.entries.last().fromStart && !reference.isEmpty() && reference != QLatin1String("previousEntry"))
                refuseContainer(c, QStringLiteral("referenceLocation=\"%1\"").arg(reference));
        } else if (e == QLatin1String("FixedValue") && location_ && !c.entries.isEmpty()) {
            c.entries.last().offsetBits = text().trimmed().toLongLong();
            return true;
        } else if (e == QLatin1String("BaseContainer")) {
            c.base = leaf(attr("containerRef"));
            c.baseLine = line();
        } else if (e == QLatin1String("Comparison")) {
            Comparison comparison;
            comparison.parameter = leaf(attr("parameterRef"));
            comparison.value = attr("value");
            if (!attr("comparisonOperator").isEmpty())
                comparison.op = attr("comparisonOperator");
            comparison.calibrated = attr("useCalibratedValue") != QLatin1String("false");
            comparison.line = line();
            if (stack_.contains(QStringLiteral("RestrictionCriteria")))
                c.restrictions << comparison;
            else
                refuseContainer(c, QStringLiteral("a <Comparison> outside <RestrictionCriteria>"));
        } else if (e == QLatin1String("IncludeCondition") || e == QLatin1String("RepeatEntry") ||
                   e == QLatin1String("BooleanExpression") || e == QLatin1String("CustomAlgorithm") ||
                   e == QLatin1String("NextContainer") || e == QLatin1String("ArrayParameterRefEntry") ||
                   e == QLatin1String("IndirectParameterRefEntry") || e == QLatin1String("StreamSegmentEntry") ||
                   e == QLatin1String("ParameterSegmentRefEntry") || e == QLatin1String("ContainerSegmentRefEntry") ||
                   e == QLatin1String("DynamicValue")) {
            refuseContainer(c, QStringLiteral("<") + e + QStringLiteral(">"));
        }
        return false;
    }

    void refuseContainer(Container& c, const QString& what)
    {
        c.carried = false;
        if (c.refusedFor.isEmpty())
            c.refusedFor = what + QStringLiteral(" cannot be carried");
        note(what, line(), QStringLiteral("%1 cannot be carried: container %2 is not read").arg(what, c.name));
    }

    void endElement(const QString& e)
    {
        if (!stack_.isEmpty())
            stack_.pop_back();
        if (typeOpen_ && e.endsWith(QLatin1String("ParameterType")) && !stack_.contains(e)) {
            typeOpen_ = false;
            if (types_.contains(type_.name))
                note(QStringLiteral("type name"), type_.line,
                     QStringLiteral("a second parameter type named %1: the first is kept").arg(type_.name));
            else
                types_.insert(type_.name, type_);
        } else if (e == QLatin1String("LocationInContainerInBits")) {
            location_ = false;
        } else if (containerOpen_ && e == QLatin1String("SequenceContainer")) {
            containerOpen_ = false;
            if (containers_.contains(container_.name))
                note(QStringLiteral("container name"), container_.line,
                     QStringLiteral("a second container named %1: the first is kept").arg(container_.name));
            else {
                containers_.insert(container_.name, container_);
                order_ << container_.name;
            }
        }
    }

    // ---------------------------------------------------------------- build

    // The entries of a container, its base's first, each at its bit; false
    // when a part cannot be placed (said, at namedAt for a name not defined).
    bool place(const QString& name, At start, At& position, QList<Placement>& out, int depth, qint64 namedAt)
    {
        const auto it = containers_.constFind(name);
        if (it == containers_.cend()) {
            note(QStringLiteral("container ref"), namedAt,
                 QStringLiteral("container %1 is named but not defined").arg(name));
            return false;
        }
        const Container& c = *it;
        // Containers that name each other many times over would place without end.
        if (--budget_ < 0) {
            note(QStringLiteral("budget"), c.line,
                 QStringLiteral("the containers nest too often to be placed: container %1 is not read").arg(name));
            return false;
        }
        if (!c.carried || out.size() > MAX_PLACED)
            return false;
        // A container met again inside itself (its own base or entry, or a
        // cycle of them) would place without end; a chain past MAX_NESTING
        // is refused as deeper than any mission's.
        if (placing_.contains(name)) {
            note(QStringLiteral("loop"), c.line,
                 QStringLiteral("container %1 includes itself (%2): it is not read")
                     .arg(name, (placing_.mid(placing_.indexOf(name)) << name).join(QStringLiteral(" > "))));
            return false;
        }
        if (depth > MAX_NESTING) {
            // The container left out is the outermost being placed, not the
            // base where the count ran out (that one may read elsewhere).
            const QString outer = placing_.value(0, name);
            note(QStringLiteral("depth"), containers_.value(outer, c).line,
                 QStringLiteral("container %1 is nested more than %2 deep (%1 > %3 > ... > %4): it is not read")
                     .arg(outer)
                     .arg(MAX_NESTING)
                     .arg(placing_.value(1, name), name));
            return false;
        }
        placing_ << name;
        const bool placed = placeParts(c, name, start, position, out, depth);
        placing_.removeLast();
        return placed;
    }

    bool placeParts(const Container& c, const QString& name, At start, At& position, QList<Placement>& out, int depth)
    {
        if (!c.base.isEmpty() && !place(c.base, start, position, out, depth + 1, c.baseLine))
            return false;
        for (const Entry& e : c.entries) {
            if (--budget_ < 0)
                return false;
            const bool inside = e.offsetBits >= -MAX_PACKET_BITS && e.offsetBits <= MAX_PACKET_BITS;
            const At from = e.fromStart ? start : position;
            const qint64 at = inside ? from.bit + e.offsetBits : -1;
            if (at < 0 || at > MAX_PACKET_BITS) {
                note(QStringLiteral("location"), e.line,
                     QStringLiteral("an entry placed at bit %1, outside any packet: container %2 is not read")
                         .arg(at)
                         .arg(name));
                return false;
            }
            if (e.container) {
                position = At{from.anchor, at};
                if (!place(e.ref, position, position, out, depth + 1, e.line))
                    return false;
                continue;
            }
            const ParameterType* t = typeOf(e.ref);
            if (t && t->carried && !t->sizeRef.isEmpty()) {
                out << Placement{e.ref, at, 0, from.anchor, true};
                position = At{out.size() - 1, 0};
                continue;
            }
            const qint64 bits = sizeOf(e.ref, e.line);
            if (bits <= 0)
                return false;
            out << Placement{e.ref, at, bits, from.anchor};
            position = At{from.anchor, at + bits};
        }
        return true;
    }

    const ParameterType* typeOf(const QString& parameter) const
    {
        const auto p = parameters_.constFind(parameter);
        if (p == parameters_.cend())
            return nullptr;
        const auto t = types_.constFind(p->typeRef);
        return t == types_.cend() ? nullptr : &*t;
    }

    // The parameter's size in bits; 0 when it cannot be placed (said).
    qint64 sizeOf(const QString& parameter, qint64 entryLine)
    {
        const ParameterType* t = typeOf(parameter);
        if (!t) {
            note(QStringLiteral("parameter ref"), entryLine,
                 QStringLiteral("parameter %1 or its type is not defined: its containers are not read").arg(parameter));
            return 0;
        }
        if (!t->carried) {
            refusedFor_ = QStringLiteral("type %1 cannot be carried").arg(t->name);
            return 0;
        }
        const bool number =
            t->encoding == Encoding::Unsigned || t->encoding == Encoding::TwosComp || t->encoding == Encoding::Float;
        const qint64 limit = number ? 64 : MAX_PACKET_BITS;
        if (t->bits < 1 || t->bits > limit || (t->encoding == Encoding::Float && t->bits != 32 && t->bits != 64)) {
            note(QStringLiteral("size"), t->line,
                 QStringLiteral("type %1 has a size of %2 bits, which cannot be read: its containers are not read")
                     .arg(t->name, t->bitsGiven.isEmpty() ? QString::number(t->bits) : t->bitsGiven));
            return 0;
        }
        return t->bits;
    }

    struct Row
    {
        QString container;
        Placement placement;
        const ParameterType* type = nullptr;
        int dataId = 0;
        QString applyWhen;
    };

    // The conditions of a container's inheritance, its own first.
    QList<Comparison> restrictionsOf(const QString& name) const
    {
        QList<Comparison> all;
        QString at = name;
        for (int depth = 0; depth <= MAX_NESTING && containers_.contains(at); ++depth) {
            all << containers_.value(at).restrictions;
            at = containers_.value(at).base;
        }
        return all;
    }

    // A comparison's raw value: a number, or an enumeration's label.
    std::optional<long long> rawValue(const Comparison& c, const ParameterType& t) const
    {
        if (c.calibrated && !t.valueOfLabel.isEmpty())
            return t.valueOfLabel.contains(c.value) ? std::optional<long long>(t.valueOfLabel.value(c.value))
                                                    : std::nullopt;
        if (c.calibrated && !t.terms.isEmpty())
            return std::nullopt;
        bool ok = false;
        const long long v = c.value.trimmed().toLongLong(&ok, 0);
        return ok ? std::optional<long long>(v) : std::nullopt;
    }

    // The values a comparison takes; none when the operator is none of these.
    static std::optional<std::pair<long long, long long>> bounds(const QString& op, long long v)
    {
        if (op == QLatin1String("==") || op == QLatin1String("eq"))
            return std::pair(v, v);
        if ((op == QLatin1String("<") || op == QLatin1String("lt")) && v > LLONG_MIN)
            return std::pair(LLONG_MIN, v - 1);
        if (op == QLatin1String("<=") || op == QLatin1String("leq"))
            return std::pair(LLONG_MIN, v);
        if ((op == QLatin1String(">") || op == QLatin1String("gt")) && v < LLONG_MAX)
            return std::pair(v + 1, LLONG_MAX);
        if (op == QLatin1String(">=") || op == QLatin1String("geq"))
            return std::pair(v, LLONG_MAX);
        return std::nullopt;
    }

    // "low..high" of a comparison; empty when the operator is none of these.
    static QString range(const QString& op, long long v)
    {
        const auto b = bounds(op, v);
        return b ? QStringLiteral("%1..%2").arg(b->first).arg(b->second) : QString();
    }

    // A packet container not read: named with its APID, and kept with what
    // tells its packets (its restrictions on fields placed before what
    // failed) so that a read counts them as its own.
    void leaveOut(const Container& c, const QList<Placement>& placed, const QString& why, XtceDefinitions& out)
    {
        XtceLeftOut left{c.name, -1, {}};
        bool told = true;
        for (const Comparison& cmp : restrictionsOf(c.name)) {
            const Placement* at = nullptr;
            for (const Placement& pl : placed)
                if (pl.parameter == cmp.parameter && pl.anchor < 0 && !pl.sized && pl.bits <= 64)
                    at = &pl;
            const ParameterType* t = typeOf(cmp.parameter);
            const std::optional<long long> v = t ? rawValue(cmp, *t) : std::nullopt;
            const auto b = v ? bounds(cmp.op, *v) : std::nullopt;
            if (!at || !b) {
                told = false;
            } else if (at->bit == APID_BIT && at->bits == APID_BITS && b->first == b->second) {
                told = told && (left.apid < 0 || left.apid == b->first);
                left.apid = int(b->first);
            } else {
                left.conditions.push_back({at->bit, at->bits, t->encoding == Encoding::TwosComp, b->first, b->second});
            }
        }
        if (left.apid < 0)
            return; // no packet container
        note(QStringLiteral("left out ") + c.name, c.line,
             QStringLiteral("container %1, of APID %2, is not read: %3")
                 .arg(c.name)
                 .arg(left.apid)
                 .arg(why.isEmpty() ? QStringLiteral("its entries cannot be placed") : why));
        if (told)
            out.leftOut.push_back(std::move(left));
    }

    // The fields a container's bases place: what tells its packets when its own entries cannot be read.
    QList<Placement> basePlacements(const Container& c)
    {
        QList<Placement> placed;
        At position;
        if (!c.base.isEmpty())
            place(c.base, At{}, position, placed, 1, c.baseLine);
        return placed;
    }

    struct PacketContainer
    {
        QString name;
        int apid = -1;
        qint64 placedBits = 0;
        QList<Placement> placements;
        QList<QPair<QString, QString>> conditions; // parameter, range
    };

    // The APID and the other fields' conditions of a container; nullopt when
    // it is not a packet container (or one that cannot be read, said).
    std::optional<PacketContainer> packetContainer(const Container& c, XtceDefinitions& out)
    {
        PacketContainer p;
        p.name = c.name;
        At position;
        refusedFor_.clear();
        if (!place(c.name, At{}, position, p.placements, 0, c.line)) {
            notRead_.insert(c.name);
            leaveOut(c, p.placements, refusedFor_, out);
            return std::nullopt;
        }
        for (const Comparison& cmp : restrictionsOf(c.name)) {
            const Placement* at = nullptr;
            for (const Placement& pl : p.placements)
                if (pl.parameter == cmp.parameter)
                    at = &pl;
            const ParameterType* t = typeOf(cmp.parameter);
            const std::optional<long long> v = t ? rawValue(cmp, *t) : std::nullopt;
            const QString r = v ? range(cmp.op, *v) : QString();
            if (!at || !v || r.isEmpty()) {
                note(QStringLiteral("comparison"), cmp.line,
                     QStringLiteral("the restriction %1 %2 %3 cannot be carried: container %4 is not read")
                         .arg(cmp.parameter, cmp.op, cmp.value, c.name));
                notRead_.insert(c.name);
                return std::nullopt;
            }
            if (at->anchor < 0 && at->bit == APID_BIT && at->bits == APID_BITS &&
                (cmp.op == QLatin1String("==") || cmp.op == QLatin1String("eq"))) {
                if (p.apid >= 0 && p.apid != *v)
                    return std::nullopt;
                p.apid = static_cast<int>(*v);
            } else {
                p.conditions << qMakePair(cmp.parameter, r);
            }
        }
        if (p.apid < 0)
            return std::nullopt;
        // The least a packet holds: each sized entry of no bits.
        std::vector<qint64> ends;
        for (const Placement& pl : p.placements) {
            ends.push_back((pl.anchor < 0 ? 0 : ends[size_t(pl.anchor)]) + pl.bit + pl.bits);
            p.placedBits = std::max(p.placedBits, ends.back());
        }
        return p;
    }

    // The row's decode columns, from DECODE_TYPE to CLOCK; empty when the
    // field cannot be read as placed (said).
    QStringList decodeCells(const Placement& pl, const ParameterType& t, bool& timeRow)
    {
        const qint64 byte = pl.bit / 8;
        const bool aligned = pl.bit % 8 == 0 && pl.bits % 8 == 0;
        timeRow = false;
        if (t.isTime && !t.epoch.isEmpty() && t.encoding == Encoding::Unsigned) {
            // The CCSDS unsegmented code: whole coarse octets, then fine octets of 1/256 each.
            const double fineBits = t.scale > 0.0 ? -std::log2(t.scale) : -1.0;
            const int fine = fineBits >= 0.0 && fineBits <= 24.0 ? static_cast<int>(std::lround(fineBits)) / 8 : -1;
            const qint64 coarse = pl.bits / 8 - fine;
            if (aligned && !t.lsbFirst && t.offset == 0.0 && std::fabs(fineBits - 8.0 * fine) < 1e-9 && fine >= 0 &&
                fine <= 3 && coarse >= 1 && coarse <= 4) {
                timeRow = true;
                return {QString::number(DECODE_CUC), QString::number(byte), QString::number(coarse),
                        QString::number(fine),       QStringLiteral("0"),   clockOf(t.epoch)};
            }
            note(QStringLiteral("time encoding"), t.line,
                 QStringLiteral("time type %1 is no whole octets of seconds and 1/256 fractions from its epoch: "
                                "read as a number, it does not time packets")
                     .arg(t.name));
        }
        const QString bitCells[] = {QString::number(pl.bit), QString::number(pl.bits)};
        if ((t.encoding == Encoding::String || t.encoding == Encoding::Binary) && !aligned) {
            note(QStringLiteral("text place"), t.line,
                 QStringLiteral("a text or bytes type %1 not at whole bytes cannot be read").arg(t.name));
            return {};
        }
        if (t.lsbFirst && !aligned) {
            note(QStringLiteral("byte order"), t.line,
                 QStringLiteral("type %1 is least significant byte first but not at whole bytes: not read").arg(t.name));
            return {};
        }
        const QString order = t.lsbFirst ? QStringLiteral("1") : QStringLiteral("0");
        switch (t.encoding) {
        case Encoding::Unsigned:
            return {QString::number(DECODE_BITS_UNSIGNED), bitCells[0], bitCells[1], QStringLiteral("0"), order, {}};
        case Encoding::TwosComp:
            return {QString::number(DECODE_BITS_TWOS_COMP), bitCells[0], bitCells[1], QStringLiteral("0"), order, {}};
        case Encoding::Float:
            return {QString::number(DECODE_BITS_FLOAT), bitCells[0], bitCells[1], QStringLiteral("0"), order, {}};
        case Encoding::String: {
            QStringList ranks;
            for (qint64 k = 1; k <= pl.bits / 8; ++k)
                ranks << QString::number(k);
            return {QString::number(DECODE_STRING),
                    QString::number(byte),
                    ranks.join(QLatin1Char(':')),
                    QStringLiteral("0"),
                    QStringLiteral("0"),
                    {}};
        }
        case Encoding::Binary:
            return {QString::number(DECODE_BYTES), QString::number(byte), QString::number(pl.bits / 8),
                    QStringLiteral("0"),           QStringLiteral("0"),   {}};
        case Encoding::None:
            break;
        }
        note(QStringLiteral("no encoding"), t.line,
             QStringLiteral("type %1 has no data encoding: not read").arg(t.name));
        return {};
    }

    // The decode columns of a field placed after a sized entry (the row anchorId).
    QStringList placedAfterCells(const Placement& pl, const ParameterType& t, int anchorId)
    {
        int kind = 0;
        switch (t.encoding) {
        case Encoding::Unsigned:
            break;
        case Encoding::TwosComp:
            kind = 1;
            break;
        case Encoding::Float:
            kind = 2;
            break;
        case Encoding::Binary:
        case Encoding::String:
            if (pl.bits % 8 != 0) {
                note(QStringLiteral("text place"), t.line,
                     QStringLiteral("a text or bytes type %1 not at whole bytes cannot be read").arg(t.name));
                return {};
            }
            kind = t.encoding == Encoding::Binary ? 3 : 4;
            break;
        case Encoding::None:
            note(QStringLiteral("no encoding"), t.line,
                 QStringLiteral("type %1 has no data encoding: not read").arg(t.name));
            return {};
        }
        const qint64 size = kind >= 3 ? pl.bits / 8 : pl.bits;
        return {QString::number(DECODE_PLACED_AFTER),
                QString::number(pl.bit),
                QString::number(size),
                QString::number(2 * kind + (t.lsbFirst ? 1 : 0)),
                QString::number(anchorId),
                {}};
    }

    // The decode columns of the sized entry placements[k]: its size field is
    // the last integer placed before it under that name. Without one the
    // container cannot be carried (carried false, said).
    QStringList sizedCells(const PacketContainer& p, qsizetype k, const ParameterType& t,
                           const std::vector<int>& rowIds, int anchorId, bool& carried, XtceDefinitions& out)
    {
        const Placement& pl = p.placements[k];
        qsizetype by = k;
        while (--by >= 0 && (p.placements[by].parameter != t.sizeRef || p.placements[by].sized)) {
        }
        const ParameterType* size = by >= 0 ? typeOf(t.sizeRef) : nullptr;
        const bool integer = size && (size->encoding == Encoding::Unsigned || size->encoding == Encoding::TwosComp);
        if (!integer || rowIds[size_t(by)] == 0 || (t.sizeCalibrated && !size->terms.isEmpty())) {
            carried = false;
            notRead_.insert(p.name);
            note(QStringLiteral("dynamic size"), t.line,
                 QStringLiteral("type %1's size is given by %2, which container %3 does not place before it as a "
                                "raw integer: container %3 is not read")
                     .arg(t.name, t.sizeRef, p.name));
            leaveOut(containers_[p.name], p.placements,
                     QStringLiteral("the size of type %1 cannot be carried").arg(t.name), out);
            return {};
        }
        return {QString::number(DECODE_SIZED_BY),
                QString::number(pl.bit),
                QString::number(t.encoding == Encoding::Binary ? 3 : 4),
                QString::number(rowIds[size_t(by)]),
                QString::number(anchorId),
                {}};
    }

    QString clockOf(const QString& epoch)
    {
        if (!clocks_.contains(epoch))
            clocks_.insert(epoch, QStringLiteral("XTCE_EPOCH_%1").arg(clocks_.size() + 1));
        return clocks_.value(epoch);
    }

    // ENG_EQ_TYPE to SCI_K8: a polynomial of degree 1 is the engineering
    // equation; a higher one the science equation (of the raw value).
    QStringList equationCells(const ParameterType& t, bool sized)
    {
        QStringList eng = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1")};
        // A sized entry's equation gives its size in bits from its size field's raw value.
        if (sized)
            eng = {QStringLiteral("1"), QString::number(t.sizeIntercept, 'g', 17),
                   QString::number(t.sizeSlope, 'g', 17)};
        QStringList sci = {t.units, QStringLiteral("%g"), QStringLiteral("0"), QStringLiteral("N")};
        QStringList k(MAX_TERMS, QStringLiteral("0"));
        const int degree = t.terms.isEmpty() ? 0 : t.terms.lastKey();
        if (!t.terms.isEmpty() && degree <= 1) {
            eng = {QStringLiteral("1"), QString::number(t.terms.value(0), 'g', 17),
                   QString::number(t.terms.value(1), 'g', 17)};
        } else if (!t.terms.isEmpty()) {
            note(QStringLiteral("polynomial degree"), t.line,
                 QStringLiteral("type %1's polynomial of degree %2 is the science value; its engineering value is "
                                "the raw one")
                     .arg(t.name)
                     .arg(degree));
            sci[2] = QStringLiteral("1");
            for (auto it = t.terms.cbegin(); it != t.terms.cend(); ++it)
                k[it.key()] = QString::number(it.value(), 'g', 17);
        }
        return eng + sci + k;
    }

    void build(XtceDefinitions& out)
    {
        out.database << HEADER.join(QLatin1Char('\t')) + QStringLiteral("\t$Revision: xtce $");
        QMap<int, QList<PacketContainer>> byApid;
        for (const QString& name : order_) {
            const Container& c = containers_[name];
            if (c.abstract)
                continue;
            if (!c.carried)
                leaveOut(c, basePlacements(c), c.refusedFor, out);
            else if (std::optional<PacketContainer> p = packetContainer(c, out))
                byApid[p->apid] << *p;
        }
        int dataId = 0;
        for (auto it = byApid.cbegin(); it != byApid.cend(); ++it) {
            QStringList names;
            qint64 minBits = LLONG_MAX;
            QString timeItem;
            QSet<QString> timePlaces;
            qsizetype timeRowAt = -1;
            for (const PacketContainer& p : *it) {
                QHash<QString, int> ids;
                QList<QStringList> rows;
                QString containerTime;
                std::vector<int> rowIds(size_t(p.placements.size()), 0); // by placement; 0: no row
                bool carried = true;
                for (qsizetype k = 0; k < p.placements.size() && carried; ++k) {
                    const Placement& pl = p.placements[k];
                    const ParameterType* t = typeOf(pl.parameter);
                    bool timeRow = false;
                    QStringList decode;
                    if (pl.anchor < 0 && !pl.sized) {
                        decode = decodeCells(pl, *t, timeRow);
                    } else if (pl.anchor < 0 || rowIds[size_t(pl.anchor)] != 0) {
                        const int anchorId = pl.anchor < 0 ? 0 : rowIds[size_t(pl.anchor)];
                        decode = pl.sized ? sizedCells(p, k, *t, rowIds, anchorId, carried, out)
                                          : placedAfterCells(pl, *t, anchorId);
                    }
                    if (decode.isEmpty())
                        continue;
                    rowIds[size_t(k)] = dataId + int(rows.size()) + 1;
                    ids.insert(pl.parameter, dataId + int(rows.size()) + 1);
                    if (timeRow && containerTime.isEmpty()) {
                        timePlaces.insert(QStringLiteral("%1/%2").arg(pl.bit).arg(pl.bits));
                        containerTime = pl.parameter;
                    }
                    rows << (QStringList{nameCell(p.name), nameCell(pl.parameter),
                                         parameters_.value(pl.parameter).description,
                                         QString::number(dataId + rows.size() + 1), QString::number(it.key()),
                                         QString()} +
                             decode + QStringList{QStringLiteral("%d"), QStringLiteral("%g")} +
                             equationCells(*t, pl.sized) + QStringList{t->labels.join(QLatin1Char(';'))});
                }
                if (!carried)
                    continue;
                QStringList when;
                bool conditionsRead = true;
                for (const auto& [parameter, r] : p.conditions) {
                    conditionsRead = conditionsRead && ids.contains(parameter);
                    when << QStringLiteral("%1=%2").arg(ids.value(parameter)).arg(r);
                }
                // Without its condition's field the container would take every packet of its APID.
                if (!conditionsRead) {
                    note(QStringLiteral("condition field"), containers_.value(p.name).line,
                         QStringLiteral("container %1 restricts a field that cannot be read: it is not read")
                             .arg(p.name));
                    continue;
                }
                names << nameCell(p.name);
                minBits = std::min(minBits, p.placedBits);
                // Packets are whole bytes: a fixed layout that ends inside one has a size wrong
                // somewhere, which the rounded-up length would otherwise hide.
                const bool fixed = std::none_of(p.placements.cbegin(), p.placements.cend(),
                                                [](const Placement& pl) { return pl.sized || pl.anchor >= 0; });
                if (fixed && p.placedBits % 8 != 0)
                    note(QStringLiteral("whole bytes"), containers_.value(p.name).line,
                         QStringLiteral("container %1 places %2 bits, which end inside a byte: a size in its "
                                        "definitions is likely wrong")
                             .arg(p.name)
                             .arg(p.placedBits));
                for (QStringList& row : rows) {
                    // Only where the container's conditions hold.
                    row[5] = when.join(QLatin1Char(';'));
                    if (row[1] == nameCell(containerTime) && !containerTime.isEmpty() && timeItem.isEmpty()) {
                        timeItem = row[0] + QLatin1Char(':') + row[1];
                        timeRowAt = out.database.size();
                    }
                    out.database << row.join(QLatin1Char('\t'));
                }
                dataId += int(rows.size());
            }
            if (names.isEmpty())
                continue;
            // Containers of one APID that time it differently: no time is guessed.
            if (timePlaces.size() > 1) {
                note(QStringLiteral("time per apid"), 0,
                     QStringLiteral("the containers of APID %1 place their times differently: its packets have no time")
                         .arg(it.key()));
                timeItem.clear();
            } else if (names.size() > 1 && timeRowAt >= 0) {
                // One place for every container of the APID: its time reads in each of their packets.
                QStringList row = out.database[timeRowAt].split(QLatin1Char('\t'));
                row[5].clear();
                out.database[timeRowAt] = row.join(QLatin1Char('\t'));
            }
            const qint64 bytes = std::max<qint64>((minBits + 7) / 8 - PRIMARY_HEADER_BITS / 8, 1);
            out.packetTypes << QStringLiteral("%1, %2, false, %3, %4, %5")
                                   .arg(it.key())
                                   .arg(names.join(QLatin1Char('/')))
                                   .arg(bytes)
                                   .arg(XtceDocument::OPEN_LENGTH)
                                   .arg(timeItem);
        }
        if (!clocks_.isEmpty()) {
            QJsonArray list;
            for (auto it = clocks_.cbegin(); it != clocks_.cend(); ++it)
                list.append(QJsonObject{{QStringLiteral("name"), it.value()}, {QStringLiteral("epoch"), it.key()}});
            out.clocks = QJsonDocument(QJsonObject{{QStringLiteral("clocks"), list}}).toJson();
        }
        const QSet<QString> used = usedInside();
        for (const QString& name : order_) {
            const Container& c = containers_[name];
            if (!c.abstract && c.carried && !used.contains(name) && !notRead_.contains(name) &&
                !packetLike(byApid, name))
                note(QStringLiteral("no apid"), c.line,
                     QStringLiteral("container %1 restricts no APID: it is no packet type").arg(name));
        }
    }

    // The containers other containers build on or hold.
    QSet<QString> usedInside() const
    {
        QSet<QString> used;
        for (const Container& c : containers_) {
            used.insert(c.base);
            for (const Entry& e : c.entries)
                if (e.container)
                    used.insert(e.ref);
        }
        return used;
    }

    static bool packetLike(const QMap<int, QList<PacketContainer>>& byApid, const QString& name)
    {
        for (const auto& list : byApid)
            for (const PacketContainer& p : list)
                if (p.name == name)
                    return true;
        return false;
    }

    static const QStringList HEADER;

    QXmlStreamReader xml_;
    QString name_;
    QStringList stack_;
    bool sawSpaceSystem_ = false;
    ParameterType type_;
    bool typeOpen_ = false;
    Container container_;
    bool containerOpen_ = false;
    bool location_ = false;
    QHash<QString, ParameterType> types_;
    QHash<QString, Parameter> parameters_;
    QHash<QString, Container> containers_;
    QStringList order_;
    // Containers and entries placed, for the whole document.
    qint64 budget_ = 1000000;
    QStringList placing_;   // the containers being placed, outermost first
    QSet<QString> notRead_; // containers already said not to be read: no second line for them
    QString refusedFor_;    // why the last container placed could not be, when a type said it
    QList<Note> notes_;     // in the order first met
    QHash<QString, qsizetype> noteOfKind_;
    QMap<QString, QString> clocks_; // epoch -> clock name
};

const QStringList Reader::HEADER =
    {QStringLiteral("SUB_SYSTEM"),  QStringLiteral("NAME"),        QStringLiteral("DESCRIPTION"),
     QStringLiteral("DATA_ID"),     QStringLiteral("PACKET_TYPE"), QStringLiteral("APPLY_WHEN"),
     QStringLiteral("DECODE_TYPE"), QStringLiteral("DECODE_ID1"),  QStringLiteral("DECODE_ID2"),
     QStringLiteral("DECODE_ID3"),  QStringLiteral("DECODE_ID4"),  QStringLiteral("CLOCK"),
     QStringLiteral("RAW_FMT"),     QStringLiteral("ENG_FMT"),     QStringLiteral("ENG_EQ_TYPE"),
     QStringLiteral("ENG_K1"),      QStringLiteral("ENG_K2"),      QStringLiteral("SCI_UNITS"),
     QStringLiteral("SCI_FMT"),     QStringLiteral("SCI_EQ_TYPE"), QStringLiteral("SCI_FROM_ENG"),
     QStringLiteral("SCI_K1"),      QStringLiteral("SCI_K2"),      QStringLiteral("SCI_K3"),
     QStringLiteral("SCI_K4"),      QStringLiteral("SCI_K5"),      QStringLiteral("SCI_K6"),
     QStringLiteral("SCI_K7"),      QStringLiteral("SCI_K8"),      QStringLiteral("DISCRETE_LABELS")};

// The mode mkdir() gives a new folder under the process's umask (read
// without setting it, which would race with other threads).
mode_t folderMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    mode_t mask = 022;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint read = line.mid(6).trimmed().toUInt(&ok, 8);
                mask = ok ? mode_t(read) : mask;
            }
    return 0777 & ~mask;
}

bool writeLines(const QString& path, const QByteArray& bytes, QString& why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        why = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool XtceDocument::isDocument(const QString& path)
{
    return path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

XtceDefinitions XtceDocument::read(QIODevice& device, const QString& name)
{
    return Reader(device, name).run();
}

XtceDefinitions XtceDocument::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        XtceDefinitions none;
        none.notes << QStringLiteral("%1 cannot be opened: %2").arg(path, file.errorString());
        none.problems.push_back({path, 0, DefinitionProblem::Kind::Error, none.notes.back()});
        return none;
    }
    return read(file, path);
}

bool XtceDocument::write(const XtceDefinitions& definitions, const QString& folder, QString& why)
{
    const QString header = QStringLiteral("# apid, name, ground-created, min length, max length, time item\n");
    QList<QPair<QString, QByteArray>> files = {{QStringLiteral("tmdb.txt"),
                                                (definitions.database.join(u'\n') + u'\n').toUtf8()},
                                               {QStringLiteral("tm_packet_types.txt"),
                                                (header + definitions.packetTypes.join(u'\n') + u'\n').toUtf8()}};
    if (!definitions.clocks.isEmpty())
        files.append({QStringLiteral("clocks.txt"), definitions.clocks});
    // A link in the target, or the target itself a link, was made by someone
    // else: writing through it would replace the file it points to, or make
    // one outside the folder.
    // (A descriptor's alias, /proc/self/fd/N, is a link the caller made to reach a folder by its bytes.)
    const QFileInfo target(QDir::cleanPath(folder));
    if (target.isSymLink() && !target.absoluteFilePath().startsWith(QLatin1String("/proc/self/fd/"))) {
        why = QStringLiteral("%1 is a symbolic link: nothing is written through it").arg(folder);
        return false;
    }
    for (const auto& file : files) {
        const QString path = QDir(folder).filePath(file.first);
        if (QFileInfo(path).isSymLink()) {
            why = QStringLiteral("%1 is a symbolic link: nothing is written through it").arg(path);
            return false;
        }
    }
    // Every file is written into a new folder beside the target first, then
    // renamed in: a failure leaves the target as it was.
    if (!QDir().mkpath(target.absolutePath())) {
        why = QStringLiteral("the folder %1 cannot be made").arg(target.absolutePath());
        return false;
    }
    QTemporaryDir fresh(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".new-XXXXXX"));
    if (!fresh.isValid()) {
        // No folder can be made beside it (a folder reached through a
        // descriptor's alias): each file is still replaced whole.
        if (!QDir().mkpath(folder)) {
            why = QStringLiteral("the folder %1 cannot be made").arg(folder);
            return false;
        }
        for (const auto& file : files)
            if (!writeLines(QDir(folder).filePath(file.first), file.second, why))
                return false;
        return true;
    }
    for (const auto& file : files)
        if (!writeLines(fresh.filePath(file.first), file.second, why))
            return false;
    if (!target.exists()) {
        // A temporary folder is the owner's alone; the folder made is as any other the user makes.
        ::chmod(QFile::encodeName(fresh.path()).constData(), folderMode());
        if (::rename(QFile::encodeName(fresh.path()).constData(),
                     QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
            why = QStringLiteral("the folder %1 cannot be made: %2").arg(folder, qt_error_string(errno));
            return false;
        }
        fresh.setAutoRemove(false);
        return true;
    }
    // The files it replaces are moved aside into the new folder first, so a
    // failure at any file puts back those already replaced: all files or none.
    const auto encoded = [](const QString& path) { return QFile::encodeName(path); };
    const auto moved = [&](const QString& from, const QString& to) {
        return ::rename(encoded(from).constData(), encoded(to).constData()) == 0;
    };
    qsizetype done = 0;
    for (; done < files.size(); ++done) {
        const QString to = QDir(folder).filePath(files[done].first);
        const QString old = fresh.filePath(QStringLiteral("old.") + files[done].first);
        const bool had = QFileInfo::exists(to) || QFileInfo(to).isSymLink();
        if ((had && (QFileInfo(to).isDir() || !moved(to, old))) || !moved(fresh.filePath(files[done].first), to)) {
            const int error = errno;
            why = QStringLiteral("%1 cannot be written: %2")
                      .arg(to, QFileInfo(to).isDir() ? QStringLiteral("a folder stands in its place")
                                                     : qt_error_string(error));
            if (had)
                moved(old, to);
            break;
        }
    }
    if (done == files.size())
        return true;
    while (done-- > 0) {
        const QString to = QDir(folder).filePath(files[done].first);
        const QString old = fresh.filePath(QStringLiteral("old.") + files[done].first);
        if (QFileInfo::exists(old))
            moved(old, to);
        else
            ::unlink(encoded(to).constData());
    }
    return false;
}

} // namespace GseLib
