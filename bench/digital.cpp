// Digital I/O under load: a controller program (a second process) toggles
// all 250 digital signals 1,000 times a second while the rack of every
// connector is open.  Measured in the simulator's process, which runs its
// event loop as the program does (waiting for events, not polling):
//   - its CPU share over the run, and over each second of it (min, median,
//     max), against the goal of at most 25 % of a core;
//   - how often each lamp is painted, against the screen's refresh rate;
//   - whether it keeps up: posts lost, time to drain after the burst,
//     messages left waiting that the event loop was never woken for;
//   - stalls: a thread of its own posts a probe to the GUI thread every 2 ms
//     and notes when each is handled, so a stalled GUI thread shows as a
//     late probe, and a stopped or starved process as a gap between probes.
// BM_StallProbeSeesStalls checks the probe itself: a 200 ms stall of the GUI
// thread and a 200 ms stop of the whole process must both show.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMdiArea>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "benchenv.h"
#include "controls/digital_bit.h"
#include "racks/opto_rack.h"
#include "sigpost.h"
#include "store/store_bridge.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int Signals = 250;
constexpr int RateHz = 1000;
constexpr auto ProbePeriod = std::chrono::milliseconds(2);

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Percentile of a sample, nearest rank; 0 for none.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Counts paints of bit controls.
class TPaintCounter : public QObject
{
  public:
    long Paints = 0;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && qobject_cast<TDigitalBit *>(o)) ++Paints;
        return false;
    }
};

// The probe: a thread posts a timestamped event to the GUI thread every
// ProbePeriod and samples the process's CPU time once a second.
class TStallProbe : public QObject
{
  public:
    struct TEvent : QEvent {
        explicit TEvent(Clock::time_point posted) : QEvent(QEvent::User), Posted(posted) {}
        Clock::time_point Posted;
    };

    TStallProbe()
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TStallProbe() override { Stop(); }

    void Stop()
    {
        if (!FThread.joinable()) return;
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }

    // Forgets what was seen so far (a new phase of a run).
    void Reset()
    {
        std::lock_guard lock(FLock);
        LatenciesMs.clear();
        FMaxGapMs = FMaxWakeGapMs = 0;
        FLastHandled = {};
        CpuShares.clear();
    }

    // The longest the process was seen not to answer, in ms.
    double StallMs()
    {
        std::lock_guard lock(FLock);
        const double latency = LatenciesMs.empty() ? 0 : *std::max_element(LatenciesMs.begin(), LatenciesMs.end());
        return std::max({latency, FMaxGapMs, FMaxWakeGapMs});
    }

    std::vector<double> LatenciesMs; // GUI thread only, or under FLock
    std::vector<double> CpuShares;   // per second, percent of a core

  protected:
    void customEvent(QEvent *e) override
    {
        const auto now = Clock::now();
        std::lock_guard lock(FLock);
        LatenciesMs.push_back(Ms(now - static_cast<TEvent *>(e)->Posted));
        if (FLastHandled != Clock::time_point{})
            FMaxGapMs = std::max(FMaxGapMs, Ms(now - FLastHandled - ProbePeriod));
        FLastHandled = now;
    }

  private:
    void Run()
    {
        auto next = Clock::now();
        auto lastWake = next;
        auto secondStart = next;
        double cpuStart = CpuSeconds();
        std::unique_lock lock(FLock);
        while (!FStop) {
            next += ProbePeriod;
            FWake.wait_until(lock, next, [this] { return FStop; });
            const auto now = Clock::now();
            // A wake far past its time: the whole process (or the machine)
            // did not run.
            FMaxWakeGapMs = std::max(FMaxWakeGapMs, Ms(now - lastWake - ProbePeriod));
            lastWake = now;
            if (now > next + 10 * ProbePeriod) next = now; // no burst of catch-up probes
            QCoreApplication::postEvent(this, new TEvent(now));
            if (now - secondStart >= std::chrono::seconds(1)) {
                const double cpu = CpuSeconds();
                CpuShares.push_back(100.0 * (cpu - cpuStart) / std::chrono::duration<double>(now - secondStart).count());
                cpuStart = cpu;
                secondStart = now;
            }
        }
    }

    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    double FMaxGapMs = 0;
    double FMaxWakeGapMs = 0;
    Clock::time_point FLastHandled{};
};

// Runs the event loop, waiting for events as the program does, until pred()
// holds (looked at every 5 ms) or the timeout passes.
void RunLoopUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer since;
    since.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (pred() || since.elapsed() > timeoutMs) loop.quit();
    });
    check.start(5);
    if (!pred()) loop.exec();
}

// The controller: every millisecond, every signal to the next value.
pid_t StartController(int seconds, int *cyclesPipe)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto next = start;
    int cycles = 0;
    while (Clock::now() < end) {
        const TDigVal v = (cycles & 1) ? dvFalse : dvTrue;
        for (int i = 0; i < Signals; ++i)
            DIGMSGSETVALUE(TObjInx(i), v);
        ++cycles;
        next += std::chrono::microseconds(1000000 / RateHz);
        std::this_thread::sleep_until(next);
    }
    // Leave every signal at dvFalse so the drain can be checked.
    if (cycles & 1) {
        for (int i = 0; i < Signals; ++i)
            DIGMSGSETVALUE(TObjInx(i), dvFalse);
        ++cycles;
    }
    if (write(cyclesPipe[1], &cycles, sizeof cycles) != sizeof cycles) _exit(2);
    _exit(0);
}

void BM_ControllerTogglesAllSignals(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        DIGMSGCREATE(Signals);
        QMdiArea area;
        area.resize(1400, 800);
        std::vector<TDigitalBit *> bits;
        int left = 1;
        for (const TRackType &row : RackTypes) {
            auto *rack = new TOptoRack(&area);
            rack->BuildRack(row.Code);
            rack->Host()->move(left, 1);
            left += rack->Host()->width() + 1;
            for (TDigitalBit *b : rack->Bits())
                bits.push_back(b);
        }
        area.show();
        RunLoopUntil([] { return false; }, 200);

        long subscriptions = 0;
        for (int i = 0; i < Signals; ++i)
            subscriptions += std::max(0, sigpost_family_subscribers(SIGPOST_FAMILY_DIG, TObjInx(i)));

        TPaintCounter counter;
        qApp->installEventFilter(&counter);
        sigpost_store_info before{};
        sigpost_store_get_info(&before);
        int pipeFd[2];
        if (pipe(pipeFd) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        TStallProbe probe;
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const pid_t child = StartController(seconds, pipeFd);
        int status = 0;
        RunLoopUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
        const double runSeconds = wall.nsecsElapsed() / 1e9;
        const double cpuRun = CpuSeconds() - cpu0;
        probe.Stop();

        // Drain: every lamp dark, as the controller left every signal.
        QElapsedTimer drain;
        drain.start();
        RunLoopUntil([&] { return std::none_of(bits.begin(), bits.end(), [](TDigitalBit *b) { return b->Lit(); }); },
                     10000);
        const double drainMs = drain.nsecsElapsed() / 1e6;
        RunLoopUntil([] { return false; }, 50);
        // Messages the event loop was never woken for: a lost doorbell.
        const int unheard = TStoreBridge::instance().Dispatch();
        qApp->removeEventFilter(&counter);

        int cycles = 0;
        if (read(pipeFd[0], &cycles, sizeof cycles) != sizeof cycles) cycles = 0;
        close(pipeFd[0]);
        close(pipeFd[1]);
        sigpost_store_info after{};
        sigpost_store_get_info(&after);

        const double notifications = double(cycles) * subscriptions;
        const double lost = double(after.posts_failed - before.posts_failed);
        const double cpuShare = 100.0 * cpuRun / runSeconds;
        const double stallMs = probe.StallMs();
        const double refresh = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->refreshRate() : 60;

        state.counters["changes_per_s"] = cycles * double(Signals) / runSeconds;
        state.counters["gui_cpu_percent"] = cpuShare;
        state.counters["gui_cpu_1s_min"] = Percentile(probe.CpuShares, 0);
        state.counters["gui_cpu_1s_median"] = Percentile(probe.CpuShares, 0.5);
        state.counters["gui_cpu_1s_max"] = Percentile(probe.CpuShares, 1);
        state.counters["cpu_goal_met"] = cpuShare <= 25 ? 1 : 0;
        state.counters["stall_max_ms"] = stallMs;
        state.counters["input_latency_p99_ms"] = Percentile(probe.LatenciesMs, 0.99);
        state.counters["drain_ms"] = drainMs;
        state.counters["posts_lost"] = lost;
        state.counters["messages_unheard"] = unheard;
        state.counters["notifications"] = notifications - lost;
        state.counters["lamp_paints_per_s"] = counter.Paints / runSeconds / double(bits.size());
        state.counters["refresh_hz"] = refresh;
        state.counters["keeps_up"] = (lost == 0 && unheard == 0 && stallMs <= 50 && drainMs < 1000) ? 1 : 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("controller process failed");
    }
}
BENCHMARK(BM_ControllerTogglesAllSignals)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The probe sees a GUI thread that does not return to its loop for 200 ms,
// and a process stopped for 200 ms.
void BM_StallProbeSeesStalls(benchmark::State &state)
{
    for (auto _ : state) {
        TStallProbe probe;
        RunLoopUntil([] { return false; }, 100);
        const double quiet = probe.StallMs();

        probe.Reset();
        QTimer::singleShot(20, [] {
            const auto end = Clock::now() + std::chrono::milliseconds(200);
            while (Clock::now() < end) {
            }
        });
        RunLoopUntil([] { return false; }, 300);
        const double guiStall = probe.StallMs();

        probe.Reset();
        const pid_t self = getpid();
        const pid_t stopper = fork();
        if (stopper == 0) {
            kill(self, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(self, SIGCONT);
            _exit(0);
        }
        RunLoopUntil([&] { return waitpid(stopper, nullptr, WNOHANG) == stopper; }, 5000);
        RunLoopUntil([] { return false; }, 50);
        const double processStop = probe.StallMs();

        state.counters["quiet_stall_ms"] = quiet;
        state.counters["gui_stall_200ms_seen_ms"] = guiStall;
        state.counters["process_stop_200ms_seen_ms"] = processStop;
        state.counters["sees_stalls"] = (guiStall >= 150 && processStop >= 150) ? 1 : 0;
    }
}
BENCHMARK(BM_StallProbeSeesStalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("PANELSIM_HOME"), ec);
    return 0;
}
