// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/seb/sebcmd.h"

#include "koralib/seb/sebcmdinterpreter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace KorGse {

namespace {

// Turns an undefined id into std::out_of_range so the field calls never dereference a null
// interpreter.
const SebCmdInterpreter& interpreterOf(int id)
{
    const QSharedPointer<SebCmdInterpreter> interp = SebCmdInterpreter::interpreter(id);
    if (!interp)
        throw std::out_of_range("SEB command " + std::to_string(id) + " is not defined");
    // The table keeps its interpreters for the life of the process.
    return *interp;
}

} // namespace

SebCmd::SebCmd(int id, std::shared_ptr<std::vector<unsigned char>> bytes, int begin, int end)
    : id(id), data(std::make_shared<std::vector<unsigned char>>())
{
    if (!bytes)
        return;
    const auto n = static_cast<long long>(bytes->size());
    // Example: ten bytes with begin -2 and end 15 copy all ten; an end below begin copies nothing.
    const long long b = std::clamp<long long>(begin, 0, n);
    const long long e = std::clamp<long long>(end, b, n);
    data->assign(bytes->begin() + b, bytes->begin() + e);
}

QString SebCmd::name() const
{
    // Unlike the field calls, an undefined id gives an empty name instead of throwing.
    const QSharedPointer<SebCmdInterpreter> interp = SebCmdInterpreter::interpreter(id);
    return interp ? interp->name : QString();
}

double SebCmd::fieldSci(int i) const
{
    return interpreterOf(id).decodeFieldToSci(i, *data);
}

QString SebCmd::fieldSciStr(int i) const
{
    return interpreterOf(id).decodeFieldToSciStr(i, *data);
}

} // namespace KorGse
