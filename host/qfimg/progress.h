// SPDX-License-Identifier: MIT
// What qfimg says about each file, and in a batch the progress line and the
// closing summary, on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qfimg {

// How one file went.
struct Outcome {
    enum Status { Converted, Skipped, Failed, Stopped } status = Failed;  // Stopped: cut short by a signal
    std::vector<std::string> warnings;
    std::string error;
};

// The batch progress line: count, percentage, rate and time left, then a bar
// in whatever room is left, never wider than `width` - 1 columns.
std::string progressLine(std::size_t done, std::size_t total, double elapsed, unsigned width);

// Everything said about one file goes out in one piece, so that parallel
// conversions do not interleave their lines; on a terminal a progress line
// stays below them, redrawn at most ten times a second.
class Reporter {
public:
    Reporter(bool batch, bool quiet, std::size_t total);
    void report(const Outcome& o);
    // A line about the batch itself ("qfimg: note: ..."), left out with -q.
    void note(const std::string& line);
    // The closing summary of a batch; `signal` the one that stopped it, or 0.
    void close(int signal = 0);

private:
    using Clock = std::chrono::steady_clock;
    void draw(bool last);

    std::mutex mutex_;
    bool batch_, quiet_, progress_;
    std::size_t total_, done_ = 0, converted_ = 0, skipped_ = 0, failed_ = 0, stopped_ = 0, warned_ = 0;
    Clock::time_point start_, lastDraw_;
    bool drawn_ = false;
};

}  // namespace qfimg
