// Where the install tests find the trees they work on, and small helpers.
#pragma once

#include "child_process.h"

#include <filesystem>
#include <string>

// Runs a line of sh, with "set -e" in force.
Ran Sh(const std::string &script, const EnvChanges &env = {},
       std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A fresh folder inside this test program's settings folder.
std::filesystem::path ScratchDir(const std::string &name);

// The build tree and the source tree of the project.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();
// The project's version, as the build tree was configured.
std::string ProjectVersion();
