// sigpost: the signal store from the command line.
#include "cli.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void OnSignal(int)
{
    sigpost_cli::StopRequested = true;
}

} // namespace

int main(int argc, char **argv)
{
    // The library attaches its store when it is loaded, so a --store choice
    // takes effect by running the program again with SIGPOST_STORE set.
    std::vector<char *> rest{argv[0]};
    const char *store = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc) {
            store = argv[++i];
        } else if (std::strncmp(argv[i], "--store=", 8) == 0) {
            store = argv[i] + 8;
        } else if (std::strcmp(argv[i], "--store") == 0) {
            std::cerr << "sigpost: --store needs a name\n";
            return sigpost_cli::ExitUsage;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (store) {
        const char *now = std::getenv("SIGPOST_STORE");
        if (!now || std::strcmp(now, store) != 0) {
            setenv("SIGPOST_STORE", store, 1);
            rest.push_back(nullptr);
            execv("/proc/self/exe", rest.data());
            std::cerr << "sigpost: cannot restart with store " << store << ": " << std::strerror(errno) << "\n";
            return sigpost_cli::ExitUsage;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal; // no SA_RESTART: a wait returns at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::vector<std::string> args(rest.begin() + 1, rest.end());
    return sigpost_cli::Run(args, std::cout, std::cerr);
}
