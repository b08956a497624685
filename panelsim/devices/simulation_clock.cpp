/*
 * Converts wall time into whole ticks by carrying a nanosecond remainder from one call of Due to
 * the next.
 */
#include "simulation_clock.h"

namespace
{
constexpr int64_t TickNs = int64_t(TSimulationClock::TickMs) * 1000000;
}

void TSimulationClock::Run()
{
    FRunning = true;
    FSteps = 0;
    FDebtNs = 0;
}

void TSimulationClock::Pause()
{
    FRunning = false;
    FDebtNs = 0;
}

bool TSimulationClock::SetSpeed(uint32_t thousandths)
{
    if (thousandths < MinSpeed || thousandths > MaxSpeed) return false;
    FSpeed = thousandths;
    return true;
}

void TSimulationClock::Step(uint32_t n)
{
    Pause();
    // Saturating add: the count stays at UINT32_MAX instead of wrapping.
    FSteps = n > UINT32_MAX - FSteps ? UINT32_MAX : FSteps + n;
}

bool TSimulationClock::TakeStep()
{
    if (!FSteps) return false;
    --FSteps;
    return true;
}

uint32_t TSimulationClock::Due(int64_t wallNs)
{
    if (!FRunning || wallNs <= 0) return 0;
    // At speed 2000, 50 ms of wall time adds 100,000,000 ns and makes 2 ticks due.
    FDebtNs += wallNs * FSpeed / RealTime;
    const int64_t due = FDebtNs / TickNs;
    if (due > int64_t(MaxCatchUp)) {
        FDebtNs = 0;
        return MaxCatchUp;
    }
    FDebtNs -= due * TickNs;
    return uint32_t(due);
}

int TSimulationClock::IntervalMs() const
{
    // At speed 10000 this is 5 ms; at 100 it is 500 ms.
    const int ms = int(int64_t(TickMs) * RealTime / FSpeed);
    return ms < 1 ? 1 : ms;
}
