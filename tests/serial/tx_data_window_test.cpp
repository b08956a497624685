// The Tx data window: line joining, Clear, Send and Save.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include "serial/tx_data_window.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

// Passes the string's bytes, zero bytes included, together with their length.
void Add(TTxDataWindow &form, const std::string &bytes)
{
    form.AddText(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
}

// Collects each line's stored bytes, so carriage returns show here even though they draw as
// nothing.
std::vector<std::string> Lines(const TTxDataWindow &form)
{
    std::vector<std::string> out;
    for (int i = 0; i < form.LineCount(); ++i)
        out.push_back(form.LineBytes(i).toStdString());
    return out;
}

// Takes bytes from the in-queue in order until COMMSGTESTGETINVALUE returns true.
std::string TakeInQueue()
{
    std::string out;
    while (!COMMSGTESTGETINVALUE())
        out += static_cast<char>(COMMSGGETINVALUE());
    return out;
}

} // namespace

TEST(TxDataWindow, AddTextJoinsPiecesUntilALineFeed)
{
    const struct Case {
        const char *name;
        std::vector<std::string> batches;
        std::vector<std::string> lines;
        int curLine;
    } cases[] = {
        {"carriage return before the line feed stays", {"AB\r\nCD"}, {"AB\r", "CD"}, 1},
        {"later batch joins the current line", {"AB\r\nCD", "E\n"}, {"AB\r", "CDE"}, 2},
        {"one carriage return dropped per piece after the first line feed",
         {"A\r\nB\r\nC\r\r"},
         {"A\r", "B", "C\r"},
         2},
        {"pieces without line feeds join", {"ab", "c\n", "d"}, {"abc", "d"}, 1},
        {"a zero byte ends the batch", {std::string("x\0y\n", 4)}, {"x"}, 0},
        {"empty lines", {"\n\n"}, {"", ""}, 2},
        {"a line holds 255 characters", {std::string(300, 'a'), "b\n"}, {std::string(255, 'a')}, 1},
        {"bytes above 127 pass unchanged", {"\xB0\xFF\n"}, {"\xB0\xFF"}, 1},
        {"test message", {"ab\nc\n"}, {"ab", "c"}, 2},
    };
    // A fresh window per case, so CurLine and the lines start empty each time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TTxDataWindow form;
        for (const auto &b : c.batches)
            Add(form, b);
        EXPECT_EQ(Lines(form), c.lines);
        EXPECT_EQ(form.CurLine, c.curLine);
    }
}

// Clear empties the memo and resets CurLine; text put straight into the memo counts as the current
// line that incoming bytes extend.
TEST(TxDataWindow, ClearStartsAgainAtLineZeroAndTypedTextIsJoined)
{
    TTxDataWindow form;
    Add(form, "one\ntwo\n");
    form.Clear1Click();
    EXPECT_EQ(form.LineCount(), 0);
    Add(form, "z");
    EXPECT_EQ(Lines(form), std::vector<std::string>{"z"});
    EXPECT_EQ(form.CurLine, 0);

    // Text typed by the user is a line like any other.
    form.Memo1->setPlainText("typed");
    Add(form, "+more\nnext");
    EXPECT_EQ(Lines(form), (std::vector<std::string>{"typed+more", "next"}));
}

TEST(TxDataWindow, SendFeedsEveryLineToTheInQueue)
{
    // Creates the in-queue that Send fills; Send ends every line with a line feed, so "A\r\nB"
    // goes out as "A\r\nB\n".
    COMMSGCREATE();
    TTxDataWindow form;
    form.Memo1->setPlainText("12\n\n");
    form.Send1Click();
    EXPECT_EQ(TakeInQueue(), std::string("12\n\n"));

    form.Clear1Click();
    Add(form, "A\r\nB");
    form.Send1Click();
    EXPECT_EQ(TakeInQueue(), std::string("A\r\nB\n"));
    EXPECT_TRUE(COMMSGTESTGETOUTVALUE());
}

TEST(TxDataWindow, SaveWritesOneLinePerTextLine)
{
    TTxDataWindow form;
    Add(form, "AB\r\nCD\n\xE9");
    // The save dialog is expected to start on txdata.txt.
    EXPECT_TRUE(form.SaveDialog1->selectedFiles().value(0).endsWith("txdata.txt"));

    const auto path = testenv::panelsim_home() / "saved.txt";
    // Queued on the event loop so that it runs inside the modal dialog Save1Click opens, choosing
    // the file and accepting it.
    QTimer::singleShot(0, &form, [&] {
        form.SaveDialog1->selectFile(QString::fromStdString(path.string()));
        static_cast<QDialog *>(form.SaveDialog1)->accept();
    });
    form.Save1Click();
    EXPECT_EQ(testenv::read_file(path), "AB\r\nCD\n\xE9\n");

    QString error;
    // A failed save returns false and names the path in the error text.
    EXPECT_FALSE(form.SaveLines("/no-such-dir/x.txt", &error));
    EXPECT_TRUE(error.contains("/no-such-dir/x.txt"));
}

TEST(TxDataWindow, ClosingTheMdiChildKeepsTheWindow)
{
    QMdiArea area;
    auto *form = new TTxDataWindow;
    QMdiSubWindow *sub = area.addSubWindow(form);
    area.show();
    sub->show();
    // Closing the MDI child is expected to minimize it rather than destroy the window.
    sub->close();
    EXPECT_TRUE(sub->isMinimized());
}

// A received carriage return is kept (Save and Send give it back) but draws
// as nothing: a line ending in CR LF looks like any other line.
TEST(TxDataWindow, ACarriageReturnDrawsAsNothing)
{
    TTxDataWindow form;
    Add(form, "AB\r\n");
    Add(form, "C\rD");
    EXPECT_EQ(Lines(form), (std::vector<std::string>{"AB\r", "C\rD"}));
    const QFontMetrics fm(form.Memo1->font());
    const QString shown = form.Memo1->document()->findBlockByNumber(0).text();
    // Widths are compared instead of text because the block text still holds the CR.
    EXPECT_EQ(fm.horizontalAdvance(shown), fm.horizontalAdvance("AB"));
    EXPECT_EQ(fm.horizontalAdvance(form.Memo1->document()->findBlockByNumber(1).text()),
              fm.horizontalAdvance("CD"));
}
