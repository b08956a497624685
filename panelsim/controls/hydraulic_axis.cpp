/*
 * Simulates a hydraulic axis per timer tick and ties it to the store's position, analog and
 * digital signals. Step runs TValve::Compute on the enable and port bits, smooths its Output into
 * FValveSim, integrates FValveSim into the percent position FPosSim, and writes that, scaled to
 * the position gauge's range, as position N. Store notifications go the other way: UMPositionSet
 * and UMAnalogSet update the gauges, and UpdatePosition switches the proximity bits whose window a
 * position enters or leaves. The free functions hold the arithmetic so that it can run without a
 * widget. Mouse drags change the drive, or FPosSim, which the next Step picks up.
 */
#include "hydraulic_axis.h"

#include <QAction>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "controls/force_mark.h"
#include "devices/bar_gauge.h"

#include "store/store_bridge.h"

const QStringList AxisKindNames = {"akUndef",   "akRotary",  "akRotaryProx",
                                   "akTempoII", "akTempoLP", "akRotaryGP"};
const QStringList ValveKindNames = {"vkUndef", "vkSingle", "vkDual", "vkServo", "vkServoPump"};

namespace
{

const QColor Green(0, 128, 0);
const QColor Yellow(255, 255, 0);
const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

// Maps A..Z to a..z and leaves other ASCII as it is; any character at or above 128 becomes '\0',
// which SameTextAscii takes as a mismatch.
char AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') ? char(u - 'A' + 'a') : (u < 128 ? char(u) : '\0');
}

QString DigName(TObjInx index)
{
    char buffer[SIGPOST_NAME_MAX + 1] = {};
    char *p = buffer;
    DIGMSGGETNAME(index, &p);
    // fromLatin1 reads up to the first zero byte; zeroing the last byte keeps that reading inside
    // the buffer.
    buffer[SIGPOST_NAME_MAX] = '\0';
    return QString::fromLatin1(buffer);
}

} // namespace

bool SameTextAscii(const QString &a, const QString &b)
{
    // Texts of different lengths never match. Characters equal as they stand match even outside
    // ASCII, while a differing non-ASCII pair always fails.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const char x = AsciiLower(a[i]);
        if (x == '\0' || x != AsciiLower(b[i])) return false;
    }
    return true;
}

// The first match wins: "AKROTARY" in AxisKindNames gives 1.
int KindNameIndex(const QStringList &names, const QString &name)
{
    for (int i = 0; i < names.size(); ++i)
        if (SameTextAscii(names[i], name)) return i;
    return -1;
}

std::optional<TAxisKindInfo> AxisKindInfo(uint8_t kind)
{
    switch (kind) {
    case akRotary:
    case akRotaryProx:
        // Rotary kinds span the full 16-bit range with no start value.
        return TAxisKindInfo{65535, 0, 0, Yellow, -0.000002};
    case akTempoII:
        return TAxisKindInfo{18620, 620, 900, Blue, 0.00001};
    case akTempoLP:
        return TAxisKindInfo{6061, 851, 200, Red, -0.0001};
    case akRotaryGP:
        return TAxisKindInfo{2100, 0, 0, Yellow, -0.00002};
    default:
        return std::nullopt;
    }
}

int16_t ClampDrive(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, -DriveLimit, DriveLimit));
}

int32_t PercentToRange(double p, int32_t minValue, int32_t maxValue)
{
    // Example: p 45 on 620..18620 gives 18000 * 0.45 = 8100, plus 620 = 8720. The span is built in
    // double from a 64-bit difference, so min -2^31 to max 2^31-1 does not wrap.
    const double span = double(int64_t(maxValue) - minValue) * p * 0.01;
    // A position far outside any range (a runaway PosSim) must not make the
    // conversion undefined; only the low bits are used anyway.
    const double t = std::isfinite(span) ? std::trunc(std::clamp(span, -0x1p62, 0x1p62)) : 0.0;
    // Only the low 32 bits of the 64-bit sum are kept.
    return int32_t(uint32_t(uint64_t(int64_t(minValue) + int64_t(t))));
}

double NextValveSim(double valveSim, int16_t output)
{
    // Example: starting from 0 with output 4095, one step gives 409.5 and the next 778.05.
    return valveSim * 0.9 + output * 0.1;
}

double NextPosSim(uint8_t axisKind, double posSim, double valveSim, int16_t interval, double valveGain)
{
    // akRotaryProx takes magnitudes, so it turns one way whatever the sign of the drive. Example
    // for akTempoII: valveSim 409.5, interval 100 and gain 0.00001 move 0.4095 percent.
    if (axisKind == akRotaryProx)
        posSim += std::fabs(valveSim) * interval * std::fabs(valveGain);
    else
        posSim += valveSim * interval * valveGain;
    if (axisKind == akRotary || axisKind == akRotaryProx) {
        // Rotary wrap: 100.3 becomes 0.3; exactly 100.0 stays. Other kinds stop at 0 and 100.
        if (posSim > 100.0)
            posSim -= 100.0;
        else if (posSim < 0.0)
            posSim += 100.0;
    } else {
        if (posSim > 100.0)
            posSim = 100.0;
        else if (posSim < 0.0)
            posSim = 0.0;
    }
    return posSim;
}

bool InRange(uint16_t low, uint16_t high, uint16_t x)
{
    return low <= x && x <= high;
}

std::optional<bool> ProxSwitchChange(uint16_t low, uint16_t high, uint16_t was, uint16_t now)
{
    const bool before = InRange(low, high, was);
    const bool after = InRange(low, high, now);
    // A switch changes only when the position enters or leaves the window: with 5000..30000, a
    // move from 4000 to 6000 gives true, 6000 to 7000 nothing, and 29000 to 31000 false.
    if (before == after) return std::nullopt;
    return after;
}

QString ShortenedName(const QString &previous, const QString &name)
{
    qsizetype i = 0; // 0-based: the characters before i are common
    // Stopping at size - 1 keeps at least one character: "VALVE_A" before "VALVE_B" gives "B". An
    // empty previous name keeps the whole name.
    while (i + 1 < previous.size() && i + 1 < name.size() && previous[i] == name[i])
        ++i;
    return name.mid(i);
}

void TValve::Compute(TDigReader readDig)
{
    // History[5] drops off, and History[0] is freed for the new sample.
    for (int i = 5; i > 0; --i)
        History[i] = History[i - 1];
    auto on = [readDig](TObjInx index) { return readDig(index) == dvTrue; };
    // A nonzero enable index whose bit is not dvTrue forces a 0 sample, whatever the kind.
    if (EnableInx != 0 && !on(EnableInx)) {
        History[0] = 0;
    } else {
        switch (ValveKind) {
        case vkUndef:
        case vkServo:
            History[0] = Drive;
            break;
        case vkSingle:
            // Without a port the valve repeats its last sample.
            if (PortAInx != 0) History[0] = on(PortAInx) ? FullForward : int16_t(-FullForward);
            break;
        case vkDual:
            // Port A wins when both ports are on; neither gives 0.
            if (PortAInx != 0 && on(PortAInx))
                History[0] = FullForward;
            else if (PortBInx != 0 && on(PortBInx))
                History[0] = FullReverse;
            else
                History[0] = 0;
            break;
        case vkServoPump:
            // Drive above DeadBand loses the band: 100 gives 59.
            if (Drive > DeadBand)
                History[0] = int16_t(Drive - DeadBand);
            else if (Drive < DeadBandLow)
                History[0] = int16_t(Drive + DeadBandLow);
            else
                History[0] = 0;
            break;
        default:
            break;
        }
    }
    // The new sample in History[0] is left out, so it reaches Output one Compute later. Example:
    // samples 4095, 4095, 0 give 8190 / 3 = 2730.
    Output = int16_t((History[1] + History[2] + History[3]) / 3);
}

void TValve::SetDrive(int32_t v)
{
    const int16_t d = ClampDrive(v);
    // An unchanged drive writes nothing to the store.
    if (d == Drive) return;
    Drive = d;
    ANAMSGSETVALUE(AnaInx, d);
}

// ---- THydraulicAxis ----

THydraulicAxis::THydraulicAxis(QWidget *parent) : TCustomPanel(parent)
{
    // The gauges must exist before SetAxisKind, which sets their ranges, and before the force
    // marks, which cover them.
    resize(45, 35);
    FTag = POSMSGRETURNNEXTINX();
    SetCaption(QString::number(FTag));
    setToolTip(Caption());
    FValveGauge = new TBarGauge(this);
    FValveGauge->setGeometry(5, 1, width() - 10, 9);
    FValveGauge->SetProgress(50);
    FValveGauge->SetShowText(false);
    FPosGauge = new TBarGauge(this);
    FPosGauge->setGeometry(5, height() - 12, width() - 10, 9);
    FPosGauge->SetShowText(false);
    SetAxisKind(akUndef);
    FPosForce = new TForceMark(FPosGauge, SIGPOST_FAMILY_POS, [this] { return Index(); }, QStringLiteral("position"));
    FValveForce = new TForceMark(FValveGauge, SIGPOST_FAMILY_ANA, [this] { return Index(); }, QStringLiteral("valve"));
    auto *edit = new QAction(QStringLiteral("Edit axis..."), this);
    connect(edit, &QAction::triggered, this, &THydraulicAxis::EditRequested);
    OfferForceMenu(this, {FPosForce, FValveForce}, {edit});
    // Made last, so the store window is withdrawn first when the axis goes.
    FStore = std::make_unique<TStoreWindow>(this);
}

THydraulicAxis::~THydraulicAxis() = default;

TWinHand THydraulicAxis::Handle() const
{
    return FStore->Handle();
}

int32_t THydraulicAxis::AxisMax() const
{
    return FPosGauge->MaxValue();
}

void THydraulicAxis::SetAxisMax(int32_t v)
{
    FPosGauge->SetMaxValue(v);
}

int32_t THydraulicAxis::AxisMin() const
{
    return FPosGauge->MinValue();
}

void THydraulicAxis::SetAxisMin(int32_t v)
{
    FPosGauge->SetMinValue(v);
}

void THydraulicAxis::SyncFromStore()
{
    // From here on, SetDrive writes to analog N.
    FValve.AnaInx = Index();
    const TPosVal p = POSMSGGETVALUE(Index());
    // A position equal to the gauge's is skipped, so no proximity bit is written for it.
    if (int32_t(p) != FPosGauge->Progress()) UpdatePosition(p);
    const TAnaVal a = ANAMSGGETVALUE(Index());
    // Quiet, so the store's own value is not written back to it.
    if (a != FValve.Drive) FValve.SetDriveQuiet(a);
}

void THydraulicAxis::SetAxisKind(uint8_t kind)
{
    // The valve gauge spans ±4095 and the drive resets to 50 percent of it: -4095 + trunc(8190 *
    // 0.5) = 0.
    FValveGauge->SetMaxValue(DriveLimit);
    FValveGauge->SetMinValue(-DriveLimit);
    FValveGauge->SetProgress(0);
    FValveGauge->SetForeColor(Green);
    FValve.SetDrive(PercentToRange(50.0, FValveGauge->MinValue(), FValveGauge->MaxValue()));
    FAxisKind = kind;
    // For akUndef the position gauge keeps its range, colour and gain from before.
    if (const auto info = AxisKindInfo(kind)) {
        FPosGauge->SetMaxValue(info->AxisMax);
        FPosGauge->SetMinValue(info->AxisMin);
        FPosGauge->SetProgress(info->Start);
        FPosGauge->SetForeColor(info->Color);
        FValveGain = info->ValveGain;
    }
    // For akTempoII the range 620..18620 gives 8720; it is written only if the store holds another
    // value.
    const auto p = TPosVal(PercentToRange(45.0, FPosGauge->MinValue(), FPosGauge->MaxValue()));
    if (p != POSMSGGETVALUE(Index())) POSMSGSETVALUE(Index(), p);
}

void THydraulicAxis::Step(int16_t interval)
{
    // The order matters: the valve output, then its lag, then the position and the write.
    FValve.Compute();
    FValveSim = NextValveSim(FValveSim, FValve.Output);
    FPosSim = NextPosSim(FAxisKind, FPosSim, FValveSim, interval, FValveGain);
    const auto p = TPosVal(PercentToRange(FPosSim, FPosGauge->MinValue(), FPosGauge->MaxValue()));
    // Written every step, not compared with what the store shows: while the
    // position is forced, the store keeps this as its written value.
    POSMSGSETVALUE(Index(), p);
}

void THydraulicAxis::UpdatePosition(TPosVal v)
{
    const int32_t maxValue = FPosGauge->MaxValue();
    const int32_t minValue = FPosGauge->MinValue();
    // The value is clamped to the gauge's range first: 20000 on 620..18620 shows 18620. The
    // tooltip still shows the unclamped value.
    const int32_t d = int32_t(v) > maxValue ? maxValue : (int32_t(v) < minValue ? minValue : int32_t(v));
    // The old position comes from the gauge, so the switches are checked before SetProgress
    // replaces it.
    const auto was = uint16_t(FPosGauge->Progress());
    const auto now = uint16_t(d);
    if (Prox1inx != 0)
        if (const auto on = ProxSwitchChange(Prox1Low, Prox1high, was, now))
            DIGMSGSETVALUE(Prox1inx, *on ? dvTrue : dvFalse);
    if (Prox2inx != 0)
        if (const auto on = ProxSwitchChange(Prox2Low, Prox2high, was, now))
            DIGMSGSETVALUE(Prox2inx, *on ? dvTrue : dvFalse);
    FPosGauge->SetProgress(d);
    FPosGauge->setToolTip(QString::number(v));
}

void THydraulicAxis::UMPositionSet(TMessageMessage &msg)
{
    const TPosVal v = mes_pos_value(&msg);
    if (int32_t(v) != FPosGauge->Progress()) UpdatePosition(v);
}

void THydraulicAxis::ShowValveDrive()
{
    FValveGauge->SetProgress(FValve.Drive);
    FValveGauge->setToolTip(QString::number(FValve.Drive));
}

void THydraulicAxis::UMAnalogSet(TMessageMessage &msg)
{
    // Quiet, so a drive set by the store is not sent back to it.
    FValve.SetDriveQuiet(mes_ana_value(&msg));
    ShowValveDrive();
}

void THydraulicAxis::UMNameSet(TMessageMessage &msg)
{
    struct Line {
        TObjInx Index;
        const char *Label;
        bool Shorten;
    };
    // Port B is shortened against port A and PROX2 against PROX1, because previous holds the name
    // of the line just shown; a line with index 0 is left out.
    const Line lines[] = {{FValve.PortAInx, "PORTA", false},
                          {FValve.PortBInx, "PORTB", true},
                          {Prox1inx, "PROX1", false},
                          {Prox2inx, "PROX2", true}};
    QString hint = StoreNameText(msg);
    QString previous;
    for (const Line &l : lines) {
        if (l.Index == 0) continue;
        const QString name = DigName(l.Index);
        hint += QStringLiteral("\n\n") + l.Label + '\n' + (l.Shorten ? ShortenedName(previous, name) : name);
        previous = name;
    }
    setToolTip(hint);
}

void THydraulicAxis::mousePressEvent(QMouseEvent *event)
{
    // Other buttons are accepted and start no drag.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Only Shift with the left button alone drags the position; any other left press drags the
    // valve.
    if (event->modifiers() == Qt::ShiftModifier && event->buttons() == Qt::LeftButton)
        FDragPos = true;
    else
        FDragValve = true;
    LastX = int16_t(event->position().x());
    LastY = int16_t(event->position().y());
}

void THydraulicAxis::mouseMoveEvent(QMouseEvent *event)
{
    const auto x = int16_t(event->position().x());
    if (FDragValve) {
        const int dx = x - LastX;
        LastX = x;
        // 100 drive units per pixel: moving 10 pixels right adds 1000, clamped to ±4095.
        FValve.SetDrive(FValve.Drive + 100 * dx);
        ANAMSGSETVALUE(Index(), FValve.Drive);
    } else if (FDragPos) {
        const int dx = x - LastX;
        LastX = x;
        // FPosSim is not limited here; NextPosSim wraps or clamps it on the next Step.
        FPosSim += dx; // one percent per pixel; written by the next Step
    }
}

void THydraulicAxis::mouseReleaseEvent(QMouseEvent *event)
{
    // Any left release ends both drags, and a right release asks for the editor.
    if (event->button() == Qt::LeftButton) {
        FDragValve = false;
        FDragPos = false;
    } else if (event->button() == Qt::RightButton) {
        emit EditRequested();
    }
}
