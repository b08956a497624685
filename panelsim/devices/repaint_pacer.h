// Repaints at the pace of the screen.  A control that a signal changes
// asks for a repaint through its TPacedRepaint; every control that asked
// is repainted together once per frame of the screen (its refresh rate), so
// a signal that changes a thousand times a second costs one paint per frame,
// not one per change.  The first request after a quiet frame is served at
// once, so a lone change shows without delay.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>

#include <vector>

class QTimer;
class QWidget;
class TPacedRepaint;

class TRepaintPacer : public QObject
{
    Q_OBJECT
  public:
    // The program's pacer, made on first use (a QGuiApplication must exist).
    static TRepaintPacer &Instance();

    // The time between two repaints: one frame of the primary screen.
    int FrameMs() const { return FFrameMs; }
    // Repaints everything asked for now (tests, and before a grab).
    void Flush();

  private:
    friend class TPacedRepaint;
    TRepaintPacer();
    void Add(TPacedRepaint *request);
    void Remove(TPacedRepaint *request);

    QTimer *FTimer;
    QElapsedTimer FLastFlush;
    int FFrameMs = 16;
    std::vector<TPacedRepaint *> FQueued;
};

// One control's repaints; a member of the control, which it must not outlive.
class TPacedRepaint
{
  public:
    explicit TPacedRepaint(QWidget *owner) : FOwner(owner) {}
    ~TPacedRepaint();
    TPacedRepaint(const TPacedRepaint &) = delete;
    TPacedRepaint &operator=(const TPacedRepaint &) = delete;

    // Repaints `area` (in the owner's coordinates) on the next frame.
    void Request(const QRect &area);
    bool Queued() const { return FQueued; }

  private:
    friend class TRepaintPacer;
    QWidget *FOwner;
    QRect FArea;
    bool FQueued = false;
};
