// The rotary knob: geometry, the mouse mapping and validation as pure
// functions, then the widget's mouse handling and painting.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "devices/rotary_knob.h"

namespace
{

// The knob is a square of side min(w, h) - 3 with half that side as radius, centred along the
// longer side: for 38 x 30 it shifts right by (38 - 30) / 2 = 4, which puts the centre at x = 4 +
// 13 = 17.
TEST(KnobGeometry, FromControlSize)
{
    struct Case {
        int w, h;
        TKnobGeometry g;
    };
    const Case cases[] = {
        {30, 30, {0, 0, 27, 27, 13, 13, 13}},
        {38, 30, {4, 0, 31, 27, 13, 17, 13}},
        {30, 40, {0, 5, 27, 32, 13, 13, 18}},
        {4, 4, {0, 0, 1, 1, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KnobGeometry(c.w, c.h), c.g) << c.w << "x" << c.h;
    // The indicator dot has radius 2 on a 30-pixel knob and never less than 1.
    EXPECT_EQ(KnobDotRadius(KnobGeometry(30, 30)), 2);
    EXPECT_EQ(KnobDotRadius(KnobGeometry(4, 4)), 1);
}

TEST(KnobGeometry, HitTestIsTheRoundedCircle)
{
    const TKnobGeometry g = KnobGeometry(30, 30); // centre (13, 13), r 13
    struct Case {
        int x, y;
        bool in;
    };
    // A point is inside while dx² + dy² stays within r² = 169: (4, 4) gives 81 + 81 = 162 and is
    // inside, (3, 3) gives 200 and is outside, and (27, 13) lies at distance 14.
    const Case cases[] = {{13, 13, true}, {26, 13, true},  {13, 0, true}, {27, 13, false},
                          {0, 0, false},  {29, 29, false}, {4, 4, true},  {3, 3, false}};
    for (const Case &c : cases)
        EXPECT_EQ(KnobHitTest(g, c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST(KnobGeometry, AngleClockwiseFromStraightDown)
{
    struct Case {
        int dx, dy, theta;
    };
    // Angles are in screen coordinates, where y grows downward, rounded to the nearest degree:
    // (-1, 12) lies about 4.8 degrees from straight down and gives 5; (0, 0) gives 0.
    const Case cases[] = {{0, 10, 0},    {0, -10, 180}, {0, 0, 0},       {-10, 0, 90},
                          {10, 0, 270},  {-10, 10, 45}, {-10, -10, 135}, {10, -10, 225},
                          {10, 10, 315}, {-1, 12, 5},   {1, 12, 355},    {12, -1, 265}};
    for (const Case &c : cases)
        EXPECT_EQ(KnobAngle(c.dx, c.dy), c.theta) << c.dx << "," << c.dy;
}

TEST(KnobGeometry, ValueFromPointOnTheArc)
{
    const TKnobGeometry g = KnobGeometry(30, 30);
    struct Case {
        int x, y, min, max, value;
    };
    // Value = min + (max - min) * (theta - 35) div 290; angles within 35 degrees of straight down
    // clamp to min on the left side and to max on the right.
    const Case cases[] = {
        {13, 3, 0, 95, 47},    // straight up: 95 * (180 - 35) div 290
        {12, 25, 0, 95, 0},    // the gap, just left of straight down
        {14, 25, 0, 95, 95},   // the gap, just right of it
        {13, 25, 0, 95, 0},    // straight down
        {3, 13, 0, 95, 18},    // left: 95 * 55 div 290
        {23, 13, 0, 95, 76},   // right: 95 * 235 div 290
        {3, 23, 0, 95, 3},     // lower left, 45 degrees: 95 * 10 div 290
        {13, 3, -10, 10, 0},   // -10 + 20 * 145 div 290
        {3, 23, -10, 10, -10}, // -10 + 20 * 10 div 290 truncates to -10
    };
    for (const Case &c : cases)
        EXPECT_EQ(KnobValueFromPoint(g, c.min, c.max, c.x, c.y), c.value) << c.x << "," << c.y;
}

TEST(KnobGeometry, IndicatorFollowsPosition)
{
    const TKnobGeometry g = KnobGeometry(30, 30);
    // Position 0 of the range 0 .. 94 puts the dot below and left of the centre (13, 13); the
    // middle value puts it straight above.
    EXPECT_EQ(KnobIndicator(g, 0, 0, 94), QPoint(8, 20));   // lower left
    EXPECT_EQ(KnobIndicator(g, 47, 0, 94), QPoint(13, 4));  // straight up
    EXPECT_EQ(KnobIndicator(g, 94, 0, 94), QPoint(18, 20)); // lower right
}

TEST(KnobPainting, ShadeGlintAndPieSectors)
{
    // A negative percentage scales each channel toward black (128 * 0.75 = 96); a positive one
    // moves it toward 255 (100 + 155 * 0.5 = 177.5 gives 177).
    EXPECT_EQ(ShadeColor(QColor(128, 128, 128), -25), QColor(96, 96, 96));
    EXPECT_EQ(ShadeColor(QColor(128, 64, 0), -50), QColor(64, 32, 0));
    EXPECT_EQ(ShadeColor(QColor(100, 0, 255), 50), QColor(177, 127, 255));
    EXPECT_EQ(ShadeColor(QColor(10, 20, 30), 0), QColor(10, 20, 30));

    // The phase moves by 2 per call and turns back at 8 and at 0, so it bounces between the two.
    int16_t phase = 0, step = 2;
    std::vector<int> seen;
    for (int i = 0; i < 10; ++i) {
        AdvanceGlint(phase, step);
        seen.push_back(phase);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8, 6, 4, 2, 0, 2, 4}));

    // Counter-clockwise from the first radial to the second, in 1/16 degree.
    EXPECT_EQ(PieAngles(13, 13, 26, 13, 13, 0), (TPieAngles{0, 90 * 16}));
    EXPECT_EQ(PieAngles(13, 13, 13, 0, 26, 13), (TPieAngles{90 * 16, 270 * 16}));
    EXPECT_EQ(PieAngles(13, 13, 0, 13, 13, 26), (TPieAngles{180 * 16, 90 * 16}));
    // Two radials pointing the same way give a full circle, not an empty sector.
    EXPECT_EQ(PieAngles(13, 13, 20, 13, 26, 13), (TPieAngles{0, 360 * 16}));
}

TEST(RangeControl, LimitsAreValidatedAndChangesNotified)
{
    // A new knob has the range 0 .. 10, position 5 and size 30 x 30.
    TRotaryKnob knob;
    QLabel text;
    QSignalSpy changes(&knob, &TRangeControl::OnChange);
    EXPECT_EQ(knob.Min(), 0);
    EXPECT_EQ(knob.Max(), 10);
    EXPECT_EQ(knob.Position(), 5);
    EXPECT_EQ(knob.size(), QSize(30, 30));

    // The linked label shows the position as soon as it is linked and again after every change.
    knob.SetControl(&text);
    EXPECT_EQ(text.text(), "5"); // written at once

    knob.SetMax(95);
    // Positions are clamped into Min .. Max, and OnChange fires only when the stored position
    // actually changes.
    knob.SetPosition(120);
    EXPECT_EQ(knob.Position(), 95);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(text.text(), "95");
    knob.SetPosition(120); // already 95 after clamping
    knob.SetPosition(95);
    EXPECT_EQ(changes.count(), 1);

    // A Max at or below Min pushes Min to Max - 1, and the position is clamped down, which counts
    // as one more change.
    knob.SetMax(0); // at or below Min: Min moves below it, Position follows
    EXPECT_EQ(knob.Max(), 0);
    EXPECT_EQ(knob.Min(), -1);
    EXPECT_EQ(knob.Position(), 0);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(text.text(), "0");

    knob.SetMin(5); // above Max: moved back to Max - 1
    EXPECT_EQ(knob.Min(), -1);
    knob.SetMin(-20);
    knob.SetPosition(-30);
    EXPECT_EQ(knob.Position(), -20);
    EXPECT_EQ(changes.count(), 3);

    // At the lowest Max only the order of Min, Position and Max is checked.
    knob.SetMax(-32768); // the lowest Max leaves no room below: Max moves up
    EXPECT_LT(knob.Min(), knob.Max());
    EXPECT_GE(knob.Position(), knob.Min());
    EXPECT_LE(knob.Position(), knob.Max());
}

TEST(RangeControl, MouseSetsValueInsideTheKnobOnly)
{
    TRotaryKnob knob;
    knob.SetMax(95);
    knob.SetPosition(80);
    QSignalSpy changes(&knob, &TRangeControl::OnChange);

    // A press in a corner outside the circle and a right-button press at the top both leave the
    // position alone.
    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(29, 0)); // a corner
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(29, 0));
    EXPECT_EQ(knob.Position(), 80);
    QTest::mousePress(&knob, Qt::RightButton, {}, QPoint(13, 3));
    QTest::mouseRelease(&knob, Qt::RightButton, {}, QPoint(13, 3));
    EXPECT_EQ(knob.Position(), 80);
    EXPECT_EQ(changes.count(), 0);

    QTest::mousePress(&knob, Qt::LeftButton, {}, QPoint(13, 3));
    EXPECT_EQ(knob.Position(), 47);
    // Dragging while held follows the pointer, even outside the circle.
    QMouseEvent move(QEvent::MouseMove, QPointF(29, 13), QPointF(29, 13), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&knob, &move);
    // (29, 13) lies straight right, angle 270, giving 95 * 235 / 290 = 76.
    EXPECT_EQ(knob.Position(), 95 * (270 - 35) / 290);
    QTest::mouseRelease(&knob, Qt::LeftButton, {}, QPoint(29, 13));
    QMouseEvent after(QEvent::MouseMove, QPointF(3, 13), QPointF(3, 13), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&knob, &after);
    EXPECT_EQ(knob.Position(), 95 * (270 - 35) / 290);
    // The two changes are the press and the drag; moves after release do not count.
    EXPECT_EQ(changes.count(), 2);
}

TEST(RangeControl, PaintingDrawsTheDotAndTurnsTheGlint)
{
    TRotaryKnob knob;
    // The widget is not square, so the knob is drawn 4 pixels in from the left.
    knob.resize(38, 30);
    knob.SetMax(94);
    knob.SetPosition(47);
    knob.SetIndicatorColor(QColor(0, 0, 255));
    knob.SetColor(QColor(0, 255, 0));

    QImage image(knob.size(), QImage::Format_RGB32);
    knob.render(&image);
    const TKnobGeometry g = KnobGeometry(38, 30);
    const QPoint dot = KnobIndicator(g, 47, 0, 94);
    EXPECT_EQ(image.pixelColor(dot), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(0, 29), QColor(0, 255, 0));      // background outside the knob
    EXPECT_NE(image.pixelColor(g.cx, g.cy), QColor(0, 255, 0)); // the face
    // Each paint advances the glint by one step of 2, starting from 0.
    EXPECT_EQ(knob.GlintPhase(), 2);
    knob.render(&image);
    EXPECT_EQ(knob.GlintPhase(), 4);
}

} // namespace
