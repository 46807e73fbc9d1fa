// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/datewindow.h"

bool DateWindow::contains(const QDate& today, const QDate& date) const
{
    // An invalid date is never inside, so place() sends it to the open file.
    if (!date.isValid())
        return false;
    // daysTo is negative for past dates: with one day on either side, a line dated two days back
    // gives -2 and is outside.
    const qint64 days = today.daysTo(date);
    return days >= -days_ && days <= days_;
}

DateWindow::Placement DateWindow::place(const QDate& today, const QDate& date, const QDate& openFile) const
{
    if (contains(today, date))
        return {date, false};
    // Outside, the line joins the daily file already open, so its date never opens a new file.
    return {openFile.isValid() ? openFile : today, true};
}

QString DateWindow::outsideText(const QDate& today, const QDate& date) const
{
    return QStringLiteral("lines dated %1, outside %2 to %3, go to the current main file")
        .arg(date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("invalid"),
             today.addDays(-days_).toString(Qt::ISODate), today.addDays(days_).toString(Qt::ISODate));
}

QString DateWindow::outsideNotSaidText(qint64 count, const QString& peer)
{
    return QStringLiteral("%1 more connections from %2 sent lines dated outside the window; they went to the "
                          "current main file")
        .arg(count)
        .arg(peer);
}

QDate DailyClock::today(qint64 nowMs)
{
    // Read at 5000 ms, a call at 5999 keeps the cached date and one at 6000 reads it again.
    if (!today_.isValid() || nowMs - readAtMs_ >= 1000) {
        today_ = QDate::currentDate();
        readAtMs_ = nowMs;
    }
    return today_;
}
