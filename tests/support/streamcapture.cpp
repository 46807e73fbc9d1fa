// SPDX-License-Identifier: BSD-3-Clause
#include "support/streamcapture.h"

#include <QByteArray>

#include <stdexcept>

#include <unistd.h>

namespace TestSupport {

StderrCapture::StderrCapture()
{
    // Flushing first sends output buffered earlier to the real stream instead of into the capture.
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr)
        throw std::runtime_error("cannot create a file for the standard error stream");
    saved_ = dup(STDERR_FILENO);
    // A throwing constructor gets no destructor call, so the saved descriptor is put back and the
    // file closed here.
    if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
        restore();
        std::fclose(file_);
        throw std::runtime_error("cannot redirect the standard error stream");
    }
}

StderrCapture::~StderrCapture()
{
    restore();
    std::fclose(file_);
}

QString StderrCapture::text()
{
    // Restoring flushes pending output into the file and ends the capture, so later writes reach
    // the real stream; a second call rereads the same file.
    restore();
    std::rewind(file_);
    QByteArray all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
        all.append(buf, static_cast<qsizetype>(n));
    return QString::fromUtf8(all);
}

void StderrCapture::restore()
{
    // saved_ is -1 once restored, so repeat calls do nothing.
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
}

} // namespace TestSupport
