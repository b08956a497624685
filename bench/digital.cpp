// Digital I/O under load: a controller program (a second process) toggles
// all 250 digital signals 1,000 times a second while the rack of every
// connector is open.  Measured in the simulator's process: whether the GUI
// thread keeps up (posts lost, time to drain after the burst), how late it
// handles input meanwhile, its CPU use, and how many paints the notifications
// cost (update() coalesces a burst into one paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controls/digital_bit.h"
#include "racks/opto_rack.h"
#include "benchenv.h"
#include "sigpost.h"

namespace
{

constexpr int Signals = 250;
constexpr int RateHz = 1000;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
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

// How late the event loop handles a posted input event.
class TLatencyProbe : public QObject
{
  public:
    std::vector<double> LatenciesMs;

    void Post()
    {
        auto *e = new QEvent(QEvent::User);
        FPosted.restart();
        FWaiting = true;
        QCoreApplication::postEvent(this, e);
    }

  protected:
    void customEvent(QEvent *) override
    {
        if (FWaiting) LatenciesMs.push_back(FPosted.nsecsElapsed() / 1e6);
        FWaiting = false;
    }

  private:
    QElapsedTimer FPosted;
    bool FWaiting = false;
};

// The controller: every millisecond, every signal to the next value.
pid_t StartController(int seconds, int *cyclesPipe)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto next = start;
    int cycles = 0;
    while (clock::now() < end) {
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
        area.resize(1200, 700);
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
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();

        long subscriptions = 0;
        for (int i = 0; i < Signals; ++i)
            subscriptions += std::max(0, sigpost_family_subscribers(SIGPOST_FAMILY_DIG, TObjInx(i)));

        TPaintCounter counter;
        qApp->installEventFilter(&counter);
        TLatencyProbe probe;
        QTimer probeTimer;
        QObject::connect(&probeTimer, &QTimer::timeout, &probe, &TLatencyProbe::Post);
        probeTimer.start(20);

        sigpost_store_info before{};
        sigpost_store_get_info(&before);
        int pipeFd[2];
        if (pipe(pipeFd) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const pid_t child = StartController(seconds, pipeFd);

        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double runSeconds = wall.nsecsElapsed() / 1e9;
        const double cpuRun = CpuSeconds() - cpu0;
        probeTimer.stop();

        // Drain: every lamp dark, as the controller left every signal.
        QElapsedTimer drain;
        drain.start();
        while (std::any_of(bits.begin(), bits.end(), [](TDigitalBit *b) { return b->Lit(); }) &&
               drain.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double drainMs = drain.nsecsElapsed() / 1e6;
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        qApp->removeEventFilter(&counter);

        int cycles = 0;
        if (read(pipeFd[0], &cycles, sizeof cycles) != sizeof cycles) cycles = 0;
        close(pipeFd[0]);
        close(pipeFd[1]);
        sigpost_store_info after{};
        sigpost_store_get_info(&after);

        auto lat = probe.LatenciesMs;
        std::sort(lat.begin(), lat.end());
        const double maxLat = lat.empty() ? 0 : lat.back();
        const double p99 = lat.empty() ? 0 : lat[std::min(lat.size() - 1, size_t(lat.size() * 0.99))];
        const double notifications = double(cycles) * subscriptions;
        const double lost = double(after.posts_failed - before.posts_failed);

        state.counters["controller_cycles_per_s"] = cycles / runSeconds;
        state.counters["changes_per_s"] = cycles * double(Signals) / runSeconds;
        state.counters["gui_cpu_percent"] = 100.0 * cpuRun / runSeconds;
        state.counters["input_latency_max_ms"] = maxLat;
        state.counters["input_latency_p99_ms"] = p99;
        state.counters["drain_ms"] = drainMs;
        state.counters["posts_lost"] = lost;
        state.counters["notifications"] = notifications - lost;
        state.counters["bit_paints"] = double(counter.Paints);
        state.counters["paints_per_notification"] =
            notifications - lost > 0 ? counter.Paints / (notifications - lost) : 0;
        state.counters["keeps_up"] = (lost == 0 && maxLat <= 50 && drainMs < 1000) ? 1 : 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("controller process failed");
    }
}
BENCHMARK(BM_ControllerTogglesAllSignals)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
