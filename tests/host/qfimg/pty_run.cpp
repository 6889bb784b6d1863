// SPDX-License-Identifier: MIT
#include "pty_run.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tooltest {

// Runs a program in a forked child on a new pseudo-terminal and steers it from the parent by
// keystrokes, signals and waitpid. What the child prints gathers in shown_ whenever drain runs.
// status_ keeps the latest wait result, and ended_ tells that the child is already reaped, so the
// destructor neither kills nor waits again.
PtyRun::PtyRun(const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& env, const std::string& program) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    // These pointers lead into the strings of argv, which must stay unchanged until execv.
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    // putenv keeps the pointer it gets, so it needs writable strings that outlive the call.
    std::vector<std::string> settings = env;
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    if (pid_ == 0) {
        for (std::string& s : settings) ::putenv(s.data());
        // If either call fails, _exit ends the child without running the parent's exit handlers.
        if (::chdir(dir.c_str()) == 0) ::execv(a[0], a.data());
        ::_exit(127);
    }
}

PtyRun::~PtyRun() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    ::close(master_);
}

// What the terminal shows so far; with `all` up to qfimg's end (the
// terminal's read fails once no process holds it open).
void PtyRun::drain(bool all) {
    char buf[4096];
    // A timeout of 0 takes what is ready; otherwise each further chunk may take 10 seconds.
    for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, all ? 10000 : 0) > 0;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        shown_.append(buf, static_cast<std::size_t>(n));
    }
}

bool PtyRun::waitForStop() {
    // The terminal is read meanwhile, so that qfimg never waits on a full one.
    for (;;) {
        drain(false);
        // WNOHANG returns 0 while nothing has changed, which leads back to drain.
        const pid_t got = ::waitpid(pid_, &status_, WUNTRACED | WNOHANG);
        if (got == pid_) {
            if (WIFSTOPPED(status_)) return true;
            ended_ = true;
            return false;
        }
        ::usleep(1000);
    }
}

void PtyRun::type(const std::string& keys) const {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type on the pseudo-terminal");
}

void PtyRun::signal(int sig) const { ::kill(pid_, sig); }

bool PtyRun::pending(int sig) const {
    const std::string status = "/proc/" + std::to_string(pid_) + "/status";
    for (int tries = 0; tries < 5000; ++tries, ::usleep(1000)) {
        std::ifstream in(status);
        // The mask is hexadecimal with signal n at bit n - 1: SIGINT, 2, shows as mask 2.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0) return true;
    }
    return false;
}

void PtyRun::goOn() const { ::kill(pid_, SIGCONT); }

RunResult PtyRun::finish() {
    // The wait also returns on a stop, so each stop gets another SIGCONT.
    while (!ended_) {
        ::kill(pid_, SIGCONT);
        drain(false);
        if (::waitpid(pid_, &status_, WUNTRACED) == pid_ && !WIFSTOPPED(status_)) ended_ = true;
    }
    drain(true);
    RunResult r;
    if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    r.out = shown_;
    return r;
}

}  // namespace tooltest
