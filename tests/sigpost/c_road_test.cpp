// A C11 program that includes only sigpost.h, compiled here with the system's
// C compiler against the library just built, runs the key-press road across
// two processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "sigpost.h"
#include "store_helpers.h"
#include "testenv.h"

TEST(CRoad, KeyPressAnsweredOnTheLcd)
{
    if (std::system("command -v cc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    const std::string src = PANELSIM_TEST_SOURCE_DIR;
    const std::string lib = std::string(PANELSIM_TEST_BINARY_DIR) + "/sigpost";
    const std::string exe = (testenv::panelsim_home() / "keyroad").string();
#ifdef PANELSIM_SANITIZE_FLAGS
    const std::string sanitize = PANELSIM_SANITIZE_FLAGS " ";
#else
    const std::string sanitize;
#endif
    const std::string compile = "cc " + sanitize + "-std=c11 -Wall -Wextra -Werror -pedantic -I" + src + "/sigpost -I" + src +
                                "/shared " + src + "/tests/sigpost/keyroad.c -L" + lib +
                                " -lsigpost -Wl,-rpath," + lib + " -o " + exe;
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    // Its own store, so the families it creates start fresh.
    const std::string run = "SIGPOST_STORE=" + std::string(sigpost_store_name()) + "-c " + exe;
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(sptest::segments_of(std::string(sigpost_store_name()) + "-c").empty());
}
