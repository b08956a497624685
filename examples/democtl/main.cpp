// democtl: a demo controller program for the simulator.
//
//   democtl [--estop N] [--axis N]
//
// Waits for the simulator's families, then runs a 50 ms control cycle until
// Ctrl+C or SIGTERM.  Everything goes through the public store API.
#include "democtl.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> Stop{false};

void OnSignal(int)
{
    Stop = true;
}

bool IndexOption(const char *text, TObjInx &out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 16379)
        return false;
    out = static_cast<TObjInx>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    democtl::Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--estop" || a == "--axis") && i + 1 < argc) {
            TObjInx &target = a == "--estop" ? opt.EStopBit : opt.Axis;
            if (!IndexOption(argv[++i], target)) {
                std::fprintf(stderr, "democtl: %s needs an index 0..16379\n", a.c_str());
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: democtl [--estop N] [--axis N]\n");
            return 0;
        } else {
            std::fprintf(stderr, "democtl: unknown argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Without the store there is nothing to wait for: say why and stop.
    if (const char *why = sigpost_store_error(); *why) {
        std::fprintf(stderr, "democtl: the signal store is not attached: %s\n", why);
        return 2;
    }
    bool said = false;
    while (!Stop && !democtl::FamiliesReady()) {
        if (!said) {
            std::fprintf(stderr, "democtl: waiting for the simulator's signal families (store %s)\n",
                         sigpost_store_name());
            said = true;
        }
        sigpost_wait(200);
    }
    if (Stop)
        return 0;

    constexpr int CycleMs = 50;
    democtl::TDemoController ctl(opt);
    std::fprintf(stderr, "democtl: running (E-stop input %d, axis %d)\n", opt.EStopBit, opt.Axis);
    auto next = std::chrono::steady_clock::now();
    while (!Stop) {
        next += std::chrono::milliseconds(CycleMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            if (left.count() <= 0 || Stop)
                break;
            if (sigpost_wait(static_cast<int>(left.count())) == 1)
                sigpost_dispatch();
        }
        ctl.Tick(CycleMs);
    }
    std::fprintf(stderr, "democtl: stopped\n");
    return 0;
}
