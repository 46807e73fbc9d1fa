// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The packets of the open archive by type: how many, their shortest and
// longest length, their earliest and latest Unix time. One pass over the
// shared cache without a packet object each (TMFile.packet_types(), which
// `praxa describe` prints: a walk in Python would cost more than the read).
#include <cstddef>
#include <string>
#include <vector>

namespace cvekutil {

class TMFile;

struct TypeSummary
{
    int type = 0;
    std::string name; // the packet-type table's name of it
    size_t count = 0;
    size_t shortest = 0;
    size_t longest = 0;
    double first = 0; // Unix times; NaN when no packet of the type has one
    double last = 0;
};

// By type id; refused as file's other reads are once a later start-up replaced its archive.
std::vector<TypeSummary> typeSummary(const TMFile& file);

} // namespace cvekutil
