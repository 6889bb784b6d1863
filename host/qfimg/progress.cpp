// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "rounding.h"

namespace qfimg {

namespace {

// Asked again at each redraw, so a resized window counts from the next one; 80 columns where the
// call fails or reports none.
unsigned terminalWidth() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Whole seconds are made before the split, so minutes and hours follow from one number: 65 gives
// 1:05, 3725 gives 1:02:05. Negative input becomes 0 before the unsigned cast.
std::string clockText(double seconds) {
    const auto s = static_cast<unsigned long>(qf::format::roundedToNearest(std::max(0.0, seconds)));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lu:%02lu", s / 60, s % 60);
    return buf;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace

// A line as wide as the terminal wraps on some terminals; on a narrow
// terminal the fields on the right are left out first.
std::string progressLine(std::size_t done, std::size_t total, double elapsed, unsigned width) {
    // The division truncates, so 199 of 200 shows 99% and 100% waits for the last file. An empty
    // batch counts as complete, which also avoids dividing by zero.
    const unsigned pct = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    char count[64], percent[16], speed[32];
    std::snprintf(count, sizeof count, "%zu/%zu", done, total);
    std::snprintf(percent, sizeof percent, "%3u%%", pct);
    std::snprintf(speed, sizeof speed, rate >= 100 ? "%.0f files/s" : "%.1f files/s", rate);
    // Time left assumes the mean rate so far: 30 of 120 files in 10 s is 3 a second, so the other
    // 90 give "ETA 0:30". The unsigned subtraction needs done <= total.
    const std::string eta =
        "ETA " +
        (done == 0 || rate <= 0 ? std::string("--:--") : clockText(static_cast<double>(total - done) / rate));
    // A width of 0 must not wrap round in the unsigned subtraction; with no room, no field fits
    // and the line is empty.
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string line;
    for (const std::string& field : {std::string(count), std::string(percent), std::string(speed), eta}) {
        const std::size_t need = line.size() + (line.empty() ? 0 : 1) + field.size();
        if (need > room) break;
        line += (line.empty() ? "" : " ") + field;
    }
    // The 3 are the brackets and the space after them. At width 80, a 32-character text leaves 79
    // - 32 - 3 = 44, capped to 40; 30 of 120 then fills 10.
    if (line.size() + 3 + 10 <= room) {  // a bar only when it can be ten wide
        const std::size_t bar = std::min<std::size_t>(room - line.size() - 3, 40);
        const std::size_t filled = total == 0 ? bar : done * bar / total;
        line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + line;
    }
    return line;
}

Reporter::Reporter(bool batch, bool quiet, std::size_t total)
    : batch_(batch),
      quiet_(quiet),
      progress_(batch && !quiet && isatty(STDERR_FILENO) != 0),
      total_(total),
      // Only a batch tells its time; a single conversion reads no clock.
      start_(batch ? Clock::now() : Clock::time_point{}) {
    if (progress_) draw(true);  // 0 of N, until the first file is done
}

void Reporter::report(const Outcome& o) {
    std::lock_guard lock(mutex_);
    // A failure is printed even when quiet; the progress line is erased only if something will be
    // printed over it.
    const bool says = (!quiet_ && !o.warnings.empty()) || o.status == Outcome::Failed;
    if (progress_ && says && drawn_) std::fputs("\r\033[K", stderr), drawn_ = false;
    if (!quiet_)
        for (const std::string& w : o.warnings) std::fprintf(stderr, "qfimg: warning: %s\n", w.c_str());
    if (o.status == Outcome::Failed) std::fprintf(stderr, "qfimg: %s\n", o.error.c_str());
    // Counts every outcome, stopped ones too, so that total_ - done_ in close() is the files never
    // reported.
    ++done_;
    if (o.status == Outcome::Converted) ++converted_;
    if (o.status == Outcome::Skipped) ++skipped_;
    if (o.status == Outcome::Failed) ++failed_;
    if (o.status == Outcome::Stopped) ++stopped_;
    // Overlaps the status counts: a converted file with warnings is in both.
    if (!o.warnings.empty()) ++warned_;
    // The last file forces a redraw, which the time limit in draw() could otherwise swallow.
    if (progress_) draw(done_ == total_);
}

void Reporter::note(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (quiet_) return;
    if (progress_ && drawn_) std::fputs("\r\033[K", stderr), drawn_ = false;
    std::fprintf(stderr, "qfimg: note: %s\n", line.c_str());
}

void Reporter::close(int signal) {
    std::lock_guard lock(mutex_);
    if (progress_ && drawn_) std::fputs("\r\033[K", stderr);
    if (batch_ && !quiet_) {
        const double s = std::chrono::duration<double>(Clock::now() - start_).count();
        const std::string stop = signal == 0 ? "" : "stopped by " + signalName(signal) + ": ";
        std::fprintf(stderr, "qfimg: %s%zu converted, %zu skipped, %zu failed, %zu with warnings",
                     stop.c_str(), converted_, skipped_, failed_, warned_);
        if (signal != 0) std::fprintf(stderr, ", %zu cut short, %zu not started", stopped_, total_ - done_);
        std::fprintf(stderr, " in %.2f s%s\n", s, signal == 0 ? "" : "; the same command with -n goes on");
    }
    std::fflush(stderr);
}

// Takes no lock itself: report() calls it with mutex_ held, and locking again would deadlock.
void Reporter::draw(bool last) {
    const Clock::time_point now = Clock::now();
    // Lines said in between clear it; it comes back at the next redraw.
    if (!last && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Overwrites in place and erases only what a longer earlier line left behind the new text.
    std::fprintf(stderr, "\r%s\033[K", progressLine(done_, total_, elapsed, terminalWidth()).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace qfimg
