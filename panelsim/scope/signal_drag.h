// Signals carried by drag and drop: from the signals window's rows, from a
// control dragged with Ctrl held (bit lamp, axis, analog or ultrasonic
// value, and whatever else the owner teaches the starter), and the digital
// bits that the operator panels already drag in edit mode.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

#include "trace/signal_list.h"

class QMimeData;
class QWidget;

// MIME format of a list of signals: one "dig 37" per line.
inline constexpr const char *SignalsMimeType = "application/x-panelsim-signals";

QMimeData *SignalsMimeData(const std::vector<sigtrace::SignalId> &ids);
// The signals a drop carries (this format or a dragged bit control); empty
// when it carries none.
std::vector<sigtrace::SignalId> DroppedSignals(const QMimeData *mime);

// The signals a control of the controls layer stands for: a bit lamp its
// bit, an axis its position and valve drive, an analog value its analog
// signal, an ultrasonic value both of its channels.  Empty for any other
// widget.
std::vector<sigtrace::SignalId> ControlSignals(const QWidget *widget);

// Installed on the application: a left press with Ctrl on a widget that
// stands for signals starts dragging them (the press does nothing else).
// The widget under the mouse and its parents are asked in turn.
class TSignalDragStarter : public QObject
{
    Q_OBJECT
  public:
    using Resolver = std::function<std::vector<sigtrace::SignalId>(const QWidget *)>;
    explicit TSignalDragStarter(QObject *parent = nullptr);
    // Asked after ControlSignals, for widgets of higher layers.
    void AddResolver(Resolver r) { FResolvers.push_back(std::move(r)); }
    std::vector<sigtrace::SignalId> SignalsOf(const QWidget *widget) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::vector<Resolver> FResolvers;
};
