// SPDX-License-Identifier: BSD-3-Clause
#include "python/stderrcapture.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/mman.h>
#include <unistd.h>

namespace cvekutil {

namespace {

// Both C++ streams and C's stderr are flushed, so text buffered before the swap leaves by the old
// descriptor and text after it lands in the capture.
void flushStreams()
{
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stderr);
}

// Writes all of size bytes, unless the descriptor fails.
void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace

StderrCapture::StderrCapture()
{
    flushStreams();
    file_ = ::memfd_create("cvekutil-startup-lines", MFD_CLOEXEC);
    saved_ = file_ < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // On any failure both descriptors are closed and set to -1, leaving descriptor 2 untouched and
    // end() returning empty.
    if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        if (saved_ >= 0)
            ::close(saved_);
        if (file_ >= 0)
            ::close(file_);
        saved_ = file_ = -1;
    }
}

StderrCapture::~StderrCapture()
{
    end();
}

std::string StderrCapture::end()
{
    if (file_ < 0)
        return {};
    flushStreams();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::string kept;
    char block[8192];
    off_t at = 0;
    // pread reads from offset 0, since the file's own offset sits at its end after the writes.
    for (ssize_t n; (n = ::pread(file_, block, sizeof block, at)) > 0; at += n) {
        writeAll(STDERR_FILENO, block, size_t(n));
        // Keeps at most KEEP bytes: with 16380 kept and a block of 8192, only 4 are appended.
        kept.append(block, std::min(size_t(n), KEEP - std::min(KEEP, kept.size())));
    }
    ::close(file_);
    saved_ = file_ = -1;
    return kept;
}

} // namespace cvekutil
