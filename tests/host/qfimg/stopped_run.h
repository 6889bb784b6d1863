// SPDX-License-Identifier: MIT
// qfimg run so that a test can act at a chosen point of its work: started
// with QFIMG_TEST_STOP=POINT, it stops itself there (SIGSTOP) and waits;
// the test changes files, sends a signal, lets it go on and takes its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace tooltest {

class StoppedRun {
public:
    // `env` holds NAME=VALUE settings added to the test's environment;
    // `program` the command that runs qfimg, when not the test build (the
    // one with the hooks) itself (e.g. setpriv ... a copy of it).
    StoppedRun(const std::vector<std::string>& args, const std::string& stopAt,
               const std::vector<std::string>& env = {}, const std::vector<std::string>& program = {});
    ~StoppedRun();
    StoppedRun(const StoppedRun&) = delete;
    StoppedRun& operator=(const StoppedRun&) = delete;

    // true when it stopped at the point; false when it ended first.
    bool stopped() const { return stopped_; }
    void signal(int sig) const;
    // Lets it go on (when stopped) and waits for its end; stderr in `err`.
    RunResult finish();

private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    bool stopped_ = false;
    int status_ = 0;
};

}  // namespace tooltest
