/*
 * Test helpers: files under the per-process settings folder, a forked child that runs a function
 * and exits with its result, and a loop that runs Qt events until a condition holds or time runs
 * out.
 */
#include "testenv.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testenv {

std::filesystem::path panelsim_home()
{
    const char *home = std::getenv("PANELSIM_HOME");
    return home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
}

std::filesystem::path write_file(const std::filesystem::path &name, const std::string &bytes)
{
    const auto path = name.is_absolute() ? name : panelsim_home() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Child::Child(const std::function<int()> &fn)
{
    pid_ = fork();
    // In the child, fn's result becomes the exit status, and an exception gives 99. _exit skips
    // the atexit handlers and static destructors that the child inherited.
    if (pid_ == 0) {
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
}

Child::~Child()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Child::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            // A death by signal reports 128 plus the signal number; for example, SIGKILL (9) gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // reaped_ stops the destructor and kill() from signalling a pid that has already been
            // reaped.
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Child::kill(int sig)
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

bool pump_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Each round handles events for at most 5 ms and then sleeps 1 ms. On timeout it returns
        // false without checking pred again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace testenv
