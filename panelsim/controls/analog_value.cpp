/*
 * Implements the analog value panel. The constructor takes the analog family's next index as its
 * tag, captions itself from it, and builds a bar gauge spanning plus and minus DriveLimit with a
 * force mark and a store window. Store messages update the gauge through UMAnalogSet and the
 * tooltip through UMNameSet. A left-button drag writes a new value to the store, and the gauge
 * moves only when the store's message comes back.
 */
#include "analog_value.h"

#include <QMouseEvent>

#include "controls/force_mark.h"
#include "controls/hydraulic_axis.h"
#include "devices/bar_gauge.h"
#include "sigpost.h"
#include "store/store_bridge.h"

namespace
{
const QColor Green(0, 128, 0);
}

QString AnaValCaption(int index)
{
    // Example: index 2 gives m = 7 and the caption "7,8 - 9".
    const int m = 3 * index + 1;
    return QStringLiteral("%1,%2 - %3").arg(m).arg(m + 1).arg(m + 2);
}

TAnalogValue::TAnalogValue(QWidget *parent) : TCustomPanel(parent)
{
    resize(85, 35);
    FTag = ANAMSGRETURNNEXTINX();
    SetCaption(AnaValCaption(FTag));
    setToolTip(Caption());
    FGauge = new TBarGauge(this);
    FGauge->setGeometry(5, 1, width() - 10, 10);
    FGauge->SetProgress(50);
    FGauge->SetShowText(false);
    FGauge->SetMaxValue(DriveLimit);
    FGauge->SetMinValue(-DriveLimit);
    FGauge->SetForeColor(Green);
    // The lambda reads FTag at each call, so a later SetTag is followed.
    FForceMark = new TForceMark(FGauge, SIGPOST_FAMILY_ANA, [this] { return TObjInx(FTag); });
    OfferForceMenu(this, {FForceMark});
    FStore = std::make_unique<TStoreWindow>(this);
}

TAnalogValue::~TAnalogValue() = default;

TWinHand TAnalogValue::Handle() const
{
    return FStore->Handle();
}

void TAnalogValue::UMAnalogSet(TMessageMessage &msg)
{
    const TAnaVal v = mes_ana_value(&msg);
    FGauge->SetProgress(v);
    FGauge->setToolTip(QString::number(v));
}

void TAnalogValue::UMNameSet(TMessageMessage &msg)
{
    setToolTip(StoreNameText(msg));
}

void TAnalogValue::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        FDragValue = true;
        LastX = int16_t(event->position().x());
        LastY = int16_t(event->position().y());
    }
    event->accept();
}

void TAnalogValue::mouseMoveEvent(QMouseEvent *event)
{
    if (!FDragValue) return;
    const auto x = int16_t(event->position().x());
    // Only horizontal movement changes the value.
    const int dx = x - LastX;
    LastX = x;
    // Each pixel moves the value by 64, or by 16 with Shift; 3 pixels right adds 192.
    const int step = (event->modifiers() & Qt::ShiftModifier) ? 16 : 64;
    // 16-bit arithmetic on purpose: dragging on past 32767 wraps.
    const auto v = TAnaVal(uint16_t(ANAMSGGETVALUE(TObjInx(FTag)) + dx * step));
    ANAMSGSETVALUE(TObjInx(FTag), v);
}

void TAnalogValue::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) FDragValue = false;
    event->accept();
}
