// The main window's analog side: the J21, J11 and analog racks, the axis
// simulation step of each timer tick, the axis editor and the ultrasonic
// test commands of the "Com&Port" menu.
#include "main_window.h"

#include <QAction>
#include <QStatusBar>

#include "racks/analog_rack.h"
#include "racks/axis_editor.h"
#include "racks/ultrasonic_rack.h"
#include "racks/analog_value_rack.h"
#include "sigpost.h"

void TMainWindow::MakeJRacks(int &left)
{
    auto *j21 = new TAnalogValueRack(this);
    FAnalogValueRack = j21;
    j21->Frame()->move(left, 1);
    left += j21->Frame()->width() + 1;
    auto *j11 = new TUltrasonicRack(this);
    FUltrasonicRack = j11;

    j11->Frame()->move(left, 1);
    left += j11->Frame()->width() + 1;
}

void TMainWindow::MakeAnaRack(int left)
{
    auto *rack = new TAnalogRack(this);
    FAnalogRack = rack;
    rack->SetAxisEditor(FAxisEditor);
    rack->Frame()->move(left, 1);
    rack->Frame()->show();
    if (!rack->LimitNotice().isEmpty()) statusBar()->showMessage(rack->LimitNotice());
}

void TMainWindow::StepAxes(int ms)
{
    if (FAnalogRack) FAnalogRack->StepAxes(int16_t(ms));
}

void TMainWindow::CreateAxisEditor()
{
    FAxisEditor = new TAxisEditor(this);
    if (FAnalogRack) FAnalogRack->SetAxisEditor(FAxisEditor);

}

void TMainWindow::AddUltravalue1Click()
{
    ULTRAMSGSETVALUE(1, TUltraVal(ULTRAMSGGETVALUE(1) + 1000));
}

void TMainWindow::TestUltra1Click(QAction *Sender)
{
    const auto n = TObjInx(Sender->property("Tag").toInt());
    ULTRAMSGSETSTROBE(n, ULTRAMSGGETSTROBE(n) == 0 ? dvTrue : dvFalse);
}
