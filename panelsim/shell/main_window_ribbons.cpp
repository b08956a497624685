// The main window's connector ribbons: the connector items of "&Show Hide",
// the opto racks of the active connectors, opening and closing a rack, and
// lining the racks up.
#include "main_window.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include <algorithm>
#include <vector>

#include "panels/joystick_panel.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "racks/analog_rack.h"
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

// The windows of the row at the top of the frame.
bool IsRack(const QMdiSubWindow *sub)
{
    const QWidget *w = sub->widget();
    return qobject_cast<const TOptoRack *>(w) || qobject_cast<const TAnalogValueRack *>(w) ||
           qobject_cast<const TUltrasonicRack *>(w) || qobject_cast<const TAnalogRack *>(w) ||
           qobject_cast<const TJoystickPanel *>(w);
}

// Opens the rack of a connector as an MDI child at (left, 1), its width as
// stored in the connector's section (loaded into bag), or as built; never so
// narrow that its labels or its caption are cut.
TOptoRack *OpenRack(QMdiArea *area, TBag *bag, uint8_t code, int left)
{
    auto *rack = new TOptoRack(area);
    rack->BuildRack(code);
    QWidget *frame = rack->Host();
    frame->move(left, 1);
    frame->showNormal();
    const int width = std::max<int>(rack->MinimumFrameWidth(),
                                    bag->ReadInteger(ini_keys::Connector::Width, int16_t(frame->width())));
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
        TOptoRack *rack = OpenRack(MdiArea(), BagOpto, row.Code, left);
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
        OpenRack(MdiArea(), BagOpto, type->Code, 1);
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
    ArrangeRacks();
}

void TMainWindow::Arrange1Click()
{
    ArrangeRacks();
    ArrangePanels(RacksBottom());
}

void TMainWindow::ArrangeRacks()
{
    int left = 1;
    for (QMdiSubWindow *sub : MdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        if (!IsRack(sub)) continue;
        sub->move(left, 1);
        left += sub->width();
    }
    // The other windows stay where the user put them, unless the row now
    // covers one of them.
    const QList<QMdiSubWindow *> subs = FMdiArea->subWindowList();
    for (QMdiSubWindow *rack : subs)
        for (QMdiSubWindow *other : subs)
            if (IsRack(rack) && rack->isVisible() && !IsRack(other) && other->isVisible() &&
                rack->geometry().intersects(other->geometry()))
                return ArrangePanels(RacksBottom());
}

int TMainWindow::RacksBottom() const
{
    int bottom = 0;
    for (QMdiSubWindow *sub : FMdiArea->subWindowList())
        if (IsRack(sub) && sub->isVisible()) bottom = std::max(bottom, sub->geometry().bottom() + 1);
    return bottom + 1;
}

void TMainWindow::ArrangePanels(int top)
{
    // The keys stand under the LCD: the two are one column.
    std::vector<std::vector<QMdiSubWindow *>> columns;
    std::vector<QMdiSubWindow *> keypad;
    for (QMdiSubWindow *sub : FMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (IsRack(sub) || !sub->isVisible() || sub->isMinimized() || sub->isMaximized()) continue;
        if (qobject_cast<TLcdWindow *>(sub->widget()) || qobject_cast<TKeyMatrix *>(sub->widget()))
            keypad.push_back(sub);
        else
            columns.push_back({sub});
    }
    std::stable_partition(keypad.begin(), keypad.end(),
                          [](QMdiSubWindow *sub) { return qobject_cast<TLcdWindow *>(sub->widget()) != nullptr; });
    if (!keypad.empty()) columns.insert(columns.begin(), keypad);

    const int width = FMdiArea->viewport()->width();
    int left = 1;
    int rowBottom = top;
    for (const auto &column : columns) {
        int columnWidth = 0;
        for (QMdiSubWindow *sub : column)
            columnWidth = std::max(columnWidth, sub->width());
        if (left > 1 && left + columnWidth > width) {
            left = 1;
            top = rowBottom + 1;
        }
        int y = top;
        for (QMdiSubWindow *sub : column) {
            sub->move(left, y);
            y += sub->height() + 1;
        }
        rowBottom = std::max(rowBottom, y - 1);
        left += columnWidth + 1;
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
