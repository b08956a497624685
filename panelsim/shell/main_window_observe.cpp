// The main window's side of seeing the machine: the "&View" menu with the
// signals window and the trend windows, their settings in panelsim.ini, and
// the drag of signals from any control (Ctrl held) onto a trend window.
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include "panels/switch_panel.h"
#include "scope/signal_drag.h"
#include "scope/signals_window.h"
#include "scope/trend_window.h"
#include "settings/ini_file.h"
#include "settings/ini_keys.h"
#include "settings/placement.h"

namespace
{

// Looks for the first entry whose key matches without regard to case, and returns its value or
// nothing when no key matches; with duplicate keys the first one wins.
std::optional<std::string> Value(const std::vector<ini::Entry> &entries, const char *key)
{
    for (const ini::Entry &e : entries)
        if (QString::fromStdString(e.Key).compare(QLatin1String(key), Qt::CaseInsensitive) == 0) return e.Value;
    return std::nullopt;
}

int IntValue(const std::vector<ini::Entry> &entries, const char *key, int def)
{
    bool ok = false;
    // A missing key reads as "", and toInt fails on it, so both a missing and a non-numeric value
    // (such as "abc") give def.
    const int v = QString::fromStdString(Value(entries, key).value_or("")).toInt(&ok);
    return ok ? v : def;
}

void ApplyPlacement(QWidget *form, const std::optional<std::string> &text)
{
    // A missing entry, or text that ParsePlacement rejects, leaves the window where it was made.
    if (!text) return;
    if (const auto p = ParsePlacement(QString::fromStdString(*text))) SetWindowPlacement(form, *p);
}

std::string PlacementText(QWidget *form)
{
    return FormatPlacement(GetWindowPlacement(form)).toStdString();
}

// The signals of an operator switch: the bits of its poles.
std::vector<sigtrace::SignalId> SwitchSignals(const QWidget *w)
{
    // Any other widget under the drag gives no signals, and poles with bit 0 are skipped, so only
    // switches with wired poles yield digital signal ids.
    const auto *sw = qobject_cast<const TOperatorSwitch *>(w);
    if (!sw) return {};
    std::vector<sigtrace::SignalId> ids;
    for (int i = 0; i < sw->ItemCount(); ++i)
        if (sw->ItemBit(i) != 0) ids.push_back({sigtrace::Kind::Dig, sw->ItemBit(i)});
    return ids;
}

} // namespace

void TMainWindow::BuildObserveMenu()
{
    View1 = menuBar()->addMenu("&View");
    Signals1 = View1->addAction("&Signals");
    NewTrend1 = View1->addAction("New &Trend Window");
    TrendRingSize1 = View1->addAction("Trend &Buffer Size...");
    ConnectItem(Signals1, [this] { Signals1Click(); });
    ConnectItem(NewTrend1, [this] { NewTrend1Click(); });
    ConnectItem(TrendRingSize1, [this] { TrendRingSize1Click(); });

    // Filters events for the whole application, so a Ctrl-drag can begin on any control; the
    // resolver turns the widget under the cursor into the signals it carries.
    auto *starter = new TSignalDragStarter(this);
    starter->AddResolver(&SwitchSignals);
    qApp->installEventFilter(starter);
}

TSignalsWindow *TMainWindow::SignalsWindow() const
{
    return FSignals;
}

std::vector<TTrendWindow *> TMainWindow::TrendWindows() const
{
    std::vector<TTrendWindow *> list;
    for (const QPointer<TTrendWindow> &t : FTrends)
        if (t) list.push_back(t);
    return list;
}

void TMainWindow::Signals1Click()
{
    // A second choice while the window is open closes it; the Closed handler below then clears the
    // pointer, the mark and the stored state.
    if (FSignals && Checked(Signals1)) {
        FSignals->close();
        return;
    }
    if (!FSignals) {
        FSignals = new TSignalsWindow(this);
        // The list is built again each time it is asked for, so it holds the trend windows that
        // are open at that moment.
        FSignals->SetTrendTargets([this] {
            std::vector<std::pair<QString, QObject *>> targets;
            for (TTrendWindow *t : TrendWindows())
                targets.push_back({t->windowTitle(), t});
            return targets;
        });
        connect(FSignals, &TSignalsWindow::AddToTrend, this,
                [this](const std::vector<sigtrace::SignalId> &ids, QObject *target) {
                    TTrendWindow *trend = qobject_cast<TTrendWindow *>(target);
                    // A target that is null, not a trend window, or no longer in FTrends gets a
                    // new trend window, so the signals are never dropped.
                    if (!trend || !FTrends.contains(trend)) trend = MakeTrendWindow();
                    trend->AddSignals(ids);
                    trend->BringToFront();
                });
        connect(FSignals, &TSignalsWindow::Closed, this, [this] {
            TSignalsWindow *form = FSignals;
            QMdiSubWindow *sub = form->SubWindow();
            // Cleared before StoreObserveWindows so that the store writes Open as "0"; the form
            // and its frame are released after their pending events.
            FSignals = nullptr;
            form->deleteLater();
            if (sub) sub->deleteLater();
            SetChecked(Signals1, false);
            StoreObserveWindows();
        });
    }
    FSignals->BringToFront();
    SetChecked(Signals1, true);
}

TTrendWindow *TMainWindow::MakeTrendWindow()
{
    auto *trend = new TTrendWindow(FTrendRingSize, this);
    // Numbered after the highest number in use, so titles stay apart.
    int n = 1;
    // With "Trend 1" and "Trend 3" open, n becomes 4; with none open it stays 1.
    for (TTrendWindow *t : TrendWindows())
        n = std::max(n, t->property("TrendNo").toInt() + 1);
    trend->setProperty("TrendNo", n);
    trend->setWindowTitle(QStringLiteral("Trend %1").arg(n));
    connect(trend, &TTrendWindow::Closed, this, [this](TTrendWindow *t) {
        // Taken out of the list first, so that StoreObserveWindows writes only the windows that
        // remain.
        FTrends.removeAll(t);
        QMdiSubWindow *sub = t->SubWindow();
        t->deleteLater();
        if (sub) sub->deleteLater();
        StoreObserveWindows();
    });
    FTrends.append(trend);
    trend->BringToFront();
    return trend;
}

void TMainWindow::NewTrend1Click()
{
    MakeTrendWindow();
}

void TMainWindow::TrendRingSize1Click()
{
    bool ok = false;
    // The range runs from 1000 to 50,000,000 in steps of 1000. On cancel ok is false and the size
    // stays as it was.
    const int n = QInputDialog::getInt(this, "Trend Buffer Size",
                                       "Changes kept per signal (each takes 12 bytes); what the trend windows "
                                       "hold now starts again:",
                                       int(FTrendRingSize), 1000, 50'000'000, 1000, &ok);
    if (!ok) return;
    FTrendRingSize = size_t(n);
    for (TTrendWindow *t : TrendWindows())
        t->SetRingSize(FTrendRingSize);
    StoreObserveWindows();
}

void TMainWindow::RestoreObserveWindows()
{
    const std::string file = ini_keys::SettingsFile;
    const auto trends = ini::ReadFileSection(file, ini_keys::Trends::Section);
    // A missing or unreadable size gives the default, and any stored value below 1000 is raised to
    // 1000.
    FTrendRingSize = size_t(std::max(1000, IntValue(trends, ini_keys::Trends::RingSize,
                                                    ini_keys::Trends::DefaultRingSize)));
    // At most 64 windows come back. Their sections are numbered from 1, in the same order
    // StoreObserveWindows writes them.
    const int count = std::clamp(IntValue(trends, ini_keys::Trends::Count, 0), 0, 64);
    for (int n = 1; n <= count; ++n) {
        const auto entries =
            ini::ReadFileSection(file, ini_keys::Trend::SectionPrefix + std::to_string(n));
        TTrendWindow *t = MakeTrendWindow();
        t->ApplySettings(TrendSettingsFromEntries(entries));
        ApplyPlacement(t, Value(entries, ini_keys::Form));
    }
    const auto signalsForm = ini::ReadFileSection(file, ini_keys::SignalsForm::Section);
    if (IntValue(signalsForm, ini_keys::SignalsForm::Open, 0) != 0) {
        // Makes the window and marks the menu item before the stored state is applied to it.
        Signals1Click();
        TSignalsWindowState s;
        // An out-of-range family is clamped; for example, a stored 99 becomes the last family,
        // TableFamilyCount - 1.
        s.Family = TTableFamily(std::clamp(IntValue(signalsForm, ini_keys::SignalsForm::Family, 0), 0,
                                           TableFamilyCount - 1));
        // The widths are separated by commas, and empty parts are skipped; a part that is not a
        // number gives a width of 0.
        for (const QString &w : QString::fromStdString(Value(signalsForm, ini_keys::SignalsForm::Columns).value_or(""))
                                    .split(',', Qt::SkipEmptyParts))
            s.ColumnWidths.push_back(w.toInt());
        const std::string filter = Value(signalsForm, ini_keys::SignalsForm::Filter).value_or("-");
        // Both a missing entry and "-" mean that no filter is set.
        s.Filter = filter == "-" ? QString() : QString::fromStdString(filter);
        FSignals->ApplyState(s);
        ApplyPlacement(FSignals, Value(signalsForm, ini_keys::Form));
    }
}

void TMainWindow::StoreObserveWindows()
{
    const std::string file = ini_keys::SettingsFile;
    const std::vector<TTrendWindow *> trends = TrendWindows();
    // Sections are renumbered from 1 in list order. With windows 1 and 3 left open, they are
    // written as sections 1 and 2, and Count becomes 2.
    for (size_t i = 0; i < trends.size(); ++i) {
        TTrendSettings s = trends[i]->Settings();
        s.Placement = QString::fromStdString(PlacementText(trends[i]));
        ini::WriteFileKeys(file, ini_keys::Trend::SectionPrefix + std::to_string(i + 1), TrendSettingsEntries(s));
    }
    ini::WriteFileKeys(file, ini_keys::Trends::Section,
                       {{ini_keys::Trends::Count, std::to_string(trends.size())},
                        {ini_keys::Trends::RingSize, std::to_string(FTrendRingSize)}});
    // Written in every case, so a closed signals window is not opened again at the next start.
    std::vector<ini::Entry> signalsForm = {{ini_keys::SignalsForm::Open, FSignals ? "1" : "0"}};
    if (FSignals) {
        const TSignalsWindowState s = FSignals->State();
        std::string widths;
        for (int w : s.ColumnWidths)
            widths += (widths.empty() ? "" : ",") + std::to_string(w);
        // An empty value reads back as no entry: "-" stands for no filter.
        signalsForm.push_back({ini_keys::Form, PlacementText(FSignals)});
        signalsForm.push_back({ini_keys::SignalsForm::Family, std::to_string(int(s.Family))});
        signalsForm.push_back({ini_keys::SignalsForm::Columns, widths});
        signalsForm.push_back({ini_keys::SignalsForm::Filter, s.Filter.isEmpty() ? "-" : s.Filter.toStdString()});
    }
    ini::WriteFileKeys(file, ini_keys::SignalsForm::Section, signalsForm);
}
