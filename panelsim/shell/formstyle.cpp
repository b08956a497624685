/*
 * Moves a TStyledForm between a floating top-level window and a child of the main window's MDI
 * area, keeping its place on screen. FSub holds the QMdiSubWindow while the form is an MDI child
 * and is null otherwise. Frame, FrameClientSize, SetClientSize and BringToFront act on that
 * sub-window when there is one, or on the form itself. Close events are ignored, so only code
 * removes these windows.
 */
#include "formstyle.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "forms.h"
#include "mdiform1.h"

namespace
{
// A title bar with no minimise, maximise or close buttons.
constexpr Qt::WindowFlags NoBorderIcons = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
}

TStyledForm::TStyledForm(QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::Window | NoBorderIcons);
}

TStyledForm::~TStyledForm() = default;

QWidget *TStyledForm::Frame() const
{
    return FSub ? static_cast<QWidget *>(FSub) : const_cast<TStyledForm *>(this);
}

void TStyledForm::SetFormStyle(TFormStyle style)
{
    QMdiArea *area = Form1 ? Form1->MdiArea() : nullptr;
    // Visibility and screen position are taken before reparenting, because reparenting hides the
    // widget and drops its position.
    const bool visible = Frame()->isVisible();
    const QPoint global = Frame()->isVisible() ? Frame()->mapToGlobal(QPoint(0, 0)) : QPoint();
    FStyle = style;
    // Without Form1 or its area, an MDI child style falls through to the top-level path, yet
    // FormStyle still reports fsMDIChild.
    if (style == fsMDIChild && area) {
        if (!FSub) {
            setParent(nullptr);
            FSub = area->addSubWindow(this, Qt::SubWindow | NoBorderIcons);
            // Closing the sub-window does not delete it, so FSub is not left pointing at a
            // destroyed window.
            FSub->setAttribute(Qt::WA_DeleteOnClose, false);
            FSub->setOption(QMdiSubWindow::RubberBandResize, false);
            // A floating window keeps its place; a new one is left to the
            // area, which puts it where it covers the fewest windows (a stored
            // placement moves it afterwards).
            if (visible) {
                const QPoint inArea = area->viewport()->mapFromGlobal(global);
                // A position left of or above the viewport is clamped to its edge; for example,
                // (-30, 50) becomes (0, 50).
                FSub->move(QPoint(std::max(0, inArea.x()), std::max(0, inArea.y())));
                FSub->show();
            }
        }
        return;
    }
    Qt::WindowFlags flags = Qt::Window | NoBorderIcons;
    if (style == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    QMdiSubWindow *sub = FSub;
    FSub = nullptr;
    setParent(nullptr, flags); // out of the sub-window first: deleting it must not take the form along
    if (sub) {
        if (QMdiArea *own = sub->mdiArea()) own->removeSubWindow(sub);
        delete sub;
    }
    // A hidden form stays hidden after leaving the sub-window.
    if (visible) {
        move(global);
        show();
    }
}

void TStyledForm::SetClientSize(QSize size)
{
    setFixedSize(size);
    // The sub-window is refitted around the form's new fixed size.
    if (FSub) FSub->adjustSize();
}

void TStyledForm::FreeClientSize()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QSize TStyledForm::FrameClientSize() const
{
    if (!FSub) return size();
    return FSub->contentsRect().size();
}

void TStyledForm::BringToFront()
{
    if (FSub) {
        FSub->show();
        FSub->raise();
        if (QMdiArea *area = FSub->mdiArea()) area->setActiveSubWindow(FSub);
    } else {
        show();
        raise();
        activateWindow();
    }
}

void TStyledForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
