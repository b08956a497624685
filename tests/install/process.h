// Runs programs and shell lines for the install tests, with a chosen
// environment and a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Ran {
    int status = -1; // exit code; -1 when it did not end in time or was killed
    std::string out;
    std::string err;
};

// Environment changes: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs argv[0] (looked up in PATH) and waits for it.
Ran RunProgram(const std::vector<std::string> &argv, const EnvChanges &env = {},
               std::chrono::seconds timeout = std::chrono::seconds(120));

// Runs a line of sh, with "set -e" in force.
Ran Sh(const std::string &script, const EnvChanges &env = {},
       std::chrono::seconds timeout = std::chrono::seconds(120));

// A fresh folder inside this test program's settings folder.
std::filesystem::path ScratchDir(const std::string &name);

// The build tree and the source tree of the project.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();
// The project's version, as the build tree was configured.
std::string ProjectVersion();
