// SPDX-License-Identifier: MIT
#include "stopped_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

// Starts a child process that stops itself at a named point, and holds it there for the test. The
// constructor spawns it and waits for its first stop or its end, signal() acts in between, and
// finish() resumes it and collects the result. pid_ stays positive only while a child is left to
// wait for.
extern char** environ;

namespace tooltest {

StoppedRun::StoppedRun(const std::vector<std::string>& args, const std::string& stopAt,
                       const std::vector<std::string>& env, const std::vector<std::string>& program) {
    std::vector<std::string> argv = program;
    if (argv.empty()) argv.emplace_back(QF_QFIMG_TEST_BUILD);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    envs.push_back("QFIMG_TEST_STOP=" + stopAt);
    envs.insert(envs.end(), env.begin(), env.end());
    // These pointers lead into the strings of argv and envs, so both vectors must be complete by
    // now: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : envs) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir_.path("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir_.path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawnp(&pid_, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start qfimg");
    // WUNTRACED makes waitpid return on a stop as well as on an end; without it a stopped child
    // would block the test here.
    if (::waitpid(pid_, &status_, WUNTRACED) == pid_ && WIFSTOPPED(status_)) {
        stopped_ = true;
    } else {
        pid_ = -1;  // ended
    }
}

StoppedRun::~StoppedRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

void StoppedRun::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

RunResult StoppedRun::finish() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        // It may stop at the point again (another file, another chunk): go on.
        while (::waitpid(pid_, &status_, WUNTRACED) == pid_ && WIFSTOPPED(status_)) ::kill(pid_, SIGCONT);
        // The child has been reaped and its number may be reused, so the destructor must not kill
        // it.
        pid_ = -1;
    }
    RunResult r;
    if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    const Bytes o = readFile(dir_.path("out")), e = readFile(dir_.path("err"));
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

}  // namespace tooltest
