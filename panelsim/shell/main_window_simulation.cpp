// The main window's side of simulation time and forcing: "Si&mulation"
// (Run, Pause, Step, Step N..., Speed, Forces), the simulation's state and
// time in the status bar, and the "Forces" window.
#include "main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "racks/forces_window.h"
#include "simulation_control.h"

namespace
{
// Speeds are in thousandths of real time, as SetSpeed takes them: 100 shows as "x0.1" and 10000 as
// "x10". UpdateSimulationItems marks the item whose data equals the clock's speed.
constexpr uint32_t Speeds[] = {100, 250, 500, 1000, 2000, 5000, 10000};
}

void TMainWindow::BuildSimulation()
{
    // The control switches the tick timer only through StartTimer1Click, so the timer's own item
    // and these items agree. The click is made only when StartTimer1's mark differs from the
    // wanted state, so asking for the state already held does nothing.
    Simulation = new TSimulationControl(this, Timer1, [this] { Timer1Timer(); },
                                        [this](bool on) {
                                            if (Checked(StartTimer1) != on) StartTimer1Click();
                                        });
    Simulation1 = menuBar()->addMenu(QStringLiteral("Si&mulation"));
    SimRun1 = Simulation1->addAction(QStringLiteral("&Run"));
    SimPause1 = Simulation1->addAction(QStringLiteral("&Pause"));
    SimStep1 = Simulation1->addAction(QStringLiteral("&Step"));
    SimStepN1 = Simulation1->addAction(QStringLiteral("Step &N..."));
    SimSpeed1 = Simulation1->addMenu(QStringLiteral("Spee&d"));
    // The group makes the speed items exclusive. It is parented to the submenu, so it lives as
    // long as its items.
    auto *speeds = new QActionGroup(SimSpeed1);
    for (uint32_t speed : Speeds) {
        QAction *a = SimSpeed1->addAction(QStringLiteral("x%1").arg(speed / 1000.0));
        a->setCheckable(true);
        a->setData(speed);
        speeds->addAction(a);
        ConnectItem(a, [this, speed] { Simulation->SetSpeed(speed); });
    }
    Simulation1->addSeparator();
    SimForces1 = Simulation1->addAction(QStringLiteral("&Forces"));
    // ConnectItem undoes Qt's own toggling, so these marks are set only by UpdateSimulationItems
    // and SimForces1Click.
    for (QAction *a : {SimRun1, SimPause1, SimForces1})
        a->setCheckable(true);
    ConnectItem(SimRun1, [this] { Simulation->Run(); });
    ConnectItem(SimPause1, [this] { Simulation->Pause(); });
    ConnectItem(SimStep1, [this] { Simulation->Step(1); });
    ConnectItem(SimStepN1, [this] { SimStepN1Click(); });
    ConnectItem(SimForces1, [this] { SimForces1Click(); });

    SimStatus = new QLabel(this);
    statusBar()->addPermanentWidget(SimStatus);
    // Each change of state, speed or time refreshes the marks and the status text. The call below
    // fills them before the first change.
    connect(Simulation, &TSimulationControl::Changed, this, &TMainWindow::UpdateSimulationItems);
    UpdateSimulationItems();
}

void TMainWindow::SimulationTimer()
{
    Simulation->TimerFired();
}

void TMainWindow::UpdateSimulationItems()
{
    const bool running = Simulation->Running();
    // Run and Pause are marked as opposites, so while steps run Pause carries the mark.
    SetChecked(SimRun1, running);
    SetChecked(SimPause1, !running);
    for (QAction *a : SimSpeed1->actions())
        SetChecked(a, a->data().toUInt() == Simulation->Clock().Speed());
    SimStatus->setText(Simulation->StatusText());
}

void TMainWindow::SimStepN1Click()
{
    bool ok = false;
    // The dialog defaults to 20 ticks (1 s of simulated time) and accepts 1 to
    // SIGPOST_SIM_STEP_MAX. On cancel, ok stays false and nothing is stepped.
    const int n = QInputDialog::getInt(this, QStringLiteral("Step"), QStringLiteral("Ticks of 50 ms to run:"), 20, 1,
                                       SIGPOST_SIM_STEP_MAX, 1, &ok);
    if (ok) Simulation->Step(uint32_t(n));
}

TForcesWindow *TMainWindow::ForcesWindow() const
{
    return FForces;
}

void TMainWindow::SimForces1Click()
{
    // The forces window is made on first use and kept. Later clicks only show or hide its frame,
    // and the mark is flipped here because handlers own the marks.
    if (!FForces) FForces = new TForcesWindow(this);
    const bool show = !Checked(SimForces1);
    SetChecked(SimForces1, show);
    if (show) {
        FForces->Frame()->show();
        FForces->BringToFront();
    } else {
        FForces->Frame()->hide();
    }
}
