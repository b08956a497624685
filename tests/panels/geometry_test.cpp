// Pure geometry and mapping functions of the key matrix, the LCD, the form
// scaler and the balloon hints, tested without a window.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "devices/balloon_hint.h"
#include "devices/scaler.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"

TEST(KeyMatrixLayout, ButtonsOverlapByOnePixelAndFillTheClientArea)
{
    // Each button is 33 pixels square but the next one starts 32 pixels on. QRect's right() is
    // left + width - 1, so the two equalities below mean a button's last column or row is also its
    // neighbour's first.
    EXPECT_EQ(keymatrix::ButtonRect(0, 0), QRect(0, -1, 33, 33));
    EXPECT_EQ(keymatrix::ButtonRect(1, 0).left(), keymatrix::ButtonRect(0, 0).right());
    EXPECT_EQ(keymatrix::ButtonRect(0, 1).top(), keymatrix::ButtonRect(0, 0).bottom());
    // Ninth column, third row: x = 8 * 32 = 256 and 256 + 33 = 289, the client width; y = -1 + 2 *
    // 32 = 63 and 63 + 33 = 96, one more than the client height of 95.
    const QRect last = keymatrix::ButtonRect(8, 2);
    EXPECT_EQ(last.x() + last.width(), keymatrix::DesignClient.width());
    EXPECT_EQ(last.y() + last.height(), keymatrix::DesignClient.height() + 1); // the top row starts at -1
}

TEST(KeyMatrixLayout, TagsWithoutAButtonSendNothing)
{
    // Tags 9, 19 and 29 have no button, and neither do negative tags or tags from 30 up; of the
    // tags 0..29, exactly 27 give a code.
    for (int tag : {-1, 9, 19, 29, 30, 100})
        EXPECT_EQ(keymatrix::ButtonCode(tag), -1) << tag;
    int buttons = 0;
    for (int tag = 0; tag < 30; ++tag)
        buttons += keymatrix::ButtonCode(tag) >= 0;
    EXPECT_EQ(buttons, 27);
}

TEST(KeyMatrixLayout, CaptionsAndGlyphs)
{
    // Captions come from the tag: 5 is ENTER, 6 to 27 cover F1 to F8, and the arrows and the
    // decimal point are single Unicode glyphs rather than text.
    EXPECT_EQ(keymatrix::ButtonCaption(5), "ENTER");
    EXPECT_EQ(keymatrix::ButtonCaption(6), "F1");
    EXPECT_EQ(keymatrix::ButtonCaption(27), "F8");
    EXPECT_EQ(keymatrix::ButtonCaption(10), "+/-");
    EXPECT_EQ(keymatrix::ButtonCaption(14), QString(QChar(0x2191)));
    EXPECT_EQ(keymatrix::ButtonCaption(25), QString(QChar(0x2190)));
    EXPECT_EQ(keymatrix::ButtonCaption(20), QString(QChar(0x00B7)));
    EXPECT_STREQ(keymatrix::ButtonName(28), "ButtonMenu");
}

TEST(KeyMatrixSize, LargerAndSmallerTakeTheHeightStepFromTheNewWidth)
{
    // The width changes by a tenth and the height by a tenth of the new width: 300 becomes 330 and
    // 100 + 33 = 133; 300 becomes 270 and 100 - 27 = 73. A 9x9 size comes back unchanged.
    EXPECT_EQ(keymatrix::LargerSize(QSize(300, 100)), QSize(330, 133));
    EXPECT_EQ(keymatrix::SmallerSize(QSize(300, 100)), QSize(270, 73));
    EXPECT_EQ(keymatrix::LargerSize(QSize(9, 9)), QSize(9, 9));
}

TEST(KeyMapping, KeyDownTable)
{
    struct Case {
        int key;
        bool shift;
        int code;
    };
    // Without the option, unshifted F1..F9 give 'a'..'i' and shifted ones give 1..9. The arrows
    // and Delete give their letter with or without Shift, and F10, Backspace and letters give -1.
    const Case cases[] = {
        {Qt::Key_Left, false, 'L'}, {Qt::Key_Up, false, 'U'},       {Qt::Key_Right, false, 'R'},
        {Qt::Key_Down, true, 'D'},  {Qt::Key_Delete, false, 'C'},   {Qt::Key_F1, true, 1},
        {Qt::Key_F9, true, 9},      {Qt::Key_F1, false, 'a'},       {Qt::Key_F9, false, 'i'},
        {Qt::Key_F10, false, -1},   {Qt::Key_Backspace, false, -1}, {Qt::Key_A, false, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keymatrix::KeyDownCode(c.key, c.shift), c.code) << c.key << " shift " << c.shift;

    // The user's option: F1..F8 are the keypad's F-keys, Shift gives the
    // soft keys; F9 and the other keys stay.
    const Case keypad[] = {
        {Qt::Key_F1, false, 1},   {Qt::Key_F8, false, 8},      {Qt::Key_F1, true, 'a'}, {Qt::Key_F8, true, 'h'},
        {Qt::Key_F9, false, 'i'}, {Qt::Key_F9, true, 9},       {Qt::Key_Up, false, 'U'}, {Qt::Key_F10, false, -1},
    };
    // The third argument swaps the meaning of Shift for F1..F8 only: F9 keeps 'i' unshifted and 9
    // shifted, and the other keys are unchanged.
    for (const Case &c : keypad)
        EXPECT_EQ(keymatrix::KeyDownCode(c.key, c.shift, true), c.code) << c.key << " shift " << c.shift;
}

TEST(KeyMapping, KeyPressTable)
{
    for (char c = '0'; c <= '9'; ++c)
        EXPECT_EQ(keymatrix::KeyPressCode(QChar(c)), c);
    EXPECT_EQ(keymatrix::KeyPressCode('-'), '-');
    // '+' sends the same '-' as the +/- key, and carriage return (13) sends 'E'. Letters, space,
    // backspace, DEL and line feed send nothing (-1).
    EXPECT_EQ(keymatrix::KeyPressCode('+'), '-');
    EXPECT_EQ(keymatrix::KeyPressCode('.'), '.');
    EXPECT_EQ(keymatrix::KeyPressCode('?'), '?');
    EXPECT_EQ(keymatrix::KeyPressCode(QChar(13)), 'E');
    for (QChar c : {QChar('a'), QChar(' '), QChar(8), QChar(0x7f), QChar(10)})
        EXPECT_EQ(keymatrix::KeyPressCode(c), -1) << int(c.unicode());
}

TEST(Scaler, EdgesScaleSoTouchingControlsStayTouching)
{
    const QRect a = keymatrix::ButtonRect(0, 0), b = keymatrix::ButtonRect(1, 0);
    // The rounding is by edge position rather than by width, so a shared column survives scaling.
    // The overlap becomes round(33f) - round(32f): at 1.21 that is 40 - 39 = 1, and at 2.0 it is
    // 66 - 64 = 2.
    for (double f : {0.9, 1.1, 1.21, 2.0}) {
        const QRect sa = scaler::ScaleRect(a, f), sb = scaler::ScaleRect(b, f);
        EXPECT_EQ(sa.x() + sa.width() - sb.x(), int(std::lround(33 * f)) - int(std::lround(32 * f))) << f;
    }
    EXPECT_EQ(scaler::ScaleRect(QRect(10, 20, 30, 40), 2.0), QRect(20, 40, 60, 80));
    // 95 * 578 / 289 is exactly 190, and 95 * 318 / 289 = 104.5… rounds to 105. A 9-pixel font at
    // 0.01 would be 0.09 pixels, but it is kept at 1.
    EXPECT_EQ(scaler::ProportionalHeight(QSize(289, 95), 578), 190);
    EXPECT_EQ(scaler::ProportionalHeight(QSize(289, 95), 318), 105);
    EXPECT_EQ(scaler::ScaleFontPixels(9, 0.01), 1);
}

TEST(LcdMapping, LineClicksAndText)
{
    // The code is a base plus the line: 97 + 2 = 99 'c', 101 + 2 = 103 'g', 101 + 3 = 'h'. 250 +
    // 10 = 260 keeps only its low byte, 4. Line -1 (no line) gives -1.
    EXPECT_EQ(lcd::LineClickCode(97, 2), 'c');
    EXPECT_EQ(lcd::LineClickCode(101, 2), 'g');
    EXPECT_EQ(lcd::LineClickCode(101, 3), 'h');
    EXPECT_EQ(lcd::LineClickCode(97, -1), -1);
    EXPECT_EQ(lcd::LineClickCode(250, 10), 4); // low byte

    const char line[21] = {'H', 'I', 0,   ' ', '*', 'x', 'x', 'x', 'x', 'x', 'x',
                           'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'Z', 'Q'};
    // Only the first 20 bytes count: the NUL at index 2 shows as a space, and the 21st byte 'Q' is
    // dropped.
    const QString text = lcd::LineText(line);
    EXPECT_EQ(text.size(), 20);
    EXPECT_EQ(text, "HI  *xxxxxxxxxxxxxxZ");

    // A negative height counts by its size, and 0 falls back to 15.
    EXPECT_EQ(lcd::FontPixels(15), 15);
    EXPECT_EQ(lcd::FontPixels(-12), 12);
    EXPECT_EQ(lcd::FontPixels(0), 15);
}

TEST(BalloonHint, ColoursAndWidthRule)
{
    // The low byte is red: 8454143 (0x80FFFF) gives red FF, green FF, blue 80. A negative hint
    // width means a quarter of the screen (1280 / 4 = 320), a positive one is used as given, and 0
    // allows the whole screen.
    EXPECT_EQ(balloon::WinColor(8454143), QColor(0xFF, 0xFF, 0x80));
    EXPECT_EQ(balloon::WinColor(0), QColor(Qt::black));
    EXPECT_EQ(balloon::MaxHintWidth(-4, 1280), 320);
    EXPECT_EQ(balloon::MaxHintWidth(200, 1280), 200);
    EXPECT_EQ(balloon::MaxHintWidth(0, 1280), 1280);
}
