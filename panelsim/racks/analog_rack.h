// The analog rack: the simulated hydraulic axes in a grid.  It builds the
// axes from section "AnaRack" and the "Axis"n sections of the configuration
// file, subscribes axis n to position n and analog n, steps every axis on
// each tick of the main window's timer and writes every "Axis"n section back
// when it is destroyed.
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

#include "devices/styled_window.h"

#include <cstdint>
#include <vector>

class TBag;
class TScaler;
class TAxisEditor;
class THydraulicAxis;


class TAnalogRack : public TStyledWindow
{
    Q_OBJECT
  public:
    explicit TAnalogRack(QWidget *owner = nullptr);
    ~TAnalogRack() override;

    // One simulation step of every axis, in creation order.
    void StepAxes(int16_t interval);

    // The axes in creation order (row by row, left to right); axis n is
    // AxisList()[n - 1].
    const std::vector<THydraulicAxis *> &AxisList() const { return FAxisList; }
    // The editor a right click on an axis opens (not owned); without one an
    // editor is made for the occasion.
    void SetAxisEditor(TAxisEditor *editor);

    // Why the rack has fewer axes than "AnaRack" asks for; empty when it
    // has them all.
    QString LimitNotice() const { return FLimitNotice; }

    TBag *BagAna = nullptr;    // panelsim.ini, "ConfigFile"
    TBag *BagConfig = nullptr; // the configuration file, "AnaRack" and "Axis"n
    TScaler *Scaler1 = nullptr;

  private:
    void FormCreate();
    void FormDestroy();
    void ApplyDefaultKind(THydraulicAxis *axis, int n);

    std::vector<THydraulicAxis *> FAxisList;
    QPointer<TAxisEditor> FEditor;
    QString FLimitNotice;
};

// "Axis" followed by the decimal axis number.
QString AxisSection(int n);

// The grid the rack builds for `columns` x `rows` axes when only `capacity`
// fit: all of them if they fit, else as many whole rows of the asked width
// as fit, else one row as wide as fits (none without a capacity).
QSize FitAxisGrid(int columns, int rows, int capacity);
// How many axes the store can serve: axis n follows position n and analog n.
int AxisCapacity();
