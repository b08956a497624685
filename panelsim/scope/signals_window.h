// The signals window: every signal of one family of the store in a table
// with its index, name, value and subscribers, live at display rate however
// fast the signals change.  A filter narrows the rows by index or name; a
// value is edited in place (Enter sets it through the store), a double
// click toggles a bit; rows drag onto a trend window, and "Add to trend"
// sends them to one.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "devices/styled_window.h"
#include "scope/signal_table.h"

class QComboBox;
class QLineEdit;
class QTableView;
class QTimer;

// What the settings keep of the signals window (its place is the owner's).
struct TSignalsWindowState {
    TTableFamily Family = TTableFamily::Dig;
    std::vector<int> ColumnWidths;
    QString Filter;
};

class TSignalsWindow : public TStyledWindow
{
    Q_OBJECT
  public:
    static constexpr int RefreshMs = 40; // at most 25 reads of each row a second

    explicit TSignalsWindow(QWidget *parent = nullptr);

    TSignalsWindowState State() const;
    void ApplyState(const TSignalsWindowState &s);

    // The trend windows "Add to trend" offers, by title; the owner answers.
    using TrendTargets = std::function<std::vector<std::pair<QString, QObject *>>()>;
    void SetTrendTargets(TrendTargets targets) { FTargets = std::move(targets); }

    TSignalTable *Table() const { return FTable; }
    TSignalFilter *Filter() const { return FFilter; }
    QTableView *View() const { return FView; }
    QComboBox *FamilyBox() const { return FFamily; }
    QLineEdit *FilterEdit() const { return FFilterEdit; }
    // The signals of the selected rows.
    std::vector<sigtrace::SignalId> SelectedSignals() const;
    // What a double click on a cell does: toggles a bit (a DIG value or an
    // ULTRA strobe), or starts editing.
    void ActivateCell(const QModelIndex &viewIndex);

  signals:
    // "Add to trend": target is one of the trend targets, or null for a new
    // trend window.
    void AddToTrend(const std::vector<sigtrace::SignalId> &ids, QObject *target);
    void StateChanged();
    // The user closed the window; the owner releases it.
    void Closed();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    TSignalTable *FTable;
    TSignalFilter *FFilter;
    QTableView *FView;
    QComboBox *FFamily;
    QLineEdit *FFilterEdit;
    QTimer *FRefresh;
    TrendTargets FTargets;
};
