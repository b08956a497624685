/*
 * Starts the built sigpost program as a child process, either left running as a SigpostProcess or
 * run to its end by RunSigpost, and creates the family set the tool tests share.
 */
#include "toolrun.h"

#include <sigpost/sigpost.h>

std::string BuiltProgram(const std::string &relative)
{
    // The build directory comes from PANELSIM_TEST_BINARY_DIR, fixed when the tests are compiled,
    // so paths are absolute and do not depend on the working directory.
    return std::string(PANELSIM_TEST_BINARY_DIR) + "/" + relative;
}

namespace {

std::vector<std::string> SigpostCommand(const std::vector<std::string> &args)
{
    // The program path is argv[0], and the caller's arguments follow in their order.
    std::vector<std::string> argv{BuiltProgram("tools/sigpost")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

SigpostProcess::SigpostProcess(const std::vector<std::string> &args) : ChildProcess(SigpostCommand(args)) {}

ToolResult RunSigpost(const std::vector<std::string> &args)
{
    return SigpostProcess(args).Finish();
}

// Sizes match the ranges the tests check: dig 10 gives 0..9 and lcd 8 gives 0..7.
void MakeToolFamilies(bool serial)
{
    DIGMSGCREATE(10);
    POSMSGCREATE(4);
    ANAMSGCREATE(4);
    ULTRAMSGCREATE(4);
    LCDMSGCREATE(8);
    KBDMSGCREATE();
    if (serial)
        COMMSGCREATE();
}
