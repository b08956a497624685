/*
 * Puts the controller's keypad on screen as a grid of buttons whose tags are 10 × row + column. A
 * click, a PC key press or a key typed into the window ends in KBDMSGSETVALUE with a key code. The
 * free functions in keymatrix map tags to codes, captions, object names and geometry, and map Qt
 * keys to codes. One process-wide flag, switched from the menu and stored in the settings bag,
 * decides whether plain PC F-keys act as the keypad's F-keys or its soft keys. The window's
 * placement, style and that flag are read when it is built and stored when it is destroyed.
 */
#include "key_matrix.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "devices/scaler.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"

#include "sigpost.h"

namespace keymatrix
{

int ButtonCode(int tag)
{
    // Tags that end in 9 have no key; their slots are skipped so each row's tags start at a
    // multiple of 10.
    if (tag < 0 || tag >= int(KeyCodes.size()) || tag % 10 == 9) return -1;
    return KeyCodes[tag];
}

QRect ButtonRect(int column, int row)
{
    // Buttons are 32 pixels apart but 33 pixels wide, so neighbours share a one-pixel border. For
    // example, column 2, row 1 gives (64, 31, 33, 33).
    return QRect(32 * column, 32 * row - 1, 33, 33);
}

QString ButtonCaption(int tag)
{
    switch (tag) {
    case 4:
        return QStringLiteral("CLEAR");
    case 5:
        return QStringLiteral("ENTER");
    case 10:
        return QStringLiteral("+/-");
    case 14:
        return QString(QChar(0x2191)); // up arrow
    case 15:
        return QString(QChar(0x2192)); // right arrow
    case 20:
        return QString(QChar(0x00B7)); // middle dot: the decimal point
    case 24:
        return QString(QChar(0x2193)); // down arrow
    case 25:
        return QString(QChar(0x2190)); // left arrow
    case 28:
        return QStringLiteral("MENU");
    default:
        break;
    }
    // Any other tag gets its caption from its code: a digit code shows as that character, a code
    // in the F1..F8 range gets "F" plus the number, and everything else gets an empty caption.
    const int code = ButtonCode(tag);
    if (code >= '0' && code <= '9') return QString(QChar(code));
    if (code >= SIGPOST_KEY_F1 && code <= SIGPOST_KEY_F8) return QStringLiteral("F%1").arg(code);
    return {};
}

const char *ButtonName(int tag)
{
    // The null entries at 9, 19 and 29 match the tags that ButtonCode gives no key.
    static const char *const names[30] = {
        "Button0",          "Button1",  "Button2",  "Button3",    "ButtonCLEAR",
        "ButtonENTER",      "ButtonF1", "ButtonF2", "ButtonF3",   nullptr,
        "ButtonPlusMinus",  "Button4",  "Button5",  "Button6",    "ButtonUPARROW",
        "ButtonRIGHTARROW", "ButtonF4", "ButtonF5", "ButtonF6",   nullptr,
        "ButtonDecimal",    "Button7",  "Button8",  "Button9",    "ButtonDOWNARROW",
        "ButtonLEFTARROW",  "ButtonF7", "ButtonF8", "ButtonMenu", nullptr};
    return tag >= 0 && tag < 30 ? names[tag] : nullptr;
}

namespace
{
// One flag is shared by every key matrix and by ForwardPanelKey.
bool FKeysToKeypad = false;
}

bool PcFKeysToKeypad()
{
    return FKeysToKeypad;
}

void SetPcFKeysToKeypad(bool on)
{
    FKeysToKeypad = on;
}

int KeyDownCode(int qtKey, bool shift, bool fKeysToKeypad)
{
    switch (qtKey) {
    case Qt::Key_Left:
        return SIGPOST_KEY_LEFT;
    case Qt::Key_Up:
        return SIGPOST_KEY_UP;
    case Qt::Key_Right:
        return SIGPOST_KEY_RIGHT;
    case Qt::Key_Down:
        return SIGPOST_KEY_DOWN;
    case Qt::Key_Delete:
        return SIGPOST_KEY_CLEAR;
    default:
        break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F9) {
        const int n = qtKey - Qt::Key_F1;
        // F9 ignores the flag, so only Shift chooses its keypad code. For the other F-keys, Shift
        // chooses the keypad code when the flag is off and the soft key when it is on. With the
        // flag off, F3 gives SOFT1 + 2 and Shift+F3 gives F1 + 2; with the flag on, these are
        // swapped.
        const bool keypad = fKeysToKeypad && qtKey != Qt::Key_F9 ? !shift : shift;
        return keypad ? SIGPOST_KEY_F1 + n : SIGPOST_KEY_SOFT1 + n; // Shift+F9 is MENU
    }
    return -1;
}

int KeyPressCode(QChar ch)
{
    const char16_t c = ch.unicode();
    // Digits and the three keypad characters pass through unchanged, '+' becomes plus/minus, and
    // carriage return (13) becomes ENTER.
    if ((c >= '0' && c <= '9') || c == SIGPOST_KEY_PLUSMINUS || c == SIGPOST_KEY_DOT || c == SIGPOST_KEY_QUERY)
        return c;
    if (c == '+') return SIGPOST_KEY_PLUSMINUS;
    if (c == 13) return SIGPOST_KEY_ENTER;
    return -1;
}

QSize LargerSize(QSize s)
{
    // The width grows by a tenth and the height by a tenth of the new width. For example, 320 ×
    // 160 becomes 352 × 195. SmallerSize turns 320 × 160 into 288 × 132, so the two are not exact
    // inverses.
    const int w = s.width() + s.width() / 10;
    return QSize(w, s.height() + w / 10);
}

QSize SmallerSize(QSize s)
{
    const int w = s.width() - s.width() / 10;
    return QSize(w, s.height() - w / 10);
}

bool ForwardPanelKey(const QKeyEvent *event, QLineEdit *edit)
{
    // A key can send a key-down code (arrows, Delete, F-keys) and a character code from its text,
    // and each is sent on its own.
    const int down =
        KeyDownCode(event->key(), event->modifiers().testFlag(Qt::ShiftModifier), PcFKeysToKeypad());
    if (down >= 0) KBDMSGSETVALUE(TLCDData(down));
    const QString text = event->text();
    const int code = text.isEmpty() ? -1 : KeyPressCode(text.at(0));
    if (code >= 0) KBDMSGSETVALUE(TLCDData(code));
    // Any key that produces text clears the hidden edit.
    if (edit && !text.isEmpty()) edit->clear();
    // A key that sent a code is used up: it must not travel on to a parent
    // that forwards it again.
    return down >= 0 || code >= 0;
}

} // namespace keymatrix

namespace
{

QFont PixelFont(const QString &family, QFont::StyleHint hint, int pixels)
{
    QFont f(family);
    f.setStyleHint(hint);
    f.setPixelSize(pixels);
    return f;
}

} // namespace

TKeyMatrix::TKeyMatrix(QWidget *parent, const TStyledWindow *below) : TStyledWindow(parent), FBelow(below)
{
    setObjectName("KeyMatrix");
    setWindowTitle("Key Matrix");
    setFont(PixelFont("Sans Serif", QFont::SansSerif, 13));
    setFocusPolicy(Qt::StrongFocus);

    for (int row = 0; row < keymatrix::Rows; ++row) {
        for (int col = 0; col < keymatrix::Columns; ++col) {
            // FButtons is indexed by the same tag, which Button() and the click handler use.
            const int tag = 10 * row + col;
            auto *b = new QPushButton(keymatrix::ButtonCaption(tag), this);
            b->setObjectName(keymatrix::ButtonName(tag));
            b->setProperty("Tag", tag);
            // Buttons never take focus, so typed keys stay with the window and its event filter.
            b->setFocusPolicy(Qt::NoFocus);
            b->setGeometry(keymatrix::ButtonRect(col, row));
            if (tag == 4 || tag == 5 || tag == 28)
                b->setFont(PixelFont("Arial", QFont::SansSerif, 9));
            else if (tag == 10)
                b->setFont(PixelFont("Arial", QFont::SansSerif, 19));
            connect(b, &QPushButton::clicked, this, [this, b] { ButtonClick(b); });
            // The filter is installed on every button and on the window itself; eventFilter
            // catches key presses on any of them.
            b->installEventFilter(this);
            FButtons[tag] = b;
        }
    }
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    // The edit stays hidden; ForwardPanelKey clears it.
    Edit1->hide();
    installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    Enlarge1 = PopupMenu1->addAction("Larger");
    Smaller1 = PopupMenu1->addAction("Smaller");
    connect(Enlarge1, &QAction::triggered, this, &TKeyMatrix::Enlarge1Click);
    connect(Smaller1, &QAction::triggered, this, &TKeyMatrix::Smaller1Click);
    PopupMenu1->addSeparator();
    PcFKeys1 = PopupMenu1->addAction("PC F1-F8 are the keypad's F-keys");
    PcFKeys1->setCheckable(true);
    // The flag follows the menu check mark at once, without waiting for the settings to be stored.
    connect(PcFKeys1, &QAction::toggled, this, &keymatrix::SetPcFKeysToKeypad);

    BagKEYForm = new TBag(this, ini_keys::SettingsFile, ini_keys::KEYForm::Section);

    resize(keymatrix::DesignClient);
    Scaler1 = new TScaler(this, keymatrix::DesignClient);
    Scaler1->Capture();
    Scaler1->OnResizeRequest = [this](QSize s) { SetClientSize(s); };
    // The window first takes the design size so that the scaler captures the layout at that size;
    // later resize requests from the scaler go to SetClientSize.
    SetClientSize(keymatrix::DesignClient);

    // FormCreate runs last, after every control and the bag exist.
    FormCreate();
}

TKeyMatrix::~TKeyMatrix()
{
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        qWarning("panelsim: storing the key matrix settings failed: %s", e.what());
    }
}

QPushButton *TKeyMatrix::Button(int tag) const
{
    // Returns null for any tag outside the table.
    return tag >= 0 && tag < int(FButtons.size()) ? FButtons[tag] : nullptr;
}

void TKeyMatrix::FormCreate()
{
    BagKEYForm->Load();
    PcFKeys1->setChecked(BagKEYForm->ReadBool(ini_keys::KEYForm::PCFKeysToKeypad, false));
    // The flag is also set directly, because setChecked emits no toggled signal when the check
    // mark does not change.
    keymatrix::SetPcFKeysToKeypad(PcFKeys1->isChecked());
    SetWindowStyle(BagKEYForm->ReadBool(ini_keys::KEYForm::MDIChild, true) ? wsMdiChild : wsStayOnTop);
    Frame()->show();
    BringToFront();

    // At first start the keys stand below the LCD, once the LCD has a place
    // of its own; otherwise the area places both.
    if (FBelow && FBelow->Frame()->parentWidget() == Frame()->parentWidget() &&
        FBelow->Frame()->testAttribute(Qt::WA_Moved)) {
        // The keys start one pixel below the LCD frame's bottom edge, at its left edge.
        const QRect lcd = FBelow->Frame()->geometry();

        Frame()->move(lcd.left(), lcd.bottom() + 1);
    }

    // The stored placement may carry a size from "Larger"/"Smaller": the
    // keys follow its width, the height keeps the proportions.
    FreeClientSize();
    // The stored placement may carry a size from "Larger" or "Smaller"; only its width is used.
    BagKEYForm->ReadPlacement(ini_keys::Form, this);
    int width = FrameClientSize().width();
    // With no usable width, the design width is used, so the height below is always computed from
    // a positive width.
    if (width <= 0) width = keymatrix::DesignClient.width();
    SetClientSize(QSize(width, scaler::ProportionalHeight(keymatrix::DesignClient, width)));
}

void TKeyMatrix::FormDestroy()
{
    // The file is reloaded before writing, so keys other than these three are kept.
    BagKEYForm->Load();
    BagKEYForm->WritePlacement(ini_keys::Form, this);
    BagKEYForm->WriteBool(ini_keys::KEYForm::MDIChild, WindowStyle() == wsMdiChild);
    BagKEYForm->WriteBool(ini_keys::KEYForm::PCFKeysToKeypad, PcFKeys1->isChecked());
    BagKEYForm->Store();
}

void TKeyMatrix::ButtonClick(QObject *Sender)
{
    auto *button = qobject_cast<QPushButton *>(Sender);
    if (!button) return;
    // Tags with no key give -1 and send nothing.
    const int code = keymatrix::ButtonCode(button->property("Tag").toInt());
    if (code >= 0) KBDMSGSETVALUE(TLCDData(code));
}

bool TKeyMatrix::FormKeyDown(QKeyEvent *event)
{
    return keymatrix::ForwardPanelKey(event, Edit1);
}

void TKeyMatrix::Enlarge1Click()
{
    // Grows the window by one step of LargerSize from its current size.
    SetClientSize(keymatrix::LargerSize(size()));
}

void TKeyMatrix::Smaller1Click()
{
    SetClientSize(keymatrix::SmallerSize(size()));
}

bool TKeyMatrix::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the window or its direct children are taken here. Returning true stops a
    // key that sent a code; any other key goes on as usual.
    if (event->type() == QEvent::KeyPress && (watched == this || watched->parent() == this))
        return FormKeyDown(static_cast<QKeyEvent *>(event));
    return TStyledWindow::eventFilter(watched, event);
}

void TKeyMatrix::contextMenuEvent(QContextMenuEvent *event)
{
    // exec blocks until the menu closes, unlike the joystick panel's popup.
    PopupMenu1->exec(event->globalPos());
}
