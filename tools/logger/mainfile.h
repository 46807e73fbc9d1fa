// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The logging server's main file and its life: the daily file of the event
// dates until a client's CHANGE_MAIN_FILE fixes one file (where MainFileRules
// allow), and a fixed file that can no longer be written gives way to the daily
// files again, which take the lines it lost. A file that cannot take lines (a full
// disk) keeps whole lines and cut lines ended, never glued to the next. It is tried
// again a few times a second, not for every line, and the first write it takes
// again begins with a line that counts the lines it lost and since when. Other
// writers may append to the same file (a second server, a shell's >>), so the file
// is never truncated: a line a write cut is ended with a line feed by the next
// write and counted as lost. The device is the server's; this opens, writes and closes it
// and tells the server what to say: what changed, and errors, which the server says once until the main file is written
// again.
#include "tools/logger/mainfilerules.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <span>

class QFile;

class MainFile : public QObject
{
    Q_OBJECT
public:
    // Makes the log folder, logDir (ending with a slash), unless it exists.
    MainFile(QFile* device, QString logDir, QObject* parent = nullptr);

    MainFileRules& rules() { return rules_; }
    const MainFileRules& rules() const { return rules_; }
    // The name of the file in use (a file opened on a descriptor has no name of its own).
    const QString& path() const { return path_; }
    // The event date of the daily file in use, invalid when none is.
    const QDate& date() const { return date_; }
    bool isFixed() const { return fixed_; }
    // Whether a line of this date leaves the daily file in use.
    bool leavesDailyFile(const QDate& date) const { return !fixed_ && (!date_.isValid() || date_ != date); }

    void openDaily(const QDate& date);
    // CHANGE_MAIN_FILE: fixes the file a client named, unless the rules refuse it
    // (returns why; the file in use goes on).
    QString change(const QString& filePath);
    // A file that failed is tried again this long after, at the earliest.
    static constexpr int RETRY_MS = 250;
    // Makes the log-file line (ended by a line feed) of a text of the server's own.
    using LineMaker = std::function<QByteArray(const QString& text)>;
    void setLineMaker(LineMaker maker) { lineMaker_ = std::move(maker); }
    // Says the lines lost, the server's own (own of them) apart from its clients',
    // so that a client can match the count against the lines it sent.
    static QString lostText(qint64 lines, qint64 own, const QDateTime& since);

    QFile* device() const { return device_; }
    // Appends whole lines, the last one of this date; whether the file took them.
    // Lines it cannot take are counted for the line said once it takes lines again.
    // ownEnds: where each of the server's own lines ends in lines (after its line feed).
    bool append(const QByteArray& lines, const QDate& date, std::span<const qsizetype> ownEnds = {});
    // Lines lost to the main file and not said yet, the server's own among them, and since when.
    qint64 lostLines() const { return lostLines_; }
    qint64 lostOwnLines() const { return lostOwn_; }
    const QDateTime& lostSince() const { return lostSince_; }
    // At exit: writes the line that counts the lines lost, at once even while the
    // file is failing; whether the file took it (true when none were lost).
    bool sayLost();

    // Tests: runs once a write was cut short, before the write that ends its cut
    // line, where another writer may append.
    static void setCutLineHook(std::function<void()> hook);

signals:
    void changed(QString path);
    void note(QString text);
    void error(QString text);

private:
    bool attach(int fd, const QString& path);
    // Writes all of data to the device; the bytes written, and errno when not all.
    struct Wrote
    {
        qsizetype bytes = 0;
        int error = 0;
    };
    Wrote writeAll(const QByteArray& data);
    void lose(qint64 lines, qint64 own);
    static qint64 nowMs();

    QFile* device_;
    MainFileRules rules_;
    QString path_;
    QDate date_;
    bool fixed_ = false;
    LineMaker lineMaker_;
    qint64 lostLines_ = 0;
    qint64 lostOwn_ = 0;
    QDateTime lostSince_;
    // While the file fails: no write before this time (monotonic ms).
    bool failing_ = false;
    qint64 retryAt_ = 0;
    // A write cut a line: the next write ends it first.
    bool endCutLine_ = false;
};
