/*
 * Draws and drives the plot of a trend window. Lane i shows FLanes[i] from capture ring i, over a
 * window of FSpan microseconds ending at FEnd. While running, Advance moves FEnd to the capture's
 * current time, or to the right edge the trigger gives. Painting then maps times to x through
 * Start(), FSpan and the plot width. The wheel zooms, and a left drag either moves a cursor or
 * pans, which stops running. Dropped signals and lane menu requests are passed out as signals for
 * the owner to act on.
 */
#include "trend_view.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "scope/signal_drag.h"

namespace
{

const QColor Background(16, 20, 24);
const QColor LaneBackground(24, 30, 36);
const QColor Grid(48, 56, 66);
const QColor Text(220, 226, 232);
const QColor CursorColor(255, 255, 255);
const QColor GapColor(230, 60, 60);
const QColor UnknownColor(120, 120, 120);

constexpr int LaneGap = 3;

// Lanes share the height: a logic lane counts 1, a curve 3.
int Weight(const TTrendSignal &s)
{
    return sigtrace::IsDigital(s.Id.kind) ? 1 : 3;
}

QString TimeText(int64_t us, int64_t step)
{
    const double s = double(us) / 1e6;
    // The number of decimals follows the grid step so neighbouring labels differ: a 200 ms step
    // shows one decimal, such as "1.2 s", and a 2 s step shows none.
    const int decimals = step >= 1'000'000 ? 0 : step >= 100'000 ? 1 : step >= 10'000 ? 2 : step >= 1000 ? 3 : 6;
    return QString::number(s, 'f', decimals) + QStringLiteral(" s");
}

// A grid step of 1, 2 or 5 times a power of ten giving about `wanted` steps.
int64_t NiceStep(int64_t span, int wanted)
{
    // For a 10 s span and 5 wanted steps, raw is 2'000'000, p is 1'000'000 and m = 2 is the first
    // to reach raw, so the step is 2 s.
    const double raw = double(span) / std::max(1, wanted);
    const double p = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return std::max<int64_t>(1, int64_t(m * p));
    return std::max<int64_t>(1, int64_t(10 * p));
}

} // namespace

TTrendView::TTrendView(sigtrace::Capture &capture, QWidget *parent) : QWidget(parent), FCapture(capture)
{
    setAcceptDrops(true);
    setMouseTracking(true);
    setMinimumSize(LegendWidth + 200, 120);
    // paintEvent fills the whole widget with Background first, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FEnd = capture.Now();
}

void TTrendView::SetSpan(int64_t us)
{
    // The span is clamped first. Stopped at FEnd 10 s, going from a 4 s span to 2 s moves FEnd to
    // 9 s, so the middle stays at 8 s.
    const int64_t span = std::clamp(us, MinSpanUs, MaxSpanUs);
    if (span == FSpan) return;
    // Stopped, the middle stays where it is; running, the right edge does.
    if (!FRunning) FEnd = FEnd - FSpan / 2 + span / 2;
    FSpan = span;
    update();
    emit ViewChanged();
}

void TTrendView::SetRunning(bool on)
{
    if (on == FRunning) return;
    FRunning = on;
    // Restarting scans only changes that arrive from now on, so a trigger from while the view was
    // stopped is not used.
    if (on && FTriggerChannel >= 0) FTrigger.Rearm(FCapture.Ring(FTriggerChannel));
    // Advance places the right edge at once when turning on; when turning off it returns without
    // moving anything.
    Advance();
    update();
    emit RunningChanged(on);
}

void TTrendView::SetEnd(int64_t us)
{
    FEnd = us;
    update();
    emit ViewChanged();
}

void TTrendView::SetCursorsShown(bool on)
{
    // Each time the cursors go from hidden to shown, they are placed at a third and at two thirds
    // of the current view.
    if (on && !FCursorsShown) SetCursors(Start() + FSpan / 3, Start() + 2 * FSpan / 3);
    FCursorsShown = on;
    update();
}

void TTrendView::SetCursors(int64_t a, int64_t b)
{
    FCursor[0] = a;
    FCursor[1] = b;
    update();
}

void TTrendView::SetTrigger(int channel, const TTriggerSettings &settings)
{
    FTriggerChannel = channel;
    FTrigger.Configure(settings);
    // A negative channel means there is no trigger source. The last trigger view is cleared so the
    // status shows no stale state.
    if (channel >= 0) FTrigger.Rearm(FCapture.Ring(channel));
    FTriggerView = {};
    update();
}

void TTrendView::Advance()
{
    if (!FRunning) return;
    const int64_t now = FCapture.Now();
    // The trigger is used only when its channel exists in the capture and it is enabled; otherwise
    // the view runs free with its right edge at now.
    if (FTriggerChannel >= 0 && FTriggerChannel < FCapture.Channels() && FTrigger.Settings().Enabled) {
        FTriggerView = FTrigger.Update(FCapture.Ring(FTriggerChannel), now, FSpan);
        FEnd = FTriggerView.end_us;
        // A completed single-shot span stops the view; FEnd was just set to that span's right
        // edge, so the span stays on screen.
        if (FTriggerView.stop) {
            FRunning = false;
            emit RunningChanged(false);
        }
    } else {
        FTriggerView = {};
        FEnd = now;
    }
    update();
}

QRect TTrendView::PlotRect() const
{
    // LegendWidth is left free on the left and the axis and status rows at the bottom; width and
    // height never drop below 1, since XOf and TimeAt divide by them.
    return QRect(LegendWidth, 2, std::max(1, width() - LegendWidth - 4),
                 std::max(1, height() - AxisHeight - StatusHeight - 4));
}

QRect TTrendView::LaneRect(int lane) const
{
    const QRect plot = PlotRect();
    int total = 0;
    for (const TTrendSignal &s : FLanes)
        total += Weight(s);
    if (total == 0 || lane < 0 || lane >= int(FLanes.size())) return {};
    const int n = int(FLanes.size());
    // The height left after the gaps is shared by weight: 300 px with one digital and one analog
    // lane gives unit (300 - 3) / 4 = 74.25, so the lanes are 74 and 222 px tall.
    const double unit = double(plot.height() - LaneGap * (n - 1)) / total;
    double top = plot.top();
    for (int i = 0; i < lane; ++i)
        top += Weight(FLanes[size_t(i)]) * unit + LaneGap;
    // Each lane is at least 4 px tall, so with many lanes the last ones can end below the plot.
    const int h = std::max(4, int(Weight(FLanes[size_t(lane)]) * unit));
    return QRect(plot.left(), int(top), plot.width(), h);
}

int TTrendView::LaneAt(QPoint p) const
{
    for (int i = 0; i < int(FLanes.size()); ++i) {
        const QRect r = LaneRect(i);
        // Points in a gap between lanes, or outside all lanes, give -1.
        if (p.y() >= r.top() && p.y() <= r.bottom()) return i;
    }
    return -1;
}

double TTrendView::XOf(int64_t t_us) const
{
    const QRect plot = PlotRect();
    // Start() falls on plot.left() and each FSpan fills one plot width: a 500 px plot over 10 s
    // gives 20 ms per pixel.
    return plot.left() + double(t_us - Start()) * plot.width() / double(FSpan);
}

int64_t TTrendView::TimeAt(double x) const
{
    const QRect plot = PlotRect();
    // The inverse of XOf; the fraction of a microsecond is truncated.
    return Start() + int64_t((x - plot.left()) * double(FSpan) / plot.width());
}

std::pair<int32_t, int32_t> TTrendView::LaneScale(int lane) const
{
    const TTrendSignal &s = FLanes[size_t(lane)];
    if (!s.AutoScale) return {s.Min, s.Max};
    // The lane index is also the capture channel.
    const sigtrace::ChangeRing &ring = FCapture.Ring(lane);
    // The values of the view: the one held at its start and every change in it.
    std::optional<int32_t> lo, hi;
    // The value in effect at Start() seeds the range, so a signal with no changes in view still
    // gets a scale.
    if (const auto v = ring.ValueAt(Start())) lo = hi = *v;
    // Passing FEnd + 1 makes the bound include changes that happen exactly at FEnd.
    const uint64_t a = ring.LowerBound(Start()), b = ring.LowerBound(FEnd + 1);
    if (b > a) {
        const auto [mn, mx] = ring.MinMax(a, b);
        lo = lo ? std::min(*lo, mn) : mn;
        hi = hi ? std::max(*hi, mx) : mx;
    }
    // With no value at all the scale is 0..1. A single value v gets v-1..v+1 so the range is never
    // empty; 7 gives 6..8.
    if (!lo) return {0, 1};
    if (*lo == *hi) return {*lo - 1, *hi + 1};
    return {*lo, *hi};
}

void TTrendView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Background);
    const QRect plot = PlotRect();
    PaintAxis(p, plot);
    // Lanes beyond the capture's channel count are not drawn, since they have no ring.
    for (int i = 0; i < int(FLanes.size()) && i < FCapture.Channels(); ++i)
        PaintLane(p, i, LaneRect(i));
    // Delivery gaps are hatched over all lanes after the lanes are drawn, so the hatching stays on
    // top.
    PaintHatch(p, plot);
    if (FCursorsShown) {
        p.setPen(QPen(CursorColor, 1, Qt::DashLine));
        for (int c = 0; c < 2; ++c) {
            const int x = int(std::floor(XOf(FCursor[c])));
            if (x < plot.left() || x > plot.right()) continue;
            p.drawLine(x, plot.top(), x, plot.bottom());
            p.drawText(x + 3, plot.top() + 12, c == 0 ? QStringLiteral("A") : QStringLiteral("B"));
        }
    }
    PaintLegend(p);
    PaintStatus(p);
    if (FLanes.empty()) {
        p.setPen(Text);
        p.drawText(plot, Qt::AlignCenter,
                   tr("Drop signals here: a control with Ctrl held, or rows of the signals window"));
    }
}

void TTrendView::PaintAxis(QPainter &p, const QRect &plot)
{
    const int64_t step = NiceStep(FSpan, std::max(2, plot.width() / 110));
    p.setPen(Grid);
    // When Start() > 0 this is the multiple of step just after Start() (2.5 s with step 1 s gives
    // 3 s, and 3 s gives 4 s); for Start() <= 0 the division truncates toward zero, so -2.5 s
    // gives -2 s.
    const int64_t first = (Start() / step + (Start() > 0 ? 1 : 0)) * step;
    const QFontMetrics fm(font());
    for (int64_t t = first; t <= FEnd; t += step) {
        const int x = int(std::floor(XOf(t)));
        p.setPen(Grid);
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(Text);
        const QString label = TimeText(t, step);
        const int left = x - fm.horizontalAdvance(label) / 2;
        // A label that would stick out left of the plot or past the widget is not drawn, but its
        // grid line still is.
        if (left >= plot.left() && left + fm.horizontalAdvance(label) <= width())
            p.drawText(left, plot.bottom() + AxisHeight - 4, label);
    }
}

void TTrendView::PaintLane(QPainter &p, int lane, const QRect &r)
{
    const TTrendSignal &s = FLanes[size_t(lane)];
    p.fillRect(r, LaneBackground);
    const sigtrace::ChangeRing &ring = FCapture.Ring(lane);
    // Reduce is given the lane width; the columns are then drawn one per pixel from the lane's
    // left edge, and FColumns is a member kept between paints.
    ring.Reduce(Start(), FEnd, r.width(), FColumns);
    const bool digital = sigtrace::IsDigital(s.Id.kind);
    const auto [lo, hi] = digital ? std::pair<int32_t, int32_t>{0, 1} : LaneScale(lane);
    const int top = r.top() + 2, bottom = r.bottom() - 2;
    const auto y = [&](int32_t v) {
        // A digital lane draws any non-zero value at the top and zero at the bottom.
        if (digital) return v != 0 ? top : bottom;
        const double f = (double(v) - lo) / std::max(1.0, double(hi) - lo);
        // Values outside the scale are clamped to 2 % past it: with a fixed scale of 0..100, a
        // value of 150 is drawn just beyond the top line but still inside the lane.
        return int(std::lround(bottom - std::clamp(f, -0.02, 1.02) * (bottom - top)));
    };
    // Runs of columns that hold one value become one line; a column with
    // several values is one vertical line from its least to its largest.
    std::vector<QLine> lines;
    lines.reserve(FColumns.size());
    // runStart -1 means no run is open; runY is the height of the open run.
    int runStart = -1, runY = 0;
    const auto endRun = [&](int x) {
        // A run that started at column runStart and ends just before x becomes one horizontal
        // segment.
        if (runStart >= 0) lines.emplace_back(r.left() + runStart, runY, r.left() + x - 1, runY);
        runStart = -1;
    };
    for (int c = 0; c < int(FColumns.size()); ++c) {
        const sigtrace::Column &col = FColumns[size_t(c)];
        // An unknown column ends the current run, leaving a hole in the line.
        if (!col.known) {
            endRun(c);
            continue;
        }
        if (col.min != col.max) {
            endRun(c);
            lines.emplace_back(r.left() + c, y(col.max), r.left() + c, y(col.min));
            // The value it ends on goes on from here.
            runStart = c;
            runY = y(col.last);
            continue;
        }
        const int yy = y(col.min);
        // A column at the height of the open run just extends that run.
        if (runStart >= 0 && yy == runY) continue;
        endRun(c);
        runStart = c;
        runY = yy;
    }
    endRun(int(FColumns.size()));
    p.setPen(QPen(s.Color, 1));
    p.drawLines(lines.data(), int(lines.size()));
    // Where this ring no longer reaches back: hatched, the value unknown.
    if (ring.Dropped() > 0 && !ring.Empty()) {
        // The hatch runs from the lane's left edge to the time of the oldest change still kept,
        // clipped to the lane.
        const double x = XOf(ring.TimeAt(ring.FirstSeq()));
        if (x > r.left()) {
            const QRect unknown(r.left(), r.top(), int(std::min<double>(x, r.right() + 1)) - r.left(), r.height());
            p.fillRect(unknown, QBrush(UnknownColor, Qt::BDiagPattern));
        }
    }
    if (!digital) {
        p.setPen(Text);
        p.drawText(r.adjusted(3, 1, -3, -1), Qt::AlignRight | Qt::AlignTop, QString::number(hi));
        p.drawText(r.adjusted(3, 1, -3, -1), Qt::AlignRight | Qt::AlignBottom, QString::number(lo));
    }
}

void TTrendView::PaintHatch(QPainter &p, const QRect &plot)
{
    for (const sigtrace::Gap &g : FCapture.Gaps()) {
        // Gaps that lie wholly outside the view are skipped.
        if (g.end_us < Start() || g.begin_us > FEnd) continue;
        const int a = std::max(plot.left(), int(std::floor(XOf(g.begin_us))));
        const int b = std::min(plot.right(), int(std::ceil(XOf(g.end_us))));
        // Every band is at least 2 px wide, so even very short gaps show.
        const QRect band(a, plot.top(), std::max(2, b - a + 1), plot.height());
        p.fillRect(band, QBrush(GapColor, Qt::FDiagPattern));
    }
}

QString TTrendView::ValueText(int lane, std::optional<int32_t> v) const
{
    Q_UNUSED(lane);
    // A missing value is shown as "?".
    return v ? QString::number(*v) : QStringLiteral("?");
}

void TTrendView::PaintLegend(QPainter &p)
{
    const QFontMetrics fm(font());
    for (int i = 0; i < int(FLanes.size()) && i < FCapture.Channels(); ++i) {
        const QRect lane = LaneRect(i);
        const QRect r(2, lane.top(), LegendWidth - 6, lane.height());
        const TTrendSignal &s = FLanes[size_t(i)];
        p.fillRect(QRect(r.left(), r.top() + 2, 4, std::max(2, r.height() - 4)), s.Color);
        p.setPen(Text);
        const QString name = s.Name.isEmpty() ? QString::fromStdString(sigtrace::SignalText(s.Id)) : s.Name;
        const sigtrace::ChangeRing &ring = FCapture.Ring(i);
        QString value;
        // With cursors shown, the legend gives the values at A and B; otherwise it gives the value
        // at the right edge.
        if (FCursorsShown)
            value = QStringLiteral("A %1  B %2")
                        .arg(ValueText(i, ring.ValueAt(FCursor[0])), ValueText(i, ring.ValueAt(FCursor[1])));
        else
            value = ValueText(i, ring.ValueAt(FEnd));
        const QRect text = r.adjusted(8, 0, 0, 0);
        // A lane at least two text lines tall gets the name and the value on separate lines; a
        // shorter one gets both on one line, elided in the middle so both ends stay visible.
        if (r.height() >= 2 * fm.height()) {
            p.drawText(text, Qt::AlignLeft | Qt::AlignTop, fm.elidedText(name, Qt::ElideRight, text.width()));
            p.drawText(text.adjusted(0, fm.height(), 0, 0), Qt::AlignLeft | Qt::AlignTop, value);
        } else {
            const QString both = fm.elidedText(name + QStringLiteral("  ") + value, Qt::ElideMiddle, text.width());
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, both);
        }
    }
}

void TTrendView::PaintStatus(QPainter &p)
{
    QString state = FRunning ? tr("RUN") : tr("STOP");
    // While running with an active trigger, the state comes from the last trigger view instead of
    // plain RUN.
    if (FRunning && FTriggerChannel >= 0 && FTrigger.Settings().Enabled)
        state = FTriggerView.waiting ? tr("WAIT") : FTriggerView.triggered ? tr("TRIG'D") : tr("AUTO");
    QStringList parts{state, tr("%1/screen").arg(SpanText(FSpan))};
    if (FCursorsShown) {
        const int64_t dt = FCursor[1] - FCursor[0];
        QString d = tr("dt %1").arg(SpanText(std::abs(dt)));
        // For example, cursors 20 ms apart show "dt 20 ms (50 Hz)"; no frequency is shown when
        // they coincide.
        if (dt != 0) d += tr(" (%1 Hz)").arg(1e6 / std::abs(double(dt)), 0, 'g', 4);
        parts << d;
    }
    uint64_t dropped = 0, kept = 0;
    // The counts cover every channel of the capture, not only the channels shown in lanes.
    for (int c = 0; c < FCapture.Channels(); ++c) {
        dropped += FCapture.Ring(c).Dropped();
        kept += FCapture.Ring(c).Size();
    }
    parts << tr("%1 changes kept").arg(kept);
    if (dropped > 0) parts << tr("%1 older changes fell out of the buffer (hatched grey)").arg(dropped);
    if (FCapture.Lost() > 0)
        parts << tr("%1 changes lost in delivery (hatched red)").arg(FCapture.Lost());
    // The status text turns orange as soon as anything was dropped or lost.
    p.setPen(dropped > 0 || FCapture.Lost() > 0 ? QColor(255, 180, 80) : Text);
    p.drawText(QRect(4, height() - StatusHeight, width() - 8, StatusHeight), Qt::AlignLeft | Qt::AlignVCenter,
               parts.join(QStringLiteral("  |  ")));
}

int TTrendView::CursorNear(double x) const
{
    if (!FCursorsShown) return -1;
    for (int c = 0; c < 2; ++c)
        if (std::abs(XOf(FCursor[c]) - x) <= 4) return c;
    return -1;
}

void TTrendView::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 units; it scales the span by 0.8, and one notch the other way scales
    // it by 1.25.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const double x = event->position().x();
    const int64_t anchor = TimeAt(x);
    const int64_t span = std::clamp<int64_t>(int64_t(double(FSpan) * std::pow(0.8, steps)), MinSpanUs, MaxSpanUs);
    if (FRunning) {
        // While running, only the span changes; the next Advance places the right edge.
        FSpan = span;
    } else {
        // The time under the mouse stays under the mouse.
        const QRect plot = PlotRect();
        const double share = std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
        FSpan = span;
        // With the mouse a quarter of the way in over 5 s and a new span of 8 s, FEnd = 5 + 0.75 *
        // 8 = 11 s, so 5 s stays a quarter of the way in.
        FEnd = anchor + int64_t((1.0 - share) * double(span));
    }
    update();
    emit ViewChanged();
    event->accept();
}

void TTrendView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const double x = event->position().x();
    FDragCursor = CursorNear(x);
    // Pans start only right of the legend; a press near a cursor drags that cursor instead.
    if (FDragCursor < 0 && x >= PlotRect().left()) {
        FPanFrom = event->position().toPoint();
        FPanEnd = FEnd;
    }
}

void TTrendView::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    if (FDragCursor >= 0) {
        FCursor[FDragCursor] = TimeAt(x);
        update();
        return;
    }
    if (FPanFrom && (event->buttons() & Qt::LeftButton)) {
        const int dx = event->position().toPoint().x() - FPanFrom->x();
        // A move of less than 2 px does not stop a running view; once the view is stopped, every
        // move pans.
        if (std::abs(dx) < 2 && FRunning) return;
        SetRunning(false);
        // Dragging right moves back in time: dx pixels times the time per pixel is taken off the
        // end held at the press.
        FEnd = FPanEnd - int64_t(double(dx) * FSpan / PlotRect().width());
        update();
        emit ViewChanged();
        return;
    }
    // With no drag under way, the mouse pointer shows a resize shape over a cursor.
    setCursor(CursorNear(x) >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void TTrendView::mouseReleaseEvent(QMouseEvent *)
{
    // Releasing any button ends both a cursor drag and a pan.
    FDragCursor = -1;
    FPanFrom.reset();
}

void TTrendView::contextMenuEvent(QContextMenuEvent *event)
{
    // The lane is -1 when the click is outside every lane; the owner decides what the menu offers.
    emit LaneMenuRequested(LaneAt(event->pos()), event->globalPos());
}

void TTrendView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only when DroppedSignals finds signals in its data.
    if (!DroppedSignals(event->mimeData()).empty()) event->acceptProposedAction();
}

void TTrendView::dropEvent(QDropEvent *event)
{
    const std::vector<sigtrace::SignalId> ids = DroppedSignals(event->mimeData());
    if (ids.empty()) return;
    event->acceptProposedAction();
    emit SignalsDropped(ids);
}
