// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace testenv {

// This test process's settings folder ($PANELSIM_HOME), made by test_main.
std::filesystem::path panelsim_home();

// Writes a file (bytes as given) and returns its path; a relative name lands
// in panelsim_home().
std::filesystem::path write_file(const std::filesystem::path &name, const std::string &bytes);
std::string read_file(const std::filesystem::path &path);

// A forked child that runs fn() and _exits with its result.  The child sees
// the same store (the library re-attaches after fork).  Only store calls and
// plain C++ belong in fn: no Qt objects of the parent may be touched.
class Child {
public:
    explicit Child(const std::function<int()> &fn);
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child(); // kills and reaps a child still running
    pid_t pid() const { return pid_; }
    // Exit status, or -1 when it did not end in time (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void kill(int sig);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs the Qt event loop (and so the store bridge) until pred() holds or the
// timeout passes; returns pred().
bool pump_until(const std::function<bool()> &pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testenv
