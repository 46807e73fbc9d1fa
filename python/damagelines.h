// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The lines a start-up's read of its archive writes ("Skipped N bytes [a - b]",
// "Invalid header - type: T length: L", ...), passed on to the standard error
// stream as they come, each kind at most `limit` times a read. A line's kind is
// its text before its first digit. When the read ends, one line per kind says
// how many of its lines were not shown and that TMFile.damage() holds every
// damaged stretch. Memory stays bounded whatever the damage: a partial line,
// the last line, and a count and a first line per kind (at most MAX_KINDS).
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cvekutil {

class DamageLines
{
public:
    // Lines of one kind shown per read, unless the setting says otherwise.
    static constexpr size_t DEFAULT_LIMIT = 100;
    // Kinds counted apart; lines of further kinds share one count.
    static constexpr size_t MAX_KINDS = 64;
    // A line longer than this is passed on cut here (the cache's lines are short).
    static constexpr size_t MAX_LINE = 4096;

    // The process's setting: lines of a kind shown per read, 0 for every line.
    static size_t limit();
    static void setLimit(size_t limit);

    // Writes to `out`, with `limit` lines of a kind (0: all). The first line
    // shown ends with " (in ARCHIVE)", so that the reads of several processes
    // on one standard error can be told apart.
    DamageLines(FILE* out, size_t limit, std::string archive = {});
    ~DamageLines();
    DamageLines(const DamageLines&) = delete;
    DamageLines& operator=(const DamageLines&) = delete;

    // The stream to hand to the cache; null when the system could not make one.
    FILE* stream() const { return stream_; }
    // Closes the stream and takes what it held, a last line without its end too.
    void close();
    // A line of the caller's own, after those taken so far; never held back.
    void say(const std::string& line);
    // Closes, then writes the count of each kind's lines not shown and flushes.
    // Called once; the destructor calls it when nobody did.
    void finish();
    // The last whole line read (without its line end), kept whether shown or not.
    const std::string& lastLine() const { return last_; }

private:
    struct Kind
    {
        std::string prefix;
        std::string example; // its first line
        size_t shown = 0;
        size_t held = 0;
    };

    static ssize_t write(void* self, const char* data, size_t size);
    // Appends to the line not yet ended, up to MAX_LINE.
    void keepPartial(std::string_view bytes);
    void take(std::string_view line);
    Kind& kindOf(std::string_view line);

    FILE* out_;
    size_t limit_;
    FILE* stream_ = nullptr;
    bool finished_ = false;
    std::string archive_; // cleared once named
    std::string partial_;
    std::string last_;
    std::string pending_; // shown lines not yet written, one write per block
    std::vector<Kind> kinds_;
    Kind others_{"", "", 0, 0};
};

} // namespace cvekutil
