// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A mistake or a note of a mission's definitions as data a caller can act on
// without reading standard error: where it stands (file and line, when
// known), whether it is an error (a value would be wrong or missing) or a
// note (something the definitions hold that is not carried), and the line
// said for it, which is written from this record. The telemetry database
// keeps the list of its load; the read of an archive adds its own.
#include <QByteArray>
#include <QString>

#include <vector>

namespace GseLib {

struct DefinitionProblem
{
    enum class Kind { Error, Note };
    QString file;    // empty when the definitions came as lines, or it stands in none
    qint64 line = 0; // 0 when it stands at no line
    Kind kind = Kind::Error;
    QString text; // the line said, byte for byte
    // "error" or "note".
    static const char* kindName(Kind kind);
    // The line (from 1) that holds byte `offset` of `bytes`: where a JSON
    // parser's error offset stands.
    static qint64 lineOfByte(const QByteArray& bytes, qint64 offset);
};

class DefinitionProblems
{
public:
    // Keeps the problem and says its text as a warning of `component`.
    void say(const char* component, DefinitionProblem problem);
    // Keeps a problem whose line is said elsewhere (a read's own lines).
    void keep(DefinitionProblem problem) { list_.push_back(std::move(problem)); }
    // Takes back the last one kept of that file, line, kind and text (a read
    // withdrawing what it said of a stretch it reads again); false: none.
    bool withdraw(const DefinitionProblem& problem);
    const std::vector<DefinitionProblem>& all() const { return list_; }
    bool anyError() const;
    void clear() { list_.clear(); }

private:
    std::vector<DefinitionProblem> list_;
};

// While a definitions file is read, one reading stands on the reading
// thread's stack: the parsing functions below it know neither the file nor
// the line, so their warnings (DEFINITION_WARN) are kept as problems of its
// file, at the line it was last told, beside their log lines. Outside a
// reading they are log lines alone.
class DefinitionReading
{
public:
    DefinitionReading(DefinitionProblems& into, QString file);
    ~DefinitionReading();
    DefinitionReading(const DefinitionReading&) = delete;
    DefinitionReading& operator=(const DefinitionReading&) = delete;
    // The line being read; 0 where the file's lines are not the ones read.
    void atLine(qint64 line) { line_ = line; }
    // This thread's reading, when one stands, is at the line of `bytes`
    // that holds byte `offset`.
    static void atByte(const QByteArray& bytes, qint64 offset)
    {
        if (DefinitionReading* reading = current())
            reading->atLine(DefinitionProblem::lineOfByte(bytes, offset));
    }
    // This thread's innermost reading; nullptr outside one.
    static DefinitionReading* current();
    void keep(DefinitionProblem::Kind kind, const QString& text);

private:
    DefinitionProblems& into_;
    QString file_;
    qint64 line_ = 0;
    DefinitionReading* outer_;
};

} // namespace GseLib

// A line of a definitions file's parse at `level`: its log line, and its
// problem record in the reading that stands (GseLib::DefinitionReading). Its
// user includes tools/logger/log.h, as for LOG_WARN.
#define DEFINITION_LOG(level, component, kind, streamed)                                                               \
    do {                                                                                                               \
        ::GseLib::DefinitionReading* gseReading_ = ::GseLib::DefinitionReading::current();                             \
        if (gseReading_ || ::Log::enabled(level)) {                                                                    \
            QString gseLogText_;                                                                                       \
            {                                                                                                          \
                QTextStream gseLogStream_(&gseLogText_);                                                               \
                gseLogStream_ << streamed;                                                                             \
            }                                                                                                          \
            if (gseReading_)                                                                                           \
                gseReading_->keep(::GseLib::DefinitionProblem::Kind::kind, gseLogText_);                               \
            if (::Log::enabled(level))                                                                                 \
                ::Log::dispatch(                                                                                       \
                    LoggerEventMsg(QString(component), QStringLiteral(__FILE__), __LINE__, level, gseLogText_));       \
        }                                                                                                              \
    } while (0)
// A warning of a definitions file's parse, kept as DEFINITION_LOG keeps it.
#define DEFINITION_WARN(component, kind, streamed) DEFINITION_LOG(::WARN, component, kind, streamed)
