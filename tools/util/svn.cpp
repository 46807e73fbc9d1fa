// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/svn.h"

#include <QRegularExpression>

int SVN::parseSvnRevision(const QString& text)
{
    // The greedy ".*" makes the last colon followed by digits win. "$Id: a 12:34 $" gives 34, and
    // "$Revision: 1234 $" gives 1234.
    static const QRegularExpression pattern(QStringLiteral("\\$.*:\\s*(\\d+).*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const int revision = m.capturedView(1).toInt(&ok);
    return ok ? revision : 0;
}

QString SVN::parseSvnRevisionAsString(const QString& text)
{
    // \w+ also takes letters, so "$Revision: abc $" gives "abc". "$Revision$" has no colon and
    // gives a null string.
    static const QRegularExpression pattern(QStringLiteral("\\$.*Revision:\\s*(\\w+).*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return QString();
    return m.captured(1);
}

QString SVN::makeRevisionString(const QString& revision)
{
    // "42" gives "$Revision: 42 $".
    return QStringLiteral("$Revision: %1 $").arg(revision);
}
