/*
 * Keeps simulation time on a TSimulationClock and drives the main window's tick timer, a
 * zero-interval step timer and a 50 ms poll timer from it. TimerFired runs as many plant ticks as
 * wall time made due. Step runs n ticks, one per event-loop turn, through RunStep. Poll takes the
 * store's requests, applies speed, steps and run state, and records which request serial is done.
 * Publish writes the state to the store only while this program holds the simulator claim, taken
 * in the constructor and released in the destructor.
 */
#include "simulation_control.h"

#include <QTimer>

#include "sigpost.h"
#include "store/store_bridge.h"

QString SimulatedTimeText(uint64_t ms)
{
    // Worked: 62350 ms gives 6235 cs, so 0 hours, 6235/6000 = 1 minute, 62 % 60 = 2 seconds and 35
    // cs, i.e. "0:01:02.35". Hours are not padded or bounded.
    const uint64_t cs = ms / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(cs / 360000)
        .arg(cs / 6000 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(cs % 100, 2, 10, QLatin1Char('0'));
}

TSimulationControl::TSimulationControl(QObject *owner, QTimer *timer, std::function<void()> tick,
                                       std::function<void(bool)> switchTimer)
    : QObject(owner), FTimer(timer), FTick(std::move(tick)), FSwitchTimer(std::move(switchTimer))
{
    FTimer->setTimerType(Qt::PreciseTimer);
    FTimer->setInterval(FClock.IntervalMs());
    FStepTimer = new QTimer(this);
    FStepTimer->setInterval(0);
    connect(FStepTimer, &QTimer::timeout, this, &TSimulationControl::RunStep);
    // A claim that fails means another program answers. Its pid is kept for the status text.
    FAnswering = sigpost_sim_claim(0) == 0;
    if (!FAnswering) {
        sigpost_sim_status s{};
        if (sigpost_sim_get(&s) == 0) FOtherSimulator = s.pid;
    }
    FPoll = new QTimer(this);
    connect(FPoll, &QTimer::timeout, this, &TSimulationControl::Poll);
    FPoll->start(50);
    Publish();
}

TSimulationControl::~TSimulationControl()
{
    if (FAnswering) sigpost_sim_release();
}

void TSimulationControl::Run()
{
    if (!FClock.Running()) FSwitchTimer(true);
}

void TSimulationControl::Pause()
{
    if (FClock.Running()) FSwitchTimer(false);
}

void TSimulationControl::Step(uint32_t n)
{
    Pause();
    FClock.Step(n);
    FStepTimer->start();
    emit Changed();
}

bool TSimulationControl::SetSpeed(uint32_t thousandths)
{
    if (!FClock.SetSpeed(thousandths)) return false;
    FTimer->setInterval(FClock.IntervalMs());
    Publish();
    emit Changed();
    return true;
}

void TSimulationControl::TimerFired()
{
    // Until the first start, wall time counts as zero. Due turns the elapsed time into a tick
    // count, which may be 0, or several when the timer fired late.
    const int64_t wall = FWall.isValid() ? FWall.nsecsElapsed() : 0;
    FWall.restart();
    for (uint32_t n = FClock.Due(wall); n; --n) {
        FTick();
        FClock.Ticked();
    }
}

void TSimulationControl::TimerSwitched(bool on)
{
    FStarted = true;
    // FStarted is set before this return, so even a repeated switch ends the start-up.
    if (on == FClock.Running()) return;
    if (on) {
        FClock.Run(); // drops the steps still to run
        FWall.restart();
        // A run drops the steps under way. Their request is finished without applying its state.
        if (FStepTimer->isActive()) FinishSteps(false);
    } else {
        FClock.Pause();
    }
    Publish();
    emit Changed();
}

void TSimulationControl::RunStep()
{
    // Whether or not a tick was taken, the steps end once none are left.
    if (FClock.TakeStep()) {
        FTick();
        FClock.Ticked();
    }
    if (!FClock.StepsLeft()) FinishSteps(true);
}

void TSimulationControl::FinishSteps(bool thenState)
{
    FStepTimer->stop();
    if (FAfterSteps) {
        FDone = FAfterSteps;
        FAfterSteps = 0;
        const uint8_t state = FStateAfterSteps;
        FStateAfterSteps = 0;
        // Only a run state needs applying, since Step already paused.
        if (thenState && state == SIGPOST_SIM_RUN) Run();
    }
    Publish();
    emit Changed();
}

void TSimulationControl::Poll()
{
    if (!FAnswering || !FStarted) return;
    sigpost_sim_orders o{};
    const int taken = sigpost_sim_take(&o);
    if (taken < 0) {
        // Other errors leave everything as it is and are retried on the next poll. EBUSY means the
        // claim was lost.
        if (sigpost_last_error() != SIGPOST_EBUSY) return;
        // Another simulator took this store over: the plant stops here.
        FAnswering = false;
        sigpost_sim_status s{};
        if (sigpost_sim_get(&s) == 0) FOtherSimulator = s.pid;
        FClock.CancelSteps();
        FStepTimer->stop();
        Pause();
        emit Changed();
        return;
    }
    if (taken) {
        // What was written before the request reaches the windows first: a
        // valve set just before "step" drives the very first step.
        TStoreBridge::instance().Dispatch();
        if (o.speed) SetSpeed(o.speed);
        // A request with steps, or one arriving while steps run that does not ask to run, is tied
        // to those steps. Its serial becomes done only in FinishSteps, which applies its state. A
        // run request while stepping takes the else branch, and its Run drops the steps.
        if (o.steps || (Stepping() && o.state != SIGPOST_SIM_RUN)) {
            if (o.steps) Step(o.steps);
            if (o.state) FStateAfterSteps = o.state;
            FAfterSteps = o.serial;
        } else {
            if (o.state == SIGPOST_SIM_RUN) Run();
            if (o.state == SIGPOST_SIM_PAUSE) Pause();
            FDone = o.serial;
        }
    }
    Publish();
    emit Changed();
}

void TSimulationControl::Publish()
{
    if (FAnswering) sigpost_sim_publish(FClock.Running(), FClock.Speed(), FClock.Ticks(), FDone);
}

QString TSimulationControl::StatusText() const
{
    QString state = FClock.Running()    ? QStringLiteral("Running")
                    : Stepping()        ? QStringLiteral("Stepping")
                                        : QStringLiteral("Paused");
    // e.g. "Running x0.5  0:00:10.00".
    QString text = QStringLiteral("%1 x%2  %3").arg(state).arg(FClock.Speed() / 1000.0).arg(SimulatedTimeText(FClock.SimulatedMs()));
    if (!FAnswering && FOtherSimulator)
        text += QStringLiteral("  (program %1 simulates this store)").arg(FOtherSimulator);
    return text;
}
