// democtl: a demo controller program for the simulator.
//
//   democtl [--estop N] [--axis N] [--wait S]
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

const char *const Usage =
    "usage: democtl [--estop N] [--axis N] [--wait S]\n"
    "A small controller program for panelsim: a menu on the LCD, driven by the keypad.\n"
    "\n"
    "  F1 / SOFT1  OUTPUTS: keys 1..8 toggle outputs O33..O40, UP a running light,\n"
    "              DOWN stops it, CLEAR turns every output off\n"
    "  F2 / SOFT2  AXIS: digits and ENTER drive the axis to that position, CLEAR twice stops it\n"
    "  F3 / SOFT3  INPUTS: inputs I51..I58 and the E-stop contact\n"
    "  F4 / SOFT4  SERIAL: each line on the serial in-queue is answered \"ECHO: line\"\n"
    "  MENU        back to the menu\n"
    "While the E-stop input reads 0 the outputs stay off and the axis stands still\n"
    "(sigpost set dig 83 1 releases it).\n"
    "\n"
    "  --estop N   the E-stop contact's digital input (default 83)\n"
    "  --axis N    the hydraulic axis to drive: analog drive and position N (default 1)\n"
    "  --wait S    give up (status 3) when the simulator is not there within S seconds;\n"
    "              without it democtl waits until Ctrl+C\n"
    "Status 3 too when the signal store cannot be attached; the reason is printed.\n"
    "Ctrl+C, SIGTERM or SIGHUP stop the axis, turn the outputs off and end the program.\n";

// Set by the signal handler and polled by both loops.
std::atomic<bool> Stop{false};

void OnSignal(int)
{
    Stop = true;
}

// Accepts only a whole-string number that is zero or more. The !(v >= 0) test also rejects NaN,
// and empty text is refused.
bool SecondsOption(const char *text, double &out)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (!*text || *end || !(v >= 0))
        return false;
    out = v;
    return true;
}

bool IndexOption(const char *text, TObjInx &out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters and values outside 0..16379; for example "12x" or
    // "-1" fail.
    if (!*text || *end || v < 0 || v > 16379)
        return false;
    out = static_cast<TObjInx>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    democtl::Options opt;
    // Only this default can be negative, since SecondsOption never yields one; a negative value
    // means no time limit.
    double waitSeconds = -1; // for ever
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last with no value falls to the unknown-argument branch and exits with
        // status 2.
        if ((a == "--estop" || a == "--axis") && i + 1 < argc) {
            TObjInx &target = a == "--estop" ? opt.EStopBit : opt.Axis;
            if (!IndexOption(argv[++i], target)) {
                std::fprintf(stderr, "democtl: %s needs an index 0..16379\n", a.c_str());
                return 2;
            }
        } else if (a == "--wait" && i + 1 < argc) {
            if (!SecondsOption(argv[++i], waitSeconds)) {
                std::fprintf(stderr, "democtl: --wait needs a number of seconds\n");
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "democtl: unknown argument '%s' (see democtl --help)\n", a.c_str());
            return 2;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // a closed terminal ends the demo as cleanly

    // Without the store there is nothing to wait for: say why and stop.
    if (const char *why = sigpost_store_error(); *why) {
        std::fprintf(stderr, "democtl: the signal store is not attached: %s\n", why);
        return 3;
    }
    const auto waitStart = std::chrono::steady_clock::now();
    bool said = false;
    // Waits up to 200 ms per round until all families exist, a signal sets Stop, or the wait limit
    // passes. The waiting message prints once.
    while (!Stop && !democtl::FamiliesReady()) {
        if (!said) {
            std::fprintf(stderr, "democtl: waiting for the simulator's signal families (store %s)\n",
                         sigpost_store_name());
            said = true;
        }
        if (waitSeconds >= 0 &&
            std::chrono::steady_clock::now() - waitStart >= std::chrono::duration<double>(waitSeconds)) {
            std::fprintf(stderr, "democtl: the simulator is not there (store %s, waited %g s); start panelsim first\n",
                         sigpost_store_name(), waitSeconds);
            return 3;
        }
        sigpost_wait(200);
    }
    // A signal during the wait exits with 0 before the controller is built, so nothing is written
    // to the store.
    if (Stop)
        return 0;

    constexpr int CycleMs = 50;
    democtl::TDemoController ctl(opt);
    std::fprintf(stderr, "democtl: running (E-stop input %d, axis %d)\n", opt.EStopBit, opt.Axis);
    // Deadlines advance in fixed steps from the start, so one late cycle does not shift later
    // ones. If Tick overruns, the next deadline is already past and the cycle runs at once.
    auto next = std::chrono::steady_clock::now();
    while (!Stop) {
        next += std::chrono::milliseconds(CycleMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            if (left.count() <= 0 || Stop)
                break;
            // Messages are dispatched as they arrive, so Proc's E-stop handling is not held to the
            // 50 ms cycle.
            if (sigpost_wait(static_cast<int>(left.count())) == 1)
                sigpost_dispatch();
        }
        // Tick gets the nominal cycle length, not the measured time.
        ctl.Tick(CycleMs);
    }
    // ctl is destroyed at the return below, which zeroes the drive and turns the outputs off.
    std::fprintf(stderr, "democtl: stopped\n");
    return 0;
}
