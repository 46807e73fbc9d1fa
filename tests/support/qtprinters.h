// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Readable Qt strings and damage records in GoogleTest failure messages.
// Every test program gets this header (tests/CMakeLists.txt includes it
// first), so a failure never prints a QString as "2-byte object <53-00>".
#include "gselib/packets/damagedstretch.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Bytes as a C string: printable ASCII as itself, the rest escaped.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else if (u >= 0x20 && u < 0x7F) {
            *os << c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            *os << escaped;
        }
    }
    *os << '"';
}

namespace GseLib {

// Found by argument lookup: its kind, its bytes and the packet it stands
// before, as "check_failed [130 - 150] before 5".
inline void PrintTo(const DamagedStretch& stretch, std::ostream* os)
{
    *os << DamagedStretch::kindName(stretch.kind) << " [" << stretch.first << " - " << stretch.end << "] before "
        << stretch.before;
}

} // namespace GseLib
