// SPDX-License-Identifier: MIT
// A mutex for the platform stand-ins, straight on POSIX threads: the
// stand-ins are C libraries to the process that loads them and need nothing
// of the C++ runtime (no exceptions, no guarded statics), so std::mutex,
// whose failures throw, is not used. Constant-initialised, so a global one
// needs no constructor at load.
#pragma once

#include <pthread.h>

namespace qf {

class NativeMutex {
public:
    constexpr NativeMutex() = default;
    NativeMutex(const NativeMutex&) = delete;
    NativeMutex& operator=(const NativeMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class NativeLock {
public:
    explicit NativeLock(NativeMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~NativeLock() { mutex_.unlock(); }
    NativeLock(const NativeLock&) = delete;
    NativeLock& operator=(const NativeLock&) = delete;

private:
    NativeMutex& mutex_;
};

}  // namespace qf
