/*
 * Gathers repaint requests into one queue and serves them all in a single flush per screen frame.
 * A single-shot timer drives the flush, and Add starts it only when none is pending.
 */
#include "repaint_pacer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

TRepaintPacer &TRepaintPacer::Instance()
{
    static TRepaintPacer *pacer = new TRepaintPacer; // lives as long as the program
    return *pacer;
}

TRepaintPacer::TRepaintPacer() : FTimer(new QTimer(this))
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double hz = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
    // At 60 Hz this is lround(16.67) = 17 ms, and it is never less than 1 ms.
    FFrameMs = std::max(1, int(std::lround(1000.0 / hz)));
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TRepaintPacer::Flush);
    FLastFlush.start();
}

void TRepaintPacer::Add(TPacedRepaint *request)
{
    FQueued.push_back(request);
    if (FTimer->isActive()) return;
    const qint64 since = FLastFlush.elapsed();
    // Waits out the rest of the frame since the last flush; after a quiet frame the delay is 0, so
    // the request is served at once.
    FTimer->start(int(std::max<qint64>(0, FFrameMs - since)));
}

void TRepaintPacer::Remove(TPacedRepaint *request)
{
    std::erase(FQueued, request);
}

void TRepaintPacer::Flush()
{
    FTimer->stop();
    FLastFlush.restart();
    std::vector<TPacedRepaint *> queued;
    queued.swap(FQueued);
    for (TPacedRepaint *request : queued) {
        request->FQueued = false;
        request->FOwner->update(request->FArea);
        request->FArea = QRect();
    }
}

TPacedRepaint::~TPacedRepaint()
{
    // Dropping a queued request keeps the flush from updating a destroyed owner.
    if (FQueued) TRepaintPacer::Instance().Remove(this);
}

void TPacedRepaint::Request(const QRect &area)
{
    FArea |= area;
    if (FQueued) return;
    FQueued = true;
    TRepaintPacer::Instance().Add(this);
}
