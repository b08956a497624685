// The key matrix: the operator keypad of the controller, 27 keys in 3 rows
// of 9.  Each key press, from a mouse click or from the PC keyboard, puts one
// key code into the store's keyboard queue.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>

#include "devices/styled_window.h"
#include <sigpost/keys.h>

class QAction;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QPushButton;
class TBag;
class TScaler;

namespace keymatrix
{

// Key codes by button Tag (10 x row + column); 0 where no button is.
inline constexpr std::array<uint8_t, 30> KeyCodes = {
    SIGPOST_KEY_0,         SIGPOST_KEY_1,     SIGPOST_KEY_2,     SIGPOST_KEY_3,    SIGPOST_KEY_CLEAR,
    SIGPOST_KEY_ENTER,     SIGPOST_KEY_F1,    SIGPOST_KEY_F2,    SIGPOST_KEY_F3,   0,
    SIGPOST_KEY_PLUSMINUS, SIGPOST_KEY_4,     SIGPOST_KEY_5,     SIGPOST_KEY_6,    SIGPOST_KEY_UP,
    SIGPOST_KEY_RIGHT,     SIGPOST_KEY_F4,    SIGPOST_KEY_F5,    SIGPOST_KEY_F6,   0,
    SIGPOST_KEY_DOT,       SIGPOST_KEY_7,     SIGPOST_KEY_8,     SIGPOST_KEY_9,    SIGPOST_KEY_DOWN,
    SIGPOST_KEY_LEFT,      SIGPOST_KEY_F7,    SIGPOST_KEY_F8,    SIGPOST_KEY_MENU, 0};

inline constexpr int Columns = 9;
inline constexpr int Rows = 3;
inline constexpr QSize DesignClient{289, 95};

// The code a button with this Tag sends, or -1 for a Tag that is no key.
int ButtonCode(int tag);
// A button's place at design size: 33 x 33 at x = 32c, y = 32r - 1.
QRect ButtonRect(int column, int row);
// Caption of the button with this Tag (arrows and decimal point as glyphs).
QString ButtonCaption(int tag);
// The object name of the button with this Tag ("ButtonENTER", ...).
const char *ButtonName(int tag);

// Key-down mapping: arrows, Delete, F1..F9 (with Shift 1..9, else 'a'..'i').
// With fKeysToKeypad, F1..F8 are the keypad's F-keys (1..8) and Shift+F1..F8
// the soft keys; F9 stays.
int KeyDownCode(int qtKey, bool shift, bool fKeysToKeypad = false);

// The user's choice for F1..F8 of the PC keyboard, for every window that
// forwards keys (off by default).
bool PcFKeysToKeypad();
void SetPcFKeysToKeypad(bool on);
// Character mapping: digits, '-', '.', '?', '+' as '-', Enter as 'E'.
int KeyPressCode(QChar ch);

// "Larger" / "Smaller": the width changes by a tenth, then the height by a
// tenth of the new width.
QSize LargerSize(QSize s);
QSize SmallerSize(QSize s);

// Sends the codes of one PC key event to the keyboard queue and clears
// edit's text when the event carries a character.  Returns true when a code
// was sent: the event is then consumed.
bool ForwardPanelKey(const QKeyEvent *event, QLineEdit *edit);

} // namespace keymatrix

class TKeyMatrix : public TStyledWindow
{
    Q_OBJECT
  public:
    // below: the window the keys stand under at first start, once it has a
    // place of its own (the LCD).
    explicit TKeyMatrix(QWidget *parent = nullptr, const TStyledWindow *below = nullptr);
    ~TKeyMatrix() override;

    void FormCreate();
    void FormDestroy();
    void ButtonClick(QObject *Sender);
    // Returns true when the key is consumed.
    bool FormKeyDown(QKeyEvent *event);
    void Enlarge1Click();
    void Smaller1Click();

    QPushButton *Button(int tag) const;
    QLineEdit *Edit1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Enlarge1 = nullptr;
    QAction *Smaller1 = nullptr;
    QAction *PcFKeys1 = nullptr; // "PC F1-F8 are the keypad's F-keys", checkable
    TBag *BagKEYForm = nullptr;
    TScaler *Scaler1 = nullptr;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    QPointer<const TStyledWindow> FBelow;

    std::array<QPushButton *, 30> FButtons{};
};
