/*
 * Turns mouse presses into positions on a 290-degree arc and paints the knob from the same
 * geometry functions. TRangeControl keeps Min, Max and Position consistent through Validate, and
 * TRotaryKnob supplies the hit test, the point mapping and the painting that it calls. Each paint
 * also advances the glint phase, so the bevel shifts from one repaint to the next.
 */
#include "devices/rotary_knob.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace
{
// Rounds half to even, as the knob's arithmetic always has.
int RoundEven(double v)
{
    // nearbyint rounds in the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2.
    return static_cast<int>(std::nearbyint(v));
}
constexpr double DegPerRad = 57.3;
constexpr int ArcStart = 35; // degrees clockwise from straight down
constexpr int ArcSpan = 290;
} // namespace

TKnobGeometry KnobGeometry(int w, int h)
{
    const int a = w - 3;
    const int b = h - 3;
    // For 30 x 30, a = b = 27, so the face is the square 0..27 with r = 13 and centre (13, 13).
    const int d = std::min(a, b);
    TKnobGeometry g{};
    g.left = (a - d) / 2;
    g.top = (b - d) / 2;
    g.right = g.left + d;
    g.bottom = g.top + d;
    g.r = d / 2;
    g.cx = g.left + d / 2;
    g.cy = g.top + g.r;
    return g;
}

bool KnobHitTest(const TKnobGeometry &g, int x, int y)
{
    const double dx = x - g.cx;
    const double dy = y - g.cy;
    return g.r >= RoundEven(std::sqrt(dx * dx + dy * dy));
}

int KnobAngle(int dx, int dy)
{
    // Straight above gives 180; straight below, and the centre itself, give 0.
    if (dx == 0) return dy < 0 ? 180 : 0;
    const int a = std::abs(RoundEven(std::atan(static_cast<double>(dy) / dx) * DegPerRad));
    // atan gives -90..90 degrees and the sign of dx picks the half: dx = 10, dy = 10 gives a = 45
    // and so 315, lower right.
    if (dx > 0) return dy > 0 ? 270 + a : 270 - a;
    return dy < 0 ? 90 + a : 90 - a;
}

int KnobValueFromPoint(const TKnobGeometry &g, int min, int max, int x, int y)
{
    const int theta = KnobAngle(x - g.cx, y - g.cy);
    // Integer arithmetic: with min 0, max 10 and theta 180, 10 * 145 / 290 = 5. Angles in the
    // bottom gap fall outside the range and are clamped to the nearer end.
    const int32_t v = min + (max - min) * (theta - ArcStart) / ArcSpan;
    return std::clamp<int32_t>(v, min, max);
}

QPoint KnobIndicator(const TKnobGeometry &g, int position, int min, int max)
{
    // The position as degrees clockwise from straight down along the arc; it relies on max > min,
    // which TRangeControl keeps.
    double t = static_cast<double>(position - min) * ArcSpan / (max - min) + ArcStart;
    // Turns that into a screen angle measured from the right with y down: the middle of the range,
    // 180, becomes 270, straight up.
    t = t > 270 ? t - 270 : t + 90;
    const double rad = t * std::numbers::pi / 180.0;
    return {g.cx + RoundEven(std::cos(rad) * g.r * 0.7), g.cy + RoundEven(std::sin(rad) * g.r * 0.7)};
}

int KnobDotRadius(const TKnobGeometry &g)
{
    return std::max(1, g.r / 6);
}

QColor ShadeColor(const QColor &color, int percent)
{
    const int target = percent > 0 ? 255 : 0;
    const int p = std::abs(percent);
    // Steps each channel toward the target in integers: 128 shaded by -25 gives 128 - 128 * 25 /
    // 100 = 96.
    auto shade = [&](int c) { return c + (target - c) * p / 100; };
    const QColor rgb = color.toRgb();
    return QColor(shade(rgb.red()), shade(rgb.green()), shade(rgb.blue()));
}

void AdvanceGlint(int16_t &phase, int16_t &step)
{
    phase = static_cast<int16_t>(phase + step);
    // Starting from 0 with step 2: 2, 4, 6, 8, then 10 turns into 6 going down, and a later -2
    // turns into 2 going up.
    if (phase > 9) {
        phase = 6;
        step = -2;
    } else if (phase < 0) {
        phase = 2;
        step = 2;
    }
}

TPieAngles PieAngles(int cx, int cy, int x1, int y1, int x2, int y2)
{
    // Screen y grows downward; Qt's angles grow counter-clockwise on screen.
    auto angle16 = [&](int x, int y) {
        const double deg =
            std::atan2(static_cast<double>(cy - y), static_cast<double>(x - cx)) * 180.0 / std::numbers::pi;
        // atan2 gives -180..180 degrees, so adding a full turn before the modulo keeps the result
        // in 0 .. 5759.
        return (RoundEven(deg * 16) + 360 * 16) % (360 * 16);
    };
    const int start = angle16(x1, y1);
    int span = (angle16(x2, y2) - start + 360 * 16) % (360 * 16);
    if (span == 0) span = 360 * 16; // equal radials make the whole ellipse
    return {start, span};
}

// ---- TRangeControl ------------------------------------------------------------

TRangeControl::TRangeControl(QWidget *parent) : QWidget(parent)
{
    FColor = palette().color(QPalette::Button);
    setAttribute(Qt::WA_OpaquePaintEvent); // paints its whole area
}

void TRangeControl::Validate(int16_t before)
{
    // Repairs the limits: SetMin(20) with Max 10 moves Min to 9. Max is raised instead only when
    // it is already the int16 minimum.
    if (FMin >= FMax) {
        if (FMax > std::numeric_limits<int16_t>::min())
            FMin = static_cast<int16_t>(FMax - 1);
        else
            FMax = static_cast<int16_t>(FMin + 1);
    }
    FPosition = std::clamp(FPosition, FMin, FMax);
    // Compared with the position before the setter ran, so a clamp that lands back on it raises no
    // OnChange.
    if (FPosition != before) {
        emit OnChange();
        if (FControl) FControl->setProperty("text", QString::number(FPosition));
    }
    // Repaints even without a position change, because new limits move the indicator.
    update();
}

void TRangeControl::SetMin(int16_t value)
{
    if (value == FMin) return;
    const int16_t before = FPosition;
    FMin = value;
    Validate(before);
}

void TRangeControl::SetMax(int16_t value)
{
    if (value == FMax) return;
    const int16_t before = FPosition;
    FMax = value;
    Validate(before);
}

void TRangeControl::SetPosition(int16_t value)
{
    if (value == FPosition) return;
    const int16_t before = FPosition;
    FPosition = value;
    Validate(before);
}

void TRangeControl::SetControl(QWidget *control)
{
    FControl = control;
    if (FControl) FControl->setProperty("text", QString::number(FPosition));
}

void TRangeControl::SetColor(const QColor &color)
{
    if (color == FColor) return;
    FColor = color;
    update();
}

void TRangeControl::MouseDownHandler(Qt::MouseButton button, int x, int y)
{
    if (button == Qt::LeftButton && HitTest(x, y)) SetFromPoint(x, y);
}

void TRangeControl::MouseMoveHandler(Qt::MouseButtons, int x, int y)
{
    // FCaptured is set by any left press on the widget, so dragging sets the value even when the
    // press missed the face.
    if (FCaptured) SetFromPoint(x, y);
}

void TRangeControl::paintEvent(QPaintEvent *)
{
    // The widget's backing store already gives the off-screen buffer.
    QPainter canvas(this);
    PaintOnCanvas(canvas);
}

void TRangeControl::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    // Set before the handler so that moves after this press follow the pointer.
    if (event->button() == Qt::LeftButton) FCaptured = true;
    MouseDownHandler(event->button(), p.x(), p.y());
}

void TRangeControl::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    MouseMoveHandler(event->buttons(), p.x(), p.y());
}

void TRangeControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) FCaptured = false;
}

// ---- TRotaryKnob --------------------------------------------------------------

TRotaryKnob::TRotaryKnob(QWidget *parent) : TRangeControl(parent)
{
    resize(30, 30);
}

void TRotaryKnob::SetIndicatorColor(const QColor &color)
{
    if (color == FIndicatorColor) return;
    FIndicatorColor = color;
    update();
}

bool TRotaryKnob::HitTest(int x, int y) const
{
    return KnobHitTest(KnobGeometry(width(), height()), x, y);
}

void TRotaryKnob::SetFromPoint(int x, int y)
{
    SetPosition(
        static_cast<int16_t>(KnobValueFromPoint(KnobGeometry(width(), height()), Min(), Max(), x, y)));
}

void TRotaryKnob::PaintOnCanvas(QPainter &canvas)
{
    const TKnobGeometry g = KnobGeometry(width(), height());
    const QPalette &pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor highlight = pal.color(QPalette::Light);
    const QRect knob(g.left, g.top, g.right - g.left, g.bottom - g.top);

    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(Qt::NoPen);
    canvas.fillRect(rect(), Color());

    canvas.setBrush(ShadeColor(shadow, -25)); // drop shadow
    canvas.drawEllipse(knob.translated(3, 3));
    canvas.setBrush(face);
    canvas.drawEllipse(knob);

    // Bevel: shadow on the upper right and lower left quarters, light on the
    // others, split at the glint angle.
    const double phi = (45 - FGlintPhase) * std::numbers::pi / 180.0;
    const int c = std::abs(RoundEven(std::cos(phi) * g.r));
    const int s = std::abs(RoundEven(std::sin(phi) * g.r));
    auto pie = [&](int x1, int y1, int x2, int y2) {
        const TPieAngles a = PieAngles(g.cx, g.cy, x1, y1, x2, y2);
        canvas.drawPie(knob, a.start, a.span);
    };
    canvas.setBrush(shadow);
    pie(g.cx + c, g.cy - s, g.cx, g.top);
    pie(g.cx - c, g.cy + s, g.cx, g.bottom);
    canvas.setBrush(highlight);
    pie(g.cx - c, g.cy - s, g.left, g.cy);
    pie(g.cx + c, g.cy + s, g.right, g.cy);

    canvas.setPen(QPen(ShadeColor(shadow, -50), 1)); // rim
    canvas.setBrush(Qt::NoBrush);
    canvas.drawEllipse(knob);

    const QPoint p = KnobIndicator(g, Position(), Min(), Max());
    const int k = KnobDotRadius(g);
    canvas.setPen(FIndicatorColor);
    canvas.setBrush(FIndicatorColor);
    canvas.drawEllipse(QRect(p.x() - k, p.y() - k, 2 * k, 2 * k));

    // The glint moves once per paint, not on a timer, so it shifts only when something repaints
    // the knob.
    AdvanceGlint(FGlintPhase, FGlintStep);
}
