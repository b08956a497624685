/*
 * Splits a bar gauge into pure helpers and a widget. The helpers turn min, max and progress into a
 * truncated percentage, the percentage and frame style into fill rectangles, and sizes into a
 * centred text origin. Every setter of the widget returns early on an unchanged value. Otherwise
 * it stores the value and calls Repaint, which asks the pacer for a frame and emits
 * RepaintRequested. paintEvent recomputes the layout from current state, then draws the frame, the
 * filled and empty parts and the optional text.
 */
#include "bar_gauge.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

int BarPercentDone(int32_t minValue, int32_t maxValue, int32_t progress)
{
    // The early return also avoids dividing by zero for an empty range.
    if (maxValue == minValue || progress == minValue) return 0;
    // 64-bit differences: a range of the whole 32-bit span must not overflow.
    const double done = double(int64_t(progress) - minValue) / double(int64_t(maxValue) - minValue) * 100.0;
    // Example: range 0..65535 with progress 32767 gives 49.99..., truncated to 49.
    return int(std::trunc(done));
}

TBarLayout BarLayout(QSize size, TBarKind kind, TBarBorderStyle border, bool ctl3d, int percent)
{
    QRect r(QPoint(0, 0), size);
    if (border == bsSingle) {
        // A 3D frame adds a second one-pixel ring inside the first.
        if (ctl3d) r.adjust(1, 1, -1, -1);
        r.adjust(1, 1, -1, -1);
    }
    TBarLayout l;
    l.Inner = r;
    // A value left outside a range that changed later may give a percentage
    // beyond 0..100: the bar then stays within the frame.
    if (kind == bkHorizontal) {
        // Example: a 75x10 control with a single 3D frame has a 71-wide inner rect; at 50% the
        // filled part is 35 wide.
        const int w = std::clamp(r.width() * percent / 100, 0, std::max(r.width(), 0));
        l.Fore = QRect(r.left(), r.top(), w, r.height());
        l.Back = QRect(r.left() + w, r.top(), r.width() - w, r.height());
    } else {
        // The vertical bar fills from the bottom up.
        const int h = std::clamp(r.height() * percent / 100, 0, std::max(r.height(), 0));
        l.Back = QRect(r.left(), r.top(), r.width(), r.height() - h);
        l.Fore = QRect(r.left(), r.top() + r.height() - h, r.width(), h);
    }
    return l;
}

QPoint BarTextOrigin(QSize size, QSize textSize)
{
    // The +1 rounds odd leftovers up; e.g. width 100 and text width 31 give x 35.
    return {(size.width() - textSize.width() + 1) / 2, (size.height() - textSize.height() + 1) / 2};
}

TBarGauge::TBarGauge(QWidget *parent) : QWidget(parent)
{
    // Qt skips erasing the background, so paintEvent draws every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 100);
}

void TBarGauge::Repaint()
{
    FRepaint.Request(rect());
    emit RepaintRequested();
}

void TBarGauge::SetShowText(bool v)
{
    if (v == FShowText) return;
    FShowText = v;
    Repaint();
}

void TBarGauge::SetBorderStyle(TBarBorderStyle v)
{
    if (v == FBorderStyle) return;
    FBorderStyle = v;
    Repaint();
}

void TBarGauge::SetForeColor(const QColor &v)
{
    if (v == FForeColor) return;
    FForeColor = v;
    Repaint();
}

void TBarGauge::SetBackColor(const QColor &v)
{
    if (v == FBackColor) return;
    FBackColor = v;
    Repaint();
}

void TBarGauge::SetCtl3D(bool v)
{
    if (v == FCtl3D) return;
    FCtl3D = v;
    Repaint();
}

void TBarGauge::SetKind(TBarKind v)
{
    if (v == FKind) return;
    FKind = v;
    Repaint();
}

void TBarGauge::SetMinValue(int32_t v)
{
    if (v == FMinValue) return;
    FMinValue = v;
    Repaint();
}

void TBarGauge::SetMaxValue(int32_t v)
{
    if (v == FMaxValue) return;
    FMaxValue = v;
    Repaint();
}

void TBarGauge::SetProgress(int32_t v)
{
    // Out-of-range values are dropped, not clamped; changing MinValue or MaxValue never moves
    // FProgress.
    if (v == FProgress || v < FMinValue || v > FMaxValue) return;
    const int before = PercentDone();
    FProgress = v;
    // Example: on range 0..65535, going from 100 to 200 stays at 0% and causes no repaint.
    if (PercentDone() != before) Repaint();
}

void TBarGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int percent = PercentDone();
    const TBarLayout l = BarLayout(size(), FKind, FBorderStyle, FCtl3D, percent);
    if (FBorderStyle == bsSingle) {
        QRect r = rect();
        if (FCtl3D) {
            const QColor shadow = palette().color(QPalette::Dark);
            const QColor light = palette().color(QPalette::Light);
            // Dark top and left with light bottom and right make the frame look sunken.
            p.fillRect(QRect(r.left(), r.top(), r.width(), 1), shadow);
            p.fillRect(QRect(r.left(), r.top(), 1, r.height()), shadow);
            p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), light);
            p.fillRect(QRect(r.right(), r.top(), 1, r.height()), light);
            r.adjust(1, 1, -1, -1);
        }
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        // Shrunk by one so a one-pixel pen stays inside the rectangle.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.fillRect(l.Fore, FForeColor);
    p.fillRect(l.Back, FBackColor);
    if (FShowText) {
        const QString text = QString::number(percent) + '%';
        const QFontMetrics fm(font());
        const QSize ts(fm.horizontalAdvance(text), fm.height());
        // Clipped to the inner rect so centred text never paints over the frame.
        p.setClipRect(l.Inner);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(BarTextOrigin(size(), ts), ts), Qt::AlignLeft | Qt::AlignTop, text);
    }
}
