// A trend window: a scope on the store.  It owns a capture of its signals
// (every change with its time, a ring per signal) and shows it in a
// TTrendView, with Run / Stop, the time base, cursors, a trigger and export
// of the visible span or the whole buffer as CSV or VCD.  Signals come by
// drop (a control dragged with Ctrl, rows of the signals window), by the
// signals window's "Add to trend", or by the context menu.
//
// Unlike the racks it can be resized and closed; the main window keeps its
// settings and its place.
#pragma once

#include <QPointer>

#include <memory>

#include "devices/styled_window.h"
#include "scope/trend_settings.h"
#include "trace/capture.h"
#include "trace/export.h"

class QComboBox;
class QLabel;
class QSpinBox;
class QTimer;
class QToolButton;
class TTrendView;

class TTrendWindow : public TStyledWindow
{
    Q_OBJECT
  public:
    // ringSize: changes kept per signal.
    explicit TTrendWindow(size_t ringSize, QWidget *parent = nullptr);
    ~TTrendWindow() override;

    // Adds the signals not shown yet; returns how many were added.  Those the
    // store does not hold are named in the status line.
    int AddSignals(const std::vector<sigtrace::SignalId> &ids);
    void RemoveSignal(int lane);

    // Signals, scales, time base and trigger (the placement is the owner's).
    TTrendSettings Settings() const;
    void ApplySettings(const TTrendSettings &s);
    // Changes kept per signal; what was kept so far starts again.
    void SetRingSize(size_t changes);

    // Writes the visible span or the whole buffer; empty on success, else why not.
    std::string Export(const QString &path, sigtrace::TraceFormat format, bool wholeBuffer) const;

    TTrendView *View() const { return FView; }
    sigtrace::Capture &Capture() { return *FCapture; }
    QString Message() const;

  signals:
    // The user closed the window; the owner releases it.
    void Closed(TTrendWindow *window);
    void SettingsChanged();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void BuildToolBar();
    void Tick();
    void FillTriggerSources();
    void ApplyTrigger();
    void ShowLaneMenu(int lane, QPoint globalPos);
    void AskForSignals();
    void ExportClick(sigtrace::TraceFormat format, bool wholeBuffer);
    void SetMessage(const QString &text);
    void SyncTimeBase();

    std::unique_ptr<sigtrace::Capture> FCapture;
    TTrendView *FView = nullptr;
    QTimer *FFrame = nullptr;
    QToolButton *FRun = nullptr;
    QComboBox *FTimeBase = nullptr;
    QToolButton *FCursors = nullptr;
    QComboBox *FTrigSource = nullptr;
    QComboBox *FTrigSlope = nullptr;
    QSpinBox *FTrigLevel = nullptr;
    QSpinBox *FTrigPre = nullptr;
    QComboBox *FTrigMode = nullptr;
    QToolButton *FExport = nullptr;
    QLabel *FMessage = nullptr;
};
