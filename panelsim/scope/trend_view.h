// The plot of a trend window: one lane per signal of a capture, logic lanes
// for digital signals and curves with their own scale for the others, drawn
// with QPainter from a min/max reduction per pixel column so that millions
// of changes cost no more than the pixels they land on.
//
// Running, the right edge follows the newest time (or the trigger's span);
// stopped, the view stays where it is.  The wheel zooms around the mouse, a
// drag pans (and stops the view), two cursors show each signal's value and
// the time between them.  Spans before a ring's oldest kept change are
// hatched grey, spans with lost changes hatched red.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "scope/trend_settings.h"
#include "scope/trend_trigger.h"
#include "trace/capture.h"

class TTrendView : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int LegendWidth = 170;
    static constexpr int AxisHeight = 18;
    static constexpr int StatusHeight = 18;
    static constexpr int64_t MinSpanUs = 100;
    static constexpr int64_t MaxSpanUs = 600'000'000;

    explicit TTrendView(sigtrace::Capture &capture, QWidget *parent = nullptr);

    // One lane per channel of the capture, in channel order.
    std::vector<TTrendSignal> &Lanes() { return FLanes; }
    const std::vector<TTrendSignal> &Lanes() const { return FLanes; }

    int64_t Span() const { return FSpan; }
    void SetSpan(int64_t us);
    bool Running() const { return FRunning; }
    void SetRunning(bool on);
    // The time at the right edge (capture microseconds).
    int64_t End() const { return FEnd; }
    void SetEnd(int64_t us);
    int64_t Start() const { return FEnd - FSpan; }

    bool CursorsShown() const { return FCursorsShown; }
    void SetCursorsShown(bool on);
    std::pair<int64_t, int64_t> Cursors() const { return {FCursor[0], FCursor[1]}; }
    void SetCursors(int64_t a, int64_t b);

    // The trigger looks at this channel (-1: no trigger).
    void SetTrigger(int channel, const TTriggerSettings &settings);
    int TriggerChannel() const { return FTriggerChannel; }
    const TTrendTrigger &Trigger() const { return FTrigger; }

    // Follows the capture's time: moves the view when running.  The owner's
    // frame timer calls it.
    void Advance();

    // Geometry: the plot area, lane n inside it, and time <-> x.
    QRect PlotRect() const;
    QRect LaneRect(int lane) const;
    double XOf(int64_t t_us) const;
    int64_t TimeAt(double x) const;
    // The scale an analog lane uses for the current view (fixed or auto).
    std::pair<int32_t, int32_t> LaneScale(int lane) const;
    // The lane under a point of the widget, -1 for none.
    int LaneAt(QPoint p) const;

  signals:
    void RunningChanged(bool running);
    void SignalsDropped(const std::vector<sigtrace::SignalId> &ids);
    void LaneMenuRequested(int lane, QPoint globalPos);
    void ViewChanged();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void PaintLane(QPainter &p, int lane, const QRect &r);
    void PaintLegend(QPainter &p);
    void PaintAxis(QPainter &p, const QRect &plot);
    void PaintStatus(QPainter &p);
    void PaintHatch(QPainter &p, const QRect &plot);
    QString ValueText(int lane, std::optional<int32_t> v) const;
    int CursorNear(double x) const;

    sigtrace::Capture &FCapture;
    std::vector<TTrendSignal> FLanes;
    int64_t FSpan = 10'000'000;
    int64_t FEnd = 0;
    bool FRunning = true;
    bool FCursorsShown = false;
    int64_t FCursor[2] = {0, 0};
    int FTriggerChannel = -1;
    TTrendTrigger FTrigger;
    TTrendTrigger::View FTriggerView{};
    // Mouse: panning from a press point, or moving a cursor.
    std::optional<QPoint> FPanFrom;
    int64_t FPanEnd = 0;
    int FDragCursor = -1;
    std::vector<sigtrace::Column> FColumns; // reused between lanes
};
