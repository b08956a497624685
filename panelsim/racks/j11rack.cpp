#include "j11rack.h"

#include "controls/ulaxis.h"
#include "shell/forms.h"
#include "sigpost.h"

TFormJ11::TFormJ11(QWidget *owner) : TStyledForm(owner)
{
    FormJ11 = this;
    setWindowTitle(QStringLiteral("J11 & J12"));
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetFormStyle(fsMDIChild);
    Frame()->show();
}

TFormJ11::~TFormJ11()
{
    if (FormJ11 == this) FormJ11 = nullptr;
}

void TFormJ11::FormCreate()
{
    TMsgUltraVal *c = nullptr;
    for (int i = 0; i < ControlCount; ++i) {
        ULTRAMSGSETNEXTINX(TObjInx(i));
        c = new TMsgUltraVal(this);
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
