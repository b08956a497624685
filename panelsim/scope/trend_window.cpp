/*
 * Owns a capture of signal changes and a TTrendView that plots it, plus a tool bar for run/stop,
 * time base, cursors, trigger and export. A 33 ms timer drives Tick, which dispatches store
 * messages, checks the capture for lost changes and then moves the view. View lanes and capture
 * channels share indexes: AddSignals and RemoveSignal change both, then rebuild the trigger source
 * list. The trigger widgets feed ApplyTrigger, which turns the chosen source text back into a
 * channel. Settings and ApplySettings save and restore the whole state, and SettingsChanged
 * follows each change the user makes.
 */
#include "trend_window.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "scope/trend_view.h"
#include "store/store_bridge.h"

using sigtrace::SignalId;

namespace
{
constexpr int FrameMs = 33; // 30 frames a second
}

TTrendWindow::TTrendWindow(size_t ringSize, QWidget *parent)
    : TStyledWindow(parent), FCapture(std::make_unique<sigtrace::Capture>(ringSize))
{
    // The capture's messages reach it through the program's dispatch.
    TStoreBridge::instance();
    setWindowTitle(tr("Trend"));
    // The view must exist before BuildToolBar, because its connects, FillTriggerSources and
    // SyncTimeBase all read FView.
    FView = new TTrendView(*FCapture, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    BuildToolBar();
    FMessage = new QLabel(this);
    // The tool bar widget has no field of its own; it is reached as the parent of the run button.
    layout->addWidget(FRun->parentWidget());
    layout->addWidget(FView, 1);
    layout->addWidget(FMessage);
    FMessage->hide();
    // An invalid capture still leaves a working window; only the message line shows the capture's
    // error.
    if (!FCapture->Valid()) SetMessage(tr("No store window: %1").arg(QString::fromStdString(FCapture->Error())));

    connect(FView, &TTrendView::SignalsDropped, this, &TTrendWindow::AddSignals);
    connect(FView, &TTrendView::LaneMenuRequested, this, &TTrendWindow::ShowLaneMenu);
    // Keeps the run button in step when the view stops itself, for example on a drag that pans.
    connect(FView, &TTrendView::RunningChanged, this, [this](bool on) {
        FRun->setChecked(on);
        FRun->setText(on ? tr("Stop") : tr("Run"));
    });
    // A wheel zoom changes the span, so the time base combo is brought back in line with it.
    connect(FView, &TTrendView::ViewChanged, this, &TTrendWindow::SyncTimeBase);

    FFrame = new QTimer(this);
    FFrame->setInterval(FrameMs);
    connect(FFrame, &QTimer::timeout, this, &TTrendWindow::Tick);
    // The timer starts at construction and runs for the life of the window.
    FFrame->start();

    resize(780, 380);
    SetWindowStyle(wsMdiChild);
    if (QMdiSubWindow *sub = SubWindow()) {
        // Unlike the racks, a trend window is sized and closed by the user.
        sub->setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        sub->resize(sub->sizeHint().expandedTo(QSize(800, 420)));
    }
}

TTrendWindow::~TTrendWindow() = default;

void TTrendWindow::BuildToolBar()
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    FRun = new QToolButton(bar);
    FRun->setCheckable(true);
    FRun->setChecked(true);
    FRun->setText(tr("Stop"));
    FRun->setToolTip(tr("Run / Stop the display; the capture goes on"));
    // Connected to clicked, not toggled, so the setChecked call made on RunningChanged does not
    // echo back into the view.
    connect(FRun, &QToolButton::clicked, this, [this](bool on) { FView->SetRunning(on); });
    row->addWidget(FRun);

    FTimeBase = new QComboBox(bar);
    for (int64_t us : TrendTimeBases())
        FTimeBase->addItem(tr("%1/screen").arg(SpanText(us)), QVariant::fromValue<qlonglong>(us));
    FTimeBase->setToolTip(tr("Time base; the wheel zooms, a drag pans"));
    // Connected to activated, which only user choices emit, so SyncTimeBase setting the index
    // neither reapplies the span nor emits SettingsChanged.
    connect(FTimeBase, &QComboBox::activated, this, [this](int i) {
        FView->SetSpan(FTimeBase->itemData(i).toLongLong());
        emit SettingsChanged();
    });
    row->addWidget(FTimeBase);

    FCursors = new QToolButton(bar);
    FCursors->setText(tr("Cursors"));
    FCursors->setCheckable(true);
    connect(FCursors, &QToolButton::toggled, FView, &TTrendView::SetCursorsShown);
    row->addWidget(FCursors);

    row->addWidget(new QLabel(tr("Trigger"), bar));
    FTrigSource = new QComboBox(bar);
    FTrigSlope = new QComboBox(bar);
    FTrigSlope->addItems({tr("rising"), tr("falling")});
    FTrigLevel = new QSpinBox(bar);
    FTrigLevel->setRange(-32768, 65535);
    FTrigLevel->setToolTip(tr("Level of an analog trigger"));
    FTrigPre = new QSpinBox(bar);
    FTrigPre->setRange(0, 100);
    // ApplyTrigger divides this by 100, so the default of 20 becomes a PreShare of 0.2.
    FTrigPre->setValue(20);
    FTrigPre->setSuffix(tr("% pre"));
    FTrigMode = new QComboBox(bar);
    // The item order matters: ApplyTrigger casts the index 0..2 straight to TTriggerMode.
    FTrigMode->addItems({tr("auto"), tr("normal"), tr("single")});
    for (QWidget *w : std::initializer_list<QWidget *>{FTrigSource, FTrigSlope, FTrigLevel, FTrigPre, FTrigMode})
        row->addWidget(w);
    connect(FTrigSource, &QComboBox::activated, this, &TTrendWindow::ApplyTrigger);
    connect(FTrigSlope, &QComboBox::activated, this, &TTrendWindow::ApplyTrigger);
    connect(FTrigMode, &QComboBox::activated, this, &TTrendWindow::ApplyTrigger);
    // The spin boxes apply on editingFinished, so typing a value does not re-arm the trigger at
    // each keystroke.
    connect(FTrigLevel, &QSpinBox::editingFinished, this, &TTrendWindow::ApplyTrigger);
    connect(FTrigPre, &QSpinBox::editingFinished, this, &TTrendWindow::ApplyTrigger);

    FExport = new QToolButton(bar);
    FExport->setText(tr("Export"));
    FExport->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(FExport);
    menu->addAction(tr("Visible span as CSV..."), this, [this] { ExportClick(sigtrace::TraceFormat::Csv, false); });
    menu->addAction(tr("Visible span as VCD..."), this, [this] { ExportClick(sigtrace::TraceFormat::Vcd, false); });
    menu->addAction(tr("Whole buffer as CSV..."), this, [this] { ExportClick(sigtrace::TraceFormat::Csv, true); });
    menu->addAction(tr("Whole buffer as VCD..."), this, [this] { ExportClick(sigtrace::TraceFormat::Vcd, true); });
    FExport->setMenu(menu);
    row->addWidget(FExport);
    row->addStretch(1);
    // Before any signal exists the source list holds only "off"; SyncTimeBase then selects the
    // view's starting span.
    FillTriggerSources();
    SyncTimeBase();
}

void TTrendWindow::Tick()
{
    // Handles what waits before looking for losses; a doorbell that went
    // unheard delays a change by one frame at most.
    TStoreBridge::instance().Dispatch();
    // Runs after Dispatch so that changes delivered this frame are counted before losses are
    // judged; Advance comes last and sees them.
    FCapture->CheckDelivery();
    FView->Advance();
}

void TTrendWindow::SyncTimeBase()
{
    // A span outside TrendTimeBases, such as one reached by the wheel, gives -1; the combo is then
    // blanked and its placeholder shows the span instead.
    const int i = FTimeBase->findData(QVariant::fromValue<qlonglong>(FView->Span()));
    if (i >= 0) {
        FTimeBase->setCurrentIndex(i);
    } else {
        FTimeBase->setCurrentIndex(-1);
        FTimeBase->setPlaceholderText(tr("%1/screen").arg(SpanText(FView->Span())));
    }
}

// Returns how many lanes were added; ids the capture already holds are skipped silently, and ids
// it refuses collect the capture's reason text.
int TTrendWindow::AddSignals(const std::vector<SignalId> &ids)
{
    int added = 0;
    QStringList refused;
    for (SignalId id : ids) {
        if (FCapture->Find(id) >= 0) continue;
        std::string why;
        if (FCapture->Add(id, &why) < 0) {
            refused << QString::fromStdString(why);
            continue;
        }
        TTrendSignal s;
        s.Id = id;
        // The colour comes from the lane count at the time of adding, so the third lane gets
        // TrendColor(2).
        s.Color = TrendColor(int(FView->Lanes().size()));
        FView->Lanes().push_back(s);
        ++added;
    }
    // Called even with no refusals, so a successful add clears an earlier message.
    SetMessage(refused.join(QStringLiteral("; ")));
    if (added > 0) {
        FillTriggerSources();
        FView->update();
        emit SettingsChanged();
    }
    return added;
}

void TTrendWindow::RemoveSignal(int lane)
{
    // The lane index is also the capture's channel index; out-of-range values do nothing.
    if (lane < 0 || lane >= FCapture->Channels()) return;
    // Read before removal, because removal shifts the indexes of the later lanes.
    const bool wasTrigger = FView->TriggerChannel() == lane;
    FCapture->Remove(lane);
    FView->Lanes().erase(FView->Lanes().begin() + lane);
    FillTriggerSources();
    if (wasTrigger) FTrigSource->setCurrentIndex(0);
    // Always rerun, because channels after the removed one move down by one, and the trigger
    // channel has to be found again from its text.
    ApplyTrigger();
    emit SettingsChanged();
}

void TTrendWindow::FillTriggerSources()
{
    // Each item's data is the signal text ("off" carries an empty string), so the selection
    // survives a rebuild by matching text and falls back to "off" when its signal is gone.
    const QVariant current = FTrigSource->currentData();
    FTrigSource->clear();
    FTrigSource->addItem(tr("off"), QString());
    for (const TTrendSignal &s : FView->Lanes()) {
        const QString text = QString::fromStdString(sigtrace::SignalText(s.Id));
        FTrigSource->addItem(text, text);
    }
    const int i = FTrigSource->findData(current);
    FTrigSource->setCurrentIndex(i >= 0 ? i : 0);
}

void TTrendWindow::ApplyTrigger()
{
    TTriggerSettings t;
    const QString source = FTrigSource->currentData().toString();
    int channel = -1;
    if (!source.isEmpty()) {
        // The source text is parsed back into a single id; a parse error, several ids, or an id
        // the capture lacks all leave channel at -1, which disables the trigger.
        const sigtrace::SignalListResult r = sigtrace::ParseSignalList({source.toStdString()});
        if (r.error.empty() && r.ids.size() == 1) {
            channel = FCapture->Find(r.ids.front());
            t.Digital = sigtrace::IsDigital(r.ids.front().kind);
        }
    }
    t.Enabled = channel >= 0;
    t.Slope = FTrigSlope->currentIndex() == 1 ? TTriggerSlope::Falling : TTriggerSlope::Rising;
    t.Level = FTrigLevel->value();
    t.PreShare = FTrigPre->value() / 100.0;
    // Clamped so that an index outside 0..2 cannot produce a mode the enum lacks.
    t.Mode = TTriggerMode(std::clamp(FTrigMode->currentIndex(), 0, 2));
    // Digital triggers take an edge only, so the level box is greyed out for them.
    FTrigLevel->setEnabled(!t.Digital);
    FView->SetTrigger(channel, t);
    emit SettingsChanged();
}

TTrendSettings TTrendWindow::Settings() const
{
    TTrendSettings s;
    s.SpanUs = FView->Span();
    s.Signals = FView->Lanes();
    s.Trigger = FView->Trigger().Settings();
    // The source is stored only for an enabled trigger that has a channel; otherwise it stays
    // empty.
    if (FView->TriggerChannel() >= 0 && s.Trigger.Enabled) s.TriggerSource = FCapture->Id(FView->TriggerChannel());
    return s;
}

void TTrendWindow::ApplySettings(const TTrendSettings &s)
{
    // Removes from the last lane so the indexes of the remaining lanes never shift; each removal
    // also reapplies the trigger.
    while (FCapture->Channels() > 0)
        RemoveSignal(FCapture->Channels() - 1);
    std::vector<SignalId> ids;
    for (const TTrendSignal &t : s.Signals)
        ids.push_back(t.Id);
    // AddSignals gives default colours; the loop below then copies each stored entry whole over
    // the lane with the same id. Ids the capture refuses get no lane.
    AddSignals(ids);
    // Colours, names and scales of the signals the store held.
    for (TTrendSignal &lane : FView->Lanes())
        for (const TTrendSignal &t : s.Signals)
            if (t.Id == lane.Id) lane = t;
    FView->SetSpan(s.SpanUs);
    SyncTimeBase();
    FTrigSlope->setCurrentIndex(s.Trigger.Slope == TTriggerSlope::Falling ? 1 : 0);
    FTrigLevel->setValue(s.Trigger.Level);
    // Rounded: 0.29 * 100 is slightly below 29 as a double, so it would truncate to 28 without the
    // 0.5.
    FTrigPre->setValue(int(s.Trigger.PreShare * 100 + 0.5));
    FTrigMode->setCurrentIndex(int(s.Trigger.Mode));
    const int i = s.TriggerSource && s.Trigger.Enabled
                      ? FTrigSource->findData(QString::fromStdString(sigtrace::SignalText(*s.TriggerSource)))
                      : 0;
    // A stored source that has no lane makes findData return -1, and max turns that into "off".
    FTrigSource->setCurrentIndex(std::max(0, i));
    // Reads the widgets that were just set and passes them on to the view.
    ApplyTrigger();
}

void TTrendWindow::SetRingSize(size_t changes)
{
    // Restarts the capture with the new ring size; the view is repainted so it drops what it
    // showed before.
    FCapture->Restart(changes);
    FView->update();
}

std::string TTrendWindow::Export(const QString &path, sigtrace::TraceFormat format, bool wholeBuffer) const
{
    // Defaults to the visible span; returns an error text, or an empty string on success.
    int64_t t0 = FView->Start(), t1 = FView->End();
    if (wholeBuffer) {
        // WholeSpan yields nothing when no channel has a change, and that case is reported instead
        // of written.
        const auto span = sigtrace::WholeSpan(*FCapture);
        if (!span) return "nothing to export: no signal has a change";
        std::tie(t0, t1) = *span;
    }
    return sigtrace::ExportFile(*FCapture, t0, t1, path.toStdString(), format);
}

void TTrendWindow::ExportClick(sigtrace::TraceFormat format, bool wholeBuffer)
{
    const bool csv = format == sigtrace::TraceFormat::Csv;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export trend"), QString(),
                                                      csv ? tr("CSV files (*.csv)") : tr("VCD files (*.vcd)"));
    // A cancelled dialog returns an empty path, and nothing is written.
    if (path.isEmpty()) return;
    const std::string why = Export(path, format, wholeBuffer);
    SetMessage(why.empty() ? tr("Written: %1").arg(path) : QString::fromStdString(why));
}

void TTrendWindow::SetMessage(const QString &text)
{
    FMessage->setText(text);
    // Empty text hides the label, so the message line takes no space.
    FMessage->setVisible(!text.isEmpty());
}

QString TTrendWindow::Message() const
{
    return FMessage->text();
}

void TTrendWindow::ShowLaneMenu(int lane, QPoint globalPos)
{
    // For lane -1, which means no lane under the mouse, the menu offers only "Add signals".
    QMenu menu(this);
    menu.addAction(tr("Add signals..."), this, &TTrendWindow::AskForSignals);
    if (lane >= 0) {
        TTrendSignal &s = FView->Lanes()[size_t(lane)];
        const QString name = QString::fromStdString(sigtrace::SignalText(s.Id));
        menu.addSeparator();
        // The actions capture the lane index and look the lane up again when chosen, rather than
        // keeping the reference s.
        menu.addAction(tr("Colour of %1...").arg(name), this, [this, lane] {
            TTrendSignal &t = FView->Lanes()[size_t(lane)];
            const QColor c = QColorDialog::getColor(t.Color, this);
            // A cancelled colour dialog returns an invalid colour, and the old one stays.
            if (c.isValid()) t.Color = c;
            FView->update();
            emit SettingsChanged();
        });
        menu.addAction(tr("Name of %1...").arg(name), this, [this, lane] {
            TTrendSignal &t = FView->Lanes()[size_t(lane)];
            bool ok = false;
            const QString text = QInputDialog::getText(this, tr("Name"), tr("Name (empty: the signal's own)"),
                                                       QLineEdit::Normal, t.Name, &ok);
            if (ok) t.Name = text.trimmed();
            FView->update();
            emit SettingsChanged();
        });
        if (!sigtrace::IsDigital(s.Id.kind)) {
            QAction *autoScale = menu.addAction(tr("Scale automatic"), this, [this, lane] {
                FView->Lanes()[size_t(lane)].AutoScale = true;
                FView->update();
                emit SettingsChanged();
            });
            autoScale->setCheckable(true);
            // The check mark shows the current mode; choosing the action always switches to
            // automatic.
            autoScale->setChecked(s.AutoScale);
            menu.addAction(tr("Scale fixed..."), this, [this, lane] {
                TTrendSignal &t = FView->Lanes()[size_t(lane)];
                const auto [lo, hi] = FView->LaneScale(lane);
                bool ok = false;
                // The dialog is prefilled with the scale in use, for example "0 100", in the form
                // it expects back.
                const QString text = QInputDialog::getText(this, tr("Fixed scale"), tr("Lowest and highest value"),
                                                           QLineEdit::Normal, QStringLiteral("%1 %2").arg(lo).arg(hi),
                                                           &ok);
                const QStringList parts = text.split(' ', Qt::SkipEmptyParts);
                bool a = false, b = false;
                const int mn = parts.value(0).toInt(&a), mx = parts.value(1).toInt(&b);
                if (!ok) return;
                // Refused, for example: "100 0" (lower not first), "5" (one number) or "1 x" (not
                // an integer).
                if (parts.size() != 2 || !a || !b || mn >= mx) {
                    SetMessage(tr("A fixed scale is two numbers, the lower first: \"%1\"").arg(text));
                    return;
                }
                t.AutoScale = false;
                t.Min = mn;
                t.Max = mx;
                SetMessage({});
                FView->update();
                emit SettingsChanged();
            });
        }
        menu.addAction(tr("Trigger on %1").arg(name), this, [this, name] {
            // Finds the source item by the signal text held as item data; if it is missing, the
            // trigger falls back to "off".
            FTrigSource->setCurrentIndex(std::max(0, FTrigSource->findData(name)));
            ApplyTrigger();
        });
        menu.addAction(tr("Remove %1").arg(name), this, [this, lane] { RemoveSignal(lane); });
    }
    menu.exec(globalPos);
}

void TTrendWindow::AskForSignals()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Add signals"), tr("Signals (for example: dig 30-40 pos 0-7)"),
                                               QLineEdit::Normal, QString(), &ok);
    // A cancelled or blank entry is ignored without any message.
    if (!ok || text.trimmed().isEmpty()) return;
    const sigtrace::SignalListResult r = sigtrace::ParseSignalList({text.toStdString()});
    // A parse error is shown and nothing is added, even when part of the list was valid.
    if (!r.error.empty()) {
        SetMessage(QString::fromStdString(r.error));
        return;
    }
    AddSignals(r.ids);
}

void TTrendWindow::closeEvent(QCloseEvent *event)
{
    // The close is always accepted; Closed hands this window to whoever listens.
    event->accept();
    emit Closed(this);
}
