// The J21 rack of analog value controls and the J11 rack of ultrasonic
// controls against the store.
#include <gtest/gtest.h>

#include <memory>

#include "analog_support.h"
#include "controls/analog_value.h"
#include "controls/hydraulic_axis.h"
#include "controls/ultrasonic_value.h"
#include "devices/bar_gauge.h"
#include "racks/ultrasonic_rack.h"
#include "racks/analog_value_rack.h"

using namespace analogtest;

namespace
{

// The expected captions show the pattern: analog index i names 3i+1, 3i+2 and 3i+3, so index 3
// gives "10,11 - 12". Ultrasonic index i pairs channel i+1 with channel 8-i, so index 3 pairs 4
// with 5.
TEST(AnaValCaption, FromTheIndexTaken)
{
    EXPECT_EQ(AnaValCaption(0), "1,2 - 3");
    EXPECT_EQ(AnaValCaption(3), "10,11 - 12");
    EXPECT_EQ(AnaValCaption(7), "22,23 - 24");
    EXPECT_EQ(UltraValCaption(0), "1 chan 8");
    EXPECT_EQ(UltraValCaption(3), "4 chan 5");
}

using AnalogValueRackTest = StoreTest;

// The eight controls are stacked 35 px apart and each bar starts at 50. Each control subscribes to
// the analog index one past its own, so no control listens to index 0.
TEST_F(AnalogValueRackTest, ControlsWorkOnTheNextIndex)
{
    TAnalogValueRack rack;
    EXPECT_EQ(rack.windowTitle(), "J21");
    EXPECT_EQ(rack.size(), QSize(87, 280));
    for (int i = 0; i < 8; ++i) {
        TAnalogValue *c = rack.Control(i);
        EXPECT_EQ(c->Caption(), AnaValCaption(i));
        EXPECT_EQ(c->toolTip(), c->Caption());
        EXPECT_EQ(c->Tag(), i + 1);
        EXPECT_EQ(c->geometry(), QRect(1, 35 * i, 85, 35));
        EXPECT_EQ(c->Gauge()->geometry(), QRect(5, 1, 75, 10));
        EXPECT_EQ(c->Gauge()->Progress(), 50);
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, TObjInx(i + 1)), 1);
    }
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, 0), 0);
    // A value written by the controller moves the bar of the first control.
    ANAMSGSETVALUE(1, -1234);
    // ANAMSGSETVALUE only posts the write, so the bar changes only once Dispatch delivers it. The
    // second control, on analog 2, keeps its starting 50.
    Dispatch();
    EXPECT_EQ(rack.Control(0)->Gauge()->Progress(), -1234);
    EXPECT_EQ(rack.Control(0)->Gauge()->toolTip(), "-1234");
    EXPECT_EQ(rack.Control(1)->Gauge()->Progress(), 50);
}

TEST_F(AnalogValueRackTest, DragSetsTheValue)
{
    TAnalogValueRack rack;
    TAnalogValue *c = rack.Control(3); // analog index 4
    // The expected values show the drag rules: 64 per pixel, 16 with Shift, and a negative step
    // when dragging left. The result has no ceiling and wraps at 16 bits, e.g. 32700 + 640 = 33340
    // becomes 33340 - 65536 = -32196.
    struct Case {
        int dx;
        Qt::KeyboardModifiers mods;
        TAnaVal from, to;
    } cases[] = {
        {10, Qt::NoModifier, 0, 640},
        {10, Qt::ShiftModifier, 0, 160},
        {-10, Qt::NoModifier, 0, -640},
        {10, Qt::NoModifier, 4000, 4640},             // no limit at 4095
        {10, Qt::NoModifier, 32700, TAnaVal(-32196)}, // wraps
    };
    for (const Case &k : cases) {
        ANAMSGSETVALUE(4, k.from);
        // Each drag starts from the same point inside the control and moves only horizontally, by
        // dx.
        Drag(c, {40, 20}, {40 + k.dx, 20}, k.mods);
        EXPECT_EQ(ANAMSGGETVALUE(4), k.to) << k.dx << " from " << k.from;
    }
    // The bar follows the store's message, not the drag itself.
    EXPECT_EQ(c->Gauge()->Progress(), 50);
    // The writes queued by the whole loop reach the gauge only here, and they arrive in order.
    Dispatch();
    // Values beyond the bar's range leave it at the last one inside.
    EXPECT_EQ(c->Gauge()->Progress(), 4000);
}

using UltrasonicRackTest = StoreTest;

// Four controls each show two ultrasonic channels, so this rack is half the height of the analog
// rack.
TEST_F(UltrasonicRackTest, ControlsShowChannelPairs)
{
    TUltrasonicRack rack;
    EXPECT_EQ(rack.windowTitle(), "J11 & J12");
    EXPECT_EQ(rack.size(), QSize(87, 140));
    for (int i = 0; i < 4; ++i) {
        TUltrasonicValue *c = rack.Control(i);
        EXPECT_EQ(c->Caption(), UltraValCaption(i));
        EXPECT_EQ(c->Tag(), i + 1);
        EXPECT_EQ(c->geometry(), QRect(1, 35 * i, 85, 35));
        EXPECT_EQ(c->J11Lamp()->geometry(), QRect(3, 15, 10, 10));
        EXPECT_EQ(c->J12Lamp()->geometry(), QRect(72, 15, 10, 10));
        // The caption stands clear of both lamps, whole.
        const QRect caption = c->CaptionRect();
        // The caption must sit at least 3 px from each lamp, and its text must fit whole in the
        // caption font.
        EXPECT_GE(caption.left(), c->J11Lamp()->geometry().right() + 3);
        EXPECT_LE(caption.right(), c->J12Lamp()->geometry().left() - 3);
        EXPECT_LE(QFontMetrics(c->CaptionFont()).horizontalAdvance(c->Caption()), caption.width());
        EXPECT_EQ(c->J11Lamp()->toolTip(), "J11");
        EXPECT_EQ(c->J12Lamp()->toolTip(), "J12");
        // The bar covers the full unsigned 16-bit range.
        EXPECT_EQ(c->Gauge()->MaxValue(), 65535);
    }
    // Control i takes channels i+1 and 8-i, so together the four controls cover 1..8, and each
    // channel exactly once.
    for (TObjInx ch = 1; ch <= 8; ++ch)
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ULTRA, ch), 1) << ch;
    // Channels 0 and 9 are shown by no control.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ULTRA, 0), 0);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ULTRA, 9), 0);
}

TEST_F(UltrasonicRackTest, StrobesLightTheLampsOfTheirControl)
{
    TUltrasonicRack rack;
    TUltrasonicValue *first = rack.Control(0);
    // A strobe is sent rather than posted, so the lamp's state and colour change without a
    // Dispatch.
    ULTRAMSGSETSTROBE(1, dvTrue); // sent: handled inside the call
    EXPECT_TRUE(first->J11State());
    EXPECT_EQ(first->J11Lamp()->Color(), QColor(255, 0, 0));
    EXPECT_FALSE(first->J12State());
    // Channel 8 is the J12 side of the first control, whose caption is "1 chan 8".
    ULTRAMSGSETSTROBE(8, dvTrue);
    EXPECT_TRUE(first->J12State());
    EXPECT_EQ(first->J12Lamp()->Color(), QColor(255, 0, 0));
    ULTRAMSGSETSTROBE(1, dvFalse);
    EXPECT_FALSE(first->J11State());
    EXPECT_EQ(first->J11Lamp()->Color(), QColor(Qt::black));
    // Strobes on channels 1 and 8 must light no lamp of any other control.
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(rack.Control(i)->J11State());
        EXPECT_FALSE(rack.Control(i)->J12State());
    }
}

// The first control's bar shows whichever of its two channels, 1 or 8, was written last: 1000 from
// channel 1, then 500 from channel 8.
TEST_F(UltrasonicRackTest, BarShowsTheChannelThatReportedLast)
{
    TUltrasonicRack rack;
    TUltrasonicValue *first = rack.Control(0);
    ULTRAMSGSETSTROBE(8, dvTrue);
    ULTRAMSGSETVALUE(1, 1000);
    EXPECT_EQ(first->Gauge()->Progress(), 1000);
    EXPECT_TRUE(first->J12State()); // a value change leaves the lamps
    ULTRAMSGSETVALUE(8, 500);
    EXPECT_EQ(first->Gauge()->Progress(), 500);
    EXPECT_TRUE(first->J12State());
    // Channel 2 belongs to the second control, so its full-scale value leaves the first bar at
    // 500.
    ULTRAMSGSETVALUE(2, 65535);
    EXPECT_EQ(rack.Control(1)->Gauge()->Progress(), 65535);
    EXPECT_EQ(first->Gauge()->Progress(), 500);
}

} // namespace
