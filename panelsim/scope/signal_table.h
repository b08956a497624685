// The rows of the signals window: one family of the store at a time (DIG,
// POS, ANA, ULTRA, LCD lines, or the fill of the KBD and COM queues), read
// from the store when Refresh() is called: the owner calls it at display
// rate, so a flood of changes costs one read per row and frame.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

#include "trace/signal_list.h"

enum class TTableFamily { Dig, Pos, Ana, Ultra, Lcd, Queues };
inline constexpr int TableFamilyCount = 6;
const char *TableFamilyName(TTableFamily f); // "DIG", ..., "Queues"

class TSignalTable : public QAbstractTableModel
{
    Q_OBJECT
  public:
    enum Column { ColIndex, ColName, ColValue, ColSubscribers, ColStrobe };

    explicit TSignalTable(QObject *parent = nullptr);

    TTableFamily Family() const { return FFamily; }
    void SetFamily(TTableFamily f);
    // Reads every row from the store; rows whose text changed are reported.
    void Refresh();

    // The signal of a row (for the value families).
    std::optional<sigtrace::SignalId> SignalOf(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Sets the value (or strobe) through the store; false for text that is
    // not a value of the signal's range.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

  private:
    struct Row {
        QString Index, Name, Value, Subscribers, Strobe;
        bool operator==(const Row &) const = default;
    };
    Row ReadRow(int i) const;
    int StoreRows() const;

    TTableFamily FFamily = TTableFamily::Dig;
    std::vector<Row> FRows;
    int FNamePass = 0; // names are read every few refreshes: they rarely change
};

// Rows whose index or name holds the filter text (ignoring case).
class TSignalFilter : public QSortFilterProxyModel
{
    Q_OBJECT
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetText(const QString &text);
    QString Text() const { return FText; }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;

  private:
    QString FText;
};
