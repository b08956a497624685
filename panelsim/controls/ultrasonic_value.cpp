/*
 * Defines a small round lamp widget and the ultrasonic value panel, which shows one J11/J12
 * channel pair. The panel's constructor takes its tag from ULTRAMSGRETURNNEXTINX and builds the
 * caption, tool tip, gauge, both lamps and both force marks from it. UMUltrSet is the update path.
 * It reads the strobes of channels FTag and 9 - FTag from the store into FJ11State/FJ12State and
 * the lamps. It then copies the message's timer value into the gauge.
 */
#include "ultrasonic_value.h"

#include <QPainter>

#include <algorithm>

#include "controls/force_mark.h"
#include "devices/bar_gauge.h"
#include "store/store_bridge.h"
#include "sigpost.h"

TUltraLamp::TUltraLamp(QWidget *parent) : QWidget(parent)
{
    resize(10, 10);
}

void TUltraLamp::SetOn(bool on)
{
    // Repaints only on a real change, so repeated updates with the same state cost nothing.
    if (on == FOn) return;
    FOn = on;
    FRepaint.Request(rect());
}

QColor TUltraLamp::Color() const
{
    return FOn ? QColor(255, 0, 0) : QColor(Qt::black);
}

void TUltraLamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    p.setBrush(Color());
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QString UltraValCaption(int channel)
{
    // Example: channel 0 gives "1 chan 8" and channel 7 gives "8 chan 1".
    return QStringLiteral("%1 chan %2").arg(channel + 1).arg(8 - channel);
}

TUltrasonicValue::TUltrasonicValue(QWidget *parent) : TCustomPanel(parent)
{
    resize(85, 35);
    // The caption and tool tip are built only here, so a later SetTag leaves them showing the old
    // channel.
    FTag = ULTRAMSGRETURNNEXTINX();
    SetCaption(UltraValCaption(FTag));
    setToolTip(Caption());
    FGauge = new TBarGauge(this);
    FGauge->setGeometry(5, 1, width() - 10, 10);
    FGauge->SetProgress(0);
    FGauge->SetShowText(false);
    // The range 0..65535 matches a 16-bit timer value; SetProgress ignores anything outside it.
    FGauge->SetMaxValue(65535);
    FGauge->SetMinValue(0);
    FGauge->SetForeColor(QColor(0, 128, 0));
    FJ11Lamp = new TUltraLamp(this);
    FJ11Lamp->setGeometry(3, 15, 10, 10);
    FJ11Lamp->setToolTip(QStringLiteral("J11"));
    FJ12Lamp = new TUltraLamp(this);
    FJ12Lamp->setGeometry(width() - 13, 15, 10, 10);
    FJ12Lamp->setToolTip(QStringLiteral("J12"));
    // The lambdas read FTag each time they run, so a later SetTag changes the index the force
    // marks report.
    FJ11Force = new TForceMark(FJ11Lamp, SIGPOST_FAMILY_ULTRA, [this] { return TObjInx(FTag); }, QStringLiteral("J11"));
    FJ12Force =
        new TForceMark(FJ12Lamp, SIGPOST_FAMILY_ULTRA, [this] { return TObjInx(9 - FTag); }, QStringLiteral("J12"));
    OfferForceMenu(this, {FJ11Force, FJ12Force});
    FStore = std::make_unique<TStoreWindow>(this);
}

TUltrasonicValue::~TUltrasonicValue() = default;

TWinHand TUltrasonicValue::Handle() const
{
    return FStore->Handle();
}

QRect TUltrasonicValue::CaptionRect() const
{
    constexpr int Gap = 3;
    // Example: the J11 lamp spans x 3..12, so left is 16; in an 85-wide panel the J12 lamp starts
    // at 72, so right is 69 and the caption is 53 wide, starting just below the gauge.
    const int left = FJ11Lamp->geometry().right() + 1 + Gap;
    const int right = FJ12Lamp->geometry().left() - Gap;
    const QRect inside = contentsRect();
    return QRect(left, FGauge->geometry().bottom() + 1, std::max(0, right - left),
                 inside.bottom() - FGauge->geometry().bottom());
}

void TUltrasonicValue::UMUltrSet(TMessageMessage &msg)
{
    const auto j11 = TObjInx(FTag);
    const auto j12 = TObjInx(9 - FTag);
    // Both lamps are set together, but only when either strobe differs from the stored state.
    if (ULTRAMSGGETSTROBE(j11) != TDigVal(FJ11State) || ULTRAMSGGETSTROBE(j12) != TDigVal(FJ12State)) {
        FJ11State = ULTRAMSGGETSTROBE(j11) == dvTrue;
        FJ12State = ULTRAMSGGETSTROBE(j12) == dvTrue;
        FJ11Lamp->SetOn(FJ11State);
        FJ12Lamp->SetOn(FJ12State);
    }
    if (const TUltraValue *value = mes_ultra_value(&msg)) {
        const TUltraVal v = value->TimerVal;
        // Checks the gauge first so an unchanged value makes no SetProgress call.
        if (FGauge->Progress() != int32_t(v)) FGauge->SetProgress(v);
    }
}
