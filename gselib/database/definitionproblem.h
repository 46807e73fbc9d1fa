// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A mistake or a note of a mission's definitions as data a caller can act on
// without reading standard error: where it stands (file and line, when
// known), whether it is an error (a value would be wrong or missing) or a
// note (something the definitions hold that is not carried), and the line
// said for it, which is written from this record. The telemetry database
// keeps the list of its load; the read of an archive adds its own.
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
};

class DefinitionProblems
{
public:
    // Keeps the problem and says its text as a warning of `component`.
    void say(const char* component, DefinitionProblem problem);
    // Keeps a problem whose line is said elsewhere (a read's own lines).
    void keep(DefinitionProblem problem) { list_.push_back(std::move(problem)); }
    const std::vector<DefinitionProblem>& all() const { return list_; }
    bool anyError() const;
    void clear() { list_.clear(); }

private:
    std::vector<DefinitionProblem> list_;
};

} // namespace GseLib
