// The rack "J11 & J12": four ultrasonic value controls, control i showing
// channel i + 1 of J11 and channel 8 - i of J12.  Keeps no settings.
#pragma once

#include "devices/styled_window.h"

#include <array>

class TUltrasonicValue;

class TUltrasonicRack : public TStyledWindow
{
    Q_OBJECT
  public:
    enum { ControlCount = 4 };

    explicit TUltrasonicRack(QWidget *owner = nullptr);
    ~TUltrasonicRack() override;

    TUltrasonicValue *Control(int i) const { return FControls.at(i); }

  private:
    void FormCreate();

    std::array<TUltrasonicValue *, ControlCount> FControls{};
};
