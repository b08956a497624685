// What the store's benchmark programs share: child processes, memory shared
// with them, a clock, CPU pinning and a store with every family.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sigpost.h"

namespace storebench
{

inline int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

template <class T> T *shared_block()
{
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return new (p) T{};
}

template <class T> void free_block(T *p)
{
    munmap(p, sizeof(T));
}

// A child process running fn, ended and reaped by the destructor.
class Child
{
  public:
    template <class F> explicit Child(F fn)
    {
        pid_ = fork();
        if (pid_ == 0) _exit(fn());
        if (pid_ < 0) std::abort();
    }
    ~Child()
    {
        if (pid_ > 0) { // only a child still running: never a pid of -1 or 0
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    int wait()
    {
        int st = 0;
        if (pid_ <= 0) return -1;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    pid_t pid_;
};

// Pins the calling process to one CPU (when the machine has more than one),
// so that a wake always crosses to the other core, as it does between
// programs on a busy machine; returns the previous mask.
inline cpu_set_t pin_to(int cpu)
{
    cpu_set_t old, set;
    sched_getaffinity(0, sizeof old, &old);
    if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    return old;
}

// Every family made anew with 250 entries (CREATE leaves a live family
// alone, so each is destroyed first), the queues new and empty.
inline void fresh_families()
{
    const std::pair<void (*)(), void (*)(TObjInx)> families[] = {{DIGMSGDESTROY, DIGMSGCREATE},
                                                                 {POSMSGDESTROY, POSMSGCREATE},
                                                                 {ANAMSGDESTROY, ANAMSGCREATE},
                                                                 {LCDMSGDESTROY, LCDMSGCREATE},
                                                                 {ULTRAMSGDESTROY, ULTRAMSGCREATE}};
    for (const auto &[destroy, create] : families) {
        destroy();
        create(250);
    }
    KBDMSGCREATE();
    COMMSGCREATE();
}

inline int64_t median(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace storebench
