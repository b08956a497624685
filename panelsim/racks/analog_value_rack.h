// The rack "J21": eight analog value controls for analog signals 1 to 8.
// Keeps no settings.
#pragma once

#include "devices/styled_window.h"

#include <array>

class TAnalogValue;

class TAnalogValueRack : public TStyledWindow
{
    Q_OBJECT
  public:
    enum { ControlCount = 8 };

    explicit TAnalogValueRack(QWidget *owner = nullptr);
    ~TAnalogValueRack() override;

    TAnalogValue *Control(int i) const { return FControls.at(i); }

  private:
    void FormCreate();

    std::array<TAnalogValue *, ControlCount> FControls{};
};
