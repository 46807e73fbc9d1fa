// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The process's standard error taken aside while open_tmfile checks its
// archive: what the checks write there (why a tm.meta is not valid, what a
// configuration group lacks, which missions there are) is passed on when the
// capture ends, and kept, so that a refusal carries those lines in its
// message to a script whose standard error is far away (a cluster's worker).
// The lines go to a memory file, never a pipe that a long line could fill.
#include <cstddef>
#include <string>

namespace cvekutil {

class StderrCapture
{
public:
    // Bytes kept for the message; all of them are passed on.
    static constexpr size_t KEEP = 16 * 1024;

    // Starts: standard error (descriptor 2, C's and C++'s streams flushed) to
    // a memory file. When none can be made, nothing is taken aside.
    StderrCapture();
    // Ends, when end() was not called.
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts standard error back, writes to it what came meanwhile, and returns
    // the first KEEP bytes of that; empty once ended.
    std::string end();

private:
    int saved_ = -1;
    int file_ = -1;
};

} // namespace cvekutil
