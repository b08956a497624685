// The ultrasonic value control: one pair of ultrasonic channels of the store,
// channel n of connector J11 and channel 9 - n of J12.  Two lamps show the
// channels' strobes, a bar the timer value of whichever channel reported last.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "controls/custom_panel.h"
#include "devices/repaint_pacer.h"
#include "mesdefs.h"

class TBarGauge;
class TForceMark;
class TStoreWindow;

// A round lamp: red while on, black while off.
class TUltraLamp : public QWidget
{
    Q_OBJECT
  public:
    explicit TUltraLamp(QWidget *parent = nullptr);
    bool On() const { return FOn; }
    void SetOn(bool on);
    QColor Color() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool FOn = false;
    TPacedRepaint FRepaint{this};
};

// "k+1 chan 8-k": the caption of the control built on channel k.
QString UltraValCaption(int channel);

class TUltrasonicValue : public TCustomPanel
{
    Q_OBJECT
  public:
    // Takes the ultrasonic family's next index; the caption is built from it.
    explicit TUltrasonicValue(QWidget *parent = nullptr);
    ~TUltrasonicValue() override;

    // The J11 channel; the paired J12 channel is 9 - Tag.
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t v) { FTag = v; }
    uint16_t UltraValInx() const { return FUltraValInx; }
    void SetUltraValInx(uint16_t v) { FUltraValInx = v; }
    TWinHand Handle() const;
    bool J11State() const { return FJ11State; }
    bool J12State() const { return FJ12State; }
    TBarGauge *Gauge() const { return FGauge; }
    TUltraLamp *J11Lamp() const { return FJ11Lamp; }
    TUltraLamp *J12Lamp() const { return FJ12Lamp; }
    // The forced marks of the J11 and J12 channels' values, on their lamps.
    TForceMark *J11ForceMark() const { return FJ11Force; }
    TForceMark *J12ForceMark() const { return FJ12Force; }

    // A change of either channel: the strobes are read from the store, the
    // timer value from the message.
    void UMUltrSet(TMessageMessage &msg);

    // Between the two lamps, clear of both.
    QRect CaptionRect() const override;

  private:
    int32_t FTag = 0;
    uint16_t FUltraValInx = 0;
    bool FJ11State = false;
    bool FJ12State = false;
    TBarGauge *FGauge = nullptr;
    TUltraLamp *FJ11Lamp = nullptr;
    TUltraLamp *FJ12Lamp = nullptr;
    TForceMark *FJ11Force = nullptr;
    TForceMark *FJ12Force = nullptr;
    std::unique_ptr<TStoreWindow> FStore;
};
