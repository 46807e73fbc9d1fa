// SPDX-License-Identifier: BSD-3-Clause
// How the archive window reads the file: straight from its descriptor (through
// the stream only where the file is no plain file), refilled so that the
// bytes a look still needs stay and the bytes a sharer of the buffer points
// at stay as read, cut at a horizon that makes the file end
// early, keeping the last packet taken with its lead for the cache's read
// mark, and the running sums that rule out TOM checksum candidates cheaply.
#include "gselib/packets/archivewindow.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GseLib {

using ArchiveBytes::be16;

namespace {

// The least a refill reads into a shared buffer's room: below it a new buffer.
constexpr size_t MIN_READ = 64 * 1024;

ArchiveWindow::Buffer newBuffer()
{
    // Page-aligned, so that prefault() stays within it; left untouched until read into.
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* b = static_cast<uint8_t*>(std::aligned_alloc(page, ArchiveWindow::SIZE));
    if (!b)
        throw std::bad_alloc();
    return ArchiveWindow::Buffer(b, [](uint8_t* p) { std::free(p); });
}

// Faults in the pages of the n bytes at out that a read of the plain file
// at fd from pos will fill, with one call (on kernels that can) rather than
// a trap per 4 KiB page as the read fills them: a read buffer is fresh
// memory for every MiB of an archive, since the records point into it. Only
// the pages the file's bytes will fill, so a small file's buffer stays
// small. GSE_NO_POPULATE set leaves them to the read, to measure against
// (bench/bench_read_buffers.py).
void prefault(int fd, long pos, uint8_t* out, size_t n)
{
#ifdef MADV_POPULATE_WRITE
    static const bool wanted = !std::getenv("GSE_NO_POPULATE");
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    struct stat st;
    if (!wanted || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= pos)
        return;
    const uintptr_t a = uintptr_t(out) & ~(page - 1);
    const uintptr_t b = (uintptr_t(out) + std::min(n, size_t(st.st_size - pos)) + page - 1) & ~(page - 1);
    // An older kernel refuses: the read then faults them in.
    madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
    (void)fd, (void)pos, (void)out, (void)n;
#endif
}

} // namespace

void ArchiveWindow::reset(FILE* file, long pos)
{
    if (!buffer_) {
        buffer_ = newBuffer();
        pinned_ = 0;
    }
    first_ = buffer_.get();
    file_ = file;
    start_ = pos;
    length_ = 0;
    atEof_ = false;
    anchor_ = -1;
    horizon_ = -1;
    sumsValid_ = false;
}

void ArchiveWindow::setHorizon(long pos)
{
    horizon_ = pos;
    heldStart_ = start_;
    heldFirst_ = first_;
    heldLength_ = length_;
    heldAtEof_ = atEof_;
    if (end() >= pos) {
        length_ = pos > start_ ? size_t(pos - start_) : 0;
        atEof_ = true;
    }
}

void ArchiveWindow::clearHorizon()
{
    horizon_ = -1;
    if (start_ == heldStart_ && first_ == heldFirst_ && length_ <= heldLength_) {
        length_ = heldLength_;
        atEof_ = heldAtEof_;
    } else {
        atEof_ = false; // a refill under the horizon: the next fill past it reads on
    }
}

size_t ArchiveWindow::readAt(long pos, uint8_t* out, size_t n)
{
    size_t got = 0;
    const int fd = fileno(file_);
    prefault(fd, pos, out, n);
    while (got < n) {
        const ssize_t k = pread(fd, out + got, n - got, off_t(pos) + off_t(got));
        if (k > 0) {
            got += size_t(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else if (k < 0 && got == 0) {
            // Not a plain file (a pipe or the like): through the stream.
            std::clearerr(file_);
            if (std::fseek(file_, pos, SEEK_SET) != 0 && std::ftell(file_) != pos)
                return 0;
            return std::fread(out, 1, n, file_);
        } else {
            break;
        }
    }
    return got;
}

size_t ArchiveWindow::refill(long pos, size_t n)
{
    const long last = end();
    if (pos >= start_ && pos <= last && atEof_)
        return size_t(last - pos);
    // The bytes from pos on are kept, or from the anchor when a look ahead
    // must not lose the candidate it looks past (and both fit).
    long from = pos;
    if (anchor_ >= 0 && anchor_ < pos && size_t(pos - anchor_) + n <= SIZE)
        from = anchor_;
    if (kept_ && *keepFrom_ < *keepTo_) {
        // What is not kept yet of the span (the lead may have been kept
        // alone, before its packet was taken).
        // A lead dropped by an earlier refill, before its packet was taken,
        // is not held: what is held of the span is kept.
        const long a = std::max(*keepFrom_, *keepHeader_ - long(keepLead_));
        const bool leadKept = kept_->at == a && kept_->to == *keepHeader_;
        const long b = leadKept ? *keepHeader_ : std::max(a, start_);
        if (b < from && *keepTo_ <= last && b < *keepTo_) {
            if (!leadKept) {
                kept_->bytes.clear();
                kept_->at = b;
            }
            kept_->bytes.insert(kept_->bytes.end(), at(b), at(*keepTo_));
            kept_->to = *keepTo_;
        }
    }
    const size_t keep = from >= start_ && from <= last ? size_t(last - from) : 0;
    const size_t base = place(keep ? at(from) : nullptr, keep, size_t(pos - from) + n);
    first_ = buffer_.get() + base;
    start_ = from;
    length_ = keep;
    atEof_ = false;
    sumsValid_ = false;
    size_t want = SIZE - (base + keep);
    if (horizon_ >= 0)
        want = std::min(want, size_t(std::max(0L, horizon_ - (from + long(keep)))));
    const size_t got = readAt(from + long(keep), first_ + keep, want);
    length_ += got;
    if (got < want || (horizon_ >= 0 && end() >= horizon_))
        atEof_ = true;
    const long have = end() - pos;
    return have <= 0 ? 0 : std::min(n, size_t(have));
}

size_t ArchiveWindow::place(const uint8_t* kept, size_t keep, size_t span)
{
    uint8_t* b = buffer_.get();
    if (buffer_.use_count() == 1) {
        pinned_ = 0;
        if (keep && kept != b)
            std::memmove(b, kept, keep);
        return 0;
    }
    // Shared: the bytes before pinned_ stay. The kept bytes are read on
    // where they are when that reads past them only and room is left, else
    // carried to pinned_, or into a new buffer.
    const size_t keptAt = keep ? size_t(kept - b) : pinned_;
    if (keptAt + keep >= pinned_ && keptAt + span <= SIZE && SIZE - (keptAt + keep) >= MIN_READ)
        return keptAt;
    if (pinned_ + std::max(span, keep + MIN_READ) <= SIZE) {
        if (keep)
            std::memmove(b + pinned_, kept, keep);
        return pinned_;
    }
    pinned_ = 0;
    Buffer fresh = newBuffer();
    if (keep)
        std::memcpy(fresh.get(), kept, keep);
    buffer_ = std::move(fresh);
    return 0;
}

void ArchiveWindow::buildSums()
{
    const uint8_t* b = first_;
    const size_t n = length_;
    sumsEven_.assign(n / 2 + 1, 0);
    sumsOdd_.assign((n + 1) / 2 + 1, 0);
    uint32_t s = 0;
    for (size_t i = 0; 2 * i + 1 < n; ++i) {
        s += be16(b + 2 * i);
        if (s >= 65535)
            s -= 65535;
        sumsEven_[i + 1] = uint16_t(s);
    }
    s = 0;
    for (size_t i = 0; 2 * i + 2 < n; ++i) {
        s += be16(b + 2 * i + 1);
        if (s >= 65535)
            s -= 65535;
        sumsOdd_[i + 1] = uint16_t(s);
    }
    sumsValid_ = true;
}

// The simple sum modulo 65535, in O(1): the stored simple sum is that
// residue, or (after the final fold left 65535 to 65538) the residue less 1
// to 3 modulo 65536.
bool ArchiveWindow::checksumMayMatch(long pos, size_t covered)
{
    if (!sumsValid_)
        buildSums();
    const uint8_t* b = first_;
    const size_t o = size_t(pos - start_);
    const size_t words = covered / 2;
    uint32_t s;
    if (o % 2 == 0) {
        const size_t k = o / 2;
        s = (uint32_t(sumsEven_[k + words]) + 65535 - sumsEven_[k]) % 65535;
    } else {
        const size_t k = (o - 1) / 2;
        s = (uint32_t(sumsOdd_[k + words]) + 65535 - sumsOdd_[k]) % 65535;
    }
    if (covered % 2)
        s = (s + (uint32_t(b[o + covered - 1]) << 8)) % 65535;
    const uint32_t stored = be16(b + o + covered + 2);
    return stored % 65535 == s || ((stored + 65536 - s) & 0xFFFF) >= 65532;
}

} // namespace GseLib
