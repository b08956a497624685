#include "analog_value_rack.h"

#include "controls/analog_value.h"
#include "sigpost.h"

TAnalogValueRack::TAnalogValueRack(QWidget *owner) : TStyledWindow(owner)
{
    setWindowTitle(QStringLiteral("J21"));
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetWindowStyle(wsMdiChild);
    Frame()->show();
}

TAnalogValueRack::~TAnalogValueRack()
{
}

void TAnalogValueRack::FormCreate()
{
    TAnalogValue *c = nullptr;
    for (int i = 0; i < ControlCount; ++i) {
        ANAMSGSETNEXTINX(TObjInx(i));
        c = new TAnalogValue(this);
        c->move(1, i * c->height());
        // The caption keeps the index the control was built on; the control
        // works on the next one.
        c->SetTag(i + 1);
        ANAMSGADDITEM(TObjInx(c->Tag()), c->Handle());
        FControls[i] = c;
    }
    SetClientSize(QSize(c->width() + 2, ControlCount * c->height()));
}
