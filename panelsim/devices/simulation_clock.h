// The simulation's clock: the simulated plant advances in ticks of TickMs
// of simulated time.  Running, wall time turns into ticks at the speed
// (x0.1 .. x10); paused, only steps make ticks.  Plain arithmetic: the
// owner tells it how much wall time passed and runs the ticks it returns,
// so the same ticks come out however the wall time was cut up.
#pragma once

#include <cstdint>

class TSimulationClock
{
  public:
    static constexpr int TickMs = 50;
    static constexpr uint32_t RealTime = 1000; // speeds in thousandths of real time
    static constexpr uint32_t MinSpeed = 100;
    static constexpr uint32_t MaxSpeed = 10000;
    // A wake this many ticks late runs only these; the rest of the delay is
    // dropped instead of racing to catch up.
    static constexpr uint32_t MaxCatchUp = 4;

    bool Running() const { return FRunning; }
    // Wall time from now on counts; steps still to run are dropped.
    void Run();
    void Pause();
    uint32_t Speed() const { return FSpeed; }
    // False, changing nothing, outside MinSpeed .. MaxSpeed.
    bool SetSpeed(uint32_t thousandths);
    // Pauses, and n more ticks are to be run now (one at a time: TakeStep).
    void Step(uint32_t n);
    uint32_t StepsLeft() const { return FSteps; }
    // True, counting one step off, when a step is to be run.
    bool TakeStep();
    void CancelSteps() { FSteps = 0; }

    // Running: the ticks that wallNs more nanoseconds of wall time make due.
    uint32_t Due(int64_t wallNs);
    // How often the owner should look, in ms: once per tick at this speed.
    int IntervalMs() const;

    // One tick ran.
    void Ticked() { ++FTicks; }
    uint64_t Ticks() const { return FTicks; }
    uint64_t SimulatedMs() const { return FTicks * TickMs; }

  private:
    bool FRunning = false;
    uint32_t FSpeed = RealTime;
    uint32_t FSteps = 0;
    uint64_t FTicks = 0;
    int64_t FDebtNs = 0; // simulated time passed and not yet ticked
};
