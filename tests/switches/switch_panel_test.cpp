/*
 * Exercises the operator switch panel: switch geometry, which configuration sections become
 * switches, how poles map to digital signals in the store, and how moving, editing, dropped
 * signals and font changes are stored. Helpers send synthetic mouse, drag and context-menu events
 * straight to widgets. ControllerSets writes a signal through InController and then pumps the
 * event loop, because the panel shows store changes only while events run. TWatcher's record is a
 * text of bit=value entries. It proves what a switch wrote and in which order, or that it wrote
 * nothing.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "controls/digital_bit.h"
#include "panels/switch_editor.h"
#include "panels/switch_panel.h"
#include "switchenv.h"

using namespace switchtest;

namespace
{

// The three-pole switch of the examples: signals 12, none, 13.
const std::string ModeSwitch = "[Switch0]\n"
                               "Caption=Mode\n"
                               "Hint=Select mode\n"
                               "Poles=3\n"
                               "BitInx0=12\nBitInx1=0\nBitInx2=13\n"
                               "Label0=Auto\nLabel1=Off\nLabel2=Hand\n";

// The controller sets a signal; true once the panel shows what `shown` asks.
bool ControllerSets(TObjInx bit, TDigVal value, const std::function<bool()> &shown)
{
    // The result is the predicate's last state within pump_until's default ten seconds.
    InController([&] { DIGMSGSETVALUE(bit, value); });
    return testenv::pump_until(shown);
}

std::vector<QString> Captions(const TSwitchPanel &form)
{
    std::vector<QString> result;
    for (TOperatorSwitch *sw : form.Switches())
        result.push_back(sw->title());
    return result;
}

void Mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // A move names no button of its own, only the held ones. A press or release names the left
    // button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

QMimeData *BitDrag(const QByteArray &data)
{
    // The caller owns the returned object; the test below holds it in a unique_ptr.
    auto *mime = new QMimeData;
    mime->setData(DigBitMimeType, data);
    return mime;
}

bool DragEnterAccepted(QWidget *w, const QMimeData &mime)
{
    // Whether the widget accepted the event after delivery tells whether it would take the drag.
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

} // namespace

TEST(PanelSwitchGeometry, ExtentFromMeasuredTexts)
{
    struct Case {
        int caption;
        std::vector<int> poles;
        int height;
        QSize expected;
    } cases[] = {
        {40, {10, 20}, 16, {52, 48}}, // caption + 12 wins
        {20, {10, 50}, 16, {80, 48}}, // widest pole + 30 wins
        {20, {}, 16, {32, 16}},       // no poles: the caption line only
        {20, {5}, 9, {35, 24}},       // lines are at least 12 high
        {20, {5}, 12, {35, 24}},      {20, {5}, 13, {35, 26}},
    };
    // Width is the larger of caption + 12 and widest pole + 30. Height is one line for the caption
    // plus one per pole, each max(height, 12) high. For example, 20 with pole 5 at height 13 gives
    // (35, 2 × 13 = 26).
    for (const Case &c : cases)
        EXPECT_EQ(PanelSwitchExtent(c.caption, c.poles, c.height), c.expected) << c.caption;
}

TEST(PanelSwitchGeometry, DragTarget)
{
    const QPoint grab(30, 8);
    // The target is the position plus the mouse's offset from the grab point: (100 + 40 − 30, 50 +
    // 18 − 8) = (110, 60).
    EXPECT_EQ(PanelSwitchDragTarget({100, 50}, {40, 18}, grab), QPoint(110, 60));
    EXPECT_EQ(PanelSwitchDragTarget({100, 50}, grab, grab), std::nullopt);
    // Never above the window's top, even past it.
    EXPECT_EQ(PanelSwitchDragTarget({100, 50}, {30, -100}, grab), QPoint(100, 1));
    EXPECT_EQ(PanelSwitchDragTarget({100, 1}, grab, grab), QPoint(100, 1));
    EXPECT_EQ(PanelSwitchDragTarget({100, 1}, {30, 8}, {30, 8}), QPoint(100, 1));
}

TEST_F(SwitchTest, SectionsDeletedAndMissing)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<QString> captions;
        std::vector<uint16_t> numbers;
    } cases[] = {
        {"deleted section skipped",
         "[Switch0]\nCaption=One\n[Switch1]\nCaption=None\n[Switch2]\nCaption=Mode\n",
         {"ONE", "MODE"},
         {0, 2}},
        {"any case of none is deleted",
         "[Switch0]\nCaption=none\n[Switch1]\nCaption=NoNe\n[Switch2]\nCaption=Two\n",
         {"TWO"},
         {2}},
        {"missing section ends the list", "[Switch0]\nCaption=One\n[Switch2]\nCaption=Two\n", {"ONE"}, {0}},
        {"section without caption ends the list",
         "[Switch0]\nCaption=One\n[Switch1]\nPoles=2\n[Switch2]\nCaption=Two\n",
         {"ONE"},
         {0}},
    };
    // Sections are read from Switch0 upward. A caption of none in any case skips the number, while
    // a missing section or one without a caption ends the list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.file);
        TSwitchPanel form;
        EXPECT_EQ(Captions(form), c.captions);
        std::vector<uint16_t> numbers;
        for (TOperatorSwitch *sw : form.Switches()) {
            // Tag counts the built switches 0, 1, … in order, while SwitchNo keeps the section
            // number, so the two differ after a skipped section.
            EXPECT_EQ(sw->Tag, int(numbers.size()));
            numbers.push_back(sw->SwitchNo);
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

// A panel without switches is no dead end: it keeps room for its whole
// caption and a hint, and its menu opens from anywhere inside it.
TEST_F(SwitchTest, AnEmptyPanelKeepsRoomForItsCaptionAndItsMenu)
{
    WriteConfig("[PanelSwitches]\nFontSize=12\n");
    TSwitchPanel form;
    form.Frame()->show();
    EXPECT_TRUE(form.Switches().empty());
    EXPECT_EQ(form.FontSize(), 12);
    const QFontMetrics caption(form.Frame()->font());
    // The caption is measured in the frame's font, and the height in the panel's own font.
    EXPECT_GT(form.width(), caption.horizontalAdvance(form.windowTitle()) + 2 * caption.height());
    EXPECT_GE(form.height(), 3 * QFontMetrics(form.font()).height());
    for (const QPoint at : {QPoint(2, 2), form.rect().center(), form.rect().bottomRight() - QPoint(2, 2)}) {
        bool shown = false;
        // The zero-delay timer fires once events run while the popup is shown. It records the
        // menu's visibility and closes it so that sendEvent returns.
        QTimer::singleShot(0, [&] {
            shown = form.PopupMenu1->isVisible();
            form.PopupMenu1->close();
        });
        // The event goes to the child under the point, in that child's coordinates, as a real
        // right click would.
        QWidget *under = form.childAt(at) ? form.childAt(at) : &form;
        QContextMenuEvent menu(QContextMenuEvent::Mouse, under->mapFrom(&form, at), form.mapToGlobal(at));
        QApplication::sendEvent(under, &menu);
        EXPECT_TRUE(shown) << at.x() << "," << at.y();
    }
}

TEST_F(SwitchTest, SwitchesWithoutPositionLineUpLeftToRight)
{
    WriteConfig("[Switch0]\nCaption=A\nPoles=1\n"
                "[Switch1]\nCaption=B\nPoles=2\nTop=40\n"
                "[Switch2]\nCaption=C\nLeft=300\n"
                "[Switch3]\nCaption=D\n");
    TSwitchPanel form;
    const auto sw = form.Switches();
    ASSERT_EQ(sw.size(), 4u);
    // The first unplaced switch sits at (1, 0). Each next switch without Left goes 5 pixels right
    // of the previous one, so B is at 1 + A's width + 5.
    EXPECT_EQ(sw[0]->pos(), QPoint(1, 0));
    EXPECT_EQ(sw[1]->pos(), QPoint(1 + sw[0]->width() + 5, 40));
    // A switch without a stored top takes the previous switch's top.
    EXPECT_EQ(sw[2]->pos(), QPoint(300, 40));
    EXPECT_EQ(sw[3]->pos(), QPoint(300 + sw[2]->width() + 5, 40));
    // The switches fit, and the caption above them too.
    EXPECT_EQ(form.size(),
              QSize(sw[3]->geometry().right() + 1, 40 + sw[1]->height()).expandedTo(form.MinimumClientSize()));
}

TEST_F(SwitchTest, HintNamesThePolesSignals)
{
    WriteConfig(ModeSwitch + "[Switch1]\nCaption=Speed\nPoles=1\n");
    DIGMSGSETNAME(12, "I12 auto");
    DIGMSGSETNAME(13, "I13 hand");
    TSwitchPanel form;
    const auto sw = form.Switches();
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(sw[0]->title(), "MODE");
    // The tooltip is the upper-cased hint followed by one line per pole: the signal's name, or
    // ---- for an unwired pole.
    EXPECT_EQ(sw[0]->toolTip(), "SELECT MODE\nI12 auto\n----\nI13 hand");
    EXPECT_EQ(sw[0]->ItemText(0), "AUTO");
    // Without a hint, the caption; a pole without a label shows the default.
    EXPECT_EQ(sw[1]->toolTip(), "SPEED\n----");
    // The default pole text is Label=Name, unlike the editor's Label=None.
    EXPECT_EQ(sw[1]->ItemText(0), "Label=Name");
}

TEST_F(SwitchTest, InitialSelectionFollowsTheStore)
{
    struct Case {
        TDigVal bit12, bit13;
        int selected;
    } cases[] = {
        {0, 0, 1}, // nothing on: the last pole without a signal
        {0, 1, 2},
        {1, 0, 0},
        {1, 1, -1}, // both on: a conflict, no pole
    };
    WriteConfig(ModeSwitch);
    // Signals 12 and 13 sit on poles 0 and 2. Exactly one on selects its pole, none on selects the
    // unwired pole 1, and both on selects nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bit12) << int(c.bit13));
        DIGMSGSETVALUE(12, c.bit12);
        DIGMSGSETVALUE(13, c.bit13);
        // The watcher spans the panel's whole life, so an empty record shows that neither building
        // nor destroying it wrote a signal.
        TWatcher watcher({12, 13});
        {
            TSwitchPanel form;
            ASSERT_EQ(form.Switches().size(), 1u);
            EXPECT_EQ(form.Switches()[0]->ItemIndex(), c.selected);
        }
        // Building the switch changed no signal.
        EXPECT_EQ(watcher.Finish(), "");
        EXPECT_EQ(DIGMSGGETVALUE(12), c.bit12);
        EXPECT_EQ(DIGMSGGETVALUE(13), c.bit13);
    }
}

TEST_F(SwitchTest, EveryPoleWiredLeavesNothingSelected)
{
    WriteConfig("[Switch0]\nCaption=Dir\nPoles=2\nBitInx0=20\nBitInx1=21\n");
    TSwitchPanel form;
    // No pole is unwired to fall back on, so with no signal on, nothing is selected.
    EXPECT_EQ(form.Switches()[0]->ItemIndex(), -1);
}

TEST_F(SwitchTest, SelectionWritesOneHotInPoleOrder)
{
    WriteConfig(ModeSwitch);
    DIGMSGSETVALUE(12, dvTrue);
    TSwitchPanel form;
    TOperatorSwitch *sw = form.Switches().at(0);
    ASSERT_EQ(sw->ItemIndex(), 0);

    TWatcher watcher({12, 13});
    sw->ItemButton(2)->click(); // 12 := 0, then 13 := 1
    sw->ItemButton(1)->click(); // 12 := 0 (no change), 13 := 0
    sw->ItemButton(1)->click(); // already selected: nothing
    // Each record entry is a write with its new value. The unchanged write of 12 on the second
    // click is not in the record.
    EXPECT_EQ(watcher.Finish(), "12=0 13=1 13=0 ");
    EXPECT_EQ(DIGMSGGETVALUE(12), dvFalse);
    EXPECT_EQ(DIGMSGGETVALUE(13), dvFalse);
}

TEST_F(SwitchTest, PolesSharingASignalSetItAgain)
{
    WriteConfig("[Switch0]\nCaption=S\nPoles=3\nBitInx0=30\nBitInx1=31\nBitInx2=30\n");
    DIGMSGSETVALUE(31, dvTrue);
    TSwitchPanel form;
    TOperatorSwitch *sw = form.Switches().at(0);
    ASSERT_EQ(sw->ItemIndex(), 1);
    TWatcher watcher({30, 31});
    sw->ItemButton(2)->click();
    // Poles 0 and 2 share signal 30. Selecting pole 2 leaves 30 set rather than cleared by pole 0,
    // so the record is 30=1 and then 31=0.
    EXPECT_EQ(watcher.Finish(), "30=1 31=0 ");
}

TEST_F(SwitchTest, SwitchFollowsTheControllerWithoutWritingBack)
{
    WriteConfig(ModeSwitch);
    DIGMSGSETVALUE(13, dvTrue);
    TSwitchPanel form;
    TOperatorSwitch *sw = form.Switches().at(0);
    ASSERT_EQ(sw->ItemIndex(), 2);

    struct Step {
        TObjInx bit;
        TDigVal value;
        int selected;
        TDigVal bit12, bit13;
    } steps[] = {
        {12, dvTrue, -1, 1, 1}, // 13 stays set: both on, no pole
        {12, dvFalse, 2, 0, 1}, // 13 alone is on again
        {13, dvFalse, 1, 0, 0}, // nothing on: the pole without a signal
        {12, dvTrue, 0, 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.bit << "=" << int(s.value));
        // Each step waits for the expected pole and then checks that the store holds exactly the
        // controller's values.
        EXPECT_TRUE(ControllerSets(s.bit, s.value, [&] { return sw->ItemIndex() == s.selected; }));
        EXPECT_EQ(DIGMSGGETVALUE(12), s.bit12);
        EXPECT_EQ(DIGMSGGETVALUE(13), s.bit13);
    }

    // Following wrote nothing: a watcher sees only the controller's change.
    TWatcher watcher({12, 13});
    EXPECT_TRUE(ControllerSets(13, dvTrue, [&] { return sw->Conflict(); }));
    EXPECT_EQ(watcher.Finish(), "13=1 ");
}

// A selector shows one pole.  Two of its signals on at once (AUTO selected,
// then the controller sets HAND's signal while AUTO's stays on) show as a
// conflict: no pole selected, the two poles marked, until one goes off.
TEST_F(SwitchTest, TwoSignalsOnShowAConflictInsteadOfAPole)
{
    WriteConfig(ModeSwitch);
    DIGMSGSETVALUE(12, dvTrue);
    {
        TSwitchPanel form;
        TOperatorSwitch *sw = form.Switches().at(0);
        ASSERT_EQ(sw->ItemIndex(), 0);
        EXPECT_FALSE(sw->Conflict());
        ASSERT_TRUE(ControllerSets(13, dvTrue, [&] { return sw->Conflict(); }));
        EXPECT_EQ(sw->ItemIndex(), -1);
        // The marked poles are the two whose signals are on, 0 and 2, and a marked pole's text is
        // red.
        EXPECT_EQ(std::vector<bool>({sw->PoleMarked(0), sw->PoleMarked(1), sw->PoleMarked(2)}),
                  std::vector<bool>({true, false, true}));
        EXPECT_EQ(sw->ItemButton(0)->palette().color(QPalette::WindowText), QColor(Qt::red));
        ASSERT_TRUE(ControllerSets(12, dvFalse, [&] { return !sw->Conflict(); }));
        // Once 12 is off, 13 alone is on, so pole 2 is selected and no longer marked.
        EXPECT_EQ(sw->ItemIndex(), 2);
        EXPECT_FALSE(sw->PoleMarked(2));
        // A click settles it the user's way.
        ASSERT_TRUE(ControllerSets(12, dvTrue, [&] { return sw->Conflict(); }));
        // Clicking pole 0 during the conflict selects it and clears 13, pole 2's signal.
        sw->ItemButton(0)->click();
        EXPECT_TRUE(testenv::pump_until([&] { return !sw->Conflict() && sw->ItemIndex() == 0; }));
        EXPECT_EQ(DIGMSGGETVALUE(13), dvFalse);
    }
    // Built while both are on, it shows the conflict from the start.
    DIGMSGSETVALUE(13, dvTrue);
    TSwitchPanel form;
    EXPECT_TRUE(form.Switches().at(0)->Conflict());
    EXPECT_EQ(form.Switches().at(0)->ItemIndex(), -1);
}

TEST_F(SwitchTest, RebuildWithdrawsTheOldSwitchesSubscriptions)
{
    WriteConfig(ModeSwitch);
    // The counter and subscriber counts are sampled first, so the checks compare against whatever
    // state was there before.
    const int16_t next = DIGMSGRETURNNEXTINX();
    const int before = sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 12);
    TSwitchPanel form;
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 12), before + 1);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 13), before + 1);
    // After two rebuilds the count is still one above the start, so each rebuild withdraws the old
    // switches' subscriptions.
    form.Refresh1->trigger();
    form.Refresh1->trigger();
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 12), before + 1);
    // Subscribing leaves the allocation counter of the bit controls alone.
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), next);
}

TEST_F(SwitchTest, MovingStoresThePositionUnderTheSwitchNumber)
{
    WriteConfig("[Switch0]\nCaption=One\nPoles=1\n[Switch1]\nCaption=NONE\n"
                "[Switch2]\nCaption=Two\nPoles=1\nTop=30\nLeft=100\n");
    TSwitchPanel form;
    form.show();
    TOperatorSwitch *sw = form.SwitchByNo(2);
    ASSERT_NE(sw, nullptr);
    form.Move1->trigger();
    ASSERT_TRUE(form.MoveMode());

    // A press at (20, 8) grabs the switch at (100, 30), and moving to (25, 18) shifts it to (105,
    // 40). Dragging far above the top clamps its top to 1.
    Mouse(sw, QEvent::MouseButtonPress, {20, 8}, Qt::LeftButton);
    EXPECT_TRUE(sw->Dragging);
    EXPECT_TRUE(form.Moving);
    Mouse(sw, QEvent::MouseMove, {25, 18}, Qt::LeftButton); // 5 right, 10 down
    EXPECT_EQ(sw->pos(), QPoint(105, 40));
    Mouse(sw, QEvent::MouseMove, {20, -200}, Qt::LeftButton); // far above the top
    EXPECT_EQ(sw->pos(), QPoint(105, 1));
    Mouse(sw, QEvent::MouseButtonRelease, {20, 8}, Qt::NoButton);
    EXPECT_FALSE(sw->Dragging);
    EXPECT_FALSE(form.Moving);

    // Release stores the position under Switch2, the switch's number, not under its list place 1.
    // The skipped Switch1 gets no Top.
    EXPECT_EQ(ConfigValue("Switch2", "Top"), "1");
    EXPECT_EQ(ConfigValue("Switch2", "Left"), "105");
    EXPECT_EQ(ConfigValue("Switch1", "Top"), "");
    EXPECT_EQ(ConfigValue("Switch2", "Caption"), "TWO");

    // A rebuild puts it where the file says.
    form.Refresh1->trigger();
    EXPECT_EQ(form.SwitchByNo(2)->pos(), QPoint(105, 1));
}

TEST_F(SwitchTest, WithoutMoveModeTheMouseMovesNothing)
{
    WriteConfig("[Switch0]\nCaption=One\nPoles=1\nTop=30\nLeft=100\n");
    TSwitchPanel form;
    form.show();
    TOperatorSwitch *sw = form.Switches().at(0);
    Mouse(sw, QEvent::MouseButtonPress, {20, 8}, Qt::LeftButton);
    Mouse(sw, QEvent::MouseMove, {40, 40}, Qt::LeftButton);
    Mouse(sw, QEvent::MouseButtonRelease, {40, 40}, Qt::NoButton);
    EXPECT_EQ(sw->pos(), QPoint(100, 30));
    EXPECT_EQ(ConfigValue("Switch0", "Top"), "30");
}

TEST_F(SwitchTest, EditAndMoveAreExclusive)
{
    WriteConfig(ModeSwitch);
    TSwitchPanel form;
    // Edit and Move act as one choice: checking one clears the other, and triggering a checked
    // Edit clears both.
    form.Edit1->trigger();
    EXPECT_TRUE(form.EditChecked());
    form.Move1->trigger();
    EXPECT_TRUE(form.MoveMode());
    EXPECT_FALSE(form.EditChecked());
    form.Edit1->trigger();
    EXPECT_TRUE(form.EditChecked());
    EXPECT_FALSE(form.MoveMode());
    form.Edit1->trigger();
    EXPECT_FALSE(form.EditChecked());
    EXPECT_FALSE(form.MoveMode());
}

TEST_F(SwitchTest, PopupCancelsAMove)
{
    WriteConfig(ModeSwitch);
    TSwitchPanel form;
    form.show();
    form.Move1->trigger();
    TOperatorSwitch *sw = form.Switches().at(0);
    Mouse(sw, QEvent::MouseButtonPress, {20, 8}, Qt::LeftButton);
    ASSERT_TRUE(form.Moving);
    // Opening the popup ends the move that the press started.
    form.PopupMenu1Popup();
    EXPECT_FALSE(form.Moving);
}

TEST(PanelSwitchDrop, OnlyDigitalBitDragsCarryAnIndex)
{
    struct Case {
        const char *format;
        QByteArray data;
        std::optional<TObjInx> bit;
    } cases[] = {
        {DigBitMimeType, "37", 37},    {DigBitMimeType, "0", 0},   {DigBitMimeType, "65535", 65535},
        {DigBitMimeType, "65536", {}}, {DigBitMimeType, "-1", {}}, {DigBitMimeType, "abc", {}},
        {DigBitMimeType, "", {}},      {"text/plain", "37", {}},
    };
    // Only the digital-bit format with a decimal value from 0 to 65535 yields an index.
    // Out-of-range, negative, non-numeric or empty data, another format, or a null pointer give
    // none.
    for (const Case &c : cases) {
        QMimeData mime;
        mime.setData(c.format, c.data);
        EXPECT_EQ(PanelSwitchDraggedBit(&mime), c.bit) << c.format << " " << c.data.constData();
    }
    EXPECT_EQ(PanelSwitchDraggedBit(nullptr), std::nullopt);
}

TEST_F(SwitchTest, DroppedBitAssignsTheSelectedPole)
{
    WriteConfig(ModeSwitch + "[Switch1]\nCaption=Dir\nPoles=2\nBitInx0=20\nBitInx1=21\n");
    TSwitchPanel form;
    TOperatorSwitch *mode = form.SwitchByNo(0);
    TOperatorSwitch *dir = form.SwitchByNo(1);
    ASSERT_EQ(mode->ItemIndex(), 1);
    ASSERT_EQ(dir->ItemIndex(), -1);

    std::unique_ptr<QMimeData> bit(BitDrag("37"));
    QMimeData text;
    text.setText("37");
    // A drag enter is accepted for the digital-bit format but not for plain text with the same
    // digits.
    EXPECT_TRUE(DragEnterAccepted(mode, *bit));
    EXPECT_FALSE(DragEnterAccepted(mode, text));

    const std::string before = ReadConfig();
    form.SwitchDrop(dir, 37); // no selected pole: nothing changes
    EXPECT_EQ(ReadConfig(), before);

    // Dropping on Mode writes the signal to its selected pole, 1, the unwired one, and leaves pole
    // 0's 12.
    form.SwitchDrop(mode, 37);
    EXPECT_EQ(ConfigValue("Switch0", "BitInx1"), "37");
    EXPECT_EQ(ConfigValue("Switch0", "BitInx0"), "12");
    EXPECT_EQ(mode->ItemBit(1), 37);
    // Hint and store wait for the next rebuild.
    EXPECT_EQ(mode->toolTip(), "SELECT MODE\n12\n----\n13");
    EXPECT_EQ(DIGMSGGETVALUE(37), dvFalse);

    form.Refresh1->trigger();
    mode = form.SwitchByNo(0);
    EXPECT_EQ(mode->toolTip(), "SELECT MODE\n12\n37\n13");
    // After the rebuild every pole is wired, so there is no unwired pole left to select.
    EXPECT_EQ(mode->ItemIndex(), -1);
}

TEST_F(SwitchTest, FontSizeAndPlacementAreStored)
{
    WriteConfig(ModeSwitch);
    {
        TSwitchPanel form;
        // Without a stored size the panel starts at 10. Bigger stores 11 at once along with the
        // placement, and two Smallers leave 9, which is stored on destruction.
        EXPECT_EQ(form.FontSize(), 10);
        form.Bigger1->trigger();
        EXPECT_EQ(ConfigValue("PanelSwitches", "FontSize"), "11");
        EXPECT_FALSE(ConfigValue("PanelSwitches", "Form").isEmpty());
        form.Smaller1->trigger();
        form.Smaller1->trigger();
    }
    // Destruction stores the last size.
    EXPECT_EQ(ConfigValue("PanelSwitches", "FontSize"), "9");
    TSwitchPanel again;
    EXPECT_EQ(again.FontSize(), 9);
}

TEST_F(SwitchTest, SmallerStopsAtOnePoint)
{
    WriteConfig(ModeSwitch + "[PanelSwitches]\nFontSize=1\n");
    TSwitchPanel form;
    // The size never goes below 1, and the stored value stays 1.
    form.Smaller1->trigger();
    EXPECT_EQ(form.FontSize(), 1);
    EXPECT_EQ(ConfigValue("PanelSwitches", "FontSize"), "1");
}

TEST_F(SwitchTest, NewSwitchEditsTheFirstFreeNumber)
{
    WriteConfig("[Switch0]\nCaption=One\n[Switch1]\nCaption=NONE\n[Switch2]\nCaption=Two\n");
    TSwitchPanel form;
    // Section 1's caption is NONE, so 1 is the first free number and the editor opens there.
    int opened = -1;
    WhenModal([&](TSwitchEditor &dlg) {
        opened = dlg.SwitchNo;
        dlg.SetCell(1, 1, "Gear");
        dlg.SetCell(1, 3, "1");
        dlg.Button3->click();
        dlg.OKBtn->click();
    });
    form.NewSwitch->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(Captions(form), (std::vector<QString>{"ONE", "GEAR", "TWO"}));
    // The pole rows appeared after the save and were not saved themselves.
    EXPECT_EQ(form.SwitchByNo(1)->ItemText(0), "Label=Name");
}

TEST_F(SwitchTest, NewSwitchWithAllNumbersTakenDoesNothing)
{
    std::string file;
    // Switches 0 to 100 all exist, so New Switch finds no free number.
    for (int n = 0; n <= 100; ++n)
        file += "[Switch" + std::to_string(n) + "]\nCaption=S" + std::to_string(n) + "\nLeft=1\nTop=1\n";
    WriteConfig(file);
    TSwitchPanel form;
    ASSERT_EQ(form.Switches().size(), 101u);
    bool opened = false;
    QTimer probe;
    // The zero-interval timer keeps looking for a modal window while events run and closes any it
    // finds. A dialog would then count as opened instead of blocking.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    probe.start(0);
    form.NewSwitch->trigger();
    // The predicate never holds, so this only runs events for 100 ms.
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(opened);
    EXPECT_EQ(form.Switches().size(), 101u);
}

TEST_F(SwitchTest, EditModeReleaseOpensTheEditorThenRebuilds)
{
    WriteConfig("[Switch0]\nCaption=One\n[Switch1]\nCaption=NONE\n[Switch2]\nCaption=Two\nPoles=1\n");
    TSwitchPanel form;
    form.show();
    form.Edit1->trigger();
    TOperatorSwitch *sw = form.SwitchByNo(2);
    int opened = -1;
    WhenModal([&](TSwitchEditor &dlg) {
        opened = dlg.SwitchNo;
        dlg.Button4->click(); // Delete
    });
    // In edit mode, a press and release on switch 2 opens its editor. Delete writes NONE there,
    // and the rebuild that follows leaves only ONE.
    Mouse(sw, QEvent::MouseButtonPress, {20, 8}, Qt::LeftButton);
    Mouse(sw, QEvent::MouseButtonRelease, {20, 8}, Qt::NoButton);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(Captions(form), std::vector<QString>{"ONE"});
    EXPECT_EQ(ConfigValue("Switch2", "Caption"), "NONE");
}
