// The trend view drawn offscreen: a logic lane's edges and an analog
// curve's step land on the pixel columns of their times.  With
// PANELSIM_TEST_SHOTS set to a folder the picture is kept there for a look.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMimeData>

#include "scope/trend_trigger.h"
#include "scope/trend_view.h"
#include "scope/trend_window.h"
#include "controls/digital_bit.h"
#include "controls/hydraulic_axis.h"
#include "scope/signal_drag.h"
#include "sigpost.h"
#include "testenv.h"

using namespace sigtrace;

namespace
{

// With a 400-pixel plot at 1000 µs per pixel, the time Start + c * 1000 falls in plot column c.
constexpr int PlotWidth = 400;
constexpr int64_t Start = 2'000'000; // capture microseconds at the left edge
constexpr int64_t UsPerPixel = 1000;

// The rows of column x (in the lane) whose colour is the lane's.
std::vector<int> LitRows(const QImage &img, int x, const QRect &lane, QColor color)
{
    // The colour match is exact, and it scans the lane from top to bottom inclusive.
    std::vector<int> rows;
    for (int y = lane.top(); y <= lane.bottom(); ++y)
        if (img.pixelColor(x, y) == color) rows.push_back(y);
    return rows;
}

} // namespace

TEST(TrendView, EdgesAndStepsLandOnTheColumnsOfTheirTimes)
{
    DIGMSGCREATE(8);
    ANAMSGCREATE(8);
    // Add returns the channel index (0, then 1). Take's first argument is that index, followed by
    // the time in µs and the value.
    Capture capture(10000);
    ASSERT_EQ(capture.Add({Kind::Dig, 3}), 0);
    ASSERT_EQ(capture.Add({Kind::Ana, 2}), 1);
    // Digital: up in column 100, down in column 250, a pulse shorter than a
    // pixel in column 320.  Analog: 0 until column 150, then 100 (the top
    // of its fixed scale 0..100), then 50 from column 300.
    capture.Take(0, Start + 100 * UsPerPixel + 300, 1);
    // The rise at 2,100,300 µs lies inside column 100 (2,100,000 to 2,100,999), and the fall at
    // 2,250,010 µs lies inside column 250. The pulse from 2,320,100 to 2,320,400 µs lasts 300 µs,
    // all within column 320.
    capture.Take(0, Start + 250 * UsPerPixel + 10, 0);
    capture.Take(0, Start + 320 * UsPerPixel + 100, 1);
    capture.Take(0, Start + 320 * UsPerPixel + 400, 0);
    // The step to 100 comes at the very start of column 150. The drop to 50 at 2,300,999 µs is the
    // last microsecond of column 300.
    capture.Take(1, Start + 150 * UsPerPixel, 100);
    capture.Take(1, Start + 300 * UsPerPixel + 999, 50);

    TTrendView view(capture);
    view.Lanes() = {{{Kind::Dig, 3}, QColor(80, 220, 100)},
                    {{Kind::Ana, 2}, QColor(255, 200, 40), QString(), false, 0, 100}};
    // The width is the legend, plus 4, plus 400, so the plot rect is exactly 400 pixels wide, as
    // asserted below.
    view.resize(TTrendView::LegendWidth + 4 + PlotWidth, 300);
    // The view is paused, then given a 400,000 µs span ending at Start + 400,000 µs, which puts
    // Start at the left edge of the plot.
    view.SetRunning(false);
    view.SetSpan(PlotWidth * UsPerPixel);
    view.SetEnd(Start + PlotWidth * UsPerPixel);
    ASSERT_EQ(view.PlotRect().width(), PlotWidth);
    // grab renders the widget offscreen, so the test needs no visible window.
    const QImage img = view.grab().toImage();
    if (const char *shots = std::getenv("PANELSIM_TEST_SHOTS")) img.save(QString(shots) + "/trend.png");

    const QRect dig = view.LaneRect(0), ana = view.LaneRect(1);
    const int x0 = view.PlotRect().left();
    const QColor green(80, 220, 100), yellow(255, 200, 40);
    // Levels are drawn 2 pixels inside the lane. An edge column lights every row from high to low,
    // which is low - high + 1 pixels.
    const int high = dig.top() + 2, low = dig.bottom() - 2;
    // Before the rise only the low level, at the rise the whole edge, after
    // it only the high level; the same backwards at the fall.
    EXPECT_EQ(LitRows(img, x0 + 99, dig, green), std::vector<int>{low});
    EXPECT_EQ(LitRows(img, x0 + 100, dig, green).size(), size_t(low - high + 1));
    EXPECT_EQ(LitRows(img, x0 + 101, dig, green), std::vector<int>{high});
    EXPECT_EQ(LitRows(img, x0 + 249, dig, green), std::vector<int>{high});
    EXPECT_EQ(LitRows(img, x0 + 250, dig, green).size(), size_t(low - high + 1));
    EXPECT_EQ(LitRows(img, x0 + 251, dig, green), std::vector<int>{low});
    // The pulse within one pixel is not lost: its column is a full edge.
    EXPECT_EQ(LitRows(img, x0 + 320, dig, green).size(), size_t(low - high + 1));
    EXPECT_EQ(LitRows(img, x0 + 321, dig, green), std::vector<int>{low});
    // Every column of the lane but the edges holds exactly one lit pixel.
    for (int c = 0; c < PlotWidth; ++c)
        if (c != 100 && c != 250 && c != 320) ASSERT_EQ(LitRows(img, x0 + c, dig, green).size(), 1u) << c;

    const int top = ana.top() + 2, bottom = ana.bottom() - 2;
    // 50 is halfway up the 0..100 scale. For example, with top 10 and bottom 41 this gives 41 -
    // 15.5 = 25.5, which lround rounds to 26.
    const int mid = int(std::lround(bottom - 0.5 * (bottom - top)));
    EXPECT_EQ(LitRows(img, x0 + 149, ana, yellow), std::vector<int>{bottom});
    EXPECT_EQ(LitRows(img, x0 + 150, ana, yellow).size(), size_t(bottom - top + 1));
    EXPECT_EQ(LitRows(img, x0 + 151, ana, yellow), std::vector<int>{top});
    // The drop from 100 to 50 in column 300 lights only the rows from the top down to mid.
    EXPECT_EQ(LitRows(img, x0 + 300, ana, yellow).size(), size_t(mid - top + 1));
    EXPECT_EQ(LitRows(img, x0 + 301, ana, yellow), std::vector<int>{mid});
}

TEST(TrendView, ZoomKeepsTheTimeUnderTheMouseAndADragPansAndStops)
{
    DIGMSGCREATE(8);
    // A capture with no channels and a view with no lanes is enough for zoom and pan.
    Capture capture(100);
    TTrendView view(capture);
    view.resize(TTrendView::LegendWidth + 4 + PlotWidth, 200);
    view.SetSpan(PlotWidth * UsPerPixel);
    view.SetRunning(false);
    view.SetEnd(Start + PlotWidth * UsPerPixel);
    const QPointF at(view.PlotRect().left() + 100, 50);
    // TimeAt maps a pixel x to a time, so `under` is the time at plot column 100.
    const int64_t under = view.TimeAt(at.x());
    // One notch (angle delta 120) zooms in by 0.8, taking the span from 400,000 to 320,000 µs.
    QWheelEvent wheel(at, view.mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(view.Span(), int64_t(PlotWidth * UsPerPixel * 0.8));
    // The zoom is anchored at the mouse: the time under it moves by at most one pixel's worth,
    // 1000 µs.
    EXPECT_NEAR(double(view.TimeAt(at.x())), double(under), double(UsPerPixel));

    // The view is set running first, so the drag is shown to stop it.
    view.SetRunning(true);
    const int64_t end = view.End();
    // A press followed by a move 40 pixels right with the left button held moves the window
    // earlier by 40 * 320,000 / 400 = 32,000 µs. The tolerance is Span / 100 = 3,200 µs.
    QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&view, &press);
    const QPointF to = at + QPointF(40, 0);
    QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_FALSE(view.Running());
    EXPECT_NEAR(double(view.End()), double(end - 40 * view.Span() / PlotWidth), double(view.Span()) / 100);
}

TEST(TrendTrigger, EdgesAndLevelsInEachMode)
{
    struct Case {
        TTriggerSettings settings;
        std::vector<std::pair<int64_t, int32_t>> changes;
        int64_t now;
        int64_t wantEnd; // right edge of the view
        bool triggered, waiting, stop;
    };
    const int64_t span = 1000;
    // From the traced cases, the fraction 0.25 is the share of the span shown before the trigger.
    // The rise at 2000 gives a view from 1750 to 2750, and the fall at 2100 gives an end of 2850.
    // The level setting's 0.5 turns the crossing at 3000 into an end of 3500.
    TTriggerSettings rising{true, TTriggerSlope::Rising, 0, true, 0.25, TTriggerMode::Normal};
    TTriggerSettings falling = rising;
    falling.Slope = TTriggerSlope::Falling;
    TTriggerSettings level{true, TTriggerSlope::Rising, 500, false, 0.5, TTriggerMode::Normal};
    TTriggerSettings single = rising;
    single.Mode = TTriggerMode::Single;
    TTriggerSettings autoMode = rising;
    autoMode.Mode = TTriggerMode::Auto;
    // Case 0 is still 1 µs short of 2750, so the view follows `now` and keeps waiting. In the
    // level cases the start at 600 counts as no crossing, and the drop to 400 is downward. Single
    // fires at 2000, asks to stop, and ignores the rise at 4000. Auto never sees a rise, so it is
    // neither triggered nor waiting and follows `now`.
    const Case cases[] = {
        // The rise at 2000: shown from 1750 to 2750 once 2750 has passed.
        {rising, {{0, 0}, {2000, 1}, {2100, 0}}, 2749, 2749, false, true, false},
        {rising, {{0, 0}, {2000, 1}, {2100, 0}}, 2750, 2750, true, false, false},
        {falling, {{0, 0}, {2000, 1}, {2100, 0}}, 5000, 2850, true, false, false},
        // An analog level crossed upwards only: 400 -> 600 at 3000.
        {level, {{0, 600}, {1000, 400}, {3000, 600}, {3500, 900}}, 9000, 3500, true, false, false},
        {level, {{0, 600}, {1000, 400}}, 9000, 9000, false, true, false},
        {single, {{0, 0}, {2000, 1}, {2100, 0}, {4000, 1}}, 9000, 2750, true, false, true},
        // Auto runs free when no trigger comes.
        {autoMode, {{0, 0}, {100, 0}}, 9000, 9000, false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A fresh ring and trigger per case stop any state from carrying over. Rearm comes before
        // the changes are appended.
        ChangeRing ring(1000);
        TTrendTrigger trigger;
        trigger.Configure(c.settings);
        trigger.Rearm(ring);
        for (const auto &[t, v] : c.changes)
            ring.Append(t, v);
        // Looked at as time goes by, then at `now`.
        trigger.Update(ring, c.now / 2, span);
        // The earlier look at now / 2 checks that polling partway through does not alter the
        // result at `now`.
        const TTrendTrigger::View v = trigger.Update(ring, c.now, span);
        EXPECT_EQ(v.end_us, c.wantEnd) << "case " << n;
        EXPECT_EQ(v.triggered, c.triggered) << "case " << n;
        EXPECT_EQ(v.waiting, c.waiting) << "case " << n;
        EXPECT_EQ(v.stop, c.stop) << "case " << n;
        ++n;
    }
}

TEST(TrendWindow, DroppedSignalsBecomeLanesAndExportWritesTheBuffer)
{
    DIGMSGCREATE(16);
    POSMSGCREATE(4);
    TTrendWindow w(1000);
    w.show();
    // QDragEnterEvent and QDropEvent do not take ownership of the mime data, so the test deletes
    // it after the drop.
    QMimeData *bits = SignalsMimeData({{Kind::Dig, 4}, {Kind::Pos, 1}});
    QDragEnterEvent enter(QPoint(300, 100), Qt::CopyAction, bits, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.View(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 100), Qt::CopyAction, bits, Qt::LeftButton, {});
    QCoreApplication::sendEvent(w.View(), &drop);
    delete bits;
    // The dropped signals become lanes in their given order, so pos 1 is the second lane.
    ASSERT_EQ(w.View()->Lanes().size(), 2u);
    EXPECT_EQ(w.View()->Lanes()[1].Id, (SignalId{Kind::Pos, 1}));
    // Nothing is added: dig 4 is already a lane, and 99 lies outside the 16 bits created. Only the
    // out-of-range signal produces the message.
    EXPECT_EQ(w.AddSignals({{Kind::Dig, 4}, {Kind::Dig, 99}}), 0);
    EXPECT_EQ(w.Message(), "dig 99: outside 0..15");

    DIGMSGSETVALUE(4, dvTrue);
    POSMSGSETVALUE(1, 777);
    // Ring 1 belongs to pos 1. The wait lasts until the capture has seen 777.
    ASSERT_TRUE(testenv::pump_until([&] { return w.Capture().Ring(1).Last()->value == 777; }));
    const std::string path = (testenv::panelsim_home() / "whole.csv").string();
    // An empty return means success. Rows end with CR LF, so the header is cut at the first '\r'.
    // The checked row holds dig4 = 1, pos1 = 777 and lost = 0.
    ASSERT_EQ(w.Export(QString::fromStdString(path), TraceFormat::Csv, true), "");
    const std::string csv = testenv::read_file(path);
    EXPECT_EQ(csv.substr(0, csv.find('\r')), "time_s,dig4,pos1,lost");
    EXPECT_NE(csv.find(",1,777,0\r\n"), std::string::npos) << csv;

    // Removing lane 0 (dig 4) drops its subscription to zero, and the settings keep the one
    // remaining signal.
    w.RemoveSignal(0);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 4), 0);
    EXPECT_EQ(w.Settings().Signals.size(), 1u);
}

TEST(SignalDrag, DropsCarrySignalListsOrADraggedBit)
{
    QMimeData list;
    list.setData(SignalsMimeType, "dig 3\npos 2\n");
    // A signal list holds one "kind index" pair per line.
    EXPECT_EQ(DroppedSignals(&list), (std::vector<SignalId>{{Kind::Dig, 3}, {Kind::Pos, 2}}));
    QMimeData bit;
    bit.setData("application/x-panelsim-digbit", "37");
    // The digbit type carries only the bit number, which becomes a digital signal.
    EXPECT_EQ(DroppedSignals(&bit), (std::vector<SignalId>{{Kind::Dig, 37}}));
    QMimeData text;
    text.setText("dig 3");
    // Plain text is refused even when it reads like a signal list.
    EXPECT_TRUE(DroppedSignals(&text).empty());
    QMimeData bad;
    bad.setData(SignalsMimeType, "dig x\n");
    // One unreadable line rejects the whole drop.
    EXPECT_TRUE(DroppedSignals(&bad).empty());
}

TEST(SignalDrag, AControlAndItsChildrenStandForItsSignals)
{
    DIGMSGCREATE(64);
    QWidget host;
    auto *bit = new TDigitalBit(&host);
    bit->SetTag(37);
    auto *inner = new QWidget(bit);
    TSignalDragStarter starter;
    // The child widget inside the bit resolves to the bit's tag, 37.
    EXPECT_EQ(starter.SignalsOf(inner), (std::vector<SignalId>{{Kind::Dig, 37}}));
    // A plain widget has no signals until a resolver claims it.
    EXPECT_TRUE(starter.SignalsOf(&host).empty());
    starter.AddResolver([&host](const QWidget *w) {
        return w == &host ? std::vector<SignalId>{{Kind::Ana, 4}} : std::vector<SignalId>{};
    });
    EXPECT_EQ(starter.SignalsOf(&host), (std::vector<SignalId>{{Kind::Ana, 4}}));
}
