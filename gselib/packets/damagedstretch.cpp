// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/packets/damagedstretch.h"

#include <charconv>
#include <string_view>

namespace GseLib {

// Appends pieces straight onto `out` without clearing it, so lines for several stretches run
// together unless the caller adds its own line ends.
void DamagedStretch::appendLine(std::string& out, int64_t headerBytes) const
{
    auto text = [&](std::string_view t) { out.append(t); };
    auto number = [&](int64_t v) {
        char digits[24];
        // An int64_t needs at most 20 characters (a sign and 19 digits), so 24 always suffice;
        // `ptr` marks where the digits end.
        out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
    };
    // For first 100 and end 112 this writes "12 bytes [100 - 112]".
    auto span = [&] {
        number(bytes());
        text(" bytes [");
        number(first);
        text(" - ");
        number(end);
        text("]");
    };
    switch (kind) {
    case Kind::Skipped:
        text("Skipped ");
        span();
        return;
    case Kind::ScannedToLimit:
        text("Scanned ");
        span();
        text(" without finding a valid packet header, archive may be corrupt!");
        return;
    case Kind::LeftUnread:
        text("Could not read a whole packet at index ");
        number(first);
        text("...reading no further until the file grows");
        return;
    case Kind::ClaimPastEnd:
        text("Could not read ");
        // A CCSDS claim [100, 120) with headerBytes 6 gives "Could not read 14 bytes".
        number(bytes() - headerBytes);
        text(" bytes from file...skipping ahead 1 byte");
        return;
    case Kind::CheckFailed:
        text("Packet failed its check: ");
        span();
        return;
    // No line is written, so `out` is left unchanged.
    case Kind::Pending:
        return;
    }
}

} // namespace GseLib
