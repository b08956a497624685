// Signal-bound analog controls.
//
// THydraulicAxis simulates one hydraulic axis: a valve that the controller
// program drives through analog signal N and an actuator whose position the
// axis writes as position signal N.  It is stepped by the analog rack on every
// tick of the main window's timer, follows the store's notifications and can
// be dragged with the mouse.  The valve model is the plain object TValve.
//
// The simulation arithmetic is in free functions and TValve, usable without a
// window.  Positions are computed in double.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "controls/custom_panel.h"
#include "mesdefs.h"
#include "sigpost.h"

class TBarGauge;
class TForceMark;
class TStoreWindow;

enum TAxisKind : uint8_t { akUndef, akRotary, akRotaryProx, akTempoII, akTempoLP, akRotaryGP };
enum TValveKind : uint8_t { vkUndef, vkSingle, vkDual, vkServo, vkServoPump };

// A combo box left without a selection stores this kind ("no kind").
inline constexpr uint8_t NoKind = 255;

// The names of the kinds; a name's position is the kind's value.
extern const QStringList AxisKindNames;
extern const QStringList ValveKindNames;
// Equal texts when the case of ASCII letters is ignored.
bool SameTextAscii(const QString &a, const QString &b);
// Position of a name in a list, ignoring the case of ASCII letters; -1 if absent.
int KindNameIndex(const QStringList &names, const QString &name);

// What a kind sets on the position gauge and the axis.
struct TAxisKindInfo {
    int32_t AxisMax;
    int32_t AxisMin;
    int32_t Start; // the gauge's start value
    QColor Color;
    double ValveGain;
};
// The kind's table row; nullopt for akUndef and values outside the table.
std::optional<TAxisKindInfo> AxisKindInfo(uint8_t kind);

inline constexpr int16_t DriveLimit = 4095;
inline constexpr double NewAxisValveGain = -0.0001;
inline constexpr double NewAxisPosSim = 50.0;

// Limits a drive to -4095..+4095.
int16_t ClampDrive(int32_t v);

// min + Trunc((max - min) * p * 0.01), 32-bit.  Written as a position, only
// the low 16 bits count.
int32_t PercentToRange(double p, int32_t minValue, int32_t maxValue);

// The valve's first-order lag: valveSim * 0.9 + output * 0.1.
double NextValveSim(double valveSim, int16_t output);

// Moves PosSim by one step and wraps (rotary kinds, one correction per step)
// or clamps (every other kind) it to 0..100.
double NextPosSim(uint8_t axisKind, double posSim, double valveSim, int16_t interval, double valveGain);

// low <= x <= high, unsigned.
bool InRange(uint16_t low, uint16_t high, uint16_t x);
// The value a proximity switch gets when the position moves from was to now:
// nothing unless a limit was crossed.
std::optional<bool> ProxSwitchChange(uint16_t low, uint16_t high, uint16_t was, uint16_t now);

// A signal name shortened against the name shown just before it: the common
// leading characters go, the last character always stays ("O38" after "O37"
// gives "8").
QString ShortenedName(const QString &previous, const QString &name);

class TValve
{
  public:
    using TDigReader = TDigVal (*)(TObjInx);

    // One drive sample: shifts the history, takes the new sample by valve kind
    // and enable bit, and smooths the three previous samples into Output.
    void Compute(TDigReader readDig = &DIGMSGGETVALUE);
    // Clamps; a changed drive is written to analog signal AnaInx.
    void SetDrive(int32_t v);
    // Clamps and stores without telling the store.
    void SetDriveQuiet(int32_t v) { Drive = ClampDrive(v); }

    TObjInx AnaInx = 0;
    TObjInx EnableInx = 0; // 0 = always enabled
    TObjInx PortAInx = 0;  // 0 = none
    TObjInx PortBInx = 0;  // 0 = none
    int16_t Drive = 0;
    int16_t FullForward = 4095;
    int16_t FullReverse = -4095;
    uint8_t ValveKind = vkUndef;
    std::array<int16_t, 6> History{}; // [0] newest
    int16_t Output = 0;
    int16_t DeadBand = 41;
    // Lower threshold of the servo-pump dead band.  Nothing sets it, so a
    // negative drive passes unchanged and 0..41 gives 0.
    int16_t DeadBandLow = 0;
};

class THydraulicAxis : public TCustomPanel
{
    Q_OBJECT
  public:
    // Takes the position family's next index as its index N.
    explicit THydraulicAxis(QWidget *parent = nullptr);
    ~THydraulicAxis() override;

    int32_t Tag() const { return FTag; }
    TObjInx Index() const { return TObjInx(FTag); }
    TWinHand Handle() const;

    uint8_t AxisKind() const { return FAxisKind; }
    int16_t AxisKindAsInt() const { return FAxisKind; }
    void SetAxisKindAsInt(int16_t v) { SetAxisKind(uint8_t(v)); }
    double PosSim() const { return FPosSim; }
    void SetPosSim(double v) { FPosSim = v; }
    double ValveSim() const { return FValveSim; }
    void SetValveSim(double v) { FValveSim = v; }
    double ValveGain() const { return FValveGain; }
    void SetValveGain(double v) { FValveGain = v; }
    uint8_t ValveKind() const { return FValve.ValveKind; }
    void SetValveKind(uint8_t v) { FValve.ValveKind = v; }
    int16_t ValveKindAsInt() const { return FValve.ValveKind; }
    void SetValveKindAsInt(int16_t v) { FValve.ValveKind = uint8_t(v); }
    TObjInx Prox1inx = 0; // 0 = none
    TObjInx Prox2inx = 0;
    uint16_t Prox1Low = 5000;
    uint16_t Prox2Low = 20000;
    uint16_t Prox1high = 30000;
    uint16_t Prox2high = 45000;
    TObjInx EnableInx() const { return FValve.EnableInx; }
    void SetEnableInx(TObjInx v) { FValve.EnableInx = v; }
    TObjInx PortAInx() const { return FValve.PortAInx; }
    void SetPortAInx(TObjInx v) { FValve.PortAInx = v; }
    TObjInx PortBInx() const { return FValve.PortBInx; }
    void SetPortBInx(TObjInx v) { FValve.PortBInx = v; }
    int32_t AxisMax() const;
    void SetAxisMax(int32_t v);
    int32_t AxisMin() const;
    void SetAxisMin(int32_t v);

    TValve &Valve() { return FValve; }
    const TValve &Valve() const { return FValve; }
    TBarGauge *ValveGauge() const { return FValveGauge; }
    TBarGauge *PosGauge() const { return FPosGauge; }
    // The forced marks of position N and of the valve drive, analog N.  The
    // context menu holds their items and "Edit axis...".
    TForceMark *PosForceMark() const { return FPosForce; }
    TForceMark *ValveForceMark() const { return FValveForce; }
    bool DragValve() const { return FDragValve; }
    bool DragPos() const { return FDragPos; }

    // Called once by the owner after subscribing the axis to position N and
    // analog N: takes over what the store holds.
    void SyncFromStore();
    // Resets the valve, sets the kind's range, colour and gain, and writes the
    // 45-percent position of the range.  PosSim stays, so the next Step moves
    // the position back.
    void SetAxisKind(uint8_t kind);
    // One simulation step of interval milliseconds.
    void Step(int16_t interval);
    // Shows a position and writes the proximity switches whose limit it crossed.
    void UpdatePosition(TPosVal v);

    void UMPositionSet(TMessageMessage &msg);
    void UMAnalogSet(TMessageMessage &msg);
    void UMNameSet(TMessageMessage &msg);

  signals:
    // A right click asks for the axis editor on this axis (the rack opens it).
    void EditRequested();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void ShowValveDrive();

    int32_t FTag = 0;
    TValve FValve;
    TBarGauge *FValveGauge = nullptr;
    TBarGauge *FPosGauge = nullptr;
    TForceMark *FPosForce = nullptr;
    TForceMark *FValveForce = nullptr;
    uint8_t FAxisKind = akUndef;
    double FPosSim = NewAxisPosSim;
    double FValveSim = 0.0;
    double FValveGain = NewAxisValveGain;
    bool FDragValve = false;
    bool FDragPos = false;
    int16_t LastX = 0;
    int16_t LastY = 0;
    std::unique_ptr<TStoreWindow> FStore; // last: withdrawn first
};
