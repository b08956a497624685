// The bar gauge: the percentage rule, values outside the range, repainting
// only on a changed percentage, and what it paints.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include <climits>
#include <functional>

#include "devices/bar_gauge.h"

namespace
{

// The expected values follow (progress - min) * 100 / (max - min), truncated. For example,
// -4095..4095 at -1 gives 4094 * 100 / 8190 = 49.98, which becomes 49. An empty range gives 0, and
// the INT_MIN..INT_MAX case needs the span computed without 32-bit overflow.
TEST(BarGauge, PercentDone)
{
    struct Case {
        int32_t min, max, progress;
        int percent;
    } cases[] = {
        {-511, 512, -511, 0},
        {-511, 512, 512, 100},
        {0, 100, 50, 50},
        {5, 5, 7, 0},
        {5, 5, 5, 0},
        {0, 3, 1, 33},
        {0, 3, 2, 66},
        {-4095, 4095, 0, 50},
        {-4095, 4095, -1, 49},
        {0, 65535, 65535, 100},
        {INT_MIN, INT_MAX, 0, 50},
        {0, 100, 150, 150}, // a value left behind by a later range change
    };
    for (const Case &c : cases)
        EXPECT_EQ(BarPercentDone(c.min, c.max, c.progress), c.percent)
            << c.min << ".." << c.max << " at " << c.progress;
}

TEST(BarGauge, NewGaugeDefaults)
{
    TBarGauge g;
    EXPECT_TRUE(g.ShowText());
    EXPECT_EQ(g.BorderStyle(), bsSingle);
    EXPECT_EQ(g.ForeColor(), QColor(Qt::black));
    EXPECT_EQ(g.BackColor(), QColor(Qt::white));
    EXPECT_TRUE(g.Ctl3D());
    EXPECT_EQ(g.Kind(), bkHorizontal);
    EXPECT_EQ(g.MinValue(), 0);
    EXPECT_EQ(g.MaxValue(), 100);
    EXPECT_EQ(g.Progress(), 0);
    EXPECT_EQ(g.size(), QSize(100, 100));
}

// 600 is above and -512 below -511..512, so both are dropped, leaving 512 and sending no repaint.
TEST(BarGauge, ProgressOutsideTheRangeIsIgnored)
{
    TBarGauge g;
    g.SetMinValue(-511);
    g.SetMaxValue(512);
    g.SetProgress(512);
    QSignalSpy repaints(&g, &TBarGauge::RepaintRequested);
    g.SetProgress(600);
    g.SetProgress(-512);
    EXPECT_EQ(g.Progress(), 512);
    EXPECT_EQ(g.PercentDone(), 100);
    EXPECT_EQ(repaints.count(), 0);
}

// 505 of 1000 is 50.5 %, which truncates to the same 50 and sends no repaint. 510 gives 51 and
// does.
TEST(BarGauge, RepaintsOnlyWhenThePercentageChanges)
{
    TBarGauge g;
    g.SetMaxValue(1000);
    QSignalSpy repaints(&g, &TBarGauge::RepaintRequested);
    g.SetProgress(500); // 0 -> 50 %
    g.SetProgress(500); // the same value
    EXPECT_EQ(repaints.count(), 1);
    g.SetProgress(505); // still 50 %
    EXPECT_EQ(g.Progress(), 505);
    EXPECT_EQ(repaints.count(), 1);
    g.SetProgress(510); // 51 %
    EXPECT_EQ(repaints.count(), 2);
}

// Narrowing the range never clamps the progress, which is how a percentage above 100 can arise.
TEST(BarGauge, RangeChangesDoNotMoveProgress)
{
    TBarGauge g;
    g.SetProgress(80);
    g.SetMaxValue(50);
    EXPECT_EQ(g.Progress(), 80);
    g.SetMinValue(90);
    EXPECT_EQ(g.Progress(), 80);
}

// Each setter sends one repaint on a real change and none when repeated with the same value. Each
// value differs from the default shown in NewGaugeDefaults, and a fresh spy per setter keeps the
// counts apart.
TEST(BarGauge, SettersRepaintOnChangeOnly)
{
    TBarGauge g;
    const std::function<void()> setters[] = {
        [&] { g.SetShowText(false); },
        [&] { g.SetBorderStyle(bsNone); },
        [&] { g.SetForeColor(QColor(Qt::red)); },
        [&] { g.SetBackColor(QColor(Qt::gray)); },
        [&] { g.SetCtl3D(false); },
        [&] { g.SetKind(bkVertical); },
        [&] { g.SetMinValue(-10); },
        [&] { g.SetMaxValue(10); },
    };
    for (const auto &set : setters) {
        QSignalSpy repaints(&g, &TBarGauge::RepaintRequested);
        set();
        set();
        EXPECT_EQ(repaints.count(), 1);
    }
}

// bsSingle takes one pixel per side and Ctl3D another. The bar fills the inner length times the
// percent clamped to 0..100, truncated. For example, 71 * 33 / 100 = 23.43 gives 23, and the
// vertical 100 * 25 / 100 = 25 starts at 2 + 100 - 25 = 77.
TEST(BarGauge, Layout)
{
    struct Case {
        QSize size;
        TBarKind kind;
        TBarBorderStyle border;
        bool ctl3d;
        int percent;
        QRect inner, fore;
    } cases[] = {
        // 3-D edge and black frame: two pixels on each side.
        {{104, 14}, bkHorizontal, bsSingle, true, 50, {2, 2, 100, 10}, {2, 2, 50, 10}},
        {{104, 14}, bkHorizontal, bsSingle, false, 50, {1, 1, 102, 12}, {1, 1, 51, 12}},
        {{104, 14}, bkHorizontal, bsNone, true, 0, {0, 0, 104, 14}, {0, 0, 0, 14}},
        {{104, 14}, bkHorizontal, bsNone, true, 100, {0, 0, 104, 14}, {0, 0, 104, 14}},
        {{75, 10}, bkHorizontal, bsSingle, true, 33, {2, 2, 71, 6}, {2, 2, 23, 6}},
        // Vertical bars grow from the bottom.
        {{14, 104}, bkVertical, bsSingle, true, 25, {2, 2, 10, 100}, {2, 77, 10, 25}},
        // Percentages beyond the range stay inside the frame.
        {{104, 14}, bkHorizontal, bsSingle, true, 150, {2, 2, 100, 10}, {2, 2, 100, 10}},
        {{104, 14}, bkHorizontal, bsSingle, true, -20, {2, 2, 100, 10}, {2, 2, 0, 10}},
    };
    for (const Case &c : cases) {
        const TBarLayout l = BarLayout(c.size, c.kind, c.border, c.ctl3d, c.percent);
        EXPECT_EQ(l.Inner, c.inner) << c.percent;
        EXPECT_EQ(l.Fore, c.fore) << c.percent;
        EXPECT_EQ(l.Fore.united(l.Back), l.Inner) << c.percent;
        EXPECT_FALSE(l.Fore.intersects(l.Back));
    }
}

// The text is centred, with half-pixel offsets rounded upward: (20 - 13) / 2 = 3.5 gives 4, and
// (75 - 80) / 2 = -2.5 gives -2.
TEST(BarGauge, TextIsCentredOnTheControl)
{
    EXPECT_EQ(BarTextOrigin({100, 20}, {30, 13}), QPoint(35, 4));
    EXPECT_EQ(BarTextOrigin({75, 10}, {80, 13}), QPoint(-2, -1));
}

// At 50 % the filled part covers the left half, or the bottom half when vertical. Pixel (1, 1)
// lies inside the one-pixel 3-D edge, on the black frame.
TEST(BarGauge, PaintsFrameAndBar)
{
    for (TBarKind kind : {bkHorizontal, bkVertical}) {
        TBarGauge g;
        g.resize(kind == bkHorizontal ? QSize(104, 14) : QSize(14, 104));
        g.SetKind(kind);
        g.SetShowText(false);
        g.SetForeColor(QColor(0, 128, 0));
        g.SetProgress(50);
        const QImage img = g.grab().toImage();
        EXPECT_EQ(QColor(img.pixel(1, 1)), QColor(Qt::black)); // the black frame
        if (kind == bkHorizontal) {
            EXPECT_EQ(QColor(img.pixel(10, 7)), QColor(0, 128, 0));
            EXPECT_EQ(QColor(img.pixel(90, 7)), QColor(Qt::white));
        } else {
            EXPECT_EQ(QColor(img.pixel(7, 90)), QColor(0, 128, 0));
            EXPECT_EQ(QColor(img.pixel(7, 10)), QColor(Qt::white));
        }
    }
}

} // namespace
