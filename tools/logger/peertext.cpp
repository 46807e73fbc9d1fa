// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/peertext.h"

#include <algorithm>

void PeerText::appendEscaped(QByteArray& out, const QByteArray& line)
{
    const char* begin = line.constData();
    const char* end = begin + line.size();
    // The first control byte is found before anything is copied, so a line without one costs a
    // single append.
    const char* p = std::find_if(begin, end, [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
    // Most lines have none: one append (bench_logserver).
    if (p == end) {
        out += line;
        return;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    // The bytes before the first control byte need no escaping and go in one append.
    out.append(begin, p - begin);
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isControlByte(c)) {
            // High nibble then low: ESC (0x1b) becomes the four bytes \x1b.
            const char escaped[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xf]};
            out.append(escaped, 4);
        } else {
            out += static_cast<char>(c);
        }
    }
}

QString PeerText::cutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so no character is split; for "aé", 3
    // bytes, and maxBytes 2, index 2 holds é's second byte, so end falls to 1 and "a" is kept.
    qsizetype end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return QString::fromUtf8(utf8);
}
