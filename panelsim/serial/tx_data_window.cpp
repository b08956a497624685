/*
 * Shows the bytes the controller sends while no port is open, one text block per line, and lets
 * the user save them or send them back into the in-queue. AddText turns bytes into characters,
 * with CR kept as an invisible mark, appends them to line CurLine and moves to the next line at
 * each LF. BytesOfLine reverses this mapping for Save and Send. CurLine is kept until Clear, so
 * text from separate calls joins the same line until an LF arrives.
 */
#include "tx_data_window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "sigpost.h"

namespace
{

// Lines are capped at 255 characters, and anything beyond that is cut off.
constexpr int MaxLineLength = 255;
constexpr uint8_t LF = 10;
constexpr uint8_t CR = 13;
// A carriage return inside a line would break the text block; it is kept
// as a zero-width space, which draws as nothing (as a terminal shows a line
// ending in CR LF), and turned back into the byte on the way out.
constexpr char16_t CRSymbol = u'\u200B';

QChar CharOfByte(uint8_t b)
{
    // Each byte maps one for one to the Latin-1 code point of the same value, so 0xE9 becomes
    // U+00E9.
    return b == CR ? QChar(CRSymbol) : QChar(b);
}

QByteArray BytesOfLine(const QString &line)
{
    QByteArray out;
    out.reserve(line.size());
    // Characters above U+00FF, which only the user can type, become '?', and the CR mark becomes
    // byte 13 again.
    for (const QChar c : line) {
        if (c == QChar(CRSymbol))
            out.append(char(CR));
        else
            out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    }
    return out;
}

} // namespace

TTxDataWindow::TTxDataWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tx Data"));
    setFont(QFont(QStringLiteral("Sans Serif")));
    resize(435, 300);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setUndoRedoEnabled(false);
    // Without wrapping, each text block is one screen line, matching the one-line-per-LF model.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);

    PopupMenu1 = new QMenu(this);
    Save1 = PopupMenu1->addAction(QStringLiteral("Save"));
    Clear1 = PopupMenu1->addAction(QStringLiteral("Clear"));
    Send1 = PopupMenu1->addAction(QStringLiteral("Send"));
    connect(Save1, &QAction::triggered, this, &TTxDataWindow::Save1Click);
    connect(Clear1, &QAction::triggered, this, &TTxDataWindow::Clear1Click);
    connect(Send1, &QAction::triggered, this, &TTxDataWindow::Send1Click);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(Memo1->mapToGlobal(pos)); });

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setDefaultSuffix(QStringLiteral("txt"));
    SaveDialog1->setNameFilter(QStringLiteral("*.txt (*.txt)"));
    SaveDialog1->selectFile(QStringLiteral("txdata.txt"));
}

TTxDataWindow::~TTxDataWindow()
{
}

void TTxDataWindow::closeEvent(QCloseEvent *event)
{
    // Inside an MDI area, closing only minimizes, so the window and its text survive and the
    // link's pointer to it stays set.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        event->ignore();
        sub->showMinimized();
        return;
    }
    QWidget::closeEvent(event);
}

int TTxDataWindow::LineCount() const
{
    const QTextDocument *doc = Memo1->document();
    const int blocks = doc->blockCount();
    // An empty last block (length 1, only its separator) is not counted: "ab" followed by a
    // newline gives two blocks but one line, and an empty memo gives 0.
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

QString TTxDataWindow::LineText(int index) const
{
    // An index past the end finds an invalid block, whose text is empty.
    return Memo1->document()->findBlockByNumber(index).text();
}

QByteArray TTxDataWindow::LineBytes(int index) const
{
    return BytesOfLine(LineText(index));
}

void TTxDataWindow::SetLine(int index, const QString &text)
{
    const QTextBlock block = Memo1->document()->findBlockByNumber(index);
    // The cursor spans the whole block, so insertText replaces the line's text but keeps the
    // block.
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void TTxDataWindow::AddText(const uint8_t *bytes, int length)
{
    QString text;
    text.reserve(length);
    // Stops at the first zero byte; the rest of the chunk is not shown.
    for (int i = 0; i < length && bytes[i] != 0; ++i)
        text.append(CharOfByte(bytes[i]));

    QScrollBar *bar = Memo1->verticalScrollBar();
    // New text is followed only when the view was already scrolled to the bottom.
    const bool atEnd = bar->value() == bar->maximum();
    while (!text.isEmpty()) {
        // Empty blocks are added until line CurLine exists, for instance after Clear or after an
        // LF moved CurLine past the last block.
        while (LineCount() <= CurLine) {
            QTextCursor end(Memo1->document());
            end.movePosition(QTextCursor::End);
            end.insertBlock();
        }
        const qsizetype lf = text.indexOf(QChar(LF));
        const bool lineBreak = lf >= 0;
        const QString taken = lineBreak ? text.left(lf) : text;
        // The taken text is appended to the current line and the result is cut to 255 characters:
        // a 250-character line plus 10 more keeps 255.
        SetLine(CurLine, (LineText(CurLine) + taken).left(MaxLineLength));
        if (lineBreak) ++CurLine;
        text.remove(0, taken.size() + (lineBreak ? 1 : 0));
        const qsizetype cr = text.indexOf(QChar(CRSymbol));
        if (cr >= 0) text.remove(cr, 1);
    }
    if (atEnd) bar->setValue(bar->maximum());
}

bool TTxDataWindow::SaveLines(const QString &path, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QStringLiteral("Cannot create file %1").arg(path);
        return false;
    }
    for (int i = 0, n = LineCount(); i < n; ++i)
        file.write(LineBytes(i) + '\n');
    // Flushing here reports write failures while the error can still be shown.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        if (error) *error = QStringLiteral("Cannot write file %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void TTxDataWindow::Save1Click()
{
    // A cancelled dialog or an empty selection does nothing.
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
    QString error;
    if (!SaveLines(SaveDialog1->selectedFiles().first(), &error))
        QMessageBox::critical(this, QApplication::applicationName(), error);
}

void TTxDataWindow::Clear1Click()
{
    Memo1->clear();
    // Resetting CurLine makes the next output start again at the first line.
    CurLine = 0;
}

void TTxDataWindow::Send1Click()
{
    for (int i = 0, n = LineCount(); i < n; ++i) {
        const QByteArray line = LineBytes(i) + char(LF);
        // Each line, with LF appended, goes into the in-queue as if it had been received from the
        // port.
        sigpost_queue_write(SIGPOST_QUEUE_COM_IN, line.constData(), size_t(line.size()));
    }
}
