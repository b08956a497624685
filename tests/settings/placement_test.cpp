// Window placement text and its mapping to top-level windows and MDI children
// (run on Qt's offscreen platform).
#include <gtest/gtest.h>

#include "settings/placement.h"
#include "settings/bag.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>

#include <memory>

namespace
{

QString PlacementOf(QWidget *form)
{
    TBag bag;
    bag.WritePlacement("Form", form);
    return bag.GetValue("FORM");
}

void Place(QWidget *form, const QString &text)
{
    TBag bag;
    bag.WriteString("Form", text);
    bag.ReadPlacement("form", form);
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A main window with an MDI area, as the simulator has.
struct MdiFixture {
    QMainWindow main;
    QMdiArea *area = new QMdiArea;
    MdiFixture()
    {
        main.setCentralWidget(area);
        main.resize(1000, 800);
    }
};

} // namespace

TEST(PlacementText, Parse)
{
    struct Case {
        const char *text;
        std::optional<TWindowPlacement> expected;
    } cases[] = {
        {"0,1,-1,-1,-1,-1,10,20,410,320", TWindowPlacement{0, 1, -1, -1, -1, -1, 10, 20, 410, 320}},
        {"2,2,-32768,32767,5,6,-10,-20,10,20", TWindowPlacement{2, 2, -32768, 32767, 5, 6, -10, -20, 10, 20}},
        {"65535,3,0,0,0,0,0,0,1,1", TWindowPlacement{65535, 3, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"65536,1,0,0,0,0,0,0,1,1", TWindowPlacement{0, 1, 0, 0, 0, 0, 0, 0, 1, 1}},  // low 16 bits
        {"0,1,0,0,0,0,0,0,1,1,99,x", TWindowPlacement{0, 1, 0, 0, 0, 0, 0, 0, 1, 1}}, // extra fields ignored
        {"0,1,0,0,0,0,0,0,1,1,", TWindowPlacement{0, 1, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"", std::nullopt},
        {"0,1,-1,-1,-1,-1,10,20,410", std::nullopt},    // nine numbers
        {"0,1,-1,-1,,-1,10,20,410,320", std::nullopt},  // empty field
        {",1,-1,-1,-1,-1,10,20,410,320", std::nullopt}, // empty first field
        {"0,1,-1,-1,-1,-1,10,20,10,320", std::nullopt}, // right not right of left
        {"0,1,-1,-1,-1,-1,10,20,5,320", std::nullopt},
        {"0,1,-1,-1,-1,-1,10,20,40010,320", std::nullopt}, // right wraps below left
        {"0,1,-1,-1,-1,-1,1O,20,410,320", std::nullopt},   // a field that is not a number
        {"0,1,-1,-1,-1,-1,10,20,410,3000000000", std::nullopt},
        {"0;1;-1;-1;-1;-1;10;20;410;320", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParsePlacement(c.text), c.expected) << c.text;

    // The text is cut to 99 characters before it is read.
    const QString fits = "0,1,-1,-1,-1,-1,10,20,410," + QString(69, '0') + "320";
    const QString tooLong = "0,1,-1,-1,-1,-1,10,20,410," + QString(70, '0') + "320";
    EXPECT_EQ(fits.size(), 98);
    EXPECT_EQ(ParsePlacement(fits), (TWindowPlacement{0, 1, -1, -1, -1, -1, 10, 20, 410, 320}));
    EXPECT_EQ(ParsePlacement(tooLong), std::nullopt);
}

TEST(PlacementText, Format)
{
    EXPECT_EQ(FormatPlacement({65535, 3, -1, -1, -32768, 32767, -10, -20, 10, 20}),
              "65535,3,-1,-1,-32768,32767,-10,-20,10,20");
    EXPECT_EQ(FormatPlacement({}), "0,1,-1,-1,-1,-1,0,0,0,0");
}

TEST(Placement, TopLevelWindow)
{
    QWidget w;
    w.setGeometry(100, 120, 300, 200);
    w.show();
    Settle();
    EXPECT_EQ(PlacementOf(&w), "0,1,-1,-1,-1,-1,100,120,400,320");

    w.showMaximized();
    ASSERT_TRUE(testenv::pump_until([&] { return w.isMaximized(); }));
    EXPECT_EQ(PlacementOf(&w), "0,3,-1,-1,-1,-1,100,120,400,320");

    w.showMinimized();
    ASSERT_TRUE(testenv::pump_until([&] { return w.isMinimized(); }));
    EXPECT_EQ(PlacementOf(&w), "2,2,-1,-1,-1,-1,100,120,400,320");

    // Back into a window that is maximised: the rectangle is its normal one.
    QWidget other;
    other.showMaximized();
    Settle();
    Place(&other, "0,1,-1,-1,-1,-1,50,60,350,260");
    Settle();
    EXPECT_FALSE(other.isMaximized());
    EXPECT_EQ(other.geometry(), QRect(50, 60, 300, 200));

    // Into a window not shown yet: the state comes with its show.
    QWidget fresh;
    Place(&fresh, "0,3,-1,-1,-1,-1,50,60,350,260");
    fresh.show();
    ASSERT_TRUE(testenv::pump_until([&] { return fresh.isMaximized(); }));
    EXPECT_EQ(fresh.normalGeometry(), QRect(50, 60, 300, 200));
    EXPECT_EQ(PlacementOf(&fresh), "0,3,-1,-1,-1,-1,50,60,350,260");
    fresh.showNormal();
    ASSERT_TRUE(testenv::pump_until([&] { return fresh.geometry() == QRect(50, 60, 300, 200); }));

    QWidget minimised;
    Place(&minimised, "2,2,-1,-1,-1,-1,50,60,350,260");
    minimised.show();
    ASSERT_TRUE(testenv::pump_until([&] { return minimised.isMinimized(); }));
    EXPECT_EQ(minimised.windowState(), Qt::WindowMinimized | Qt::WindowMaximized);
}

TEST(Placement, MalformedValueLeavesTheWindowWhereItIs)
{
    for (const char *text : {"", "0,1,-1,-1,-1,-1,10,20,410", "0,1,-1,-1,,-1,10,20,410,320",
                             "0,1,-1,-1,-1,-1,410,20,10,320", "0,1,-1,-1,-1,-1,1x,20,410,320"}) {
        QWidget w;
        w.setGeometry(100, 120, 300, 200);
        w.show();
        Settle();
        Place(&w, text);
        Settle();
        EXPECT_EQ(w.geometry(), QRect(100, 120, 300, 200)) << text;
        EXPECT_FALSE(w.isMaximized() || w.isMinimized()) << text;
    }
}

TEST(Placement, MdiChildAlreadyInItsSubWindow)
{
    MdiFixture f;
    f.main.show();
    auto *form = new QWidget;
    QMdiSubWindow *sub = f.area->addSubWindow(form);
    sub->show();
    Settle();

    Place(form, "0,1,-1,-1,-1,-1,30,40,330,240");
    Settle();
    EXPECT_EQ(sub->geometry(), QRect(30, 40, 300, 200));
    EXPECT_EQ(PlacementOf(form), "0,1,-1,-1,-1,-1,30,40,330,240");

    // Qt gives no normal geometry for a maximised or minimised sub-window.
    sub->showMaximized();
    Settle();
    ASSERT_TRUE(sub->isMaximized());
    EXPECT_EQ(PlacementOf(form), "0,3,-1,-1,-1,-1,30,40,330,240");
    sub->showMinimized();
    Settle();
    EXPECT_EQ(PlacementOf(form), "0,2,-1,-1,-1,-1,30,40,330,240");
    sub->showNormal();
    Settle();
    EXPECT_EQ(sub->geometry(), QRect(30, 40, 300, 200));

    // The user moves it: that is the new normal rectangle.
    sub->move(70, 80);
    sub->showMaximized();
    Settle();
    EXPECT_EQ(PlacementOf(form), "0,3,-1,-1,-1,-1,70,80,370,280");

    // Placing a maximised sub-window restores it first.
    Place(form, "0,1,-1,-1,-1,-1,10,20,310,220");
    Settle();
    EXPECT_FALSE(sub->isMaximized());
    EXPECT_EQ(sub->geometry(), QRect(10, 20, 300, 200));
}

// A form reads its placement in its constructor, before its owner puts it
// into a sub-window; the sub-window takes the placement when it is shown.
TEST(Placement, MdiChildPlacedBeforeItsSubWindowExists)
{
    for (bool mainShownFirst : {true, false}) {
        for (const char *text : {"0,1,-1,-1,-1,-1,30,40,330,240", "0,3,-1,-1,-1,-1,30,40,330,240"}) {
            MdiFixture f;
            if (mainShownFirst) {
                f.main.show();
                Settle();
            }
            auto *form = new QWidget;
            Place(form, text);
            QMdiSubWindow *sub = f.area->addSubWindow(form);
            sub->show();
            f.main.show();
            Settle();
            const bool maximised = QString(text).startsWith("0,3");
            EXPECT_EQ(sub->isMaximized(), maximised) << text << mainShownFirst;
            if (!maximised) {
                EXPECT_EQ(sub->geometry(), QRect(30, 40, 300, 200)) << text << mainShownFirst;
            }
            EXPECT_FALSE(form->isWindow());
            EXPECT_EQ(PlacementOf(form), text) << mainShownFirst;
        }
    }
}

// The form stores its placement from its destructor, which runs when the
// sub-window that holds it is destroyed with the main window.
TEST(Placement, MdiChildWritesFromItsDestructor)
{
    struct Form : QWidget {
        TBag *bag;
        explicit Form(TBag *b) : bag(b) { bag->ReadPlacement("Form", this); }
        ~Form() override { bag->WritePlacement("Form", this); }
    };
    TBag bag;
    bag.WriteString("Form", "0,1,-1,-1,-1,-1,30,40,330,240");
    {
        auto f = std::make_unique<MdiFixture>();
        f->main.show();
        QMdiSubWindow *sub = f->area->addSubWindow(new Form(&bag));
        sub->show();
        Settle();
        sub->move(60, 50);
        sub->showMaximized();
        Settle();
        ASSERT_TRUE(sub->isMaximized());
    }
    EXPECT_EQ(bag.GetValue("Form"), "0,3,-1,-1,-1,-1,60,50,360,250");
}
