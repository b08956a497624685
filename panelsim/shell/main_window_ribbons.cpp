// The main window's connector ribbons: the connector items of "&Show Hide",
// the opto racks of the active connectors, opening and closing a rack, and
// lining the racks up.
#include "main_window.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include "panels/joystick_panel.h"
#include "racks/analog_value_rack.h"
#include "racks/opto_rack.h"
#include "racks/ultrasonic_rack.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"

namespace
{

// A menu item's connector code; the fixed items carry none (0).
int ItemTag(const QAction *item)
{
    return item->property("Tag").toInt();
}

// Opens the rack of a connector as an MDI child at (left, 1), its width as
// stored in the connector's section (loaded into bag), or as built.
TOptoRack *OpenRack(QMdiArea *area, TBag *bag, uint8_t code, int left, int minWidth)
{
    auto *rack = new TOptoRack(area);
    rack->BuildRack(code);
    QWidget *frame = rack->Host();
    frame->move(left, 1);
    frame->showNormal();
    const int width =
        std::max<int>(minWidth, bag->ReadInteger(ini_keys::Connector::Width, int16_t(frame->width())));
    rack->SetFrameSize(QSize(width, frame->height()));
    return rack;
}

} // namespace

void TMainWindow::BuildRibbonItems()
{
    BagOpto->SetIniFile(ConfigFileName());
    for (const TRackType &row : RackTypes) {
        BagOpto->Clear();
        BagOpto->SetIniSect(row.Section);
        BagOpto->Load();
        QAction *item = ShowHide1->addAction(row.Caption);
        item->setProperty("Tag", int(row.Code));
        SetChecked(item, BagOpto->ReadBool(ini_keys::Connector::Active, true));
        ConnectItem(item, [this, item] { ShowJxxClick(item); });
    }
}

void TMainWindow::MakeOptoRacks(int &left)
{
    BagOpto->SetIniFile(ConfigFileName());
    for (const TRackType &row : RackTypes) {
        BagOpto->Clear();
        BagOpto->SetIniSect(row.Section);
        BagOpto->Load();
        if (!BagOpto->ReadBool(ini_keys::Connector::Active, false)) continue;
        // At start-up a stored width below 10 pixels is raised to 10.
        TOptoRack *rack = OpenRack(MdiArea(), BagOpto, row.Code, left, 10);
        left += rack->Host()->width() + 1;
    }
}

void TMainWindow::ShowJxxClick(QAction *Sender)
{
    const int code = ItemTag(Sender);
    const TRackType *type = FindRackType(uint8_t(code));
    if (!type) return;
    if (!Checked(Sender)) {
        BagOpto->Clear();
        BagOpto->SetIniSect(type->Section);
        BagOpto->Load();
        OpenRack(MdiArea(), BagOpto, type->Code, 1, 0);
        SetChecked(Sender, true);
    } else {
        for (QMdiSubWindow *sub : MdiArea()->subWindowList(QMdiArea::CreationOrder)) {
            auto *rack = qobject_cast<TOptoRack *>(sub->widget());
            if (rack && rack->RackKind() == code) rack->RemoveClick();
        }
        // Cleared even when no rack was open, so that a marked connector
        // without a rack opens it on the next choice.
        SetChecked(Sender, false);
    }
    Arrange1Click();
}

void TMainWindow::Arrange1Click()
{
    int left = 1;
    for (QMdiSubWindow *sub : MdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        QWidget *w = sub->widget();
        if (!w) continue;
        if (qobject_cast<TOptoRack *>(w) || qobject_cast<TAnalogValueRack *>(w) || qobject_cast<TUltrasonicRack *>(w) ||
            qobject_cast<TJoystickPanel *>(w)) {
            sub->move(left, 1);
            left += sub->width();
        }
    }
}

void TMainWindow::StoreRibbonMarks()
{
    for (QAction *item : ShowHide1->actions()) {
        for (const TRackType &row : RackTypes) {
            if (ItemTag(item) != row.Code) continue;
            BagOpto->Clear();
            BagOpto->SetIniSect(row.Section);
            BagOpto->WriteBool(ini_keys::Connector::Active, Checked(item));
            BagOpto->Store();
        }
    }
}
