/*
 * Shows the controller's eight display lines in two list boxes of four and keeps them in step with
 * the store. The constructor builds the widgets, menu and settings bag, then calls FormCreate,
 * which creates the message families, registers every line with the store window, fills the items
 * and writes asterisks to the display, then restores window style, placement and font size.
 * UMLCDSet later rewrites one item per line update, a left-button release on an item puts a
 * soft-key code into the keyboard queue, and PC keys from any watched widget are forwarded the
 * same way. FitToFont sizes lists, panel and client area from the font and runs again after every
 * font or style change.
 */
#include "lcd_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

#include <cstdlib>

#include "panels/key_matrix.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "devices/menu_marks.h"
#include "sigpost.h"

#include <sigpost/keys.h>

namespace lcd
{

// Reads exactly Columns bytes, so line must point to at least 20 readable bytes and needs no
// terminating zero; a zero byte leaves the space the string was filled with.
QString LineText(const char *line)
{
    QString text(Columns, ' ');
    for (int i = 0; i < Columns; ++i) {
        if (line[i] != 0) text[i] = QChar::fromLatin1(line[i]);
    }
    return text;
}

// For example ListBox2 has Tag 101 (SOFT5); a click on its third item, index 2, gives 103. The
// mask keeps the result in one byte.
int LineClickCode(int listTag, int selectedIndex)
{
    if (selectedIndex < 0) return -1;
    return (listTag + selectedIndex) & 0xFF;
}

// For example -15 and 15 both give 15 pixels, while 0 gives the default height from the settings
// keys.
int FontPixels(int fontHeight)
{
    if (fontHeight == 0) return ini_keys::LCDForm::DefaultFontHeight;
    return std::abs(fontHeight);
}

} // namespace lcd

namespace
{

// One display line per item, as tall as the font and with no padding, so
// that four items fill a list box of four item heights.
class TLineDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The width is that of 20 asterisks, which in the fixed-pitch display font is the width of any
    // full line; the height is the bare font height, so four items fill the height FitToFont sets.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.fontMetrics.horizontalAdvance(QString(lcd::Columns, '*')),
                     option.fontMetrics.height());
    }
    // Draws only the highlight and the text, with no focus frame or margin, so characters start at
    // the item's left edge; TextDontClip keeps glyphs that overrun the rect visible.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) painter->fillRect(option.rect, option.palette.highlight());
        painter->setFont(option.font);
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                          index.data(Qt::DisplayRole).toString());
    }
};

// A list box that reports the release of any mouse button and selects only
// with the left one, as the display's soft keys need.
class TLcdListBox : public QListWidget
{
  public:
    TLcdListBox(TLcdWindow *form, QWidget *parent) : QListWidget(parent), FForm(form) {}

  protected:
    // Right and middle presses are accepted without reaching the list, so they neither select nor
    // move the current row; their release still reaches ListBox1MouseUp, which does nothing when
    // no item is selected.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            QListWidget::mousePressEvent(event);
        else
            event->accept();
    }
    // The base handler runs first so that the selection made by a left click is in place when
    // ListBox1MouseUp reads it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QListWidget::mouseReleaseEvent(event);
        FForm->ListBox1MouseUp(this);
    }

  private:
    TLcdWindow *FForm;
};

// On each trigger the item's check state is first set to what Checked reports, then the handler
// runs, and the handler's own SetChecked calls decide the final marks.
void ConnectMarkedItem(QAction *item, QObject *context, std::function<void()> handler)
{
    QObject::connect(item, &QAction::triggered, context, [item, handler = std::move(handler)] {
        item->setChecked(Checked(item));
        handler();
    });
}

} // namespace

// The font gets the default FontHeight here; FormCreate reads the saved height and FitToFont
// applies it.
TLcdWindow::TLcdWindow(QWidget *parent) : TStyledWindow(parent)
{
    setObjectName("LcdWindow");
    setWindowTitle("Backlight LCD ");
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(lcd::FontPixels(FontHeight));
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    // Each list box keeps the soft-key code of its first line in its "Tag" property, which
    // LineClickCode adds to the clicked row; the event filter sends its key presses and context
    // menu through this window.
    auto makeList = [this](const char *name, int tag, int top) {
        auto *lb = new TLcdListBox(this, Panel1);
        lb->setObjectName(name);
        lb->setProperty("Tag", tag);
        lb->setItemDelegate(new TLineDelegate(lb));
        lb->setUniformItemSizes(true);
        lb->setFocusPolicy(Qt::ClickFocus);
        lb->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        lb->setLineWidth(2);
        lb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lb->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lb->setSelectionMode(QAbstractItemView::SingleSelection);
        QPalette p = lb->palette();
        p.setColor(QPalette::Base, Qt::yellow);
        p.setColor(QPalette::Text, Qt::black);
        lb->setPalette(p);
        lb->move(8, top);
        lb->installEventFilter(this);
        return lb;
    };
    ListBox1 = makeList("ListBox1", SIGPOST_KEY_SOFT1, 8); // lines 0..3 send SOFT1..SOFT4
    ListBox2 = makeList("ListBox2", SIGPOST_KEY_SOFT5, 80); // lines 4..7 send SOFT5..SOFT8

    Label1 = new QLabel(Panel1);
    Label1->setObjectName("Label1");
    Label1->hide();

    // A tiny frameless edit that takes focus after a line click; ForwardPanelKey clears its text
    // whenever a key carries a character.
    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName("Edit1");
    Edit1->setFrame(false);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    Edit1->setGeometry(0, 0, 7, 7);
    QPalette ep = Edit1->palette();
    ep.setColor(QPalette::Base, ep.color(QPalette::Button));
    Edit1->setPalette(ep);
    Edit1->installEventFilter(this);
    // With the lists, the edit, the panel and the window itself filtered, every key press reaches
    // FormKeyDown whichever of them has focus.
    Panel1->installEventFilter(this);
    installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    StayOnTop1 = PopupMenu1->addAction("Stay On Top");
    Float1 = PopupMenu1->addAction("Float");
    Font1 = PopupMenu1->addAction("Font+");
    Font2 = PopupMenu1->addAction("Font-");
    StayOnTop1->setProperty("Tag", 0);
    Float1->setProperty("Tag", 0);
    Font1->setProperty("Tag", 1);
    Font2->setProperty("Tag", -1);
    Font1->setShortcut(QKeySequence("Ctrl+P"));
    Font2->setShortcut(QKeySequence("Ctrl+M"));
    // Adding each action to the window with WidgetWithChildrenShortcut makes Ctrl+P and Ctrl+M
    // work while this window or any child has focus, not only while the menu is open.
    for (QAction *a : PopupMenu1->actions()) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    setContextMenuPolicy(Qt::DefaultContextMenu);
    ConnectMarkedItem(StayOnTop1, this, [this] { StayOnTop1Click(StayOnTop1); });
    ConnectMarkedItem(Float1, this, [this] { Float1Click(Float1); });
    ConnectMarkedItem(Font1, this, [this] { Font1Click(Font1); });
    ConnectMarkedItem(Font2, this, [this] { Font1Click(Font2); });

    BagLCDForm = new TBag(this, ini_keys::SettingsFile, ini_keys::LCDForm::Section);
    // The store window must exist before FormCreate, which registers each line with its handle.
    FStore = std::make_unique<TStoreWindow>(this);

    FormCreate();
}

TLcdWindow::~TLcdWindow()
{
    // FormDestroy writes the settings file; a failure is only logged so that no exception leaves
    // the destructor.
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        qWarning("panelsim: storing the LCD settings failed: %s", e.what());
    }
    FStore.reset(); // ends the window: its line subscriptions go with it
}

void TLcdWindow::FormCreate()
{
    // The three message families are created before any line is registered, read or written below.
    LCDMSGCREATE(lcd::Lines);
    KBDMSGCREATE();
    DIGMSGCREATE(120);
    for (int line = 0; line < lcd::Lines; ++line)
        LCDMSGADDITEM(TObjInx(line), FStore->Handle());

    // Each item starts as its line holds now: the asterisks below change
    // nothing, and so send nothing, on lines that hold them already.
    for (QListWidget *lb : {ListBox1, ListBox2}) {
        // Updates stay off while the four items are rebuilt, and clear() drops items left from an
        // earlier call.
        lb->setUpdatesEnabled(false);
        lb->clear();
        for (int i = 0; i < 4; ++i) {
            const int line = (lb == ListBox1 ? 0 : 4) + i;
            // Holds exactly Columns characters with no terminator, which is what LineText reads.
            char text[lcd::Columns];
            for (int col = 0; col < lcd::Columns; ++col)
                text[col] = LCDMSGGETVALUE(TObjInx(line), TLCDCol(col));
            lb->addItem(lcd::LineText(text));
        }
        lb->setUpdatesEnabled(true);
    }

    for (int col = 0; col < lcd::Columns; ++col)
        for (int line = 0; line < lcd::Lines; ++line)
            LCDMSGSETVALUE(TObjInx(line), TLCDCol(col), '*');

    BagLCDForm->Load();
    // A missing key means MDI child. Float always starts unmarked, so a window saved while
    // floating comes back on top, because FormDestroy stores only whether it was an MDI child.
    if (BagLCDForm->ReadBool(ini_keys::LCDForm::MDIChild, true)) {
        SetWindowStyle(wsMdiChild);
        SetChecked(Float1, false);
        SetChecked(StayOnTop1, false);
    } else {
        SetWindowStyle(wsStayOnTop);
        SetChecked(Float1, false);
        SetChecked(StayOnTop1, true);
    }
    // The saved placement is applied between FreeClientSize and FitToFont, so the client size that
    // FitToFont derives from the saved font height is the one that holds.
    FreeClientSize();
    BagLCDForm->ReadPlacement(ini_keys::Form, this);
    FontHeight = BagLCDForm->ReadInteger(ini_keys::LCDForm::FontHeight, ini_keys::LCDForm::DefaultFontHeight);
    FitToFont();
    AnnounceMarks();
}

// Reloads the file, then writes placement, whether the window is an MDI child and the font height,
// and stores them.
void TLcdWindow::FormDestroy()
{
    BagLCDForm->Load();
    BagLCDForm->WritePlacement(ini_keys::Form, this);
    BagLCDForm->WriteBool(ini_keys::LCDForm::MDIChild, WindowStyle() == wsMdiChild);
    BagLCDForm->WriteInteger(ini_keys::LCDForm::FontHeight, FontHeight);
    BagLCDForm->Store();
}

// Label1 stays hidden and serves only to measure a full line. With the lists at x = 8 and ListBox1
// at y = 8, ListBox2's top is 16 plus ListBox1's height, leaving an 8-pixel gap; the client is 16
// wider than a list and ends 8 below ListBox2.
void TLcdWindow::FitToFont()
{
    Label1->setText(QString(lcd::Columns, '*'));
    QFont f = font();
    f.setPixelSize(lcd::FontPixels(FontHeight));
    setFont(f);
    const QFontMetrics fm(f);
    const int labelWidth = fm.horizontalAdvance(Label1->text());
    for (QListWidget *lb : {ListBox1, ListBox2})
        lb->resize(labelWidth + 4, 4 * fm.height() + 2 * lb->frameWidth());
    ListBox2->move(ListBox1->x(), 2 * ListBox1->y() + ListBox1->height());
    const QSize client(2 * ListBox1->x() + ListBox1->width(),
                       ListBox2->y() + ListBox2->height() + ListBox1->y());
    Panel1->setGeometry(QRect(QPoint(0, 0), client));
    SetClientSize(client);
}

void TLcdWindow::UMLCDSet(TMessageMessage &msg)
{
    const int line = msg.WParam;
    const TLCDData *text = mes_lcd_line(&msg);
    if (!text || line < 0 || line >= lcd::Lines) return;
    QListWidget *lb = line < 4 ? ListBox1 : ListBox2;
    if (QListWidgetItem *item = lb->item(line % 4)) item->setText(lcd::LineText(text));
}

// Returns ForwardPanelKey's result, so the event filter consumes only keys that sent a code and
// lets the rest go on.
bool TLcdWindow::FormKeyDown(QKeyEvent *event)
{
    return keymatrix::ForwardPanelKey(event, Edit1);
}

// Serves both lists. A release with no current row or no selection, such as after a right-button
// press, sends nothing; after sending, the line is unselected and focus goes to Edit1 so that PC
// keys are forwarded again.
void TLcdWindow::ListBox1MouseUp(QListWidget *Sender)
{
    const int code = lcd::LineClickCode(Sender->property("Tag").toInt(), Sender->currentRow());
    if (code < 0 || Sender->selectedItems().isEmpty()) return;
    KBDMSGSETVALUE(TLCDData(code));
    Sender->clearSelection();
    Sender->setCurrentRow(-1);
    Edit1->setFocus();
}

// A marked StayOnTop1 makes the window floating and marks Float1; otherwise the window goes on top
// and Float1 is unmarked.
void TLcdWindow::StayOnTop1Click(QAction *)
{
    if (Checked(StayOnTop1)) {
        SetChecked(StayOnTop1, false);
        SetChecked(Float1, true);
        SetWindowStyle(wsFloating);
    } else {
        SetChecked(StayOnTop1, true);
        SetChecked(Float1, false);
        SetWindowStyle(wsStayOnTop);
    }
    AnnounceMarks();
}

// A marked Float1 makes the window an MDI child again, otherwise it floats; either way StayOnTop1
// is unmarked, and FitToFont restores the client size after the style change.
void TLcdWindow::Float1Click(QAction *)
{
    if (Checked(Float1)) {
        SetWindowStyle(wsMdiChild);
        SetChecked(Float1, false);
    } else {
        SetWindowStyle(wsFloating);
        SetChecked(Float1, true);
    }
    SetChecked(StayOnTop1, false);
    AnnounceMarks();
    FitToFont();
}

// Tag is +1 for Font+ and -1 for Font-, so 15 becomes 16 or 14; the int16_t cast wraps, and a
// height reaching 0 takes the default through FontPixels.
void TLcdWindow::Font1Click(QAction *Sender)
{
    if (!Sender) return;
    FontHeight = int16_t(FontHeight + Sender->property("Tag").toInt());
    FitToFont();
}

void TLcdWindow::AnnounceMarks()
{
    emit MarksChanged(Checked(Float1), Checked(StayOnTop1));
}


bool TLcdWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is also installed on this window, so its own key presses and context menu events
    // are handled here as well; a context menu is always consumed.
    if (event->type() == QEvent::KeyPress) return FormKeyDown(static_cast<QKeyEvent *>(event));
    if (event->type() == QEvent::ContextMenu) {
        PopupMenu1->exec(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return TStyledWindow::eventFilter(watched, event);
}

void TLcdWindow::showEvent(QShowEvent *event)
{
    TStyledWindow::showEvent(event);
    // Refits after the base handler, once the window is shown in its current style.
    FitToFont();
}
