// The simulator's side of simulation time.  The main window's tick timer
// runs the plant's 50 ms ticks from a TSimulationClock: paused, stepped by N
// ticks (one per turn of the event loop, so the windows keep answering and
// each tick sees what the one before it caused), or running at x0.1 .. x10.
// The program is the store's simulator: every 50 ms of wall time it takes
// the requests other programs left in the store (sigpost sim ...), carries
// them out, and publishes the clock.  Another program taking its place
// (panelsim --take-over) pauses its plant and ends its answers.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "devices/simulation_clock.h"

class QTimer;

class TSimulationControl : public QObject
{
    Q_OBJECT
  public:
    // timer: the tick timer, whose interval follows the speed; tick: one
    // tick of the plant; switchTimer: starts or stops the tick timer the way
    // its own menu item does, which then calls TimerSwitched.
    TSimulationControl(QObject *owner, QTimer *timer, std::function<void()> tick,
                       std::function<void(bool)> switchTimer);
    ~TSimulationControl() override;

    const TSimulationClock &Clock() const { return FClock; }
    bool Running() const { return FClock.Running(); }
    bool Stepping() const { return FClock.StepsLeft() != 0; }
    void Run();
    void Pause();
    // Pauses, then runs n ticks.
    void Step(uint32_t n);
    // Thousandths of real time; false outside x0.1 .. x10.
    bool SetSpeed(uint32_t thousandths);

    // The tick timer fired: runs the ticks that fell due.
    void TimerFired();
    // The tick timer was started or stopped.  Its first start ends the
    // program's start-up: requests wait in the store until then, so a pause
    // asked for while the windows are made is not undone by the start.
    void TimerSwitched(bool on);
    // Takes the store's requests and publishes the clock.
    void Poll();

    // True while this program answers the store's requests.
    bool Answering() const { return FAnswering; }
    // The state and simulated time for the status bar.
    QString StatusText() const;

  signals:
    // The state, the speed or the simulated time changed.
    void Changed();

  private:
    void RunStep();
    // The steps under way ended (all run, or dropped by a run): their
    // request is done; thenState applies the run state that came with it.
    void FinishSteps(bool thenState);
    void Publish();

    QTimer *FTimer;
    std::function<void()> FTick;
    std::function<void(bool)> FSwitchTimer;
    TSimulationClock FClock;
    QElapsedTimer FWall;
    QTimer *FPoll = nullptr;
    QTimer *FStepTimer = nullptr;
    bool FAnswering = false;
    bool FStarted = false;
    int32_t FOtherSimulator = 0;
    uint32_t FDone = 0;       // the latest request carried out
    uint32_t FAfterSteps = 0; // the request the steps under way belong to, 0 = none
    uint8_t FStateAfterSteps = 0;
};

// "0:01:02.35": simulated time.
QString SimulatedTimeText(uint64_t ms);
