// The cost of the axis simulation: StepAxes of a rack per tick and per axis,
// with every axis moving (each step writes its position and the store posts
// it back to the axis) and with every axis at rest.  The goal is a rack of
// 1,000 axes stepping within 1 ms per tick.
//
// Runs on its own store and settings folder under Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "controls/hydraulic_axis.h"
#include "racks/analog_rack.h"
#include "benchenv.h"
#include "sigpost.h"

namespace
{

// Before anything else runs, a store and settings folder of its own; the
// widgets run offscreen.
const bool Isolated = [] {
    benchenv::RunIsolated();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();

// The widgets need an application object; the families are the program's
// sizes, with room for 1,000 axes.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "bench_analog";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        auto *a = new QApplication(argc, argv);
        DIGMSGCREATE(250);
        POSMSGCREATE(1100);
        ANAMSGCREATE(1100);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::getenv("PANELSIM_HOME"), ec);
        });
        return a;
    }();
    (void)app;
}

// A rack of columns x rows axes, all rotary servo axes.
std::unique_ptr<TAnalogRack> MakeRack(int columns, int rows, bool moving)
{
    EnsureApplication();
    const auto home = std::filesystem::path(std::getenv("PANELSIM_HOME"));
    std::ofstream(home / "panelsim.ini", std::ios::trunc)
        << "[AnaRack]\nMaxX=" << columns - 1 << "\nMaxY=" << rows - 1 << "\n";
    auto rack = std::make_unique<TAnalogRack>();
    for (THydraulicAxis *axis : rack->AxisList()) {
        axis->SetAxisKind(akRotary);
        axis->SetValveKind(vkServo);
        axis->Valve().SetDriveQuiet(moving ? -4095 : 0);
    }
    rack->StepAxes(50);
    sigpost_dispatch();
    return rack;
}

void Tick(TAnalogRack &rack)
{
    rack.StepAxes(50);
    sigpost_dispatch(); // each axis shows its new position
}

void BM_StepAxes(benchmark::State &state)
{
    const int columns = 40;
    const int rows = int(state.range(0)) / columns;
    const bool moving = state.range(1) != 0;
    auto rack = MakeRack(columns, rows, moving);
    const auto axes = int64_t(rack->AxisList().size());
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    for (auto _ : state)
        Tick(*rack);
    sigpost_store_info after{};
    sigpost_store_get_info(&after);
    state.SetItemsProcessed(state.iterations() * axes);
    state.counters["axes"] = double(axes);
    state.counters["ns_per_axis"] = benchmark::Counter(
        double(axes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    state.counters["posts_failed"] = double(after.posts_failed - before.posts_failed);
    rack.reset();
    sigpost_dispatch();
}
BENCHMARK(BM_StepAxes)
    ->ArgNames({"axes", "moving"})
    ->Args({40, 1})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Unit(benchmark::kMicrosecond);

// One axis alone: the step without the store's message round trip.
void BM_StepOneAxis(benchmark::State &state)
{
    auto rack = MakeRack(1, 1, true);
    THydraulicAxis *axis = rack->AxisList().front();
    for (auto _ : state)
        axis->Step(50);
    sigpost_dispatch();
}
BENCHMARK(BM_StepOneAxis)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
