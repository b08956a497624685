// TRangeControl, an integer value with limits that the mouse can set, and
// TRotaryKnob, which draws it as a shaded knob with an indicator dot on a
// 290-degree arc.  The knob's geometry lives in pure functions below so that
// painting, hit testing and the mouse mapping share one set of numbers.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class QPainter;

// ---- Knob geometry --------------------------------------------------------------

// The knob's circle inside a control of w x h pixels; three pixels of each
// side are kept for the drop shadow.
struct TKnobGeometry {
    int left, top, right, bottom; // bounding square of the face
    int r;                        // radius
    int cx, cy;                   // centre
    bool operator==(const TKnobGeometry &) const = default;
};

TKnobGeometry KnobGeometry(int w, int h);
// Inside when the rounded distance from the centre is at most the radius.
bool KnobHitTest(const TKnobGeometry &g, int x, int y);
// Degrees clockwise from straight down (0 .. 359) of a point seen from the centre.
int KnobAngle(int dx, int dy);
// The value a press at (x, y) sets: the arc runs clockwise from 35 degrees
// (min) over the top to 325 degrees (max); the gap at the bottom gives the
// nearer end.
int KnobValueFromPoint(const TKnobGeometry &g, int min, int max, int x, int y);
// Centre of the indicator dot for a position (min lower left, middle of the
// range straight up, max lower right), and its radius.
QPoint KnobIndicator(const TKnobGeometry &g, int position, int min, int max);
int KnobDotRadius(const TKnobGeometry &g);
// A colour moved toward black (percent < 0) or white (percent > 0).
QColor ShadeColor(const QColor &color, int percent);
// One repaint's step of the glint: the phase swings 0 .. 8 and back in steps of 2.
void AdvanceGlint(int16_t &phase, int16_t &step);

// A pie of the circle (cx, cy) drawn counter-clockwise from the radial
// through (x1, y1) to the radial through (x2, y2), as Qt angles in 1/16 degree.
struct TPieAngles {
    int start, span;
    bool operator==(const TPieAngles &) const = default;
};
TPieAngles PieAngles(int cx, int cy, int x1, int y1, int x2, int y2);

// ---- TRangeControl ------------------------------------------------------------

class TRangeControl : public QWidget
{
    Q_OBJECT
  public:
    explicit TRangeControl(QWidget *parent = nullptr);

    // After every change Min < Max and Min <= Position <= Max.  A change that
    // moves Position calls OnChange and writes Position into Control.
    int16_t Min() const { return FMin; }
    void SetMin(int16_t value);
    int16_t Max() const { return FMax; }
    void SetMax(int16_t value);
    int16_t Position() const { return FPosition; }
    void SetPosition(int16_t value);

    // A control whose "text" shows the position in decimal.
    QWidget *Control() const { return FControl; }
    void SetControl(QWidget *control);

    QColor Color() const { return FColor; }
    void SetColor(const QColor &color);

    virtual void SetFromPoint(int x, int y) = 0;
    virtual void MouseDownHandler(Qt::MouseButton button, int x, int y);
    virtual void MouseMoveHandler(Qt::MouseButtons buttons, int x, int y);
    virtual void PaintOnCanvas(QPainter &canvas) = 0;
    virtual bool HitTest(int x, int y) const = 0;

  signals:
    void OnChange();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void Validate(int16_t before);

    QPointer<QWidget> FControl;
    int16_t FMax = 10;
    int16_t FMin = 0;
    int16_t FPosition = 5;
    QColor FColor;
    bool FCaptured = false; // left button held after a press on the control
};

// ---- TRotaryKnob --------------------------------------------------------------

class TRotaryKnob : public TRangeControl
{
    Q_OBJECT
  public:
    explicit TRotaryKnob(QWidget *parent = nullptr);

    QColor IndicatorColor() const { return FIndicatorColor; }
    void SetIndicatorColor(const QColor &color);

    int16_t GlintPhase() const { return FGlintPhase; }

    void SetFromPoint(int x, int y) override;
    void PaintOnCanvas(QPainter &canvas) override;
    bool HitTest(int x, int y) const override;

  private:
    QColor FIndicatorColor = QColor(255, 0, 0);
    int16_t FGlintPhase = 0;
    int16_t FGlintStep = 2;
};
