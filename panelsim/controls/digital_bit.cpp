#include "digital_bit.h"

#include <QDrag>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "devices/scaler.h"

#include "controls/force_mark.h"

namespace
{
bool TheEditMode = false;

// A lamp of diameter d, drawn once for each size and state: lamps change far
// more often than anything else, and a picture is cheaper than a round shape.
const QPixmap &LampPixmap(int d, bool lit, qreal ratio)
{
    static std::map<std::tuple<int, bool, qreal>, QPixmap> drawn;
    QPixmap &pixmap = drawn[{d, lit, ratio}];
    if (pixmap.isNull()) {
        pixmap = QPixmap(QSize(d, d) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(Qt::black));
        p.setBrush(QColor(lit ? DigLampLit : DigLampDark));
        p.drawEllipse(QRectF(0.5, 0.5, d - 1, d - 1));
    }
    return pixmap;
}

} // namespace

bool DigBitEditMode()
{
    return TheEditMode;
}

void SetDigBitEditMode(bool on)
{
    TheEditMode = on;
}

QMimeData *DigBitMimeData(TObjInx index)
{
    auto *data = new QMimeData;
    data->setData(DigBitMimeType, QByteArray::number(index));
    return data;
}

QRect DigBitLampRect(QSize size)
{
    // Designed: left 2, top 4, diameter 15 - 2 * 4 = 7 in a 30 x 15 panel.
    const int left = 2 * size.width() / DigBitWidth;
    const int top = 4 * size.height() / DigBitHeight;
    const int d = std::max(1, std::min(7 * size.width() / DigBitWidth, size.height() - 2 * top));
    return {left, top, d, d};
}

int DigBitLabelPixels(int width)
{
    const int scaled = int(std::lround(double(DigBitLabelDesignPixels) * width / DigBitWidth));
    return std::max(scaler::ReadableTextPixels(), scaled);
}

QRect DigBitLabelRect(QSize size)
{
    const int left = DigBitLampRect(size).right() + 2;
    return QRect(left, 1, std::max(0, size.width() - left - 1), std::max(0, size.height() - 2));
}

double DigBitMinimumScale(const QString &label, const QFont &font)
{
    QFont f = font;
    f.setPixelSize(scaler::ReadableTextPixels());
    const QFontMetrics fm(f);
    // The label's place is the control less the lamp (9 of 30) and margins.
    const double across = (fm.horizontalAdvance(label) + 3.0) / (DigBitWidth - 9);
    const double down = (fm.height() + 2.0) / DigBitHeight;
    return std::max(across, down);
}

TDigitalBit::TDigitalBit(QWidget *owner) : QWidget(owner)
{
    resize(DigBitWidth, DigBitHeight);
    FTag = DIGMSGRETURNNEXTINX();
    FCaption = QString::number(FTag);
    setToolTip(FCaption);
    FLampHint = FCaption;
    FForceMark = new TForceMark(this, SIGPOST_FAMILY_DIG, [this] { return Index(); });
    OfferForceMenu(this, {FForceMark});
}

void TDigitalBit::SetCaption(const QString &caption)
{
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

QColor TDigitalBit::Color() const
{
    return FColor.isValid() ? FColor : palette().color(QPalette::Button);
}

void TDigitalBit::ShowLit(bool lit)
{
    if (lit == FLit) return;
    FLit = lit;
    FRepaint.Request(DigBitLampRect(size()).adjusted(-1, -1, 1, 1));
}

void TDigitalBit::Refresh()
{
    ShowLit(DIGMSGGETVALUE(Index()) == dvTrue);
}

void TDigitalBit::Click()
{
    emit Clicked();
    if (DigBitEditMode()) return;
    // Compared with the lamp, not with the store: a change still on its way
    // to this control does not swallow the user's request.
    const bool wanted = !FLit;
    if (wanted != FLit) DIGMSGSETVALUE(Index(), wanted ? dvTrue : dvFalse);
}

void TDigitalBit::UMDigitalSet(TMessageMessage &msg)
{
    ShowLit(mes_dig_value(&msg) != 0);
}

void TDigitalBit::UMNameSet(TMessageMessage &msg)
{
    const QString name = StoreNameText(msg);
    QString hint = name;
    if (name.startsWith(QLatin1Char('I'))) {
        FColor = QColor(DigNameInput);
        hint = name.mid(1);
    } else if (name.startsWith(QLatin1Char('O'))) {
        FColor = QColor(DigNameOutput);
        hint = name.mid(1);
    }
    setToolTip(hint);
    update();
}

void TDigitalBit::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect lampArea = DigBitLampRect(size()).adjusted(-1, -1, 1, 1);
    if (lampArea.contains(event->rect())) {
        // The lamp alone changed (the usual case, many times a second): its
        // square of the panel is all there is to draw.
        p.fillRect(lampArea, Color());
    } else {
        const QRect r = rect();
        p.fillRect(r, Color());
        // Raised bevel, one pixel.
        p.setPen(QColor(Qt::white));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(128, 128, 128));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());

        QFont label = font();
        label.setPixelSize(DigBitLabelPixels(width()));
        p.setFont(label);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(DigBitLabelRect(size()), Qt::AlignCenter, FCaption);
    }

    const QRect lamp = DigBitLampRect(size());
    p.drawPixmap(lamp.topLeft(), LampPixmap(lamp.width(), FLit, devicePixelRatioF()));
}

void TDigitalBit::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (DigBitEditMode()) {
        // Dragging starts at once, without a threshold, so a bit can be
        // dropped onto a panel switch to assign its signal.
        FPressed = false;
        StartDrag();
        return;
    }
    FPressed = true;
}

void TDigitalBit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool clicked = FPressed && rect().contains(event->position().toPoint());
    FPressed = false;
    if (clicked) Click();
}

bool TDigitalBit::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const bool onLamp = DigBitLampRect(size()).contains(help->pos());
        const QString text = onLamp ? FLampHint : toolTip();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void TDigitalBit::StartDrag()
{
    auto *drag = new QDrag(this);
    drag->setMimeData(DigBitMimeData(Index()));
    drag->setPixmap(grab());
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}
