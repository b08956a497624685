/*
 * Builds the signals window around a table model seen through a filter proxy. The family box and
 * the filter edit feed the model and the proxy, and both emit StateChanged so the owner can save
 * what State() returns. A timer calls the model's Refresh every RefreshMs while the window is
 * shown: showing reads the rows once at once, and hiding stops the timer. View rows are proxy
 * rows, so every path back to a signal maps through the filter first. Double clicks either toggle
 * bits or start editing, and the context menu turns the selection into AddToTrend requests.
 */
#include "signals_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "sigpost.h"

TSignalsWindow::TSignalsWindow(QWidget *parent) : TStyledWindow(parent)
{
    setWindowTitle(tr("Signals"));
    FTable = new TSignalTable(this);
    FFilter = new TSignalFilter(this);
    FFilter->setSourceModel(FTable);

    FFamily = new QComboBox(this);
    // Items go in enum order, so a combo index is the TTableFamily value itself; the family
    // handler and ApplyState both rely on that cast.
    for (int f = 0; f < TableFamilyCount; ++f)
        FFamily->addItem(QString::fromLatin1(TableFamilyName(TTableFamily(f))));
    FFilterEdit = new QLineEdit(this);
    FFilterEdit->setPlaceholderText(tr("Filter by index or name"));
    FFilterEdit->setClearButtonEnabled(true);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Family"), this));
    top->addWidget(FFamily);
    top->addWidget(FFilterEdit, 1);

    FView = new QTableView(this);
    FView->setModel(FFilter);
    FView->verticalHeader()->hide();
    FView->verticalHeader()->setDefaultSectionSize(FView->fontMetrics().height() + 4);
    FView->horizontalHeader()->setStretchLastSection(true);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double clicks are left out of the triggers because ActivateCell handles them and decides
    // between toggling and editing.
    FView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    FView->setDragEnabled(true);
    FView->setDragDropMode(QAbstractItemView::DragOnly);
    FView->setContextMenuPolicy(Qt::NoContextMenu); // the window's own menu

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addLayout(top);
    layout->addWidget(FView, 1);

    connect(FFamily, &QComboBox::currentIndexChanged, this, [this](int f) {
        FTable->SetFamily(TTableFamily(f));
        emit StateChanged();
    });
    connect(FFilterEdit, &QLineEdit::textChanged, this, [this](const QString &t) {
        FFilter->SetText(t);
        emit StateChanged();
    });
    connect(FView, &QTableView::doubleClicked, this, &TSignalsWindow::ActivateCell);
    // A resized column counts as a state change, so saved widths follow the user.
    connect(FView->horizontalHeader(), &QHeaderView::sectionResized, this, &TSignalsWindow::StateChanged);

    FRefresh = new QTimer(this);
    FRefresh->setInterval(RefreshMs);
    // The timer drives the model directly; it is only started in showEvent.
    connect(FRefresh, &QTimer::timeout, FTable, &TSignalTable::Refresh);
    // The combo became index 0 when its first item was added, before the connection existed, so
    // the model is given its family here.
    FTable->SetFamily(TTableFamily::Dig);
    FView->setColumnWidth(TSignalTable::ColIndex, 60);
    FView->setColumnWidth(TSignalTable::ColName, 160);
    FView->setColumnWidth(TSignalTable::ColValue, 90);

    resize(440, 420);
    SetWindowStyle(wsMdiChild);
    if (QMdiSubWindow *sub = SubWindow()) {
        sub->setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        sub->resize(sub->sizeHint().expandedTo(QSize(460, 440)));
    }
}

void TSignalsWindow::showEvent(QShowEvent *event)
{
    TStyledWindow::showEvent(event);
    // Reads the rows before the first frame instead of waiting up to RefreshMs for the timer.
    FTable->Refresh();
    FRefresh->start();
}

void TSignalsWindow::hideEvent(QHideEvent *event)
{
    FRefresh->stop();
    TStyledWindow::hideEvent(event);
}

TSignalsWindowState TSignalsWindow::State() const
{
    TSignalsWindowState s;
    s.Family = FTable->Family();
    // One width per header section, in order; ApplyState restores them by position.
    for (int c = 0; c < FView->horizontalHeader()->count(); ++c)
        s.ColumnWidths.push_back(FView->columnWidth(c));
    s.Filter = FFilterEdit->text();
    return s;
}

void TSignalsWindow::ApplyState(const TSignalsWindowState &s)
{
    // A different index fires the family handler, which sets the model's family and emits
    // StateChanged; an equal index changes nothing.
    FFamily->setCurrentIndex(int(s.Family));
    // Entries past the end of either list are ignored, and widths of 0 or less keep the current
    // width, so a saved list of another length still applies.
    for (int c = 0; c < int(s.ColumnWidths.size()) && c < FView->horizontalHeader()->count(); ++c)
        if (s.ColumnWidths[size_t(c)] > 0) FView->setColumnWidth(c, s.ColumnWidths[size_t(c)]);
    FFilterEdit->setText(s.Filter);
}

std::vector<sigtrace::SignalId> TSignalsWindow::SelectedSignals() const
{
    std::vector<sigtrace::SignalId> ids;
    // selectedRows gives proxy indexes, so each is mapped to a model row; rows for which SignalOf
    // gives nothing are skipped.
    for (const QModelIndex &i : FView->selectionModel()->selectedRows())
        if (const auto id = FTable->SignalOf(FFilter->mapToSource(i).row())) ids.push_back(*id);
    // The ids come out ordered by id, not by the order the rows were selected.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void TSignalsWindow::ActivateCell(const QModelIndex &viewIndex)
{
    const QModelIndex i = FFilter->mapToSource(viewIndex);
    if (!i.isValid()) return;
    const TTableFamily f = FTable->Family();
    // Only a DIG value cell or an ULTRA strobe cell counts as a bit.
    const bool bit = (f == TTableFamily::Dig && i.column() == TSignalTable::ColValue) ||
                     (f == TTableFamily::Ultra && i.column() == TSignalTable::ColStrobe);
    if (!bit) {
        // Other cells open the editor only when the model marks them editable; edit takes the view
        // index, not the model one.
        if (FTable->flags(i) & Qt::ItemIsEditable) FView->edit(viewIndex);
        return;
    }
    const QString now = FTable->data(i, Qt::DisplayRole).toString();
    // Writes 1 when the shown text is "0" and 0 for any other text, so "1" becomes 0; setData goes
    // through the store and returns false for values it refuses.
    FTable->setData(i, now == QLatin1String("0") ? 1 : 0, Qt::EditRole);
}

void TSignalsWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Each action captures these ids by value, so it sends the selection as it was when the menu
    // opened.
    const std::vector<sigtrace::SignalId> ids = SelectedSignals();
    QMenu menu(this);
    QMenu *add = menu.addMenu(tr("Add to trend"));
    // With nothing selected the submenu is still built but disabled.
    add->setEnabled(!ids.empty());
    // The owner's callback is asked each time the menu opens, so the list shows its trend windows
    // as they are then.
    if (FTargets)
        for (const auto &[title, target] : FTargets())
            add->addAction(title, this, [this, ids, target = target] { emit AddToTrend(ids, target); });
    add->addAction(tr("New trend window"), this, [this, ids] { emit AddToTrend(ids, nullptr); });
    menu.exec(event->globalPos());
}

void TSignalsWindow::closeEvent(QCloseEvent *event)
{
    // The close is accepted here, and releasing the window is left to whoever handles Closed.
    event->accept();
    emit Closed();
}
