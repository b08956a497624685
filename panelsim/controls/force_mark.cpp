/*
 * Keeps a mark over a control in step with the store's force state and builds the Force and
 * Unforce menus. TForceMark reads the force with sigpost_force_get one event-loop turn after it is
 * made, on every TStoreBridge::ForcesChanged and before it adds menu items. It shows itself only
 * while forced and follows its target's size through an event filter. TForceMenuOffer catches the
 * control's context-menu events and builds a new menu each time through FillForceMenu. Menu
 * actions hold a QPointer to the mark, so an action fired after the mark is gone does nothing.
 */
#include "force_mark.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "store/store_bridge.h"

namespace
{

// The family's word in the value dialog's title; a family other than digital, position or analog
// is shown as "ultra".
const char *FamilyWord(sigpost_family f)
{
    switch (f) {
    case SIGPOST_FAMILY_DIG:
        return "dig";
    case SIGPOST_FAMILY_POS:
        return "pos";
    case SIGPOST_FAMILY_ANA:
        return "ana";
    default:
        return "ultra";
    }
}

// Shows a control's force menu on its context-menu event.
class TForceMenuOffer : public QObject
{
  public:
    // Parented to the control, so the offer lives and dies with it; the marks are kept as QPointer
    // so that marks deleted since are left out of later menus.
    TForceMenuOffer(QWidget *control, QList<TForceMark *> marks, QList<QAction *> extra)
        : QObject(control), FControl(control), FExtra(std::move(extra))
    {
        for (TForceMark *m : marks)
            FMarks.append(m);
        control->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Other events pass on untouched; returning true for the context-menu event means it goes
        // no further once the menu is up.
        if (watched != FControl || event->type() != QEvent::ContextMenu) return false;
        QList<TForceMark *> marks;
        for (const QPointer<TForceMark> &m : FMarks)
            if (m) marks.append(m);
        // The menu is deleted when it closes, so each right click builds a fresh one that shows
        // the force state of that moment.
        auto *menu = new QMenu(FControl);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        FillForceMenu(menu, FControl, marks, FExtra);
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }

  private:
    QWidget *FControl;
    QList<QPointer<TForceMark>> FMarks;
    QList<QAction *> FExtra;
};

} // namespace

// The default question is an integer dialog with step 1, opened at the current value; Cancel gives
// nullopt. It is static, so replacing it changes the question for every mark.
TForceMark::AskFn TForceMark::Ask = [](QWidget *parent, const QString &title, int32_t now, int32_t lo,
                                       int32_t hi) -> std::optional<int32_t> {
    bool ok = false;
    const int v = QInputDialog::getInt(parent, title, QStringLiteral("Value (%1 .. %2):").arg(lo).arg(hi), now, lo,
                                       hi, 1, &ok);
    if (!ok) return std::nullopt;
    return v;
};

// The mark lets mouse events through to the control beneath and starts hidden; it covers the
// target's whole rect and keeps doing so through the resize filter.
TForceMark::TForceMark(QWidget *target, sigpost_family family, IndexFn index, QString what)
    : QWidget(target), FFamily(family), FIndex(std::move(index)), FWhat(std::move(what))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(target->rect());
    target->installEventFilter(this);
    hide();
    connect(&TStoreBridge::instance(), &TStoreBridge::ForcesChanged, this, &TForceMark::Refresh);
    // Owners set the control's index right after making it.
    QTimer::singleShot(0, this, &TForceMark::Refresh);
}

void TForceMark::Refresh()
{
    sigpost_force_info info{};
    // Only a return of 1 counts as forced; any other return reads as not forced, and the stored
    // values drop to 0.
    const bool forced = sigpost_force_get(FFamily, Index(), &info) == 1;
    // A change is a switch between forced and not forced, or a new forced or written value while
    // forced. Forced at 1 and then at 0 repaints; unforced twice does nothing.
    const bool changed = forced != FForced || (forced && (info.value != FValue || info.written != FWritten));
    FForced = forced;
    FValue = forced ? info.value : 0;
    FWritten = forced ? info.written : 0;
    if (!changed) return;
    setVisible(forced);
    if (forced) {
        raise();
        update();
    }
}

QString TForceMark::Label(const QString &verb) const
{
    return FWhat.isEmpty() ? verb : verb + ' ' + FWhat;
}

void TForceMark::AddItems(QMenu *menu)
{
    // Read first so that the checks and the enabled Unforce item match the store at the moment the
    // menu is built.
    Refresh();
    const QPointer<TForceMark> self(this);
    auto force = [self](int32_t v) {
        if (!self) return;
        sigpost_force(self->FFamily, self->Index(), v);
        self->Refresh();
    };
    if (FFamily == SIGPOST_FAMILY_DIG) {
        // Two checkable items; the one matching the forced value is checked, so a signal forced to
        // 1 shows "Force On" checked.
        for (const auto &[text, v] : {std::pair{QStringLiteral("On"), 1}, std::pair{QStringLiteral("Off"), 0}}) {
            QAction *a = menu->addAction(Label(QStringLiteral("Force")) + ' ' + text, menu, [force, v] { force(v); });
            a->setCheckable(true);
            a->setChecked(FForced && FValue == v);
        }
    } else {
        menu->addAction(Label(QStringLiteral("Force")) + QStringLiteral("..."), menu, [self] {
            if (self) self->ForceAsked();
        });
    }
    QAction *unforce = menu->addAction(Label(QStringLiteral("Unforce")), menu, [self] {
        if (!self) return;
        sigpost_unforce(self->FFamily, self->Index());
        self->Refresh();
    });
    // Unforce is offered only while the signal is forced.
    unforce->setEnabled(FForced);
}

void TForceMark::ForceAsked()
{
    sigpost_force_info info{};
    // A negative return leaves the dialog unasked.
    if (sigpost_force_get(FFamily, Index(), &info) < 0) return;
    const bool ana = FFamily == SIGPOST_FAMILY_ANA;
    const QString title =
        QStringLiteral("Force %1 %2").arg(QString::fromLatin1(FamilyWord(FFamily))).arg(Index()) +
        (FWhat.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(FWhat));
    // Analog values are asked in -32768..32767 and every other family in 0..65535, starting from
    // the store's current value.
    const std::optional<int32_t> v = Ask(window(), title, info.value, ana ? -32768 : 0, ana ? 32767 : 65535);
    if (!v) return;
    sigpost_force(FFamily, Index(), *v);
    Refresh();
}

void TForceMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor c(ForcedMarkColor);
    p.setPen(c);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // The corner triangle is half the height kept within 4..8: height 9 gives 4, height 15 gives
    // 7, height 40 gives 8.
    const int s = std::max(4, std::min(8, height() / 2));
    const int w = width();
    const QPoint corner[] = {{w - s, 0}, {w, 0}, {w, s}};
    p.setBrush(c);
    p.drawPolygon(corner, 3);
}

bool TForceMark::eventFilter(QObject *watched, QEvent *event)
{
    // Follows the target's resizes and returns false, so the target still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
}

void FillForceMenu(QMenu *menu, QWidget *control, const QList<TForceMark *> &marks, const QList<QAction *> &extra)
{
    for (TForceMark *m : marks)
        m->AddItems(menu);
    if (!extra.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extra);
    }
    // Walks outward from the control's parent and adds the actions of the first ancestor whose
    // "ContextMenu" property holds a QMenu, then stops.
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget())
        if (auto *own = qobject_cast<QMenu *>(w->property("ContextMenu").value<QObject *>())) {
            menu->addSeparator();
            menu->addActions(own->actions());
            break;
        }
}

void OfferForceMenu(QWidget *control, std::initializer_list<TForceMark *> marks, QList<QAction *> extra)
{
    // The offer is parented to the control and installs its own filter, so nothing needs to keep
    // the pointer.
    new TForceMenuOffer(control, QList<TForceMark *>(marks), std::move(extra));
}
