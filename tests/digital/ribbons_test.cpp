// The main window's connector items: start-up racks, opening and closing from
// the menu, "Arran&ge", and the marks stored at exit; and the main window's
// edit mode as the bit controls see it.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <map>
#include <cctype>
#include <memory>
#include <sstream>

#include "controls/digital_bit.h"
#include "racks/opto_rack.h"
#include "shell/main_window.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

// section -> key -> value of an INI text, names upper-cased.
std::map<std::string, std::map<std::string, std::string>> ParseIni(const std::string &text)
{
    std::map<std::string, std::map<std::string, std::string>> ini;
    std::string section;
    std::istringstream in(text);
    std::string line;
    const auto upper = [](std::string s) {
        for (char &c : s)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = upper(line.substr(1, line.size() - 2));
        } else if (const auto eq = line.find('='); eq != std::string::npos && eq > 0) {
            ini[section][upper(line.substr(0, eq))] = line.substr(eq + 1);
        }
    }
    return ini;
}

QList<QAction *> ConnectorItems(TMainWindow &form)
{
    QList<QAction *> items;
    for (QAction *a : form.ShowHide1->actions())
        if (a->property("Tag").toInt() != 0) items.append(a);
    return items;
}

QAction *Item(TMainWindow &form, const char *caption)
{
    for (QAction *a : ConnectorItems(form))
        if (a->text() == caption) return a;
    return nullptr;
}

// Left edge of the frame of the rack of a connector; -1 when there is none.
int RackLeft(TMainWindow &form, uint8_t code)
{
    for (QMdiSubWindow *sub : form.MdiArea()->subWindowList())
        if (auto *rack = qobject_cast<TOptoRack *>(sub->widget()); rack && rack->RackKind() == code)
            return sub->x();
    return -1;
}

// Width of the frame of the rack of a connector; -1 when there is none.
int RackWidth(TMainWindow &form, uint8_t code)
{
    for (QMdiSubWindow *sub : form.MdiArea()->subWindowList())
        if (auto *rack = qobject_cast<TOptoRack *>(sub->widget()); rack && rack->RackKind() == code)
            return sub->width();
    return -1;
}

// The frame of the window of a class, or null.
QMdiSubWindow *FrameOf(TMainWindow &form, const char *className)
{
    for (QMdiSubWindow *sub : form.MdiArea()->subWindowList())
        if (sub->widget() && sub->widget()->inherits(className)) return sub;
    return nullptr;
}

} // namespace

TEST(Ribbons, StartUpMenuOpenCloseArrangeAndExit)
{
    // Started without parameters: panelsim.ini is the configuration file too.
    testenv::write_file("panelsim.ini", "[J5]\nActive=1\nWidth=40\n[J10]\nActive=1\n"
                                        "[J3OPTO32]\nActive=1\n[J8]\nWidth=50\n[J6RIBBON]\nActive=0\n");
    auto form = std::make_unique<TMainWindow>();

    // Ten items after the fixed ones, in table order; marked unless "Active" is "0".
    const QList<QAction *> items = ConnectorItems(*form);
    ASSERT_EQ(items.size(), 10);
    for (int row = 0; row < 10; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(items[row]->text(), RackTypes[row].Caption);
        EXPECT_EQ(items[row]->property("Tag").toInt(), RackTypes[row].Code);
        EXPECT_EQ(Checked(items[row]), RackTypes[row].Code != 5);
    }
    EXPECT_EQ(form->ShowHide1->actions().indexOf(items[0]), 7) << "after the seven fixed items";

    // Start-up: the active connectors' racks side by side, one pixel apart.
    form->MakeOpto1Click();
    const int j10Width = RackWidth(*form, 8); // raised: its caption is wider than its bits
    EXPECT_EQ(RackLeft(*form, 9), 1);
    EXPECT_EQ(RackLeft(*form, 4), 62);
    EXPECT_EQ(RackLeft(*form, 8), 103);
    EXPECT_GT(j10Width, 30);
    EXPECT_EQ(RackLeft(*form, 2), -1) << "marked, but no \"Active\": no rack";
    QMdiSubWindow *j21 = FrameOf(*form, "TAnalogValueRack");
    QMdiSubWindow *j11 = FrameOf(*form, "TUltrasonicRack");
    ASSERT_TRUE(j21 && j11);
    EXPECT_EQ(j21->x(), 104 + j10Width) << "the J21 and J11 racks follow the opto racks";
    EXPECT_EQ(j11->x(), 105 + j10Width + j21->width());

    // Closing "J3 Opto 32": written inactive, released after the command; the
    // arrangement still counts it.
    Item(*form, "J3 Opto 32")->trigger();
    EXPECT_FALSE(Checked(Item(*form, "J3 Opto 32")));
    auto ini = ParseIni(testenv::read_file(testenv::panelsim_home() / "panelsim.ini"));
    EXPECT_EQ(ini["J3OPTO32"]["ACTIVE"], "0");
    EXPECT_EQ(ini["J3OPTO32"]["MODULETYPE"], "J3OPTO32");
    EXPECT_EQ(RackLeft(*form, 4), 61) << "arranged rows touch";
    EXPECT_EQ(RackLeft(*form, 8), 101);
    ASSERT_TRUE(testenv::pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return RackLeft(*form, 9) == -1;
    }));
    EXPECT_EQ(RackLeft(*form, 4), 61) << "its place stays empty until the next arrangement";
    ini = ParseIni(testenv::read_file(testenv::panelsim_home() / "panelsim.ini"));
    EXPECT_EQ(ini["J3OPTO32"]["WIDTH"], "60");

    form->Arrange1->trigger();
    EXPECT_EQ(RackLeft(*form, 4), 1);
    EXPECT_EQ(RackLeft(*form, 8), 41);
    const int arranged = 41 + j10Width;

    // "J8 MTA" is marked without a rack: the first choice only clears the
    // mark, the second opens the rack with its stored width and arranges it.
    Item(*form, "J8 MTA")->trigger();
    EXPECT_FALSE(Checked(Item(*form, "J8 MTA")));
    EXPECT_EQ(RackLeft(*form, 7), -1);
    Item(*form, "J8 MTA")->trigger();
    EXPECT_TRUE(Checked(Item(*form, "J8 MTA")));
    // Arranged in creation order: J5, J10, J21, J11, the analog rack, then
    // the new J8, which so lands on no other rack.
    QMdiSubWindow *analog = FrameOf(*form, "TAnalogRack");
    ASSERT_NE(analog, nullptr);
    EXPECT_EQ(j21->x(), arranged);
    EXPECT_EQ(j11->x(), arranged + j21->width());
    EXPECT_EQ(analog->x(), arranged + j21->width() + j11->width());
    EXPECT_EQ(RackLeft(*form, 7), arranged + j21->width() + j11->width() + analog->width());
    for (QMdiSubWindow *sub : form->MdiArea()->subWindowList())
        if (auto *rack = qobject_cast<TOptoRack *>(sub->widget()); rack && rack->RackKind() == 7) {
            EXPECT_EQ(sub->width(), 50);
            EXPECT_EQ(sub->y(), 1);
        }

    // Exit: every connector's mark as "Active", every rack's width.
    form.reset();
    ini = ParseIni(testenv::read_file(testenv::panelsim_home() / "panelsim.ini"));
    EXPECT_EQ(ini["J3OPTO32"]["ACTIVE"], "0");
    EXPECT_EQ(ini["J8"]["ACTIVE"], "1");
    EXPECT_EQ(ini["J8"]["WIDTH"], "50");
    EXPECT_EQ(ini["J5"]["ACTIVE"], "1");
    EXPECT_EQ(ini["J5"]["WIDTH"], "40");
    EXPECT_EQ(ini["J6RIBBON"]["ACTIVE"], "0");
    EXPECT_EQ(ini["J3RIBBON"]["ACTIVE"], "1");
    for (const TRackType &row : RackTypes)
        EXPECT_EQ(ini[row.Section].count("ACTIVE"), 1u) << row.Section;
}

// A stored width too narrow for the labels or the caption is raised, at
// start-up and when a rack is opened later.
TEST(Ribbons, NarrowWidthsAreRaisedToShowLabelsAndCaption)
{
    testenv::write_file("panelsim.ini", "[J8]\nActive=1\nWidth=3\n[J10]\nActive=1\n[J5]\nWidth=5\n");
    TMainWindow form;
    form.MakeOpto1Click();
    QMdiSubWindow *j8 = nullptr;
    for (QMdiSubWindow *sub : form.MdiArea()->subWindowList())
        if (auto *rack = qobject_cast<TOptoRack *>(sub->widget()); rack && rack->RackKind() == 7) {
            j8 = sub;
            EXPECT_EQ(sub->width(), rack->MinimumFrameWidth());
            EXPECT_GT(sub->width(), 30);
        }
    ASSERT_NE(j8, nullptr);
    EXPECT_EQ(RackLeft(form, 7), 1);
    EXPECT_EQ(RackLeft(form, 8), 2 + j8->width());
    Item(form, "J5 MTA")->trigger(); // marked: clears
    Item(form, "J5 MTA")->trigger(); // opens
    for (QMdiSubWindow *sub : form.MdiArea()->subWindowList()) {
        if (auto *rack = qobject_cast<TOptoRack *>(sub->widget()); rack && rack->RackKind() == 4) {
            EXPECT_EQ(sub->width(), rack->MinimumFrameWidth());
        }
    }
}

TEST(Ribbons, EditModeTurnsAPressIntoADrag)
{
    testenv::write_file("panelsim.ini", "");
    TMainWindow form;
    DIGMSGSETNEXTINX(40);
    TDigitalBit bit(nullptr);
    DIGMSGADDITEM(bit.Index(), bit.Handle());
    bit.show();

    SetDigBitEditMode(true);
    EXPECT_TRUE(DigBitEditMode());
    QTest::mouseClick(&bit, Qt::LeftButton, {}, QPoint(15, 7));
    bit.Click();
    EXPECT_EQ(DIGMSGGETVALUE(40), dvFalse) << "in edit mode a click does nothing to the signal";

    SetDigBitEditMode(false);
    QTest::mouseClick(&bit, Qt::LeftButton, {}, QPoint(15, 7));
    EXPECT_EQ(DIGMSGGETVALUE(40), dvTrue);
}
