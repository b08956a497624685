// Test main for every test program.
//
// The store is attached when libsigpost loads, before main() runs.  ctest
// starts every test program through support/isolate.sh, which gives it a
// fresh SIGPOST_STORE and PANELSIM_HOME (and checks that the store is gone
// afterwards); a test program started by hand re-executes itself with fresh
// ones instead.  Either way each process has a private store and settings
// folder, and tests run in parallel without touching the user's files.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "testenv.h"

int main(int argc, char **argv)
{
    if (!std::getenv("PANELSIM_TEST_ISOLATED")) {
        const std::string tag = "t" + std::to_string(getpid()) + "-" + std::to_string(std::rand());
        const auto home = std::filesystem::temp_directory_path() / ("panelsim-test-" + tag);
        std::filesystem::create_directories(home);
        setenv("SIGPOST_STORE", ("sigpost-test-" + tag).c_str(), 1);
        setenv("PANELSIM_HOME", home.c_str(), 1);
        setenv("PANELSIM_TEST_ISOLATED", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    // The Qt platform must be chosen before QApplication exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(testenv::panelsim_home(), ec);
    return status;
}
