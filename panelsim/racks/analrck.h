// The analog rack: the simulated hydraulic axes in a grid.  It builds the
// axes from section "AnaRack" and the "Axis"n sections of the configuration
// file, subscribes axis n to position n and analog n, steps every axis on
// each tick of the main window's timer and writes every "Axis"n section back
// when it is destroyed.
#pragma once

#include "shell/formstyle.h"

#include <cstdint>
#include <vector>

class TBag;
class TScaler;
class TMsgAnaAxis;

class TFormAnaRack : public TStyledForm
{
    Q_OBJECT
  public:
    explicit TFormAnaRack(QWidget *owner = nullptr);
    ~TFormAnaRack() override;

    // One simulation step of every axis, in creation order.
    void StepAxes(int16_t interval);

    // The axes in creation order (row by row, left to right); axis n is
    // AxisList()[n - 1].
    const std::vector<TMsgAnaAxis *> &AxisList() const { return FAxisList; }

    TBag *BagAna = nullptr;    // panelsim.ini, "ConfigFile"
    TBag *BagConfig = nullptr; // the configuration file, "AnaRack" and "Axis"n
    TScaler *Scaler1 = nullptr;

  private:
    void FormCreate();
    void FormDestroy();
    void ApplyDefaultKind(TMsgAnaAxis *axis, int n);

    std::vector<TMsgAnaAxis *> FAxisList;
};

// "Axis" followed by the decimal axis number.
QString AxisSection(int n);
