#include "j21rack.h"

#include "controls/anaaxis.h"
#include "shell/forms.h"
#include "sigpost.h"

TFormJ21::TFormJ21(QWidget *owner) : TStyledForm(owner)
{
    FormJ21 = this;
    setWindowTitle(QStringLiteral("J21"));
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetFormStyle(fsMDIChild);
    Frame()->show();
}

TFormJ21::~TFormJ21()
{
    if (FormJ21 == this) FormJ21 = nullptr;
}

void TFormJ21::FormCreate()
{
    TMsgAnaVal *c = nullptr;
    for (int i = 0; i < ControlCount; ++i) {
        ANAMSGSETNEXTINX(TObjInx(i));
        c = new TMsgAnaVal(this);
        c->move(1, i * c->height());
        // The caption keeps the index the control was built on; the control
        // works on the next one.
        c->SetTag(i + 1);
        ANAMSGADDITEM(TObjInx(c->Tag()), c->Handle());
        FControls[i] = c;
    }
    SetClientSize(QSize(c->width() + 2, ControlCount * c->height()));
}
