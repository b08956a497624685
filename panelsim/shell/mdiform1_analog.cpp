// The main window's analog side: the J21, J11 and analog racks, the axis
// simulation step of each timer tick, the axis editor and the ultrasonic
// test commands of the "Com&Port" menu.
#include "mdiform1.h"

#include <QAction>

#include "racks/analrck.h"
#include "racks/editaxis.h"
#include "racks/j11rack.h"
#include "racks/j21rack.h"
#include "shell/forms.h"
#include "sigpost.h"

void TForm1::MakeJRacks(int &left)
{
    auto *j21 = new TFormJ21(this);
    j21->Frame()->move(left, 1);
    left += j21->Frame()->width() + 1;
    auto *j11 = new TFormJ11(this);
    j11->Frame()->move(left, 1);
    left += j11->Frame()->width() + 1;
}

void TForm1::MakeAnaRack(int left)
{
    auto *rack = new TFormAnaRack(this);
    rack->Frame()->move(left, 1);
    rack->Frame()->show();
}

void TForm1::StepAxes(int ms)
{
    if (FormAnaRack) FormAnaRack->StepAxes(int16_t(ms));
}

void TForm1::CreateAxisEditor()
{
    new TDlgEditAxis(this);
}

void TForm1::AddUltravalue1Click()
{
    ULTRAMSGSETVALUE(1, TUltraVal(ULTRAMSGGETVALUE(1) + 1000));
}

void TForm1::TestUltra1Click(QAction *Sender)
{
    const auto n = TObjInx(Sender->property("Tag").toInt());
    ULTRAMSGSETSTROBE(n, ULTRAMSGGETSTROBE(n) == 0 ? dvTrue : dvFalse);
}
