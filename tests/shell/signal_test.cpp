// Ctrl+C ends the real program the normal way: every window stores its
// settings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sigpost.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace
{

// Starts the real program offscreen with its own settings folder and store;
// its pid, or -1 when it could not be started.
pid_t StartPanelsim(const fs::path &binary, const fs::path &home, const std::string &store)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("PANELSIM_HOME", home.c_str(), 1);
        setenv("SIGPOST_STORE", store.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), "-platform", "offscreen", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the child's end; its exit code, 128 + signal, or -1 on timeout.
int WaitExit(pid_t pid, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TEST(Program, CtrlCClosesTheMainWindowAndStoresTheSettings)
{
    const fs::path binary = fs::path(PANELSIM_TEST_BINARY_DIR) / "panelsim" / "panelsim";
    if (!fs::exists(binary)) GTEST_SKIP() << "panelsim not built";
    const fs::path home = testenv::panelsim_home() / "run";
    fs::create_directories(home);
    const std::string store = std::string(sigpost_store_name()) + "-prog";

    for (int sig : {SIGINT, SIGTERM}) {
        fs::remove(home / "panelsim.ini");
        const pid_t pid = StartPanelsim(binary, home, store);
        ASSERT_GE(pid, 0);
        // The settings file is written while the main window is made, after
        // the signal handling is in place.
        const bool started =
            testenv::pump_until([&] { return fs::exists(home / "panelsim.ini"); }, std::chrono::seconds(60));
        kill(pid, sig);
        const int rc = WaitExit(pid, std::chrono::seconds(60));
        ASSERT_TRUE(started);
        EXPECT_EQ(rc, 0) << "signal " << sig;
        const std::string ini = testenv::read_file(home / "panelsim.ini");
        for (const char *expected : {"[MainForm]", "[KEYForm]", "[LCDForm]", "FONTHEIGHT=15", "ANARACK=1"})
            EXPECT_NE(ini.find(expected), std::string::npos) << expected << " in\n" << ini;
    }
}

// A second signal does not wait for the windows: the program ends at once,
// with the status of the signal taken second.
TEST(Program, ASecondSignalEndsAtOnce)
{
    const fs::path binary = fs::path(PANELSIM_TEST_BINARY_DIR) / "panelsim" / "panelsim";
    if (!fs::exists(binary)) GTEST_SKIP() << "panelsim not built";
    const fs::path home = testenv::panelsim_home() / "run2";
    fs::create_directories(home);
    const std::string store = std::string(sigpost_store_name()) + "-prog2";
    const pid_t pid = StartPanelsim(binary, home, store);
    ASSERT_GE(pid, 0);
    ASSERT_TRUE(
        testenv::pump_until([&] { return fs::exists(home / "panelsim.ini"); }, std::chrono::seconds(60)));
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    // Whichever of the two the program takes second ends it.
    const int rc = WaitExit(pid, std::chrono::seconds(60));
    EXPECT_TRUE(rc == 128 + SIGINT || rc == 128 + SIGTERM) << rc;
}

// Whatever the styles of the LCD and the key matrix (windows of their own
// refuse to close by themselves), Ctrl+C, SIGTERM and SIGHUP end the program
// and every window stores its settings.
TEST(Program, EverySignalEndsTheProgramWhateverTheStyles)
{
    const fs::path binary = fs::path(PANELSIM_TEST_BINARY_DIR) / "panelsim" / "panelsim";
    if (!fs::exists(binary)) GTEST_SKIP() << "panelsim not built";
    const struct {
        const char *what;
        const char *ini;
    } styles[] = {
        {"in the frame", ""},
        {"on top of it", "[LCDForm]\nMDIChild=0\n[KEYForm]\nMDIChild=0\n"},
    };
    const std::string store = std::string(sigpost_store_name()) + "-styles";
    for (const auto &style : styles) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            const fs::path home = testenv::panelsim_home() / "styles";
            fs::remove_all(home);
            fs::create_directories(home);
            testenv::write_file(home / "panelsim.ini", style.ini);
            const pid_t pid = StartPanelsim(binary, home, store);
            ASSERT_GE(pid, 0);
            // The configuration file is chosen, and written, once the signal
            // handling is in place.
            const bool started = testenv::pump_until(
                [&] { return testenv::read_file(home / "panelsim.ini").find("[ConfigFile]") != std::string::npos; },
                std::chrono::seconds(60));
            kill(pid, sig);
            const int rc = WaitExit(pid, std::chrono::seconds(30));
            ASSERT_TRUE(started) << style.what;
            EXPECT_EQ(rc, 0) << style.what << ", signal " << sig;
            const std::string ini = testenv::read_file(home / "panelsim.ini");
            for (const char *expected : {"[MainForm]\nFORM=", "[LCDForm]", "[KEYForm]", "ANARACK=1"})
                EXPECT_NE(ini.find(expected), std::string::npos)
                    << style.what << ", signal " << sig << ": " << expected << " in\n" << ini;
            EXPECT_EQ(ini.find("MDICHILD=0") != std::string::npos, *style.ini != 0) << ini;
        }
    }
}
