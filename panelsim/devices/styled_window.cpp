/*
 * Keeps a form either top-level or wrapped in a sub-window of the shared home MDI area, swapping
 * the wrapper when the style changes. Frame names whichever of the two is on screen; sizing and
 * raising act on it.
 */
#include "styled_window.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

namespace
{
// Title bar without system menu, minimize, maximize or close buttons.
constexpr Qt::WindowFlags NoBorderIcons = Qt::CustomizeWindowHint | Qt::WindowTitleHint;

QPointer<QMdiArea> &Home()
{
    // QPointer clears itself when the area is destroyed, so HomeArea then returns null.
    static QPointer<QMdiArea> area;
    return area;
}
} // namespace

void TStyledWindow::SetHomeArea(QMdiArea *area)
{
    Home() = area;
}

QMdiArea *TStyledWindow::HomeArea()
{
    return Home().data();
}

TStyledWindow::TStyledWindow(QWidget *parent) : QWidget(parent)
{
    setWindowFlags(Qt::Window | NoBorderIcons);
}

TStyledWindow::~TStyledWindow() = default;

QWidget *TStyledWindow::Frame() const
{
    return FSub ? static_cast<QWidget *>(FSub) : const_cast<TStyledWindow *>(this);
}

void TStyledWindow::SetWindowStyle(TWindowStyle style)
{
    QMdiArea *area = HomeArea();
    // Read before any reparenting, since setParent hides the widget and changes what its
    // coordinates are relative to.
    const bool visible = Frame()->isVisible();
    const QPoint global = Frame()->isVisible() ? Frame()->mapToGlobal(QPoint(0, 0)) : QPoint();
    FStyle = style;
    if (style == wsMdiChild && area) {
        if (!FSub) {
            setParent(nullptr);
            FSub = area->addSubWindow(this, Qt::SubWindow | NoBorderIcons);
            FSub->setAttribute(Qt::WA_DeleteOnClose, false);
            FSub->setOption(QMdiSubWindow::RubberBandResize, false);
            // A floating window keeps its place; a new one is left to the
            // area, which puts it where it covers the fewest windows (a stored
            // placement moves it afterwards).
            if (visible) {
                const QPoint inArea = area->viewport()->mapFromGlobal(global);
                // Clamped at zero: a window partly left of the viewport, at (-30, 40) in it, lands
                // at (0, 40).
                FSub->move(QPoint(std::max(0, inArea.x()), std::max(0, inArea.y())));
                FSub->show();
            }
        }
        // An existing sub-window is kept as it is.
        return;
    }
    Qt::WindowFlags flags = Qt::Window | NoBorderIcons;
    if (style == wsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    QMdiSubWindow *sub = FSub;
    // Cleared first so Frame returns the form itself from here on.
    FSub = nullptr;
    setParent(nullptr, flags); // out of the sub-window first: deleting it must not take the form along
    if (sub) {
        if (QMdiArea *own = sub->mdiArea()) own->removeSubWindow(sub);
        delete sub;
    }
    if (visible) {
        move(global);
        show();
    }
}

void TStyledWindow::SetClientSize(QSize size)
{
    setFixedSize(size);
    if (FSub) FSub->adjustSize();
}

void TStyledWindow::FreeClientSize()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QSize TStyledWindow::FrameClientSize() const
{
    // Without a sub-window the form is its own client.
    if (!FSub) return size();
    return FSub->contentsRect().size();
}

void TStyledWindow::BringToFront()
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

void TStyledWindow::closeEvent(QCloseEvent *event)
{
    // Every close request, from the user or close(), is refused.
    event->ignore();
}
