#include "custom_panel.h"

#include <QPainter>

TCustomPanel::TCustomPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
}

void TCustomPanel::SetCaption(const QString &caption)
{
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

void TCustomPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter, FCaption);
}
