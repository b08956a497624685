// The LCD window: the controller's backlit 8 x 20 character display as two
// yellow list boxes of four lines.  It creates the LCD and keyboard families,
// follows every line of the store, forwards PC keys like the key matrix and
// turns a click on a line into a soft-key code.
#pragma once

#include <QString>

#include <memory>

#include "devices/styled_window.h"
#include "store/store_bridge.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class TBag;

namespace lcd
{
inline constexpr int Lines = 8;
inline constexpr int Columns = 20;
// The text a list box shows for a line: its 20 display characters, exactly
// (a zero byte, which the display shows as blank, becomes a space).
QString LineText(const char *line);
// The soft-key code of a click: the low byte of list box Tag + selected
// item, or -1 when no item is selected.
int LineClickCode(int listTag, int selectedIndex);
// The pixel size of the display font for a FontHeight (the cell height;
// a negative height counts alike, 0 takes the default).
int FontPixels(int fontHeight);
} // namespace lcd

class TLcdWindow : public TStyledWindow
{
    Q_OBJECT
  public:
    explicit TLcdWindow(QWidget *parent = nullptr);
    ~TLcdWindow() override;

    void FormCreate();
    void FormDestroy();
    bool FormKeyDown(QKeyEvent *event);
    void ListBox1MouseUp(QListWidget *Sender);
    // Sender: the item chosen, this window's or the main menu's.
    void StayOnTop1Click(QAction *Sender = nullptr);
    void Float1Click(QAction *Sender = nullptr);
    void Font1Click(QAction *Sender);
    void FitToFont();
    void UMLCDSet(TMessageMessage &msg);

    int16_t FontHeight = 15;

    QFrame *Panel1 = nullptr;
    QListWidget *ListBox1 = nullptr; // lines 0..3, Tag 97
    QListWidget *ListBox2 = nullptr; // lines 4..7, Tag 101
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *StayOnTop1 = nullptr;
    QAction *Float1 = nullptr;
    QAction *Font1 = nullptr; // "Font+", Tag 1
    QAction *Font2 = nullptr; // "Font-", Tag -1
    TBag *BagLCDForm = nullptr;

  signals:
    // The "Float" and "Stay on top" marks changed (the main menu mirrors them).
    void MarksChanged(bool floating, bool onTop);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

    void showEvent(QShowEvent *event) override;

  private:
    void AnnounceMarks();
    std::unique_ptr<TStoreWindow> FStore;
};
