// The J18 joystick panel: switch codes, the stick by mouse with its
// direction contacts, the switch boxes by mouse and by drop, the game-port
// joystick through the real component, the gauges and the settings section.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "controls/digital_bit.h"
#include "devices/bar_gauge.h"
#include "devices/rotary_knob.h"
#include "devices/game_joystick.h"
#include "panels/joystick_panel.h"
#include "settings/bag.h"
#include "sigpost.h"
#include "testenv.h"
#include "virtualjoy.h"

namespace
{

// Reads a signal from the digital store; any value other than dvTrue counts as off.
bool Dig(TObjInx i)
{
    return DIGMSGGETVALUE(i) == dvTrue;
}

// Every test starts from cleared message stores, an empty panelsim home directory and a newly
// built panel, because the tests share one process and one set of stores.
class JoystickPanel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Stores of 250 digital, 24 position and 24 analog entries; every signal and channel index
        // a test uses must stay below these sizes.
        DIGMSGCREATE(250);
        POSMSGCREATE(24);
        ANAMSGCREATE(24);
        // A fresh start when the tests share one process and store.
        for (TObjInx i = 0; i < 250; ++i)
            DIGMSGSETVALUE(i, dvFalse);
        for (TObjInx i = 0; i < 24; ++i) {
            POSMSGSETVALUE(i, 0);
            ANAMSGSETVALUE(i, 0);
        }
        // Files an earlier test wrote, such as panelsim.ini and machine.cfg, are deleted before
        // the panel is built, so each test sees only the configuration it writes itself.
        for (const auto &f : std::filesystem::directory_iterator(testenv::panelsim_home()))
            std::filesystem::remove_all(f.path());
        form = std::make_unique<TJoystickPanel>();
    }

    // Signals 11 .. 20 on the boxes, in table order.
    void AssignBoxes()
    {
        // Gives Sw1 11, Sw2 12, Sw3 13, Sw4U 14, Sw4D 15, Sw5 16, Sw6 17, Sw7 18, SwFwd 19 and
        // SwRev 20; the centre box is not in the list and keeps signal 0.
        int tag = 11;
        for (TSwitchBox *b : Boxes())
            b->Tag = tag++;
    }
    // These are the ten boxes that can carry a signal, without CheckBoxSw4C, in the same order as
    // the keys Sw1 .. Sw7, JoyFwd, JoyRev in the settings tests.
    std::vector<TSwitchBox *> Boxes() const
    {
        return {form->CheckBoxSw1,   form->CheckBoxSw2,  form->CheckBoxSw3, form->CheckBoxSw4U,
                form->CheckBoxSw4D,  form->CheckBoxSw5,  form->CheckBoxSw6, form->CheckBoxSw7,
                form->CheckBoxSwfwd, form->CheckBoxSwRev};
    }

    // A configuration file named by panelsim.ini, holding a "JoyStick" section.
    static void WriteConfig(const std::string &section)
    {
        // Two files are needed: panelsim.ini only names machine.cfg, and the panel's section is
        // read from and written back to that second file.
        testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
        testenv::write_file("machine.cfg", "[JoyStick]\n" + section);
    }

    // The event's own button is NoButton, as for any move; only the held buttons decide whether
    // the stick follows the pointer.
    void Move(int y, Qt::MouseButtons held)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(20, y), form->mapToGlobal(QPointF(20, y)), Qt::NoButton,
                      held, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &e);
    }

    // Resetting this pointer destroys the panel, which is when the tests expect the section to be
    // written to the configuration file.
    std::unique_ptr<TJoystickPanel> form;
};

TEST_F(JoystickPanel, Layout)
{
    EXPECT_EQ(form->windowTitle(), "J18 Joystick");
    EXPECT_EQ(form->size(), QSize(242, 334));
    EXPECT_EQ(form->CheckBoxSw4U->text(), "Sw4 Up");
    EXPECT_EQ(form->CheckBoxSw4U->pos(), QPoint(136, 112));
    EXPECT_EQ(form->CheckBoxExternJoy->text(), "Ext Joystk");
    // Other tests rely on these starting values: the stick arithmetic begins at BarGauge1's 20,
    // and unconfigured gauges stay at 20 and 80.
    EXPECT_EQ(form->BarGauge1->Progress(), 20);
    EXPECT_EQ(form->RotaryKnob1->Position(), 80);
    EXPECT_EQ(form->RotaryKnob1->Max(), 95);
    EXPECT_EQ(form->Timer1->interval(), 100);
    form.reset();
}

TEST_F(JoystickPanel, SwitchCodesSetTheirBoxAndSignal)
{
    AssignBoxes();
    struct Case {
        char code;
        TSwitchBox *box;
        TObjInx signal;
    };
    // Switch 4 up and down take signals 14 and 15, so Sw5 to Sw7 get 16 to 18; letters work in
    // either case.
    const Case cases[] = {
        {'1', form->CheckBoxSw1, 11},   {'2', form->CheckBoxSw2, 12},   {'3', form->CheckBoxSw3, 13},
        {'5', form->CheckBoxSw5, 16},   {'6', form->CheckBoxSw6, 17},   {'7', form->CheckBoxSw7, 18},
        {'U', form->CheckBoxSw4U, 14},  {'u', form->CheckBoxSw4U, 14},  {'D', form->CheckBoxSw4D, 15},
        {'d', form->CheckBoxSw4D, 15},  {'F', form->CheckBoxSwfwd, 19}, {'f', form->CheckBoxSwfwd, 19},
        {'R', form->CheckBoxSwRev, 20}, {'r', form->CheckBoxSwRev, 20},
    };
    for (const Case &c : cases) {
        // Each code is set and then cleared before the next one, so a box left checked by one case
        // cannot mask a fault in another.
        form->SetJoySwitch(c.code, true);
        EXPECT_TRUE(c.box->isChecked()) << c.code;
        EXPECT_TRUE(Dig(c.signal)) << c.code;
        form->SetJoySwitch(c.code, false);
        EXPECT_FALSE(c.box->isChecked()) << c.code;
        EXPECT_FALSE(Dig(c.signal)) << c.code;
    }
    // Codes without a box of their own must tick no box, not even the centre, and no signal 0 ..
    // 29, a range that covers all ten assigned signals.
    for (uint8_t code : {uint8_t('4'), uint8_t('0'), uint8_t('8'), uint8_t('x'), uint8_t(0), uint8_t(255)}) {
        form->SetJoySwitch(code, true);
        for (TSwitchBox *b : Boxes())
            EXPECT_FALSE(b->isChecked()) << int(code);
        EXPECT_FALSE(form->CheckBoxSw4C->isChecked());
        for (TObjInx i = 0; i < 30; ++i)
            EXPECT_FALSE(Dig(i)) << int(code);
    }
}

TEST_F(JoystickPanel, SwitchFourPositionsExcludeEachOther)
{
    form->CheckBoxSw4U->Tag = 17;
    form->CheckBoxSw4D->Tag = 18;
    form->SetJoySwitch('u', true);
    EXPECT_TRUE(Dig(17));
    // Choosing down clears up in both box and signal; choosing the centre then clears down the
    // same way.
    form->SetJoySwitch('d', true);
    EXPECT_FALSE(Dig(17));
    EXPECT_TRUE(Dig(18));
    EXPECT_FALSE(form->CheckBoxSw4U->isChecked());
    form->SetJoySwitch('c', true);
    EXPECT_FALSE(Dig(18));
    EXPECT_FALSE(form->CheckBoxSw4D->isChecked());
    EXPECT_TRUE(form->CheckBoxSw4C->isChecked());
    EXPECT_FALSE(Dig(0)); // the centre has no signal, and signal 0 is not written for it
    form->SetJoySwitch('U', true);
    EXPECT_FALSE(form->CheckBoxSw4C->isChecked());
    EXPECT_TRUE(Dig(17));
}

TEST_F(JoystickPanel, StickByMouseWithDeadBandContacts)
{
    AssignBoxes(); // SwFwd 19, SwRev 20
    // The stick value is also written to analog channel 3.
    form->StickChannel = 3;
    // The press at y = 200 grabs the stick; from then on the value follows the pointer, starting
    // from BarGauge1's 20.
    QTest::mousePress(form.get(), Qt::LeftButton, {}, QPoint(20, 200));
    ASSERT_TRUE(form->StickHeld);
    struct Step {
        int y, stick;
        bool fwd, rev;
    };
    // Stick = 20 + 2 * (200 - y): y = 140 gives 20 + 120 = 140, y = 261 gives 20 - 122 = -102.
    // Reverse closes above +100 and forward below -100; at exactly +100 or -100 a contact keeps
    // its state, and between the two both are open.
    const Step steps[] = {
        {140, 140, false, true},                             // 60 pixels up raises the stick by 120
        {170, 80, false, false},                             // below +100: reverse opens
        {160, 100, false, false},                            // exactly +100: no change
        {159, 102, false, true},  {160, 100, false, true},   // back to exactly +100: still closed
        {161, 98, false, false},  {260, -100, false, false}, // exactly -100: no change
        {261, -102, true, false}, {260, -100, true, false},
        {259, -98, false, false}, {-50, -98, false, false}, // 520 would be out of range: the stick stays
    };
    for (const Step &s : steps) {
        Move(s.y, Qt::LeftButton);
        EXPECT_EQ(form->BarGauge1->Progress(), s.stick) << "y " << s.y;
        EXPECT_EQ(form->CheckBoxSwfwd->isChecked(), s.fwd) << "y " << s.y;
        EXPECT_EQ(form->CheckBoxSwRev->isChecked(), s.rev) << "y " << s.y;
        EXPECT_EQ(Dig(19), s.fwd) << "y " << s.y;
        EXPECT_EQ(Dig(20), s.rev) << "y " << s.y;
        EXPECT_EQ(ANAMSGGETVALUE(3), s.stick) << "y " << s.y;
    }
    QTest::mouseRelease(form.get(), Qt::LeftButton, {}, QPoint(20, -50));
    EXPECT_FALSE(form->StickHeld);
    Move(0, Qt::NoButton); // moves without the button leave the stick alone
    EXPECT_EQ(form->BarGauge1->Progress(), -98);
    // Only the left button grabs the stick.
    QTest::mousePress(form.get(), Qt::RightButton, {}, QPoint(20, 0));
    EXPECT_FALSE(form->StickHeld);
    QTest::mouseRelease(form.get(), Qt::RightButton, {}, QPoint(20, 0));
}

TEST_F(JoystickPanel, BoxesByMouseLatchOrPushAndReactToTheLeftButtonOnly)
{
    QCheckBox *sw1 = form->CheckBoxSw1;
    form->CheckBoxSw1->Tag = 5;
    const QPoint at = sw1->rect().center();

    // Shift with the left button makes the box a push button: the signal is on only while pressed,
    // and the box ends unchecked.
    QTest::mousePress(sw1, Qt::LeftButton, Qt::ShiftModifier, at);
    EXPECT_TRUE(Dig(5));
    QTest::mouseRelease(sw1, Qt::LeftButton, Qt::ShiftModifier, at);
    EXPECT_FALSE(Dig(5));
    EXPECT_FALSE(sw1->isChecked());

    // A plain left click latches: box and signal stay on until the next left click, and the right
    // button changes nothing.
    QTest::mouseClick(sw1, Qt::LeftButton, {}, at);
    EXPECT_TRUE(Dig(5));
    EXPECT_TRUE(sw1->isChecked());
    QTest::mouseClick(sw1, Qt::RightButton, {}, at);
    EXPECT_TRUE(Dig(5));
    EXPECT_TRUE(sw1->isChecked());
    QTest::mouseClick(sw1, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, at); // not Shift alone
    EXPECT_FALSE(Dig(5));
    EXPECT_FALSE(sw1->isChecked());
}

TEST_F(JoystickPanel, SwitchFourByMouseAndUnassignedBoxesLeaveItAlone)
{
    // Sw1 keeps signal 0 here, the same signal the centre box carries.
    form->CheckBoxSw4U->Tag = 14;
    form->CheckBoxSw4D->Tag = 15;
    auto click = [](QCheckBox *b) { QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center()); };

    click(form->CheckBoxSw4U);
    EXPECT_TRUE(Dig(14));
    // A box without a signal has signal 0 like the centre box; clicking it
    // must not work switch 4.
    click(form->CheckBoxSw1);
    EXPECT_TRUE(form->CheckBoxSw1->isChecked());
    EXPECT_TRUE(form->CheckBoxSw4U->isChecked());
    EXPECT_TRUE(Dig(14));

    click(form->CheckBoxSw4D);
    EXPECT_TRUE(Dig(15));
    EXPECT_FALSE(Dig(14));
    EXPECT_FALSE(form->CheckBoxSw4U->isChecked());
    // The centre clears down and ticks itself; the next up unticks it again.
    click(form->CheckBoxSw4C);
    EXPECT_FALSE(Dig(15));
    EXPECT_FALSE(form->CheckBoxSw4D->isChecked());
    EXPECT_TRUE(form->CheckBoxSw4C->isChecked());
    click(form->CheckBoxSw4U);
    EXPECT_FALSE(form->CheckBoxSw4C->isChecked());
    EXPECT_TRUE(Dig(14));
}

TEST_F(JoystickPanel, DroppedBitControlAssignsItsSignalForTheSession)
{
    // Sw1 gets signal 5 from the file before anything is dropped on it.
    WriteConfig("Sw1=5\n");
    form->ConfigureJoystick();
    DIGMSGSETNAME(42, "Feed hold");
    // One payload serves the enter and drop events, which only point to it; it carries the digital
    // bit mime type and the signal number as text.
    auto data = std::make_unique<QMimeData>();
    data->setData(DigBitMimeType, "42");

    auto enter = [&](QWidget *target) {
        QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(enter(form->CheckBoxSw1));
    EXPECT_FALSE(enter(form->CheckBoxSw4C)); // the centre position never has a signal
    // Plain text holding the same number is refused, because only the digital bit type counts.
    QMimeData other;
    other.setText("42");
    QDragEnterEvent foreign(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, {});
    QApplication::sendEvent(form->CheckBoxSw1, &foreign);
    EXPECT_FALSE(foreign.isAccepted());

    // The drop replaces Sw1's signal 5 with 42 and shows 42's name as the tooltip.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(form->CheckBoxSw1, &drop);
    EXPECT_EQ(form->CheckBoxSw1->Tag, 42);
    EXPECT_EQ(form->CheckBoxSw1->toolTip(), "Feed hold");
    QTest::mouseClick(form->CheckBoxSw1, Qt::LeftButton, {}, form->CheckBoxSw1->rect().center());
    EXPECT_TRUE(Dig(42));
    EXPECT_FALSE(Dig(5));

    // The dropped signal lasts only for the session: the section written when the panel is
    // destroyed still holds 5. Keys come back upper-cased, hence the search for "SW1=5".
    form.reset();
    EXPECT_NE(testenv::read_file(testenv::panelsim_home() / "machine.cfg").find("SW1=5"), std::string::npos);
}

TEST_F(JoystickPanel, GaugesAndKnobFollowThePositionsOnTheTimer)
{
    // Channel 1 (Chariage) shows negated on BarGauge2, channel 2 (Dog) on BarGauge3 and channel 3
    // (NintyDeg) on the knob; channel 4's 10000 appears negated on BarGaugeSawR, and channel 5's
    // 20000 appears unchanged on BarGaugeSawL.
    WriteConfig("Chariage=1\nDog=2\nNintyDeg=3\nSawLChan=4\nSawRChan=5\n");
    form->ConfigureJoystick();
    POSMSGSETVALUE(1, 100);
    POSMSGSETVALUE(2, 300);
    POSMSGSETVALUE(3, 120);
    POSMSGSETVALUE(4, 10000);
    POSMSGSETVALUE(5, 20000);
    // The gauges change only on Timer1's tick, so the test waits until one of them has moved and
    // then checks the others.
    ASSERT_TRUE(testenv::pump_until([&] { return form->BarGauge2->Progress() == -100; }));
    EXPECT_EQ(form->BarGauge3->Progress(), 200);
    EXPECT_EQ(form->RotaryKnob1->Position(), 95); // 120 clamped to the knob's range
    EXPECT_EQ(form->BarGaugeSawR->Progress(), -10000);
    EXPECT_EQ(form->BarGaugeSawL->Progress(), 20000);

    POSMSGSETVALUE(3, 40);
    POSMSGSETVALUE(1, 5000); // -5000 is outside -1200 .. 1800: the gauge keeps -100
    // The knob reaching 40 proves that a later tick has run, so BarGauge2 still at -100 shows the
    // out-of-range value was skipped rather than not yet read.
    ASSERT_TRUE(testenv::pump_until([&] { return form->RotaryKnob1->Position() == 40; }));
    EXPECT_EQ(form->BarGauge2->Progress(), -100);
}

TEST_F(JoystickPanel, UnconfiguredChannelsLeaveTheGaugesAtTheirStart)
{
    // Position 0 gets a value so that reading an unassigned channel as channel 0 would show;
    // UpdateGauges is called directly instead of waiting for the timer.
    POSMSGSETVALUE(0, 77);
    form->UpdateGauges();
    EXPECT_EQ(form->BarGauge2->Progress(), 20);
    EXPECT_EQ(form->BarGauge3->Progress(), 20);
    EXPECT_EQ(form->RotaryKnob1->Position(), 80);
}

TEST_F(JoystickPanel, SettingsSectionRoundTrip)
{
    // Every key of the section is given, with 300 twice to see what is kept of values above 255.
    WriteConfig("Sw1=5\nSw2=6\nSw3=7\nSw4u=17\nSw4d=18\nSw5=9\nSw6=10\nSw7=11\nJoyFwd=12\nJoyRev=13\n"
                "JoyStick1=2\nJoySw1=117\nJoySw2=68\nJoySw3=300\nChariage=1\nDog=4\nNintyDeg=300\n"
                "SawLChan=7\nSawRChan=8\nActive=0\n");
    DIGMSGSETNAME(5, "Feed hold");
    form->ConfigureJoystick();

    EXPECT_EQ(form->BagJoyStick->IniSect(), "JoyStick");
    // In Boxes order, Sw4u and Sw4d take 17 and 18 between Sw3 and Sw5.
    const std::vector<int> tags = {5, 6, 7, 17, 18, 9, 10, 11, 12, 13};
    const auto boxes = Boxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i]->Tag, tags[i]) << i;
    EXPECT_EQ(form->CheckBoxSw4C->Tag, 0);
    EXPECT_EQ(form->StickChannel, 2);
    EXPECT_EQ(form->ButtonCode1, 117);
    EXPECT_EQ(form->ButtonCode2, 68);
    // JoySw3 = 300 keeps only its low byte, 44, while the absent JoySw4 stays at its default.
    EXPECT_EQ(form->ButtonCode3, 300 & 0xFF);
    EXPECT_EQ(form->ButtonCode4, 51); // default '3'
    EXPECT_EQ(form->CarriageChannel, 1);
    EXPECT_EQ(form->DogChannel, 4);
    EXPECT_EQ(form->NinetyDegChannel, 44); // 300 keeps its low 8 bits
    EXPECT_EQ(form->SawLChannel, 7);
    EXPECT_EQ(form->SawRChannel, 8);
    // A tooltip shows a signal's set name, the bare number for an unnamed signal, and nothing for
    // the centre box.
    EXPECT_EQ(form->CheckBoxSw1->toolTip(), "Feed hold");
    EXPECT_EQ(form->CheckBoxSw2->toolTip(), "6"); // a fresh signal's name is its number
    EXPECT_TRUE(form->CheckBoxSw4C->toolTip().isEmpty());

    // The box is ticked and the window moved before the panel is destroyed, so both changes appear
    // in the written section.
    form->CheckBoxExternJoy->setChecked(true);
    form->setGeometry(120, 90, 242, 334);
    form.reset();

    const std::string cfg = testenv::read_file(testenv::panelsim_home() / "machine.cfg");
    // ACTIVE is written from the box, not from the Active=0 that was read in.
    EXPECT_NE(cfg.find("ACTIVE=1"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("FORM="), std::string::npos) << cfg;
    // Values are written back as they were read: NINTYDEG stays 300 in the file, although the
    // channel became 44.
    EXPECT_NE(cfg.find("SW4U=17"), std::string::npos) << cfg; // assignments written back unchanged
    EXPECT_NE(cfg.find("NINTYDEG=300"), std::string::npos) << cfg;

    // A new panel reading the same file gets back both the ticked box and the geometry.
    form = std::make_unique<TJoystickPanel>();
    form->ConfigureJoystick();
    EXPECT_TRUE(form->CheckBoxExternJoy->isChecked());
    EXPECT_EQ(form->geometry(), QRect(120, 90, 242, 334));
}

TEST_F(JoystickPanel, DefaultsWithoutASection)
{
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
    form->ConfigureJoystick();
    for (TSwitchBox *b : Boxes())
        EXPECT_EQ(b->Tag, 0);
    // A box without a signal shows its key name as its tooltip.
    EXPECT_EQ(form->CheckBoxSw1->toolTip(), "Sw1");
    EXPECT_EQ(form->CheckBoxSwfwd->toolTip(), "SwFwd");
    EXPECT_EQ(form->CheckBoxSw4U->toolTip(), "Sw4u");
    // The default button codes 55, 49, 50 and 51 are the characters '7', '1', '2' and '3'.
    EXPECT_EQ((std::vector<int>{form->ButtonCode1, form->ButtonCode2, form->ButtonCode3, form->ButtonCode4}),
              (std::vector<int>{55, 49, 50, 51}));
    EXPECT_FALSE(form->CheckBoxExternJoy->isChecked());
    EXPECT_EQ(form->StickChannel, 0);
}

// The game-port joystick drives the panel through the real component.
class JoystickPanelGamePort : public JoystickPanel
{
  protected:
    void SetUp() override
    {
        JoystickPanel::SetUp();
        // A virtual joystick is attached before each test; if none can be attached, the test fails
        // with SDL's error.
        ASSERT_TRUE(stick.Attached()) << SDL_GetError();
        // Poll drives the virtual stick as device 0, so a real device in that place makes the test
        // skip.
        if (stick.Index() != 0) GTEST_SKIP() << "a real joystick holds game port one";
    }
    // Axis 0 takes x and axis 1 takes y through RawX and RawY, and the component is polled by
    // hand, so each step's result is ready on return.
    void Poll(int x, int y)
    {
        stick.SetRaw(0, RawX(x));
        stick.SetRaw(1, RawY(y));
        form->Joystick1->Poll();
    }
    VirtualJoystick stick;
};

TEST_F(JoystickPanelGamePort, StickAndButtonsWorkTheSignals)
{
    // Sets Sw4u/Sw4d to 17/18, JoyFwd/JoyRev to 19/20 and the stick to analog channel 2; button 1
    // gets code 117, the character 'u'.
    WriteConfig("Sw1=5\nSw4u=17\nSw4d=18\nJoyFwd=19\nJoyRev=20\nJoyStick1=2\nJoySw1=117\nActive=1\n");
    form->ConfigureJoystick();
    // "Active" ticked "Ext Joystk", which enabled it.  The test polls by
    // hand and runs no event loop, so the timer does not interfere.
    ASSERT_TRUE(form->Joystick1->Active());

    struct Step {
        int x, y;
        bool up, centre, down, rev, fwd;
    };
    // X above 200 moves switch 4 up and x below -200 moves it down; at exactly ±200 it keeps its
    // state, and strictly between it goes to the centre. Y above 100 closes reverse and below -100
    // closes forward, with the same keep-at-the-limit rule. The gauge and channel 2 take y
    // unchanged.
    const Step steps[] = {
        {0, 0, false, true, false, false, false},      {300, 150, true, false, false, true, false},
        {0, 0, false, true, false, false, false},     // x back: 17 := 0, centre ticked
        {200, 100, false, true, false, false, false}, // exactly 200 and 100: nothing moves
        {-300, -101, false, false, true, false, true}, {-200, -100, false, false, true, false, true},
        {-199, -99, false, true, false, false, false}, {0, 512, false, true, false, true, false},
        {0, -511, false, true, false, false, true},
    };
    for (const Step &s : steps) {
        Poll(s.x, s.y);
        const std::string at = std::to_string(s.x) + "," + std::to_string(s.y);
        EXPECT_EQ(form->CheckBoxSw4U->isChecked(), s.up) << at;
        EXPECT_EQ(form->CheckBoxSw4C->isChecked(), s.centre) << at;
        EXPECT_EQ(form->CheckBoxSw4D->isChecked(), s.down) << at;
        EXPECT_EQ(Dig(17), s.up) << at;
        EXPECT_EQ(Dig(18), s.down) << at;
        EXPECT_EQ(Dig(20), s.rev) << at;
        EXPECT_EQ(Dig(19), s.fwd) << at;
        EXPECT_EQ(form->BarGauge1->Progress(), s.y) << at;
        EXPECT_EQ(ANAMSGGETVALUE(2), s.y) << at;
    }

    // Button 1 works Sw4 Up ("JoySw1" = 117) at x = 200, where the stick
    // leaves switch 4 alone; button 2 keeps its default '1', a push button.
    Poll(200, 0);
    // At x = 200 switch 4 stays in the centre left by the last step, so only the button moves it
    // up, and releasing the button clears it again.
    stick.SetButton(1, true);
    Poll(200, 0);
    EXPECT_TRUE(form->CheckBoxSw4U->isChecked());
    EXPECT_TRUE(Dig(17));
    stick.SetButton(1, false);
    Poll(200, 0);
    EXPECT_FALSE(form->CheckBoxSw4U->isChecked());
    EXPECT_FALSE(Dig(17));

    // Button 2 pushes Sw1: signal 5 stays on across polls while the button is held, then goes off
    // with the box unchecked on release.
    stick.SetButton(2, true);
    Poll(200, 0);
    EXPECT_TRUE(Dig(5));
    Poll(200, 0);
    EXPECT_TRUE(Dig(5));
    stick.SetButton(2, false);
    Poll(200, 0);
    EXPECT_FALSE(Dig(5));
    EXPECT_FALSE(form->CheckBoxSw1->isChecked());
}

TEST_F(JoystickPanelGamePort, ExtJoystkBoxStartsAndStopsPolling)
{
    WriteConfig("JoyStick1=2\n");
    form->ConfigureJoystick();
    // There is no Active key, so the joystick starts switched off.
    EXPECT_FALSE(form->Joystick1->Active());
    // Clicking the box starts polling; the timer, run by pump_until, carries the raw Y of 250 to
    // channel 2 and BarGauge1.
    form->CheckBoxExternJoy->click();
    ASSERT_TRUE(form->Joystick1->Active());
    stick.SetRaw(1, RawY(250));
    ASSERT_TRUE(testenv::pump_until([] { return ANAMSGGETVALUE(2) == 250; }));
    EXPECT_EQ(form->BarGauge1->Progress(), 250);
    form->CheckBoxExternJoy->click();
    EXPECT_FALSE(form->Joystick1->Active());
}

// This test uses the plain fixture, so no virtual joystick is attached.
TEST_F(JoystickPanel, ExtJoystkWithoutJoystickStaysOff)
{
    if (joy::StartServices() && SDL_NumJoysticks() > 0) GTEST_SKIP() << "a real joystick is plugged in";
    form->CheckBoxExternJoy->click();
    EXPECT_TRUE(form->CheckBoxExternJoy->isChecked());
    // The box stays ticked but polling does not start.
    EXPECT_FALSE(form->Joystick1->Active());
}

} // namespace
