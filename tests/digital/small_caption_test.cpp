// The small caption: its geometry and hit tests, and the bar at work on a
// real window (dragging, buttons, the system-menu box).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTest>

#include "devices/small_caption.h"
#include "testenv.h"

namespace
{

// Border is also set by a thick (sizing) or dialog frame, as a frame implies a border.
TSmallStyle StyleOf(bool sys, bool min, bool max, bool thick = false, bool dlg = false, bool border = false)
{
    TSmallStyle s;
    s.SysMenu = sys;
    s.MinimizeBox = min;
    s.MaximizeBox = max;
    s.ThickFrame = thick;
    s.DlgFrame = dlg;
    s.Border = border || thick || dlg;
    return s;
}

// In the cases below, dialog and sizing frames inset the bar by 4 pixels and a thin border by 1.
const TFrameMetrics Metrics{4, 1, 3};

} // namespace

// The cases fit height = system / 2 + 1 and font = height - 3, e.g. 38 gives 20 and 17. Bold holds
// at height 20 but not at 19.
TEST(SmallCaption, HeightAndFontFollowTheSystemCaption)
{
    struct Case {
        int system, height, font;
        bool bold;
    };
    const Case cases[] = {{20, 11, 8, false}, {18, 10, 7, false}, {38, 20, 17, true}, {37, 19, 16, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(SmallCaptionHeight(c.system), c.height);
        EXPECT_EQ(SmallCaptionFontHeight(c.height), c.font);
        EXPECT_EQ(SmallCaptionBold(c.height), c.bold);
    }
}

// Every button is h wide and one row shorter than the bar (11 by 10). The box sits at the left; a
// lone minimize button sits at the right edge (200 - 11 = 189) and moves left by 11 when maximize
// joins it. The text fills the rest, e.g. 200 - 11 - 22 = 167.
TEST(SmallCaption, BarBoxAndButtonsByStyle)
{
    const QRect window(0, 0, 200, 100);
    const int h = 11;
    struct Case {
        const char *name;
        TSmallStyle style;
        QRect caption, sys, min, max, text;
    };
    const Case cases[] = {
        {"borderless, no icons", StyleOf(false, false, false), {0, 0, 200, 11}, {}, {}, {}, {0, 0, 200, 10}},
        {"system menu",
         StyleOf(true, false, false),
         {0, 0, 200, 11},
         {0, 0, 11, 10},
         {},
         {},
         {11, 0, 189, 10}},
        {"minimize only",
         StyleOf(true, true, false),
         {0, 0, 200, 11},
         {0, 0, 11, 10},
         {189, 0, 11, 10},
         {},
         {11, 0, 178, 10}},
        {"both buttons",
         StyleOf(true, true, true),
         {0, 0, 200, 11},
         {0, 0, 11, 10},
         {178, 0, 11, 10},
         {189, 0, 11, 10},
         {11, 0, 167, 10}},
        {"thin border",
         StyleOf(false, false, false, false, false, true),
         {1, 1, 198, 11},
         {},
         {},
         {},
         {1, 1, 198, 10}},
        {"dialog frame",
         StyleOf(true, false, false, false, true),
         {4, 4, 192, 11},
         {4, 4, 11, 10},
         {},
         {},
         {15, 4, 181, 10}},
        {"sizing frame",
         StyleOf(true, true, true, true),
         {4, 4, 192, 11},
         {4, 4, 11, 10},
         {174, 4, 11, 10},
         {185, 4, 11, 10},
         {15, 4, 159, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Frames shift the bar and shorten it on both sides, e.g. 200 - 2 * 4 = 192 for a dialog
        // frame.
        const QRect caption = SmallCaptionRect(window, c.style, Metrics, h);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(SmallSysMenuRect(caption, c.style, h), c.sys);
        EXPECT_EQ(SmallMinimizeRect(caption, c.style, h), c.min);
        EXPECT_EQ(SmallMaximizeRect(caption, c.style, h), c.max);
        EXPECT_EQ(SmallCaptionTextRect(caption, c.style, h), c.text);
    }
    // With the small caption off there is no bar, and the client is the whole window.
    TSmallStyle none;
    none.SmallCaption = false;
    EXPECT_TRUE(SmallCaptionRect(window, none, Metrics, h).isEmpty());
    EXPECT_EQ(SmallClientRect(window, none, Metrics, h), window);
    // Without a frame the client starts under the 11-pixel bar: 100 - 11 = 89 high. With the last
    // flag set it is the whole window again.
    EXPECT_EQ(SmallClientRect(window, StyleOf(false, false, false), Metrics, h), QRect(0, 11, 200, 89));
    EXPECT_EQ(SmallClientRect(window, StyleOf(false, false, false), Metrics, h, true), window);
}

// The box is 10 rows high, so its bottom row (y 10) belongs to the bar. x 200 lies just outside a
// window 200 wide. In the sizing style, points in the outer 4 pixels hit the frame, and bar and
// box start at 4.
TEST(SmallCaption, HitTests)
{
    const QRect window(0, 0, 200, 100);
    const int h = 11;
    const TSmallStyle all = StyleOf(true, true, true);
    const TSmallStyle sizing = StyleOf(true, true, true, true);
    struct Case {
        const char *name;
        TSmallStyle style;
        QPoint p;
        bool minimized;
        TSmallHit hit;
    };
    const Case cases[] = {
        {"bar of a bare window", StyleOf(false, false, false), {5, 5}, false, TSmallHit::Caption},
        {"box corner", all, {0, 0}, false, TSmallHit::SysMenu},
        {"box bottom row belongs to the bar", all, {5, 10}, false, TSmallHit::Caption},
        {"minimize button", all, {180, 3}, false, TSmallHit::Reduce},
        {"maximize button", all, {199, 3}, false, TSmallHit::Zoom},
        {"bar text", all, {100, 5}, false, TSmallHit::Caption},
        {"client below the bar", all, {100, 11}, false, TSmallHit::Client},
        {"minimized: no bar", all, {100, 5}, true, TSmallHit::Client},
        {"outside", all, {200, 5}, false, TSmallHit::Nowhere},
        {"sizing frame edge", sizing, {2, 50}, false, TSmallHit::Frame},
        {"sizing frame top", sizing, {100, 1}, false, TSmallHit::Frame},
        {"bar inside the frame", sizing, {100, 6}, false, TSmallHit::Caption},
        {"box inside the frame", sizing, {5, 5}, false, TSmallHit::SysMenu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SmallHitTest(c.p, window, c.style, Metrics, h, c.minimized), c.hit);
    }
}

// With a sizing frame and all buttons the minimum is 2 * 11 + 3 * 11 = 55 by 2 * 4 + 10 = 18. With
// no buttons it is 22 by 18. Without a sizing frame there is no minimum.
TEST(SmallCaption, MinimumTrackSizeAndResizing)
{
    EXPECT_EQ(SmallMinTrackSize(StyleOf(true, true, true, true), Metrics, 11),
              QSize(2 * 11 + 3 * 11, 2 * 4 + 10));
    EXPECT_EQ(SmallMinTrackSize(StyleOf(false, false, false, true), Metrics, 11), QSize(22, 18));
    EXPECT_EQ(SmallMinTrackSize(StyleOf(true, true, true), Metrics, 11), QSize(0, 0));

    const QRect start(10, 10, 100, 50);
    // Dragging right and bottom by (20, 5) grows 100 by 50 to 120 by 55.
    EXPECT_EQ(SmallResizedRect(start, Qt::RightEdge | Qt::BottomEdge, {20, 5}, {30, 20}),
              QRect(10, 10, 120, 55));
    // Dragging the left edge by 90 would leave 10 pixels; the minimum 30 holds and the right edge
    // stays at 110, so x = 110 - 30 = 80.
    EXPECT_EQ(SmallResizedRect(start, Qt::LeftEdge, {90, 0}, {30, 20}), QRect(80, 10, 30, 50));
    EXPECT_EQ(SmallResizedRect(start, Qt::TopEdge, {0, -5}, {30, 20}), QRect(10, 5, 100, 55));

    // (1, 1) lies in both the left and top frame strips. (50, 48) lies only within the bottom
    // strip of a 50-high window.
    EXPECT_EQ(SmallFrameEdges({1, 1}, start.translated(-10, -10), Metrics), Qt::LeftEdge | Qt::TopEdge);
    EXPECT_EQ(SmallFrameEdges({50, 48}, start.translated(-10, -10), Metrics), Qt::BottomEdge);
}

namespace
{

// Sends a mouse event with explicit local and global positions.
void SendMouse(QWidget *w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons)
{
    // Move events carry no button of their own; the held buttons come through the buttons
    // argument.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Local and global points advance by the same amount, so tracking either one sees the same offset.
// The move is split into halves to pass through an intermediate position.
void Drag(QWidget *w, QPoint from, QPoint by)
{
    const QPoint g = w->mapToGlobal(from);
    SendMouse(w, QEvent::MouseButtonPress, from, g, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, from + by / 2, g + by / 2, Qt::LeftButton);
    SendMouse(w, QEvent::MouseMove, from + by, g + by, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, from + by, g + by, Qt::NoButton);
}

} // namespace

TEST(SmallCaptionWindow, DraggingTheBarMovesATopLevelWindow)
{
    TSmallCaptionWindow form;
    form.SetClientSize(120, 80);
    form.move(100, 100);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The bar height derives from the style's title bar height, and the client starts right below
    // it.
    EXPECT_EQ(form.CaptionHeight(), SmallCaptionHeight(form.style()->pixelMetric(QStyle::PM_TitleBarHeight)));
    EXPECT_EQ(form.ClientSize(), QSize(120, 80));
    EXPECT_EQ(form.Client()->geometry().top(), form.CaptionHeight());

    const QPoint start = form.pos();
    // A press in the middle of the bar, then a move by (37, 21), moves the window by exactly that.
    Drag(&form, QPoint(60, form.CaptionHeight() / 2), QPoint(37, 21));
    EXPECT_EQ(form.pos(), start + QPoint(37, 21));

    // A press in the client area moves nothing.
    Drag(&form, QPoint(60, form.CaptionHeight() + 20), QPoint(15, 15));
    EXPECT_EQ(form.pos(), start + QPoint(37, 21));
}

// Inside a frameless sub-window the bar moves the host sub-window, which has the form's size.
TEST(SmallCaptionWindow, DraggingTheBarMovesItsMdiSubWindow)
{
    QMdiArea area;
    area.resize(600, 400);
    auto *form = new TSmallCaptionWindow;
    QMdiSubWindow *sub = area.addSubWindow(form, Qt::FramelessWindowHint);
    form->SetClientSize(60, 100);
    area.show();
    sub->move(10, 20);
    sub->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    ASSERT_EQ(form->Host(), sub);
    EXPECT_EQ(sub->size(), form->size());

    Drag(form, QPoint(30, 3), QPoint(50, 40));
    // The sub-window starts at (10, 20); moving it by (50, 40) gives (60, 60).
    EXPECT_EQ(sub->pos(), QPoint(60, 60));
}

TEST(SmallCaptionWindow, ButtonsActOnlyWhenReleasedInside)
{
    TSmallCaptionWindow form;
    form.SetBorderIcons({true, true, true});
    form.SetClientSize(200, 80);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Button rectangles come from the same geometry functions that the tests above check.
    const QRect caption = SmallCaptionRect(form.rect(), form.Style(), form.Metrics(), form.CaptionHeight());
    const QRect minimize = SmallMinimizeRect(caption, form.Style(), form.CaptionHeight());
    const QRect maximize = SmallMaximizeRect(caption, form.Style(), form.CaptionHeight());

    // Pressed, dragged off and released outside: nothing happens.
    const QPoint g = form.mapToGlobal(minimize.center());
    // Press on minimize, move off and release elsewhere: the button must act only on a release
    // inside it.
    SendMouse(&form, QEvent::MouseButtonPress, minimize.center(), g, Qt::LeftButton);
    SendMouse(&form, QEvent::MouseMove, QPoint(60, 40), form.mapToGlobal(QPoint(60, 40)), Qt::LeftButton);
    SendMouse(&form, QEvent::MouseButtonRelease, QPoint(60, 40), form.mapToGlobal(QPoint(60, 40)),
              Qt::NoButton);
    EXPECT_FALSE(form.isMinimized());

    // Released inside the maximize button: the window is maximized, and the
    // same button then restores it.
    QTest::mouseClick(&form, Qt::LeftButton, {}, maximize.center());
    EXPECT_TRUE(testenv::pump_until([&] { return form.isMaximized(); }));
    // Maximizing changes the window size, so the maximize button's place is computed again.
    const QRect maximize2 =
        SmallMaximizeRect(SmallCaptionRect(form.rect(), form.Style(), form.Metrics(), form.CaptionHeight()),
                          form.Style(), form.CaptionHeight());
    QTest::mouseClick(&form, Qt::LeftButton, {}, maximize2.center());
    EXPECT_TRUE(testenv::pump_until([&] { return !form.isMaximized(); }));

    QTest::mouseClick(&form, Qt::LeftButton, {}, minimize.center());
    EXPECT_TRUE(testenv::pump_until([&] { return form.isMinimized(); }));
}

TEST(SmallCaptionWindow, SystemMenuBoxOpensTogglesAndClosesOnDoubleClick)
{
    // Heap-allocated with WA_DeleteOnClose; the QPointer shows when closing has deleted it.
    auto *form = new TSmallCaptionWindow;
    QPointer<TSmallCaptionWindow> guard(form);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->SetBorderIcons({true, false, false});
    form->SetClientSize(120, 60);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    const QPoint box = SmallSysMenuRect(SmallCaptionRect(form->rect(), form->Style(), form->Metrics(),
                                                         form->CaptionHeight()),
                                        form->Style(), form->CaptionHeight())
                           .center();
    const QPoint g = form->mapToGlobal(box);

    // First press opens the menu, the next press on the box only clears that state.
    SendMouse(form, QEvent::MouseButtonPress, box, g, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, box, g, Qt::NoButton);
    EXPECT_TRUE(form->MenuShown());
    EXPECT_TRUE(form->SystemMenu()->isVisible());
    // The menu as a borderless window without sizing frame offers no move or size.
    for (QAction *a : form->SystemMenu()->actions()) {
        const QString t = a->text();
        if (t == QObject::tr("&Move") || t == QObject::tr("&Size") || t == QObject::tr("Mi&nimize") ||
            t == QObject::tr("&Restore")) {
            EXPECT_FALSE(a->isEnabled()) << t.toStdString();
        }
        if (t == QObject::tr("&Close")) {
            EXPECT_TRUE(a->isEnabled());
        }
    }
    form->SystemMenu()->hide();
    // Waiting past the double-click interval keeps the next press from counting as a double-click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // With MenuShown set, a press on the box only clears the state and does not reopen the menu.
    SendMouse(form, QEvent::MouseButtonPress, box, g, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, box, g, Qt::NoButton);
    EXPECT_FALSE(form->MenuShown());
    EXPECT_FALSE(form->SystemMenu()->isVisible());

    // Leaving the box clears the state too: the next press opens again.
    SendMouse(form, QEvent::MouseButtonPress, box, g, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, box, g, Qt::NoButton);
    form->SystemMenu()->hide();
    // Moving the mouse out of the box onto the bar also clears MenuShown.
    SendMouse(form, QEvent::MouseMove, QPoint(60, 3), form->mapToGlobal(QPoint(60, 3)), Qt::NoButton);
    EXPECT_FALSE(form->MenuShown());

    // A double-click on the box closes the window.
    QTest::mouseDClick(form, Qt::LeftButton, {}, box);
    EXPECT_TRUE(testenv::pump_until([&] { return guard.isNull(); }));
}

// With a sizing border the window's minimum size is the computed minimum track size.
TEST(SmallCaptionWindow, SizingFrameKeepsTheMinimumTrackSize)
{
    TSmallCaptionWindow form;
    form.SetBorderStyle(TSmallCaptionWindow::bsSizeable);
    form.SetBorderIcons({true, true, true});
    form.SetClientSize(200, 100);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QSize min = SmallMinTrackSize(form.Style(), form.Metrics(), form.CaptionHeight());
    EXPECT_EQ(form.minimumSize(), min);
    const QSize before = form.size();
    // Drag the right edge far to the left: the window stops at the minimum width.
    Drag(&form, QPoint(form.width() - 1, form.height() / 2), QPoint(-1000, 0));
    EXPECT_EQ(form.width(), min.width());
    EXPECT_EQ(form.height(), before.height());
}
