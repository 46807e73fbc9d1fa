// SPDX-License-Identifier: BSD-3-Clause
#include "python/damagelines.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cvekutil {

namespace {

size_t processLimit = DamageLines::DEFAULT_LIMIT;

// What Python holds up to: one write to the stream per this many bytes shown.
constexpr size_t PENDING_BLOCK = 1 << 16;

} // namespace

size_t DamageLines::limit()
{
    return processLimit;
}

void DamageLines::setLimit(size_t limit)
{
    processLimit = limit;
}

DamageLines::DamageLines(FILE* out, size_t limit, std::string archive)
    : out_(out), limit_(limit), archive_(std::move(archive))
{
    // A stream whose writes come here, so that nothing is held in a file that
    // grows with the damage (a temporary folder may be memory).
    cookie_io_functions_t io{};
    io.write = &DamageLines::write;
    stream_ = fopencookie(this, "w", io);
}

DamageLines::~DamageLines()
{
    finish();
}

ssize_t DamageLines::write(void* self, const char* data, size_t size)
{
    auto* lines = static_cast<DamageLines*>(self);
    std::string_view rest(data, size);
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        lines->keepPartial(rest.substr(0, end));
        lines->take(lines->partial_);
        lines->partial_.clear();
    }
    lines->keepPartial(rest);
    return ssize_t(size);
}

void DamageLines::keepPartial(std::string_view bytes)
{
    partial_.append(bytes.substr(0, MAX_LINE - std::min(MAX_LINE, partial_.size())));
}

DamageLines::Kind& DamageLines::kindOf(std::string_view line)
{
    const size_t digit = line.find_first_of("0123456789");
    const std::string_view prefix = line.substr(0, std::min({digit, line.size(), size_t(64)}));
    for (Kind& k : kinds_)
        if (k.prefix == prefix)
            return k;
    if (kinds_.size() >= MAX_KINDS)
        return others_;
    kinds_.push_back(Kind{std::string(prefix), std::string(line.substr(0, MAX_LINE)), 0, 0});
    return kinds_.back();
}

void DamageLines::take(std::string_view line)
{
    line = line.substr(0, MAX_LINE);
    last_.assign(line);
    Kind& kind = kindOf(line);
    if (limit_ != 0 && kind.shown >= limit_) {
        ++kind.held;
        return;
    }
    ++kind.shown;
    // The archive named on a line of its own before its first line, for reads
    // of many processes on one stream; the library's lines stay as they are.
    if (!archive_.empty()) {
        pending_ += "cvekutil: reading " + archive_ + '\n';
        archive_.clear();
    }
    pending_.append(line);
    pending_ += '\n';
    if (pending_.size() >= PENDING_BLOCK) {
        std::fwrite(pending_.data(), 1, pending_.size(), out_);
        pending_.clear();
    }
}

void DamageLines::close()
{
    if (!stream_)
        return;
    std::fclose(stream_); // its buffer comes through write() first
    stream_ = nullptr;
    if (!partial_.empty()) {
        const std::string line = std::move(partial_);
        partial_.clear();
        take(line);
    }
}

void DamageLines::say(const std::string& line)
{
    pending_ += line;
    pending_ += '\n';
}

void DamageLines::finish()
{
    if (finished_)
        return;
    finished_ = true;
    close();
    auto count = [this](const Kind& k, const char* like) {
        if (k.held == 0)
            return;
        pending_ += "cvekutil: " + std::to_string(k.held) + " more lines " + like +
                    " not shown; TMFile.damage() holds every damaged stretch, "
                    "cvekutil.set_damage_line_limit(None) shows every line\n";
    };
    for (const Kind& k : kinds_)
        count(k, ("like \"" + k.example + "\"").c_str());
    count(others_, "of other kinds");
    if (!pending_.empty())
        std::fwrite(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
    std::fflush(out_);
}

} // namespace cvekutil
