// Small tools for tests that run several programs on one store.
#pragma once

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sigpost.h"

namespace sptest
{

// A one-way channel of 32-bit words between a parent and a forked child.
class Pipe
{
  public:
    Pipe() { [[maybe_unused]] int r = pipe(fd_); }
    ~Pipe()
    {
        close(fd_[0]);
        close(fd_[1]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    int read_fd() const { return fd_[0]; }
    int write_fd() const { return fd_[1]; }
    void put(uint32_t v) { [[maybe_unused]] ssize_t r = write(fd_[1], &v, sizeof v); }
    // The next word, or ~0u when none comes within the timeout.  Handles
    // store messages meanwhile, so a program waiting here still answers sends.
    uint32_t get(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            sigpost_dispatch();
            pollfd p[2] = {{fd_[0], POLLIN, 0}, {sigpost_fd(), POLLIN, 0}};
            if (poll(p, 2, 50) > 0 && (p[0].revents & POLLIN)) {
                uint32_t v;
                if (read(fd_[0], &v, sizeof v) == sizeof v) return v;
            }
        }
        return ~0u;
    }

  private:
    int fd_[2];
};

// Memory shared with forked children.
template <class T> class Shared
{
  public:
    Shared()
    {
        void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        v_ = new (p) T{};
    }
    ~Shared() { munmap(v_, sizeof(T)); }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    T *operator->() { return v_; }
    T &operator*() { return *v_; }

  private:
    T *v_;
};

// Dispatches until pred() holds or the timeout passes.
template <class Pred>
bool dispatch_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sigpost_wait(20);
        sigpost_dispatch();
    }
    return true;
}

} // namespace sptest
