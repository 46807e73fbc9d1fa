// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/applywhen.h"

#include "conversion/saturatingcast.h"
#include "gselib/database/definitionproblem.h"
#include "gselib/interpretation/datainterpretation.h"
#include "tools/logger/log.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace GseLib {

const QString ApplyWhen::RANGE_DELIM = QStringLiteral("..");

ApplyWhen ApplyWhen::fromString(const QString& text)
{
    ApplyWhen result;
    // Parts are split at ';' with empty parts dropped, so a trailing or doubled ';' adds no
    // condition. For example, "12=1..3;;" gives one condition.
    const QList<QStringView> parts = QStringView(text).split(u';', Qt::SkipEmptyParts);
    for (const QStringView& part : parts) {
        // A part without '=' has one piece, which serves as both the id and the range. For
        // example, "5" reads as id 5 with range 5..5.
        const QList<QStringView> pieces = part.split(u'=', Qt::KeepEmptyParts);
        bool ok = false;
        int id = pieces.first().toInt(&ok, 10);
        // An id that is not a decimal number becomes 0 without a warning.
        if (!ok)
            id = 0;
        // With no "..", the one piece gives both bounds, so "14=0" gives 0..0. With extra pieces
        // only the first and last count: "1..2..3" gives 1..3.
        const QList<QStringView> bounds = pieces.last().split(RANGE_DELIM, Qt::KeepEmptyParts);
        bool okLow = false;
        bool okHigh = false;
        long long low = bounds.first().toLongLong(&okLow, 10);
        long long high = bounds.last().toLongLong(&okHigh, 10);
        // One warning covers the whole part, and only the bad bound becomes 0. For example,
        // "3=x..5" gives 0..5.
        if (!okLow || !okHigh) {
            DEFINITION_WARN("ApplyWhen", Error, "Failed to convert apply when string:" << part.toString());
            if (!okLow)
                low = 0;
            if (!okHigh)
                high = 0;
        }
        // Bounds given high first are stored low first, so "7=5..2" keeps 2..5.
        if (low > high)
            std::swap(low, high);
        result.addCondition(id, Range<long long>(low, high));
    }
    return result;
}

bool ApplyWhen::passes(const std::function<double(int id, bool* ok)>& rawValue) const
{
    for (const Condition& c : conditions_) {
        bool ok = false;
        const double v = rawValue(c.id, &ok);
        // The test stops at the first failing condition, so later ids are never decoded. A value
        // that is missing or NaN fails the whole list.
        if (!ok || std::isnan(v))
            return false;
        // The value is truncated toward zero before the range test. For example, 3.7 becomes 3 and
        // passes 1..3, and -0.5 becomes 0.
        if (!c.range.contains(nr::truncateSaturating<long long>(v)))
            return false;
    }
    return true;
}

bool ApplyWhen::passes(const DataInterpretation* di, const TMPacket* packet) const
{
    // This is tested before the hub, so an empty list passes even when di is null.
    if (conditions_.empty())
        return true;
    if (!di)
        return false; // no hub: no value decodes
    // Each condition's id is decoded as a raw value from the same packet.
    return passes([&](int id, bool* ok) { return di->getValue(id, packet, Gse::Raw, ok, false, nullptr); });
}

std::string to_string(const ApplyWhen& applyWhen)
{
    std::string out;
    for (const ApplyWhen::Condition& c : applyWhen)
        fmt::format_to(std::back_inserter(out), "{}={}..{};", c.id, c.range.low, c.range.high);
    return out;
}

std::ostream& operator<<(std::ostream& os, const ApplyWhen& applyWhen)
{
    return os << to_string(applyWhen);
}

} // namespace GseLib
