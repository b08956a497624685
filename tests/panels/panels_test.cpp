// The key matrix and the LCD window against the real store, offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "devices/balloon_hint.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "settings/bag.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

std::vector<int> DrainKeyboard()
{
    std::vector<int> codes;
    // Codes are read while the test call returns 0. Each one is taken as an unsigned byte, so
    // codes above 127 come out positive.
    while (KBDMSGTESTGETVALUE() == 0)
        codes.push_back(static_cast<unsigned char>(KBDMSGGETVALUE()));
    return codes;
}

QString Row(QListWidget *lb, int i)
{
    return lb->item(i) ? lb->item(i)->text() : QString("<none>");
}

} // namespace

// Every key of the keypad and every PC key of the tables: exactly one code
// each, in order.
TEST(KeyMatrix, ClicksAndPcKeysSendTheirCodes)
{
    // The keyboard queue is made before the window. Whatever the window queued at creation is
    // drained, so each click below is checked on its own.
    KBDMSGCREATE();
    TKeyMatrix keys;
    DrainKeyboard();

    struct Click {
        const char *button;
        int code;
    };
    const Click clicks[] = {
        {"Button0", '0'},     {"Button1", '1'},         {"Button2", '2'},          {"Button3", '3'},
        {"ButtonCLEAR", 'C'}, {"ButtonENTER", 'E'},     {"ButtonF1", 1},           {"ButtonF2", 2},
        {"ButtonF3", 3},      {"ButtonPlusMinus", '-'}, {"Button4", '4'},          {"Button5", '5'},
        {"Button6", '6'},     {"ButtonUPARROW", 'U'},   {"ButtonRIGHTARROW", 'R'}, {"ButtonF4", 4},
        {"ButtonF5", 5},      {"ButtonF6", 6},          {"ButtonDecimal", '.'},    {"Button7", '7'},
        {"Button8", '8'},     {"Button9", '9'},         {"ButtonDOWNARROW", 'D'},  {"ButtonLEFTARROW", 'L'},
        {"ButtonF7", 7},      {"ButtonF8", 8},          {"ButtonMenu", 9},
    };
    // Each button must yield exactly its one code and nothing else. The 27 buttons here are the 27
    // tags that have a code.
    for (const Click &c : clicks) {
        auto *b = keys.findChild<QPushButton *>(c.button);
        ASSERT_NE(b, nullptr) << c.button;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(DrainKeyboard(), std::vector<int>{c.code}) << c.button;
    }

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::vector<int> codes;
    };
    // Ctrl and Alt change nothing (Ctrl+Alt+F5 still gives 'e'); only Shift turns an F-key into a
    // number. Shift with '+' still gives '-'. An empty code list means the key must send nothing
    // at all.
    const Key pcKeys[] = {
        {Qt::Key_Left, {}, {}, {'L'}},
        {Qt::Key_Up, {}, {}, {'U'}},
        {Qt::Key_Right, {}, {}, {'R'}},
        {Qt::Key_Down, {}, {}, {'D'}},
        {Qt::Key_Delete, {}, QString(QChar(0x7f)), {'C'}},
        {Qt::Key_F1, {}, {}, {'a'}},
        {Qt::Key_F9, {}, {}, {'i'}},
        {Qt::Key_F1, Qt::ShiftModifier, {}, {1}},
        {Qt::Key_F9, Qt::ShiftModifier, {}, {9}},
        {Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier, {}, {'e'}},
        {Qt::Key_7, {}, "7", {'7'}},
        {Qt::Key_Minus, {}, "-", {'-'}},
        {Qt::Key_Plus, Qt::ShiftModifier, "+", {'-'}},
        {Qt::Key_Period, {}, ".", {'.'}},
        {Qt::Key_Question, Qt::ShiftModifier, "?", {'?'}},
        {Qt::Key_Return, {}, "\r", {'E'}},
        {Qt::Key_Backspace, {}, "\b", {}},
        {Qt::Key_A, {}, "a", {}},
        {Qt::Key_F10, {}, {}, {}},
    };
    for (const Key &k : pcKeys) {
        QTest::sendKeyEvent(QTest::KeyAction::Press, &keys, k.key, k.text, k.mods);
        EXPECT_EQ(DrainKeyboard(), k.codes) << "key " << k.key << " text " << k.text.toStdString();
    }
    // A key that reaches a child first is seen by the window too.
    QTest::sendKeyEvent(QTest::KeyAction::Press, keys.Button(5), Qt::Key_3, "3", {});
    // The key went to button 5 rather than the window, yet exactly one '3' arrives, so it is
    // neither lost nor sent twice.
    EXPECT_EQ(DrainKeyboard(), std::vector<int>{'3'});
}

// "PC F1-F8 are the keypad's F-keys": off by default, kept in panelsim.ini,
// and it holds for the LCD window's keys too.
TEST(KeyMatrix, PcFKeysCanBeTheKeypadsFKeys)
{
    KBDMSGCREATE();
    // An empty settings file makes the option start off, whatever an earlier test stored.
    testenv::write_file("panelsim.ini", "");
    {
        TKeyMatrix keys;
        TLcdWindow lcd;
        DrainKeyboard();
        EXPECT_FALSE(keys.PcFKeys1->isChecked());
        QTest::sendKeyEvent(QTest::KeyAction::Press, &keys, Qt::Key_F2, {}, {});
        EXPECT_EQ(DrainKeyboard(), std::vector<int>{'b'});
        // Turning the option on in the key matrix also changes the LCD window. F2 now gives 2, F3
        // in the LCD list box gives 3, and Shift+F3 gives 'c'.
        keys.PcFKeys1->trigger();
        QTest::sendKeyEvent(QTest::KeyAction::Press, &keys, Qt::Key_F2, {}, {});
        QTest::sendKeyEvent(QTest::KeyAction::Press, lcd.ListBox1, Qt::Key_F3, {}, {});
        QTest::sendKeyEvent(QTest::KeyAction::Press, lcd.ListBox1, Qt::Key_F3, {}, Qt::ShiftModifier);
        EXPECT_EQ(DrainKeyboard(), (std::vector<int>{2, 3, 'c'}));
    }
    // Both windows are gone once the block ends. The option was stored as "1" under the KEYForm
    // section, and a new key matrix reads it back checked.
    TBag bag(nullptr, "panelsim.ini", "KEYForm");
    bag.Load();
    EXPECT_EQ(bag.GetValue("PCFKeysToKeypad"), "1");
    TKeyMatrix keys;
    EXPECT_TRUE(keys.PcFKeys1->isChecked());
    // Turning the option off on this new window also changes what keymatrix::PcFKeysToKeypad
    // reports.
    keys.PcFKeys1->trigger();
    EXPECT_FALSE(keymatrix::PcFKeysToKeypad());
}

TEST(KeyMatrix, LargerAndSmallerScaleTheKeysInProportion)
{
    KBDMSGCREATE();
    TKeyMatrix keys;
    keys.SetClientSize(QSize(300, 99));
    // Resizing is asynchronous, so the test waits for the height to settle before scaling.
    testenv::pump_until([&] { return keys.height() == 99; });
    // One Larger step takes the width from 300 to 330, and the height follows the same proportion:
    // 99 * 330 / 300 = 108.9, shown as 108. The last button's right edge meets the new width.
    keys.Enlarge1Click();
    ASSERT_TRUE(testenv::pump_until([&] { return keys.width() == 330 && keys.height() == 108; }))
        << keys.width() << "x" << keys.height();
    const QRect last = keys.Button(28)->geometry();
    EXPECT_EQ(last.x() + last.width(), 330);
    // Smaller takes a tenth off the current width: 330 becomes 297.
    keys.Smaller1Click();
    EXPECT_TRUE(testenv::pump_until([&] { return keys.width() == 297; })) << keys.width();
}

TEST(Lcd, CreationFillsEveryCellAndMakesTheKeyboardQueue)
{
    TLcdWindow lcd;
    const QString stars(20, '*');
    // Both list boxes start with four rows of 20 asterisks each.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Row(lcd.ListBox1, i), stars);
        EXPECT_EQ(Row(lcd.ListBox2, i), stars);
    }
    // The keyboard queue exists and is empty.
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_KBD), 0);
    sigpost_family_info info{};
    ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_LCD, &info), 0);
    EXPECT_EQ(info.size, 8);
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_LCD, TObjInx(line)), 1) << line;
    EXPECT_EQ(LCDMSGGETVALUE(7, 19), '*');
}

// A line that holds asterisks before the window exists gets no message from
// the asterisks written at creation; its item shows the line all the same.
TEST(Lcd, LinesThatHeldAsterisksAlreadyShowThem)
{
    LCDMSGCREATE(8);
    LCDMSGSETSTRING(2, 0, 20, "********************");
    LCDMSGSETSTRING(6, 0, 20, "*******************Z");
    TLcdWindow lcd;
    EXPECT_EQ(Row(lcd.ListBox1, 2), QString(20, '*'));
    EXPECT_EQ(Row(lcd.ListBox2, 2), QString(20, '*'));
}

TEST(Lcd, DestroyingTheWindowWithdrawsItsSubscriptions)
{
    // Once the window is destroyed, none of the eight lines keeps a subscriber.
    auto lcd = std::make_unique<TLcdWindow>();
    lcd.reset();
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_LCD, TObjInx(line)), 0) << line;
}

// Another program writes characters and strings; the list boxes follow at
// once, whole lines of 20 characters.
TEST(Lcd, WritesFromAnotherProcessShowInTheListBoxes)
{
    TLcdWindow lcd;
    testenv::Child child([] {
        LCDMSGSETVALUE(5, 0, 'H');
        LCDMSGSETSTRING(5, 1, 4, "ELLO");
        LCDMSGSETSTRING(0, 0, 20, "0123456789ABCDEFGHIJ");
        LCDMSGSETVALUE(3, 19, '#');
        return 0;
    });
    EXPECT_TRUE(testenv::pump_until([&] { return Row(lcd.ListBox2, 1) == "HELLO***************"; }))
        << Row(lcd.ListBox2, 1).toStdString();
    EXPECT_TRUE(testenv::pump_until([&] { return Row(lcd.ListBox1, 0) == "0123456789ABCDEFGHIJ"; }))
        << Row(lcd.ListBox1, 0).toStdString();
    EXPECT_TRUE(testenv::pump_until([&] { return Row(lcd.ListBox1, 3) == "*******************#"; }));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(Row(lcd.ListBox2, 0), QString(20, '*'));
}

TEST(Lcd, LineClicksAreSoftKeys)
{
    TLcdWindow lcd;
    // The window is shown so that the items have rectangles to click.
    lcd.Frame()->show();
    DrainKeyboard();
    auto click = [&](QListWidget *lb, int row, Qt::MouseButton button) {
        const QPoint at = lb->visualItemRect(lb->item(row)).center();
        QTest::mouseClick(lb->viewport(), button, {}, at);
    };
    // Left-clicking a row sends the list box's base letter plus the row: ListBox1 counts from 'a'
    // and ListBox2 from 'e'. No selection is left behind.
    click(lcd.ListBox1, 2, Qt::LeftButton);
    EXPECT_EQ(DrainKeyboard(), std::vector<int>{'c'});
    EXPECT_TRUE(lcd.ListBox1->selectedItems().isEmpty());
    click(lcd.ListBox2, 2, Qt::LeftButton);
    EXPECT_EQ(DrainKeyboard(), std::vector<int>{'g'});
    click(lcd.ListBox2, 3, Qt::LeftButton);
    click(lcd.ListBox1, 0, Qt::LeftButton);
    EXPECT_EQ(DrainKeyboard(), (std::vector<int>{'h', 'a'}));
    // A release with no line selected sends nothing.
    click(lcd.ListBox1, 1, Qt::RightButton);
    // Right and middle clicks send nothing.
    click(lcd.ListBox2, 1, Qt::MiddleButton);
    EXPECT_EQ(DrainKeyboard(), std::vector<int>{});
    // PC keys go the key matrix's way.
    QTest::sendKeyEvent(QTest::KeyAction::Press, lcd.ListBox1, Qt::Key_Return, "\r", {});
    // Return in a list box gives 'E', and Shift+F2 sent to the window gives 2, exactly as in the
    // key matrix.
    QTest::sendKeyEvent(QTest::KeyAction::Press, &lcd, Qt::Key_F2, {}, Qt::ShiftModifier);
    EXPECT_EQ(DrainKeyboard(), (std::vector<int>{'E', 2}));
}

// Wherever a key press lands in the LCD window (the hidden edit field that
// has the focus after a line click, a list box, the panel, the window), it
// sends one code, as in the key matrix: the key goes no further.
TEST(Lcd, EachKeyPressSendsOneCodeWhereverItLands)
{
    TLcdWindow lcd;
    lcd.Frame()->show();
    DrainKeyboard();
    // A line click sends its code and also moves the focus to the edit field Edit1.
    const QPoint line = lcd.ListBox1->visualItemRect(lcd.ListBox1->item(1)).center();
    QTest::mouseClick(lcd.ListBox1->viewport(), Qt::LeftButton, {}, line);
    ASSERT_EQ(DrainKeyboard(), std::vector<int>{'b'});
    ASSERT_EQ(lcd.focusWidget(), static_cast<QWidget *>(lcd.Edit1));

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString text;
        int code;
    } keys[] = {
        {Qt::Key_F1, {}, {}, 'a'},  {Qt::Key_F9, {}, {}, 'i'}, {Qt::Key_F1, Qt::ShiftModifier, {}, 1},
        {Qt::Key_F8, Qt::ShiftModifier, {}, 8}, {Qt::Key_Up, {}, {}, 'U'}, {Qt::Key_Down, {}, {}, 'D'},
        {Qt::Key_Left, {}, {}, 'L'}, {Qt::Key_Right, {}, {}, 'R'}, {Qt::Key_5, {}, "5", '5'},
        {Qt::Key_Return, {}, "\r", 'E'},
    };
    // The targets are the focused edit field, both list boxes, the panel and the window, with ten
    // keys on each. Every press must give exactly one code, so a key handled below must not reach
    // a parent as well.
    for (QWidget *target : std::initializer_list<QWidget *>{lcd.focusWidget(), lcd.ListBox1, lcd.ListBox2,
                                                            lcd.Panel1, &lcd}) {
        for (const auto &k : keys) {
            QTest::sendKeyEvent(QTest::KeyAction::Press, target, k.key, k.text, k.mods);
            EXPECT_EQ(DrainKeyboard(), std::vector<int>{k.code})
                << target->objectName().toStdString() << " key " << k.key;
        }
    }
}

TEST(Lcd, FontPlusWidensTheListBoxesToTwentyCharactersOfTheLargerFont)
{
    TLcdWindow lcd;
    // The font starts at 15 pixels. Each Font1 click adds one pixel (three clicks give 18), and
    // Font2 takes one away.
    ASSERT_EQ(lcd.FontHeight, 15);
    for (int i = 0; i < 3; ++i)
        lcd.Font1Click(lcd.Font1);
    EXPECT_EQ(lcd.FontHeight, 18);
    const QFontMetrics fm(lcd.ListBox1->font());
    EXPECT_EQ(lcd.ListBox1->font().pixelSize(), 18);
    // The width is 20 asterisks in the new font plus 4 pixels.
    EXPECT_EQ(lcd.ListBox1->width(), fm.horizontalAdvance(QString(20, '*')) + 4);
    EXPECT_EQ(lcd.ListBox2->width(), lcd.ListBox1->width());
    // The gap between the two list boxes equals ListBox1's top margin, and the window adds that
    // same margin below ListBox2.
    EXPECT_EQ(lcd.ListBox2->y(), 2 * lcd.ListBox1->y() + lcd.ListBox1->height());
    EXPECT_EQ(lcd.height(), lcd.ListBox2->y() + lcd.ListBox2->height() + lcd.ListBox1->y());
    lcd.Font1Click(lcd.Font2);
    EXPECT_EQ(lcd.FontHeight, 17);
}

TEST(Lcd, StayOnTopTwiceLeavesTheWindowFloating)
{
    TLcdWindow lcd;
    // The first click makes the window stay on top. The second click returns it to floating rather
    // than to any earlier style, and the menu checks follow the style.
    lcd.StayOnTop1Click();
    EXPECT_EQ(lcd.WindowStyle(), wsStayOnTop);
    EXPECT_TRUE(lcd.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    lcd.StayOnTop1Click();
    EXPECT_EQ(lcd.WindowStyle(), wsFloating);
    EXPECT_FALSE(lcd.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(lcd.Float1->isChecked());
    EXPECT_FALSE(lcd.StayOnTop1->isChecked());
}

// A widget's hint shows as a balloon no wider than a quarter of the screen,
// above the mouse, and goes away on a click.
TEST(BalloonHint, ShowsToolTipsAsBalloonsAtMostAQuarterOfTheScreenWide)
{
    TBalloonHint hint;
    QWidget w;
    // The hint is repeated 12 times, far wider than a quarter of the screen, so the balloon has to
    // wrap it.
    w.setToolTip(QString("A long hint that has to wrap over several lines ").repeated(12));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The widget is placed at the bottom left of the screen's available area.
    w.setGeometry(screen.left() + 10, screen.bottom() - 110, 100, 100);
    w.show();
    const QPoint global = w.mapToGlobal(QPoint(50, 50));
    // A ToolTip help event with these positions is enough to make TBalloonHint open a balloon; no
    // real mouse hover is needed.
    QHelpEvent help(QEvent::ToolTip, QPoint(50, 50), global);
    QApplication::sendEvent(&w, &help);
    ASSERT_NE(hint.Balloon(), nullptr);
    EXPECT_TRUE(hint.Balloon()->isVisible());
    EXPECT_LE(hint.Balloon()->width(), screen.width() / 4);
    // A height over three font lines shows the text wrapped. The balloon's bottom must not go
    // below the mouse's y.
    EXPECT_GT(hint.Balloon()->height(), 3 * hint.Balloon()->fontMetrics().height());
    EXPECT_LE(hint.Balloon()->geometry().bottom(), global.y());
    // A click on the widget closes the balloon, and Balloon() then returns null.
    QTest::mouseClick(&w, Qt::LeftButton);
    EXPECT_EQ(hint.Balloon(), nullptr);
}

// The balloon is whole: its text and the whole body lie inside its shape,
// with the shadow beside it (the overlap of the two is not cut out).
TEST(BalloonHint, TheBalloonIsWhole)
{
    TBalloonHint hint;
    QWidget w;
    w.setToolTip("I51 E-stop contact");
    w.setGeometry(200, 200, 100, 100);
    w.show();
    // ShowHint opens the balloon directly, without a help event.
    hint.ShowHint(w.toolTip(), w.mapToGlobal(QPoint(50, 50)), &w);
    QWidget *balloon = hint.Balloon();
    ASSERT_NE(balloon, nullptr);
    auto *label = balloon->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    const QRegion shape = balloon->mask();
    EXPECT_TRUE((QRegion(label->geometry()) - shape).isEmpty());
    // The body is the balloon minus a ShadowDepth strip on its right and bottom. Insetting it by 8
    // keeps clear of the rounded corners.
    const QRect body(0, 0, balloon->width() - hint.ShadowDepth, balloon->height() - hint.ShadowDepth);
    const QRect inner = body.adjusted(8, 8, -8, -8); // inside the rounded corners
    EXPECT_TRUE((QRegion(inner) - shape).isEmpty());
    // A point near the bottom-right lies in the shadow. The top-right pixel lies right of the body
    // and above the shadow, so it is outside the shape.
    EXPECT_TRUE(shape.contains(QPoint(balloon->width() - 9, balloon->height() - 9))); // the shadow
    EXPECT_FALSE(shape.contains(QPoint(balloon->width() - 1, 0)));                    // beside both
}
