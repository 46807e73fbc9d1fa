// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/timestamp.h"

#include <QDateTime>

long long TimeStamp::timeFromString(const QString& text)
{
    // Text in any other format gives an invalid QDateTime, not an exception.
    return QDateTime::fromString(text, Qt::TextDate).toSecsSinceEpoch();
}
