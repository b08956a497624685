/*
 * Lists the store's forced signals in a table and keeps it current. Refresh reads the force list
 * and rebuilds the rows and their Unforce buttons only when the signals or their order changed;
 * otherwise it only updates forced and written values whose text differs. FShown holds the list
 * last shown for that comparison. The buttons call the store and refresh at once, a force change
 * refreshes while visible, and a 250 ms timer runs only between show and hide.
 */
#include "forces_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "store/store_bridge.h"

namespace
{

// Only the dig, pos and ultra families are looked up; any other family gets an empty name. The
// buffer is zero-filled, so a name the call does not write reads as empty.
QString SignalName(sigpost_family family, TObjInx index)
{
    char buffer[SIGPOST_NAME_MAX + 1] = {};
    char *p = buffer;
    switch (family) {
    case SIGPOST_FAMILY_DIG:
        DIGMSGGETNAME(index, &p);
        break;
    case SIGPOST_FAMILY_POS:
        POSMSGGETNAME(index, &p);
        break;
    case SIGPOST_FAMILY_ULTRA:
        ULTRAMSGGETNAME(index, &p);
        break;
    default:
        return {};
    }
    return QString::fromLatin1(buffer);
}

// Offers forces.size() entries and gets the full count back; a larger count means the buffer was
// too small, so it grows to the count plus 8 and asks again. The first call offers none; a
// negative count gives an empty list.
std::vector<sigpost_force_info> ReadForces()
{
    std::vector<sigpost_force_info> forces;
    for (;;) { // one forced meanwhile makes the list longer: read again
        const int n = sigpost_force_list(forces.data(), int(forces.size()));
        if (n < 0) return {};
        if (size_t(n) <= forces.size()) {
            forces.resize(size_t(n));
            return forces;
        }
        forces.resize(size_t(n) + 8);
    }
}

// Compares family and index in order, not values, so changed values alone never rebuild the rows.
bool SameSignals(const std::vector<sigpost_force_info> &a, const std::vector<sigpost_force_info> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].family != b[i].family || a[i].index != b[i].index) return false;
    return true;
}

} // namespace

QString ForcedSignalText(sigpost_family family, TObjInx index)
{
    static const char *const words[] = {"dig", "pos", "ana", "lcd", "ultra"};
    const int f = int(family);
    // Families 0 to 4 map to the words in order; any other prints as "?", e.g. "? 7".
    return QStringLiteral("%1 %2").arg(QLatin1String(f >= 0 && f < 5 ? words[f] : "?")).arg(index);
}

TForcesWindow::TForcesWindow(QWidget *owner) : TStyledWindow(owner)
{
    setWindowTitle(QStringLiteral("Forces"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    FTable = new QTableWidget(0, ColumnCount, this);
    FTable->setHorizontalHeaderLabels(
        {QStringLiteral("Signal"), QStringLiteral("Name"), QStringLiteral("Forced"), QStringLiteral("Written"), {}});
    FTable->verticalHeader()->hide();
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setSelectionMode(QAbstractItemView::NoSelection);
    FTable->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    FNone = new QLabel(QStringLiteral("No signal is forced."), this);
    FUnforceAll = new QPushButton(QStringLiteral("Unforce &all"), this);
    // Refreshes at once rather than waiting for the timer or the change signal.
    connect(FUnforceAll, &QPushButton::clicked, this, [this] {
        sigpost_unforce_all();
        Refresh();
    });
    layout->addWidget(FTable);
    layout->addWidget(FNone);
    layout->addWidget(FUnforceAll, 0, Qt::AlignRight);
    FTimer = new QTimer(this);
    connect(FTimer, &QTimer::timeout, this, &TForcesWindow::Refresh);
    connect(&TStoreBridge::instance(), &TStoreBridge::ForcesChanged, this, [this] {
        // Ignored while hidden, since showEvent refreshes anyway.
        if (isVisible()) Refresh();
    });
    SetWindowStyle(wsMdiChild);
    SetClientSize(QSize(440, 220));
    Refresh();
}

QPushButton *TForcesWindow::UnforceButton(int row) const
{
    return qobject_cast<QPushButton *>(FTable->cellWidget(row, ColUnforce));
}

void TForcesWindow::Refresh()
{
    const std::vector<sigpost_force_info> forces = ReadForces();
    if (!SameSignals(forces, FShown)) {
        // setItem and setCellWidget replace a row's earlier items and button.
        FTable->setRowCount(int(forces.size()));
        for (int row = 0; row < int(forces.size()); ++row) {
            const sigpost_force_info f = forces[size_t(row)];
            FTable->setItem(row, ColSignal, new QTableWidgetItem(ForcedSignalText(f.family, f.index)));
            FTable->setItem(row, ColName, new QTableWidgetItem(SignalName(f.family, f.index)));
            FTable->setItem(row, ColForced, new QTableWidgetItem);
            FTable->setItem(row, ColWritten, new QTableWidgetItem);
            auto *unforce = new QPushButton(QStringLiteral("Unforce"));
            // The entry is captured by value, so the button does not depend on the forces vector,
            // which ends with this call.
            connect(unforce, &QPushButton::clicked, this, [this, f] {
                sigpost_unforce(f.family, f.index);
                Refresh();
            });
            FTable->setCellWidget(row, ColUnforce, unforce);
        }
    }
    // Every row has its items here, built just now or by an earlier call with the same signals;
    // texts are set only when they differ.
    for (int row = 0; row < int(forces.size()); ++row) {
        const sigpost_force_info &f = forces[size_t(row)];
        const QString forced = QString::number(f.value), written = QString::number(f.written);
        if (FTable->item(row, ColForced)->text() != forced) FTable->item(row, ColForced)->setText(forced);
        if (FTable->item(row, ColWritten)->text() != written) FTable->item(row, ColWritten)->setText(written);
    }
    FShown = forces;
    FNone->setVisible(forces.empty());
    FUnforceAll->setEnabled(!forces.empty());
}

void TForcesWindow::showEvent(QShowEvent *event)
{
    TStyledWindow::showEvent(event);
    // Catches up on changes ignored while hidden, then polls four times a second for written
    // values.
    Refresh();
    FTimer->start(250);
}

void TForcesWindow::hideEvent(QHideEvent *event)
{
    TStyledWindow::hideEvent(event);
    FTimer->stop();
}
