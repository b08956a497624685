// The main window's side of the operator panel switches: "Front Panel", the
// delayed rebuild and the switch editor dialog.
#include "mdiform1.h"

#include <QAction>
#include <QMdiSubWindow>

#include "forms.h"
#include "panels/dedswt.h"
#include "panels/pnlsw.h"

void TForm1::FrontPanel1Click()
{
    if (!Checked(FrontPanel1)) {
        auto *form = new TFormPanelSwitch;
        form->BringToFront();
        SetChecked(FrontPanel1, true);
        return;
    }
    SetChecked(FrontPanel1, false);
    if (TFormPanelSwitch *form = FormPanelSwitch) {
        // Released after its pending events; the form goes before its frame,
        // so it stores its placement from a whole sub-window.
        QMdiSubWindow *sub = form->SubWindow();
        FormPanelSwitch = nullptr;
        form->deleteLater();
        if (sub) sub->deleteLater();
    }
}

void TForm1::RebuildFrontPanel()
{
    if (FormPanelSwitch) FormPanelSwitch->Rebuild();
}

void TForm1::CreateSwitchEditor()
{
    if (!DialogEditSwitch) new TDialogEditSwitch(this);
}
