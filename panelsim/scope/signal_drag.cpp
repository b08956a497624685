/*
 * Carries signal lists between widgets by drag and drop. SignalsMimeData encodes IDs as text
 * lines, and DroppedSignals decodes either that format or a single dragged digital bit.
 * ControlSignals maps known control classes to their signals. TSignalDragStarter filters mouse
 * presses: on Ctrl plus left button, it walks from the pressed widget up to its window, asking
 * ControlSignals and then each added resolver, and starts a copy drag with the first non-empty
 * answer.
 */
#include "signal_drag.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include "controls/analog_value.h"
#include "controls/digital_bit.h"
#include "controls/hydraulic_axis.h"
#include "controls/ultrasonic_value.h"

using sigtrace::Kind;
using sigtrace::SignalId;

// Each ID becomes one SignalText line ending in '\n'. The plain-text copy is trimmed for targets
// that only take text.
QMimeData *SignalsMimeData(const std::vector<SignalId> &ids)
{
    QByteArray text;
    for (SignalId id : ids)
        text += QByteArray::fromStdString(sigtrace::SignalText(id)) + '\n';
    auto *mime = new QMimeData;
    mime->setData(SignalsMimeType, text);
    mime->setText(QString::fromLatin1(text).trimmed());
    return mime;
}

// Blank lines are skipped. If ParseSignalList reports any error, the whole drop yields nothing,
// not a partial list.
std::vector<SignalId> DroppedSignals(const QMimeData *mime)
{
    if (!mime) return {};
    if (mime->hasFormat(SignalsMimeType)) {
        std::vector<std::string> lines;
        for (const QByteArray &line : mime->data(SignalsMimeType).split('\n'))
            if (!line.trimmed().isEmpty()) lines.push_back(line.trimmed().toStdString());
        const sigtrace::SignalListResult r = sigtrace::ParseSignalList(lines);
        return r.error.empty() ? r.ids : std::vector<SignalId>{};
    }
    if (mime->hasFormat(DigBitMimeType)) {
        bool ok = false;
        // The data is a decimal index. For example, "37" gives Dig 37; anything above 0xFFFF or
        // unparsable is ignored, since indices are 16-bit.
        const uint v = mime->data(DigBitMimeType).toUInt(&ok);
        if (ok && v <= 0xFFFF) return {{Kind::Dig, uint16_t(v)}};
    }
    return {};
}

std::vector<SignalId> ControlSignals(const QWidget *w)
{
    if (const auto *bit = qobject_cast<const TDigitalBit *>(w)) return {{Kind::Dig, bit->Index()}};
    // An axis yields two signals with the same tag: Pos first, then Ana.
    if (const auto *axis = qobject_cast<const THydraulicAxis *>(w))
        return {{Kind::Pos, uint16_t(axis->Tag())}, {Kind::Ana, uint16_t(axis->Tag())}};
    if (const auto *ana = qobject_cast<const TAnalogValue *>(w)) return {{Kind::Ana, uint16_t(ana->Tag())}};
    // Returns the tag and 9 minus the tag, so tag 2 gives channels 2 and 7.
    if (const auto *ultra = qobject_cast<const TUltrasonicValue *>(w))
        return {{Kind::Ultra, uint16_t(ultra->Tag())}, {Kind::Ultra, uint16_t(9 - ultra->Tag())}};
    return {};
}

TSignalDragStarter::TSignalDragStarter(QObject *parent) : QObject(parent) {}

std::vector<SignalId> TSignalDragStarter::SignalsOf(const QWidget *widget) const
{
    // Checks the window itself, then stops, so signals never come from a parent window.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto s = ControlSignals(w); !s.empty()) return s;
        for (const Resolver &r : FResolvers)
            if (auto s = r(w); !s.empty()) return s;
        if (w->isWindow()) break;
    }
    return {};
}

bool TSignalDragStarter::eventFilter(QObject *watched, QEvent *event)
{
    // All other events pass through untouched.
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto *me = static_cast<QMouseEvent *>(event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || me->button() != Qt::LeftButton || !(me->modifiers() & Qt::ControlModifier)) return false;
    const std::vector<SignalId> ids = SignalsOf(widget);
    if (ids.empty()) return false;
    // exec runs until the drag ends, and returning true consumes the press.
    auto *drag = new QDrag(widget);
    drag->setMimeData(SignalsMimeData(ids));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    return true;
}
