// SPDX-License-Identifier: BSD-3-Clause
// The shared packet cache's installation (one process-wide, replaced and
// deleted here, with a generation the cursors compare) and the cursors over
// it: reading forwards, and the searches for the next or previous packet of
// a set of types, which follow the cache when it drops or reads anew its
// packets.
#include "gselib/packets/telemetryfile.h"

#include "gselib/packets/telemetrycache.h"

#include <QDir>
#include <algorithm>
#include <memory>
#include <utility>

namespace GseLib {

// Owned by the class: setSharedCache deletes the old cache when it installs another, and every
// static operation and every cursor acts on an empty cache while this is null.
TelemetryCache* TelemetryFile::cache_ = nullptr;
uint64_t TelemetryFile::cacheGeneration_ = 0;

void TelemetryFile::setSharedCache(TelemetryCache* cache)
{
    // Reinstalling the same cache returns here, because going on would delete the cache it is
    // about to install.
    if (cache == cache_)
        return;
    delete cache_;
    cache_ = cache;
    // Advances even when null is installed, so observers also restart when the cache is taken
    // away.
    ++cacheGeneration_;
    // The connection has no receiver object, so it lasts as long as the cache does.
    if (cache_)
        QObject::connect(cache_, &TelemetryCache::fileStartedAnew, [] { ++cacheGeneration_; });
}

void TelemetryFile::setSharedCacheFile(const std::string& path, const QString& metaFolder)
{
    setSharedCacheFiles({path}, metaFolder);
}

void TelemetryFile::setSharedCacheFiles(const std::vector<std::string>& paths, const QString& metaFolder)
{
    // No file: nothing happens, and the readers keep what they made.
    if (!cache_ || paths.empty())
        return;
    // Advances once per call, however many files are given.
    ++cacheGeneration_;
    bool first = true;
    for (const std::string& path : paths) {
        // A relative path is resolved against the process's working directory.
        const QString absolute = QFileInfo(QString::fromUtf8(path.c_str())).absoluteFilePath();
        // Only the first file clears the old packets. For example, if the first file gives 100
        // packets, the second file's first packet is index 100.
        cache_->changeFile(absolute.toUtf8().toStdString(), first, metaFolder);
        first = false;
    }
}

void TelemetryFile::updateSharedCache()
{
    if (cache_)
        cache_->grow();
}

int TelemetryFile::packetCount()
{
    // Clamped to INT32_MAX because cursor indexes are int.
    return cache_ ? int(std::min<size_t>(cache_->count(), size_t(INT32_MAX))) : 0;
}

TMPacketPtr TelemetryFile::packetAt(int i)
{
    // A negative index gives a null packet instead of wrapping to a huge unsigned index.
    return cache_ && i >= 0 ? cache_->get(unsigned(i)) : TMPacketPtr();
}

TelemetryFile::TelemetryFile()
{
    if (cache_) {
        connect(cache_, &TelemetryCache::packetsRemoved, this, &TelemetryFile::handleCachePacketsRemoved);
        connect(cache_, &TelemetryCache::fileStartedAnew, this, &TelemetryFile::handleCacheFileStartedAnew);
        // Withdrawn packets are read again: the cursor goes back as for a file started anew.
        connect(cache_, &TelemetryCache::packetsWithdrawn, this, &TelemetryFile::handleCachePacketsWithdrawn);
    }
}

TelemetryFile::~TelemetryFile() = default;

void TelemetryFile::reset()
{
    current = 0;
    lastMatch = -1;
    searchMark = -1;
    beforeFirst = true;
}

TMPacketPtr TelemetryFile::getNext()
{
    const int n = packetCount();
    if (n == 0)
        return TMPacketPtr();
    // The first call after reset or a restart gives the packet at current without moving. For
    // example, after reset, the calls give packets 0, 1 and 2.
    if (beforeFirst) {
        beforeFirst = false;
        return packetAt(current);
    }
    // On the last packet, current stays and null is returned, so a call after the cache grows
    // gives the first new packet.
    if (current + 1 < n) {
        ++current;
        // Moving clears searchMark, so the next forward search starts from current again.
        searchMark = -1;
        return packetAt(current);
    }
    return TMPacketPtr();
}

int TelemetryFile::seek(int delta)
{
    searchMark = -1;
    const int n = packetCount();
    if (n == 0)
        return 0;
    // Done in long long so that current plus delta cannot overflow int. For example, with current
    // 5, delta -10 and 20 packets, the target is 0 and the return is -5.
    const long long target = std::clamp<long long>(static_cast<long long>(current) + delta, 0, n - 1);
    const int moved = int(target - current);
    current = int(target);
    return moved;
}

template <typename Types>
int TelemetryFile::findNext(int start, const Types& types, bool inclusive)
{
    const int n = packetCount();
    // Codes: -2 means an empty cache, -3 means start is out of range and -1 means no match.
    if (n == 0)
        return -2;
    if (start < 0 || start >= n)
        return -3;
    for (int i = inclusive ? start : start + 1; i < n; ++i)
        if (types.contains(cache_->packetType(size_t(i))))
            return i;
    return -1;
}

template <typename Types>
int TelemetryFile::findPrev(int start, const Types& types, bool inclusive)
{
    const int n = packetCount();
    if (n == 0)
        return -2;
    if (start < 0 || start >= n)
        return -3;
    // When not inclusive, start itself is skipped. A start of 0 then checks nothing and gives -1.
    for (int i = inclusive ? start : start - 1; i >= 0; --i)
        if (types.contains(cache_->packetType(size_t(i))))
            return i;
    return -1;
}

int TelemetryFile::findNextMatch(int start, const ByteSet& types, bool inclusive) const
{
    return findNext(start, types, inclusive);
}

int TelemetryFile::findNextMatch(int start, unsigned short type, bool inclusive) const
{
    return findNext(start, OneType{type}, inclusive);
}

int TelemetryFile::findPrevMatch(int start, const ByteSet& types, bool inclusive) const
{
    return findPrev(start, types, inclusive);
}

int TelemetryFile::findPrevMatch(int start, unsigned short type, bool inclusive) const
{
    return findPrev(start, OneType{type}, inclusive);
}

int TelemetryFile::landOn(int found, TMPacketPtr* packet)
{
    current = found;
    lastMatch = found;
    searchMark = -1;
    if (packet)
        *packet = packetAt(found);
    return found;
}

template <typename Types>
int TelemetryFile::forwardSearch(const Types& types, TMPacketPtr* packet)
{
    // searchMark holds the last index already scanned to the end. If current is the last match,
    // that packet is skipped. If getNext has moved past the last match, the packet at current is
    // checked too.
    const int start = std::max(current, searchMark);
    const int found = findNext(start, types, lastMatch != start);
    if (found >= 0)
        return landOn(found, packet);
    // Remembers that the search reached the end, so a search after growth resumes from there.
    if (found == -1) {
        searchMark = packetCount() - 1;
        return -1;
    }
    // On an empty cache the cursor goes back to 0 and the search still reports no match.
    if (found == -2) {
        current = 0;
        searchMark = -1;
        return -1;
    }
    // Reached when the start index lies outside the cache, for example after the cache shrank.
    // current is left alone.
    return -3;
}

int TelemetryFile::seekNextMatch(const ByteSet& types)
{
    return forwardSearch(types, nullptr);
}

int TelemetryFile::seekNextMatch(unsigned short type)
{
    return forwardSearch(OneType{type}, nullptr);
}

TMPacketPtr TelemetryFile::getNextMatch(const ByteSet& types)
{
    TMPacketPtr packet;
    forwardSearch(types, &packet);
    return packet;
}

TMPacketPtr TelemetryFile::getNextMatch(unsigned short type)
{
    TMPacketPtr packet;
    forwardSearch(OneType{type}, &packet);
    return packet;
}

template <typename Types>
int TelemetryFile::backwardSearch(const Types& types, TMPacketPtr* packet)
{
    // A backward search has already reached the start without a match. It keeps returning -1 until
    // getNext, seek, reset, a match or a cache change clears searchMark.
    if (searchMark == 0)
        return -1;
    // Exclusive, so the packet at current is never found again.
    const int found = findPrev(current, types, false);
    if (found >= 0)
        return landOn(found, packet);
    // Case -3 leaves searchMark as it was.
    if (found == -1 || found == -2)
        searchMark = 0;
    return -1;
}

int TelemetryFile::seekPrevMatch(const ByteSet& types)
{
    return backwardSearch(types, nullptr);
}

int TelemetryFile::seekPrevMatch(unsigned short type)
{
    return backwardSearch(OneType{type}, nullptr);
}

TMPacketPtr TelemetryFile::getPrevMatch(const ByteSet& types)
{
    TMPacketPtr packet;
    backwardSearch(types, &packet);
    return packet;
}

TMPacketPtr TelemetryFile::getPrevMatch(unsigned short type)
{
    TMPacketPtr packet;
    backwardSearch(OneType{type}, &packet);
    return packet;
}

void TelemetryFile::handleCachePacketsRemoved(int n)
{
    // Indexes shift down by the count removed. For example, with current 3 and 5 packets removed,
    // current becomes 0 and beforeFirst is set, so getNext gives the new packet 0 instead of
    // skipping it.
    current -= n;
    if (current < 0) {
        current = 0;
        beforeFirst = true;
    }
    // For example, with 4 packets removed, lastMatch 10 becomes 6 and lastMatch 2 becomes -1.
    lastMatch = lastMatch - n < 0 ? -1 : lastMatch - n;
    searchMark = searchMark - n < 0 ? -1 : searchMark - n;
}

void TelemetryFile::handleCacheFileStartedAnew(int first)
{
    // For example, with first 10 and current 15, current becomes 9 and getNext gives packet 10
    // next. With first 0, current becomes 0 and beforeFirst is set, so getNext gives packet 0.
    if (current >= first) {
        current = std::max(first - 1, 0);
        beforeFirst = first == 0;
    }
    if (lastMatch >= first)
        lastMatch = -1;
    if (searchMark >= first)
        searchMark = -1;
}

void TelemetryFile::handleCachePacketsWithdrawn(int first)
{
    // current counts only once it has been given, that is, when beforeFirst is false. This check
    // must come before the next call, which moves current and lastMatch below first.
    if ((!beforeFirst && current >= first) || lastMatch >= first)
        passedWithdrawn_ = true;
    handleCacheFileStartedAnew(first);
}

bool TelemetryFile::passedWithdrawn()
{
    // Reading the flag clears it, so each withdrawal is reported once.
    return std::exchange(passedWithdrawn_, false);
}

QFileInfo TelemetryFile::fileInfo() const
{
    return cache_ ? QFileInfo(QString::fromUtf8(cache_->filePath().c_str())) : QFileInfo();
}

QString TelemetryFile::tidString() const
{
    // Gives an empty string when the folder name has 20 or fewer characters.
    return fileInfo().dir().dirName().mid(20, 5);
}

} // namespace GseLib
