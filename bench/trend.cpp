// Trend windows under load.
//
// Live: a controller program (a second process) changes 64 signals, 250,000
// changes a second in all, while a trend window shows them.  Measured in the
// simulator's process: CPU share (goal: under one core), frames drawn a
// second (goal: at least 25), changes missing from the rings (goal: none);
// beside it, as floor, the same load into a bare store window that only
// counts its messages.
//
// Zoom: one signal with 10 million changes in its ring, redrawn at zoom
// levels from the whole buffer down to a few microseconds (goal: each redraw
// within 50 ms); beside it the same view of 1,000 changes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "benchenv.h"
#include "paced_changes.h"
#include "scope/trend_view.h"
#include "scope/trend_window.h"
#include "sigpost.h"
#include "store/store_bridge.h"

namespace
{

constexpr int Signals = 64; // 32 digital, 32 analog
constexpr int Rate = 250'000;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The controller: every millisecond its share of changes, round the signals;
// each one a change.  Writes how many changes each signal got.
pid_t StartController(int seconds, int fd)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const std::vector<int> changes = benchenv::PacedChanges(seconds, Rate, Signals, [](int s, int n) {
        if (s < Signals / 2)
            DIGMSGSETVALUE(TObjInx(s), TDigVal(n & 1));
        else
            ANAMSGSETVALUE(TObjInx(s), TAnaVal(n % 30000));
    });
    if (write(fd, changes.data(), changes.size() * sizeof(int)) < 0) _exit(2);
    _exit(0);
}

struct LiveResult {
    double cpuPercent = 0, fps = 0, changesPerSecond = 0;
    uint64_t kept = 0, sent = 0, lost = 0;
};

// Runs the controller for `seconds` while the Qt loop dispatches; with a
// trend window when given, else into a bare counting window.
LiveResult RunLive(int seconds, TTrendWindow *trend)
{
    long counted = 0;
    std::unique_ptr<TStoreWindow> bare;
    if (!trend) {
        bare = std::make_unique<TStoreWindow>([&counted](TMessageMessage &) { ++counted; });
        for (int s = 0; s < Signals; ++s) {
            if (s < Signals / 2)
                DIGMSGADDITEM(TObjInx(s), bare->Handle());
            else
                ANAMSGADDITEM(TObjInx(s), bare->Handle());
        }
    }
    long paints = 0;
    struct Counter : QObject {
        QWidget *view;
        long *paints;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (o == view && e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter;
    counter.paints = &paints;
    counter.view = trend ? static_cast<QWidget *>(trend->View()) : nullptr;
    qApp->installEventFilter(&counter);
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const pid_t child = StartController(seconds, fds[1]);
    // The event loop sleeps between events, as the program's does.
    int status = 0;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (waitpid(child, &status, WNOHANG) != 0) loop.quit();
    });
    poll.start(20);
    loop.exec();
    const double secs = wall.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    // Drain what is still on its way.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    qApp->removeEventFilter(&counter);
    std::vector<int> changes(Signals);
    if (read(fds[0], changes.data(), changes.size() * sizeof(int)) < 0) changes.assign(Signals, 0);
    close(fds[0]);
    close(fds[1]);
    sigpost_store_info after{};
    sigpost_store_get_info(&after);
    LiveResult r;
    r.cpuPercent = 100 * cpu / secs;
    r.fps = paints / secs;
    for (int c : changes)
        r.sent += uint64_t(c);
    r.changesPerSecond = r.sent / secs;
    r.lost = after.posts_failed - before.posts_failed;
    if (trend) {
        for (int c = 0; c < Signals; ++c)
            r.kept += trend->Capture().Ring(c).Appended() - 1; // less the value at the start
    } else {
        r.kept = uint64_t(counted);
    }
    return r;
}

void BM_TrendWindow64SignalsAt250kChangesPerSecond(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    DIGMSGCREATE(250);
    ANAMSGCREATE(250);
    for (auto _ : state) {
        const LiveResult floor = RunLive(seconds, nullptr);
        // Each run starts from 0, so the controller's every write is a change.
        for (int s = 0; s < Signals; ++s) {
            DIGMSGSETVALUE(TObjInx(s), dvFalse);
            ANAMSGSETVALUE(TObjInx(s), 0);
        }
        TTrendWindow trend(200'000);
        std::vector<sigtrace::SignalId> ids;
        for (int s = 0; s < Signals; ++s)
            ids.push_back({s < Signals / 2 ? sigtrace::Kind::Dig : sigtrace::Kind::Ana, uint16_t(s)});
        trend.AddSignals(ids);
        trend.resize(1200, 900);
        trend.show();
        trend.View()->SetSpan(1'000'000);
        const LiveResult live = RunLive(seconds, &trend);
        state.counters["changes_per_s"] = live.changesPerSecond;
        state.counters["gui_cpu_percent"] = live.cpuPercent;
        state.counters["floor_cpu_percent"] = floor.cpuPercent;
        state.counters["cpu_vs_floor"] = floor.cpuPercent > 0 ? live.cpuPercent / floor.cpuPercent : 0;
        state.counters["frames_per_s"] = live.fps;
        state.counters["changes_sent"] = double(live.sent);
        state.counters["changes_kept"] = double(live.kept);
        state.counters["posts_lost"] = double(live.lost);
        uint64_t dropped = 0;
        for (int c = 0; c < Signals; ++c)
            dropped += trend.Capture().Ring(c).Dropped();
        state.counters["ring_dropped"] = double(dropped);
        state.counters["goals_met"] =
            live.cpuPercent < 100 && live.fps >= 25 && live.kept == live.sent && dropped == 0 ? 1 : 0;
    }
}
BENCHMARK(BM_TrendWindow64SignalsAt250kChangesPerSecond)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Milliseconds of one redraw of the view into an image.
double RedrawMs(TTrendView &view, QImage &img)
{
    QElapsedTimer t;
    t.start();
    QPainter p(&img);
    view.render(&p);
    return t.nsecsElapsed() / 1e6;
}

void BM_ZoomOnTenMillionChanges(benchmark::State &state)
{
    const int64_t n = state.range(0);
    // A destroyed family stays destroyed: the families are made once, large
    // enough for every benchmark.
    DIGMSGCREATE(250);
    ANAMSGCREATE(250);
    for (auto _ : state) {
        sigtrace::Capture capture(static_cast<size_t>(n));
        capture.Add({sigtrace::Kind::Ana, 1});
        capture.Add({sigtrace::Kind::Dig, 1});
        // The changes spread over 10 s: the analog signal a noisy sine, the
        // digital one toggling at every 10th.  10 million changes come one a
        // microsecond.
        const int64_t t0 = 1'000'000, whole = 10'000'000, step = whole / n;
        for (int64_t i = 0; i < n; ++i) {
            capture.Take(0, t0 + i * step, int32_t(10000 * std::sin(double(i) * step / 50000) + (i * 7919) % 300));
            if (i % 10 == 0) capture.Take(1, t0 + i * step, int32_t((i / 10) & 1));
        }
        TTrendView view(capture);
        view.Lanes() = {{{sigtrace::Kind::Ana, 1}, QColor(255, 200, 40), {}}, {{sigtrace::Kind::Dig, 1}, QColor(80, 220, 100), {}}};
        view.resize(1600, 600);
        view.SetRunning(false);
        QImage img(view.size(), QImage::Format_RGB32);
        RedrawMs(view, img); // fonts and caches made once
        std::vector<double> ms;
        // From the whole 10 s to 100 microseconds, centred.
        for (int64_t span = whole; span >= 100; span /= 10) {
            view.SetSpan(span);
            view.SetEnd(t0 + whole / 2 + span / 2);
            ms.push_back(RedrawMs(view, img));
        }
        std::sort(ms.begin(), ms.end());
        state.counters["redraw_max_ms"] = ms.back();
        state.counters["redraw_median_ms"] = ms[ms.size() / 2];
        state.counters["redraws"] = double(ms.size());
        state.counters["goal_met"] = ms.back() <= 50 ? 1 : 0;
    }
}
BENCHMARK(BM_ZoomOnTenMillionChanges)->Arg(10'000'000)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int rc;
    {
        QApplication app(argc, argv);
        rc = benchenv::RunBenchmarks(argc, argv);
    }
    benchenv::RemoveSettingsFolder();
    return rc;
}
