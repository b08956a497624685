/*
 * Provides the far end of a serial line for the tests through a POSIX pseudo-terminal. The
 * constructor opens and unlocks the master side and records the slave's path, which Register
 * writes into panelsim.ini. The master is nonblocking, so Drain returns whatever is waiting, while
 * Send and Receive keep retrying it under pump_until so the event loop runs in between. Hangup
 * closes the master, and the destructor calls it.
 */
#include "ptypeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include "testenv.h"

TPtyPeer::TPtyPeer()
{
    // O_NONBLOCK makes read and write return at once instead of blocking the test. O_NOCTTY keeps
    // the terminal from becoming the process's controlling terminal.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[256];
    // A failure at any step throws, so no peer exists without a slave path.
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 ||
        ptsname_r(FMaster, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal");
    FSlave = name;
}

TPtyPeer::~TPtyPeer()
{
    Hangup();
}

void TPtyPeer::Register(int port) const
{
    RegisterPort(port, FSlave);
}

void RegisterPort(int port, const std::string &value)
{
    testenv::write_file("panelsim.ini", "[Ports]\nCOM" + std::to_string(port) + "=" + value + "\n");
}

bool TPtyPeer::Send(const std::string &bytes)
{
    size_t done = 0;
    return testenv::pump_until(
        [&] {
            while (done < bytes.size()) {
                // A partial write advances `done`. A full line makes write fail, ending this pass.
                // Because `done` lives outside the lambda, the next retry resumes where this one
                // stopped.
                const ssize_t n = ::write(FMaster, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            return done == bytes.size();
        },
        std::chrono::seconds(30));
}

std::string TPtyPeer::Drain()
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        // Both 0 and an error with nothing waiting end the read.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string TPtyPeer::Receive(size_t n)
{
    std::string out;
    testenv::pump_until(
        [&] {
            // This may return more than n bytes, or fewer after the 30-second timeout.
            out += Drain();
            return out.size() >= n;
        },
        std::chrono::seconds(30));
    return out;
}

void TPtyPeer::Hangup()
{
    if (FMaster >= 0) ::close(FMaster);
    // Setting -1 makes a second Hangup, or the destructor after one, close nothing.
    FMaster = -1;
}
