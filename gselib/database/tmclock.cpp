// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/tmclock.h"

#include "gselib/database/definitionproblem.h"
#include "tools/logger/log.h"
#include "tools/util/tools.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GseLib {

namespace {

// The reference for unixSeconds, in UTC so that the local zone never shifts a result.
const QDateTime UNIX_EPOCH(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC);

// A JSON integer: a whole number in the signed 32-bit range, else 0.
int jsonInt(const QJsonValue& v)
{
    // A string, null or missing value reads as 0.
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // Fractions, out-of-range numbers and NaN all give 0; for example 2.5 gives 0 and 3e9 gives 0.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

QString jsonString(const QJsonValue& v)
{
    return v.isString() ? v.toString() : QString();
}

long long unixSeconds(const QDateTime& dt)
{
    // An invalid date-time counts as 0, so a clock without an epoch counts from 1970.
    if (!dt.isValid())
        return 0;
    return UNIX_EPOCH.secsTo(dt);
}

QString isoText(const QDateTime& dt)
{
    // Always converted to UTC first, so a value with an offset prints as its UTC time.
    return dt.toUTC().toString(Qt::ISODate);
}

} // namespace

QDateTime TMClock::parseUtc(const QString& iso)
{
    QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
    // A text that does not parse gives an invalid UTC value rather than a local one.
    if (!dt.isValid())
        return QDateTime(QDate(), QTime(), Qt::UTC);
    // A text without a zone is read as UTC, not local time: "2000-01-01T12:00:00" is 12:00 UTC,
    // while "2000-01-01T12:00:00+02:00" becomes 10:00 UTC.
    if (dt.timeSpec() == Qt::LocalTime)
        return QDateTime(dt.date(), dt.time(), Qt::UTC);
    return dt.toUTC();
}

TMClock::LeapSecond::LeapSecond() : datetime(QDate(), QTime(), Qt::UTC) {}

TMClock::LeapSecond::LeapSecond(const QString& iso, int seconds) : datetime(parseUtc(iso)), seconds(seconds) {}

TMClock::LeapSecond::LeapSecond(const QDateTime& dt, int seconds) : seconds(seconds)
{
    // The date and time fields are read as UTC, whatever zone the value carries.
    datetime = dt.isValid() ? QDateTime(dt.date(), dt.time(), Qt::UTC) : QDateTime(QDate(), QTime(), Qt::UTC);
}

TMClock::TMClock() : epoch_(QDate(), QTime(), Qt::UTC) {}

// Text that is not valid JSON, or not an object, leaves the clock as the default constructor made
// it.
TMClock::TMClock(const QString& json) : TMClock()
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error == QJsonParseError::NoError && doc.isObject())
        initFromJsonObject(doc.object());
}

TMClock::TMClock(const QJsonObject& object) : TMClock()
{
    initFromJsonObject(object);
}

// Missing or wrongly typed fields read as empty text, an invalid epoch or 0. A leap entry that is
// no object gives an invalid date-time and 0 seconds.
void TMClock::initFromJsonObject(const QJsonObject& object)
{
    setName(jsonString(object.value(QStringLiteral("name"))));
    setEpoch(jsonString(object.value(QStringLiteral("epoch"))));
    setInitialLeapSecondsOffset(jsonInt(object.value(QStringLiteral("leap_seconds_offset"))));
    setSubSecsPerSec(jsonInt(object.value(QStringLiteral("sub_seconds_per_second"))));

    QList<LeapSecond> table;
    const QJsonValue leaps = object.value(QStringLiteral("leap_seconds"));
    if (leaps.isArray()) {
        const QJsonArray array = leaps.toArray();
        table.reserve(array.size());
        for (const QJsonValue& entry : array) {
            const QJsonObject o = entry.toObject();
            table.append(LeapSecond(jsonString(o.value(QStringLiteral("datetime"))),
                                    jsonInt(o.value(QStringLiteral("seconds")))));
        }
    }
    // Setting the table also builds the cumulative offsets that toUnixTime searches.
    setLeapSecondsTable(table);
}

void TMClock::setEpoch(const QString& iso)
{
    // An empty text gives the same invalid epoch as a text that fails to parse.
    if (iso.isEmpty()) {
        setEpoch(QDateTime(QDate(), QTime(), Qt::UTC));
        return;
    }
    setEpoch(parseUtc(iso));
}

void TMClock::setEpoch(const QDateTime& epoch)
{
    epoch_ = epoch.isValid() ? epoch.toUTC() : QDateTime(QDate(), QTime(), Qt::UTC);
    // Cached so that toUnixTime does no date arithmetic; an invalid epoch gives 0.
    epochSeconds_ = unixSeconds(epoch_);
}

void TMClock::setLeapSecondsTable(const QList<LeapSecond>& table)
{
    leapSeconds_ = table;
    // An entry whose date-time did not read sorts last and is never reached,
    // so a typo in the table does not shift every reading.
    auto msecs = [](const LeapSecond& ls) {
        return ls.datetime.isValid() ? ls.datetime.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    };
    // stable_sort keeps entries of equal time in the order given.
    std::stable_sort(leapSeconds_.begin(), leapSeconds_.end(),
                     [&](const LeapSecond& a, const LeapSecond& b) { return msecs(a) < msecs(b); });

    leapSecondOffsets_.clear();
    leapSecondOffsets_.reserve(leapSeconds_.size());
    long long sum = 0;
    for (const LeapSecond& ls : leapSeconds_) {
        // A running total: entries of +10 and then +1 give cumulative offsets 10 and 11.
        sum += ls.seconds;
        LeapSecondOffset off;
        // An invalid entry's time is the largest value, so it never counts as at or below a
        // reading.
        off.secsSinceEpoch = ls.datetime.isValid() ? unixSeconds(ls.datetime) : std::numeric_limits<long long>::max();
        // Clamped so that a total beyond the int range does not wrap.
        off.cumulativeSeconds = static_cast<int>(
            std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        leapSecondOffsets_.append(off);
    }
}

double TMClock::toUnixTime(long long seconds, long long subTicks, long long fallbackSubTicksPerSecond) const
{
    // Readings come from packets: wrap instead of overflowing into undefined behaviour.
    auto add = [](long long a, long long b) {
        return static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
    };
    // Example: an epochSeconds_ of 315964800 with 100 seconds and an initial offset of 0 gives t =
    // 315964900.
    long long t = add(add(seconds, epochSeconds_), -static_cast<long long>(initialLeapSecondsOffset_));

    if (!leapSecondOffsets_.isEmpty()) {
        // Last entry whose time is at most t.
        auto it = std::upper_bound(leapSecondOffsets_.cbegin(), leapSecondOffsets_.cend(), t,
                                   [](long long v, const LeapSecondOffset& o) { return v < o.secsSinceEpoch; });
        if (it != leapSecondOffsets_.cbegin()) {
            --it;
            t = add(t, -static_cast<long long>(it->cumulativeSeconds));
            // Example: an entry at 1000 with total 10 and t of 1005 gives 995, and since 996 is
            // still before 1000, t becomes 996.
            if (add(t, 1) < it->secsSinceEpoch)
                t = add(t, 1);
        }
    }

    const double whole = static_cast<double>(t);
    // The clock's own rate is used first, then the fallback; with neither, subTicks are ignored. A
    // rate of 65536 with 32768 sub-ticks adds 0.5.
    if (subSecsPerSec_ > 0)
        return whole + static_cast<double>(subTicks) / static_cast<double>(subSecsPerSec_);
    if (fallbackSubTicksPerSecond > 0)
        return whole + static_cast<double>(subTicks) / static_cast<double>(fallbackSubTicksPerSecond);
    return whole;
}

QJsonObject TMClock::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), name_);
    // A null epoch is written as JSON null, not as an empty string.
    o.insert(QStringLiteral("epoch"), epoch_.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(isoText(epoch_)));
    o.insert(QStringLiteral("sub_seconds_per_second"), static_cast<qint64>(subSecsPerSec_));
    o.insert(QStringLiteral("leap_seconds_offset"), initialLeapSecondsOffset_);
    QJsonArray leaps;
    for (const LeapSecond& ls : leapSeconds_) {
        QJsonObject e;
        e.insert(QStringLiteral("datetime"), isoText(ls.datetime));
        e.insert(QStringLiteral("seconds"), ls.seconds);
        leaps.append(e);
    }
    o.insert(QStringLiteral("leap_seconds"), leaps);
    return o;
}

bool TMClock::operator==(const TMClock& o) const
{
    // The derived offsets and epoch seconds are compared as well as the settings.
    return name_ == o.name_ && epoch_ == o.epoch_ && initialLeapSecondsOffset_ == o.initialLeapSecondsOffset_ &&
           epochSeconds_ == o.epochSeconds_ && subSecsPerSec_ == o.subSecsPerSec_ && leapSeconds_ == o.leapSeconds_ &&
           leapSecondOffsets_ == o.leapSecondOffsets_;
}

void TMClock::loadClocksFile(const QString& path, TMClockMap& clocks)
{
    // A missing file is only a debug message, not a definition problem, and `clocks` stays as it
    // was.
    if (!QFileInfo::exists(path)) {
        LOG_DEBUG("tmdb", "Clocks not loaded...file does not exist: " << path);
        return;
    }
    LOG_DEBUG("tmdb", "Loading clocks: " << path);
    QFile file(path);
    if (Tools::openPlainFile(file)) {
        QJsonParseError err;
        const QByteArray bytes = file.readAll();
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
        if (doc.isNull()) {
            // This places the two warnings below at the line holding the failing byte.
            DefinitionReading::atByte(bytes, err.offset);
            DEFINITION_WARN("tmdb", Error, "Clock file parsing error: " << err.errorString());
            // Every time row naming a clock then goes without: say where to look.
            DEFINITION_WARN("tmdb", Error, "at byte " << err.offset << " of " << path << ": no clock is read from it");
        } else {
            // A clock replaces any earlier one of the same name, including clocks held before this
            // call. A root with no "clocks" array adds none.
            const QJsonArray array = doc.object().value(QStringLiteral("clocks")).toArray();
            for (const QJsonValue& v : array) {
                auto clock = std::make_shared<TMClock>(v.toObject());
                clocks[clock->name().toStdString()] = clock;
            }
        }
    }
    // The count covers the whole map, clocks held before the call included.
    LOG_DEBUG("tmdb", "Loaded " << clocks.size() << " clocks");
}

QDebug operator<<(QDebug dbg, const TMClock& clock)
{
    // The saver restores dbg's formatting settings when the function returns.
    QDebugStateSaver saver(dbg);
    dbg << "TMClock (";
    dbg << "\n\tname=" << clock.name();
    dbg << "\n\tepoch=" << clock.epoch().toString(Qt::ISODate);
    dbg << "\n\tsubsecspersec=" << clock.subSecsPerSec();
    dbg << "\n\tleap_seconds_offset=" << clock.initialLeapSecondsOffset();
    dbg << "\n\tleap_seconds: [";
    for (const TMClock::LeapSecond& ls : clock.leapSeconds())
        dbg << "\n\t\t" << ls.datetime.toString(Qt::ISODate) << " " << ls.seconds;
    dbg << "\n\t]\n)";
    return dbg;
}

} // namespace GseLib
