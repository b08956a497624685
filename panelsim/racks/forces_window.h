// The "Forces" window: every forced signal of the store, whoever forced it,
// with its forced value, its written value (what unforcing will show) and
// an Unforce button each, and "Unforce all".  It follows the store while it
// is shown: forces at once (TStoreBridge::ForcesChanged), written values,
// which change without telling anybody, every quarter second.
#pragma once

#include <QString>

#include <vector>

#include "devices/styled_window.h"
#include "sigpost.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

class TForcesWindow : public TStyledWindow
{
    Q_OBJECT
  public:
    enum Column { ColSignal, ColName, ColForced, ColWritten, ColUnforce, ColumnCount };

    explicit TForcesWindow(QWidget *owner = nullptr);

    // Reads the forces from the store and shows them.
    void Refresh();

    QTableWidget *Table() const { return FTable; }
    QPushButton *UnforceAllButton() const { return FUnforceAll; }
    // The Unforce button of a row.
    QPushButton *UnforceButton(int row) const;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    std::vector<sigpost_force_info> FShown;
    QTableWidget *FTable = nullptr;
    QLabel *FNone = nullptr;
    QPushButton *FUnforceAll = nullptr;
    QTimer *FTimer = nullptr;
};

// "dig 83": a signal as the sigpost tool names it.
QString ForcedSignalText(sigpost_family family, TObjInx index);
