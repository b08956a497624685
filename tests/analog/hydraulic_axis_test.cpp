// The hydraulic axis: its arithmetic as tables, then the control against the
// store: kinds and the positions they write, the servo sequence, wrap and
// clamp, proximity crossings, drags, hints and the editor on a right click.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QTimer>

#include <array>
#include <memory>

#include "analog_support.h"
#include "controls/hydraulic_axis.h"
#include "devices/bar_gauge.h"
#include "racks/axis_editor.h"
#include "store/store_bridge.h"

using namespace analogtest;

namespace
{

// ---- Arithmetic without a window ----

TEST(AxisMath, PercentToRangeOfEveryKind)
{
    // PercentToRange maps a percentage onto min..max and drops the fraction. For example, 45 % of
    // 0..65535 is 29490.75, giving 29490, and 45 % of 851..6061 is 851 + 2344.5, giving 3195.
    struct Case {
        uint8_t kind;
        int32_t at45, at50;
    } cases[] = {
        {akTempoII, 8720, 9620},      {akTempoLP, 3195, 3456}, {akRotary, 29490, 32767},
        {akRotaryProx, 29490, 32767}, {akRotaryGP, 945, 1050},
    };
    for (const Case &c : cases) {
        const auto info = AxisKindInfo(c.kind);
        ASSERT_TRUE(info);
        EXPECT_EQ(PercentToRange(45.0, info->AxisMin, info->AxisMax), c.at45)
            << AxisKindNames[c.kind].toStdString();
        EXPECT_EQ(PercentToRange(50.0, info->AxisMin, info->AxisMax), c.at50)
            << AxisKindNames[c.kind].toStdString();
    }
    // Neither the undefined kind nor NoKind has a row in the kind table.
    EXPECT_FALSE(AxisKindInfo(akUndef));
    EXPECT_FALSE(AxisKindInfo(NoKind));
    // On a range symmetric about zero, the midpoint maps to exactly 0.
    EXPECT_EQ(PercentToRange(50.0, -4095, 4095), 0);
    // Beyond 100 % the position is the low 16 bits of the result.
    EXPECT_EQ(uint16_t(PercentToRange(110.0, 0, 65535)), 6552);
    // A runaway value stays defined.
    EXPECT_EQ(PercentToRange(1e300, 0, 100), int32_t(uint32_t(uint64_t(int64_t(0x1p62)))));
}

// The gain's sign differs by kind, so the same drive moves akTempoII up and the other kinds down
// (akRotaryProx moves forward either way).
TEST(AxisMath, KindTable)
{
    struct Case {
        uint8_t kind;
        int32_t max, min, start;
        QColor color;
        double gain;
    } cases[] = {
        {akRotary, 65535, 0, 0, QColor(255, 255, 0), -0.000002},
        {akRotaryProx, 65535, 0, 0, QColor(255, 255, 0), -0.000002},
        {akTempoII, 18620, 620, 900, QColor(0, 0, 255), 0.00001},
        {akTempoLP, 6061, 851, 200, QColor(255, 0, 0), -0.0001},
        {akRotaryGP, 2100, 0, 0, QColor(255, 255, 0), -0.00002},
    };
    for (const Case &c : cases) {
        const auto info = AxisKindInfo(c.kind);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->AxisMax, c.max);
        EXPECT_EQ(info->AxisMin, c.min);
        EXPECT_EQ(info->Start, c.start);
        EXPECT_EQ(info->Color, c.color);
        EXPECT_EQ(info->ValveGain, c.gain);
    }
}

// NextPosSim adds valveSim × interval × gain, in percent, then wraps the rotary kinds by 100 and
// clamps the others to 0..100. For example, 99.9 + 0.3 gives 100.2, which wraps to 0.2 on akRotary
// and clamps to 100 on akTempoII.
TEST(AxisMath, PosSimWrapsOrClamps)
{
    struct Case {
        uint8_t kind;
        double pos, valveSim, gain, expected;
    } cases[] = {
        {akRotary, 99.9, 0.3, 1.0, 0.2}, // wraps once
        {akRotary, 0.1, -0.3, 1.0, 99.8},      {akRotaryProx, 99.9, 0.3, 1.0, 0.2},
        {akRotaryProx, 50.0, -0.3, 1.0, 50.3},                                     // forward for either sign
        {akRotaryProx, 50.0, 0.3, -1.0, 50.3}, {akTempoII, 99.9, 0.3, 1.0, 100.0}, // clamps
        {akTempoLP, 0.1, -0.3, 1.0, 0.0},      {akUndef, 99.9, 0.3, 1.0, 100.0},
        {NoKind, 0.1, -0.3, 1.0, 0.0},      // no kind moves as akUndef
        {akRotary, 210.0, 0.0, 1.0, 110.0}, // one correction per step
        {akRotary, 110.0, 0.0, 1.0, 10.0},
    };
    // akRotaryProx adds the product's magnitude, so 50 goes to 50.3 whatever the signs. A rotary
    // value of 210 loses only one 100 per call.
    for (const Case &c : cases)
        EXPECT_NEAR(NextPosSim(c.kind, c.pos, c.valveSim, 1, c.gain), c.expected, 1e-9)
            << int(c.kind) << " from " << c.pos;
    // ValveSim x interval x gain: 4095 drive at 50 ms on a rotary axis.
    EXPECT_NEAR(NextPosSim(akRotary, 50.0, 4095.0, 50, -0.000002), 50.0 - 0.4095, 1e-12);
}

// NextValveSim moves a tenth of the way from the old value to the output: 136.5 + 0.1 × (2730 -
// 136.5) = 395.85.
TEST(AxisMath, ValveSimLag)
{
    double vs = 0.0;
    const double expected[] = {0.0, 136.5, 395.85, 765.765};
    const int16_t outputs[] = {0, 1365, 2730, 4095};
    for (int i = 0; i < 4; ++i) {
        vs = NextValveSim(vs, outputs[i]);
        EXPECT_NEAR(vs, expected[i], 1e-9);
    }
}

// Bit values that TValve::Compute reads through ReadBit; ValveSamples clears them for each case
// and then sets indexes 1, 2 and 3.
std::array<TDigVal, 256> Bits{};
TDigVal ReadBit(TObjInx i)
{
    return Bits[i];
}

// Compute shifts History up one place and puts the new sample in History[0]. Servo and undefined
// kinds take the drive. Single gives ±4095 from port A, or repeats the previous sample without a
// port. Dual gives +4095 when A is on (even with B), -4095 for B alone, and 0 for neither. An
// enable index of 0 never blocks; otherwise the bit must be exactly 1. The pump subtracts 41 from
// positive drives (100 gives 59) and passes negatives. Unknown kinds repeat.
TEST(AxisMath, ValveSamples)
{
    struct Case {
        const char *what;
        uint8_t kind;
        TObjInx enable, portA, portB;
        TDigVal bitEnable, bitA, bitB;
        int16_t drive, previous, sample;
    } cases[] = {
        {"undef takes the drive", vkUndef, 0, 0, 0, 0, 0, 0, -1234, 7, -1234},
        {"servo takes the drive", vkServo, 0, 0, 0, 0, 0, 0, 4095, 7, 4095},
        {"single, port A on", vkSingle, 0, 1, 0, 0, 1, 0, 0, 7, 4095},
        {"single, port A off", vkSingle, 0, 1, 0, 0, 0, 0, 0, 7, -4095},
        {"single without port repeats", vkSingle, 0, 0, 0, 0, 1, 0, 0, 7, 7},
        {"dual, both ports on", vkDual, 0, 1, 2, 0, 1, 1, 0, 7, 4095},
        {"dual, port B on", vkDual, 0, 1, 2, 0, 0, 1, 0, 7, -4095},
        {"dual, no port on", vkDual, 0, 1, 2, 0, 0, 0, 0, 7, 0},
        {"dual, enable off", vkDual, 3, 1, 2, 0, 1, 1, 0, 7, 0},
        {"dual, enable on", vkDual, 3, 1, 2, 1, 1, 1, 0, 7, 4095},
        {"enable bit not exactly 1", vkServo, 3, 0, 0, 2, 0, 0, 500, 7, 0},
        {"pump above the dead band", vkServoPump, 0, 0, 0, 0, 0, 0, 100, 7, 59},
        {"pump at the dead band", vkServoPump, 0, 0, 0, 0, 0, 0, 41, 7, 0},
        {"pump just above", vkServoPump, 0, 0, 0, 0, 0, 0, 42, 7, 1},
        {"pump inside", vkServoPump, 0, 0, 0, 0, 0, 0, 30, 7, 0},
        {"pump negative passes", vkServoPump, 0, 0, 0, 0, 0, 0, -100, 7, -100},
        {"unknown kind repeats", 9, 0, 0, 0, 0, 0, 0, 300, 7, 7},
        {"no kind repeats", NoKind, 0, 0, 0, 0, 0, 0, 300, 7, 7},
    };
    for (const Case &c : cases) {
        Bits = {};
        Bits[3] = c.bitEnable;
        Bits[1] = c.bitA;
        Bits[2] = c.bitB;
        TValve v;
        v.ValveKind = c.kind;
        v.EnableInx = c.enable;
        v.PortAInx = c.portA;
        v.PortBInx = c.portB;
        v.Drive = c.drive;
        v.History[0] = c.previous;
        v.Compute(&ReadBit);
        EXPECT_EQ(v.History[0], c.sample) << c.what;
        EXPECT_EQ(v.History[1], c.previous) << c.what;
    }
}

// Output is the mean of History[1..3], the three samples before the newest, so a constant 4095
// drive gives 0, 1365, 2730, 4095 over four calls.
TEST(AxisMath, ValveOutputSmoothsTheThreePreviousSamples)
{
    TValve v;
    v.ValveKind = vkServo;
    v.Drive = 4095;
    const int16_t outputs[] = {0, 1365, 2730, 4095, 4095};
    for (int16_t o : outputs) {
        v.Compute(&ReadBit);
        EXPECT_EQ(v.Output, o);
    }
    // Truncation toward zero in 16-bit arithmetic.
    v.History = {0, -1, -1, 0, 0, 0};
    v.Drive = 0;
    v.Compute(&ReadBit);
    EXPECT_EQ(v.Output, 0); // (0 - 1 - 1) / 3
    // History[5] received the old History[4], so the shift runs over all six entries.
    EXPECT_EQ(v.History[5], 0);
    // ClampDrive limits a drive to ±4095.
    EXPECT_EQ(ClampDrive(5000), 4095);
    EXPECT_EQ(ClampDrive(-70000), -4095);
}

// ProxSwitchChange gives true on entering low..high and false on leaving above high; both bounds
// count as inside. Moves inside, moves above, and jumps across the whole range give no value.
// 65535 → 5000 counts as entering.
TEST(AxisMath, ProximityCrossings)
{
    struct Case {
        uint16_t was, now;
        std::optional<bool> write;
    } cases[] = {
        {4000, 6000, true},           {6000, 7000, std::nullopt}, {7000, 31000, false},
        {31000, 40000, std::nullopt}, {4999, 5000, true},         {30000, 30001, false},
        {4000, 31000, std::nullopt}, // jumped over
        {65535, 5000, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProxSwitchChange(5000, 30000, c.was, c.now), c.write) << c.was << " -> " << c.now;
    // Both ends are included, so a one-value range holds just that value.
    EXPECT_TRUE(InRange(45000, 45000, 45000));
    EXPECT_FALSE(InRange(1, 0, 0));
}

// ShortenedName drops leading characters shared with the previous name: "VALVE A" then "VALVE B"
// shows "B". An empty previous name shows the name whole. The prefix cases fix the edge results.
TEST(AxisMath, ShortenedNames)
{
    struct Case {
        const char *previous, *name, *shown;
    } cases[] = {
        {"O37", "O38", "8"}, {"", "O38", "O38"}, {"O37", "O37", "7"},         {"ABC", "ABD1", "D1"},
        {"X", "XYZ", "XYZ"}, {"XYZ", "X", "X"},  {"VALVE A", "VALVE B", "B"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShortenedName(c.previous, c.name).toStdString(), c.shown) << c.previous << " / " << c.name;
}

// Names must match whole; only ASCII case is ignored. A trailing space or an unknown name gives
// -1.
TEST(AxisMath, KindNamesIgnoreAsciiCase)
{
    EXPECT_EQ(KindNameIndex(AxisKindNames, "AKROTARYGP"), int(akRotaryGP));
    EXPECT_EQ(KindNameIndex(AxisKindNames, "akrotarygp"), int(akRotaryGP));
    EXPECT_EQ(KindNameIndex(ValveKindNames, "VKSERVOPUMP"), int(vkServoPump));
    EXPECT_EQ(KindNameIndex(AxisKindNames, "akRotary "), -1);
    EXPECT_EQ(KindNameIndex(AxisKindNames, "NOTSET"), -1);
}

// ---- The control against the store ----

class AxisTest : public StoreTest
{
  protected:
    // An axis on index n subscribed as the rack does it.
    std::unique_ptr<THydraulicAxis> MakeAxis(TObjInx n)
    {
        // The constructor takes its tag from this counter, which places the axis on index n.
        POSMSGSETNEXTINX(n);
        auto axis = std::make_unique<THydraulicAxis>();
        // Subscribes the axis's handle to position and analog messages for n, so store writes on n
        // reach it on Dispatch.
        POSMSGADDITEM(n, axis->Handle());
        ANAMSGADDITEM(n, axis->Handle());
        axis->SyncFromStore();
        return axis;
    }
};

TEST_F(AxisTest, ConstructionTakesTheNextIndex)
{
    POSMSGSETNEXTINX(3);
    THydraulicAxis axis;
    EXPECT_EQ(axis.Tag(), 3);
    EXPECT_EQ(axis.Caption(), "3");
    EXPECT_EQ(axis.toolTip(), "3");
    EXPECT_EQ(axis.size(), QSize(45, 35));
    EXPECT_EQ(axis.ValveGauge()->geometry(), QRect(5, 1, 35, 9));
    EXPECT_EQ(axis.PosGauge()->geometry(), QRect(5, 23, 35, 9));
    EXPECT_EQ(axis.AxisKind(), akUndef);
    EXPECT_EQ(axis.PosSim(), 50.0);
    // An undefined axis starts with gain -0.0001 and the range 0..100.
    EXPECT_EQ(axis.ValveGain(), -0.0001);
    EXPECT_EQ(axis.AxisMax(), 100);
    EXPECT_EQ(axis.Prox1Low, 5000);
    EXPECT_EQ(axis.Prox2high, 45000);
    EXPECT_EQ(axis.ValveGauge()->MinValue(), -4095);
    EXPECT_EQ(axis.ValveGauge()->ForeColor(), QColor(0, 128, 0));
    // Setting the undefined kind wrote the 45 % position of 0..100.
    EXPECT_EQ(POSMSGGETVALUE(3), 45);
}

// SetAxisKind writes 45 % of the kind's range. A Step with no drive then writes the unmoved
// simulated 50 %, for example 8720 and then 9620 on 620..18620.
TEST_F(AxisTest, KindsWriteTheirPositions)
{
    struct Case {
        uint8_t kind;
        TPosVal at45, afterStep;
    } cases[] = {
        {akTempoII, 8720, 9620}, {akTempoLP, 3195, 3456}, {akRotary, 29490, 32767},
        {akRotaryGP, 945, 1050}, {akUndef, 45, 50},
    };
    for (const Case &c : cases) {
        auto axis = MakeAxis(1);
        axis->SetAxisKind(c.kind);
        EXPECT_EQ(POSMSGGETVALUE(1), c.at45) << int(c.kind);
        axis->Step(50);
        EXPECT_EQ(POSMSGGETVALUE(1), c.afterStep) << int(c.kind);
        // The axis is destroyed and the store reset, so each kind starts clean on index 1.
        axis.reset();
        ResetValues();
    }
}

// Each Step computes the valve, lags valveSim, then moves the position, so a drive shows one step
// late. Step 2 adds 136.5 × 50 × 0.00001 = 0.06825 %, which is 12.285 of the 18000-wide range,
// giving 9632.
TEST_F(AxisTest, ServoSequence)
{
    auto axis = MakeAxis(1);
    axis->SetAxisKind(akTempoII);
    axis->SetValveKind(vkServo);
    axis->Valve().SetDriveQuiet(4095);
    const int16_t outputs[] = {0, 1365, 2730, 4095};
    const double valveSim[] = {0, 136.5, 395.85, 765.765};
    const TPosVal positions[] = {9620, 9632, 9667, 9736};
    for (int i = 0; i < 4; ++i) {
        axis->Step(50);
        EXPECT_EQ(axis->Valve().Output, outputs[i]) << "step " << i + 1;
        EXPECT_NEAR(axis->ValveSim(), valveSim[i], 1e-9) << "step " << i + 1;
        EXPECT_EQ(POSMSGGETVALUE(1), positions[i]) << "step " << i + 1;
    }
    // The axis shows what it wrote when the store's message arrives.
    Dispatch();
    EXPECT_EQ(axis->PosGauge()->Progress(), 9736);
}

// 99.9 + 10000 × 50 × 0.00001 = 104.9 %, clamped to 100 %, which is AxisMax 18620.
TEST_F(AxisTest, TempoStopsAtTheEnd)
{
    auto axis = MakeAxis(1);
    axis->SetAxisKind(akTempoII);
    axis->SetPosSim(99.9);
    axis->SetValveSim(10000.0);
    axis->Step(50);
    EXPECT_EQ(axis->PosSim(), 100.0);
    EXPECT_EQ(POSMSGGETVALUE(1), 18620);
}

// A drive from the store is clamped to ±4095 for the valve and gauge: 5000 becomes 4095, -32768
// becomes -4095, and -300 stays.
TEST_F(AxisTest, DriveFromTheStoreIsClampedAndShown)
{
    auto axis = MakeAxis(2);
    axis->SetAxisKind(akRotary);
    for (int16_t v : {int16_t(5000), int16_t(-300), int16_t(-32768)}) {
        ANAMSGSETVALUE(2, v);
        Dispatch();
        const int16_t shown = ClampDrive(v);
        EXPECT_EQ(axis->Valve().Drive, shown);
        EXPECT_EQ(axis->ValveGauge()->Progress(), shown);
        EXPECT_EQ(axis->ValveGauge()->toolTip(), QString::number(shown));
        EXPECT_EQ(ANAMSGGETVALUE(2), v); // taken quietly: the store keeps what was written
    }
}

TEST_F(AxisTest, SyncFromStoreTakesOverPositionAndDrive)
{
    POSMSGSETVALUE(4, 777);
    ANAMSGSETVALUE(4, 9000);
    POSMSGSETNEXTINX(4);
    THydraulicAxis axis;
    axis.SyncFromStore();
    EXPECT_EQ(axis.Valve().AnaInx, 4);
    // The new axis wrote 45 over 777 before it synchronised.
    EXPECT_EQ(axis.PosGauge()->Progress(), 45);
    // The 9000 in the store is taken over, clamped to 4095.
    EXPECT_EQ(axis.Valve().Drive, 4095);
    EXPECT_EQ(ANAMSGGETVALUE(4), 9000);
}

// The gauge clamps an out-of-range position to the axis limits while its tooltip shows the raw
// value.
TEST_F(AxisTest, PositionOutsideTheRangeShowsTheLimit)
{
    auto axis = MakeAxis(1);
    axis->SetAxisKind(akTempoII);
    POSMSGSETVALUE(1, 65000);
    Dispatch();
    EXPECT_EQ(axis->PosGauge()->Progress(), 18620);
    EXPECT_EQ(axis->PosGauge()->toolTip(), "65000");
    POSMSGSETVALUE(1, 100);
    Dispatch();
    EXPECT_EQ(axis->PosGauge()->Progress(), 620);
    EXPECT_EQ(axis->PosGauge()->toolTip(), "100");
}

// The axis starts at 45 % of 0..65535, which is 29490. The axis writes a switch bit only when
// ProxSwitchChange reports a crossing, so a bit preset to disagree survives a move that stays
// inside the range.
TEST_F(AxisTest, ProximitySwitchWrittenOnlyOnACrossing)
{
    auto axis = MakeAxis(1);
    axis->SetAxisKind(akRotary);
    Dispatch();
    axis->Prox1inx = 10;
    axis->Prox1Low = 5000;
    axis->Prox1high = 30000;
    axis->Prox2inx = 11;
    axis->Prox2Low = 40000;
    axis->Prox2high = 45000; // above 32767: compared unsigned
    int notified = 0;
    // Counts UM_DIGITAL_SET messages for bit 10, so a real write can be told apart from a bit left
    // alone.
    TStoreWindow watcher([&](TMessageMessage &m) { notified += m.Msg == UM_DIGITAL_SET; });
    DIGMSGADDITEM(10, watcher.Handle());
    struct Move {
        TPosVal to;
        TDigVal presetProx1; // set by someone else before the move
        TDigVal prox1, prox2;
        int notifications;
    } moves[] = {
        {4000, dvFalse, dvFalse, dvFalse, 0}, {6000, dvFalse, dvTrue, dvFalse, 1}, // crossed 5000
        {7000, dvFalse, dvFalse, dvFalse, 0}, // inside: the disagreeing bit is left alone
        {31000, dvTrue, dvFalse, dvFalse, 1}, // crossed 30000: written false
        {42000, dvFalse, dvFalse, dvTrue, 0}, {46000, dvFalse, dvFalse, dvFalse, 0},
    };
    for (const Move &m : moves) {
        // The preset write notifies the watcher itself, so it is dispatched and the count reset
        // before the move.
        DIGMSGSETVALUE(10, m.presetProx1);
        Dispatch();
        notified = 0;
        POSMSGSETVALUE(1, m.to);
        Dispatch(); // the axis updates; its bit write is posted to the watcher
        Dispatch();
        EXPECT_EQ(axis->PosGauge()->Progress(), m.to);
        EXPECT_EQ(DIGMSGGETVALUE(10), m.prox1) << "to " << m.to;
        EXPECT_EQ(DIGMSGGETVALUE(11), m.prox2) << "to " << m.to;
        EXPECT_EQ(notified, m.notifications) << "to " << m.to;
    }
}

// A plain drag changes the drive by 100 per pixel and writes it to the store.
TEST_F(AxisTest, ValveDrag)
{
    auto axis = MakeAxis(5);
    axis->SetAxisKind(akRotary);
    Drag(axis.get(), {20, 17}, {30, 17}); // ten pixels: +1000
    EXPECT_EQ(axis->Valve().Drive, 1000);
    EXPECT_EQ(ANAMSGGETVALUE(5), 1000);
    Drag(axis.get(), {30, 17}, {10, 17}, Qt::ShiftModifier | Qt::ControlModifier); // not exactly Shift
    // Minus 20 pixels take 1000 to -1000.
    EXPECT_EQ(axis->Valve().Drive, -1000);
    // 44 pixels add 4400, so -1000 becomes 3400; the next drag would reach 7800 and is clamped to
    // 4095.
    Drag(axis.get(), {0, 17}, {44, 17});
    EXPECT_EQ(axis->Valve().Drive, 3400);
    Drag(axis.get(), {0, 17}, {44, 17});
    EXPECT_EQ(axis->Valve().Drive, 4095);
    EXPECT_EQ(ANAMSGGETVALUE(5), 4095);
    // The drag has ended, and a valve drag leaves the simulated position alone.
    EXPECT_FALSE(axis->DragValve());
    EXPECT_EQ(axis->PosSim(), 50.0);
}

// The press lands on the gauge child, yet the axis handles the drag: ten pixels give 1000.
TEST_F(AxisTest, ValveDragOverAGaugeReachesTheAxis)
{
    auto axis = MakeAxis(5);
    TBarGauge *gauge = axis->ValveGauge();
    Drag(gauge, {2, 4}, {12, 4});
    EXPECT_EQ(axis->Valve().Drive, 1000);
}

TEST_F(AxisTest, PositionDragWrapsOnePassPerStep)
{
    auto axis = MakeAxis(3);
    axis->SetAxisKind(akRotary);
    SendMouse(axis.get(), QEvent::MouseButtonPress, {0, 17}, Qt::LeftButton, Qt::LeftButton,
              Qt::ShiftModifier);
    EXPECT_TRUE(axis->DragPos());
    for (int x = 40; x <= 160; x += 40) // 160 pixels in four moves
        SendMouse(axis.get(), QEvent::MouseMove, {x, 17}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(axis.get(), QEvent::MouseButtonRelease, {160, 17}, Qt::LeftButton, Qt::NoButton,
              Qt::ShiftModifier);
    EXPECT_EQ(axis->PosSim(), 210.0);
    EXPECT_EQ(axis->Valve().Drive, 0);
    EXPECT_EQ(POSMSGGETVALUE(3), 29490); // nothing written before the next step
    axis->Step(50);
    EXPECT_NEAR(axis->PosSim(), 110.0, 1e-9);
    EXPECT_EQ(POSMSGGETVALUE(3), 6552); // low 16 bits of 110 % of 0..65535
    axis->Step(50);
    EXPECT_NEAR(axis->PosSim(), 10.0, 1e-9);
    EXPECT_EQ(POSMSGGETVALUE(3), 6553);
}

// akRotaryProx moves forward whatever the drive's sign, so both full drives must leave the
// position above 50 after five steps.
TEST_F(AxisTest, RotaryProxMovesForwardForEitherDrive)
{
    for (int16_t drive : {int16_t(4095), int16_t(-4095)}) {
        auto axis = MakeAxis(1);
        axis->SetAxisKind(akRotaryProx);
        axis->SetValveKind(vkServo);
        axis->Valve().SetDriveQuiet(drive);
        for (int i = 0; i < 5; ++i)
            axis->Step(50);
        EXPECT_GT(axis->PosSim(), 50.0) << drive;
        axis.reset();
        ResetValues();
    }
}

// The hint lists the axis name, then each set port or switch as its label and signal name, with
// blank lines between. Each name is shortened against the one before it, so O38 shows as 8 and I41
// as 1.
TEST_F(AxisTest, HintNamesThePortsAndSwitches)
{
    DIGMSGSETNAME(37, "O37");
    DIGMSGSETNAME(38, "O38");
    DIGMSGSETNAME(40, "I40");
    DIGMSGSETNAME(41, "I41");
    auto axis = MakeAxis(2);
    axis->SetPortAInx(37);
    axis->SetPortBInx(38);
    axis->Prox1inx = 40;
    axis->Prox2inx = 41;
    POSMSGSETNAME(2, "Lift");
    EXPECT_EQ(axis->toolTip(), "Lift\n\nPORTA\nO37\n\nPORTB\n8\n\nPROX1\nI40\n\nPROX2\n1");
    // Without port A, port B is shown whole; proximity 2 is shortened
    // against the last name read before it.
    axis->SetPortAInx(0);
    axis->Prox1inx = 0;
    POSMSGSETNAME(2, "Turn");
    EXPECT_EQ(axis->toolTip(), "Turn\n\nPORTB\nO38\n\nPROX2\nI41");
}

// A right press and release emit EditRequested once and start no valve drag.
TEST_F(AxisTest, RightClickAsksForTheEditor)
{
    auto axis = MakeAxis(3);
    QSignalSpy asked(axis.get(), &THydraulicAxis::EditRequested);
    SendMouse(axis.get(), QEvent::MouseButtonPress, {20, 17}, Qt::RightButton, Qt::RightButton);
    SendMouse(axis.get(), QEvent::MouseButtonRelease, {20, 17}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(axis->DragValve());
}

// Destroying the axis leaves no subscriber on index 6 in either family.
TEST_F(AxisTest, DestroyedAxisWithdrawsItsSubscriptions)
{
    auto axis = MakeAxis(6);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, 6), 1);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, 6), 1);
    // Changing the kind writes a position, which posts a message to the axis before it is
    // destroyed.
    axis->SetAxisKind(akTempoII);
    axis.reset();
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, 6), 0);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, 6), 0);
    Dispatch(); // the message posted before the destruction goes nowhere
}

} // namespace
