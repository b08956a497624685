/*
 * Helpers for the install tests: Sh runs a script under /bin/sh with "set -e", ScratchDir empties
 * and recreates a folder under the test settings home, BuildDir and SourceDir return compiled-in
 * paths, and ProjectVersion reads the version from the build's CMakeCache.txt.
 */
#include "installenv.h"

#include "testenv.h"

Ran Sh(const std::string &script, const EnvChanges &env, std::chrono::milliseconds timeout)
{
    return RunProgram({"/bin/sh", "-c", "set -e\n" + script}, env, timeout);
}

std::filesystem::path ScratchDir(const std::string &name)
{
    const auto dir = testenv::panelsim_home() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path BuildDir()
{
    return PANELSIM_TEST_BINARY_DIR;
}

std::filesystem::path SourceDir()
{
    return PANELSIM_TEST_SOURCE_DIR;
}

std::string ProjectVersion()
{
    const std::string cache = testenv::read_file(BuildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_PROJECT_VERSION:STATIC=";
    const auto at = cache.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return cache.substr(from, cache.find('\n', from) - from);
}
