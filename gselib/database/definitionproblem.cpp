// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/definitionproblem.h"

#include "tools/logger/log.h"

#include <algorithm>

namespace GseLib {

const char* DefinitionProblem::kindName(Kind kind)
{
    return kind == Kind::Error ? "error" : "note";
}

qint64 DefinitionProblem::lineOfByte(const QByteArray& bytes, qint64 offset)
{
    const qint64 end = std::clamp<qint64>(offset, 0, bytes.size());
    return 1 + std::count(bytes.constBegin(), bytes.constBegin() + end, '\n');
}

void DefinitionProblems::say(const char* component, DefinitionProblem problem)
{
    // The problem is logged first and then moved into the list.
    LOG_WARN(component, problem.text);
    list_.push_back(std::move(problem));
}

bool DefinitionProblems::anyError() const
{
    return std::any_of(list_.begin(), list_.end(),
                       [](const DefinitionProblem& p) { return p.kind == DefinitionProblem::Kind::Error; });
}

bool DefinitionProblems::withdraw(const DefinitionProblem& problem)
{
    // The search runs from the back, so the most recent match of all four fields is the one
    // removed.
    const auto it = std::find_if(list_.rbegin(), list_.rend(), [&problem](const DefinitionProblem& p) {
        return p.line == problem.line && p.kind == problem.kind && p.text == problem.text && p.file == problem.file;
    });
    if (it == list_.rend())
        return false;
    // std::next(it).base() is the forward iterator of the element that `it` refers to.
    list_.erase(std::next(it).base());
    return true;
}

namespace {

// One per thread, so readings on different threads never see each other.
thread_local DefinitionReading* innermost = nullptr;

} // namespace

DefinitionReading::DefinitionReading(DefinitionProblems& into, QString file)
    : into_(into), file_(std::move(file)), outer_(innermost)
{
    // The previous innermost reading is saved in outer_, so readings nest as a stack and must end
    // in reverse order of their start.
    innermost = this;
}

DefinitionReading::~DefinitionReading()
{
    innermost = outer_;
}

DefinitionReading* DefinitionReading::current()
{
    return innermost;
}

void DefinitionReading::keep(DefinitionProblem::Kind kind, const QString& text)
{
    // The problem is filed under the line this reading was last told, or 0 when it was told none.
    into_.keep({file_, line_, kind, text});
}

} // namespace GseLib
