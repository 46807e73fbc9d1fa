// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/heldlines.h"

#include "tools/logger/consolewriter.h"
#include "tools/logger/mainfile.h"
#include "tools/logger/peertext.h"
#include "tools/logger/loggerprotocol.h"

#include <QFile>
#include <utility>

void HeldLines::append(const QByteArray& encoded, const QDate& date, bool own)
{
    PeerText::appendEscaped(lines_, encoded);
    // Every line ends with MSG_END, so lines_ holds exactly the bytes each output receives.
    lines_ += LoggerMsg::MSG_END;
    // The offset just past this line's end, which MainFile uses to count the server's own lines it
    // loses.
    if (own)
        ownEnds_.append(lines_.size());
    // Only the last line's date is kept for the whole slice.
    date_ = date;
}

HeldLines::Written HeldLines::writeTo(const QList<QPointer<QIODevice>>& devices, const QIODevice* stdOut,
                                      const QIODevice* stdErr, MainFile* mainFile)
{
    Written out;
    // Swapped out, so a line appended while an output is written (its error line) waits for the
    // next slice.
    out.lines.swap(lines_);
    out.ownEnds.swap(ownEnds_);
    out.date = date_;
    for (const QPointer<QIODevice>& device : devices) {
        // The main file is matched by device before the isOpen check, so MainFile reports or
        // counts the slice even while it is closed.
        if (device && mainFile != nullptr && device.data() == mainFile->device()) {
            // Tried, or counted, even while it cannot be written.
            out.mainFileWritten = mainFile->append(out.lines, out.date, out.ownEnds);
            continue;
        }
        if (!device || !device->isOpen())
            continue;
        // Standard output and error go through ConsoleWriter, which may lose lines instead of
        // waiting.
        ConsoleWriter* console = device == stdOut   ? ConsoleWriter::standardOutput()
                                 : device == stdErr ? ConsoleWriter::standardError()
                                                    : nullptr;
        // A short write or a ConsoleWriter failure records the device and its error; the devices
        // after it still get the lines.
        if (console != nullptr ? !console->write(out.lines) : device->write(out.lines) != out.lines.size())
            out.failed << Failed{device.data(), console != nullptr ? console->errorString() : device->errorString()};
    }
    return out;
}

void HeldLines::writeToStandardError(const QByteArray& encoded)
{
    QByteArray line;
    PeerText::appendEscaped(line, encoded);
    ConsoleWriter::standardError()->write(line + LoggerMsg::MSG_END);
}

void HeldLines::reuse(QByteArray&& lines)
{
    // Lines held meanwhile (an output's error line) stay.
    if (!lines_.isEmpty())
        return;
    // Emptied, and kept as the buffer for the next slice.
    lines.resize(0);
    lines_.swap(lines);
}
