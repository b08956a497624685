/*
 * Paints the program's icon with QPainter at sizes 16 to 256 and gathers them into one QIcon, so
 * each size is drawn on its own rather than scaled from another.
 */
#include "program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace
{

QPixmap Draw(int size)
{
    QPixmap pixmap(size, size);
    // The corners outside the rounded panel stay transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is on a 32-unit grid: at size 16 it is drawn at half scale, at 256 at
    // eight times.
    p.scale(size / 32.0, size / 32.0);
    // The panel.
    p.setPen(QPen(QColor(40, 40, 48), 1.5));
    p.setBrush(QColor(150, 156, 168));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 4, 4);
    // The backlit LCD with two lines of text.
    p.setPen(QPen(QColor(60, 60, 0), 1));
    p.setBrush(QColor(255, 230, 0));
    p.drawRect(QRectF(5, 5, 22, 9));
    p.setPen(QPen(QColor(60, 60, 0), 1.2));
    p.drawLine(QPointF(7.5, 8), QPointF(22, 8));
    p.drawLine(QPointF(7.5, 11), QPointF(17, 11));
    // Two lamps, one lit, and three keys.
    p.setPen(QPen(Qt::black, 0.8));
    p.setBrush(QColor(230, 0, 0));
    p.drawEllipse(QPointF(8, 19.5), 2.2, 2.2);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(14, 19.5), 2.2, 2.2);
    p.setBrush(QColor(235, 235, 235));
    for (int k = 0; k < 3; ++k)
        p.drawRoundedRect(QRectF(5.5 + 7.5 * k, 23.5, 6, 4), 1, 1);
    return pixmap;
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Draw(size));
    return icon;
}
