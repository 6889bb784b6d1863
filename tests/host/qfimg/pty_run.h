// SPDX-License-Identifier: MIT
// qfimg on a terminal of its own (a pseudo-terminal), as a user runs it:
// standard input, output and error are the terminal, which the test reads
// and types into (Ctrl-C is the byte 0x03, which the terminal turns into
// SIGINT for qfimg).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace tooltest {

class PtyRun {
public:
    // Runs `program` (the built qfimg when empty) with `args` in `dir`, with
    // `env` (NAME=VALUE) added to the environment.
    PtyRun(const std::vector<std::string>& args, const std::string& dir,
           const std::vector<std::string>& env = {}, const std::string& program = QF_QFIMG_PATH);
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Waits until qfimg stops itself (a QFIMG_TEST_STOP point): false when
    // it ended first.
    bool waitForStop();
    void type(const std::string& keys) const;
    void signal(int sig) const;
    // Waits (a few seconds at most) until `sig` waits for qfimg, stopped:
    // the terminal sends the signal of a typed key a moment after it.
    bool pending(int sig) const;
    // Lets it go on from a stop.
    void goOn() const;
    // Lets it go on (each time it stops) and waits for its end; what the
    // terminal showed is in `out`, with its \r\n line ends.
    RunResult finish();

private:
    void drain(bool all);

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string shown_;
};

}  // namespace tooltest
