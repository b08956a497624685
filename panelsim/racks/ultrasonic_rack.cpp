#include "ultrasonic_rack.h"

#include "controls/ultrasonic_value.h"
#include "sigpost.h"

TUltrasonicRack::TUltrasonicRack(QWidget *owner) : TStyledWindow(owner)
{
    setWindowTitle(QStringLiteral("J11 & J12"));
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetWindowStyle(wsMdiChild);
    Frame()->show();
}

TUltrasonicRack::~TUltrasonicRack()
{
}

void TUltrasonicRack::FormCreate()
{
    TUltrasonicValue *c = nullptr;
    for (int i = 0; i < ControlCount; ++i) {
        ULTRAMSGSETNEXTINX(TObjInx(i));
        c = new TUltrasonicValue(this);
        c->move(1, i * c->height());
        c->SetTag(i + 1);
        ULTRAMSGADDITEM(TObjInx(9 - c->Tag()), c->Handle());
        ULTRAMSGADDITEM(TObjInx(c->Tag()), c->Handle());
        FControls[i] = c;
    }
    // The frame of the window is Qt's: the form is the client area around
    // the controls.
    SetClientSize(QSize(c->width() + 2, ControlCount * c->height()));
}
