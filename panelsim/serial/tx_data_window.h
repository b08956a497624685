// TTxDataWindow: the Tx data window.  While the serial port is closed it shows
// the bytes that the controller program transmits, joined on the current line
// until a line feed, and its "Send" feeds the text back to the controller
// program's serial in-queue.
#pragma once

#include <QByteArray>
#include <QWidget>

class QAction;
class QFileDialog;
class QMenu;
class QPlainTextEdit;

class TTxDataWindow : public QWidget
{
    Q_OBJECT
  public:
    explicit TTxDataWindow(QWidget *parent = nullptr);
    ~TTxDataWindow() override;

    // Appends transmitted bytes (up to the first zero byte) to the text.
    void AddText(const uint8_t *bytes, int length);

    // Lines as Memo1 counts them: a last line that is empty does not count.
    int LineCount() const;
    QByteArray LineBytes(int index) const;
    // Writes the lines to a file, one per text line; false with a reason.
    bool SaveLines(const QString &path, QString *error = nullptr) const;

    void Save1Click();
    void Clear1Click();
    void Send1Click();

    QPlainTextEdit *Memo1;
    QMenu *PopupMenu1;
    QAction *Save1;
    QAction *Clear1;
    QAction *Send1;
    QFileDialog *SaveDialog1;
    // The line that received text is appended to.
    int CurLine = 0;

  protected:
    // Closing an MDI child minimises it: the window stays for the link.
    void closeEvent(QCloseEvent *event) override;

  private:
    void SetLine(int index, const QString &text);
    QString LineText(int index) const;
};
