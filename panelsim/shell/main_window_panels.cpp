// The main window's side of the operator panel switches: "Front Panel", the
// delayed rebuild and the switch editor dialog.
#include "main_window.h"

#include <QAction>
#include <QMdiSubWindow>

#include "panels/switch_editor.h"
#include "panels/switch_panel.h"

void TMainWindow::FrontPanel1Click()
{
    if (!Checked(FrontPanel1)) {
        auto *form = new TSwitchPanel;
        FSwitchPanel = form;
        form->SetSwitchEditor(FSwitchEditor);
        form->BringToFront();
        SetChecked(FrontPanel1, true);
        return;
    }
    SetChecked(FrontPanel1, false);
    if (TSwitchPanel *form = FSwitchPanel) {
        // Released after its pending events; the form goes before its frame,
        // so it stores its placement from a whole sub-window.
        QMdiSubWindow *sub = form->SubWindow();
        FSwitchPanel = nullptr;
        form->deleteLater();
        if (sub) sub->deleteLater();
    }
}

void TMainWindow::NewSwitch1Click()
{
    if (!FSwitchPanel) FrontPanel1Click();
    if (FSwitchPanel) FSwitchPanel->NewSwitchClick();
}

void TMainWindow::RebuildFrontPanel()
{
    if (FSwitchPanel) FSwitchPanel->Rebuild();
}

void TMainWindow::CreateSwitchEditor()
{
    if (!FSwitchEditor) FSwitchEditor = new TSwitchEditor(this);
    if (FSwitchPanel) FSwitchPanel->SetSwitchEditor(FSwitchEditor);

}
