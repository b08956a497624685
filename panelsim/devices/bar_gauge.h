// A small self-drawn gauge: a 32-bit value within a 32-bit range as a filled
// bar, horizontal or vertical, with an optional percentage text.  It takes no
// input: mouse events pass on to the parent, which is what the axis and
// value controls drag on.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "devices/repaint_pacer.h"

#include <cstdint>

enum TBarKind : uint8_t { bkHorizontal = 0, bkVertical = 1 };
enum TBarBorderStyle : uint8_t { bsNone = 0, bsSingle = 1 };

// Percentage done: 0 for an empty range or a value at the minimum, otherwise
// (progress - min) / (max - min) * 100 truncated toward zero.
int BarPercentDone(int32_t minValue, int32_t maxValue, int32_t progress);

// Where the gauge paints: the rectangle inside the frame(s), its filled part
// and its empty part.
struct TBarLayout {
    QRect Inner;
    QRect Fore;
    QRect Back;
};
TBarLayout BarLayout(QSize size, TBarKind kind, TBarBorderStyle border, bool ctl3d, int percent);

// Top-left corner of the percentage text, centred on the whole control.
QPoint BarTextOrigin(QSize size, QSize textSize);

class TBarGauge : public QWidget
{
    Q_OBJECT
  public:
    explicit TBarGauge(QWidget *parent = nullptr);

    bool ShowText() const { return FShowText; }
    void SetShowText(bool v);
    TBarBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBarBorderStyle v);
    QColor ForeColor() const { return FForeColor; }
    void SetForeColor(const QColor &v);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor &v);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v);
    TBarKind Kind() const { return FKind; }
    void SetKind(TBarKind v);
    int32_t MinValue() const { return FMinValue; }
    void SetMinValue(int32_t v);
    int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int32_t v);
    int32_t Progress() const { return FProgress; }
    // Ignores a value outside MinValue..MaxValue; repaints only when the
    // percentage done changes.
    void SetProgress(int32_t v);

    int PercentDone() const { return BarPercentDone(FMinValue, FMaxValue, FProgress); }

  signals:
    // A repaint was asked for (done on the screen's next frame).
    void RepaintRequested();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void Repaint();

    bool FShowText = true;
    TBarBorderStyle FBorderStyle = bsSingle;
    QColor FForeColor = Qt::black;
    QColor FBackColor = Qt::white;
    bool FCtl3D = true;
    TBarKind FKind = bkHorizontal;
    int32_t FMinValue = 0;
    int32_t FMaxValue = 100;
    int32_t FProgress = 0;
    TPacedRepaint FRepaint{this};
};
