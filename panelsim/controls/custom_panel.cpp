/*
 * Draws the base panel: a raised one-pixel frame with the caption centred in CaptionRect.
 * CaptionFont shrinks the font one pixel at a time until the caption fits the rect's width or
 * reaches scaler::ReadableTextPixels.
 */
#include "custom_panel.h"

#include <QFontInfo>
#include <QPainter>

#include "devices/scaler.h"

TCustomPanel::TCustomPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
}

void TCustomPanel::SetCaption(const QString &caption)
{
    // An unchanged caption skips the repaint.
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

QRect TCustomPanel::CaptionRect() const
{
    return contentsRect();
}

QFont TCustomPanel::CaptionFont() const
{
    QFont f = font();
    const int room = CaptionRect().width();
    // Example: from 12 px with a readable size of 8, it tries 12, 11, 10 and 9, then stops at 8
    // even if the caption still overflows.
    for (int px = QFontInfo(f).pixelSize(); px > scaler::ReadableTextPixels(); --px) {
        if (QFontMetrics(f).horizontalAdvance(FCaption) <= room) break;
        f.setPixelSize(px - 1);
    }
    return f;
}

void TCustomPanel::paintEvent(QPaintEvent *event)
{
    // The frame is drawn first so the caption lies over it.
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setFont(CaptionFont());
    p.drawText(CaptionRect(), Qt::AlignCenter, FCaption);
}
