// The rack "J11 & J12": four ultrasonic value controls, control i showing
// channel i + 1 of J11 and channel 8 - i of J12.  Keeps no settings.
#pragma once

#include "shell/formstyle.h"

#include <array>

class TMsgUltraVal;

class TFormJ11 : public TStyledForm
{
    Q_OBJECT
  public:
    enum { ControlCount = 4 };

    explicit TFormJ11(QWidget *owner = nullptr);
    ~TFormJ11() override;

    TMsgUltraVal *Control(int i) const { return FControls.at(i); }

  private:
    void FormCreate();

    std::array<TMsgUltraVal *, ControlCount> FControls{};
};
